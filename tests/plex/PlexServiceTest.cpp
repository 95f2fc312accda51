#include "PlexServerFixture.h"
#include "core/Errors.h"
#include "fakes/LogCapture.h"
#include "plex/PlexService.h"
#include "plex/PlexURLs.h"

#include <cmath>
#include <limits>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

using Fake = FakePlexMediaServer;

struct FakeAuth final : PlexAuthProviding {
    std::optional<QString> token = u"account-token-1"_s;
    std::optional<QString> authToken() const override { return token; }
};

// A track of `server` as its answers give it: the stream lies under the server's address.
MediaTrack trackOn(const FakePlexMediaServer &server, const QString &ratingKey,
                   std::optional<QString> playQueueItemID = std::nullopt)
{
    MediaTrack track;
    track.id = ratingKey;
    track.ratingKey = ratingKey;
    track.title = u"Song "_s + ratingKey;
    track.playQueueItemID = std::move(playQueueItemID);
    track.streamURL
        = plexStreamURL(u"/library/parts/%1/file.flac"_s.arg(ratingKey), server.plexServer(), u"server-token-1"_s);
    return track;
}

class PlexServiceTest : public PlexServerFixture {
protected:
    std::shared_ptr<FakeAuth> auth = std::make_shared<FakeAuth>();
    PlexService service{&manager, auth};

    PlexServiceTest()
    {
        for (int key = 41; key <= 48; ++key)
            media.addTrack(
                Fake::track(QString::number(key), u"Song %1"_s.arg(key), u"42"_s, u"Album"_s, u"Artist"_s, key - 40));
        media.albumTracks.insert(u"42"_s, {u"41"_s, u"42"_s, u"43"_s});
        media.playlistTracks.insert(u"21"_s, {u"45"_s, u"46"_s});
        media.stationTracks.insert(u"/station/9"_s, {u"47"_s});
        service.setPlexServers({media.plexServer()});
        service.setPlexLibraries({library});
        service.setSelectedServerID(media.machineIdentifier);
        service.setSelectedLibraryID(library.id);
    }

    static QStringList keysOf(const PlayQueueSnapshot &snapshot)
    {
        QStringList keys;
        for (const MediaTrack &track : snapshot.tracks)
            keys.append(track.ratingKey.value_or(QString()));
        return keys;
    }

    template <typename T>
    void expectSelectionRequired(QCoro::Task<T> task, const char *name)
    {
        const auto outcome = run(std::move(task));
        const auto *error = errorAs<PlexAPIError>(outcome);
        ASSERT_NE(error, nullptr) << name;
        EXPECT_EQ(error->errorCase(), PlexAPIError::Case::serverSelectionRequired) << name;
    }

    // Every operation that needs a library, then every one that does not.
    void expectEveryOperation(bool libraryOperationsFail, bool otherOperationsFail)
    {
        const QList<MediaTrack> tracks{[] {
            MediaTrack track;
            track.id = u"41"_s;
            return track;
        }()};
        const auto check = [&](auto makeTask, const char *name, bool needsLibrary) {
            const bool fails = needsLibrary ? libraryOperationsFail : otherOperationsFail;
            if (fails) {
                expectSelectionRequired(makeTask(), name);
            } else {
                const auto outcome = run(makeTask());
                EXPECT_FALSE(outcome.error) << name << ": " << describeError(outcome.error).toStdString();
            }
        };
        check([&] { return service.fetchHomeContent(12); }, "home", true);
        check([&] { return service.searchLibrary(u"q"_s, 5, {}); }, "search", true);
        check([&] { return service.createAlbumPlayQueue(u"42"_s, u"41"_s, false); }, "create album", true);
        check([&] { return service.createTrackListPlayQueue(tracks); }, "create tracks", true);
        check([&] { return service.addAlbumToQueue(u"42"_s, 7001, false); }, "add album", true);
        check([&] { return service.addTracksToQueue(tracks, 7001, true); }, "add tracks", true);
        check([&] { return service.fetchAlbumTracks(u"42"_s); }, "album tracks", false);
        check([&] { return service.fetchRelatedAlbums(u"42"_s, 4); }, "related", false);
        check([&] { return service.fetchPlaylistTracks(u"21"_s); }, "playlist tracks", false);
        check([&] { return service.createPlaylistPlayQueue(u"21"_s, false); }, "create playlist", false);
        check([&] { return service.createStationPlayQueue(u"/station/9"_s); }, "create station", false);
        // 7001 has items added by the user (an "Up Next" area) when the library operations
        // ran, and the server shuffles no such queue; 7002 has none.
        check([&] { return service.shufflePlayQueue(7002); }, "shuffle", false);
        check([&] { return service.unshufflePlayQueue(7002); }, "unshuffle", false);
        check([&] { return service.refreshPlayQueue(7001, 3, std::nullopt); }, "refresh", false);
        check([&] { return service.addPlaylistToQueue(u"21"_s, 7001, true); }, "add playlist", false);
        check([&] { return service.addStationToQueue(u"/station/9"_s, 7001, false); }, "add station", false);
        const auto item = [&](bool last) {
            const auto &items = media.playQueues.value(7001).items;
            return items.isEmpty() ? u"0"_s : QString::number(last ? items.last().first : items.first().first);
        };
        check([&] { return service.moveQueueItem(7001, item(false), std::nullopt, 3); }, "move", false);
        check([&] { return service.removeQueueItem(7001, item(true), 3); }, "remove", false);
        check(
            [&] {
                return service.reportPlaybackTimeline(trackOn(media, u"41"_s, u"50001"_s), 7001, PlaybackState::playing,
                                                      1000, 2000);
            },
            "timeline", false);
        check([&] { return service.markTrackListened(trackOn(media, u"41"_s)); }, "scrobble", false);
    }

    void serveContent()
    {
        const QJsonArray albums{Fake::album(u"42"_s, u"Album"_s, u"Artist"_s)};
        for (const char *path :
             {"/library/sections/3/recentlyViewed", "/library/sections/3/recentlyAdded", "/playlists",
              "/hubs/sections/3", "/library/sections/3/search", "/hubs/metadata/42/related"})
            media.setDocument(QString::fromLatin1(path), Fake::mediaContainer(u"Metadata"_s, albums));
        QJsonArray albumTracks;
        for (const QString &key : media.albumTracks.value(u"42"_s))
            albumTracks.append(Fake::track(key, u"S"_s, u"42"_s, u"Album"_s, u"Artist"_s, 1));
        media.setDocument(u"/library/metadata/42/children"_s, Fake::mediaContainer(u"Metadata"_s, albumTracks));
        media.setDocument(u"/playlists/21/items"_s, Fake::mediaContainer(u"Metadata"_s, albumTracks));
    }
};

TEST_F(PlexServiceTest, EveryOperationNeedsAServerAndTheAccountToken)
{
    EXPECT_NE(service.serverPlayQueue(), nullptr);
    EXPECT_TRUE(service.isAuthenticated());

    auth->token.reset();
    EXPECT_FALSE(service.isAuthenticated());
    expectEveryOperation(true, true);

    auth->token = u"account-token-1"_s;
    service.setSelectedServerID(u"not-discovered"_s);
    expectEveryOperation(true, true);
    service.setSelectedServerID(std::nullopt);
    expectEveryOperation(true, true);
    EXPECT_TRUE(media.requests().isEmpty());

    // Loudness answers "no analysis" instead of failing.
    const auto gain = run(service.fetchLoudnessGain(trackOn(media, u"41"_s)));
    ASSERT_FALSE(gain.error);
    EXPECT_EQ(*gain.value, std::nullopt);
    EXPECT_TRUE(media.requests().isEmpty());
}

// The player holds a Plex track's length as the server's.
TEST_F(PlexServiceTest, TrackLengthsAreTheServersAnalysis) { EXPECT_TRUE(service.analysesTrackDurations()); }

TEST_F(PlexServiceTest, OnlyLibraryBoundOperationsNeedALibrary)
{
    serveContent();
    ASSERT_FALSE(run(service.createPlaylistPlayQueue(u"21"_s, false)).error);
    service.setSelectedLibraryID(std::nullopt);
    expectEveryOperation(true, false);
    service.setSelectedLibraryID(library.id);
    expectEveryOperation(false, false);
    for (const RecordedRequest &request : media.requests())
        EXPECT_EQ(request.header("X-Plex-Token"), QByteArray("server-token-1")) << request.target.constData();
}

TEST_F(PlexServiceTest, TheSelectionIsTakenWhenItsIDIsAssigned)
{
    serveContent();
    FakePlexMediaServer moved;
    moved.setDocument(u"/library/metadata/42/children"_s,
                      Fake::mediaContainer(u"Metadata"_s,
                                           {Fake::track(u"99"_s, u"Moved"_s, u"42"_s, u"A"_s, u"B"_s, 1)}));
    PlexServer relocated = media.plexServer();
    relocated.baseURL = moved.baseURL();
    service.setPlexServers({relocated});

    auto tracks = run(service.fetchAlbumTracks(u"42"_s));
    ASSERT_FALSE(tracks.error);
    EXPECT_EQ(tracks.value->size(), 3);
    EXPECT_TRUE(moved.requests().isEmpty());

    service.setSelectedServerID(media.machineIdentifier);
    tracks = run(service.fetchAlbumTracks(u"42"_s));
    ASSERT_FALSE(tracks.error);
    EXPECT_EQ(tracks.value->first().id, u"99"_s);
    EXPECT_EQ(service.selectedServerID(), media.machineIdentifier);
}

TEST_F(PlexServiceTest, QueueEditsAreFollowedByTheWholeQueue)
{
    auto queue = run(service.createAlbumPlayQueue(u"42"_s, u"42"_s, false));
    ASSERT_FALSE(queue.error);
    EXPECT_EQ(keysOf(*queue.value), (QStringList{u"41"_s, u"42"_s, u"43"_s}));
    const QString selected = *queue.value->selectedTrackID;
    EXPECT_EQ(selected, queue.value->tracks[1].id);
    media.clearRequests();

    queue = run(service.addPlaylistToQueue(u"21"_s, 7001, true));
    ASSERT_FALSE(queue.error);
    EXPECT_EQ(keysOf(*queue.value), (QStringList{u"41"_s, u"42"_s, u"45"_s, u"46"_s, u"43"_s}));
    EXPECT_EQ(media.requests()[0].target, "/playQueues/7001?next=1&playlistID=21");
    EXPECT_EQ(media.requests()[1].target, "/playQueues/7001?window=5&includeBefore=1&includeAfter=1");

    MediaTrack withKey, withoutKey;
    withKey.id = u"x"_s;
    withKey.ratingKey = u"47"_s;
    withoutKey.id = u"48"_s;
    media.clearRequests();
    queue = run(service.addTracksToQueue({withKey, withoutKey}, 7001, false));
    ASSERT_FALSE(queue.error);
    // Not after the last item: at the end of the "Up Next" area that the playlist began.
    EXPECT_EQ(keysOf(*queue.value), (QStringList{u"41"_s, u"42"_s, u"45"_s, u"46"_s, u"47"_s, u"48"_s, u"43"_s}));
    EXPECT_EQ(media.requests()[0].query(u"uri"_s),
              u"server://fake-server-1/com.plexapp.plugins.library/library/metadata/47,48"_s);
    EXPECT_EQ(media.requests()[0].query(u"next"_s), u"0"_s);

    media.clearRequests();
    const QString first = queue.value->tracks[0].id;
    const QString last = queue.value->tracks.last().id;
    queue = run(service.moveQueueItem(7001, first, last, 7));
    ASSERT_FALSE(queue.error);
    EXPECT_EQ(keysOf(*queue.value).last(), u"41"_s);
    EXPECT_EQ(media.requests()[0].target, "/playQueues/7001/items/" + first.toUtf8() + "/move?after=" + last.toUtf8());
    media.clearRequests();
    queue = run(service.moveQueueItem(7001, first, std::nullopt, 7));
    ASSERT_FALSE(queue.error);
    EXPECT_EQ(keysOf(*queue.value).first(), u"41"_s);
    EXPECT_EQ(media.requests()[0].target, "/playQueues/7001/items/" + first.toUtf8() + "/move");

    media.clearRequests();
    queue = run(service.removeQueueItem(7001, first, 7));
    ASSERT_FALSE(queue.error);
    EXPECT_EQ(queue.value->totalCount, 6);
    EXPECT_EQ(media.requests()[0].method, "DELETE");
    EXPECT_EQ(media.queueKeys(7001), keysOf(*queue.value));

    media.clearRequests();
    queue = run(service.addStationToQueue(u"/station/9"_s, 7001, false));
    ASSERT_FALSE(queue.error);
    EXPECT_EQ(media.requests()[0].target,
              "/playQueues/7001?next=0&uri=server%3A%2F%2Ffake-server-1%2Fcom.plexapp.plugins.library%2Fstation%2F9");

    media.clearRequests();
    queue = run(service.addAlbumToQueue(u"42"_s, 7001, false));
    ASSERT_FALSE(queue.error);
    // The album follows the station's track at the end of the "Up Next" area, before the
    // queue's own last track.
    EXPECT_EQ(keysOf(*queue.value),
              (QStringList{u"42"_s, u"45"_s, u"46"_s, u"47"_s, u"48"_s, u"47"_s, u"41"_s, u"42"_s, u"43"_s, u"43"_s}));
    EXPECT_EQ(media.requests()[0].target,
              "/playQueues/7001?next=0&uri=library%3A%2F%2Fu1%2Fitem%2F%252Flibrary%252Fmetadata%252F42");
    EXPECT_EQ(media.requests()[1].target, "/playQueues/7001?window=10&includeBefore=1&includeAfter=1");
}

TEST_F(PlexServiceTest, EditsWithoutATotalRefetchWithTheFallbackWindow)
{
    ASSERT_FALSE(run(service.createPlaylistPlayQueue(u"21"_s, false)).error);
    const auto noTotal = [](const RecordedRequest &, const QRegularExpressionMatch &) {
        return FakeReply::json(QJsonDocument(QJsonObject{{u"MediaContainer"_s, QJsonObject{{u"playQueueID"_s, 999}}}}));
    };
    media.route("DELETE", u"/playQueues/7001/items/\\d+"_s, noTotal);
    media.route("PUT", u"/playQueues/7001/.*"_s, noTotal);
    media.route("PUT", u"/playQueues/7001"_s, noTotal);
    media.route("POST", u"/playQueues"_s, [](const RecordedRequest &, const QRegularExpressionMatch &) {
        return FakeReply::json(
            QJsonDocument(QJsonObject{{u"MediaContainer"_s, QJsonObject{{u"playQueueID"_s, 7001}}}}));
    });
    struct Case {
        const char *name;
        std::function<QCoro::Task<PlayQueueSnapshot>()> edit;
        QByteArray window;
    };
    const Case cases[] = {
        {"remove from 10", [&] { return service.removeQueueItem(7001, u"1"_s, 10); }, "window=9"},
        {"remove from 1", [&] { return service.removeQueueItem(7001, u"1"_s, 1); }, "window=1"},
        {"remove from a count below zero",
         [&] { return service.removeQueueItem(7001, u"1"_s, std::numeric_limits<int>::min()); }, "window=1"},
        {"move in 6", [&] { return service.moveQueueItem(7001, u"1"_s, u"2"_s, 6); }, "window=6"},
        {"shuffle", [&] { return service.shufflePlayQueue(7001); }, "window=1"},
        {"add", [&] { return service.addPlaylistToQueue(u"21"_s, 7001, true); }, "window=1"},
        {"create from a playlist", [&] { return service.createPlaylistPlayQueue(u"21"_s, false); }, "window=1"},
    };
    for (const Case &c : cases) {
        media.clearRequests();
        const auto outcome = run(c.edit());
        ASSERT_FALSE(outcome.error) << c.name;
        ASSERT_EQ(media.requests().size(), 2) << c.name;
        // The queue keeps its id whatever the answer names.
        EXPECT_EQ(media.requests()[1].target, "/playQueues/7001?" + c.window + "&includeBefore=1&includeAfter=1")
            << c.name;
        EXPECT_EQ(outcome.value->id, 7001);
    }
}

TEST_F(PlexServiceTest, ReportsPlaybackAndMarksTracksListened)
{
    struct Case {
        std::optional<qint64> playQueueID;
        std::optional<QString> itemID;
        qint64 position;
        qint64 duration;
        QByteArray expected;
    };
    const QByteArray head
        = "/:/timeline?identifier=com.plexapp.plugins.library&key=%2Flibrary%2Fmetadata%2F41&ratingKey=41";
    const Case cases[] = {
        {57, u"812"_s, 1500, 200000,
         head
             + "&state=paused&time=1500&duration=200000&type=music&playQueueID=57&containerKey=%2FplayQueues%2F57&"
               "playQueueItemID=812"},
        {std::nullopt, std::nullopt, -40, -1, head + "&state=paused&time=0&duration=0&type=music"},
        {std::nullopt, u"812"_s, 0, 200000,
         head + "&state=paused&time=0&duration=200000&type=music&playQueueItemID=812"},
    };
    for (const Case &c : cases) {
        media.clearRequests();
        ASSERT_FALSE(run(service.reportPlaybackTimeline(trackOn(media, u"41"_s, c.itemID), c.playQueueID,
                                                        PlaybackState::paused, c.position, c.duration))
                         .error);
        ASSERT_EQ(media.requests().size(), 1);
        EXPECT_EQ(media.requests()[0].method, "POST");
        EXPECT_EQ(media.requests()[0].target, c.expected);
        EXPECT_EQ(media.requests()[0].header("X-Plex-Token"), QByteArray("server-token-1"));
    }
    media.clearRequests();
    ASSERT_FALSE(run(service.markTrackListened(trackOn(media, u"41"_s))).error);
    EXPECT_EQ(media.requests()[0].method, "PUT");
    EXPECT_EQ(media.requests()[0].target, "/:/scrobble?identifier=com.plexapp.plugins.library&key=41");

    // A server without its own token is addressed with the account token.
    service.setPlexServers({media.plexServer(std::nullopt)});
    service.setSelectedServerID(media.machineIdentifier);
    media.clearRequests();
    ASSERT_FALSE(
        run(service.reportPlaybackTimeline(trackOn(media, u"41"_s), std::nullopt, PlaybackState::playing, 0, 1)).error);
    ASSERT_FALSE(run(service.markTrackListened(trackOn(media, u"41"_s))).error);
    ASSERT_EQ(media.requests().size(), 2);
    for (const RecordedRequest &request : media.requests())
        EXPECT_EQ(request.header("X-Plex-Token"), QByteArray("account-token-1"));

    media.acceptedTokens.remove(u"account-token-1"_s);
    ::testing::internal::CaptureStdout();
    const auto refused = run(service.markTrackListened(trackOn(media, u"41"_s)));
    ::testing::internal::GetCapturedStdout();
    ASSERT_NE(errorAs<PlexAPIError>(refused), nullptr);
    EXPECT_EQ(errorAs<PlexAPIError>(refused)->errorCase(), PlexAPIError::Case::invalidResponse);
}

QByteArray metadataWithStreams(const QJsonArray &parts, const char *listKey = "Metadata")
{
    const QJsonObject track{{u"ratingKey"_s, u"41"_s},
                            {u"type"_s, u"track"_s},
                            {u"Media"_s, QJsonArray{QJsonObject{{u"Part"_s, parts}}}}};
    return Fake::mediaContainer(QString::fromLatin1(listKey), {track}).toJson();
}

QJsonObject part(const QJsonArray &streams) { return QJsonObject{{u"id"_s, 1}, {u"Stream"_s, streams}}; }

QJsonObject stream(const QJsonValue &kind, const QJsonValue &selected, const QJsonValue &gain,
                   const QJsonValue &peak = QJsonValue::Undefined)
{
    QJsonObject object{{u"streamType"_s, kind}, {u"gain"_s, gain}};
    if (!selected.isUndefined())
        object.insert(u"selected"_s, selected);
    if (!peak.isUndefined())
        object.insert(u"peak"_s, peak);
    return object;
}

TEST(PlexLoudnessTest, ChoosesTheAudioStreamInUseAndLimitsItsGain)
{
    struct Case {
        const char *name;
        QByteArray body;
        std::optional<float> expected;
    };
    const Case cases[] = {
        {"second selected", metadataWithStreams({part({stream(2, 0, -3.0), stream(2, 1, -5.0)})}), -5.0f},
        {"none selected",
         metadataWithStreams({part({stream(2, QJsonValue::Undefined, -3.0), stream(2, QJsonValue::Undefined, -5.0)})}),
         -3.0f},
        {"subtitle part first", metadataWithStreams({part({stream(3, 1, -1.0)}), part({stream(u"2"_s, true, -4.0)})}),
         -4.0f},
        {"earlier part wins", metadataWithStreams({part({stream(2, 0, -2.0)}), part({stream(2, 1, -9.0)})}), -2.0f},
        {"floor", metadataWithStreams({part({stream(2, 1, -25.0)})}), -20.0f},
        {"ceiling", metadataWithStreams({part({stream(2, 1, 9.0)})}), 6.0f},
        {"headroom", metadataWithStreams({part({stream(2, 1, 4.0, 0.9)})}), 0.91515f},
        {"headroom above gain", metadataWithStreams({part({stream(2, 1, -8.0, 1.2)})}), -8.0f},
        {"loud peak", metadataWithStreams({part({stream(2, 1, -8.0, 4.0)})}), -12.0412f},
        {"gain as text", metadataWithStreams({part({stream(2, 1, u"-6.5"_s)})}), -6.5f},
        {"gain unreadable", metadataWithStreams({part({stream(2, 1, u"loud"_s)})}), std::nullopt},
        {"no audio", metadataWithStreams({part({stream(3, 1, -1.0)})}), std::nullopt},
        {"track list", metadataWithStreams({part({stream(2, 1, -1.5)})}, "Track"), -1.5f},
        {"empty", Fake::mediaContainer(u"Metadata"_s, {}).toJson(), std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<float> gain = PlexLoudnessService::gainFromMetadata(c.body);
        ASSERT_EQ(gain.has_value(), c.expected.has_value()) << c.name;
        if (gain) {
            EXPECT_NEAR(*gain, *c.expected, 0.001) << c.name;
        }
    }
    // An empty "Metadata" list falls back to "Track".
    const QByteArray both
        = R"({"MediaContainer":{"Metadata":[],"Track":[{"Media":[{"Part":[{"Stream":[{"streamType":2,"gain":-2}]}]}]}]}})";
    EXPECT_EQ(PlexLoudnessService::gainFromMetadata(both), -2.0f);
}

TEST_F(PlexServiceTest, LooksUpLoudnessOnTheSelectedServer)
{
    media.setReply(u"/library/metadata/41"_s,
                   FakeReply::json(QJsonDocument::fromJson(metadataWithStreams({part({stream(2, 1, -7.0)})}))));
    const auto gain = run(service.fetchLoudnessGain(trackOn(media, u"41"_s)));
    ASSERT_FALSE(gain.error);
    EXPECT_EQ(*gain.value, -7.0f);
    EXPECT_EQ(media.requests().last().target, "/library/metadata/41");
}

// Rating keys are per server and overlap: after another server is chosen, a track still
// playing from the first one is reported, marked and looked up there, with that server's
// token, and the play queue id (which names a queue of the chosen server) stays behind. Once
// its server is no longer known, the calls go nowhere.
TEST_F(PlexServiceTest, ATracksCallsGoToTheServerItStreamsFrom)
{
    serveContent();
    FakePlexMediaServer other;
    other.machineIdentifier = u"fake-server-2"_s;
    other.acceptedTokens = {u"server-token-2"_s};
    media.setReply(u"/library/metadata/41"_s,
                   FakeReply::json(QJsonDocument::fromJson(metadataWithStreams({part({stream(2, 1, -7.0)})}))));
    other.setReply(u"/library/metadata/41"_s,
                   FakeReply::json(QJsonDocument::fromJson(metadataWithStreams({part({stream(2, 1, -3.0)})}))));
    service.setPlexServers({media.plexServer(), other.plexServer(u"server-token-2"_s)});
    service.setSelectedServerID(media.machineIdentifier);
    const auto album = run(service.fetchAlbumTracks(u"42"_s));
    ASSERT_FALSE(album.error);
    MediaTrack fromFirst = album.value->first();
    ASSERT_EQ(fromFirst.ratingKey, u"41"_s);
    fromFirst.playQueueItemID = u"88"_s; // an entry of the first server's queue, unknown to the second
    service.setSelectedServerID(other.machineIdentifier);
    media.clearRequests();

    std::optional<float> gain;
    struct Call {
        const char *name;
        std::function<Outcome<bool>(const MediaTrack &)> send;
        QByteArray method;
        QByteArray target;
    };
    const Call calls[] = {
        {"timeline",
         [&](const MediaTrack &track) {
             return run(service.reportPlaybackTimeline(track, 7001, PlaybackState::playing, 500, 1000));
         },
         "POST",
         "/:/timeline?identifier=com.plexapp.plugins.library&key=%2Flibrary%2Fmetadata%2F41&ratingKey=41"
         "&state=playing&time=500&duration=1000&type=music"},
        {"scrobble", [&](const MediaTrack &track) { return run(service.markTrackListened(track)); }, "PUT",
         "/:/scrobble?identifier=com.plexapp.plugins.library&key=41"},
        {"loudness",
         [&](const MediaTrack &track) {
             const auto outcome = run(service.fetchLoudnessGain(track));
             gain = outcome.value.value_or(std::nullopt);
             return Outcome<bool>{true, outcome.error};
         },
         "GET", "/library/metadata/41"},
    };
    for (const Call &c : calls) {
        SCOPED_TRACE(c.name);
        media.clearRequests();
        gain.reset();
        const auto outcome = c.send(fromFirst);
        ASSERT_FALSE(outcome.error) << describeError(outcome.error).toStdString();
        EXPECT_TRUE(other.requests().isEmpty());
        ASSERT_EQ(media.requests().size(), 1);
        EXPECT_EQ(media.requests()[0].method, c.method);
        EXPECT_EQ(media.requests()[0].target, c.target);
        EXPECT_EQ(media.requests()[0].header("X-Plex-Token"), QByteArray("server-token-1"));
    }
    EXPECT_EQ(gain, -7.0f);

    // A track of the chosen server is reported with its play queue.
    media.clearRequests();
    ASSERT_FALSE(
        run(service.reportPlaybackTimeline(trackOn(other, u"41"_s), 7001, PlaybackState::playing, 0, 1)).error);
    ASSERT_EQ(other.requests().size(), 1);
    EXPECT_TRUE(other.requests()[0].target.endsWith("&playQueueID=7001&containerKey=%2FplayQueues%2F7001"))
        << other.requests()[0].target.constData();
    EXPECT_EQ(other.requests()[0].header("X-Plex-Token"), QByteArray("server-token-2"));
    other.clearRequests();

    // A connection chosen anew for the selected server: a track queued from its old address
    // reports to the server at its address of now.
    FakePlexMediaServer moved;
    moved.machineIdentifier = other.machineIdentifier;
    moved.acceptedTokens = {u"server-token-2"_s};
    PlexServer relocated = other.plexServer(u"server-token-2"_s);
    relocated.baseURL = moved.baseURL();
    service.setPlexServers({media.plexServer(), relocated});
    service.setSelectedServerID(other.machineIdentifier);
    ASSERT_FALSE(run(service.markTrackListened(trackOn(other, u"41"_s))).error);
    EXPECT_TRUE(other.requests().isEmpty());
    ASSERT_EQ(moved.requests().size(), 1);
    EXPECT_EQ(moved.requests()[0].target, QByteArray("/:/scrobble?identifier=com.plexapp.plugins.library&key=41"));

    service.setPlexServers({other.plexServer(u"server-token-2"_s)});
    LogCapture log;
    for (const Call &c : calls) {
        SCOPED_TRACE(c.name);
        gain = 1.0f;
        EXPECT_FALSE(c.send(fromFirst).error);
    }
    EXPECT_EQ(gain, std::nullopt);
    EXPECT_TRUE(media.requests().isEmpty());
    EXPECT_TRUE(other.requests().isEmpty());
    const QStringList skipped = LogCapture::matching(u"Skipped "_s);
    EXPECT_EQ(skipped.size(), 3) << skipped.join(u'\n').toStdString();
    for (const QString &line : skipped)
        EXPECT_FALSE(line.contains(u"token"_s, Qt::CaseInsensitive)) << line.toStdString();
}

} // namespace

namespace {

// Play-queue ids and item ids beyond 32 bits travel unchanged: in the snapshot, in the
// requests that name the queue, and in the timeline reports.
TEST_F(PlexServiceTest, PlayQueueIDsBeyondThirtyTwoBitsWorkEndToEnd)
{
    constexpr qint64 kQueueID = 4294967296;
    QJsonObject first = Fake::track(u"41"_s, u"Song 41"_s, u"42"_s, u"Album"_s, u"Artist"_s, 1);
    first.insert(u"playQueueItemID"_s, double(kQueueID + 1));
    QJsonObject second = Fake::track(u"42"_s, u"Song 42"_s, u"42"_s, u"Album"_s, u"Artist"_s, 2);
    second.insert(u"playQueueItemID"_s, double(kQueueID + 2));
    const QJsonDocument queue = Fake::mediaContainer(u"Metadata"_s, {first, second},
                                                     {{u"playQueueID"_s, double(kQueueID)},
                                                      {u"playQueueTotalCount"_s, 2},
                                                      {u"playQueueSelectedItemID"_s, double(kQueueID + 2)}});
    media.route("POST", u"/playQueues"_s,
                [&](const RecordedRequest &, const QRegularExpressionMatch &) { return FakeReply::json(queue); });
    media.route("GET", u"/playQueues/4294967296"_s,
                [&](const RecordedRequest &, const QRegularExpressionMatch &) { return FakeReply::json(queue); });

    MediaTrack track;
    track.id = u"41"_s;
    auto created = run(service.createTrackListPlayQueue({track}));
    ASSERT_FALSE(created.error);
    EXPECT_EQ(created.value->id, kQueueID);
    EXPECT_EQ(created.value->selectedTrackID, u"4294967298"_s);
    EXPECT_EQ(created.value->tracks[0].playQueueItemID, u"4294967297"_s);
    EXPECT_EQ(media.requests().last().target, "/playQueues/4294967296?window=2&includeBefore=1&includeAfter=1");

    media.clearRequests();
    ASSERT_FALSE(run(service.refreshPlayQueue(kQueueID, 2, std::nullopt)).error);
    EXPECT_EQ(media.requests()[0].target, "/playQueues/4294967296?window=2&includeBefore=1&includeAfter=1");

    media.clearRequests();
    ASSERT_FALSE(
        run(service.reportPlaybackTimeline(created.value->tracks[0], kQueueID, PlaybackState::playing, 0, 1)).error);
    EXPECT_TRUE(media.requests()[0].target.endsWith(
        "&playQueueID=4294967296&containerKey=%2FplayQueues%2F4294967296&playQueueItemID=4294967297"))
        << media.requests()[0].target.constData();
}

} // namespace
