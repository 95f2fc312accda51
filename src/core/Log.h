#pragma once

#include <QLoggingCategory>
#include <QString>

// The program's log. Each area writes through its own Qt logging category ("lunavo.<area>"),
// so QT_LOGGING_RULES can narrow what is written (for example "lunavo.*=false;lunavo.queue=true").
// One message handler, installed at start-up, sends every line of these categories two ways at
// once: to the system log, and as the line "[Lunavo][<level>][<area>] <message>" on standard
// error, so the same trace can be followed in the journal and in a terminal. Messages of Qt's
// own categories go on to the handler that was there before.
namespace lunavo {

Q_DECLARE_LOGGING_CATEGORY(lcLibrary)
Q_DECLARE_LOGGING_CATEGORY(lcPlayback)
Q_DECLARE_LOGGING_CATEGORY(lcQueue)
Q_DECLARE_LOGGING_CATEGORY(lcTimeline)
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
Q_DECLARE_LOGGING_CATEGORY(lcKeyring)
Q_DECLARE_LOGGING_CATEGORY(lcPlex)
Q_DECLARE_LOGGING_CATEGORY(lcNavidrome)
Q_DECLARE_LOGGING_CATEGORY(lcShell)

namespace logging {

// Installs the handler (once; later calls do nothing).
void installMessageHandler();

// The system-log side; the platform layer installs the journal writer at start-up.
// `area` is the category's name without "lunavo." ("queue").
using SystemLogWriter = void (*)(const QString &subsystem, QtMsgType type, const QString &area, const QString &message);
void setSystemLogWriter(SystemLogWriter writer);

// The subsystem every system-log entry is filed under.
QString subsystem();

} // namespace logging
} // namespace lunavo
