#include "core/Log.h"
#include "support/CaptureStderr.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace Qt::StringLiterals;

namespace {
QStringList journal;
void recordJournal(const QString &subsystem, QtMsgType, const QString &area, const QString &message)
{
    journal << subsystem + u'|' + area + u'|' + message;
}

Q_LOGGING_CATEGORY(lcOther, "other.area")

// The handler as a start installs it, with the journal recorder in the journal's place.
struct Log : ::testing::Test {
    void SetUp() override
    {
        journal.clear();
        logging::installMessageHandler();
        logging::setSystemLogWriter(&recordJournal);
    }
    void TearDown() override
    {
        logging::setSystemLogWriter(nullptr);
        QLoggingCategory::setFilterRules(u"lunavo.*.debug=true"_s);
    }
};
} // namespace

TEST_F(Log, WritesOneBracketedLinePerMessage)
{
    const std::tuple<const QLoggingCategory &, QString, QString> cases[] = {
        {lcQueue(), u"Shuffle enabled"_s, u"[Lunavo][debug][queue] Shuffle enabled\n"_s},
        {lcLibrary(), u""_s, u"[Lunavo][debug][library] \n"_s},
        {lcPlayback(), u"first\nsecond"_s, u"[Lunavo][debug][playback] first\nsecond\n"_s},
        {lcTimeline(), u"Grüße ♫"_s, u"[Lunavo][debug][timeline] Grüße ♫\n"_s},
        {lcSettings(), u"ends in a space "_s, u"[Lunavo][debug][settings] ends in a space \n"_s},
    };
    for (const auto &[category, message, line] : cases) {
        lunavo::testing::CaptureStderr capture;
        qCDebug(category, "%s", qUtf8Printable(message));
        EXPECT_EQ(capture.text(), line);
    }
}

TEST_F(Log, MirrorsEveryMessageToTheSystemLog)
{
    {
        lunavo::testing::CaptureStderr capture;
        qCDebug(lcPlayback, "Now playing");
    }
    EXPECT_EQ(journal, QStringList{u"com.Lunavo|playback|Now playing"_s});
}

// Every message goes both ways, whatever its level: no switch turns the terminal's copy on or off.
TEST_F(Log, EveryMessageGoesToTheTerminalAndTheSystemLog)
{
    lunavo::testing::CaptureStderr capture;
    qCDebug(lcQueue, "Shuffle enabled");
    qCInfo(lcKeyring, "Keyring unlocked");
    qCWarning(lcSettings, "Kept the unreadable settings value x in y");
    EXPECT_EQ(capture.text(),
              u"[Lunavo][debug][queue] Shuffle enabled\n"
              u"[Lunavo][info][keyring] Keyring unlocked\n"
              u"[Lunavo][warning][settings] Kept the unreadable settings value x in y\n"_s);
    EXPECT_EQ(journal,
              (QStringList{u"com.Lunavo|queue|Shuffle enabled"_s, u"com.Lunavo|keyring|Keyring unlocked"_s,
                           u"com.Lunavo|settings|Kept the unreadable settings value x in y"_s}));
}

// Logging rules narrow the program's categories one area at a time.
TEST_F(Log, RulesNarrowTheAreas)
{
    QLoggingCategory::setFilterRules(u"lunavo.*.debug=false\nlunavo.queue.debug=true"_s);
    lunavo::testing::CaptureStderr capture;
    qCDebug(lcQueue, "kept");
    qCDebug(lcPlayback, "left out");
    qCWarning(lcPlayback, "a warning still");
    EXPECT_EQ(capture.text(), u"[Lunavo][debug][queue] kept\n[Lunavo][warning][playback] a warning still\n"_s);
    EXPECT_EQ(journal, (QStringList{u"com.Lunavo|queue|kept"_s, u"com.Lunavo|playback|a warning still"_s}));
}

// Lines of categories that are not the program's go on to the handler that was there before.
TEST_F(Log, LeavesOtherCategoriesToTheHandlerBefore)
{
    lunavo::testing::CaptureStderr capture;
    qCWarning(lcOther, "from elsewhere");
    EXPECT_TRUE(journal.isEmpty());
    EXPECT_TRUE(capture.text().contains(u"from elsewhere"_s)) << capture.text().toStdString();
    EXPECT_FALSE(capture.text().contains(u"[Lunavo]"_s));
}
