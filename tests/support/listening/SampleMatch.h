#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Matches a recording of what the sound server played against the signal the tracks were cut
// from, sample by sample: where each track starts in the recording, and at each join between
// two tracks how many samples were lost, how much silence or doubled sound came between them,
// whether both sounded at once, and the largest sample step there next to the signal's own.
namespace lunavo::listening {

// Interleaved float samples, two channels.
struct Audio {
    int rate = 0;
    std::vector<float> samples;

    std::int64_t frames() const { return std::int64_t(samples.size() / 2); }
    float at(std::int64_t frame, int channel) const { return samples[std::size_t(frame * 2 + channel)]; }
};

// A stretch of the reference: frames [from, to).
struct Span {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::int64_t length() const { return to - from; }
};

// How exactly a sample must match: `tolerance` is the largest difference (full scale 1.0) a
// heard sample may have from the reference (a few steps of 16 bits for lossless files, more for
// lossy ones).
struct MatchOptions {
    float tolerance = 2e-3f;
};

struct TrackHeard {
    bool found = false;
    std::int64_t start = 0; // recording frame where the track's first sample is (or would be)
    double gain = 0; // its level against the reference
    double correlation = 0; // how well it matched where found (1 is exact)
    int occurrences = 0; // how many times it is heard in the recording
};

struct Join {
    // Frames between the old track's last heard sample and the new one's first heard sample:
    // above zero, something else (silence) came between them; below zero, the new one began
    // before the old one had ended.
    std::int64_t gap = 0;
    // Samples at the end of the old track and the start of the new one that were never heard.
    std::int64_t missing = 0;
    // Frames in which both tracks sound at once, each exactly at its level.
    std::int64_t overlap = 0;
    // Frames within half a second of the new track's start in which both sound at once, each at
    // any level (as in a fade): no exactness asked, so it holds for lossy files too.
    std::int64_t together = 0;
    // Largest sample-to-sample difference near the join over the signal's own largest one (of
    // the channel where that is the most).
    double stepRatio = 0;
};

struct Measurement {
    std::vector<TrackHeard> tracks;
    std::vector<Join> joins; // joins[k] is between tracks k and k+1 (meaningful when both were found)
    double signalStep = 0; // the reference's own largest step, in either channel
    double largestStepRatio = 0; // over the whole recording
    std::string problem; // empty when every track was found
};

// The largest sample-to-sample difference in `channel` (-1: either) of frames [from, to) of `audio`.
double largestStep(const Audio &audio, std::int64_t from, std::int64_t to, int channel = -1);

// The largest step of each channel in frames [from, to) over the signal's own in that channel:
// a click shows on the sine, whose own steps are small, even where the mix's are larger.
double stepRatio(const Audio &audio, std::int64_t from, std::int64_t to, const double signalStep[2]);

// Finds `span` of `reference` in `recording` at or after frame `searchFrom`.
TrackHeard locate(const Audio &recording, const Audio &reference, Span span, std::int64_t searchFrom = 0);

// Frames in recording frames [from, to) in which the two tracks, placed at `a` and `b` and each
// at any level (a fade), both sound: the recording there is their sum and neither one alone,
// nor the first fading out and the second fading in after it. Counted in windows of 64 frames
// where both tracks could sound.
std::int64_t framesSoundingTogether(const Audio &recording, const Audio &reference, Span spanA, std::int64_t a,
                                    Span spanB, std::int64_t b, std::int64_t from, std::int64_t to);

// `tracks` are the spans of the reference that were played, in order.
Measurement measure(const Audio &recording, const Audio &reference, const std::vector<Span> &tracks,
                    MatchOptions options = {});

// Spans cutting frames [0, frames) at `cuts`.
std::vector<Span> cutAt(std::int64_t frames, const std::vector<std::int64_t> &cuts);

// One line per join, for a test's message or the benchmark's output.
std::string describe(const Measurement &measurement);

} // namespace lunavo::listening
