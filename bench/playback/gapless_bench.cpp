#include "listening/Listening.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdlib>

// How exactly tracks join, per format: three tracks cut at odd frames from one continuous
// signal, played by the engine on real GStreamer into a null sink of a PulseAudio of the
// benchmark's own, recorded in float and matched sample by sample. Per format, over its two
// joins: the frames between the tracks (below zero: both at once), the samples lost, the frames
// where both sound, and the largest step there over the signal's own. A wall time means nothing
// here: each run plays five seconds of sound.
using namespace lunavo::listening;

namespace {

SoundServer &server()
{
    static SoundServer instance;
    return instance;
}

void BM_GaplessJoin(benchmark::State &state, const char *format)
{
    if (!server().isReady()) {
        state.SkipWithError("PulseAudio could not be started; nothing is heard");
        return;
    }
    JoinsHeard heard;
    for (auto _ : state) {
        QTemporaryDir dir;
        heard = listenToJoins(server(), QString::fromLatin1(format), rateFor(QString::fromLatin1(format)), 5.0, dir.path());
    }
    if (!heard.measured) {
        state.SkipWithError("no encoder for this format here");
        return;
    }
    const Measurement &m = heard.measurement;
    if (!m.problem.empty()) {
        state.SkipWithError(m.problem.c_str());
        return;
    }
    // The join furthest from exact speaks for the format.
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
    state.SetLabel(std::to_string(m.joins.size()) + " joins at " + std::to_string(rateFor(QString::fromLatin1(format))) + " Hz");
}

} // namespace

BENCHMARK_CAPTURE(BM_GaplessJoin, wav, "wav")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_GaplessJoin, flac, "flac")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_GaplessJoin, mp3, "mp3")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_GaplessJoin, opus, "opus")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_GaplessJoin, ogg, "ogg")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_GaplessJoin, aac, "aac")->Iterations(1)->Unit(benchmark::kSecond);
