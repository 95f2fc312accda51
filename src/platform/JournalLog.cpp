#include <systemd/sd-journal.h>

#include "JournalLog.h"

#include "core/Log.h"

#include <syslog.h>

namespace lunavo {

namespace {
int priority(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return LOG_DEBUG;
    case QtInfoMsg: return LOG_INFO;
    case QtWarningMsg: return LOG_WARNING;
    case QtCriticalMsg: return LOG_ERR;
    case QtFatalMsg: return LOG_CRIT;
    }
    return LOG_DEBUG;
}

void writeToJournal(const QString &subsystem, QtMsgType type, const QString &area, const QString &message)
{
    const QByteArray identifier = subsystem.toUtf8();
    const QByteArray categoryName = area.toUtf8();
    const QByteArray text = message.toUtf8();
    sd_journal_send("MESSAGE=%s", text.constData(), "PRIORITY=%i", priority(type), "SYSLOG_IDENTIFIER=%s",
                    identifier.constData(), "LUNAVO_CATEGORY=%s", categoryName.constData(), nullptr);
}
} // namespace

void installJournalLog()
{
    logging::setSystemLogWriter(&writeToJournal);
    logging::installMessageHandler();
}

} // namespace lunavo
