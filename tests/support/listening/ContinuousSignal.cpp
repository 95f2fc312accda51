/*
 * Builds a deterministic stereo test signal, writes stretches of it as WAV files, and turns those
 * into other formats and back by running external programs. Samples are interleaved, left then
 * right, and sit on the 16-bit grid from the moment they are made, so a WAV file holds them
 * without loss. The usual path is continuousSignal(), writeWav(), encode() and, to compare a lossy
 * file, decodeWithFfmpeg(). Failure is reported by value: false, an empty path or an Audio without
 * samples.
 */
#include "ContinuousSignal.h"

#include <QFile>
#include <QProcess>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace lunavo::listening {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Scaling by 32767 and dividing by 32768 gives k / 32768 for a whole k, which writeWav() turns
// back into exactly k. A value of 1.0 becomes 32767 / 32768, inside the range of qint16.
float sixteenBit(double value) { return float(std::lround(std::clamp(value, -1.0, 1.0) * 32767.0)) / 32768.0f; }

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A program that is not installed never starts, so the wait answers false and the caller sees
    // an ordinary failure.
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Thirty-two tones between 150 and 1,500 Hz, each gliding and wavering at rates of its own:
// their sum never comes back to a shape it had, even over a few milliseconds.
struct Tone {
    // The pitch at time t is hertz + 2 * glide * t + vibrato * cos(kTwoPi * vibratoHertz * t): a
    // glide of 10 raises it by 20 Hz each second, and vibrato is the widest swing in Hz.
    double hertz, glide, phase, level, vibrato, vibratoHertz;
};
const std::vector<Tone> &tones()
{
    static const std::vector<Tone> all = [] {
        std::vector<Tone> tones;
        // A fixed seed gives the same tones in every run and at every rate, which lets a recording
        // be matched against a signal built anew.
        quint32 state = 0x2545f491u;
        auto next = [&] {
            state = state * 1664525u + 1013904223u;
            return double(state >> 8) / double(1u << 24);
        };
        for (int i = 0; i < 32; ++i)
            tones.push_back(
                {150 + 1350 * next(), 40 * next() - 20, kTwoPi * next(), 0.032, 5 + 20 * next(), 2 + 9 * next()});
        return tones;
    }();
    return all;
}

} // namespace

Audio continuousSignal(int rate, double seconds)
{
    Audio signal;
    signal.rate = rate;
    const std::int64_t frames = std::llround(seconds * rate);
    signal.samples.resize(std::size_t(frames * 2));
    const double fade = 0.010 * rate;
    for (std::int64_t n = 0; n < frames; ++n) {
        const double t = double(n) / rate;
        // At 44,100 Hz the fade is 441 frames: the first and the last frame both get level 1/441,
        // and the smallest of the three wins in a signal too short for both ramps.
        const double level = std::min({1.0, (n + 1) / fade, (frames - n) / fade});
        const double left = 0.4 * std::sin(kTwoPi * 441.7 * t);
        double right = 0;
        for (const Tone &tone : tones())
            right += tone.level
                * std::sin(kTwoPi * (tone.hertz * t + tone.glide * t * t) + tone.phase
                           + tone.vibrato / tone.vibratoHertz * std::sin(kTwoPi * tone.vibratoHertz * t));
        signal.samples[std::size_t(2 * n)] = sixteenBit(level * left);
        signal.samples[std::size_t(2 * n + 1)] = sixteenBit(level * right);
    }
    return signal;
}

bool writeWav(const QString &path, const Audio &signal, Span span, int channels)
{
    QByteArray data;
    data.reserve(int(span.length() * channels * 2));
    for (std::int64_t n = span.from; n < span.to; ++n) {
        for (int c = 0; c < channels; ++c) {
            const qint16 value = qint16(std::lround(signal.at(n, c) * 32768.0f));
            char bytes[2];
            qToLittleEndian(value, bytes);
            data.append(bytes, 2);
        }
    }
    QByteArray header("RIFF", 4);
    auto u32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        header.append(b, 4);
    };
    auto u16 = [&](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        header.append(b, 2);
    };
    // The RIFF size leaves out the first 8 bytes of the 44-byte header: 1,000 stereo frames make
    // 4,000 bytes of data and 4,036 here.
    u32(quint32(36 + data.size()));
    header.append("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(quint16(channels));
    u32(quint32(signal.rate));
    u32(quint32(signal.rate * channels * 2));
    u16(quint16(channels * 2));
    u16(16);
    header.append("data", 4);
    u32(quint32(data.size()));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(header + data) == header.size() + data.size();
}

QString encode(const QString &wavPath, const QString &format)
{
    if (format == QLatin1String("wav"))
        return wavPath;
    QString path = wavPath;
    // Takes off ".wav", so wavPath has to end in those four characters: "a/x-1.wav" becomes
    // "a/x-1" before the new suffix.
    path.chop(4);
    // The lame encoder writes the header that says its delay and padding, as most MP3 files
    // have; GStreamer's own writes none.
    if (format == QLatin1String("mp3"))
        return run(QStringLiteral("lame"),
                   {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("192"), wavPath, path + ".mp3"})
            ? path + ".mp3"
            : QString();
    // ffmpeg's encoder writes the same kind of header under its own name ("Lavc"), in an ID3 tag.
    if (format == QLatin1String("mp3-ffmpeg"))
        return run(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), wavPath,
                    QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                    QStringLiteral("192k"), path + ".mp3"})
            ? path + ".mp3"
            : QString();
    QString encoder;
    if (format == QLatin1String("flac"))
        path += ".flac", encoder = "flacenc";
    else if (format == QLatin1String("opus"))
        path += ".opus", encoder = "opusenc bitrate=128000 ! oggmux";
    else if (format == QLatin1String("ogg"))
        path += ".ogg", encoder = "vorbisenc quality=0.6 ! oggmux";
    else if (format == QLatin1String("aac"))
        path += ".m4a", encoder = "avenc_aac bitrate=192000 ! mp4mux";
    else
        return {};
    const QString pipeline = QStringLiteral("filesrc location=%1 ! wavparse ! audioconvert ! %2 ! filesink location=%3")
                                 .arg(wavPath, encoder, path);
    // No shell is involved: each word, the "!" between elements included, must reach the program
    // as an argument of its own.
    return run(QStringLiteral("gst-launch-1.0"), QStringList{QStringLiteral("-q")} + QProcess::splitCommand(pipeline))
        ? path
        : QString();
}

Audio decodeWithFfmpeg(const QString &path, int rate)
{
    const QString raw = path + QStringLiteral(".f32");
    QStringList arguments{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
    // Opus with the reference decoder, as GStreamer decodes it, not ffmpeg's own.
    if (path.endsWith(QLatin1String(".opus")))
        arguments << QStringLiteral("-c:a") << QStringLiteral("libopus");
    arguments << QStringLiteral("-i") << path << QStringLiteral("-f") << QStringLiteral("f32le")
              << QStringLiteral("-ac") << QStringLiteral("2") << QStringLiteral("-ar") << QString::number(rate) << raw;
    if (!run(QStringLiteral("ffmpeg"), arguments))
        return {};
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    Audio audio;
    audio.rate = rate;
    // Whole stereo frames only: 20 bytes hold 5 floats, and dividing and multiplying by 2 keeps 4.
    audio.samples.resize(std::size_t(bytes.size()) / sizeof(float) / 2 * 2);
    std::memcpy(audio.samples.data(), bytes.constData(), audio.samples.size() * sizeof(float));
    return audio;
}

} // namespace lunavo::listening
