// The program as a person starts it: under Xvfb with a tray host (trayer), on a private
// session bus, with the local-files source and an empty queue.
//   Startup        process start to "Tray icon shown; panel ready" on its log (median of 10)
//   StartupFreshHome     the same with a home folder never used before: no GStreamer registry,
//                        no font or shader caches
//   StartupWithSavedQueue the same with a saved queue of 50,000 tracks
//   StartupSilentKeyring the same with a Navidrome server configured and a Secret Service
//                        that takes every call and never answers
//   FirstOpening   click on the tray icon to the panel's first frame
//   Resident/Idle  resident memory with the panel closed; CPU time and thread wake-ups over 30 s
//   Playing        CPU time over 30 s while it plays a folder of tiny FLAC files (opened as
//                  `lunavo <folder>`) to a PulseAudio null sink
// LUNAVO_BENCH_PROGRAM names another build of the program to measure instead.
#include "core/SettingsStore.h"
#include "platform/QSettingsKeyValueStore.h"
#include "fakes/TestAudio.h"
#include "support/LocalQueue.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <csignal>
#include <memory>
#include <unistd.h>

using namespace lunavo;

namespace {

// Starts a session bus of its own in `bus`; its address, or empty when it did not start.
QString startSessionBus(QProcess &bus)
{
    bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!bus.waitForStarted(5000) || !bus.waitForReadyRead(5000))
        return {};
    return QString::fromUtf8(bus.readLine()).trimmed();
}

// Xvfb, trayer and a session bus, shared by every benchmark of this program.
class Desktop {
public:
    static Desktop &shared()
    {
        static Desktop desktop;
        return desktop;
    }

    bool ok() const { return m_ok; }
    const QString &error() const { return m_error; }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", m_display);
        env.insert("HOME", m_root.filePath("home"));
        env.insert("XDG_CONFIG_HOME", m_root.filePath("config"));
        env.insert("XDG_CACHE_HOME", m_root.filePath("cache"));
        env.insert("XDG_DATA_HOME", m_root.filePath("data"));
        env.insert("XDG_RUNTIME_DIR", m_root.filePath("runtime"));
        env.insert("DBUS_SESSION_BUS_ADDRESS", m_busAddress);
        env.remove("QT_QPA_PLATFORM");
        env.remove("PULSE_SERVER");
        return env;
    }

    // Runs a command on the virtual display and returns its output.
    QString run(const QString &program, const QStringList &arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(program, arguments);
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    ~Desktop()
    {
        for (QProcess *process : {m_pulse.get(), m_trayer.get(), m_bus.get(), m_xvfb.get()}) {
            if (process && process->state() != QProcess::NotRunning) {
                process->terminate();
                process->waitForFinished(3000);
            }
        }
    }

private:
    Desktop()
    {
        for (const char *dir : {"home", "config", "cache", "data", "runtime"})
            QDir(m_root.path()).mkpath(dir);
        QFile::setPermissions(m_root.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        m_display = QStringLiteral(":%1").arg(90 + getpid() % 100);
        m_xvfb = std::make_unique<QProcess>();
        m_xvfb->start("Xvfb", {m_display, "-screen", "0", "1600x900x24", "-nolisten", "tcp"});
        if (!m_xvfb->waitForStarted(5000)) {
            fail("Xvfb did not start");
            return;
        }
        QThread::msleep(500);

        m_bus = std::make_unique<QProcess>();
        m_busAddress = startSessionBus(*m_bus);
        if (m_busAddress.isEmpty()) {
            fail("dbus-daemon did not start");
            return;
        }

        m_trayer = std::make_unique<QProcess>();
        m_trayer->setProcessEnvironment(environment());
        m_trayer->start("trayer",
                        {"--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "200", "--height",
                         "24"});
        if (!m_trayer->waitForStarted(5000)) {
            fail("trayer did not start");
            return;
        }
        QThread::msleep(500);

        // A sound server whose only output is a null sink, found through XDG_RUNTIME_DIR.
        QFile script(m_root.filePath("pulse.pa"));
        if (!script.open(QIODevice::WriteOnly)
            || script.write("load-module module-native-protocol-unix\n"
                            "load-module module-null-sink sink_name=bench_sink\n"
                            "set-default-sink bench_sink\n")
                < 0) {
            fail("could not write the sound server's configuration");
            return;
        }
        script.close();
        m_pulse = std::make_unique<QProcess>();
        m_pulse->setProcessEnvironment(environment());
        m_pulse->start("pulseaudio", {"--daemonize=no", "--exit-idle-time=-1", "-n", "-F", script.fileName()});
        bool soundReady = false;
        for (int attempt = 0; attempt < 50 && !soundReady && m_pulse->waitForStarted(5000); ++attempt) {
            soundReady = run("pactl", {"info"}).contains("bench_sink");
            if (!soundReady)
                QThread::msleep(100);
        }
        if (!soundReady) {
            fail("the sound server did not start");
            return;
        }

        writeLocalSettings(configHome());
        m_ok = true;
    }

public:
    QString configHome() const { return m_root.filePath("config"); }
    // A temporary folder of this desktop, for a benchmark's own files.
    QString makeFolder(const QString &name) const
    {
        QDir(m_root.path()).mkpath(name);
        return m_root.filePath(name);
    }

    // The local-files source with an empty queue.
    static void writeLocalSettings(const QString &configHome)
    {
        QSettingsKeyValueStore defaults(configHome + "/Lunavo/Lunavo.conf");
        SettingsStore settings(defaults);
        settings.switchProfile(QStringLiteral("local-files"));
        settings.update([](AppSettings &s) { s.mediaSource = ActiveMediaSource::local; });
        settings.flush();
    }

private:
    void fail(QString error) { m_error = std::move(error); }

    QTemporaryDir m_root;
    QString m_display;
    QString m_busAddress;
    std::unique_ptr<QProcess> m_xvfb;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_trayer;
    std::unique_ptr<QProcess> m_pulse;
    bool m_ok = false;
    QString m_error;
};

// One run of the program; its standard error is read line by line.
class Program {
public:
    // `configHome` replaces the desktop's settings folder when given; `environment` adds to or
    // replaces the desktop's variables.
    explicit Program(const QStringList &arguments = {}, const QString &configHome = {},
                     const QProcessEnvironment &environment = {})
    {
        QProcessEnvironment env = Desktop::shared().environment();
        if (!configHome.isEmpty())
            env.insert("XDG_CONFIG_HOME", configHome);
        env.insert(environment);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setReadChannel(QProcess::StandardError);
        m_timer.start();
        const QString program = qEnvironmentVariableIsSet("LUNAVO_BENCH_PROGRAM")
            ? qEnvironmentVariable("LUNAVO_BENCH_PROGRAM")
            : QStringLiteral(LUNAVO_EXECUTABLE);
        m_process.start(program, arguments);
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGTERM);
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    // Milliseconds from the start until `line` appears; negative when it does not.
    double waitForLine(const QString &line, int timeoutMs = 15000)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < timeoutMs) {
            while (m_process.canReadLine()) {
                const QString read = QString::fromUtf8(m_process.readLine());
                if (read.contains(line))
                    return double(m_timer.nsecsElapsed()) / 1e6;
            }
            m_process.waitForReadyRead(50);
        }
        return -1;
    }
    void restartTimer() { m_timer.restart(); }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    QElapsedTimer m_timer;
};

qint64 statusField(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression pattern(QStringLiteral("^%1:\\s+(\\d+)").arg(QLatin1String(field)),
                                     QRegularExpression::MultilineOption);
    const auto match = pattern.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// CPU ticks (user + system) of the whole process, or of its main thread alone.
qint64 cpuTicks(qint64 pid, bool mainThreadOnly = false)
{
    QFile stat(mainThreadOnly ? QStringLiteral("/proc/%1/task/%1/stat").arg(pid)
                              : QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QString text = QString::fromLatin1(stat.readAll());
    const QStringList fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

// Context switches per thread: each one is a wake-up.
QHash<QString, qint64> wakeUps(qint64 pid)
{
    QHash<QString, qint64> counts;
    for (const QString &task :
         QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(QStringLiteral("/proc/%1/task/%2/status").arg(pid).arg(task));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches") || line.startsWith("nonvoluntary_ctxt_switches"))
                counts[task] += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return counts;
}

// Wake-ups between two samples; a thread that ended in between counts up to its last sample.
qint64 wakeUpsBetween(const QHash<QString, qint64> &before, const QHash<QString, qint64> &after)
{
    qint64 total = 0;
    for (auto it = after.begin(); it != after.end(); ++it)
        total += it.value() - before.value(it.key(), 0);
    return total;
}

bool desktopReady(benchmark::State &state)
{
    if (!Desktop::shared().ok()) {
        state.SkipWithError(qPrintable(Desktop::shared().error()));
        return false;
    }
    return true;
}

// Milliseconds until the program reports its tray icon; negative (and the run skipped) when it does not.
double waitForTray(Program &program, benchmark::State &state)
{
    const double ms = program.waitForLine(QStringLiteral("Tray icon shown; panel ready"));
    if (ms < 0)
        state.SkipWithError("the program did not report its tray icon");
    return ms;
}

// Times one start to the tray icon, with the CPU time the program and its main thread spent
// until then, which the machine's load does not stretch; false (and the run skipped) when the
// icon did not come.
bool timeStart(Program &program, benchmark::State &state)
{
    const double ms = waitForTray(program, state);
    if (ms < 0)
        return false;
    state.SetIterationTime(ms / 1000.0);
    const double msPerTick = 1000.0 / double(sysconf(_SC_CLK_TCK));
    state.counters["program_cpu_ms"] = double(cpuTicks(program.pid())) * msPerTick;
    state.counters["main_thread_cpu_ms"] = double(cpuTicks(program.pid(), true)) * msPerTick;
    return true;
}

void Startup(benchmark::State &state)
{
    if (!desktopReady(state))
        return;
    for (auto _ : state) {
        Program program;
        if (!timeStart(program, state))
            return;
    }
}
BENCHMARK(Startup)
    ->Iterations(1)
    ->Repetitions(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

// A home folder never used before: settings of the local-files source and nothing else.
class FreshHome {
public:
    FreshHome()
    {
        for (const char *dir : {"home", "config", "cache", "data"})
            QDir(m_dir.path()).mkpath(dir);
        Desktop::writeLocalSettings(m_dir.filePath("config"));
    }
    QString configHome() const { return m_dir.filePath("config"); }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env;
        env.insert("HOME", m_dir.filePath("home"));
        env.insert("XDG_CACHE_HOME", m_dir.filePath("cache"));
        env.insert("XDG_DATA_HOME", m_dir.filePath("data"));
        return env;
    }

private:
    QTemporaryDir m_dir;
};

void StartupFreshHome(benchmark::State &state)
{
    if (!desktopReady(state))
        return;
    for (auto _ : state) {
        FreshHome home;
        Program program({}, home.configHome(), home.environment());
        if (!timeStart(program, state))
            return;
    }
}
BENCHMARK(StartupFreshHome)
    ->Iterations(1)
    ->Repetitions(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

// The local-files source with a saved queue of 50,000 tracks whose files exist, written as the
// program writes it (the tracks beside the settings file).
class SavedQueueHome {
public:
    static constexpr int kTracks = 50'000;

    SavedQueueHome()
    {
        const QDir music(m_dir.filePath("music"));
        QDir(m_dir.path()).mkpath("music");
        QList<PersistedPlayQueueTrack> saved;
        saved.reserve(kTracks);
        for (int i = 0; i < kTracks; ++i)
            saved.append(PersistedPlayQueueTrack::fromMediaTrack(bench::makeLocalTrack(music, i)));
        QSettingsKeyValueStore defaults(configHome() + "/Lunavo/Lunavo.conf");
        SettingsStore settings(defaults);
        settings.switchProfile(QStringLiteral("local-files"));
        settings.update([&saved](AppSettings &s) {
            s.mediaSource = ActiveMediaSource::local;
            s.lastPlayQueue.currentTrackID = saved.at(kTracks / 2).id;
            s.lastPlayQueue.tracks = std::move(saved);
        });
        settings.flush();
    }
    QString configHome() const { return m_dir.filePath("config"); }

private:
    QTemporaryDir m_dir;
};

// Start to the tray icon with that queue saved: restoring it must not hold up the icon.
void StartupWithSavedQueue(benchmark::State &state)
{
    if (!desktopReady(state))
        return;
    static SavedQueueHome home;
    for (auto _ : state) {
        Program program({}, home.configHome());
        if (!timeStart(program, state))
            return;
    }
}
BENCHMARK(StartupWithSavedQueue)
    ->Iterations(1)
    ->Repetitions(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

void StartupSilentKeyring(benchmark::State &state)
{
    if (!desktopReady(state))
        return;
#ifdef LUNAVO_SILENT_SECRET_SERVICE
    // A session bus of its own: on the desktop's, an earlier run may have started the real
    // keyring daemon, which keeps the Secret Service's name.
    QProcess bus;
    QProcessEnvironment busEnvironment;
    busEnvironment.insert("DBUS_SESSION_BUS_ADDRESS", startSessionBus(bus));
    if (busEnvironment.value("DBUS_SESSION_BUS_ADDRESS").isEmpty()) {
        state.SkipWithError("dbus-daemon did not start");
        return;
    }
    QProcess keyring;
    QProcessEnvironment keyringEnvironment = Desktop::shared().environment();
    keyringEnvironment.insert(busEnvironment);
    keyring.setProcessEnvironment(keyringEnvironment);
    keyring.start(QStringLiteral(LUNAVO_SILENT_SECRET_SERVICE), {});
    if (!keyring.waitForReadyRead(5000) || !keyring.readLine().startsWith("ready")) {
        state.SkipWithError("the silent Secret Service did not start");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir config;
        {
            QSettingsKeyValueStore defaults(config.path() + "/Lunavo/Lunavo.conf");
            SettingsStore settings(defaults);
            settings.switchProfile(QStringLiteral("navidrome-home"));
            settings.update([](AppSettings &s) {
                s.mediaSource = ActiveMediaSource::navidrome;
                s.navidromeConfig = {QStringLiteral("Home"), QStringLiteral("http://127.0.0.1:9"), std::nullopt,
                                     QStringLiteral("bench")};
            });
            settings.flush();
        }
        Program program({}, config.path(), busEnvironment);
        if (!timeStart(program, state))
            break;
    }
    for (QProcess *process : {&keyring, &bus}) {
        process->terminate();
        process->waitForFinished(3000);
    }
#else
    state.SkipWithError("built without the test fakes (silent-secret-service)");
#endif
}
BENCHMARK(StartupSilentKeyring)
    ->Iterations(1)
    ->Repetitions(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

void FirstOpening(benchmark::State &state)
{
    if (!desktopReady(state))
        return;
    for (auto _ : state) {
        Program program;
        if (waitForTray(program, state) < 0)
            return;
        // The icon docked in the tray host: a window of the program's class inside trayer's panel.
        const QRegularExpression iconLine(
            QStringLiteral("\"Lunavo\": \\(\"lunavo\" \"lunavo\"\\)\\s+(\\d+)x(\\d+)\\S*\\s+\\+(-?\\d+)\\+(-?\\d+)"));
        int x = -1;
        int y = -1;
        for (int attempt = 0; attempt < 50 && x < 0; ++attempt) {
            const QString tree = Desktop::shared().run("xwininfo", {"-root", "-tree"});
            for (auto it = iconLine.globalMatch(tree); it.hasNext();) {
                const auto match = it.next();
                if (match.captured(1).toInt() > 1 && match.captured(1).toInt() < 64) {
                    x = match.captured(3).toInt() + match.captured(1).toInt() / 2;
                    y = match.captured(4).toInt() + match.captured(2).toInt() / 2;
                }
            }
            if (x < 0)
                QThread::msleep(100);
        }
        if (x < 0) {
            state.SkipWithError("the tray host shows no icon of the program");
            return;
        }
        program.restartTimer();
        Desktop::shared().run("xdotool", {"mousemove", QString::number(x), QString::number(y), "click", "1"});
        const double ms = program.waitForLine(QStringLiteral("Panel first drawn"), 5000);
        if (ms < 0) {
            state.SkipWithError("the panel did not open on a click on the tray icon");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
    }
}
BENCHMARK(FirstOpening)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

// Percent of one core the program used over the next `seconds`.
double cpuPercentOver(qint64 pid, int seconds)
{
    const qint64 ticks = cpuTicks(pid);
    QThread::sleep(seconds);
    const double cpuSeconds = double(cpuTicks(pid) - ticks) / double(sysconf(_SC_CLK_TCK));
    return cpuSeconds / double(seconds) * 100.0;
}

void ResidentAndIdle(benchmark::State &state)
{
    if (!desktopReady(state))
        return;
    for (auto _ : state) {
        Program program;
        if (waitForTray(program, state) < 0)
            return;
        QThread::sleep(2);
        state.counters["resident_MB"] = double(statusField(program.pid(), "VmRSS")) / 1024.0;
        const auto wakes = wakeUps(program.pid());
        state.counters["idle_cpu_percent"] = cpuPercentOver(program.pid(), 30);
        state.counters["idle_wakeups_30s"] = double(wakeUpsBetween(wakes, wakeUps(program.pid())));
        state.counters["threads"] = double(statusField(program.pid(), "Threads"));
    }
}
BENCHMARK(ResidentAndIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

void Playing(benchmark::State &state)
{
    if (!desktopReady(state))
        return;
    // Four 20-second tracks: 30 s of playing crosses from one file to the next.
    static testing::TestAudio audio;
    static const QString folder = [] {
        const QString path = Desktop::shared().makeFolder("music/Bench Album");
        for (int i = 1; i <= 4; ++i)
            QFile::copy(audio.make(QStringLiteral("tone-%1.flac").arg(i), 20),
                        path + QStringLiteral("/%1 Tone.flac").arg(i));
        return path;
    }();
    if (QDir(folder).entryList(QDir::Files).size() != 4) {
        state.SkipWithError("could not make the audio files (is sox installed?)");
        return;
    }
    for (auto _ : state) {
        // Settings of its own, so the queue it leaves behind does not reach the other benchmarks.
        QTemporaryDir config;
        Desktop::writeLocalSettings(config.path());
        Program program({folder}, config.path());
        if (waitForTray(program, state) < 0)
            return;
        bool playing = false;
        for (int attempt = 0; attempt < 100 && !playing; ++attempt) {
            playing = Desktop::shared().run("playerctl", {"-p", "lunavo", "status"}) == QLatin1String("Playing");
            if (!playing)
                QThread::msleep(100);
        }
        if (!playing) {
            state.SkipWithError("the program did not start playing the folder");
            return;
        }
        QThread::sleep(2);
        state.counters["playing_cpu_percent"] = cpuPercentOver(program.pid(), 30);
        state.counters["playing_resident_MB"] = double(statusField(program.pid(), "VmRSS")) / 1024.0;
        if (Desktop::shared().run("playerctl", {"-p", "lunavo", "status"}) != QLatin1String("Playing"))
            state.SkipWithError("playing stopped during the measurement");
    }
}
BENCHMARK(Playing)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
