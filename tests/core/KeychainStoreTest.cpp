#include "core/KeychainStore.h"
#include "fakes/InMemorySecretStore.h"

#include <QCoroTask>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <thread>

using namespace lunavo;
using namespace Qt::StringLiterals;

TEST(KeychainStore, NavidromeAccountSlug)
{
    const std::pair<QString, QString> cases[] = {
        {u"My  Server"_s, u"navidrome.my--server"_s},
        {u"!!!"_s, u"navidrome."_s},
        {u"  Home Music \n"_s, u"navidrome.home-music"_s},
        {u"Émile's-NAS 2"_s, u"navidrome.miles-nas-2"_s},
    };
    for (const auto &[name, account] : cases)
        EXPECT_EQ(KeychainStore::navidromeAccount(name), account) << name.toStdString();
}

// The in-memory keyring answered at once, and asked on the keychain's own thread as a real
// keyring is.
class KeychainStoreModes : public ::testing::TestWithParam<bool> {
protected:
    KeychainStoreModes() { secrets->atOnce = GetParam(); }
    std::shared_ptr<lunavo::testing::InMemorySecretStore> secrets
        = std::make_shared<lunavo::testing::InMemorySecretStore>();
};
INSTANTIATE_TEST_SUITE_P(, KeychainStoreModes, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "AtOnce" : "OnItsThread"; });

TEST_P(KeychainStoreModes, SaveReadDeleteByAccount)
{
    const KeychainStore store(secrets);
    EXPECT_EQ(store.service(), u"com.lunavo.auth"_s);
    EXPECT_FALSE(store.read(u"plex.default"_s));

    EXPECT_TRUE(QCoro::waitFor(store.save(u"token-1"_s, u"plex.default"_s)));
    EXPECT_TRUE(QCoro::waitFor(store.save(u"token-2"_s, u"plex.default"_s)));
    EXPECT_EQ(store.read(u"plex.default"_s), u"token-2"_s);
    EXPECT_EQ(secrets->items.value(u"com.lunavo.auth\nplex.default"_s), u"token-2"_s);

    const KeychainStore otherService(secrets, u"com.example.other"_s);
    QCoro::waitFor(otherService.load({u"plex.default"_s}));
    EXPECT_FALSE(otherService.read(u"plex.default"_s));

    store.remove(u"plex.default"_s);
    store.remove(u"plex.default"_s);
    EXPECT_FALSE(store.read(u"plex.default"_s));
    // A later call runs after the deletes.
    EXPECT_TRUE(QCoro::waitFor(store.save(u"other"_s, u"navidrome.home"_s)));
    EXPECT_FALSE(secrets->items.contains(u"com.lunavo.auth\nplex.default"_s));
}

TEST_P(KeychainStoreModes, FailedSaveKeepsTheOldSecretAndSaysSo)
{
    const KeychainStore store(secrets);
    ASSERT_TRUE(QCoro::waitFor(store.save(u"old"_s, u"navidrome.home"_s)));
    secrets->failSaves = true;
    EXPECT_FALSE(QCoro::waitFor(store.save(u"new"_s, u"navidrome.home"_s)));
    EXPECT_EQ(store.read(u"navidrome.home"_s), u"old"_s);
}

// Items stored by an earlier run are known once loaded; an item saved or deleted while the load
// runs keeps what that call made of it.
TEST(KeychainStore, ReadsAnswerFromWhatWasLoaded)
{
    auto secrets = std::make_shared<lunavo::testing::InMemorySecretStore>();
    secrets->atOnce = false;
    secrets->items.insert(u"com.lunavo.auth\nplex.default"_s, u"stored-token"_s);
    secrets->items.insert(u"com.lunavo.auth\nnavidrome.home"_s, u"stored-password"_s);
    secrets->items.insert(u"com.lunavo.auth\nplex.username"_s, u"jane"_s);
    const KeychainStore store(secrets);
    const QStringList keys{u"plex.default"_s, u"navidrome.home"_s, u"plex.username"_s, u"plex.profile"_s};
    EXPECT_FALSE(store.knows(keys));
    EXPECT_FALSE(store.read(u"plex.default"_s)) << "nothing is read on the caller's thread";
    EXPECT_EQ(secrets->reads, 0);

    auto load = store.load(keys);
    store.remove(u"navidrome.home"_s);
    auto saving = store.save(u"joan"_s, u"plex.username"_s);
    QCoro::waitFor(std::move(load));
    EXPECT_TRUE(QCoro::waitFor(std::move(saving)));

    EXPECT_TRUE(store.knows(keys));
    EXPECT_EQ(store.read(u"plex.default"_s), u"stored-token"_s);
    EXPECT_FALSE(store.read(u"navidrome.home"_s));
    EXPECT_EQ(store.read(u"plex.username"_s), u"joan"_s);
    EXPECT_FALSE(store.read(u"plex.profile"_s));
    // Loading again asks the keyring for nothing.
    const int reads = secrets->reads;
    QCoro::waitFor(store.load(keys));
    EXPECT_EQ(secrets->reads, reads);
}

namespace {

// A keyring whose calls for one account hang until the test opens the gate, as a keyring
// daemon that hangs does until the call times out.
class GatedSecretStore final : public SecretStore {
public:
    explicit GatedSecretStore(QString gatedAccount) : m_gated(std::move(gatedAccount)) {}
    std::optional<QString> read(const QString &, const QString &account) override
    {
        waitAtGate(account);
        return std::nullopt;
    }
    bool save(const QString &, const QString &account, const QString &) override
    {
        waitAtGate(account);
        return true;
    }
    void remove(const QString &, const QString &account) override
    {
        waitAtGate(account);
        const std::lock_guard lock(m_mutex);
        ++m_removed;
    }
    void waitUntilSomeoneWaits()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_waiting > 0; });
    }
    // Opens the gate once `limit` has passed, or at once when the test opened it.
    void openWithin(std::chrono::milliseconds limit)
    {
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait_for(lock, limit, [this] { return m_open; });
            m_open = true;
        }
        m_changed.notify_all();
    }
    void open()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    bool isOpen()
    {
        const std::lock_guard lock(m_mutex);
        return m_open;
    }
    int removed()
    {
        const std::lock_guard lock(m_mutex);
        return m_removed;
    }

private:
    void waitAtGate(const QString &account)
    {
        if (account != m_gated)
            return;
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
        --m_waiting;
    }

    const QString m_gated;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_waiting = 0;
    bool m_open = false;
    int m_removed = 0;
};

} // namespace

// All stores share the keyring's one thread. A store that ends waits for its own calls (a delete
// must not be lost), but not for another store's call hanging in a keyring that does not answer:
// stores end on the main thread, which must not stand still meanwhile.
TEST(KeychainStore, AStoreThatEndsWaitsForItsOwnCallsOnly)
{
    auto secrets = std::make_shared<GatedSecretStore>(u"plex.default"_s);
    std::optional<KeychainStore> other(std::in_place, secrets, u"com.example.other"_s);
    QCoro::waitFor(other->load({u"navidrome.home"_s}));
    const KeychainStore hanging(secrets);
    auto loading = hanging.load({u"plex.default"_s});
    secrets->waitUntilSomeoneWaits();
    // Should the other store wait for the hanging call after all, the gate opens after a while:
    // the test then fails instead of hanging.
    std::thread watchdog([secrets] { secrets->openWithin(std::chrono::seconds(10)); });
    other.reset();
    EXPECT_FALSE(secrets->isOpen()) << "the end of a store waited for another store's call";
    secrets->open();
    QCoro::waitFor(std::move(loading));
    watchdog.join();

    // Its own delete, still to run behind a call that hangs, is waited for.
    auto gated = std::make_shared<GatedSecretStore>(u"navidrome.home"_s);
    const KeychainStore first(gated);
    auto saving = first.save(u"secret"_s, u"navidrome.home"_s);
    gated->waitUntilSomeoneWaits();
    // The gate opens while the store's end is (or should be) waiting. The pause only gives a store
    // that does not wait the time to return first; a store that waits passes however long it is.
    std::thread opener([gated] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gated->open();
    });
    {
        const KeychainStore deleting(gated);
        deleting.remove(u"plex.default"_s);
    }
    EXPECT_EQ(gated->removed(), 1) << "a store ended before its delete ran";
    EXPECT_TRUE(QCoro::waitFor(std::move(saving)));
    opener.join();
}
