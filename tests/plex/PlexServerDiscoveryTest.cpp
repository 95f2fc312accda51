#include "PlexTestSupport.h"
#include "fakes/FakePlexServers.h"
#include "plex/PlexDecodingError.h"
#include "plex/PlexServerDiscoveryService.h"

#include <QNetworkAccessManager>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

class PlexServerDiscoveryTest : public ::testing::Test {
protected:
    QNetworkAccessManager manager;
    FakePlexAccountService account;
    FakePlexMediaServer media;
    PlexServerDiscoveryService discovery{PlexNetworkClient(&manager), account.baseURL()};

    using Conn = FakePlexAccountService;
};

TEST_F(PlexServerDiscoveryTest, ListsOneServerPerIDSortedByNameWithItsBestConnection)
{
    const QString local = media.baseURL().toString();
    account.resources = QJsonArray{
        Conn::resource(u"gamma"_s, u"id-g"_s, u"server"_s,
                       QJsonArray{Conn::connection(u"http://192.168.1.20:32400"_s, true),
                                  Conn::connection(u"https://192-168-1-20.abc.plex.direct:32400"_s, true),
                                  Conn::connection(u"https://203-0-113-7.abc.plex.direct:8443"_s, false, true)}),
        Conn::resource(u"beta"_s, u"id-b"_s, u"client,server"_s,
                       QJsonArray{Conn::connection(local, true), Conn::connection(u"http://203.0.113.7:32400"_s)},
                       u"shared-token"_s),
        Conn::resource(u"Alpha"_s, u"id-a"_s, u"server"_s, QJsonArray{Conn::connection(u"http://10.0.0.5:32400"_s)}),
        Conn::resource(u"Alpha again"_s, u"id-a"_s, u"server"_s,
                       QJsonArray{Conn::connection(u"https://10-0-0-5.x.plex.direct:32400"_s)}),
        Conn::resource(u"Phone"_s, u"id-p"_s, u"client,player"_s,
                       QJsonArray{Conn::connection(u"http://10.0.0.9:32500"_s)}),
        Conn::resource(u"Capital"_s, u"id-c"_s, u"Server"_s, QJsonArray{Conn::connection(u"http://10.0.0.8:32400"_s)}),
        Conn::resource(u"No address"_s, u"id-n"_s, u"server"_s, QJsonArray{}),
    };
    const auto outcome = run(discovery.fetchServers(u"account-token-1"_s));
    ASSERT_FALSE(outcome.error);
    const QList<PlexServer> &servers = *outcome.value;
    ASSERT_EQ(servers.size(), 3);
    EXPECT_EQ(servers[0].name, u"Alpha"_s);
    EXPECT_EQ(servers[0].baseURL, QUrl(u"http://10.0.0.5:32400"_s));
    EXPECT_EQ(servers[0].accessToken, std::nullopt);
    EXPECT_EQ(servers[1].name, u"beta"_s);
    EXPECT_EQ(servers[1].id, u"id-b"_s);
    EXPECT_EQ(servers[1].baseURL, media.baseURL());
    EXPECT_EQ(servers[1].accessToken, u"shared-token"_s);
    EXPECT_EQ(servers[2].name, u"gamma"_s);
    EXPECT_EQ(servers[2].baseURL, QUrl(u"https://192-168-1-20.abc.plex.direct:32400"_s));

    ASSERT_EQ(account.requests().size(), 1);
    const RecordedRequest &request = account.requests().first();
    EXPECT_EQ(request.target, "/api/v2/resources?includeHttps=1&includeRelay=1");
    EXPECT_EQ(request.header("X-Plex-Token"), QByteArray("account-token-1"));
}

TEST_F(PlexServerDiscoveryTest, ReadsAlternativeIdentifierAndNameKeys)
{
    account.resources = QJsonArray{
        QJsonObject{{u"machineIdentifier"_s, u"m-1"_s},
                    {u"device"_s, u"Basement"_s},
                    {u"provides"_s, u"server"_s},
                    {u"Connection"_s, QJsonArray{QJsonObject{{u"URL"_s, u"http://10.0.0.3:32400"_s}}}}},
        QJsonObject{{u"identifier"_s, u"i-2"_s},
                    {u"provides"_s, u"server"_s},
                    {u"connections"_s, QJsonArray{QJsonObject{{u"uri"_s, u"http://10.0.0.4:32400"_s}}}}},
    };
    const auto outcome = run(discovery.fetchServers(u"account-token-1"_s));
    ASSERT_FALSE(outcome.error);
    ASSERT_EQ(outcome.value->size(), 1);
    EXPECT_EQ(outcome.value->first().id, u"m-1"_s);
    EXPECT_EQ(outcome.value->first().name, u"Basement"_s);
}

TEST_F(PlexServerDiscoveryTest, RefusedOrUnreadableResourceAnswersFail)
{
    ::testing::internal::CaptureStdout();
    const auto unauthorized = run(discovery.fetchServers(u"wrong-token"_s));
    const std::string line = ::testing::internal::GetCapturedStdout();
    ASSERT_NE(errorAs<PlexAPIError>(unauthorized), nullptr);
    EXPECT_EQ(errorAs<PlexAPIError>(unauthorized)->errorCase(), PlexAPIError::Case::invalidResponse);
    EXPECT_NE(line.find("failed with status 401"), std::string::npos);
    EXPECT_EQ(line.find("wrong-token"), std::string::npos);

    account.route("GET", u"/api/v2/resources"_s, [](const RecordedRequest &, const QRegularExpressionMatch &) {
        FakeReply reply;
        reply.body = "\"just a string\"";
        return reply;
    });
    const auto unreadable = run(discovery.fetchServers(u"account-token-1"_s));
    EXPECT_NE(errorAs<PlexDecodingError>(unreadable), nullptr);
}

TEST_F(PlexServerDiscoveryTest, ListsMusicSectionsWithTheServersOwnTokenFirst)
{
    media.sections = QJsonArray{
        FakePlexMediaServer::section(u"4"_s, u"Shows"_s, u"show"_s),
        FakePlexMediaServer::section(u"2"_s, u"music"_s, u"artist"_s, u"uuid-2"_s),
        FakePlexMediaServer::section(u"1"_s, u"Audiobooks"_s, u"Artist"_s),
        FakePlexMediaServer::section(u"3"_s, u"Photos"_s, u"photo"_s),
        QJsonObject{{u"key"_s, u"5"_s}, {u"type"_s, u"artist"_s}},
    };
    PlexServer server;
    server.id = media.machineIdentifier;
    server.name = u"Home"_s;
    server.baseURL = media.baseURL();

    struct Case {
        std::optional<QString> serverToken;
        QString userToken;
        QByteArray sent;
    };
    const Case cases[] = {
        {u"server-token-1"_s, u"account-token-1"_s, "server-token-1"},
        {std::nullopt, u"server-token-1"_s, "server-token-1"},
    };
    for (const Case &c : cases) {
        media.clearRequests();
        server.accessToken = c.serverToken;
        const auto outcome = run(discovery.fetchMusicLibraries(server, c.userToken));
        ASSERT_FALSE(outcome.error);
        ASSERT_EQ(outcome.value->size(), 2);
        EXPECT_EQ(outcome.value->at(0), (PlexMusicLibrary{{u"1"_s, u"Audiobooks"_s, std::nullopt}}));
        EXPECT_EQ(outcome.value->at(1), (PlexMusicLibrary{{u"2"_s, u"music"_s, u"uuid-2"_s}}));
        ASSERT_EQ(media.requests().size(), 1);
        EXPECT_EQ(media.requests().first().target, "/library/sections");
        EXPECT_EQ(media.requests().first().header("X-Plex-Token"), c.sent);
    }

    // A shared server's own token that the server refuses: 401 with an HTML page.
    server.accessToken = u"revoked"_s;
    ::testing::internal::CaptureStdout();
    const auto refused = run(discovery.fetchMusicLibraries(server, u"server-token-1"_s));
    const std::string line = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(errorAs<PlexAPIError>(refused), nullptr);
    EXPECT_NE(line.find("<h1>401 Unauthorized</h1>"), std::string::npos);
}

TEST_F(PlexServerDiscoveryTest, ASectionAnswerWithoutSectionsGivesAnEmptyList)
{
    PlexServer server;
    server.id = u"s"_s;
    server.name = u"s"_s;
    server.baseURL = media.baseURL();
    server.accessToken = u"server-token-1"_s;
    const auto outcome = run(discovery.fetchMusicLibraries(server, u"x"_s));
    ASSERT_FALSE(outcome.error);
    EXPECT_TRUE(outcome.value->isEmpty());
}

} // namespace
