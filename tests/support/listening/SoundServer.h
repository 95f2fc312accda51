#pragma once

#include "SampleMatch.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <optional>

// A PulseAudio of our own with one null sink per sample rate, each mixing in float, so a
// recording of its monitor holds exactly the samples that were played, unresampled and
// unclipped. PULSE_SERVER points at it while it lives.
namespace lunavo::listening {

class SoundServer {
public:
    static constexpr int kRates[] = {44100, 48000};

    SoundServer();
    ~SoundServer();
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;

    bool isReady() const { return m_ready; }
    // Whether the pulseaudio program is installed at all: where it is, a server that does not
    // start is a fault to report, not a reason to skip.
    static bool isInstalled();
    // Why it is not ready: the server's own messages and how far it got.
    QString problem() const { return m_problem; }
    static QString sinkName(int rate) { return QStringLiteral("lunavo_listen_%1").arg(rate); }
    // New streams play on the sink of `rate`.
    bool makeDefault(int rate) const;
    // What the server holds of the streams that play on it, not played yet: the largest Buffer
    // Latency of its sink inputs, in seconds (0 with none); none when it did not answer.
    static std::optional<double> held();
    // How far ahead of what is heard the sink `name` takes what its streams hold: the latency it
    // was set to, in seconds; none when the server did not answer.
    static std::optional<double> sinkLatency(const QString &name);

private:
    QTemporaryDir m_dir;
    QByteArray m_previousServer;
    std::unique_ptr<QProcess> m_server;
    bool m_ready = false;
    QString m_problem;
};

// What a sink plays, recorded from its monitor in float, two channels, at the sink's rate.
class SinkRecording {
public:
    explicit SinkRecording(int rate);
    ~SinkRecording();
    // Starts recording and returns once samples arrive (the monitor's first ones come late).
    bool start();
    // Frames recorded so far.
    std::int64_t frames() const;
    // The recording's frame that sounded at `moment`: the samples that have come in end about
    // when they came in (the earliest such estimate is kept, the monitor delivers in bursts).
    std::int64_t frameAt(std::chrono::steady_clock::time_point moment) const;
    // Returns once `seconds` more have been recorded: whatever was played before then is in.
    bool recordFurther(double seconds);
    Audio stop();

private:
    int m_rate;
    QTemporaryDir m_dir;
    QProcess m_recorder;
    mutable std::optional<std::chrono::steady_clock::time_point> m_origin; // when frame 0 sounded
};

} // namespace lunavo::listening
