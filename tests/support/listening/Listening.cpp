/*
 * Plays cut pieces of the continuous signal through the engine, records the sink while they play,
 * and measures the recording against the uncut signal, so that an error at a join shows up. Both
 * listening functions prepare their files first and then share playAndMeasure(), which selects the
 * sink, starts the queue inside recordWhile() and adds any recording problem to the measurement. A
 * result whose measured flag is still false means that the files could not be made and nothing was
 * played.
 */
#include "Listening.h"

#include "ContinuousSignal.h"

#include <numeric>

namespace lunavo::listening {

Audio recordWhile(int rate, QueuePlayback &playback, const std::function<void()> &act, std::string &problem)
{
    // Recording has to run before act() starts playback, or the first samples would be lost. A
    // later problem does not discard the recording: what was heard is still returned for
    // measuring.
    SinkRecording recording(rate);
    if (!recording.start()) {
        problem = "the sink's monitor gives no samples";
        return {};
    }
    act();
    if (!playback.waitForTheEnd(60000))
        problem = "the last track did not end";
    // An end not reported in time is the earlier problem, so it is not overwritten.
    if (!recording.recordFurther(1.0) && problem.empty())
        problem = "the recording stopped";
    return recording.stop();
}

namespace {

// `tracks` one after the other, with half a second of silence before and after.
Audio laidEndToEnd(const std::vector<Audio> &tracks, int rate)
{
    Audio all;
    all.rate = rate;
    const std::vector<float> silence(std::size_t(rate / 2) * 2, 0.0f);
    all.samples = silence;
    for (const Audio &track : tracks)
        all.samples.insert(all.samples.end(), track.samples.begin(), track.samples.end());
    all.samples.insert(all.samples.end(), silence.begin(), silence.end());
    return all;
}

Measurement playAndMeasure(SoundServer &server, const QStringList &files, int rate, const Audio &signal,
                           const std::vector<Span> &spans, float tolerance, int &failures)
{
    Measurement measurement;
    if (!server.makeDefault(rate)) {
        measurement.problem = "the sink could not be chosen";
        return measurement;
    }
    QueuePlayback playback(files);
    std::string problem;
    const Audio heard = recordWhile(
        rate, playback, [&] { playback.play(0); }, problem);
    measurement = measure(heard, signal, spans, {tolerance});
    if (!problem.empty())
        measurement.problem = problem + (measurement.problem.empty() ? "" : "; " + measurement.problem);
    failures = playback.failures();
    return measurement;
}

} // namespace

JoinsHeard listenToJoins(SoundServer &server, const QString &format, int rate, double seconds, const QString &directory)
{
    JoinsHeard result;
    const Audio signal = continuousSignal(rate, seconds);
    const std::int64_t frames = signal.frames();
    // Setting the lowest bit makes a cut odd: 100,001 frames give 34,000 and 66,000, which become
    // 34,001 and 66,001.
    const std::vector<Span> spans = cutAt(frames, {std::int64_t(frames * 0.34) | 1, std::int64_t(frames * 0.66) | 1});
    QStringList files;
    for (std::size_t k = 0; k < spans.size(); ++k) {
        const QString wav = QStringLiteral("%1/%2-%3.wav").arg(directory, format).arg(k + 1);
        const QString file = writeWav(wav, signal, spans[k]) ? encode(wav, format) : QString();
        if (file.isEmpty())
            return result;
        files << file;
    }
    result.measured = true;
    const bool lossless = format == QLatin1String("wav") || format == QLatin1String("flac");
    const float tolerance = lossless ? 2e-3f : 0.05f;
    if (!lossless) {
        std::vector<Audio> decoded;
        for (const QString &file : files) {
            decoded.push_back(decodeWithFfmpeg(file, rate));
            if (decoded.back().samples.empty())
                break;
        }
        // The loop stops at the first file that did not decode, so a short list or an empty last
        // entry skips this reference; playback is measured all the same.
        if (decoded.size() == std::size_t(files.size()) && !decoded.back().samples.empty()) {
            result.inFiles = measure(laidEndToEnd(decoded, rate), signal, spans, {tolerance});
            result.filesMeasured = result.inFiles.problem.empty();
        }
    }
    result.measurement = playAndMeasure(server, files, rate, signal, spans, tolerance, result.failures);
    return result;
}

JoinsHeard listenAcrossRates(SoundServer &server, const std::vector<int> &rates, double seconds,
                             const QString &directory)
{
    JoinsHeard result;
    const int rate = rates.front();
    const Audio signal = continuousSignal(rate, seconds);
    const std::int64_t frames = signal.frames();
    // Cut where a frame of every rate falls on the same moment, at an odd frame of the first.
    std::int64_t unit = 1;
    // Between 44,100 and 48,000 the greatest common divisor is 300, so the moments meet every 147
    // frames of the first rate, which are 160 of the other.
    for (int r : rates)
        unit = std::lcm(unit, std::int64_t(rate / std::gcd(rate, r)));
    auto cutNear = [&](double part) { return (std::llround(frames * part / double(unit)) | 1) * unit; };
    // Two rates need only the cut at the half; the span after the second cut is then dropped
    // below, and the last one kept runs to the end.
    const std::vector<Span> spans = cutAt(frames, {cutNear(rates.size() > 2 ? 0.34 : 0.5), cutNear(0.66)});
    std::vector<Span> used(spans.begin(), spans.begin() + std::ptrdiff_t(std::min(rates.size(), spans.size())));
    if (used.size() < spans.size())
        used.back().to = frames;
    QStringList files;
    for (std::size_t k = 0; k < used.size(); ++k) {
        const int r = rates[k];
        const Audio own = continuousSignal(r, seconds);
        // Exact at the cuts: 220,647 is 1,501 units of 147, and times 48,000 / 44,100 it is
        // 240,160. Multiplying before dividing keeps the fraction.
        const Span span{used[k].from * r / rate, used[k].to * r / rate};
        files << QStringLiteral("%1/rate-%2-%3.wav").arg(directory).arg(k + 1).arg(r);
        if (!writeWav(files.back(), own, span))
            return result;
    }
    result.measured = true;
    // A track converted to another rate matches the signal to the converter's own error (about
    // 1e-3, a few times that at its first and last samples), not to a step of 16 bits.
    result.measurement = playAndMeasure(server, files, rate, signal, used, 1e-2f, result.failures);
    return result;
}

} // namespace lunavo::listening
