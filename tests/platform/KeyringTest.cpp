// Runs on a session bus of its own (see CMakeLists.txt): first without any Secret Service,
// then against a gnome-keyring daemon started and unlocked by the test.
#include "core/KeychainStore.h"
#include "fakes/InMemoryKeyValueStore.h"
#include "fakes/LogCapture.h"
#include "platform/LibsecretSecretStore.h"
#include "platform/QSettingsKeyValueStore.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QCoroTask>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace Qt::StringLiterals;

namespace {

const QString kSecretsName = u"org.freedesktop.secrets"_s;
const QString kService = QString::fromLatin1(KeychainStore::kDefaultService);

bool secretServiceRegistered()
{
    auto *bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(kSecretsName).value();
}

class KeyringTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            return;
        if (QStandardPaths::findExecutable(u"gnome-keyring-daemon"_s).isEmpty())
            return;
        daemon = new QProcess;
        daemon->setProgram(u"gnome-keyring-daemon"_s);
        daemon->setArguments({u"--foreground"_s, u"--unlock"_s, u"--components=secrets"_s});
        daemon->start();
        if (!daemon->waitForStarted(5000))
            return;
        daemon->write("lunavo-test-password");
        daemon->waitForBytesWritten(5000);
        daemon->closeWriteChannel();
        // Waits on the daemon to claim its bus name; nothing here depends on the test's own timing.
        QDeadlineTimer deadline(20000);
        while (!secretServiceRegistered() && !deadline.hasExpired())
            QThread::msleep(50);
    }
    static void TearDownTestSuite()
    {
        if (daemon) {
            daemon->kill();
            daemon->waitForFinished(5000);
            delete daemon;
            daemon = nullptr;
        }
    }
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(u"gnome-keyring-daemon"_s).isEmpty())
            GTEST_SKIP() << "gnome-keyring-daemon is not installed";
        ASSERT_TRUE(secretServiceRegistered()) << "gnome-keyring-daemon did not come up on the test's session bus";
    }
    static QProcess *daemon;
};
QProcess *KeyringTest::daemon = nullptr;

} // namespace

TEST_F(KeyringTest, StoresReadsReplacesAndDeletesThroughTheSecretService)
{
    LibsecretSecretStore store;
    const QString account = u"navidrome.home"_s;
    store.remove(kService, account);
    EXPECT_FALSE(store.read(kService, account));

    ASSERT_TRUE(store.save(kService, account, u"first pässword"_s));
    EXPECT_TRUE(store.save(kService, account, u"second"_s));
    EXPECT_EQ(store.read(kService, account), u"second"_s);

    // A fresh store (no memory of its own) reads what the keyring holds.
    EXPECT_EQ(LibsecretSecretStore().read(kService, account), u"second"_s);
    EXPECT_FALSE(LibsecretSecretStore().read(u"com.example.other"_s, account));

    store.remove(kService, account);
    EXPECT_FALSE(store.read(kService, account));
    EXPECT_FALSE(LibsecretSecretStore().read(kService, account));
}

// The keychain calls the keyring from a thread of its own; the answers come back to the
// main thread.
TEST_F(KeyringTest, TheKeychainReadsAndWritesTheKeyringFromItsOwnThread)
{
    const QString account = u"navidrome.music"_s;
    const KeychainStore store(std::make_shared<LibsecretSecretStore>());
    EXPECT_TRUE(QCoro::waitFor(store.save(u"pw-1"_s, account)));
    EXPECT_EQ(store.read(account), u"pw-1"_s);

    {
        const KeychainStore restarted(std::make_shared<LibsecretSecretStore>());
        EXPECT_FALSE(restarted.knows({account}));
        QCoro::waitFor(restarted.load({account, u"plex.default"_s}));
        EXPECT_TRUE(restarted.knows({account, u"plex.default"_s}));
        EXPECT_EQ(restarted.read(account), u"pw-1"_s);
        EXPECT_FALSE(restarted.read(u"plex.default"_s));

        restarted.remove(account);
        EXPECT_FALSE(restarted.read(account));
    } // a store that goes away (the program quits) first lets its queued calls finish
    const KeychainStore third(std::make_shared<LibsecretSecretStore>());
    QCoro::waitFor(third.load({account}));
    EXPECT_FALSE(third.read(account)) << "the delete reached the keyring before the later read";
}

// A delete an earlier run could not send is sent by the next store made with the settings, as
// stored now or by a version that stored no end; nothing pending is then stored, in the backup too.
TEST_F(KeyringTest, DeleteLeftOverFromAnEarlierRunIsSentAtTheNextStart)
{
    const QString account = u"plex.default"_s;
    for (const QString &stored : {u"com.lunavo.auth\nplex.default\t\nend"_s, u"com.lunavo.auth\nplex.default"_s}) {
        SCOPED_TRACE(stored.toStdString());
        ASSERT_TRUE(LibsecretSecretStore().save(kService, account, u"token"_s));
        lunavo::testing::InMemoryKeyValueStore backup;
        lunavo::testing::InMemoryKeyValueStore settings;
        settings.backupStore = &backup;
        settings.setString(LibsecretSecretStore::pendingDeletesKey, stored);

        LibsecretSecretStore restarted(std::chrono::milliseconds(3000), &settings);
        EXPECT_FALSE(restarted.read(kService, account));
        EXPECT_FALSE(LibsecretSecretStore().read(kService, account)) << "gone from the keyring";
        EXPECT_EQ(settings.string(LibsecretSecretStore::pendingDeletesKey), u"\nend"_s) << "nothing is left to send";
        EXPECT_EQ(backup.string(LibsecretSecretStore::pendingDeletesKey), u"\nend"_s);
    }
}

// The settings file and its backup are written apart, in no set order: a start after a crash
// between the two can find the backup still holding a delete the settings say was sent. A start
// takes what the settings hold without a look at the backup, so the secret saved since stays.
TEST_F(KeyringTest, ADeleteSentIsNotSentAgainFromABackupLeftBehind)
{
    const QString account = u"plex.default"_s;
    ASSERT_TRUE(LibsecretSecretStore().save(kService, account, u"saved since"_s));
    lunavo::testing::InMemoryKeyValueStore backup;
    backup.setString(LibsecretSecretStore::pendingDeletesKey, u"com.lunavo.auth\nplex.default\t\nend"_s);
    lunavo::testing::InMemoryKeyValueStore settings;
    settings.backupStore = &backup;
    settings.setString(LibsecretSecretStore::pendingDeletesKey, u"\nend"_s);
    backup.reads = 0;

    LibsecretSecretStore restarted(std::chrono::milliseconds(3000), &settings);
    EXPECT_EQ(restarted.read(kService, account), u"saved since"_s);
    EXPECT_EQ(LibsecretSecretStore().read(kService, account), u"saved since"_s);
    EXPECT_EQ(backup.reads, 0) << "a clean start leaves the backup unread";
    LibsecretSecretStore().remove(kService, account);
}

// No Secret Service at all (no bus to reach it): reads give nothing and saves say they
// failed, promptly, and nothing is written anywhere else.
TEST(KeyringMissing, ReadsGiveNothingAndSavesFail)
{
    if (qEnvironmentVariableIsSet("LUNAVO_KEYRING_NO_BUS")) {
        LibsecretSecretStore store;
        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_FALSE(store.read(kService, u"plex.default"_s));
        EXPECT_FALSE(store.save(kService, u"plex.default"_s, u"token"_s));
        store.remove(kService, u"plex.default"_s);
        EXPECT_LT(elapsed.elapsed(), 10000);
        return;
    }
    // Re-run this one case in a child process whose session bus address leads nowhere.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"LUNAVO_KEYRING_NO_BUS"_s, u"1"_s);
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path=/nonexistent/lunavo-test-bus"_s);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {u"--gtest_filter=KeyringMissing.*"_s});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
}

namespace {
// Takes every call and never answers, like a keyring daemon that hangs.
class SilentService : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &, const QDBusConnection &) override { return true; }
};
} // namespace

// A Secret Service that takes calls and never answers: a call gives up after the store's
// short time-out, and for a while afterwards calls fail at once instead of waiting again.
TEST(KeyringHung, CallsGiveUpAfterTheTimeOutAndThenFailAtOnce)
{
    if (qEnvironmentVariableIsSet("LUNAVO_KEYRING_HUNG")) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        SilentService silent;
        ASSERT_TRUE(bus.registerVirtualObject(u"/"_s, &silent, QDBusConnection::SubPath));
        ASSERT_TRUE(bus.registerService(kSecretsName));
        constexpr int kTimeoutMs = 500;
        // The settings file of a test that goes on from what this run leaves (see below), when it
        // gives one.
        lunavo::testing::InMemoryKeyValueStore memory;
        std::optional<QSettingsKeyValueStore> file;
        if (const QString path = qEnvironmentVariable("LUNAVO_KEYRING_SETTINGS_FILE"); !path.isEmpty())
            file.emplace(path);
        KeyValueStore &settings = file ? static_cast<KeyValueStore &>(*file) : memory;
        lunavo::testing::LogCapture log;
        LibsecretSecretStore store(std::chrono::milliseconds(kTimeoutMs), &settings);

        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_FALSE(store.read(kService, u"plex.default"_s));
        EXPECT_GE(elapsed.elapsed(), kTimeoutMs - 50); // it did wait for the answer
        // Far below the 25 s a blocking call would wait.
        EXPECT_LT(elapsed.elapsed(), 10000);

        elapsed.restart();
        EXPECT_FALSE(store.save(kService, u"plex.default"_s, u"secret-token"_s));
        EXPECT_FALSE(store.read(kService, u"plex.default"_s));
        EXPECT_LT(elapsed.elapsed(), kTimeoutMs);

        // Signing out during the rest still sends the delete; the one that is not answered
        // is remembered for the next start, and the log names the item, never the secret.
        elapsed.restart();
        store.remove(kService, u"plex.default"_s);
        EXPECT_GE(elapsed.elapsed(), kTimeoutMs - 50) << "the delete was sent";
        EXPECT_EQ(settings.string(LibsecretSecretStore::pendingDeletesKey), u"com.lunavo.auth\nplex.default\t\nend"_s);
        EXPECT_EQ(lunavo::testing::LogCapture::matching(u"Keychain delete for plex.default failed"_s).size(), 1);
        for (const QString &line : lunavo::testing::LogCapture::lines())
            EXPECT_FALSE(line.contains(u"secret-token"_s));
        EXPECT_FALSE(store.read(kService, u"plex.default"_s));
        return;
    }
    if (QStandardPaths::findExecutable(u"dbus-run-session"_s).isEmpty())
        GTEST_SKIP() << "dbus-run-session is not installed";
    // Re-run this one case in a child process on a bus of its own, where it owns the
    // Secret Service name itself.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"LUNAVO_KEYRING_HUNG"_s, u"1"_s);
    child.setProcessEnvironment(env);
    child.start(u"dbus-run-session"_s,
                {u"--"_s, QCoreApplication::applicationFilePath(), u"--gtest_filter=KeyringHung.*"_s});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
}

// A delete the keyring did not answer (a run against a keyring that hangs, as above), kept in a
// real settings file that is then damaged before the next start: the next start takes it from
// the backup, says so, and sends it, so that the secret of a removed account does not stay behind.
TEST_F(KeyringTest, ADeleteLeftOverOutlivesDamageToTheSettingsFile)
{
    if (QStandardPaths::findExecutable(u"dbus-run-session"_s).isEmpty())
        GTEST_SKIP() << "dbus-run-session is not installed";
    const QString account = u"plex.default"_s;
    const auto readAll = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The settings file cut `into` bytes after the start of the entry's line.
    const auto cutAtEntry = [&](const QString &path, qsizetype into) {
        const QByteArray text = readAll(path);
        const qsizetype entry = text.indexOf(LibsecretSecretStore::pendingDeletesKey.toUtf8());
        ASSERT_GT(entry, 0);
        QFile file(path);
        ASSERT_TRUE(file.resize(entry + into));
    };
    struct Case {
        const char *label;
        std::function<void(const QString &path)> damage;
        const char *logged;
    };
    const Case cases[] = {
        {"file deleted", [](const QString &path) { ASSERT_TRUE(QFile::remove(path)); }, "was missing"},
        {"cut before the entry", [&](const QString &path) { cutAtEntry(path, 0); }, "was missing"},
        {"cut within the entry's service",
         [&](const QString &path) {
             cutAtEntry(path, LibsecretSecretStore::pendingDeletesKey.size() + int(sizeof("=\"com.lunavo")) - 1);
         },
         "could not be read"},
        // Still reads as items, but not as a whole.
        {"cut within the entry's account",
         [&](const QString &path) {
             cutAtEntry(path,
                        LibsecretSecretStore::pendingDeletesKey.size() + int(sizeof("=\"com.lunavo.auth\\nplex.def"))
                            - 1);
         },
         "could not be read"},
        {"cut within the entry's end",
         [&](const QString &path) {
             cutAtEntry(path,
                        LibsecretSecretStore::pendingDeletesKey.size()
                            + int(sizeof("=\"com.lunavo.auth\\nplex.default\\t\\ne")) - 1);
         },
         "could not be read"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"Lunavo.conf"_s);
        ASSERT_TRUE(LibsecretSecretStore().save(kService, account, u"token"_s));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"LUNAVO_KEYRING_HUNG"_s, u"1"_s);
        env.insert(u"LUNAVO_KEYRING_SETTINGS_FILE"_s, path);
        child.setProcessEnvironment(env);
        child.start(u"dbus-run-session"_s,
                    {u"--"_s, QCoreApplication::applicationFilePath(), u"--gtest_filter=KeyringHung.*"_s});
        ASSERT_TRUE(child.waitForFinished(60000));
        ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
        ASSERT_TRUE(readAll(path).contains(LibsecretSecretStore::pendingDeletesKey.toUtf8()));

        c.damage(path);
        lunavo::testing::LogCapture log;
        {
            QSettingsKeyValueStore settings(path);
            LibsecretSecretStore restarted(std::chrono::milliseconds(3000), &settings);
            EXPECT_FALSE(restarted.read(kService, account));
        }
        EXPECT_FALSE(LibsecretSecretStore().read(kService, account)) << "still in the keyring";
        const QString logged = u"The settings value "_s + LibsecretSecretStore::pendingDeletesKey + u' '
            + QString::fromLatin1(c.logged) + u"; restored it from the backup"_s;
        EXPECT_EQ(lunavo::testing::LogCapture::matching(logged).size(), 1)
            << lunavo::testing::LogCapture::lines().join(u'\n').toStdString();
        QSettingsKeyValueStore settings(path);
        EXPECT_EQ(settings.string(LibsecretSecretStore::pendingDeletesKey), u"\nend"_s) << "nothing is left to send";
        EXPECT_EQ(settings.backup()->string(LibsecretSecretStore::pendingDeletesKey), u"\nend"_s);
        // Clean for the next case, should this one have failed.
        LibsecretSecretStore().remove(kService, account);
    }
}
