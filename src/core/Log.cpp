#include "Log.h"

#include <QByteArray>
#include <QtGlobal>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace lunavo {

Q_LOGGING_CATEGORY(lcLibrary, "lunavo.library")
Q_LOGGING_CATEGORY(lcPlayback, "lunavo.playback")
Q_LOGGING_CATEGORY(lcQueue, "lunavo.queue")
Q_LOGGING_CATEGORY(lcTimeline, "lunavo.timeline")
Q_LOGGING_CATEGORY(lcSettings, "lunavo.settings")
Q_LOGGING_CATEGORY(lcKeyring, "lunavo.keyring")
Q_LOGGING_CATEGORY(lcPlex, "lunavo.plex")
Q_LOGGING_CATEGORY(lcNavidrome, "lunavo.navidrome")
Q_LOGGING_CATEGORY(lcShell, "lunavo.shell")

namespace logging {

namespace {

constexpr char programPrefix[] = "lunavo.";

std::atomic<SystemLogWriter> systemLogWriter{nullptr};
QtMessageHandler qtHandler = nullptr;

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    }
    return "debug";
}

void writeToStandardError(QtMsgType type, const char *area, const QString &message)
{
    QByteArray line;
    line.reserve(32 + message.size() * 3);
    line.append("[Lunavo][").append(levelName(type)).append("][").append(area).append("] ");
    line.append(message.toUtf8()).append('\n');
    // One write per line so lines from different threads never interleave.
    qsizetype written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.constData() + written, size_t(line.size() - written));
        if (n <= 0)
            return;
        written += n;
    }
}

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const char *category = context.category ? context.category : "";
    if (std::strncmp(category, programPrefix, sizeof(programPrefix) - 1) != 0) {
        if (qtHandler)
            qtHandler(type, context, message);
        return;
    }
    const char *area = category + sizeof(programPrefix) - 1;
    if (const SystemLogWriter writer = systemLogWriter.load())
        writer(subsystem(), type, QString::fromLatin1(area), message);
    writeToStandardError(type, area, message);
}

} // namespace

void installMessageHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Every level of the program's own categories is written unless QT_LOGGING_RULES
        // says otherwise, whatever a system-wide logging configuration turns off.
        QLoggingCategory::setFilterRules(u"lunavo.*.debug=true"_s);
        // The handler before ours is known before ours can run, so no line of Qt's own is lost.
        qtHandler = qInstallMessageHandler(nullptr);
        qInstallMessageHandler(&handleMessage);
    });
}

void setSystemLogWriter(SystemLogWriter writer) { systemLogWriter.store(writer); }

QString subsystem()
{
    // There is no bundle identifier on this platform.
    return u"com.Lunavo"_s;
}

} // namespace logging
} // namespace lunavo
