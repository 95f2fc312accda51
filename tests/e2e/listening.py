"""What the program sounds like: the null sink's monitor recorded, and the tones told apart.

A recording is a list of 16-bit mono samples. It is cut into 1 ms blocks, each either sound
or silence (its peak above or below a threshold), and into 20 ms windows, each labelled with
the tone it holds (the frequency measured from its zero crossings, matched to the tones the
scenario played) when every block in it sounds. Runs of windows with one tone are what was
heard; the silence between two runs is counted in 1 ms blocks, so a gap is measured to the
millisecond whatever the machine's load did to when things happened.
"""

import array
import os
import time

RATE = 16000           # samples per second recorded (the tones are far below half of it)
BLOCK_MS = 1
WINDOW_MS = 20
THRESHOLD = 1000       # peak of a block that counts as sound (the tones peak near 16000)
TOLERANCE = 0.04       # a window's frequency within 4 % of a tone is that tone
SHORTEST_RUN_MS = 100  # shorter runs are the ends of tones and overlaps, not a tone heard


class Heard:
    """One tone heard without a break longer than a window: from `start_ms` to `end_ms`."""

    def __init__(self, tone, start_ms, end_ms):
        self.tone = tone
        self.start_ms = start_ms
        self.end_ms = end_ms

    @property
    def ms(self):
        return self.end_ms - self.start_ms

    def __repr__(self):
        return f"{self.tone} Hz {self.start_ms / 1000:.3f}-{self.end_ms / 1000:.3f} s"


def tones_heard(samples, tones, rate=RATE):
    """The runs of tones in `samples`, in order, and the sound flag of every 1 ms block."""
    block = rate * BLOCK_MS // 1000
    blocks = len(samples) // block
    sound = [max(max(chunk), -min(chunk)) > THRESHOLD
             for chunk in (samples[i * block:(i + 1) * block] for i in range(blocks))]
    window = rate * WINDOW_MS // 1000
    per_window = WINDOW_MS // BLOCK_MS
    labels = []
    for w in range(len(samples) // window):
        if not all(sound[w * per_window:(w + 1) * per_window]):
            labels.append(None)
            continue
        start = w * window
        chunk = samples[start:start + window]
        # Upward zero crossings, placed between samples by linear interpolation.
        crossings = [i - 1 + (-chunk[i - 1]) / (chunk[i] - chunk[i - 1])
                     for i in range(1, len(chunk)) if chunk[i - 1] < 0 <= chunk[i]]
        if len(crossings) < 3:
            labels.append(None)
            continue
        frequency = (len(crossings) - 1) * rate / (crossings[-1] - crossings[0])
        nearest = min(tones, key=lambda tone: abs(tone - frequency))
        labels.append(nearest if abs(nearest - frequency) <= TOLERANCE * nearest else None)
    runs = []
    for w, label in enumerate(labels):
        if label is None:
            continue
        if runs and runs[-1].tone == label and runs[-1].end_ms == w * WINDOW_MS:
            runs[-1].end_ms = (w + 1) * WINDOW_MS
        else:
            runs.append(Heard(label, w * WINDOW_MS, (w + 1) * WINDOW_MS))
    runs = [run for run in runs if run.ms >= SHORTEST_RUN_MS]
    # One tone broken by a dropout is still one tone heard.
    merged = []
    for run in runs:
        if merged and merged[-1].tone == run.tone:
            merged[-1].end_ms = run.end_ms
        else:
            merged.append(run)
    return merged, sound


def silent_ms(sound, start_ms, end_ms):
    """The silent milliseconds between two points of the recording."""
    first = max(0, start_ms // BLOCK_MS)
    last = min(len(sound), end_ms // BLOCK_MS)
    return sum(1 for flag in sound[first:last] if not flag)


def changes(heard, sound):
    """For each two consecutive tones: (tone before, tone after, silent ms between them)."""
    return [(before.tone, after.tone, silent_ms(sound, before.end_ms, after.start_ms))
            for before, after in zip(heard, heard[1:])]


def dropouts(heard, sound):
    """Silent milliseconds inside each tone heard (a sound server that fell behind)."""
    return [(run.tone, silent_ms(sound, run.start_ms, run.end_ms)) for run in heard]


class MonitorRecording:
    """Records the session's null sink from before playback starts until stop()."""

    def __init__(self, session, sink="e2e_sink", name="monitor"):
        self.session = session
        self.path = session.path(f"{name}.raw")
        self.output = open(self.path, "wb")
        self.process = session.start("parec", ["parec", f"--device={sink}.monitor", "--raw", "--format=s16le",
                                               f"--rate={RATE}", "--channels=1", "--latency-msec=20"],
                                     stdout=self.output)
        self.origin = None  # monotonic time of the first sample, from the samples seen so far
        self.samples = None

    def _observe(self):
        """Notes when the first sample was recorded: the samples delivered by now end about now."""
        now = time.monotonic()
        count = os.path.getsize(self.path) // 2
        if count:
            origin = now - count / RATE
            self.origin = origin if self.origin is None else min(self.origin, origin)
        return count

    def wait_until_live(self, wait_for):
        """The monitor delivers its first buffer late: wait until it records."""
        wait_for("the sink's monitor to record", lambda: self._observe() > RATE // 5, timeout=30)

    def ms_at(self, moment):
        """Where in the recording the monotonic time `moment` falls, in ms."""
        self._observe()
        return int((moment - self.origin) * 1000)

    def stop(self):
        self._observe()
        self.session.stop(self.process)
        self.output.close()
        self.samples = array.array("h")
        with open(self.path, "rb") as recorded:
            data = recorded.read()
        self.samples.frombytes(data[:len(data) // 2 * 2])
        return self.samples
