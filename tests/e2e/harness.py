"""A desktop of its own for one end-to-end scenario.

Starts Xvfb on a free display, a private session bus, the accessibility bus, an unlocked
gnome-keyring, PulseAudio with a null sink and trayer as the tray host, all under a temporary
HOME. The program runs on it and is driven the way a screen reader drives it: controls are
found in the accessibility tree by role and name and pressed through their actions; the tray
icon and drags go through xdotool. Every step leaves a screenshot in the run's folder.

Everything started here is stopped again when the session ends, also when a step fails.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import ctypes

PASSWORD_FOR_KEYRING = "lunavo-e2e-keyring"


class StepFailed(Exception):
    pass


def _end_with_parent():
    """Runs in each child before it starts: it is sent SIGTERM when the scenario's process dies,
    so nothing outlives a scenario that was killed."""
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def _terminate(signum, frame):
    # Unwinds through the sessions' clean-up.
    raise SystemExit(128 + signum)


def wait_for(what, predicate, timeout=20.0, interval=0.1):
    """Polls `predicate` until it returns something truthy; fails the step after `timeout`."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except Exception as error:  # the tree can change under a query
            last_error = error
        if time.monotonic() > deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise StepFailed(f"timed out waiting for {what}{detail}")
        time.sleep(interval)


class Session:
    """One scenario's desktop. Use as a context manager."""

    def __init__(self, name, program, out_dir):
        self.name = name
        self.program_path = os.path.abspath(program)
        self.root = tempfile.mkdtemp(prefix=f"lunavo-e2e-{name}-")
        self.shots = os.path.join(out_dir, name)
        shutil.rmtree(self.shots, ignore_errors=True)
        os.makedirs(self.shots)
        self.step = 0
        self.started = time.monotonic()
        self.processes = []  # (label, Popen), stopped in reverse order
        self.logs = []       # files whose text the secret check reads
        self.env = {}
        self.display = None
        self.a11y = None

    # ---- set-up and tear-down -------------------------------------------------------------

    def __enter__(self):
        try:
            self._start_desktop()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, kind, value, trace):
        if value is not None:
            try:
                self.screenshot("failure")
            except Exception:
                pass
        self.close()
        print(f"screenshots of {self.name}: {self.shots}", flush=True)
        return False

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def _start_desktop(self):
        for folder in ("home", "config", "data", "cache", "runtime", "bin", "logs", "tmp"):
            os.makedirs(self.path(folder), exist_ok=True)
        os.chmod(self.path("runtime"), 0o700)
        # The browser the sign-in opens: a script that notes the address it was given.
        opener = self.path("bin", "xdg-open")
        with open(opener, "w") as script:
            script.write('#!/bin/sh\nprintf "%s\\n" "$1" >> "$(dirname "$0")/../logs/opened-urls"\n')
        os.chmod(opener, 0o755)

        base = {k: v for k, v in os.environ.items()
                if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM",
                             "PULSE_SERVER", "SESSION_MANAGER", "XAUTHORITY")}
        base.update({
            "HOME": self.path("home"),
            "XDG_CONFIG_HOME": self.path("config"),
            "XDG_DATA_HOME": self.path("data"),
            "XDG_CACHE_HOME": self.path("cache"),
            "XDG_RUNTIME_DIR": self.path("runtime"),
            # Temporary files of every process go with the scenario, also those of a server the
            # scenario kills outright.
            "TMPDIR": self.path("tmp"),
            "PATH": self.path("bin") + os.pathsep + base.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "0",
        })
        self.env = base

        self._start_xvfb()
        self.env["DISPLAY"] = self.display

        bus = self.start("dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                         stdout=subprocess.PIPE)
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise StepFailed("the session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

        # The accessibility bus; the program exposes its tree on it without asking.
        self.start("at-spi-bus-launcher", [self._libexec("at-spi-bus-launcher"), "--launch-immediately"])
        self.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        self.env["QT_ACCESSIBILITY"] = "1"
        wait_for("the accessibility bus", lambda: self._bus_has_name("org.a11y.Bus"))

        self._start_keyring()
        self._start_pulseaudio()

        self.start("trayer", ["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                              "--width", "200", "--height", "24"])
        wait_for("the tray host", lambda: "panel" in self.run(["xwininfo", "-root", "-tree"]))

        # The accessibility client of this process talks to this desktop's buses.
        os.environ["DISPLAY"] = self.display
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        import a11y
        self.a11y = a11y.Tree(self)

    def _libexec(self, name):
        for folder in ("/usr/libexec", "/usr/lib/at-spi2-core", "/usr/lib/x86_64-linux-gnu/at-spi2-core"):
            candidate = os.path.join(folder, name)
            if os.access(candidate, os.X_OK):
                return candidate
        found = shutil.which(name)
        if not found:
            raise StepFailed(f"{name} is not installed")
        return found

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        self.start("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x900x24",
                            "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 15
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            raise StepFailed("Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def _bus_has_name(self, name):
        answer = self.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                           "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"])
        return "boolean true" in answer

    def _start_keyring(self):
        keyring = self.start("gnome-keyring-daemon",
                             ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                             stdin=subprocess.PIPE)
        keyring.stdin.write(PASSWORD_FOR_KEYRING.encode())
        keyring.stdin.close()
        wait_for("the keyring", lambda: self._bus_has_name("org.freedesktop.secrets"))

    def _start_pulseaudio(self):
        config = self.path("pulse.pa")
        with open(config, "w") as script:
            script.write("load-module module-native-protocol-unix\n"
                         "load-module module-null-sink sink_name=e2e_sink\n"
                         "set-default-sink e2e_sink\n")
        self.start("pulseaudio", ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "-F", config,
                                  "--log-target=stderr"])
        wait_for("the sound server", lambda: "e2e_sink" in self.run(["pactl", "info"]))

    def start(self, label, argv, stdout=None, stdin=None, pass_fds=(), extra_env=None):
        """Starts a process of this session in its own process group; its output goes to logs/."""
        log = open(self.path("logs", f"{label}.{len(self.processes)}.log"), "wb")
        env = dict(self.env)
        env.update(extra_env or {})
        process = subprocess.Popen(argv, env=env, cwd=self.path("home"), stdin=stdin or subprocess.DEVNULL,
                                   stdout=stdout or log, stderr=log, pass_fds=pass_fds, start_new_session=True,
                                   preexec_fn=_end_with_parent)
        self.processes.append((label, process))
        self.logs.append(log.name)
        return process

    def stop(self, process, timeout=10):
        """Ends one process of this session: SIGTERM, then SIGKILL."""
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                process.wait(timeout)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait(5)
        return process.returncode

    def close(self):
        for label, process in reversed(self.processes):
            try:
                self.stop(process, timeout=5)
            except Exception as error:
                print(f"could not stop {label}: {error}", file=sys.stderr)
        self.processes.clear()
        self.save_program_output()
        shutil.rmtree(self.root, ignore_errors=True)

    def save_program_output(self):
        """Copies the logs next to the screenshots, where they outlive the session."""
        folder = os.path.join(self.shots, "logs")
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(self.path("logs")) if os.path.isdir(self.path("logs")) else []:
            shutil.copy(self.path("logs", name), folder)

    # ---- running things on this desktop -----------------------------------------------------

    def run(self, argv, check=False, timeout=20, input=None):
        result = subprocess.run(argv, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                timeout=timeout, input=input)
        text = result.stdout.decode(errors="replace")
        if check and result.returncode != 0:
            raise StepFailed(f"{' '.join(argv)} failed ({result.returncode}): {text.strip()}")
        return text

    def screenshot(self, step):
        self.step += 1
        name = f"{self.step:02d}-{re.sub(r'[^a-z0-9]+', '-', step.lower()).strip('-')}.png"
        self.run(["import", "-window", "root", os.path.join(self.shots, name)], timeout=30)
        print(f"  step {self.step} ({time.monotonic() - self.started:.1f} s): {step}", flush=True)

    # ---- the program --------------------------------------------------------------------------

    def launch(self, *arguments):
        """Starts the program; returns its process. Its standard error goes to logs/lunavo.N.log."""
        return self.start("lunavo", [self.program_path, *arguments])

    def program_log(self, process):
        for label, candidate in self.processes:
            if candidate is process:
                index = self.processes.index((label, candidate))
                with open(self.path("logs", f"lunavo.{index}.log"), errors="replace") as log:
                    return log.read()
        return ""

    def wait_for_log(self, process, line, timeout=20):
        def seen():
            if process.poll() is not None:
                raise StepFailed(f"the program ended ({process.returncode}) before logging {line!r}")
            return line in self.program_log(process)
        wait_for(f"the program to log {line!r}", seen, timeout)

    def tray_icon(self):
        """The centre of the program's icon docked in trayer."""
        pattern = re.compile(r'"Lunavo": \("lunavo[^"]*" "[^"]*"\)\s+(\d+)x(\d+)\S*\s+\+(-?\d+)\+(-?\d+)')

        def find():
            for match in pattern.finditer(self.run(["xwininfo", "-root", "-tree"])):
                width, height, x, y = (int(v) for v in match.groups())
                if 1 < width < 64 and 1 < height < 64:
                    return (x + width // 2, y + height // 2)
            return None
        return wait_for("the tray icon", find)

    def click_tray_icon(self):
        x, y = self.tray_icon()
        self.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)

    def open_panel(self):
        """Clicks the tray icon until the panel shows (a click on an open panel closes it)."""
        if self.a11y.find_all(role="panel", name="Lunavo", timeout=0):
            return
        self.click_tray_icon()
        self.a11y.find(role="panel", name="Lunavo")

    def click(self, x, y):
        self.run(["xdotool", "mousemove", str(int(x)), str(int(y)), "click", "1"], check=True)

    def right_click(self, x, y):
        self.run(["xdotool", "mousemove", str(int(x)), str(int(y)), "click", "3"], check=True)

    def tab_to(self, name, presses=60):
        """Presses Tab until the control named `name` has the keyboard focus; answers it."""
        for _ in range(presses):
            self.key("Tab")
            node = wait_for("the focus to land", self.a11y.focused, timeout=5)
            if self.a11y.name(node) == name:
                return node
        raise StepFailed(f"Tab never reaches {name!r}")

    def scroll(self, x, y, down):
        self.run(["xdotool", "mousemove", str(int(x)), str(int(y)), "click", "5" if down else "4"], check=True)

    def drag(self, start, end, steps=20):
        """Rests on `start`, presses, moves in small steps to `end` and lets go, as a hand would
        (a press without the pointer resting there first, or a jump, is not taken as a drag)."""
        (x0, y0), (x1, y1) = start, end
        self.run(["xdotool", "mousemove", str(int(x0)), str(int(y0))], check=True)
        time.sleep(0.3)
        self.run(["xdotool", "mousedown", "1"], check=True)
        time.sleep(0.3)
        for i in range(1, steps + 1):
            x = x0 + (x1 - x0) * i / steps
            y = y0 + (y1 - y0) * i / steps
            self.run(["xdotool", "mousemove", str(int(x)), str(int(y))], check=True)
            time.sleep(0.05)
        time.sleep(0.5)
        self.run(["xdotool", "mouseup", "1"], check=True)

    def type_text(self, text):
        self.run(["xdotool", "type", "--delay", "20", text], check=True)

    def key(self, *keys):
        self.run(["xdotool", "key", *keys], check=True)

    # ---- what the user would hear and see outside the panel ------------------------------------

    def mpris(self, *arguments):
        return self.run(["playerctl", "-p", "lunavo", *arguments]).strip()

    def sink_inputs(self):
        return self.run(["pactl", "list", "sink-inputs"])

    def audio_reaches_sink(self):
        """The program has a stream on the null sink and it is not corked."""
        text = self.sink_inputs()
        blocks = text.split("Sink Input #")
        return any("Corked: no" in block and "lunavo" in block.lower() for block in blocks)

    def settings_file(self):
        """The text of the program's settings (every file in its settings folder, backups too)."""
        folder = self.path("config", "Lunavo")
        texts = []
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            with open(os.path.join(folder, name), errors="replace") as settings:
                texts.append(settings.read())
        return "\n".join(texts)

    def captured_files(self):
        """What the scenario captured from the program: its output and its settings file."""
        files = [name for name in self.logs if os.path.basename(name).startswith("lunavo")]
        settings = self.path("config", "Lunavo")
        if os.path.isdir(settings):
            files.append(settings)
        return files

    def assert_no_secrets(self, secrets):
        """No captured line carries one of `secrets`, a token or a credential query item."""
        from secret_scan import scan
        findings = scan(self.captured_files(), secrets)
        if findings:
            shown = "; ".join(f"{os.path.basename(path)}:{line}: {what}" for path, line, what in findings[:5])
            raise StepFailed(f"secrets in what the program wrote: {shown}")


def main(scenarios):
    """Runs the scenario named on the command line: run.py <scenario> --program P --out DIR [...]."""
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(scenarios))
    parser.add_argument("--program", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--fake-plex-server")
    parser.add_argument("--fake-subsonic-server")
    options = parser.parse_args()
    for name in ("program", "fake_plex_server", "fake_subsonic_server"):
        if getattr(options, name):
            setattr(options, name, os.path.abspath(getattr(options, name)))
    signal.signal(signal.SIGTERM, _terminate)
    signal.signal(signal.SIGINT, _terminate)
    print(f"scenario {options.scenario}", flush=True)
    try:
        scenarios[options.scenario](options)
    except StepFailed as failure:
        print(f"FAILED: {failure}", flush=True)
        return 1
    print(f"passed: {options.scenario}", flush=True)
    return 0
