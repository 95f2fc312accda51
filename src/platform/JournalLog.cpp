#include <systemd/sd-journal.h>

#include "JournalLog.h"

#include "core/PlexLog.h"

#include <syslog.h>

namespace lunavo {

namespace {
void writeToJournal(const QString &subsystem, PlexLog::LogCategory category, const QString &message)
{
    const QByteArray identifier = subsystem.toUtf8();
    const QByteArray categoryName = PlexLog::categoryName(category).toUtf8();
    const QByteArray text = message.toUtf8();
    sd_journal_send("MESSAGE=%s", text.constData(), "PRIORITY=%i", LOG_DEBUG, "SYSLOG_IDENTIFIER=%s",
                    identifier.constData(), "LUNAVO_CATEGORY=%s", categoryName.constData(), nullptr);
}
} // namespace

void installJournalLog() { PlexLog::setSystemLogWriter(&writeToJournal); }

} // namespace lunavo
