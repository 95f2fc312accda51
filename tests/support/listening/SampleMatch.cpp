#include "SampleMatch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace lunavo::listening {
namespace {

constexpr int kRight = 1; // the channel that never repeats itself: a track is found by it
constexpr int kCoarseStep = 4; // the first search compares every 4th frame
// A stretch of the signal matches another place of it by chance up to about 0.5-0.7.
constexpr double kFoundCorrelation = 0.75;
constexpr int kRun = 4; // a sample counts as heard inside a run of this many matching ones

// The window of a track that finds it: well inside it, away from both joins, where another
// track sounding over the join cannot hide it.
Span windowOf(Span span)
{
    const std::int64_t length = span.length();
    const std::int64_t start = span.from + std::min<std::int64_t>(length / 8, 8192);
    return {start, start + std::clamp<std::int64_t>(length * 3 / 4, 1, 2048)};
}

double correlationAt(const Audio &recording, const Audio &reference, Span window, std::int64_t at, int step)
{
    double cross = 0, energyR = 0, energyW = 0;
    for (std::int64_t j = 0; j < window.length(); j += step) {
        const double r = recording.at(at + j, kRight);
        const double w = reference.at(window.from + j, kRight);
        cross += r * w;
        energyR += r * r;
        energyW += w * w;
    }
    if (energyR <= 0 || energyW <= 0)
        return 0;
    return cross / std::sqrt(energyR * energyW);
}

// The track's sample at recording frame `frame`, when it sounds there at `gain`; else 0.
struct Placed {
    const Audio &reference;
    Span span;
    std::int64_t start;
    double gain;

    bool covers(std::int64_t frame) const { return frame >= start && frame < start + span.length(); }
    double at(std::int64_t frame, int channel) const
    {
        return covers(frame) ? gain * reference.at(span.from + frame - start, channel) : 0.0;
    }
};

bool matches(const Audio &recording, std::int64_t frame, double a0, double a1, float tolerance)
{
    return std::abs(recording.at(frame, 0) - a0) < tolerance && std::abs(recording.at(frame, 1) - a1) < tolerance;
}

Join measureJoin(const Audio &recording, const Placed &old, const Placed &next, const double signalStep[2],
                 float tolerance)
{
    const std::int64_t frames = recording.frames();
    const std::int64_t oldEnd = old.start + old.span.length();
    auto inRecording = [&](std::int64_t i) { return i >= 0 && i < frames; };
    auto oldAlone = [&](std::int64_t i) { return matches(recording, i, old.at(i, 0), old.at(i, 1), tolerance); };
    auto nextAlone = [&](std::int64_t i) { return matches(recording, i, next.at(i, 0), next.at(i, 1), tolerance); };
    auto both = [&](std::int64_t i) {
        return matches(recording, i, old.at(i, 0) + next.at(i, 0), old.at(i, 1) + next.at(i, 1), tolerance);
    };
    auto heardOld = [&](std::int64_t i) { return inRecording(i) && old.covers(i) && (oldAlone(i) || both(i)); };
    auto heardNext = [&](std::int64_t i) { return inRecording(i) && next.covers(i) && (nextAlone(i) || both(i)); };

    // The old track's last heard sample: the end of the last run of heard ones before its end.
    std::int64_t lastOld = old.start - 1;
    for (std::int64_t i = oldEnd - 1, run = 0; i >= old.start && inRecording(i); --i) {
        run = heardOld(i) ? run + 1 : 0;
        if (run == kRun) {
            lastOld = i + kRun - 1;
            break;
        }
    }
    std::int64_t firstNext = next.start + next.span.length();
    for (std::int64_t i = next.start, run = 0; next.covers(i) && inRecording(i); ++i) {
        run = heardNext(i) ? run + 1 : 0;
        if (run == kRun) {
            firstNext = i - kRun + 1;
            break;
        }
    }
    Join join;
    join.gap = firstNext - lastOld - 1;
    join.missing = (oldEnd - 1 - lastOld) + (firstNext - next.start);
    for (std::int64_t i = std::max<std::int64_t>(next.start, 0); i < std::min(oldEnd, frames); ++i) {
        if (both(i) && !oldAlone(i) && !nextAlone(i))
            ++join.overlap;
    }
    const std::int64_t from = std::min({lastOld, firstNext, oldEnd, next.start}) - 8;
    const std::int64_t to = std::max({lastOld, firstNext, oldEnd, next.start}) + 8;
    join.stepRatio = stepRatio(recording, from, to, signalStep);
    return join;
}

} // namespace

double largestStep(const Audio &audio, std::int64_t from, std::int64_t to, int channel)
{
    from = std::max<std::int64_t>(from, 0);
    to = std::min(to, audio.frames());
    double step = 0;
    for (std::int64_t i = from + 1; i < to; ++i)
        for (int c = 0; c < 2; ++c)
            if (channel < 0 || channel == c)
                step = std::max(step, double(std::abs(audio.at(i, c) - audio.at(i - 1, c))));
    return step;
}

double stepRatio(const Audio &audio, std::int64_t from, std::int64_t to, const double signalStep[2])
{
    double ratio = 0;
    for (int c = 0; c < 2; ++c)
        if (signalStep[c] > 0)
            ratio = std::max(ratio, largestStep(audio, from, to, c) / signalStep[c]);
    return ratio;
}

TrackHeard locate(const Audio &recording, const Audio &reference, Span span, std::int64_t searchFrom)
{
    TrackHeard heard;
    const Span window = windowOf(span);
    const std::int64_t lead = window.from - span.from;
    const std::int64_t last = recording.frames() - window.length();
    searchFrom = std::max<std::int64_t>(searchFrom, 0);
    if (span.length() <= 0 || last < searchFrom)
        return heard;
    // Every 4th position and frame, then every frame around the best place.
    std::vector<double> scores;
    std::int64_t best = -1;
    double bestScore = 0;
    for (std::int64_t at = searchFrom; at <= last; at += kCoarseStep) {
        scores.push_back(correlationAt(recording, reference, window, at, kCoarseStep));
        if (scores.back() > bestScore) {
            bestScore = scores.back();
            best = at;
        }
    }
    if (best < 0)
        return heard;
    // Each place it is heard is a peak of its own, as good as the best nearly.
    const double heardThere = std::max(kFoundCorrelation, 0.8 * bestScore);
    std::int64_t lastPeak = std::numeric_limits<std::int64_t>::min() / 2;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        const std::int64_t at = searchFrom + std::int64_t(i) * kCoarseStep;
        if (scores[i] > heardThere && at - lastPeak >= window.length()) {
            ++heard.occurrences;
            lastPeak = at;
        }
    }
    // The first place it is heard, not the best: a track heard again later, whole where it was
    // cut short the first time, must not be found there first.
    for (std::size_t i = 0; i < scores.size(); ++i) {
        if (scores[i] <= heardThere)
            continue;
        while (i + 1 < scores.size() && scores[i + 1] >= scores[i])
            ++i;
        best = searchFrom + std::int64_t(i) * kCoarseStep;
        break;
    }
    double refined = 0;
    for (std::int64_t at = std::max(searchFrom, best - 2 * kCoarseStep); at <= std::min(last, best + 2 * kCoarseStep);
         ++at) {
        const double score = correlationAt(recording, reference, window, at, 1);
        if (score > refined) {
            refined = score;
            heard.start = at - lead;
        }
    }
    heard.correlation = refined;
    heard.found = refined > kFoundCorrelation;
    if (refined <= 0)
        return heard;
    double cross = 0, energy = 0;
    for (std::int64_t j = 0; j < window.length(); ++j)
        for (int c = 0; c < 2; ++c) {
            cross += double(recording.at(heard.start + lead + j, c)) * reference.at(window.from + j, c);
            energy += double(reference.at(window.from + j, c)) * reference.at(window.from + j, c);
        }
    heard.gain = energy > 0 ? cross / energy : 0;
    return heard;
}

namespace {

// Least squares of `r` on `columns` (each as long as `r`) over [from, to): the energy left
// over, and the coefficients. A column that adds nothing the others do not give is left out.
double residualOfFit(const std::vector<double> &r, std::size_t from, std::size_t to,
                     const std::vector<const std::vector<double> *> &columns,
                     std::vector<double> *coefficients = nullptr)
{
    const std::size_t n = columns.size();
    const std::size_t w = n + 1;
    std::vector<double> m(n * w, 0.0); // the normal equations, augmented
    for (std::size_t i = from; i < to; ++i)
        for (std::size_t p = 0; p < n; ++p) {
            const double cp = (*columns[p])[i];
            for (std::size_t q = 0; q < n; ++q)
                m[p * w + q] += cp * (*columns[q])[i];
            m[p * w + n] += cp * r[i];
        }
    double largest = 0;
    for (std::size_t p = 0; p < n; ++p)
        largest = std::max(largest, m[p * w + p]);
    // Gauss-Jordan: row pivotRow[p] solves for column p.
    std::vector<std::size_t> pivotRow(n, n);
    std::vector<bool> taken(n, false);
    for (std::size_t p = 0; p < n; ++p) {
        std::size_t best = n;
        for (std::size_t q = 0; q < n; ++q)
            if (!taken[q] && (best == n || std::abs(m[q * w + p]) > std::abs(m[best * w + p])))
                best = q;
        if (best == n || std::abs(m[best * w + p]) <= 1e-9 * largest)
            continue;
        taken[best] = true;
        pivotRow[p] = best;
        for (std::size_t q = 0; q < n; ++q) {
            if (q == best)
                continue;
            const double f = m[q * w + p] / m[best * w + p];
            for (std::size_t k = 0; k < w; ++k)
                m[q * w + k] -= f * m[best * w + k];
        }
    }
    std::vector<double> x(n, 0.0);
    for (std::size_t p = 0; p < n; ++p)
        if (pivotRow[p] < n)
            x[p] = m[pivotRow[p] * w + n] / m[pivotRow[p] * w + p];
    double left = 0;
    for (std::size_t i = from; i < to; ++i) {
        double model = 0;
        for (std::size_t p = 0; p < n; ++p)
            model += x[p] * (*columns[p])[i];
        left += (r[i] - model) * (r[i] - model);
    }
    if (coefficients)
        *coefficients = std::move(x);
    return left;
}

} // namespace

std::int64_t framesSoundingTogether(const Audio &recording, const Audio &reference, Span spanA, std::int64_t a,
                                    Span spanB, std::int64_t b, std::int64_t from, std::int64_t to)
{
    const Placed first{reference, spanA, a, 1.0};
    const Placed second{reference, spanB, b, 1.0};
    constexpr std::int64_t window = 64;
    // Only where both could sound: a window across an exact join holds the end of one and the
    // start of the other, each alone.
    from = std::max({from, std::int64_t(0), a, b});
    to = std::min({to, recording.frames(), a + spanA.length(), b + spanB.length()});
    std::vector<double> r(window), x(window), xt(window), y(window), yt(window);
    std::int64_t together = 0;
    for (std::int64_t start = from; start + window <= to; start += window / 2) {
        // Least squares of the recording on both tracks, on the channel that never repeats (two
        // places of a sine look alike). Each track's level may move across the window as in a
        // fade: a level and its slope.
        double rr = 0, aa = 0, bb = 0;
        for (std::int64_t j = 0; j < window; ++j) {
            const double t = (double(j) - (window - 1) / 2.0) / (window / 2.0);
            r[j] = recording.at(start + j, kRight);
            x[j] = first.at(start + j, kRight), y[j] = second.at(start + j, kRight);
            xt[j] = x[j] * t, yt[j] = y[j] * t;
            rr += r[j] * r[j], aa += x[j] * x[j], bb += y[j] * y[j];
        }
        const double silence = window * 1e-6;
        if (rr < silence || aa < silence || bb < silence)
            continue;
        std::vector<double> levels;
        const double residual = residualOfFit(r, 0, window, {&x, &xt, &y, &yt}, &levels);
        // Alone, a track is fitted at one level: a fade in or out that the other track's level
        // would have to make up for is caught below, as one after the other.
        const double aloneA = residualOfFit(r, 0, window, {&x});
        const double aloneB = residualOfFit(r, 0, window, {&y});
        const bool fitsBoth = residual < 0.05 * rr;
        const bool fitsOne = aloneA < 0.05 * rr || aloneB < 0.05 * rr;
        if (!fitsBoth || fitsOne)
            continue;
        double partA = 0, partB = 0;
        for (std::int64_t j = 0; j < window; ++j) {
            const double pa = levels[0] * x[j] + levels[1] * xt[j], pb = levels[2] * y[j] + levels[3] * yt[j];
            partA += pa * pa, partB += pb * pb;
        }
        if (partA <= 0.01 * rr || partB <= 0.01 * rr)
            continue;
        // One after the other inside the window (one fading out, the next fading in right
        // after it) is not both at once: the first alone up to some frame and the second alone
        // from there explain it better than both throughout.
        bool oneAfterTheOther = false;
        for (std::size_t k = 1; k < std::size_t(window) && !oneAfterTheOther; ++k)
            oneAfterTheOther = residualOfFit(r, 0, k, {&x, &xt}) + residualOfFit(r, k, window, {&y, &yt}) < residual;
        if (!oneAfterTheOther)
            together += window / 2;
    }
    return together;
}

Measurement measure(const Audio &recording, const Audio &reference, const std::vector<Span> &tracks,
                    MatchOptions options)
{
    Measurement result;
    const double signalStep[2]
        = {largestStep(reference, 0, reference.frames(), 0), largestStep(reference, 0, reference.frames(), 1)};
    result.signalStep = std::max(signalStep[0], signalStep[1]);
    result.largestStepRatio = stepRatio(recording, 0, recording.frames(), signalStep);
    std::int64_t searchFrom = 0;
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        TrackHeard heard = locate(recording, reference, tracks[k], searchFrom);
        if (heard.found)
            searchFrom = heard.start; // in order: the next one is no earlier
        else if (result.problem.empty())
            result.problem = "track " + std::to_string(k + 1) + " was not heard";
        result.tracks.push_back(heard);
    }
    for (std::size_t k = 0; k + 1 < tracks.size(); ++k) {
        const TrackHeard &a = result.tracks[k], &b = result.tracks[k + 1];
        if (!a.found || !b.found) {
            result.joins.push_back({});
            continue;
        }
        Join join = measureJoin(recording, Placed{reference, tracks[k], a.start, a.gain},
                                Placed{reference, tracks[k + 1], b.start, b.gain}, signalStep, options.tolerance);
        join.together = framesSoundingTogether(recording, reference, tracks[k], a.start, tracks[k + 1], b.start,
                                               b.start - recording.rate / 2, b.start + recording.rate / 2);
        result.joins.push_back(join);
    }
    return result;
}

std::vector<Span> cutAt(std::int64_t frames, const std::vector<std::int64_t> &cuts)
{
    std::vector<Span> spans;
    std::int64_t from = 0;
    for (std::int64_t cut : cuts) {
        spans.push_back({from, cut});
        from = cut;
    }
    spans.push_back({from, frames});
    return spans;
}

std::string describe(const Measurement &measurement)
{
    std::string text;
    char line[200];
    for (std::size_t k = 0; k < measurement.tracks.size(); ++k) {
        const TrackHeard &t = measurement.tracks[k];
        std::snprintf(line, sizeof line,
                      "track %zu: %s at frame %lld, level %.4f, correlation %.4f, heard %d time(s)\n", k + 1,
                      t.found ? "found" : "NOT found", (long long)t.start, t.gain, t.correlation, t.occurrences);
        text += line;
    }
    for (std::size_t k = 0; k < measurement.joins.size(); ++k) {
        const Join &j = measurement.joins[k];
        std::
            snprintf(line, sizeof line,
                     "join %zu-%zu: gap %lld, missing %lld, overlap %lld frames (%lld at any level), step ratio %.2f\n",
                     k + 1, k + 2, (long long)j.gap, (long long)j.missing, (long long)j.overlap, (long long)j.together,
                     j.stepRatio);
        text += line;
    }
    if (!measurement.problem.empty())
        text += measurement.problem + "\n";
    return text;
}

} // namespace lunavo::listening
