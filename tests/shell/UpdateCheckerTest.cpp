#include "shell/UpdateChecker.h"

#include "core/Http.h"

#include "fakes/FakeHttpServer.h"
#include "fakes/InMemoryKeyValueStore.h"
#include "fakes/LogCapture.h"
#include "fakes/WaitUntil.h"
#include "platform/QSettingsKeyValueStore.h"
#include "support/Await.h"

#include <QFile>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace lunavo::testing;

namespace {

QJsonObject manifestJSON(const QString &version)
{
    return QJsonObject{{"appName", "Lunavo"},
                       {"version", version},
                       {"tag", "v" + version},
                       {"releaseDate", "2026-12-01"},
                       {"downloadURL", "https://example.org/lunavo-" + version + ".tar.gz"},
                       {"pageURL", "https://example.org/releases/" + version}};
}

QByteArray json(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

class UpdateCheckerTest : public ::testing::Test {
protected:
    void serve(FakeReply reply)
    {
        server.route("GET", "/release.json",
                     [reply](const RecordedRequest &, const QRegularExpressionMatch &) { return reply; });
    }
    void serveManifest(const QString &version) { serve(FakeReply::json(QJsonDocument(manifestJSON(version)))); }

    std::unique_ptr<UpdateChecker> makeChecker(std::optional<QString> version, QString query = {},
                                               KeyValueStore *store = nullptr)
    {
        QUrl url = server.baseURL();
        url.setPath("/release.json");
        if (!query.isEmpty())
            url.setQuery(query);
        return std::make_unique<UpdateChecker>(url, &network, std::move(version), store ? *store : defaults, clock);
    }

    // Runs a check to its end, letting the minimum visible time pass on the manual clock.
    void runCheck(UpdateChecker &checker)
    {
        auto task = checker.checkForUpdates();
        ASSERT_TRUE(waitUntil(
            [&] { return clock.pendingTimers() > 0 || checker.state().kind != UpdateCheckState::Kind::checking; }));
        clock.advance(UpdateChecker::kMinimumVisibleCheckDurationMs);
        awaitTask(std::move(task));
    }

    FakeHttpServer server;
    QNetworkAccessManager network;
    InMemoryKeyValueStore defaults;
    ManualClock clock;
};

TEST(UpdateCheckerVersions, ComparesNumericPartsWithMissingPartsAsZero)
{
    struct Case {
        const char *lhs;
        const char *rhs;
        std::strong_ordering expected;
    };
    const Case cases[] = {
        {"1.2", "1.2.0", std::strong_ordering::equal},
        {"V1.10", "1.9", std::strong_ordering::greater},
        {"1.2.3-beta.1", "1.2.3", std::strong_ordering::greater},
        {"10.05", "10.5", std::strong_ordering::equal},
        {"abc", "0.1", std::strong_ordering::less},
        {"abc", "0", std::strong_ordering::equal},
        {"abc", "", std::strong_ordering::equal},
        {"1.4.0", "1.4", std::strong_ordering::equal},
        {"1.4.1", "V1.4", std::strong_ordering::greater},
        {" v2.0\n", "1.99.99", std::strong_ordering::greater},
        {"1.9", "1.10", std::strong_ordering::less},
        {"1.99999999999999999999999.2", "1.2", std::strong_ordering::equal}, // an unparsable part is dropped
    };
    for (const Case &c : cases)
        EXPECT_EQ(UpdateChecker::compareVersions(c.lhs, c.rhs), c.expected) << c.lhs << " vs " << c.rhs;
    EXPECT_EQ(UpdateChecker::versionParts("1.2.3-beta.1"), (QList<qint64>{1, 2, 3, 1}));
    // Digits of other scripts split pieces like any number character but are not ASCII numbers.
    EXPECT_EQ(UpdateChecker::versionParts(QString::fromUtf8("1.\u0663.2")), (QList<qint64>{1, 2}));
}

TEST(UpdateCheckerVersions, DisplaysTheRunningVersionWithOneLeadingV)
{
    InMemoryKeyValueStore defaults;
    ManualClock clock;
    const std::pair<std::optional<QString>, QString> cases[] = {
        {QString("2.1"), "v2.1"},       {QString("V2.1"), "v2.1"},     {QString(" 2.1 "), "v2.1"},
        {QString("  "), "Development"}, {std::nullopt, "Development"},
    };
    for (const auto &[version, display] : cases) {
        UpdateChecker checker(QUrl("https://example.org/release.json"), nullptr, version, defaults, clock);
        EXPECT_EQ(checker.currentVersionDisplay(), display);
    }
}

TEST(ReleaseManifestDecoding, AcceptsOnlyCompleteManifestsWithHttpsAddresses)
{
    const QJsonObject valid = manifestJSON("1.5");
    auto with = [&](const char *key, const QJsonValue &value) {
        QJsonObject object = valid;
        object.insert(key, value);
        return json(object);
    };
    auto without = [&](const char *key) {
        QJsonObject object = valid;
        object.remove(key);
        return json(object);
    };
    const auto decoded = ReleaseManifest::decode(json(valid));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->tag, "v1.5");
    EXPECT_EQ(decoded->downloadURL, QUrl("https://example.org/lunavo-1.5.tar.gz"));
    EXPECT_TRUE(ReleaseManifest::decode(with("notes", "extra keys are ignored")));

    const std::pair<const char *, QByteArray> rejected[] = {
        {"no pageURL", without("pageURL")},
        {"no version", without("version")},
        {"version as a number", with("version", 15)},
        {"http download", with("downloadURL", "http://example.org/lunavo.tar.gz")},
        {"script page", with("pageURL", "javascript:alert(1)")},
        {"file download", with("downloadURL", "file:///etc/passwd")},
        {"relative page", with("pageURL", "/releases/1.5")},
        {"https without host", with("pageURL", "https://")},
        {"not a URL", with("downloadURL", "https://exa mple.org/x")},
        {"not JSON", "<html>maintenance</html>"},
        {"an array", "[1, 2]"},
        {"empty", ""},
    };
    for (const auto &[label, body] : rejected)
        EXPECT_FALSE(ReleaseManifest::decode(body)) << label;
}

TEST_F(UpdateCheckerTest, ANewerManifestIsAnUpdateAndTheCheckIsRecorded)
{
    serveManifest("1.4.1");
    auto checker = makeChecker(QString("V1.4"));
    clock.advance(5000);
    runCheck(*checker);

    EXPECT_EQ(checker->state().kind, UpdateCheckState::Kind::updateAvailable);
    ASSERT_TRUE(checker->state().manifest);
    EXPECT_EQ(checker->state().manifest->version, "1.4.1");
    EXPECT_EQ(checker->lastSuccessfulState(), checker->state());
    EXPECT_TRUE(checker->hasDownloadableRelease());
    const QString stored = defaults.string(UpdateChecker::kLastCheckDateKey).value_or(QString());
    EXPECT_EQ(QDateTime::fromString(stored, Qt::ISODateWithMs), clock.now());

    ASSERT_EQ(server.requests().size(), 1);
    const RecordedRequest &request = server.requests().first();
    EXPECT_EQ(request.query("check"), QString::number(clock.now().toSecsSinceEpoch()));
    EXPECT_EQ(request.header("Cache-Control"), QByteArray("no-cache"));
    EXPECT_EQ(request.header("Pragma"), QByteArray("no-cache"));
}

TEST_F(UpdateCheckerTest, EqualOrOlderManifestIsUpToDateAndADevelopmentBuildIsInformational)
{
    serveManifest("1.4.0");
    auto running = makeChecker(QString("1.4"));
    runCheck(*running);
    EXPECT_EQ(running->state().kind, UpdateCheckState::Kind::upToDate);
    EXPECT_FALSE(running->hasDownloadableRelease());

    auto development = makeChecker(QString(" "));
    runCheck(*development);
    EXPECT_EQ(development->state().kind, UpdateCheckState::Kind::informational);
    EXPECT_TRUE(development->hasDownloadableRelease());
}

TEST_F(UpdateCheckerTest, TheCacheBusterReplacesAnyCheckItemAndKeepsTheOthersInOrder)
{
    auto checker = makeChecker(QString("1.0"), "channel=stable&check=1&arch=x86_64&check=2");
    clock.advance(12'345);
    const auto items = http::queryItems(checker->cacheBustedManifestURL());
    const QList<std::pair<QString, QString>> expected{{"channel", "stable"},
                                                      {"arch", "x86_64"},
                                                      {"check", QString::number(clock.now().toSecsSinceEpoch())}};
    EXPECT_EQ(items, expected);
}

TEST_F(UpdateCheckerTest, FailuresKeepTheLastSuccessAndCountAsACheck)
{
    struct Case {
        const char *label;
        FakeReply reply;
        QString message;
    };
    const Case cases[] = {
        {"server error", FakeReply::html(503, "busy"), "Update check failed with HTTP 503."},
        {"not found", FakeReply::html(404, "gone"), "Update check failed with HTTP 404."},
        {"not a manifest", FakeReply::html(200, "<html></html>"), UpdateChecker::kGenericFailure},
        {"http download", FakeReply::json(QJsonDocument([] {
             QJsonObject o = manifestJSON("9.0");
             o.insert("downloadURL", "http://example.org/x");
             return o;
         }())),
         UpdateChecker::kGenericFailure},
    };
    for (const Case &c : cases) {
        serve(c.reply);
        auto checker = makeChecker(QString("1.0"));
        runCheck(*checker);
        EXPECT_EQ(checker->state(), UpdateCheckState::failed(c.message)) << c.label;
        EXPECT_FALSE(checker->lastSuccessfulState()) << c.label;
        EXPECT_TRUE(checker->lastCheckDate()) << c.label;
        EXPECT_FALSE(checker->hasDownloadableRelease()) << c.label;
    }
}

TEST_F(UpdateCheckerTest, AnUnreachableServerIsTheGenericFailure)
{
    auto gone = std::make_unique<FakeHttpServer>();
    QUrl url = gone->baseURL();
    url.setPath("/release.json");
    gone.reset();
    UpdateChecker checker(url, &network, QString("1.0"), defaults, clock);
    runCheck(checker);
    EXPECT_EQ(checker.state(), UpdateCheckState::failed(UpdateChecker::kGenericFailure));
    EXPECT_TRUE(checker.lastCheckDate());
}

TEST_F(UpdateCheckerTest, ARecheckKeepsOfferingTheKnownUpdateUntilItFails)
{
    serveManifest("2.0");
    auto checker = makeChecker(QString("1.0"));
    runCheck(*checker);
    const UpdateCheckState found = checker->state();
    ASSERT_EQ(found.kind, UpdateCheckState::Kind::updateAvailable);

    serve(FakeReply::html(500, "down"));
    server.holdRequestsTo("/release.json");
    auto task = checker->checkForUpdates();
    EXPECT_EQ(checker->state().kind, UpdateCheckState::Kind::checking);
    EXPECT_TRUE(checker->hasDownloadableRelease());
    EXPECT_EQ(checker->retainedDownloadableRelease(), found.manifest);

    // A second request while one runs returns at once and sends nothing.
    auto second = checker->checkForUpdates();
    EXPECT_TRUE(second.isReady());

    ASSERT_TRUE(waitUntil([&] { return server.heldCount() == 1; }));
    server.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() > 0; }));
    clock.advance(UpdateChecker::kMinimumVisibleCheckDurationMs);
    awaitTask(std::move(task));

    EXPECT_EQ(checker->state(), UpdateCheckState::failed("Update check failed with HTTP 500."));
    EXPECT_FALSE(checker->hasDownloadableRelease());
    EXPECT_EQ(checker->lastSuccessfulState(), found);
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(UpdateCheckerTest, AFastAnswerKeepsCheckingVisibleForTheMinimumTime)
{
    serveManifest("1.0");
    server.holdRequestsTo("/release.json");
    auto checker = makeChecker(QString("1.0"));
    auto task = checker->checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return server.heldCount() == 1; }));
    clock.advance(450); // the answer takes 450 ms
    server.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() > 0; }));
    clock.advance(149);
    EXPECT_EQ(checker->state().kind, UpdateCheckState::Kind::checking);
    clock.advance(1);
    awaitTask(std::move(task));
    EXPECT_EQ(checker->state().kind, UpdateCheckState::Kind::upToDate);
}

TEST_F(UpdateCheckerTest, TheAutomaticCheckRunsOnlyWhenTheLastOneIsADayOld)
{
    serveManifest("1.0");
    struct Case {
        const char *label;
        std::optional<qint64> ageSeconds;
        bool runs;
    };
    const Case cases[] = {
        {"never checked", std::nullopt, true},
        {"exactly a day", 86'400, true},
        {"a second short of a day", 86'399, false},
        {"checked just now", 0, false},
    };
    for (const Case &c : cases) {
        defaults.values.clear();
        if (c.ageSeconds)
            defaults.setString(UpdateChecker::kLastCheckDateKey,
                               clock.now().addSecs(-*c.ageSeconds).toString(Qt::ISODateWithMs));
        server.clearRequests();
        auto checker = makeChecker(QString("1.0"));
        EXPECT_EQ(checker->shouldRunAutomaticCheck(), c.runs) << c.label;
        auto task = checker->checkForUpdatesIfNeeded();
        if (c.runs) {
            ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() > 0; })) << c.label;
            clock.advance(UpdateChecker::kMinimumVisibleCheckDurationMs);
        }
        awaitTask(std::move(task));
        EXPECT_EQ(server.requests().size(), c.runs ? 1 : 0) << c.label;
    }

    defaults.setString(UpdateChecker::kLastCheckDateKey, "yesterday-ish");
    EXPECT_TRUE(makeChecker(QString("1.0"))->shouldRunAutomaticCheck()) << "an unreadable date counts as none";
}

// The date of the last check, kept in a real settings file that is damaged before the next
// start: the next checker takes the date from the backup, says so and writes it back, and runs
// no automatic check before a day has passed since.
TEST_F(UpdateCheckerTest, TheLastCheckDateOutlivesDamageToTheSettingsFile)
{
    serveManifest("1.0");
    const QByteArray key = UpdateChecker::kLastCheckDateKey;
    const auto readAll = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const auto writeAll = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    };
    struct Case {
        const char *label;
        std::function<void(const QString &path)> damage;
        const char *logged;
    };
    const Case cases[] = {
        {"file deleted", [](const QString &path) { ASSERT_TRUE(QFile::remove(path)); }, "was missing"},
        {"cut before the date",
         [&](const QString &path) {
             const QByteArray text = readAll(path);
             ASSERT_GT(text.indexOf(key), 0);
             writeAll(path, text.left(text.indexOf(key)));
         },
         "was missing"},
        {"the date's text changed",
         [&](const QString &path) {
             QByteArray text = readAll(path);
             const qsizetype time = text.indexOf('T', text.indexOf(key + '='));
             ASSERT_GT(time, 0);
             text[time] = 'U';
             writeAll(path, text);
         },
         "could not be read"},
    };
    // The file cut where `at` finds in the date's text (a date cut short that still reads as one).
    const auto cutInDate = [&](const QString &path, const std::function<qsizetype(const QByteArray &)> &at) {
        const QByteArray text = readAll(path);
        const qsizetype date = text.indexOf(key + '=');
        ASSERT_GT(date, 0);
        const qsizetype cut = at(text.mid(date));
        ASSERT_GT(cut, 0);
        writeAll(path, text.left(date + cut));
    };
    const Case cuts[] = {
        {"cut after the day",
         [&](const QString &path) { cutInDate(path, [](const QByteArray &line) { return line.indexOf('T'); }); },
         "could not be read"},
        {"cut before the zone",
         [&](const QString &path) { cutInDate(path, [](const QByteArray &line) { return line.indexOf('Z'); }); },
         "could not be read"},
    };
    for (const Case &c : {cases[0], cases[1], cases[2], cuts[0], cuts[1]}) {
        SCOPED_TRACE(c.label);
        QTemporaryDir dir;
        const QString path = dir.filePath("Lunavo.conf");
        QDateTime checked;
        {
            QSettingsKeyValueStore file(path);
            auto checker = makeChecker(QString("1.0"), {}, &file);
            runCheck(*checker);
            ASSERT_TRUE(checker->lastCheckDate());
            checked = *checker->lastCheckDate();
        }
        c.damage(path);
        clock.advance(3'600'000);
        LogCapture log;
        {
            QSettingsKeyValueStore file(path);
            auto checker = makeChecker(QString("1.0"), {}, &file);
            EXPECT_EQ(checker->lastCheckDate(), checked);
            EXPECT_FALSE(checker->shouldRunAutomaticCheck());
        }
        EXPECT_EQ(LogCapture::matching(QString("The settings value %1 %2; restored it from the backup")
                                           .arg(QString::fromLatin1(key), QString::fromLatin1(c.logged)))
                      .size(),
                  1)
            << LogCapture::lines().join('\n').toStdString();
        QSettingsKeyValueStore file(path);
        EXPECT_EQ(file.string(QString::fromLatin1(key)), checked.toString(Qt::ISODateWithMs));
    }
}

// A start whose date reads in full takes it without a look at the backup, whatever that holds.
TEST_F(UpdateCheckerTest, AStoredDateThatReadsLeavesTheBackupUnread)
{
    const QString key = QString::fromLatin1(UpdateChecker::kLastCheckDateKey);
    const QDateTime checked = clock.now().addSecs(-3600).toUTC();
    lunavo::testing::InMemoryKeyValueStore backup;
    backup.setString(key, checked.addDays(-3).toString(Qt::ISODateWithMs));
    lunavo::testing::InMemoryKeyValueStore store;
    store.backupStore = &backup;
    store.setString(key, checked.toString(Qt::ISODateWithMs));
    backup.reads = 0;

    auto checker = makeChecker(QString("1.0"), {}, &store);
    EXPECT_EQ(checker->lastCheckDate(), checked);
    EXPECT_FALSE(checker->shouldRunAutomaticCheck());
    EXPECT_EQ(backup.reads, 0);
}

} // namespace
