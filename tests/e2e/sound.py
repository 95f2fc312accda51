#!/usr/bin/python3
"""End-to-end: what the program sounds like, recorded from the null sink's monitor.

    sound.py <scenario> --program <lunavo-e2e> --out <folder> [--fake-subsonic-server S]

  sound_local_queue   four local tones opened as one queue (FLAC, MP3, Ogg, M4A) play through in
                      order, once each, with no silence between them; a second queue opened the
                      same way moves on by Next, mid-track, onto each kind of prebuffered track
                      just as quickly, and Previous goes back at once. Meanwhile MPRIS says
                      Playing, names the track that sounds and moves its position with it, and
                      says Paused at the end of each queue.
  sound_server_queue  two Navidrome albums streamed over HTTP from the fake server play the same
                      way, the second one moved on by Next.
  bench               the silence before each kind of track starts, after an auto-advance and
                      after Next, in ms (scripts/bench runs it and prints the table); its two
                      parts, bench_local and bench_server, run as processes of their own.

A stream on the sink proves nothing: the recording decides. No step waits a fixed time for
playback to get somewhere; what was heard is measured from the samples afterwards.
"""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import Session, StepFailed, main, wait_for  # noqa: E402
from listening import MonitorRecording, changes, dropouts, tones_heard  # noqa: E402
from run import (ALBUM, ARTIST, NAVIDROME_PASSWORD, SECOND_ALBUM, TRAY_READY, fill_navidrome_form,  # noqa: E402
                 quit_program, start_fake_navidrome)

LONGEST_SILENCE_MS = 100
RETRY_LINE = "after buffering stalled"
NIGHT_SIGNALS = [("Carrier Wave", 440), ("Static Bloom", 660), ("Last Relay", 990)]
LANTERNS = [("Paper Light", 1485), ("Harbour Lamps", 440), ("Slow Ember", 660)]
SERVER_TONES = (440, 660, 990, 1485)  # the fake servers' tracks: four tones a fifth apart


def make_tone(folder, title, extension, frequency, seconds):
    """A sine file titled `title` (an M4A carries no tag here: its name is its title)."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, f"{title}.{extension}")
    if extension == "m4a":
        wav = path + ".wav"
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", wav, "synth", str(seconds), "sine", str(frequency),
                        "vol", "0.5"], check=True)
        subprocess.run(["gst-launch-1.0", "-q", "filesrc", f"location={wav}", "!", "wavparse", "!", "audioconvert", "!",
                        "avenc_aac", "!", "mp4mux", "!", "filesink", f"location={path}"], check=True)
        os.remove(wav)
    else:
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "--comment", f"TITLE={title}", path, "synth",
                        str(seconds), "sine", str(frequency), "vol", "0.5"], check=True)
    return path


class Listener:
    """Records the sink and reads MPRIS while the program plays, then says what was heard."""

    def __init__(self, session, tones):
        self.session = session
        self.tones = tones
        self.polls = []  # (monotonic time, status, title, position in s)
        self.recording = MonitorRecording(session)
        self.recording.wait_until_live(wait_for)

    def poll(self):
        moment = time.monotonic()
        answer = self.session.mpris("metadata", "--format", "{{status}}|{{xesam:title}}|{{position}}")
        parts = answer.split("|")
        if len(parts) == 3 and parts[2].strip().isdigit():
            self.polls.append((moment, parts[0], parts[1], int(parts[2]) / 1e6))
            return parts[0], parts[1], int(parts[2]) / 1e6
        return None, None, 0.0

    def until(self, what, predicate, timeout=60):
        """Reads MPRIS every quarter second until `predicate(status, title, position)` holds."""
        def check():
            state = self.poll()
            return predicate(*state)
        wait_for(what, check, timeout=timeout, interval=0.25)

    def heard(self):
        samples = self.recording.stop()
        heard, sound = tones_heard(samples, self.tones)
        return heard, sound


def play_to_end(listener, titles):
    """Waits until the last title has played and the queue has paused at its end."""
    seen = set()

    def ended(status, title, position):
        if status == "Playing":
            seen.add(title)
        return titles[-1] in seen and status == "Paused" and title == titles[-1]
    listener.until(f"the queue to play through to {titles[-1]!r}", ended, timeout=30 + 10 * len(titles))


def skip_mid_track(listener, program, title, following=None, command="next"):
    """Presses Next (or Previous) a second into `title`, once `following` (the track after
    it, when there is one) is prebuffered."""
    session = listener.session
    listener.until(f"{title!r} a second in", lambda status, shown, position:
                   status == "Playing" and shown == title and position >= 1.0, timeout=30)
    if following:
        session.wait_for_log(program, f"Prebuffered next track {following}", timeout=20)
    session.mpris(command)


def check_heard(heard, sound, expected, seconds, cut=(), skip_changes=(), strict=True):
    """The tones `expected` heard in order, each for its length (`cut` ones stopped early),
    with under LONGEST_SILENCE_MS of silence at each change but those whose index is in
    `skip_changes` (unless not `strict`: the benchmark measures whatever it hears). Returns
    the silence of each change checked, in order."""
    summary = f"heard {heard}; silences {changes(heard, sound)}; dropouts {dropouts(heard, sound)}"
    print(f"  {summary}", flush=True)
    if [run.tone for run in heard] != [tone for _, tone in expected]:
        raise StepFailed(f"expected the tones {[tone for _, tone in expected]} in this order, each once; {summary}")
    for index, run in enumerate(heard):
        low, high = (400, seconds * 1000 - 400) if index in cut else (seconds * 1000 - 300, seconds * 1000 + 300)
        if not low <= run.ms <= high:
            raise StepFailed(f"{expected[index][0]!r} sounded for {run.ms} ms, not {low}-{high} ms "
                             f"(repeated or cut short); {summary}")
    silences = []
    for index, (before, after, silent) in enumerate(changes(heard, sound)):
        if index in skip_changes:
            continue
        silences.append(silent)
        if strict and silent >= LONGEST_SILENCE_MS:
            raise StepFailed(f"{silent} ms of silence between {before} Hz and {after} Hz; {summary}")
    return silences


def check_mpris(listener, heard, expected):
    """While a tone sounds, MPRIS said Playing, named its track and had its position near
    the time that tone had sounded (readings near a change are left out)."""
    margin_ms = 400
    checked = 0
    for moment, status, title, position in listener.polls:
        at = listener.recording.ms_at(moment)
        for index, run in enumerate(heard):
            if run.start_ms + margin_ms <= at <= run.end_ms - margin_ms:
                name = expected[index][0]
                sounded = (at - run.start_ms) / 1000
                if status != "Playing" or title != name or abs(position - sounded) > 0.75:
                    raise StepFailed(f"{at} ms into the recording {name!r} had sounded for {sounded:.2f} s, "
                                     f"but MPRIS said {status} {title!r} at {position:.2f} s")
                checked += 1
    if checked < len(heard):
        raise StepFailed(f"only {checked} MPRIS readings fell inside the tones heard")


def conclude(session, program, listener, expected, seconds, cut, skip_changes, strict):
    """Stops the recording and checks what was heard, MPRIS and the log; quits the program.
    Returns the silences of the changes checked, and what was heard."""
    heard, sound = listener.heard()
    silences = check_heard(heard, sound, expected, seconds, cut=cut, skip_changes=skip_changes, strict=strict)
    retries = [line for line in session.program_log(program).splitlines() if RETRY_LINE in line]
    if strict:
        check_mpris(listener, heard, expected)
        if retries:
            raise StepFailed(f"a healthy track was retried: {retries[0]}")
    quit_program(session, program)
    return silences, heard


# ---- local files --------------------------------------------------------------------------

LOCAL_KINDS = ["flac", "mp3", "ogg", "m4a"]


def local_queues(session, seconds, rounds=1, strict=True):
    """Plays the four kinds of local file as one queue (`rounds` times over); then opens a
    second queue and moves it on by Next onto each kind, goes back by Previous once and lets
    it play to its end. Returns the silences measured: {kind: ([after an auto-advance],
    [after Next])}, the silence at Previous, and the time from opening the second queue to
    its first sound (ms)."""
    first_tones = [440, 550, 660, 880, 1320, 1650, 1980, 2640][:4 * rounds]
    second_tones = [330, 495, 770, 990, 1155]
    folder = session.path("home", "Music")
    first = [(f"Auto {index + 1}", tone) for index, tone in enumerate(first_tones)]
    first_paths = [make_tone(os.path.join(folder, "auto"), title, LOCAL_KINDS[index % 4], tone, seconds)
                   for index, (title, tone) in enumerate(first)]
    # Next moves onto each kind: the second queue starts with the last kind.
    second_kinds = ["m4a", "flac", "mp3", "ogg", "m4a"]
    second = [(f"Skip {index + 1}", tone) for index, tone in enumerate(second_tones)]
    second_paths = [make_tone(os.path.join(folder, "next"), title, second_kinds[index], tone, seconds)
                    for index, (title, tone) in enumerate(second)]

    listener = Listener(session, first_tones + second_tones)
    program = session.launch(*first_paths)
    session.wait_for_log(program, TRAY_READY)
    play_to_end(listener, [title for title, _ in first])
    session.screenshot("first queue played through")

    opened = time.monotonic()
    opener = session.launch(*second_paths)
    if opener.wait(20) != 0:
        raise StepFailed("the second launch did not hand its files over")
    for index in range(len(second) - 1):
        skip_mid_track(listener, program, second[index][0], second[index + 1][0])
    # Back from the last track: the one before it was prebuffered no more.
    skip_mid_track(listener, program, second[-1][0], command="previous")
    listener.until("the track gone back to", lambda status, title, position: title == second[-2][0], timeout=20)
    play_to_end(listener, [title for title, _ in second])
    session.screenshot("second queue moved on by Next and back by Previous")

    expected = first + second + second[-2:]
    last_skip = len(first) + len(second) - 1  # the track Previous left
    silences, heard = conclude(session, program, listener, expected, seconds,
                               cut=range(len(first), last_skip + 1), skip_changes={len(first) - 1}, strict=strict)
    nexts = len(second) - 1
    automatic, skipped = silences[:len(first) - 1], silences[len(first) - 1:len(first) - 1 + nexts]
    back = silences[len(first) - 1 + nexts]
    measured = {kind: ([], []) for kind in LOCAL_KINDS}
    for index, silent in enumerate(automatic):
        measured[LOCAL_KINDS[(index + 1) % 4]][0].append(silent)
    measured[second_kinds[-1]][0].append(silences[-1])
    for index, silent in enumerate(skipped):
        measured[second_kinds[index + 1]][1].append(silent)
    first_sound = heard[len(first)].start_ms - listener.recording.ms_at(opened)
    return measured, back, first_sound


def sound_local_queue(options):
    with Session("sound_local_queue", options.program, options.out) as session:
        local_queues(session, seconds=3)


# ---- a server over HTTP -------------------------------------------------------------------

def server_queues(session, options, seconds, strict=True):
    """Two albums of the fake Navidrome server, the first played through, the second moved on
    by Next. Returns ([silences after an auto-advance], [after Next])."""
    url = start_fake_navidrome(session, options.fake_subsonic_server, seconds)
    program = session.launch()
    session.wait_for_log(program, TRAY_READY)
    fill_navidrome_form(session, url, NAVIDROME_PASSWORD)
    tree = session.a11y
    tree.press_named("push button", "Connect")
    tree.find("push button", f"{ALBUM}, {ARTIST}", timeout=30)
    session.screenshot("signed in to the fake Navidrome")

    listener = Listener(session, SERVER_TONES)
    tree.press_named("push button", f"{ALBUM}, {ARTIST}")
    play_to_end(listener, [title for title, _ in NIGHT_SIGNALS])
    session.open_panel()
    tree.press_named("push button", "Home")
    tree.press_named("push button", f"{SECOND_ALBUM}, {ARTIST}")
    for index in range(len(LANTERNS) - 1):
        skip_mid_track(listener, program, LANTERNS[index][0], LANTERNS[index + 1][0])
    play_to_end(listener, [title for title, _ in LANTERNS])
    session.screenshot("albums streamed")

    silences, _ = conclude(session, program, listener, NIGHT_SIGNALS + LANTERNS, seconds, cut=range(3, 5),
                           skip_changes={2}, strict=strict)
    return silences[:2], silences[2:]


def sound_server_queue(options):
    with Session("sound_server_queue", options.program, options.out) as session:
        server_queues(session, options, seconds=3)


# ---- the benchmark --------------------------------------------------------------------------

def bench_local(options):
    with Session("sound_bench_local", options.program, options.out) as session:
        local, back, first_sound = local_queues(session, seconds=2, rounds=2, strict=False)
    print("RESULT " + json.dumps({"local": local, "previous": back, "first_sound": first_sound}), flush=True)


def bench_server(options):
    with Session("sound_bench_server", options.program, options.out) as session:
        automatic, skipped = server_queues(session, options, seconds=3, strict=False)
    print("RESULT " + json.dumps({"server": [automatic, skipped]}), flush=True)


def bench(options):
    """Prints the silence before each kind of track starts, as measured from the recording.
    Each part runs in a process of its own (one desktop per process)."""
    results = {}
    for part in ("bench_local", "bench_server"):
        answer = subprocess.run([sys.executable, os.path.abspath(__file__), part, "--program", options.program,
                                 "--out", options.out, "--fake-subsonic-server", options.fake_subsonic_server],
                                stdout=subprocess.PIPE, text=True)
        lines = [line for line in answer.stdout.splitlines() if line.startswith("RESULT ")]
        if answer.returncode != 0 or not lines:
            raise StepFailed(f"{part} failed:\n{answer.stdout}")
        results.update(json.loads(lines[-1][len("RESULT "):]))
    rows = [(f"{kind} (local file)", *results["local"][kind]) for kind in LOCAL_KINDS]
    rows.append(("flac over HTTP (Navidrome)", *results["server"]))

    def cell(values):
        return " ".join(str(value) for value in values) if values else "-"
    print("silence before a track starts, ms (each change measured once):")
    print(f"  {'track':30} {'auto-advance':>16} {'after Next':>12}")
    for name, automatic, skipped in rows:
        print(f"  {name:30} {cell(automatic):>16} {cell(skipped):>12}")
    print(f"  longest: {max(value for _, a, s in rows for value in a + s)} ms")
    print(f"silence at Previous (a track not prebuffered): {results['previous']} ms")
    print(f"opening files to their first sound (a second launch hands them over): {results['first_sound']} ms",
          flush=True)


SCENARIOS = {
    "sound_local_queue": sound_local_queue,
    "sound_server_queue": sound_server_queue,
    "bench": bench,
    "bench_local": bench_local,
    "bench_server": bench_server,
}

if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
