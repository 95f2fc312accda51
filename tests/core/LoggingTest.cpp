#include "core/PlexLog.h"
#include "support/CaptureStderr.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace Qt::StringLiterals;

namespace {
QStringList journal;
void recordJournal(const QString &subsystem, PlexLog::LogCategory category, const QString &message)
{
    journal << subsystem + u'|' + PlexLog::categoryName(category) + u'|' + message;
}
} // namespace

TEST(PlexLog, WritesOneBracketedLinePerMessage)
{
    const std::tuple<PlexLog::LogCategory, QString, QString> cases[] = {
        {PlexLog::LogCategory::queue, u"Shuffle enabled"_s, u"[Lunavo][debug][queue] Shuffle enabled\n"_s},
        {PlexLog::LogCategory::library, u""_s, u"[Lunavo][debug][library] \n"_s},
        {PlexLog::LogCategory::playback, u"first\nsecond"_s, u"[Lunavo][debug][playback] first\nsecond\n"_s},
        {PlexLog::LogCategory::timeline, u"Grüße ♫"_s, u"[Lunavo][debug][timeline] Grüße ♫\n"_s},
    };
    for (const auto &[category, message, line] : cases) {
        lunavo::testing::CaptureStderr capture;
        PlexLog::debug(message, category);
        EXPECT_EQ(capture.text(), line);
    }
}

TEST(PlexLog, MirrorsEveryMessageToTheSystemLog)
{
    journal.clear();
    PlexLog::setSystemLogWriter(&recordJournal);
    {
        lunavo::testing::CaptureStderr capture;
        PlexLog::debug(u"Now playing"_s, PlexLog::LogCategory::playback);
    }
    PlexLog::setSystemLogWriter(nullptr);
    EXPECT_EQ(journal, QStringList{u"com.Lunavo|playback|Now playing"_s});
}
