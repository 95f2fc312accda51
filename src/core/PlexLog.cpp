#include "PlexLog.h"

#include <atomic>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace lunavo::PlexLog {

namespace {
std::atomic<SystemLogWriter> systemLogWriter{nullptr};

void writeToStandardError(const QString &level, const QString &message, LogCategory category)
{
    const QByteArray line =
        (u"[Lunavo]["_s + level + u"]["_s + categoryName(category) + u"] "_s + message + u'\n').toUtf8();
    if (line.isEmpty())
        return;
    // One write per line so lines from different callers never interleave.
    qsizetype written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.constData() + written, size_t(line.size() - written));
        if (n <= 0)
            return;
        written += n;
    }
}
} // namespace

QString categoryName(LogCategory category)
{
    switch (category) {
    case LogCategory::library: return u"library"_s;
    case LogCategory::playback: return u"playback"_s;
    case LogCategory::queue: return u"queue"_s;
    case LogCategory::timeline: return u"timeline"_s;
    }
    return u"library"_s;
}

QString subsystem()
{
    // There is no bundle identifier on this platform.
    return u"com.Lunavo"_s;
}

void debug(const QString &message, LogCategory category)
{
    if (const SystemLogWriter writer = systemLogWriter.load())
        writer(subsystem(), category, message);
    writeToStandardError(u"debug"_s, message, category);
}

void setSystemLogWriter(SystemLogWriter writer) { systemLogWriter.store(writer); }

} // namespace lunavo::PlexLog
