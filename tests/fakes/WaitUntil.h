#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <functional>

namespace lunavo::testing {

// Runs the event loop until `condition` holds or `timeoutMs` pass; answers the condition.
// For real parts (GStreamer, sockets) whose time cannot be injected.
inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer elapsed;
    elapsed.start();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition() || elapsed.elapsed() > timeoutMs)
            loop.quit();
    });
    poll.start(1);
    loop.exec();
    return condition();
}

// Runs a command while the event loop goes on (this process may have to answer it, on the
// bus for instance); its standard output, trimmed, or empty when it failed.
inline QString runCommand(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    waitUntil([&] { return process.state() == QProcess::NotRunning; }, 10000);
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
        ? QString::fromUtf8(process.readAllStandardOutput()).trimmed()
        : QString();
}

} // namespace lunavo::testing
