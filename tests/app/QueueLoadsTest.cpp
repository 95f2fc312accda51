#include "QueueTestSupport.h"
#include "app/QueueLoads.h"
#include "support/Await.h"

namespace lunavo::testing {
namespace {

using namespace Qt::StringLiterals;
using Mode = QueueContinuationMode;

class QueueLoadsTest : public ::testing::Test {
protected:
    QueueLoadsTest()
    {
        service->albumTracks.insert(u"42"_s, makeTracks({"a", "b"}));
        service->albumTracks.insert(u"0"_s, {});
        service->playlistTracks.insert(u"21"_s, makeTracks({"p", "q"}));
        service->snapshot = [](const QString &) { return makeSnapshot(7, serverTracks({"s", "t"})); };
    }
    LoadQuestions questions(bool shuffle = false)
    {
        return LoadQuestions{[this] { return sourceActive; }, [shuffle] { return shuffle; }};
    }
    template <typename T>
    static T run(QCoro::Task<T> task)
    {
        return awaitTask(std::move(task));
    }

    std::shared_ptr<FakeQueueService> service = std::make_shared<FakeQueueService>();
    bool sourceActive = true;
};

TEST_F(QueueLoadsTest, EachPlayRequestAsksItsCallsAndBringsItsQueue)
{
    struct Case {
        const char *name;
        bool serverQueues;
        std::function<QCoro::Task<std::optional<LoadedQueue>>()> load;
        QStringList calls;
        QStringList tracks; // the client list, or the snapshot's tracks
        bool snapshot;
        Mode mode;
        QString logLine;
        bool play;
    };
    const MediaAlbum album{u"42"_s, u"Album"_s, u"X"_s, std::nullopt};
    const MediaAlbum empty{u"0"_s, u"Empty"_s, u"X"_s, std::nullopt};
    const MediaPlaylist playlist{u"21"_s, u"List"_s, 2};
    const MediaStation station{u"s1"_s, u"Radio"_s, u"/station/1"_s};
    const QList<Case> cases{
        {"album, client",
         false,
         [&] { return queueloads::loadAlbum(service, album, questions()); },
         {"fetchAlbumTracks 42"},
         {"a", "b"},
         false,
         Mode::finite,
         u"Loaded 2 track(s) for playback"_s,
         true},
        {"album, server, shuffled",
         true,
         [&] { return queueloads::loadAlbum(service, album, questions(true)); },
         {"fetchAlbumTracks 42", "createAlbumPlayQueue 42 a shuffle=1"},
         {"s", "t"},
         true,
         Mode::finite,
         u"Loaded server play queue 7 with 2 track(s)"_s,
         true},
        {"album without tracks, server",
         true,
         [&] { return queueloads::loadAlbum(service, empty, questions()); },
         {"fetchAlbumTracks 0"},
         {},
         false,
         Mode::finite,
         QString(),
         false},
        {"playlist, client",
         false,
         [&] { return queueloads::loadPlaylist(service, playlist, questions()); },
         {"fetchPlaylistTracks 21"},
         {"p", "q"},
         false,
         Mode::finite,
         u"Loaded 2 track(s) for playback"_s,
         true},
        {"playlist, server",
         true,
         [&] { return queueloads::loadPlaylist(service, playlist, questions()); },
         {"createPlaylistPlayQueue 21 shuffle=0"},
         {"s", "t"},
         true,
         Mode::finite,
         u"Loaded server play queue 7 with 2 track(s)"_s,
         true},
        {"station, client",
         false,
         [&] { return queueloads::loadStation(service, station); },
         {"createStationPlayQueue /station/1"},
         {"s", "t"},
         true,
         Mode::finite,
         u"Loaded 2 track(s) from station"_s,
         true},
        {"station, server",
         true,
         [&] { return queueloads::loadStation(service, station); },
         {"createStationPlayQueue /station/1"},
         {"s", "t"},
         true,
         Mode::plexArtistStation,
         u"Loaded 2 track(s) from station"_s,
         true},
        {"track list, client",
         false,
         [&] {
             return queueloads::loadTrackList(service, makeTracks({"x", "y"}), u"y"_s);
         },
         {},
         {"x", "y"},
         false,
         Mode::finite,
         u"Loaded 2 track(s) for playback"_s,
         true},
        {"track list, server",
         true,
         [&] {
             return queueloads::loadTrackList(service, makeTracks({"x", "y"}), u"y"_s);
         },
         {"createTrackListPlayQueue x,y"},
         {"s", "t"},
         true,
         Mode::finite,
         u"Loaded server play queue 7 with 2 track(s)"_s,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service->calls.clear();
        service->serverQueues = c.serverQueues;
        const std::optional<LoadedQueue> loaded = run(c.load());
        ASSERT_TRUE(loaded);
        EXPECT_EQ(service->calls, c.calls);
        EXPECT_EQ(loaded->snapshot.has_value(), c.snapshot);
        EXPECT_EQ(idsOf(loaded->snapshot ? loaded->snapshot->tracks : loaded->tracks), c.tracks);
        EXPECT_EQ(loaded->mode, c.mode);
        EXPECT_EQ(loaded->logLine, c.logLine);
        EXPECT_EQ(loaded->play, c.play);
    }

    // Where the queue starts: the first track of a client list, the requested one of a track list.
    service->serverQueues = false;
    EXPECT_EQ(run(queueloads::loadAlbum(service, album, questions()))->keepID, u"a"_s);
    EXPECT_EQ(run(queueloads::loadTrackList(service, makeTracks({"x", "y"}), u"y"_s))->keepID, u"y"_s);
    service->serverQueues = true;
    const std::optional<LoadedQueue> started = run(queueloads::loadTrackList(service, makeTracks({"x", "y"}), u"y"_s));
    ASSERT_TRUE(started && started->startAt);
    EXPECT_EQ(started->startAt->id, std::optional<QString>(u"y"_s));

    // Another source chosen while the album's tracks came: no server queue is created.
    service->calls.clear();
    sourceActive = false;
    EXPECT_FALSE(run(queueloads::loadAlbum(service, album, questions())));
    EXPECT_EQ(service->calls, QStringList{u"fetchAlbumTracks 42"_s});

    // Failures reach the caller.
    sourceActive = true;
    service->failing = {u"create"_s};
    EXPECT_THROW(run(queueloads::loadPlaylist(service, playlist, questions())), NetworkError);
}

TEST_F(QueueLoadsTest, EachEnqueueRequestTakesTheServerOrTheLocalPath)
{
    struct Case {
        const char *name;
        EnqueueRequest request;
        QString serverCall;
        QString localCall; // empty: the tracks come with the request
        QString addedWhat;
        QString fromWhat;
        QString failurePrefix;
        bool showsBanner;
        std::optional<Mode> serverMode;
    };
    const QList<Case> cases{
        {"album", queueloads::enqueueRequestFor(MediaAlbum{u"42"_s, u"More"_s, u"X"_s, std::nullopt}),
         u"addAlbumToQueue 42 7 next=1"_s, u"fetchAlbumTracks 42"_s, u"More"_s, u" from More"_s,
         u"Enqueue album failed: "_s, false, std::nullopt},
        {"playlist", queueloads::enqueueRequestFor(MediaPlaylist{u"21"_s, u"Mix"_s, 2}),
         u"addPlaylistToQueue 21 7 next=1"_s, u"fetchPlaylistTracks 21"_s, u"Mix"_s, u" from Mix"_s,
         u"Enqueue playlist failed: "_s, false, std::nullopt},
        {"station", queueloads::enqueueRequestFor(MediaStation{u"9"_s, u"Radio"_s, u"/station/9"_s}),
         u"addStationToQueue /station/9 7 next=1"_s, u"createStationPlayQueue /station/9"_s, u"station Radio"_s,
         u" from station Radio"_s, u"Enqueue station failed: "_s, false, Mode::plexArtistStation},
        {"tracks", queueloads::enqueueRequestFor(makeTracks({"x"})), u"addTracksToQueue x 7 next=1"_s, QString(),
         u"1 track(s)"_s, QString(), u"Enqueue tracks failed: "_s, true, std::nullopt},
        {"artist radio", queueloads::enqueueRequestForRecommendation(MediaStation{u"9"_s, u"Radio"_s, u"/station/9"_s}),
         u"addStationToQueue /station/9 7 next=1"_s, u"createStationPlayQueue /station/9"_s,
         u"station recommendation"_s, u" from station recommendation"_s, u"Enqueue station recommendation failed: "_s,
         false, Mode::plexArtistStation},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.request.addedWhat, c.addedWhat);
        EXPECT_EQ(c.request.fromWhat, c.fromWhat);
        EXPECT_EQ(c.request.failurePrefix, c.failurePrefix);
        EXPECT_EQ(c.request.showsBanner, c.showsBanner);
        EXPECT_EQ(c.request.serverMode, c.serverMode);

        service->serverQueues = true;
        service->calls.clear();
        const auto server = run(queueloads::runEnqueue(
            service, c.request, true, [] { return std::optional<qint64>(7); }, {}, u"item-a"_s, [] { return true; }));
        ASSERT_TRUE(server && server->snapshot);
        EXPECT_EQ(server->snapshot->id, 7);
        EXPECT_EQ(service->calls, QStringList{c.serverCall});

        // Without a server queue (or on a client service) the tracks come to the local path.
        for (const bool serverQueues : {true, false}) {
            service->serverQueues = serverQueues;
            service->calls.clear();
            const auto local = run(queueloads::runEnqueue(
                service, c.request, true, [] { return std::optional<qint64>(); }, {}, u"a"_s, [] { return true; }));
            ASSERT_TRUE(local);
            EXPECT_FALSE(local->snapshot);
            EXPECT_EQ(service->calls, c.localCall.isEmpty() ? QStringList() : QStringList{c.localCall});
        }
    }
}

TEST_F(QueueLoadsTest, AServerClearRemovesFromTheLastItemAndStopsWhenCancelled)
{
    service->serverQueues = true;
    auto removed = run(queueloads::removeQueueItems(service, 7, {u"item-c"_s, u"item-d"_s}, 4, CancelToken()));
    EXPECT_TRUE(removed);
    EXPECT_EQ(service->calls, QStringList({"removeQueueItem 7 item-d window=4", "removeQueueItem 7 item-c window=4"}));

    service->calls.clear();
    service->hold = true;
    CancelToken token;
    auto running = queueloads::removeQueueItems(service, 7, {u"item-c"_s, u"item-d"_s}, 4, token);
    token.cancel();
    service->releaseNext();
    removed = run(std::move(running));
    EXPECT_FALSE(removed);
    EXPECT_EQ(service->calls, QStringList{u"removeQueueItem 7 item-d window=4"_s});
}

} // namespace
} // namespace lunavo::testing
