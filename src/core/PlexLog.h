#pragma once

#include <QString>

// Diagnostic log: every message goes to the system log (when a writer is installed) and
// as one line "[Lunavo][debug][<category>] <message>" to standard error.
namespace lunavo::PlexLog {

enum class LogCategory { library, playback, queue, timeline };

QString categoryName(LogCategory category);

void debug(const QString &message, LogCategory category);

// The system-log side; the platform layer installs the journal writer at start-up.
using SystemLogWriter = void (*)(const QString &subsystem, LogCategory category, const QString &message);
void setSystemLogWriter(SystemLogWriter writer);

// The subsystem every system-log entry is filed under.
QString subsystem();

} // namespace lunavo::PlexLog
