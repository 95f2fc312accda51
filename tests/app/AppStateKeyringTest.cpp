// The application state over the real keyring client, on a session bus of the test's own (see
// CMakeLists.txt) where the test itself owns the Secret Service name and never answers: a
// keyring daemon that hangs. The keyring is waited on; the main thread is not.
#include "AppStateFixture.h"
#include "platform/LibsecretSecretStore.h"
#include "fakes/SilentSecretService.h"

#include <QElapsedTimer>
#include <QTimer>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

// The longest the main thread went without running a 10 ms timer, from now on.
class MainThreadWatch {
public:
    MainThreadWatch()
    {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longestGapMs = std::max(m_longestGapMs, m_clock.elapsed() - m_lastTickMs);
            m_lastTickMs = m_clock.elapsed();
        });
        m_timer.start(10);
    }
    qint64 longestGapMs() const { return std::max(m_longestGapMs, m_clock.elapsed() - m_lastTickMs); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastTickMs = 0;
    qint64 m_longestGapMs = 0;
};

QCoro::Task<> keepResult(QCoro::Task<std::optional<QString>> task, std::optional<std::optional<QString>> *result)
{
    *result = co_await std::move(task);
}

class KeyringNeverAnswers : public AppStateFixture {
protected:
    static constexpr int kTimeoutMs = 1500;

    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "no session bus";
        ASSERT_TRUE(silent.own(QDBusConnection::sessionBus()));
        keyring = std::make_shared<LibsecretSecretStore>(std::chrono::milliseconds(kTimeoutMs), &defaults);
    }
    void TearDown() override
    {
        app.reset();
        SilentSecretService::release(QDBusConnection::sessionBus());
    }

    SilentSecretService silent;
};

// A stored Navidrome source: the tray shows "Initializing..." at once, and when the keyring
// has not answered in time the password counts as missing.
TEST_F(KeyringNeverAnswers, StartUpShowsInitializingUntilTheKeyringGivesUp)
{
    AppSettings stored;
    stored.mediaSource = ActiveMediaSource::navidrome;
    stored.navidromeConfig = {u"Home"_s, u"http://127.0.0.1:1"_s, std::nullopt, u"alice"_s};
    storeProfile(u"navidrome-home"_s, stored);

    MainThreadWatch watch;
    QElapsedTimer elapsed;
    elapsed.start();
    start();
    EXPECT_LT(elapsed.elapsed(), kTimeoutMs / 2) << "the start waited on the keyring";
    EXPECT_EQ(app->statusLine(), QString());
    EXPECT_EQ(app->statusIconName(), u"arrow.triangle.2.circlepath"_s);
    EXPECT_TRUE(app->isConfigured()) << "the stored source stands while the keyring is asked";

    ASSERT_TRUE(waitUntil([&] { return !app->statusLine().isEmpty(); }, kTimeoutMs * 4));
    EXPECT_GE(elapsed.elapsed(), kTimeoutMs - 100) << "settled before the keyring gave up";
    EXPECT_LT(watch.longestGapMs(), kTimeoutMs / 2);
    EXPECT_EQ(settings().mediaSource, ActiveMediaSource::unspecified);
    EXPECT_EQ(app->statusLine(), u"Configure connection"_s);
}

TEST_F(KeyringNeverAnswers, NavidromeSignInReportsThePasswordWasNotSaved)
{
    start();
    MainThreadWatch watch;
    const NavidromeServerConfig config{u"Home"_s, u"http://127.0.0.1:1"_s, std::nullopt, u"alice"_s};
    std::optional<std::optional<QString>> result;
    auto running = keepResult(app->configureNavidrome(config, u"s3cret"_s), &result);
    EXPECT_FALSE(result) << "answered before the keyring did";
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, kTimeoutMs * 4));
    EXPECT_EQ(*result, u"Could not save the password in the system keyring."_s);
    EXPECT_LT(watch.longestGapMs(), kTimeoutMs / 2);
    EXPECT_EQ(settings().mediaSource, ActiveMediaSource::unspecified);
    EXPECT_FALSE(app->isConfigured());
}

TEST_F(KeyringNeverAnswers, PlexSignInReportsTheTokenWasNotSaved)
{
    account.pollsUntilAuthorized = 1;
    start();
    MainThreadWatch watch;
    app->beginPlexLogin();
    ASSERT_TRUE(waitUntil(
        [&] {
            clock.advance(PlexAuthService::kPollIntervalMs);
            return app->authService().status().state == PlexAuthStatus::State::failed;
        },
        kTimeoutMs * 4));
    EXPECT_EQ(app->authService().status().message, u"Could not save the token in the system keyring."_s);
    EXPECT_EQ(app->authService().authToken(), std::nullopt);
    EXPECT_LT(watch.longestGapMs(), kTimeoutMs / 2);
    EXPECT_FALSE(app->isConfigured());
}

} // namespace
