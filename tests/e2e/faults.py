#!/usr/bin/python3
"""End-to-end fault scenarios: what the user sees when a peer the program needs goes away.

    faults.py <scenario> --program <lunavo-e2e> --out <screenshot folder> --fake-plex-server P

  plex_server_vanishes  the Plex media server stops mid-album: once stall recovery has run its
                        course the panel shows the error banner by itself and MPRIS says Paused;
                        started again on the same port, Retry resumes the stuck track where it
                        stopped, without a manual Next
  keyring_absent        no keyring on the session bus: the Plex sign-in says the token could not
                        be kept
  sound_server_absent   no sound server: playing a folder pauses, the now-playing card says there
                        is no sound output, MPRIS says Paused, Play tries again to the same end,
                        and the program keeps running
"""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import Session, StepFailed, main, wait_for  # noqa: E402
from run import (ACCOUNT_PORT, ALBUM, ALBUM_TRACKS, TRAY_READY, FakePlex, make_album,  # noqa: E402
                 playing_title, quit_program, sign_in_to_plex)

KEYRING_MESSAGE = "Could not save the token in the system keyring."
NO_SOUND_MESSAGE = "No sound output is available."
PLEX_SECRETS = ["plex-account-token-e2e-4f9c", "plex-server-token-e2e-b71d"]

# A session bus with no services to start on demand: nothing can bring a keyring up.
_BARE_BUS = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir={runtime}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class FaultSession(Session):
    """A desktop with the keyring or the sound server left out."""

    def __init__(self, name, program, out_dir, keyring=True, sound=True):
        super().__init__(name, program, out_dir)
        self.keyring = keyring
        self.sound = sound

    def start(self, label, argv, *args, **kwargs):
        if label == "dbus-daemon" and not self.keyring:
            services = self.path("no-services")
            os.makedirs(services, exist_ok=True)
            config = self.path("bare-bus.conf")
            with open(config, "w") as handle:
                handle.write(_BARE_BUS.format(runtime=self.path("runtime"), services=services))
            argv = ["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"]
        return super().start(label, argv, *args, **kwargs)

    def _start_keyring(self):
        if self.keyring:
            super()._start_keyring()

    def _start_pulseaudio(self):
        if self.sound:
            super()._start_pulseaudio()
            return
        # Nothing may start a sound server on the program's behalf either.
        config = self.path("pulse-client.conf")
        with open(config, "w") as handle:
            handle.write("autospawn = no\n")
        self.env["PULSE_CLIENTCONFIG"] = config


class SplitPlex:
    """The account service (on the port lunavo-e2e signs in at) and the media server as two
    processes, so the media server can stop and come back on its port with its play queues."""

    def __init__(self, session, program):
        self.session = session
        self.program = program
        self.state = session.path("plex-media-state.json")
        self.media_port = 0
        self.media_process = None
        self.start_media()
        # The port is fixed: another run on this machine may hold it for a while.
        deadline = time.monotonic() + 120
        while True:
            account = session.start("fake-plex-account", [program, "--role", "account", "--port", str(ACCOUNT_PORT),
                                                          "--media-url", self.media],
                                    stdout=subprocess.PIPE)
            first = account.stdout.readline().decode().split()
            if first[:1] == ["listening"]:
                break
            session.stop(account)
            if time.monotonic() > deadline:
                raise StepFailed("the fake Plex account service did not start (is port %d free?)" % ACCOUNT_PORT)
            time.sleep(2)
        self.account = f"http://127.0.0.1:{first[1]}"

    @property
    def media(self):
        return f"http://127.0.0.1:{self.media_port}"

    def start_media(self):
        process = self.session.start("fake-plex-media", [self.program, "--role", "media", "--port",
                                                         str(self.media_port), "--state", self.state,
                                                         "--track-seconds", "40"], stdout=subprocess.PIPE)
        first = process.stdout.readline().decode().split()
        if first[:1] != ["listening"]:
            raise StepFailed("the fake Plex media server did not start")
        self.media_port = int(first[1])
        self.media_process = process

    def stop_media(self):
        """The server goes away at once, as a crash or a pulled cable does."""
        os.killpg(self.media_process.pid, signal.SIGKILL)
        self.media_process.wait(10)

    def confirm_pin(self):
        FakePlex._request(self.account + "/control/confirm-pin", "POST")

    def play_queue_titles(self):
        queue = FakePlex._request(self.media + "/control/play-queue") or {}
        return [item.get("title") for item in queue.get("items", [])]


CONNECTION_LOST = "Could not connect to the server."


def plex_server_vanishes(options):
    with FaultSession("plex_server_vanishes", options.program, options.out) as session:
        plex = SplitPlex(session, options.fake_plex_server)
        program = session.launch()
        session.wait_for_log(program, TRAY_READY)
        session.open_panel()
        sign_in_to_plex(session, plex)
        tree = session.a11y
        tree.press_named("push button", f"{ALBUM}, The Loopbacks")
        wait_for("the album to play", lambda: playing_title(session) == ALBUM_TRACKS[0], timeout=30)
        time.sleep(2)
        session.screenshot("playing before the server stops")

        plex.stop_media()
        # The player runs on what it has buffered; then the track that needs the server stalls,
        # stall recovery rebuilds it three times 8 s apart and gives up. Nobody asks for anything.
        session.wait_for_log(program, "its server cannot be reached", timeout=150)
        wait_for("MPRIS to say Paused", lambda: session.mpris("status") == "Paused", timeout=10)
        stuck = session.mpris("metadata", "xesam:title")
        stuck_at = float(session.mpris("position") or 0)
        if stuck not in ALBUM_TRACKS:
            raise StepFailed(f"MPRIS names {stuck!r} as the stuck track")
        session.open_panel()
        tree.press_named("push button", "Home")
        try:
            retry = tree.find(name="Retry", timeout=45)
        except StepFailed:
            with open(os.path.join(session.shots, "tree.txt"), "w") as dump:
                dump.write(tree.dump())
            raise
        tree.find(name=CONNECTION_LOST, timeout=5)
        card = tree.find("panel", "Now Playing")
        tree.find(name=CONNECTION_LOST, root=card, timeout=5)
        session.screenshot("server gone: banner and card say so")
        if session.program_log(program).count("Retrying playback for") > 3:
            raise StepFailed("stall recovery rebuilt more than three times")
        if program.poll() is not None:
            raise StepFailed("the program ended when the server went away")

        plex.start_media()
        tree.press(retry)
        # The same track resumes where it stopped: no Next, no new album.
        wait_for(f"{stuck!r} to play again", lambda: playing_title(session) == stuck, timeout=40)
        wait_for("the banner to go", lambda: not tree.find_all(name=CONNECTION_LOST), timeout=30)
        position = float(session.mpris("position") or 0)
        if position < stuck_at - 1:
            raise StepFailed(f"the track resumed at {position:.1f} s, not where it stopped ({stuck_at:.1f} s)")
        wait_for("audio on the null sink", session.audio_reaches_sink, timeout=15)
        session.screenshot("server back: the stuck track plays on")

        session.assert_no_secrets(PLEX_SECRETS)
        quit_program(session, program)


def keyring_absent(options):
    with FaultSession("keyring_absent", options.program, options.out, keyring=False) as session:
        plex = FakePlex(session, options.fake_plex_server)
        program = session.launch()
        session.wait_for_log(program, TRAY_READY)
        session.open_panel()
        tree = session.a11y
        tree.find("panel", "Welcome")
        tree.press_named("push button", "Plex")
        tree.find("heading", "Connect your Plex account")
        wait_for("the PIN", lambda: [node for node in tree.find_all(contains="Code: ") if tree.name(node) != "Code: "])
        plex.confirm_pin()
        tree.find(contains=KEYRING_MESSAGE, timeout=30)
        session.screenshot("sign-in says the keyring is missing")
        if tree.find_all("push button", "Loopback Server"):
            raise StepFailed("the sign-in went on to the server list without a place for the token")
        session.assert_no_secrets(PLEX_SECRETS)
        quit_program(session, program)


def sound_server_absent(options):
    with FaultSession("sound_server_absent", options.program, options.out, sound=False) as session:
        titles = ["Quiet One", "Quiet Two"]
        folder = session.path("home", "Music", "Silent Room")
        make_album(folder, "Silent Room", "E2E Band", titles, seconds=20)
        program = session.launch(folder)
        session.wait_for_log(program, TRAY_READY)
        # The player's own line for each attempt that found no output (a prebuffer logs the
        # message as well, so it alone does not count).
        paused = f"Playback of {titles[0]} paused: {NO_SOUND_MESSAGE}"
        session.wait_for_log(program, paused, timeout=30)
        wait_for("MPRIS to say Paused", lambda: session.mpris("status") == "Paused", timeout=15)
        session.open_panel()
        tree = session.a11y
        card = tree.find("panel", "Now Playing")
        tree.find(contains=titles[0], root=card, timeout=10)
        tree.find(name=NO_SOUND_MESSAGE, root=card, timeout=10)
        session.screenshot("no sound output: the card says so")

        # Play tries again; with still no sound server it ends the same way.
        attempts = session.program_log(program).count(paused)
        tree.press_named("push button", "Play")
        wait_for("the second attempt to fail", lambda: session.program_log(program).count(paused) > attempts,
                 timeout=30)
        wait_for("MPRIS to say Paused again", lambda: session.mpris("status") == "Paused", timeout=15)
        tree.find("push button", "Play", root=card, timeout=10)
        tree.find(name=NO_SOUND_MESSAGE, root=card, timeout=10)
        session.screenshot("no sound output: Play tried again")
        time.sleep(2)
        if program.poll() is not None:
            raise StepFailed(f"the program ended ({program.returncode}) without a sound server")
        session.assert_no_secrets([])
        quit_program(session, program)


SCENARIOS = {
    "plex_server_vanishes": plex_server_vanishes,
    "keyring_absent": keyring_absent,
    "sound_server_absent": sound_server_absent,
}

if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
