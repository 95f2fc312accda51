#include "listening/ContinuousSignal.h"
#include "listening/SampleMatch.h"

#include <gtest/gtest.h>

// The matcher the listening tests rely on, proven on recordings spliced by hand from the signal
// with a known fault at the join: it must read back exactly the fault that was made.
namespace lunavo::listening {
namespace {

constexpr int kRate = 44100;
const Audio kSignal = continuousSignal(kRate, 4.0);
constexpr std::int64_t kCut = 88285; // an odd place, about 2 s in, near a crest of the sine

// A recording under construction: silence, then pieces of the signal laid one after another
// or, for sound on top of sound, added at a place of their own.
struct Recording {
    Audio audio{kRate, {}};
    Recording() { silence(3001); }
    void silence(std::int64_t frames) { audio.samples.resize(audio.samples.size() + std::size_t(2 * frames), 0.0f); }
    void append(Span span, double level = 1.0)
    {
        for (std::int64_t n = span.from; n < span.to; ++n)
            for (int c = 0; c < 2; ++c)
                audio.samples.push_back(float(level * kSignal.at(n, c)));
    }
    void addAt(std::int64_t at, Span span)
    {
        const std::int64_t end = at + span.length();
        if (end > audio.frames())
            silence(end - audio.frames());
        for (std::int64_t n = span.from; n < span.to; ++n)
            for (int c = 0; c < 2; ++c)
                audio.samples[std::size_t(2 * (at + n - span.from) + c)] += kSignal.at(n, c);
    }
};

TEST(SampleMatchTest, ReadsBackTheFaultSplicedIntoAJoin)
{
    const Span first{0, kCut}, second{kCut, kSignal.frames()};
    struct Case {
        const char *name;
        std::function<void(Recording &)> splice;
        std::int64_t gap, missing, overlap;
        bool click;
    };
    const Case cases[] = {
        {"continuous", [&](Recording &r) { r.append(first), r.append(second); }, 0, 0, 0, false},
        {"continuous at a lower volume", [&](Recording &r) { r.append(first, 0.3), r.append(second, 0.3); }, 0, 0, 0,
         false},
        {"37 frames of silence between", [&](Recording &r) { r.append(first), r.silence(37), r.append(second); }, 37, 0,
         0, true},
        {"the old track's last 25 samples lost",
         [&](Recording &r) {
             r.append({0, kCut - 25}), r.append(second);
         },
         0, 25, 0, true},
        {"the new track's first 252 samples lost",
         [&](Recording &r) {
             r.append(first), r.append({kCut + 252, second.to});
         },
         0, 252, 0, true},
        {"the old track's last 30 samples doubled",
         [&](Recording &r) {
             r.append(first), r.append({kCut - 30, kCut}), r.append(second);
         },
         30, 0, 0, true},
        {"the new track starting 2,900 frames early on top of the old one",
         [&](Recording &r) {
             const std::int64_t at = r.audio.frames();
             r.append(first);
             r.addAt(at + kCut - 2900, second);
         },
         -2900, 0, 2900, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recording recording;
        c.splice(recording);
        const Measurement m = measure(recording.audio, kSignal, {first, second});
        ASSERT_EQ(m.problem, "") << describe(m);
        ASSERT_EQ(m.joins.size(), 1u);
        EXPECT_EQ(m.tracks[0].start, 3001) << describe(m);
        EXPECT_EQ(m.joins[0].gap, c.gap) << describe(m);
        EXPECT_EQ(m.joins[0].missing, c.missing) << describe(m);
        // Where two sounds add up, a sample of them may by chance equal one alone; a fit at any
        // level counts whole windows, a few of which fit one alone nearly as well.
        EXPECT_NEAR(double(m.joins[0].overlap), double(c.overlap), c.overlap * 0.02) << describe(m);
        EXPECT_NEAR(double(m.joins[0].together), double(c.overlap), 64 + c.overlap * 0.05) << describe(m);
        if (c.click)
            EXPECT_GT(m.joins[0].stepRatio, 1.5) << describe(m);
        else
            EXPECT_LE(m.joins[0].stepRatio, 1.01) << describe(m);
    }
}

TEST(SampleMatchTest, AShortTrackIsFoundOnceInOrderOrReportedMissing)
{
    const std::int64_t shortEnd = kCut + 2205; // 0.05 s
    const std::vector<Span> tracks{{0, kCut}, {kCut, shortEnd}, {shortEnd, kSignal.frames()}};
    Recording whole;
    whole.append({0, kSignal.frames()});
    Measurement m = measure(whole.audio, kSignal, tracks);
    ASSERT_EQ(m.problem, "") << describe(m);
    for (const TrackHeard &t : m.tracks)
        EXPECT_EQ(t.occurrences, 1) << describe(m);
    for (const Join &j : m.joins)
        EXPECT_TRUE(j.gap == 0 && j.missing == 0 && j.overlap == 0) << describe(m);

    Recording skipped;
    skipped.append(tracks[0]);
    skipped.append(tracks[2]);
    m = measure(skipped.audio, kSignal, tracks);
    EXPECT_EQ(m.problem, "track 2 was not heard") << describe(m);

    Recording twice;
    twice.append({0, shortEnd});
    twice.append(tracks[1]);
    twice.append(tracks[2]);
    m = measure(twice.audio, kSignal, tracks);
    EXPECT_EQ(m.tracks[1].occurrences, 2) << describe(m);
}

// A track cut short by the user: fading one out while the next fades in sounds both at once;
// fading out, then in (back to back, or after silence), does not, wherever the tracks are cut.
TEST(SampleMatchTest, TwoTracksAtOnceAreToldFromOneAfterTheOther)
{
    const std::int64_t ramp = 441; // 10 ms fades
    struct Case {
        const char *name;
        std::int64_t cutAt; // the user's action: a's fade out begins
        std::int64_t bFrom; // where in the signal b begins
        std::int64_t bStartsAfterRamp; // where b starts, after a's fade began
        bool together;
    };
    const Case cases[] = {
        {"crossfade", 44100, kCut, 0, true},
        {"out, then in", 44100, kCut, ramp, false},
        {"out, then in, at other places of the signal", 88641, 110251, ramp, false},
        {"out, then in, later in the signal", 60007, 130001, ramp, false},
        {"out, silence, then in", 88641, 110251, ramp + 377, false},
        {"in over the fade out's last 64 frames", 88641, 110251, ramp - 64, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // a is the whole track; only its first part until the fade is heard.
        const Span a{0, c.bFrom}, b{c.bFrom, kSignal.frames()};
        Audio recording{kRate, std::vector<float>(std::size_t(2 * (c.cutAt + 3 * kRate)), 0.0f)};
        for (std::int64_t n = 0; n < c.cutAt + ramp; ++n) {
            const double level = n < c.cutAt ? 1.0 : double(c.cutAt + ramp - n - 1) / ramp;
            for (int ch = 0; ch < 2; ++ch)
                recording.samples[std::size_t(2 * n + ch)] = float(level * kSignal.at(n, ch));
        }
        const std::int64_t bStart = c.cutAt + c.bStartsAfterRamp;
        for (std::int64_t j = 0; bStart + j < recording.frames() && j < b.length(); ++j) {
            const double level = std::min(1.0, double(j + 1) / ramp);
            for (int ch = 0; ch < 2; ++ch)
                recording.samples[std::size_t(2 * (bStart + j) + ch)] += float(level * kSignal.at(b.from + j, ch));
        }
        const std::int64_t together
            = framesSoundingTogether(recording, kSignal, a, 0, b, bStart, 0, recording.frames());
        if (c.together) {
            EXPECT_GT(together, 0);
        } else {
            EXPECT_EQ(together, 0);
        }
        if (c.together && c.bStartsAfterRamp == 0) {
            EXPECT_GT(together, ramp / 4);
        }
        const double signalStep[2]
            = {largestStep(kSignal, 0, kSignal.frames(), 0), largestStep(kSignal, 0, kSignal.frames(), 1)};
        EXPECT_LE(stepRatio(recording, 0, recording.frames(), signalStep), 1.5) << "a fade is no click";
    }
}

} // namespace
} // namespace lunavo::listening
