#include "Listening.h"

#include "ContinuousSignal.h"

namespace lunavo::listening {

Audio recordWhile(int rate, QueuePlayback &playback, const std::function<void()> &act, std::string &problem)
{
    SinkRecording recording(rate);
    if (!recording.start()) {
        problem = "the sink's monitor gives no samples";
        return {};
    }
    act();
    if (!playback.waitForTheEnd(60000))
        problem = "the last track did not end";
    if (!recording.recordFurther(1.0) && problem.empty())
        problem = "the recording stopped";
    return recording.stop();
}

JoinsHeard listenToJoins(SoundServer &server, const QString &format, int rate, double seconds, const QString &directory)
{
    JoinsHeard result;
    const Audio signal = continuousSignal(rate, seconds);
    const std::int64_t frames = signal.frames();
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
    if (!server.makeDefault(rate)) {
        result.measurement.problem = "the sink could not be chosen";
        return result;
    }
    QueuePlayback playback(files);
    std::string problem;
    const Audio heard = recordWhile(rate, playback, [&] { playback.play(0); }, problem);
    const bool lossless = format == QLatin1String("wav") || format == QLatin1String("flac");
    result.measurement = measure(heard, signal, spans, {lossless ? 2e-3f : 0.05f});
    if (!problem.empty())
        result.measurement.problem = problem + (result.measurement.problem.empty() ? "" : "; " + result.measurement.problem);
    result.failures = playback.failures();
    return result;
}

} // namespace lunavo::listening
