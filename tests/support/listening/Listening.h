#pragma once

#include "QueuePlayback.h"
#include "SampleMatch.h"
#include "SoundServer.h"

#include <QString>
#include <functional>

namespace lunavo::listening {

// Records the sink of `rate` while `act` starts playback, until the last track reported its
// end and a second more was recorded. `problem` says what went wrong, if anything did.
Audio recordWhile(int rate, QueuePlayback &playback, const std::function<void()> &act, std::string &problem);

struct JoinsHeard {
    Measurement measurement;
    bool measured = false; // false: no encoder for the format here
    int failures = 0; // tracks the engine could not play
    // A lossy file holds its encoder's error at its ends, where the encoder met the cut: the
    // joins of the same files decoded by ffmpeg, one after the other, are what the files allow.
    Measurement inFiles;
    bool filesMeasured = false;
};

// Cuts `seconds` of the continuous signal at `rate` into three tracks at odd frames, encodes
// them as `format` in `directory`, plays them as the queue does on the sink of `rate` and
// matches what was heard.
JoinsHeard listenToJoins(SoundServer &server, const QString &format, int rate, double seconds,
                         const QString &directory);

// Cuts `seconds` of the continuous signal into three WAV tracks, track k at `rates[k]` (the
// same moments of the signal at each rate, cut at odd frames), plays them on the sink of the
// first rate and matches what was heard against the signal at that rate.
JoinsHeard listenAcrossRates(SoundServer &server, const std::vector<int> &rates, double seconds,
                             const QString &directory);

// The sample rate a format is heard at: Opus always decodes at 48 kHz.
inline int rateFor(const QString &format) { return format == QLatin1String("opus") ? 48000 : 44100; }

} // namespace lunavo::listening
