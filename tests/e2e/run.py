#!/usr/bin/python3
"""End-to-end scenarios: the real program on a desktop of its own, driven as a user drives it.

    run.py <scenario> --program <lunavo-e2e> --out <screenshot folder> [--fake-plex P] [--fake-subsonic S]
"""

import json
import os
import re
import subprocess
import sys
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import Session, StepFailed, main, wait_for  # noqa: E402

TRAY_READY = "Tray icon shown; panel ready"


def make_album(folder, album, artist, titles, seconds=30):
    """Tagged FLAC files, quiet sine tones, one per title."""
    os.makedirs(folder, exist_ok=True)
    paths = []
    for number, title in enumerate(titles, start=1):
        path = os.path.join(folder, f"{number:02d} {title}.flac")
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2",
                        "--comment", f"TITLE={title}", "--add-comment", f"ARTIST={artist}",
                        "--add-comment", f"ALBUM={album}", "--add-comment", f"TRACKNUMBER={number}",
                        path, "synth", str(seconds), "sine", str(220 * number), "vol", "0.1"], check=True)
        paths.append(path)
    return paths


def quit_program(session, process):
    """Asks the program to end as the desktop does at log-out; it must end cleanly."""
    code = session.stop(process, timeout=15)
    if code != 0:
        raise StepFailed(f"the program ended with {code} when asked to quit")


def playing_title(session):
    if session.mpris("status") != "Playing":
        return None
    return session.mpris("metadata", "xesam:title")


# ---- the fake servers ------------------------------------------------------------------------

ACCOUNT_PORT = 47321  # the port lunavo-e2e is built to sign in at
ALBUM = "Night Signals"
ALBUM_TRACKS = ["Carrier Wave", "Static Bloom", "Last Relay"]
SECOND_ALBUM = "Lanterns"
SECOND_ALBUM_TRACKS = ["Paper Light", "Harbour Lamps", "Slow Ember"]
ARTIST = "The Loopbacks"
SERVER_NAME = "Loopback Server"
SERVER_ID = "e2e-loopback-server"
ACCOUNT_TOKEN = "plex-account-token-e2e-4f9c"
SERVER_TOKEN = "plex-server-token-e2e-b71d"
PLEX_TOKENS = [ACCOUNT_TOKEN, SERVER_TOKEN]
PLAYLIST = "Evening Mix"
PLAYLIST_TRACKS = ["Carrier Wave", "Harbour Lamps", "Template Rain", "Last Relay"]


class FakePlex:
    """The fake Plex account service (on the fixed port) and media server, as one process."""

    def __init__(self, session, program, state_file=None):
        arguments = [program, "--role", "both", "--port", str(ACCOUNT_PORT), "--track-seconds", "40",
                     "--account-token", ACCOUNT_TOKEN, "--server-token", SERVER_TOKEN, "--machine-id", SERVER_ID]
        if state_file:
            arguments += ["--state", state_file]
        # The port is fixed: another run on this machine may hold it for a while.
        deadline = time.monotonic() + 120
        while True:
            self.process = session.start("fake-plex-server", arguments, stdout=subprocess.PIPE)
            first = self.process.stdout.readline().decode().split()
            second = self.process.stdout.readline().decode().split() if first[:1] == ["listening"] else []
            if first[:1] == ["listening"] and second[:1] == ["media"]:
                break
            session.stop(self.process)
            if time.monotonic() > deadline:
                raise StepFailed("the fake Plex server did not start (is port %d free?)" % ACCOUNT_PORT)
            time.sleep(2)
        self.account = f"http://127.0.0.1:{first[1]}"
        self.media = f"http://127.0.0.1:{second[1]}"

    @staticmethod
    def _request(url, method="GET"):
        request = urllib.request.Request(url, method=method, data=b"" if method == "POST" else None)
        with urllib.request.urlopen(request, timeout=10) as answer:
            body = answer.read()
        return json.loads(body) if body.strip() else None

    def confirm_pin(self):
        self._request(self.account + "/control/confirm-pin", "POST")

    def play_queue_titles(self):
        """The titles of the server's play queue; empty while the server holds none."""
        try:
            queue = self._request(self.media + "/control/play-queue") or {}
        except urllib.error.HTTPError as error:
            if error.code == 404:
                return []
            raise
        return [item.get("title") for item in queue.get("items", [])]


def sign_in_to_plex(session, plex):
    """From the welcome card to the home tab of the fake server's music library."""
    tree = session.a11y
    tree.find("panel", "Welcome")
    tree.press_named("push button", "Plex")
    tree.find("heading", "Connect your Plex account")
    code = wait_for("the PIN", lambda: [node for node in tree.find_all(contains="Code: ")
                                        if tree.name(node) != "Code: "])[0]
    session.screenshot("plex sign-in shows the PIN")
    wait_for("the browser to be sent to the sign-in page", lambda: os.path.exists(session.path("logs", "opened-urls")))
    with open(session.path("logs", "opened-urls")) as opened:
        if tree.name(code).replace("Code: ", "") not in opened.read():
            raise StepFailed("the sign-in page opened does not carry the PIN shown")
    plex.confirm_pin()

    tree.press(tree.find("push button", SERVER_NAME, timeout=30))
    session.screenshot("server chosen")
    tree.find("push button", f"{ALBUM}, {ARTIST}", timeout=30)
    tree.find("push button", f"{SECOND_ALBUM}, {ARTIST}")
    session.screenshot("home shows the albums")


def play_album(session, album, first_title):
    tree = session.a11y
    tree.press_named("push button", "Home")
    tree.press_named("push button", f"{album}, {ARTIST}")
    wait_for(f"{first_title!r} to play (MPRIS)", lambda: playing_title(session) == first_title, timeout=30)


def queue_rows(session):
    """The titles of the queue list's rows, top to bottom."""
    tree = session.a11y
    listing = tree.find("list", "Play Queue", timeout=10)
    # The suggestions sit above the list: bring the list's top to the top of the panel's view.
    tree.scroll_to_top_of(listing)
    rows = [node for node in tree.walk(listing) if tree.role(node) == "list item"]
    rows.sort(key=lambda node: tree.extents(node)[1])
    return rows


def queue_titles(session):
    return [session.a11y.name(row) for row in queue_rows(session)]


# ---- scenario: first start with Plex ------------------------------------------------------------

def plex_first_start(options):
    """Sign in, choose the server, play an album, skip and seek, reorder the queue by drag."""
    with Session("plex_first_start", options.program, options.out) as session:
        plex = FakePlex(session, options.fake_plex_server)
        program = session.launch()
        session.wait_for_log(program, TRAY_READY)
        session.open_panel()
        session.screenshot("welcome card")
        sign_in_to_plex(session, plex)

        tree = session.a11y
        # A right click on a tile opens its menu and plays nothing; Escape closes the menu.
        tile = tree.find("push button", f"{ALBUM}, {ARTIST}")
        tree.scroll_into_view(tile)
        session.right_click(*tree.centre(tile))
        tree.find("menu item", "Play Next", timeout=10)
        session.screenshot("a tile's context menu")
        time.sleep(1.5)  # a play request would have reached the server by now
        if plex.play_queue_titles() or session.mpris("status") == "Playing":
            raise StepFailed("a right click on a tile started playback")
        tree.find("menu item", "Play Next")
        session.key("Escape")
        tree.wait_gone("menu item", "Play Next")
        play_album(session, ALBUM, ALBUM_TRACKS[0])
        wait_for("audio on the null sink", session.audio_reaches_sink, timeout=15)
        if session.mpris("metadata", "xesam:album") != ALBUM:
            raise StepFailed("MPRIS shows another album")
        session.open_panel()
        tree.find("panel", "Now Playing")
        session.screenshot("album playing")

        tree.press_named("push button", "Next Track")
        wait_for("the next track", lambda: playing_title(session) == ALBUM_TRACKS[1], timeout=20)
        tree.press_named("push button", "Previous Track")
        wait_for("the previous track", lambda: playing_title(session) == ALBUM_TRACKS[0], timeout=20)
        tree.press_named("push button", "Next Track")
        wait_for("the next track again", lambda: playing_title(session) == ALBUM_TRACKS[1], timeout=20)
        session.screenshot("next, previous, next")

        # Seek by a click three quarters along the position bar.
        bar = tree.find(name="Playback Position")
        x, y, width, height = tree.extents(bar)
        session.click(x + width * 0.75, y + height / 2)
        wait_for("the seek (MPRIS position past 25 s)",
                 lambda: float(session.mpris("position") or 0) > 25, timeout=15)
        session.screenshot("seeked")

        # A playlist of four, one track in: a played track, the playing one and two upcoming.
        tree.press_named("push button", "Home")
        tree.press_named("push button", PLAYLIST)
        wait_for("the playlist to play", lambda: playing_title(session) == PLAYLIST_TRACKS[0], timeout=30)
        session.open_panel()
        tree.press_named("push button", "Next Track")
        wait_for("the playlist's second track", lambda: playing_title(session) == PLAYLIST_TRACKS[1], timeout=20)
        tree.press_named("push button", "Play Queue")
        wait_for("the queue to list the playlist",
                 lambda: queue_titles(session)[-2:] == PLAYLIST_TRACKS[2:] or None, timeout=20)
        fold = tree.find("check box", "Played tracks")
        expect_states(tree, fold, absent=["checked"])
        tree.press(fold)
        wait_for("the played tracks to show, and the fold to say so",
                 lambda: "checked" in tree.states(tree.find("check box", "Played tracks"))
                 and queue_titles(session)[-4:] == PLAYLIST_TRACKS or None, timeout=10)
        session.screenshot("queue with played and upcoming tracks")
        wait_for("the server's queue to hold the playlist",
                 lambda: plex.play_queue_titles() == PLAYLIST_TRACKS, timeout=20)

        # Drag the last row by its handle up to the playing one: it lands first among the
        # upcoming tracks. What the drag carries is the row's top-left corner, so the pointer
        # goes a little lower than the row it aims at.
        rows = {tree.name(row): row for row in queue_rows(session)}
        x, y, _, height = tree.extents(rows[PLAYLIST_TRACKS[3]])
        _, target_y, _, target_height = tree.extents(rows[PLAYLIST_TRACKS[1]])
        handle = (x + 16, y + height / 2)
        session.drag(handle, (handle[0], target_y + target_height * 0.75))
        reordered = PLAYLIST_TRACKS[:2] + [PLAYLIST_TRACKS[3], PLAYLIST_TRACKS[2]]
        wait_for("the panel's queue in the new order",
                 lambda: queue_titles(session)[-2:] == reordered[2:], timeout=15)
        session.screenshot("queue reordered by drag")
        wait_for("the server's queue in the new order", lambda: plex.play_queue_titles() == reordered, timeout=20)

        session.assert_no_secrets(PLEX_TOKENS)
        quit_program(session, program)


# ---- scenario: quit and start again ------------------------------------------------------------

def plex_restart(options):
    """The queue comes back after a restart, paused at the same track; no token in the settings."""
    with Session("plex_restart", options.program, options.out) as session:
        plex = FakePlex(session, options.fake_plex_server)
        program = session.launch()
        session.wait_for_log(program, TRAY_READY)
        session.open_panel()
        sign_in_to_plex(session, plex)
        play_album(session, ALBUM, ALBUM_TRACKS[0])
        session.open_panel()
        session.a11y.press_named("push button", "Next Track")
        wait_for("the second track", lambda: playing_title(session) == ALBUM_TRACKS[1], timeout=20)
        session.a11y.press_named("push button", "Play Queue")
        before = wait_for("the queue", lambda: queue_titles(session) or None)
        session.screenshot("before quitting")
        quit_program(session, program)

        settings = session.settings_file()
        if SERVER_ID not in settings:
            raise StepFailed("the settings file does not name the server chosen")
        for token in PLEX_TOKENS:
            if token in settings:
                raise StepFailed("the settings file holds a token")

        program = session.launch()
        session.wait_for_log(program, TRAY_READY)
        wait_for("MPRIS to show the restored track paused",
                 lambda: session.mpris("metadata", "xesam:title") == ALBUM_TRACKS[1]
                 and session.mpris("status") == "Paused", timeout=30)
        session.open_panel()
        session.a11y.press_named("push button", "Play Queue")
        wait_for("the same queue", lambda: queue_titles(session) == before, timeout=20)
        session.screenshot("queue restored after restart")
        session.assert_no_secrets(PLEX_TOKENS)
        quit_program(session, program)


# ---- scenario: Navidrome --------------------------------------------------------------------

NAVIDROME_USER = "listener"
NAVIDROME_PASSWORD = "c0rrect horse+battery&staple"
WRONG_PASSWORD = "not-the-password"
AMBIENT_TITLES = ALBUM_TRACKS + SECOND_ALBUM_TRACKS  # the songs of the genre "Ambient"


def fill_field(session, label, text):
    """Clicks into the form field named `label`, selects what it holds and types `text`."""
    tree = session.a11y
    fields = tree.find_all("password text" if label == "Password" else "text", label, timeout=10)
    if not fields:
        raise StepFailed(f"no field {label!r}")
    session.click(*tree.centre(fields[0]))
    session.key("ctrl+a")
    session.type_text(text)
    wait_for(f"the field {label!r} to hold what was typed",
             lambda: label == "Password" or tree.text(fields[0]) == text, timeout=5)


def start_fake_navidrome(session, program, track_seconds):
    """The fake Subsonic server with the scenarios' user; its address."""
    server = session.start("fake-subsonic-server",
                           [program, "--port", "0", "--user", NAVIDROME_USER, "--password", NAVIDROME_PASSWORD,
                            "--track-seconds", str(track_seconds)], stdout=subprocess.PIPE)
    first = server.stdout.readline().decode().split()
    if first[:1] != ["listening"]:
        raise StepFailed("the fake Subsonic server did not start")
    return f"http://127.0.0.1:{first[1]}"


def fill_navidrome_form(session, url, password):
    """From the welcome card to the filled-in Navidrome form (not yet sent)."""
    session.open_panel()
    tree = session.a11y
    tree.press_named("push button", "Navidrome")
    tree.find("form", "Connect to Navidrome")
    fill_field(session, "Server Name", "Loopback Navidrome")
    fill_field(session, "Server URL", url)
    fill_field(session, "Username", NAVIDROME_USER)
    fill_field(session, "Password", password)


def navidrome(options):
    """Sign in with a wrong, then the right password; play a genre station; search for "C++"."""
    with Session("navidrome", options.program, options.out) as session:
        url = start_fake_navidrome(session, options.fake_subsonic_server, 40)
        program = session.launch()
        session.wait_for_log(program, TRAY_READY)
        fill_navidrome_form(session, url, WRONG_PASSWORD)
        tree = session.a11y
        session.screenshot("navidrome form filled in")
        tree.press_named("push button", "Connect")
        refusal = tree.find("alert", timeout=20)
        session.screenshot("wrong password refused")
        if not tree.name(refusal):
            raise StepFailed("the refusal says nothing")

        fill_field(session, "Password", NAVIDROME_PASSWORD)
        tree.press_named("push button", "Connect")
        tree.find("push button", f"{ALBUM}, {ARTIST}", timeout=30)
        session.screenshot("navidrome home")

        tree.press_named("push button", "Ambient")
        wait_for("the genre station to play (MPRIS)", lambda: playing_title(session) in AMBIENT_TITLES, timeout=30)
        wait_for("audio on the null sink", session.audio_reaches_sink, timeout=15)
        session.open_panel()
        session.screenshot("genre station playing")

        tree.press_named("push button", "Search")
        field = tree.find(name="Search tracks and albums")
        session.click(*tree.centre(field))
        session.type_text("C++")
        tree.find("list item", "Notes on C++", timeout=20)
        session.screenshot("search for C++")

        session.assert_no_secrets([NAVIDROME_PASSWORD, WRONG_PASSWORD])
        quit_program(session, program)


# ---- scenario: local files ------------------------------------------------------------------

def local_files(options):
    """A folder opened by a second launch is imported into the running program and plays."""
    with Session("local_files", options.program, options.out) as session:
        titles = ["First Light", "Second Wind", "Third Rail"]
        folder = session.path("home", "Music", "Loopback Songs")
        make_album(folder, "Loopback Songs", "E2E Band", titles)

        program = session.launch()
        session.wait_for_log(program, TRAY_READY)
        session.tray_icon()
        session.screenshot("tray icon shown")

        session.open_panel()
        session.a11y.find("panel", "Welcome")
        session.screenshot("welcome card")

        second = session.launch(folder)
        try:
            code = second.wait(20)
        except subprocess.TimeoutExpired:
            raise StepFailed("the second launch did not hand its folder over and end")
        if code != 0:
            raise StepFailed(f"the second launch ended with {code}")
        if program.poll() is not None:
            raise StepFailed("the running program ended when the folder was handed over")

        wait_for("the first track to play (MPRIS)", lambda: playing_title(session) == titles[0], timeout=30)
        if session.mpris("metadata", "xesam:album") != "Loopback Songs":
            raise StepFailed("MPRIS shows another album")
        wait_for("audio on the null sink", session.audio_reaches_sink, timeout=15)

        session.open_panel()
        tree = session.a11y
        tree.find("panel", "Now Playing")
        tree.find(contains=titles[0], timeout=10)
        # In local mode the queue is on the panel's only page.
        for title in titles[1:]:
            tree.find(contains=title, timeout=10)
        session.screenshot("folder imported and playing")

        # A path that names nothing leaves the running queue alone, and the launch says why.
        missing = session.path("home", "Music", "does-not-exist.mp3")
        third = session.launch(missing)
        try:
            code = third.wait(20)
        except subprocess.TimeoutExpired:
            raise StepFailed("the launch with a missing file did not end")
        if code == 0:
            raise StepFailed("the launch with a missing file ended as if it had opened it")
        if f"lunavo: {missing}: no such file or folder" not in session.program_log(third):
            raise StepFailed("the launch with a missing file did not say why")
        tree.find(contains="does-not-exist.mp3 was not found", timeout=10)
        session.screenshot("missing file refused")
        if playing_title(session) != titles[0]:
            raise StepFailed("the missing file changed what plays")
        tree.find(contains=titles[2], timeout=10)

        session.assert_no_secrets([])
        quit_program(session, program)


# ---- scenario: the keyboard alone ------------------------------------------------------------

def expect_states(tree, node, present=(), absent=()):
    states = tree.states(node)
    for state in present:
        if state not in states:
            raise StepFailed(f"{tree.role(node)} {tree.name(node)!r} is not {state} ({sorted(states)})")
    for state in absent:
        if state in states:
            raise StepFailed(f"{tree.role(node)} {tree.name(node)!r} is {state}")


def keyboard(options):
    """Open the panel, pause and play, skip, shuffle, open the audio controls and close them and
    the panel, all from the keyboard; what a screen reader hears on the way."""
    with Session("keyboard", options.program, options.out) as session:
        titles = ["First Light", "Second Wind", "Third Rail", "Fourth Wall"]
        folder = session.path("home", "Music", "Loopback Songs")
        make_album(folder, "Loopback Songs", "E2E Band", titles)
        # Started with a folder, the program plays it and opens its panel.
        program = session.launch(folder)
        session.wait_for_log(program, TRAY_READY)
        wait_for("the first track to play (MPRIS)", lambda: playing_title(session) == titles[0], timeout=30)
        tree = session.a11y
        tree.find("panel", "Lunavo")

        session.key("Escape")
        tree.wait_gone("panel", "Lunavo")
        # A launch without files opens the panel of the running program: a desktop's keyboard
        # shortcut for the program does just this.
        if session.launch().wait(20) != 0:
            raise StepFailed("the second launch did not hand over")
        tree.find("panel", "Lunavo")
        session.screenshot("panel opened again")

        previous = tree.find("push button", "Previous Track")
        expect_states(tree, previous, absent=["enabled", "sensitive"])
        # The position slider reads as a time within the track (30 s long), not a fraction.
        position = tree.find("slider", "Playback Position")
        if not 29 <= tree.maximum(position) <= 31:
            raise StepFailed(f"the position slider's maximum is {tree.maximum(position)}, not the track's length")
        if not re.fullmatch(r"\d+:\d\d of 0:(29|30)", position.get_description() or ""):
            raise StepFailed(f"the position slider reads {position.get_description()!r}")
        # Labels are read, not focused; a scroll bar says what it is.
        for node in tree.walk():
            role = tree.role(node)
            if role == "label" and "focusable" in tree.states(node):
                raise StepFailed(f"the label {tree.name(node)!r} says it can take the focus")
            if role == "scroll bar" and not tree.name(node):
                raise StepFailed("a scroll bar has no name")
        # Home goes back to the start of the track.
        wait_for("some seconds of the first track", lambda: float(session.mpris("position") or 0) > 4, timeout=15)
        session.tab_to("Playback Position")
        session.key("Home")
        wait_for("the track back at its start", lambda: float(session.mpris("position") or 99) < 3, timeout=10)

        pause = session.tab_to("Pause")
        session.screenshot("pause has the focus")
        session.key("space")
        wait_for("the pause (MPRIS)", lambda: session.mpris("status") == "Paused", timeout=10)
        tree.find("push button", "Play")
        session.key("Return")
        wait_for("playing again (MPRIS)", lambda: session.mpris("status") == "Playing", timeout=10)

        session.tab_to("Next Track")
        session.key("Return")
        wait_for("the next track (MPRIS)", lambda: playing_title(session) == titles[1], timeout=20)
        expect_states(tree, tree.find("push button", "Previous Track"), present=["enabled", "sensitive"])

        # The queue as a screen reader walks it (the played track folded away): the list's
        # order, the playing row marked.
        def tree_rows():
            listing = tree.find("list", "Play Queue", timeout=10)
            listing.clear_cache()
            return [node for node in tree.walk(listing) if tree.role(node) == "list item"]
        try:
            wait_for("the queue from the playing track on, in its order",
                     lambda: [tree.name(row) for row in tree_rows()] == titles[1:], timeout=10)
        except StepFailed:
            raise StepFailed(f"the queue reads {[(tree.name(row), sorted(tree.states(row))) for row in tree_rows()]}")
        marks = [row.get_description() or "" for row in tree_rows()]
        if marks != ["Now Playing", "", ""]:
            raise StepFailed(f"the rows say {marks}; the playing one is {titles[1]!r}")
        # Alt+Down moves an upcoming track down; the tree and Tab follow the new order.
        session.tab_to(titles[2])
        session.key("alt+Down")
        moved = [titles[1], titles[3], titles[2]]
        wait_for("the tree in the moved order", lambda: [tree.name(row) for row in tree_rows()] == moved, timeout=10)
        if tree.name(tree.focused()) != titles[2]:
            raise StepFailed(f"the focus left the moved row for {tree.name(tree.focused())!r}")
        for _ in range(4):
            session.key("shift+Tab")
            name = tree.name(wait_for("the focus to land", tree.focused, timeout=5))
            if name in titles:
                break
        if name != titles[3]:
            raise StepFailed(f"Shift+Tab from the moved row reaches {name!r}, not {titles[3]!r}")
        session.screenshot("queue row moved by keyboard")

        shuffle = session.tab_to("Shuffle")
        if tree.role(shuffle) != "check box":
            raise StepFailed(f"Shuffle is a {tree.role(shuffle)}")
        expect_states(tree, shuffle, absent=["checked"])
        session.key("space")
        wait_for("Shuffle to say it is on", lambda: "checked" in tree.states(tree.find("check box", "Shuffle")),
                 timeout=10)
        session.key("space")
        wait_for("Shuffle to say it is off", lambda: "checked" not in tree.states(tree.find("check box", "Shuffle")),
                 timeout=10)

        session.tab_to("Audio Controls")
        session.key("Return")
        dialog = tree.find("dialog", "Audio Controls", timeout=10)
        tree.find("slider", "Volume", root=dialog)
        tree.find("combo box", "Audio Output", root=dialog)
        unnamed = [tree.role(node) for node in tree.walk(dialog)
                   if node is not dialog and tree.role(node) in ("text", "entry", "slider", "combo box", "push button")
                   and not tree.name(node)]
        if unnamed:
            raise StepFailed(f"the audio controls hold controls without a name: {unnamed}")
        session.screenshot("audio controls open")

        session.key("Escape")
        tree.wait_gone("dialog", "Audio Controls")
        tree.find("panel", "Lunavo")
        session.key("Escape")
        tree.wait_gone("panel", "Lunavo")
        session.screenshot("panel closed by Escape")

        # The settings' loudness switch, from the keyboard too.
        if session.launch().wait(20) != 0:
            raise StepFailed("the third launch did not hand over")
        tree.find("panel", "Lunavo")
        session.tab_to("Settings")
        session.key("Return")
        leveling = session.tab_to("Loudness Leveling")
        if tree.role(leveling) != "check box":
            raise StepFailed(f"Loudness Leveling is a {tree.role(leveling)}")
        was_on = "checked" in tree.states(leveling)
        session.key("space")
        # Its card is built anew; the keyboard stays on the switch.
        wait_for("the switch to say it turned, keeping the focus",
                 lambda: tree.name(tree.focused()) == "Loudness Leveling"
                 and ("checked" in tree.states(tree.focused())) != was_on, timeout=10)
        session.screenshot("loudness leveling switched by keyboard")

        session.assert_no_secrets([])
        quit_program(session, program)


SCENARIOS = {
    "keyboard": keyboard,
    "local_files": local_files,
    "plex_first_start": plex_first_start,
    "plex_restart": plex_restart,
    "navidrome": navidrome,
}

if __name__ == "__main__":
    sys.exit(main(SCENARIOS))
