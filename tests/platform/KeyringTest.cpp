// Runs on a session bus of its own (see CMakeLists.txt): first without any Secret Service,
// then against a gnome-keyring daemon started and unlocked by the test.
#include "core/KeychainStore.h"
#include "fakes/InMemoryKeyValueStore.h"
#include "fakes/LogCapture.h"
#include "platform/LibsecretSecretStore.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QCoroTask>
#include <QProcess>
#include <QStandardPaths>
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

// A delete an earlier run could not send is sent by the next store made with the settings.
TEST_F(KeyringTest, DeleteLeftOverFromAnEarlierRunIsSentAtTheNextStart)
{
    const QString account = u"plex.default"_s;
    ASSERT_TRUE(LibsecretSecretStore().save(kService, account, u"token"_s));
    lunavo::testing::InMemoryKeyValueStore settings;
    settings.setString(LibsecretSecretStore::pendingDeletesKey, u"com.lunavo.auth\nplex.default"_s);

    LibsecretSecretStore restarted(std::chrono::milliseconds(3000), &settings);
    EXPECT_FALSE(restarted.read(kService, account));
    EXPECT_FALSE(LibsecretSecretStore().read(kService, account)) << "gone from the keyring";
    EXPECT_FALSE(settings.string(LibsecretSecretStore::pendingDeletesKey)) << "nothing is left to send";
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
        lunavo::testing::InMemoryKeyValueStore settings;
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
        EXPECT_EQ(settings.string(LibsecretSecretStore::pendingDeletesKey), u"com.lunavo.auth\nplex.default"_s);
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
