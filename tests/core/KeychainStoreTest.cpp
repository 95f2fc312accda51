#include "core/KeychainStore.h"
#include "fakes/InMemorySecretStore.h"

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

TEST(KeychainStore, SaveReadDeleteByAccount)
{
    auto secrets = std::make_shared<lunavo::testing::InMemorySecretStore>();
    const KeychainStore store(secrets);
    EXPECT_EQ(store.service(), u"com.lunavo.auth"_s);
    EXPECT_FALSE(store.read(u"plex.default"_s));

    EXPECT_TRUE(store.save(u"token-1"_s, u"plex.default"_s));
    EXPECT_TRUE(store.save(u"token-2"_s, u"plex.default"_s));
    EXPECT_EQ(store.read(u"plex.default"_s), u"token-2"_s);

    const KeychainStore otherService(secrets, u"com.example.other"_s);
    EXPECT_FALSE(otherService.read(u"plex.default"_s));

    store.remove(u"plex.default"_s);
    store.remove(u"plex.default"_s);
    EXPECT_FALSE(store.read(u"plex.default"_s));
}

TEST(KeychainStore, FailedSaveKeepsTheOldSecretAndSaysSo)
{
    auto secrets = std::make_shared<lunavo::testing::InMemorySecretStore>();
    const KeychainStore store(secrets);
    ASSERT_TRUE(store.save(u"old"_s, u"navidrome.home"_s));
    secrets->failSaves = true;
    EXPECT_FALSE(store.save(u"new"_s, u"navidrome.home"_s));
    EXPECT_EQ(store.read(u"navidrome.home"_s), u"old"_s);
}
