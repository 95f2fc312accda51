#include "core/KeychainStore.h"
#include "fakes/InMemorySecretStore.h"

#include <QCoroTask>
#include <gtest/gtest.h>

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
