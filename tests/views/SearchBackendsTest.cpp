// The search tab's queries reach the peers as typed: from the view model through each backend
// to the fake Plex and Subsonic servers over loopback.
#include "views/SearchViewModel.h"

#include "core/Clock.h"
#include "fakes/FakePlexServers.h"
#include "fakes/FakeSubsonicServer.h"
#include "fakes/WaitUntil.h"
#include "navidrome/NavidromeService.h"
#include "plex/PlexService.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

// Each query holds something a URL would change if it were left unescaped: "+" reads as a space,
// "&" starts a new parameter, "/" is a path separator, and the last has a space and a non-ASCII
// letter.
const QStringList kTypedQueries{u"C++"_s, u"R&B"_s, u"AC/DC"_s, u"Sigur Rós"_s};

// Gives the Plex service an account token without any sign-in.
struct FakeAuth final : PlexAuthProviding {
    std::optional<QString> authToken() const override { return u"server-token-1"_s; }
};

// Types `typed`, lets the debounce pass and waits for the answer.
void searchFor(SearchViewModel &search, ManualClock &clock, const QString &typed)
{
    // Two kinds of time are at work: the debounce runs on the manual clock and ends exactly at the
    // advance, while the answer comes over a real socket and has to be waited for. A failed
    // assertion leaves only this helper, so the calling test goes on with its own checks.
    search.setQuery(typed);
    clock.advance(SearchViewModel::debounceMs);
    ASSERT_TRUE(search.isLoading()) << typed.toStdString();
    ASSERT_TRUE(waitUntil([&] { return !search.isLoading(); })) << typed.toStdString();
}

TEST(SearchBackends, PlexReceivesTheQueryAsTyped)
{
    QNetworkAccessManager manager;
    FakePlexMediaServer media;
    // The "3" in the path is the id of the library selected below.
    media.route("GET", u"/library/sections/3/search"_s,
                [](const RecordedRequest &request, const QRegularExpressionMatch &) {
                    // One search asks this path several times, told apart by `type`. Only type 10
                    // gets a track and the other answers are empty, which is why the test expects
                    // exactly one track row.
                    QJsonArray items;
                    if (request.query(u"type"_s) == u"10"_s)
                        items.append(
                            FakePlexMediaServer::track(u"41"_s, u"Song"_s, u"42"_s, u"Album"_s, u"Artist"_s, 1));
                    return FakeReply::json(FakePlexMediaServer::mediaContainer(u"Metadata"_s, items));
                });
    auto service = std::make_shared<PlexService>(&manager, std::make_shared<FakeAuth>());
    PlexMusicLibrary library;
    library.id = u"3"_s;
    library.title = u"Music"_s;
    library.uuid = u"u1"_s;
    service->setPlexServers({media.plexServer()});
    service->setPlexLibraries({library});
    service->setSelectedServerID(media.machineIdentifier);
    service->setSelectedLibraryID(library.id);

    ManualClock clock;
    // The provider holds its own reference to the service, so the service lives at least as long
    // as the view model.
    SearchViewModel search(clock, [service] { return std::shared_ptr<MediaService>(service); });
    for (const QString &typed : kTypedQueries) {
        // Forgets the previous query's requests, so the count of three below belongs to this query
        // alone.
        media.clearRequests();
        searchFor(search, clock, typed);
        EXPECT_EQ(search.content(), SearchViewModel::Content::results) << typed.toStdString();
        EXPECT_EQ(search.tracks()->rows().size(), 1);
        const QList<RecordedRequest> requests = media.requestsTo(u"/library/sections/3/search"_s);
        ASSERT_EQ(requests.size(), 3) << typed.toStdString();
        for (const RecordedRequest &request : requests) {
            // The decoded value must equal the typed text, while the next check looks at the raw
            // target: "C++" has to travel with its plus signs escaped.
            EXPECT_EQ(request.query(u"query"_s), typed);
            // A server reads "+" in a query as a space.
            EXPECT_FALSE(request.target.contains('+')) << request.target.toStdString();
        }
    }
}

TEST(SearchBackends, NavidromeReceivesTheQueryAsTyped)
{
    QNetworkAccessManager manager;
    FakeSubsonicServer server(u"alice"_s, u"s3cret"_s);
    // A successful answer without any entries, which the view model must show as "no results" and
    // not as an error.
    server.onOk(u"search3"_s, {{u"searchResult3"_s, QJsonObject{}}});
    auto service = std::make_shared<NavidromeService>(NavidromeServerConfig{u"Home"_s, server.baseURL().toString(),
                                                                            std::nullopt, u"alice"_s},
                                                      u"s3cret"_s, &manager);

    ManualClock clock;
    SearchViewModel search(clock, [service] { return std::shared_ptr<MediaService>(service); });
    for (const QString &typed : kTypedQueries) {
        server.clearRequests();
        searchFor(search, clock, typed);
        EXPECT_EQ(search.content(), SearchViewModel::Content::noResults) << typed.toStdString();
        EXPECT_EQ(search.stateMessage(), u"No results for \"%1\"."_s.arg(typed));
        // Unlike Plex, one search here is a single call, so looking at the first request covers
        // everything that was sent.
        ASSERT_EQ(server.endpointsCalled(), QStringList{u"search3"_s}) << typed.toStdString();
        EXPECT_EQ(server.requests()[0].value(u"query"_s), typed);
        EXPECT_FALSE(server.requests()[0].rawQuery.contains('+')) << server.requests()[0].rawQuery.toStdString();
    }

    // A refused search shows the backend's message.
    server.on(u"search3"_s, [](const FakeSubsonicServer::Request &) { return FakeSubsonicServer::Reply{403, ""}; });
    // The refusal arrives as an HTTP status with an empty body; the test asks only that some
    // message is shown, not which one.
    searchFor(search, clock, u"anything"_s);
    EXPECT_EQ(search.content(), SearchViewModel::Content::error);
    EXPECT_FALSE(search.stateMessage().isEmpty());
}

} // namespace
