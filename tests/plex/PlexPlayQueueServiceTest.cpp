#include "PlexServerFixture.h"
#include "core/Errors.h"
#include "plex/PlexPlayQueueService.h"
#include "plex/PlexURLs.h"

#include <QNetworkAccessManager>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

using Fake = FakePlexMediaServer;

class PlexPlayQueueServiceTest : public PlexServerFixture {
protected:
    PlexPlayQueueService queue{PlexNetworkClient(&manager)};

    PlexPlayQueueServiceTest()
    {
        for (int key = 41; key <= 48; ++key)
            media.addTrack(
                Fake::track(QString::number(key), u"Song %1"_s.arg(key), u"42"_s, u"Album"_s, u"Artist"_s, key - 40));
        media.albumTracks.insert(u"42"_s, {u"41"_s, u"43"_s, u"44"_s});
        media.playlistTracks.insert(u"21"_s, {u"45"_s, u"46"_s, u"47"_s, u"48"_s});
        media.stationTracks.insert(u"/library/metadata/900/station/abc"_s, {u"46"_s});
    }

    static QStringList ratingKeys(const PlexPlayQueueSnapshot &snapshot)
    {
        QStringList keys;
        for (const PlexTrack &track : snapshot.tracks)
            keys.append(track.ratingKey.value_or(QString()));
        return keys;
    }
};

TEST_F(PlexPlayQueueServiceTest, CreatesAnAlbumQueueAndFetchesItWhole)
{
    PlexAlbum album;
    album.id = u"42"_s;
    const auto outcome = run(queue.createAlbumPlayQueue(server, library, album, u"43"_s, u"account-token"_s, false));
    ASSERT_FALSE(outcome.error);
    const PlexPlayQueueSnapshot &snapshot = *outcome.value;
    EXPECT_EQ(snapshot.id, 7001);
    EXPECT_EQ(snapshot.totalCount, 3);
    EXPECT_EQ(ratingKeys(snapshot), (QStringList{u"41"_s, u"43"_s, u"44"_s}));
    EXPECT_EQ(snapshot.selectedTrackID, snapshot.tracks[1].id);
    EXPECT_EQ(snapshot.tracks[1].playQueueItemID, snapshot.tracks[1].id);
    EXPECT_EQ(snapshot.version, 1);
    EXPECT_FALSE(snapshot.isShuffled);
    EXPECT_TRUE(snapshot.tracks[0].streamURL.query().endsWith(u"X-Plex-Token=server-token-1"_s));

    ASSERT_EQ(media.requests().size(), 2);
    EXPECT_EQ(media.requests()[0].method, "POST");
    EXPECT_EQ(media.requests()[0].target,
              "/playQueues?uri=library%3A%2F%2Fu1%2Fitem%2F%252Flibrary%252Fmetadata%252F42&type=audio"
              "&key=%2Flibrary%2Fmetadata%2F43&shuffle=0");
    EXPECT_EQ(media.requests()[1].target, "/playQueues/7001?window=3&includeBefore=1&includeAfter=1");
    for (const RecordedRequest &request : media.requests())
        EXPECT_EQ(request.header("X-Plex-Token"), QByteArray("server-token-1"));
}

TEST_F(PlexPlayQueueServiceTest, CreatesQueuesFromPlaylistsStationsAndTrackLists)
{
    PlexPlaylist playlist;
    playlist.id = u"21"_s;
    playlist.trackCount = 4;
    auto outcome = run(queue.createPlaylistPlayQueue(server, playlist, u"t"_s, true));
    ASSERT_FALSE(outcome.error);
    EXPECT_TRUE(outcome.value->isShuffled);
    EXPECT_EQ(ratingKeys(*outcome.value), (QStringList{u"48"_s, u"47"_s, u"46"_s, u"45"_s}));
    EXPECT_EQ(media.requests().first().target, "/playQueues?playlistID=21&type=audio&shuffle=1");

    media.clearRequests();
    PlexStation station;
    station.key = u"/library/metadata/900/station/abc"_s;
    outcome = run(queue.createStationPlayQueue(server, station, u"t"_s));
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(ratingKeys(*outcome.value), QStringList{u"46"_s});
    EXPECT_EQ(media.requests().first().query(u"uri"_s),
              u"server://fake-server-1/com.plexapp.plugins.library/library/metadata/900/station/abc"_s);

    media.clearRequests();
    QList<PlexTrack> tracks(3);
    tracks[0].ratingKey = u"47"_s;
    tracks[2].ratingKey = u"41"_s;
    outcome = run(queue.createTrackListPlayQueue(server, tracks, u"t"_s));
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(ratingKeys(*outcome.value), (QStringList{u"47"_s, u"41"_s}));
    EXPECT_EQ(media.requests().first().target,
              "/playQueues?uri=server%3A%2F%2Ffake-server-1%2Fcom.plexapp.plugins.library%2Flibrary%2Fmetadata%2F47%"
              "2C41"
              "&type=audio");
}

TEST(PlexPlayQueueURITest, BuildsTheThreeURIs)
{
    PlexServer server;
    server.id = u"abc"_s;
    QList<PlexTrack> tracks(4);
    tracks[0].ratingKey = u"7"_s;
    tracks[2].ratingKey = u"8"_s;
    tracks[3].ratingKey = u"9,/x"_s; // a key cannot split the list or the path
    EXPECT_EQ(PlexPlayQueueService::trackListURI(server, tracks),
              u"server://abc/com.plexapp.plugins.library/library/metadata/7,8,9%2C%2Fx"_s);
    EXPECT_THROW(PlexPlayQueueService::trackListURI(server, QList<PlexTrack>(2)), PlexAPIError);
    EXPECT_EQ(PlexPlayQueueService::libraryURI(u"u1"_s, u"/library/metadata/42"_s),
              u"library://u1/item/%2Flibrary%2Fmetadata%2F42"_s);
    EXPECT_EQ(PlexPlayQueueService::stationURI(server, u"/station/1"_s),
              u"server://abc/com.plexapp.plugins.library/station/1"_s);
    EXPECT_EQ(PlexPlayQueueService::stationURI(server, u"station/1"_s),
              u"server://abc/com.plexapp.plugins.librarystation/1"_s);
    EXPECT_EQ(PlexPlayQueueService::encodedMetadataPath(u"/a b/é,:@"_s), u"%2Fa%20b%2F%C3%A9,:@"_s);
}

TEST_F(PlexPlayQueueServiceTest, RefusesBeforeSendingWhatCannotBeQueued)
{
    PlexMusicLibrary noUUID = library;
    noUUID.uuid.reset();
    PlexAlbum album;
    album.id = u"42"_s;
    auto outcome = run(queue.createAlbumPlayQueue(server, noUUID, album, u"43"_s, u"t"_s, false));
    ASSERT_NE(errorAs<PlexAPIError>(outcome), nullptr);
    EXPECT_EQ(errorAs<PlexAPIError>(outcome)->errorCase(), PlexAPIError::Case::invalidResponse);
    outcome = run(queue.createTrackListPlayQueue(server, QList<PlexTrack>(2), u"t"_s));
    ASSERT_NE(errorAs<PlexAPIError>(outcome), nullptr);
    EXPECT_EQ(errorAs<PlexAPIError>(outcome)->errorCase(), PlexAPIError::Case::noTracksInLibrary);
    EXPECT_TRUE(media.requests().isEmpty());

    // A create answer that names no queue: nothing is fetched.
    media.route("POST", u"/playQueues"_s, [](const RecordedRequest &, const QRegularExpressionMatch &) {
        return FakeReply::json(QJsonDocument(QJsonObject{{u"MediaContainer"_s, QJsonObject{{u"size"_s, 0}}}}));
    });
    outcome = run(queue.createAlbumPlayQueue(server, library, album, u"43"_s, u"t"_s, false));
    ASSERT_NE(errorAs<PlexAPIError>(outcome), nullptr);
    EXPECT_EQ(errorAs<PlexAPIError>(outcome)->errorCase(), PlexAPIError::Case::invalidResponse);
    EXPECT_EQ(media.requests().size(), 1);
}

// The server's windows hold "window" items on each side of the centre; the whole-queue
// refetch still gets every item wherever the selected one stands.
TEST_F(PlexPlayQueueServiceTest, WindowsCountTheItemsOnEachSideOfTheCentre)
{
    QList<PlexTrack> tracks(8);
    for (int i = 0; i < 8; ++i)
        tracks[i].ratingKey = QString::number(41 + i);
    const auto created = run(queue.createTrackListPlayQueue(server, tracks, u"t"_s));
    ASSERT_FALSE(created.error);
    EXPECT_EQ(ratingKeys(*created.value).size(), 8);
    const QString fifth = created.value->tracks[4].id;

    const struct {
        const char *name;
        int itemCount;
        std::optional<QString> center;
        QStringList expected;
    } cases[] = {
        {"around the fifth", 2, fifth, {u"43"_s, u"44"_s, u"45"_s, u"46"_s, u"47"_s}},
        {"around the selected first", 2, std::nullopt, {u"41"_s, u"42"_s, u"43"_s}},
        {"as large as the queue", 8, fifth, {u"41"_s, u"42"_s, u"43"_s, u"44"_s, u"45"_s, u"46"_s, u"47"_s, u"48"_s}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto window = run(queue.fetchPlayQueue(server, 7001, c.itemCount, c.center, u"t"_s));
        ASSERT_FALSE(window.error);
        EXPECT_EQ(ratingKeys(*window.value), c.expected);
        EXPECT_EQ(window.value->totalCount, 8);
    }
}

TEST_F(PlexPlayQueueServiceTest, TheServerRefusesWhatItDoesNotSupport)
{
    PlexAlbum album;
    album.id = u"42"_s;
    const auto refused = [](const auto &outcome) {
        const auto *error = errorAs<PlexAPIError>(outcome);
        return error && error->errorCase() == PlexAPIError::Case::invalidResponse;
    };

    // A library:// URI must name one of the server's libraries.
    PlexMusicLibrary elsewhere = library;
    elsewhere.uuid = u"not-on-this-server"_s;
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(refused(run(queue.createAlbumPlayQueue(server, elsewhere, album, u"43"_s, u"t"_s, false))));
    // So must the old form of a track list, and a queue is created for audio only.
    PlexNetworkClient client(&manager);
    const QString directory = u"library:///directory/%2Flibrary%2Fmetadata%2F41,42"_s;
    EXPECT_TRUE(refused(run(client.request(plexEndpointURL(server.baseURL, u"playQueues"_s,
                                                           {{u"uri"_s, directory}, {u"type"_s, u"audio"_s}}),
                                           u"server-token-1"_s, "POST"))));
    const QString albumURI = PlexPlayQueueService::libraryURI(*library.uuid, u"/library/metadata/42"_s);
    EXPECT_TRUE(refused(run(client.request(plexEndpointURL(server.baseURL, u"playQueues"_s,
                                                           {{u"uri"_s, albumURI}, {u"type"_s, u"video"_s}}),
                                           u"server-token-1"_s, "POST"))));
    EXPECT_TRUE(media.playQueues.isEmpty());

    // Items the user adds make an "Up Next" area after the current item: "next" puts them at
    // its head, otherwise they go to its end, and a queue with one is not shuffled.
    const auto created = run(queue.createAlbumPlayQueue(server, library, album, u"41"_s, u"t"_s, false));
    ASSERT_FALSE(created.error);
    EXPECT_EQ(ratingKeys(*created.value), (QStringList{u"41"_s, u"43"_s, u"44"_s}));
    QList<PlexTrack> first(1), second(1), third(1);
    first[0].ratingKey = u"45"_s;
    second[0].ratingKey = u"46"_s;
    third[0].ratingKey = u"47"_s;
    ASSERT_FALSE(run(queue.addTracksToQueue(server, 7001, first, false, u"t"_s)).error);
    ASSERT_FALSE(run(queue.addTracksToQueue(server, 7001, second, false, u"t"_s)).error);
    const auto added = run(queue.addTracksToQueue(server, 7001, third, true, u"t"_s));
    ASSERT_FALSE(added.error);
    EXPECT_EQ(ratingKeys(*added.value), (QStringList{u"41"_s, u"47"_s, u"45"_s, u"46"_s, u"43"_s, u"44"_s}));
    EXPECT_TRUE(refused(run(queue.shufflePlayQueue(server, 7001, 6, u"t"_s))));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(media.queueKeys(7001), (QStringList{u"41"_s, u"47"_s, u"45"_s, u"46"_s, u"43"_s, u"44"_s}));
    EXPECT_FALSE(media.playQueues.value(7001).shuffled);
}

TEST_F(PlexPlayQueueServiceTest, AStationAddedToAQueueBringsTheWholeQueueBack)
{
    media.stationTracks.insert(u"/library/metadata/901/station/def"_s, {u"47"_s, u"48"_s});
    PlexAlbum album;
    album.id = u"42"_s;
    const auto created = run(queue.createAlbumPlayQueue(server, library, album, u"41"_s, u"t"_s, false));
    ASSERT_FALSE(created.error);
    QStringList known;
    for (const PlexTrack &track : created.value->tracks)
        known.append(*track.playQueueItemID);
    const QString anchor = known.at(1);
    media.clearRequests();

    // The answer gives the total: the refetch asks for all of it, around the selected item.
    auto added = run(queue.addStationToQueueKeepingItems(server, 7001, u"/library/metadata/900/station/abc"_s, true,
                                                         u"account-token-1"_s, known, anchor));
    ASSERT_FALSE(added.error);
    EXPECT_EQ(ratingKeys(*added.value), (QStringList{u"41"_s, u"46"_s, u"43"_s, u"44"_s}));
    ASSERT_EQ(media.requests().size(), 2);
    EXPECT_EQ(media.requests()[0].method, "PUT");
    EXPECT_EQ(media.requests()[0].target,
              "/playQueues/"
              "7001?next=1&uri=server%3A%2F%2Ffake-server-1%2Fcom.plexapp.plugins.library%2Flibrary%2Fmetadata%2F900%"
              "2Fstation%2Fabc");
    EXPECT_EQ(media.requests()[0].header("X-Plex-Token"), "server-token-1") << "the server's own token first";
    EXPECT_EQ(media.requests()[1].target, "/playQueues/7001?window=4&includeBefore=1&includeAfter=1");

    // Without a total: what was known plus what the answer newly lists, around the anchor,
    // with the account token for a server that has none of its own.
    for (const PlexTrack &track : added.value->tracks)
        if (!known.contains(*track.playQueueItemID))
            known.append(*track.playQueueItemID);
    media.additionsOmitTotalCount = true;
    media.clearRequests();
    added = run(queue.addStationToQueueKeepingItems(media.plexServer(std::nullopt), 7001,
                                                    u"/library/metadata/901/station/def"_s, false, u"account-token-1"_s,
                                                    known, anchor));
    ASSERT_FALSE(added.error);
    EXPECT_EQ(added.value->tracks.size(), 6);
    ASSERT_EQ(media.requests().size(), 2);
    EXPECT_TRUE(media.requests()[0].target.startsWith("/playQueues/7001?next=0&uri="))
        << media.requests()[0].target.toStdString();
    EXPECT_EQ(media.requests()[0].header("X-Plex-Token"), "account-token-1");
    EXPECT_EQ(media.requests()[1].query(u"window"_s), u"6"_s);
    EXPECT_EQ(media.requests()[1].query(u"center"_s), anchor);
}

TEST_F(PlexPlayQueueServiceTest, ShufflesAndUnshufflesThenRefetches)
{
    PlexPlaylist playlist;
    playlist.id = u"21"_s;
    ASSERT_FALSE(run(queue.createPlaylistPlayQueue(server, playlist, u"t"_s, false)).error);
    media.clearRequests();

    auto outcome = run(queue.shufflePlayQueue(server, 7001, 0, u"t"_s));
    ASSERT_FALSE(outcome.error);
    EXPECT_TRUE(outcome.value->isShuffled);
    EXPECT_EQ(outcome.value->version, 2);
    EXPECT_EQ(ratingKeys(*outcome.value), (QStringList{u"45"_s, u"48"_s, u"47"_s, u"46"_s}));
    ASSERT_EQ(media.requests().size(), 2);
    EXPECT_EQ(media.requests()[0].method, "PUT");
    EXPECT_EQ(media.requests()[0].target, "/playQueues/7001/shuffle");
    EXPECT_EQ(media.requests()[1].target, "/playQueues/7001?window=4&includeBefore=1&includeAfter=1");

    outcome = run(queue.unshufflePlayQueue(server, 7001, 4, u"t"_s));
    ASSERT_FALSE(outcome.error);
    EXPECT_FALSE(outcome.value->isShuffled);
    EXPECT_EQ(ratingKeys(*outcome.value), (QStringList{u"45"_s, u"46"_s, u"47"_s, u"48"_s}));

    media.clearRequests();
    ASSERT_FALSE(run(queue.fetchPlayQueue(server, 7001, -3, outcome.value->tracks[2].id, u"t"_s)).error);
    EXPECT_EQ(media.requests().first().target,
              "/playQueues/7001?window=1&includeBefore=1&includeAfter=1&center="
                  + outcome.value->tracks[2].id.toUtf8());

    EXPECT_NE(errorAs<PlexAPIError>(run(queue.shufflePlayQueue(server, 9999, 4, u"t"_s))), nullptr);
}

TEST(PlexPlayQueueSnapshotTest, ReadsCountsSelectionVersionAndShuffleForgivingly)
{
    PlexServer server;
    server.baseURL = QUrl(u"http://127.0.0.1:32400"_s);
    const auto items = [](int count) {
        QJsonArray array;
        for (int i = 0; i < count; ++i)
            array.append(Fake::track(QString::number(100 + i), u"S"_s, u"1"_s, u"A"_s, u"B"_s, i + 1));
        return array;
    };
    struct Case {
        QJsonObject fields;
        int itemCount;
        int tracks;
        int expectedTotal;
        bool expectedShuffled;
    };
    const Case cases[] = {
        {{{u"playQueueTotalCount"_s, 50}, {u"playQueueShuffled"_s, u" 1 "_s}}, 5, 20, 50, true},
        {{{u"playQueueShuffled"_s, 1}}, 10, 25, 25, true},
        {{{u"playQueueShuffled"_s, true}}, 30, 25, 30, true},
        {{{u"playQueueShuffled"_s, u"0"_s}}, 1, 2, 2, false},
        {{{u"playQueueShuffled"_s, u"true"_s}}, 1, 2, 2, false},
        {{{u"playQueueTotalCount"_s, u"7"_s}}, 1, 2, 7, false},
    };
    for (const Case &c : cases) {
        QJsonObject container = c.fields;
        container.insert(u"Metadata"_s, items(c.tracks));
        container.insert(u"playQueueID"_s, 12345);
        const QByteArray body = QJsonDocument(QJsonObject{{u"MediaContainer"_s, container}}).toJson();
        const PlexPlayQueueSnapshot snapshot
            = PlexPlayQueueService::snapshotFrom(body, server, u"t"_s, 88, c.itemCount);
        EXPECT_EQ(snapshot.id, 88);
        EXPECT_EQ(snapshot.totalCount, c.expectedTotal);
        EXPECT_EQ(snapshot.isShuffled, c.expectedShuffled);
        EXPECT_EQ(snapshot.selectedTrackID, std::nullopt);
        EXPECT_EQ(snapshot.version, std::nullopt);
    }
    // No track: an error, unless a removal's answer says the queue holds no item at all.
    const struct {
        const char *body;
        bool mayBeEmpty;
        bool empty;
    } emptyCases[] = {
        {R"({"MediaContainer":{"playQueueTotalCount":4,"Metadata":[]}})", false, false},
        {R"({"MediaContainer":{"playQueueTotalCount":4,"Metadata":[]}})", true, false},
        {R"({"MediaContainer":{"playQueueTotalCount":0}})", false, false},
        {R"({"MediaContainer":{"Metadata":[]}})", true, false},
        {R"({"MediaContainer":{"playQueueTotalCount":0,"playQueueVersion":9}})", true, true},
    };
    for (const auto &c : emptyCases) {
        SCOPED_TRACE(c.body);
        try {
            const PlexPlayQueueSnapshot snapshot
                = PlexPlayQueueService::snapshotFrom(c.body, server, u"t"_s, 1, 4, c.mayBeEmpty);
            EXPECT_TRUE(c.empty);
            EXPECT_TRUE(snapshot.tracks.isEmpty());
            EXPECT_EQ(snapshot.totalCount, 0);
            EXPECT_EQ(snapshot.version, 9);
        } catch (const PlexAPIError &error) {
            EXPECT_FALSE(c.empty);
            EXPECT_EQ(error.localizedDescription(), u"No playable tracks were found in this library."_s);
        }
    }
}

} // namespace
