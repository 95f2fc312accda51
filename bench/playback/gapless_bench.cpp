#include "listening/Listening.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdlib>
#include <string>

// How exactly tracks join, per format: three tracks cut at odd frames from one continuous
// signal, played by the engine on real GStreamer into a null sink of a PulseAudio of the
// benchmark's own, recorded in float and matched sample by sample. Per format, over its two
// joins: the frames between the tracks (below zero: both at once), the samples lost, the frames
// where both sound, and the largest step there over the signal's own; for a lossy format also
// that step where its files' own decodes (by ffmpeg) meet, which is what the files allow. And
// the same for WAV tracks whose sample rate changes from one to the next and back. A wall time
// means nothing here: each run plays five seconds of sound.
using namespace lunavo::listening;

namespace {

SoundServer &server()
{
    static SoundServer instance;
    return instance;
}

// The join furthest from exact speaks for the case.
void report(benchmark::State &state, const JoinsHeard &heard, const std::string &label)
{
    if (!heard.measured) {
        state.SkipWithError("no encoder for this format here");
        return;
    }
    const Measurement &m = heard.measurement;
    if (!m.problem.empty()) {
        state.SkipWithError(m.problem.c_str());
        return;
    }
    double gap = 0, missing = 0, overlap = 0, step = 0;
    for (const Join &join : m.joins) {
        if (std::abs(join.gap) > std::abs(gap))
            gap = double(join.gap);
        missing = std::max(missing, double(join.missing));
        overlap = std::max(overlap, double(std::max(join.overlap, join.together)));
        step = std::max(step, join.stepRatio);
    }
    state.counters["gap_samples"] = gap;
    state.counters["missing_samples"] = missing;
    state.counters["overlap_samples"] = overlap;
    state.counters["step_ratio"] = step;
    // What a lossy file's own ends hold: its tracks decoded by ffmpeg and laid end to end.
    if (heard.filesMeasured) {
        double fileStep = 0;
        for (const Join &join : heard.inFiles.joins)
            fileStep = std::max(fileStep, join.stepRatio);
        state.counters["file_step_ratio"] = fileStep;
    }
    state.SetLabel(label);
}

void BM_GaplessJoin(benchmark::State &state, const char *format)
{
    if (!server().isReady()) {
        state.SkipWithError("PulseAudio could not be started; nothing is heard");
        return;
    }
    JoinsHeard heard;
    const int rate = rateFor(QString::fromLatin1(format));
    for (auto _ : state) {
        QTemporaryDir dir;
        heard = listenToJoins(server(), QString::fromLatin1(format), rate, 5.0, dir.path());
    }
    report(state, heard, std::to_string(heard.measurement.joins.size()) + " joins at " + std::to_string(rate) + " Hz");
}

// WAV tracks at `first`, `second`, `first` Hz, heard at `first`.
void BM_RateChangeJoin(benchmark::State &state, int first, int second)
{
    if (!server().isReady()) {
        state.SkipWithError("PulseAudio could not be started; nothing is heard");
        return;
    }
    JoinsHeard heard;
    for (auto _ : state) {
        QTemporaryDir dir;
        heard = listenAcrossRates(server(), {first, second, first}, 5.0, dir.path());
    }
    if (heard.measured && heard.measurement.problem.empty())
        state.counters["largest_step_ratio"] = heard.measurement.largestStepRatio;
    report(state, heard,
           std::to_string(first) + " -> " + std::to_string(second) + " -> " + std::to_string(first) + " Hz");
}

} // namespace

BENCHMARK_CAPTURE(BM_GaplessJoin, wav, "wav")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_GaplessJoin, flac, "flac")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_GaplessJoin, mp3, "mp3")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_GaplessJoin, mp3_ffmpeg, "mp3-ffmpeg")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_GaplessJoin, opus, "opus")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_GaplessJoin, ogg, "ogg")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_GaplessJoin, aac, "aac")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_RateChangeJoin, 48k_96k_48k, 48000, 96000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_RateChangeJoin, 44k1_48k_44k1, 44100, 48000)->Iterations(1)->Unit(benchmark::kSecond);
