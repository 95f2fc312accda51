/*
 * Runs a private pulseaudio process out of a temporary directory and records what its null sinks
 * play into memory. The server's constructor points PULSE_SERVER at its own socket, so the pactl
 * and parec processes started here inherit that address and talk to it; a recording therefore has
 * to start while a server object lives. Recording goes through a growing raw file: its size gives
 * the frame count and the timing, and stopping loads it whole into an Audio. Failures come back as
 * false, an empty optional or a problem text.
 */
#include "SoundServer.h"

#include "fakes/WaitUntil.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <cstring>

namespace lunavo::listening {

using lunavo::testing::runCommand;
using lunavo::testing::waitUntil;

// The old PULSE_SERVER is saved before anything can fail, because the destructor restores it even
// after an early return. Such a return leaves m_ready false and sets m_problem.
SoundServer::SoundServer() : m_previousServer(qgetenv("PULSE_SERVER"))
{
    const QString socket = m_dir.filePath(QStringLiteral("native"));
    QString config = QStringLiteral("load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n").arg(socket);
    for (int rate : kRates)
        config += QStringLiteral("load-module module-null-sink sink_name=%1 format=float32le rate=%2 channels=2\n")
                      .arg(sinkName(rate))
                      .arg(rate);
    QFile file(m_dir.filePath(QStringLiteral("default.pa")));
    if (!m_dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
        m_problem = QStringLiteral("its configuration could not be written");
        return;
    }
    file.close();
    // Set in this process too, not just for the child, so that clients started later from here
    // find the socket.
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
    m_server = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With HOME and the runtime directory inside the temporary one, the server keeps its files
    // apart from those of the user's own session.
    environment.insert(QStringLiteral("HOME"), m_dir.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    m_server->setProcessEnvironment(environment);
    m_server->setProcessChannelMode(QProcess::MergedChannels); // why it did not start, for the test's message
    // Not daemonizing keeps the server a direct child, so its state, output and exit code can be
    // read. It also must not quit when idle, and -n with -F loads only the modules written above.
    m_server->start(QStringLiteral("pulseaudio"),
                    {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("-n"),
                     QStringLiteral("-F"), file.fileName(), QStringLiteral("--log-level=error")});
    // A loaded machine (the whole suite at once) can take long to start it: a minute.
    if (!m_server->waitForStarted(10000)) {
        m_problem = QStringLiteral("pulseaudio did not start: %1").arg(m_server->errorString());
        return;
    }
    QString lastAnswer;
    m_ready = waitUntil(
                  [&] {
                      // An exited server ends the wait at once instead of using up the minute; the
                      // state check after the wait keeps this from counting as ready.
                      if (m_server->state() == QProcess::NotRunning)
                          return true;
                      QProcess pactl;
                      pactl.setProcessChannelMode(QProcess::MergedChannels);
                      pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
                      waitUntil([&] { return pactl.state() == QProcess::NotRunning; }, 10000);
                      lastAnswer = QString::fromUtf8(pactl.readAll()).trimmed();
                      return pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
                  },
                  60000)
        && m_server->state() != QProcess::NotRunning;
    if (!m_ready) {
        const bool exited = m_server->state() == QProcess::NotRunning;
        m_problem = QStringLiteral("pulseaudio %1; it said: %2; pactl info said: %3")
                        .arg(exited ? QStringLiteral("exited with code %1").arg(m_server->exitCode())
                                    : QStringLiteral("did not answer within a minute"),
                             QString::fromUtf8(m_server->readAll()).trimmed(), lastAnswer);
    }
}

bool SoundServer::isInstalled() { return !QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty(); }

SoundServer::~SoundServer()
{
    // Null when the configuration could not be written.
    if (m_server) {
        m_server->terminate();
        m_server->waitForFinished(5000);
    }
    // Null means the variable was not set at all, which differs from set but empty.
    if (m_previousServer.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", m_previousServer);
}

bool SoundServer::makeDefault(int rate) const
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), sinkName(rate)});
    return waitUntil([&] { return pactl.state() == QProcess::NotRunning; }) && pactl.exitCode() == 0;
}

namespace {

// What `pactl list <what>` prints; none when the server did not answer.
std::optional<QString> pactlList(const QString &what)
{
    // An empty optional keeps "no answer" apart from a list with nothing in it.
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), what});
    if (!waitUntil([&] { return pactl.state() == QProcess::NotRunning; }) || pactl.exitStatus() != QProcess::NormalExit
        || pactl.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(pactl.readAllStandardOutput());
}

} // namespace

std::optional<double> SoundServer::held()
{
    const std::optional<QString> answer = pactlList(QStringLiteral("sink-inputs"));
    if (!answer)
        return std::nullopt;
    double most = 0;
    static const QRegularExpression line(QStringLiteral("Buffer Latency: (\\d+) usec"));
    // Microseconds become seconds: 250000 usec gives 0.25.
    for (auto it = line.globalMatch(*answer); it.hasNext();)
        most = std::max(most, it.next().captured(1).toDouble() / 1e6);
    return most;
}

std::optional<double> SoundServer::sinkLatency(const QString &name)
{
    const std::optional<QString> answer = pactlList(QStringLiteral("sinks"));
    if (!answer)
        return std::nullopt;
    for (const QString &sink : answer->split(QStringLiteral("Sink #"))) {
        // The line break after the name keeps a sink whose name merely begins with this one from
        // matching.
        if (!sink.contains(QStringLiteral("Name: ") + name + QLatin1Char('\n')))
            continue;
        static const QRegularExpression line(QStringLiteral("configured (\\d+) usec"));
        if (const auto match = line.match(sink); match.hasMatch())
            return match.captured(1).toDouble() / 1e6;
    }
    return std::nullopt;
}

SinkRecording::SinkRecording(int rate) : m_rate(rate) {}

SinkRecording::~SinkRecording()
{
    if (m_recorder.state() != QProcess::NotRunning) {
        m_recorder.kill();
        m_recorder.waitForFinished(5000);
    }
}

// The steps run in order and stop at the first failure: the process starts, a first frame reaches
// the file, then 0.2 seconds more come in (9600 frames at 48000).
bool SinkRecording::start()
{
    m_recorder.setStandardOutputFile(m_dir.filePath(QStringLiteral("monitor.raw")));
    m_recorder.start(QStringLiteral("parec"),
                     {QStringLiteral("--device=%1.monitor").arg(SoundServer::sinkName(m_rate)), QStringLiteral("--raw"),
                      QStringLiteral("--format=float32le"), QStringLiteral("--rate=%1").arg(m_rate),
                      QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=20")});
    return m_recorder.waitForStarted(5000) && waitUntil([&] { return frames() > 0; }, 15000) && recordFurther(0.2);
}

std::int64_t SinkRecording::frames() const
{
    const auto now = std::chrono::steady_clock::now();
    // A frame is two 4-byte floats, so 8 bytes; a partly written frame is not counted.
    const std::int64_t count = QFileInfo(m_dir.filePath(QStringLiteral("monitor.raw"))).size() / 8;
    if (count > 0) {
        // 24000 frames at 48000 put frame 0 half a second before now. Samples that arrive late
        // make this estimate too late, so only an earlier one replaces it.
        const auto origin = now - std::chrono::microseconds(count * 1000000 / m_rate);
        if (!m_origin || origin < *m_origin)
            m_origin = origin;
    }
    return count;
}

std::int64_t SinkRecording::frameAt(std::chrono::steady_clock::time_point moment) const
{
    // Called for its side effect of refreshing m_origin, which stays empty until something is
    // recorded. A moment before the origin gives a negative frame.
    frames();
    if (!m_origin)
        return 0;
    return std::chrono::duration_cast<std::chrono::microseconds>(moment - *m_origin).count() * m_rate / 1000000;
}

bool SinkRecording::recordFurther(double seconds)
{
    const std::int64_t until = frames() + std::int64_t(seconds * m_rate);
    // The time limit is the asked length plus 15 seconds, so 0.2 seconds may take up to 15200 ms.
    return waitUntil([&] { return frames() >= until; }, int(seconds * 1000) + 15000);
}

Audio SinkRecording::stop()
{
    // The recorder is ended before the file is read, so that its last samples can still be
    // written.
    m_recorder.terminate();
    m_recorder.waitForFinished(5000);
    Audio audio;
    audio.rate = m_rate;
    QFile file(m_dir.filePath(QStringLiteral("monitor.raw")));
    if (!file.open(QIODevice::ReadOnly))
        return audio;
    const QByteArray bytes = file.readAll();
    // Rounds down to whole frames: 20 bytes give 2 frames, thus 4 floats, and the copy below takes
    // just those 16 bytes.
    audio.samples.resize(std::size_t(bytes.size() / 8) * 2);
    std::memcpy(audio.samples.data(), bytes.constData(), audio.samples.size() * sizeof(float));
    return audio;
}

} // namespace lunavo::listening
