// The panel's views over the running application state: store changes reach the views once
// per event-loop turn, the views' operations reach the right store, and the adapter outlives
// the application state safely.
#include "shell/AppStatePanelViewStores.h"
#include "views/PanelViews.h"
#include "views/PlayQueueListModel.h"
#include "views/QueueDragModel.h"

#include "app/AppStateFixture.h"
#include "core/Errors.h"

#include <gtest/gtest.h>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

class PanelViewStoresTest : public AppStateFixture {
protected:
    // The adapter and the views over the application state as start() built it.
    void attach()
    {
        stores = std::make_unique<AppStatePanelViewStores>(*app, clock);
        for (auto [signal, name] :
             {std::pair{&PanelViewStores::signInChanged, "signIn"},
              std::pair{&PanelViewStores::settingsChanged, "settings"},
              std::pair{&PanelViewStores::libraryChanged, "library"},
              std::pair{&PanelViewStores::queueChanged, "queue"}, std::pair{&PanelViewStores::playerChanged, "player"}})
            QObject::connect(stores.get(), signal,
                             [this, name = QString::fromLatin1(name)] { announced.append(name); });
        views = std::make_unique<PanelViews>(stores.get(), LocalImportSource(), clock);
    }
    // The end of one event-loop turn: posted events, then what is due now on the clock.
    void turn()
    {
        waitUntilIdle();
        clock.advance(0);
    }
    QStringList takeAnnounced() { return std::exchange(announced, {}); }
    // Runs turns until `condition` holds; for the loopback servers.
    bool settle(const std::function<bool()> &condition)
    {
        return waitUntil([&] {
            turn();
            return condition();
        });
    }
    // Local tracks playing their first one, with the player ready and the views caught up.
    void playLocally(const QList<MediaTrack> &tracks)
    {
        app->playLocalTracks(tracks);
        makePlayerReady();
        ASSERT_EQ(app->playbackEngine().playbackState(), PlaybackState::playing);
        takeAnnounced();
    }
    // Answers the player's preparation; the current item becomes ready with 200 s.
    void makePlayerReady()
    {
        ASSERT_TRUE(settle([&] {
            platform->completePlayability();
            return platform->player != nullptr;
        }));
        auto *item = static_cast<FakePlayerItem *>(platform->player->currentItem().get());
        item->duration = 200;
        item->setStatus(PlayerItemStatus::readyToPlay);
        turn();
    }
    QStringList queueRowTitles() const
    {
        QStringList titles;
        for (const MediaTrack &track : stores->visiblePlayQueue())
            titles.append(track.title);
        return titles;
    }

    std::unique_ptr<AppStatePanelViewStores> stores;
    std::unique_ptr<PanelViews> views;
    QStringList announced;
};

TEST_F(PanelViewStoresTest, LocalPlaybackReachesTheQueueAndNowPlayingOncePerTurn)
{
    start();
    attach();
    const MediaTrack one = localTrack(u"one"_s), two = localTrack(u"two"_s), three = localTrack(u"three"_s);

    app->playLocalTracks({one, two, three});
    // Nothing reaches the views inside the turn that changed the stores.
    EXPECT_TRUE(announced.isEmpty());
    EXPECT_EQ(views->queueList()->rowCount(), 0);
    turn();
    // The source switch, the queue and the player, each announced once.
    EXPECT_EQ(takeAnnounced(), (QStringList{u"settings"_s, u"library"_s, u"queue"_s, u"player"_s}));
    EXPECT_TRUE(views->isLocalMode());
    EXPECT_EQ(views->queueList()->rowCount(), 3);
    EXPECT_EQ(views->nowPlaying()->trackName(), u"one"_s);
    EXPECT_EQ(views->banners()->libraryLine(), u"Local Files / Files"_s);

    makePlayerReady();
    takeAnnounced();

    // A burst of position ticks in one turn: one announcement, the latest position shown.
    for (double second : {1.0, 2.0, 3.0, 4.0})
        platform->player->tick(second);
    turn();
    EXPECT_EQ(takeAnnounced(), QStringList{u"player"_s});
    EXPECT_EQ(views->nowPlaying()->elapsedText(), u"0:04"_s);
    EXPECT_EQ(views->nowPlaying()->durationText(), u"3:20"_s);

    // Pausing changes the status line, not what the views read of the settings.
    app->togglePlayback();
    turn();
    EXPECT_EQ(takeAnnounced(), QStringList{u"player"_s});
    EXPECT_EQ(views->nowPlaying()->playPauseSymbol(), u"play.fill"_s);

    // A queue edit saves the queue in the settings: the queue is announced, the settings are not.
    app->appendLocalTracks({localTrack(u"four"_s)});
    turn();
    EXPECT_FALSE(takeAnnounced().contains(u"settings"_s));
    EXPECT_EQ(views->queueList()->rowCount(), 4);

    // A change of what the home shows is a settings change.
    app->settingsStore().update(
        [](AppSettings &settings) { settings.display.sectionVisibility.showPlaylists = false; });
    turn();
    EXPECT_EQ(takeAnnounced(), (QStringList{u"settings"_s, u"library"_s}));
    EXPECT_FALSE(stores->sectionVisibility().showPlaylists);
}

TEST_F(PanelViewStoresTest, ALongQueueEditedManyTimesInOneTurnIsAnnouncedOnce)
{
    start();
    attach();
    QList<MediaTrack> tracks;
    for (int n = 0; n < 2000; ++n)
        tracks.append(localTrack(u"t%1"_s.arg(n), n < 3));
    playLocally(tracks);
    ASSERT_EQ(views->queueList()->rowCount(), 2000);

    int queueSyncs = 0;
    QObject::connect(views->queueList(), &PlayQueueListModel::displayedTracksChanged, [&] { ++queueSyncs; });
    for (int n = 1; n <= 20; ++n)
        app->removePlayQueueTrack(tracks.at(n * 10).id);
    app->movePlayQueueTrack(tracks.at(1999).id, tracks.at(1).id);
    turn();
    EXPECT_EQ(takeAnnounced().count(u"queue"_s), 1);
    EXPECT_EQ(queueSyncs, 1);
    EXPECT_EQ(views->queueList()->rowCount(), 1980);
    EXPECT_EQ(queueRowTitles().mid(0, 3), (QStringList{u"t0"_s, u"t1999"_s, u"t1"_s}));

    // A quiet turn announces nothing.
    turn();
    EXPECT_TRUE(takeAnnounced().isEmpty());
}

TEST_F(PanelViewStoresTest, TheViewsOperationsReachTheirStores)
{
    start();
    attach();
    const MediaTrack one = localTrack(u"one"_s), two = localTrack(u"two"_s), three = localTrack(u"three"_s),
                     four = localTrack(u"four"_s);
    playLocally({one, two, three});

    struct Case {
        const char *operation;
        std::function<void()> act;
        std::function<bool()> reached;
    };
    const QList<Case> cases{
        {"volume", [&] { stores->setPlaybackVolume(0.25); },
         [&] { return qFuzzyCompare(app->playbackEngine().playbackVolume(), 0.25); }},
        {"pause", [&] { stores->togglePlayback(); },
         [&] { return app->playbackEngine().playbackState() == PlaybackState::paused; }},
        {"shuffle", [&] { stores->toggleShuffle(); }, [&] { return app->queueManager().isShuffleEnabled(); }},
        {"unshuffle", [&] { stores->toggleShuffle(); }, [&] { return !app->queueManager().isShuffleEnabled(); }},
        {"append", [&] { stores->appendLocalTracks({four}); }, [&] { return queueIDs().last() == four.id; }},
        {"move", [&] { stores->movePlayQueueTrack(four.id, two.id); },
         [&] {
             return queueIDs() == QStringList{one.id, four.id, two.id, three.id};
         }},
        {"remove", [&] { stores->removePlayQueueTrack(two.id); },
         [&] {
             return queueIDs() == QStringList{one.id, four.id, three.id};
         }},
        {"select", [&] { stores->selectPlayQueueTrack(three.id); },
         [&] { return app->queueManager().currentTrack()->id == three.id; }},
        {"previous", [&] { stores->goToPreviousTrack(); },
         [&] { return app->queueManager().currentTrack()->id == four.id; }},
        {"next", [&] { stores->advanceToNextTrack(); },
         [&] { return app->queueManager().currentTrack()->id == three.id; }},
        {"insert next", [&] { stores->insertLocalTracksNext({two}); },
         [&] {
             return queueIDs() == QStringList{one.id, four.id, three.id, two.id};
         }},
        {"clear upcoming", [&] { stores->clearUpcomingPlayQueueTracks(); },
         [&] {
             return queueIDs() == QStringList{one.id, four.id, three.id};
         }},
        {"play tracks",
         [&] {
             stores->playLocalTracks({two, one});
         },
         [&] {
             return queueIDs() == QStringList{two.id, one.id};
         }},
        {"dismiss error",
         [&] {
             app->libraryStore().setLibraryLoadError(LibraryLoadError(std::runtime_error("down")));
             stores->dismissLibraryLoadError();
         },
         [&] { return !app->libraryStore().libraryLoadError(); }},
        {"source", [&] { stores->setMediaSource(ActiveMediaSource::navidrome); },
         [&] { return settings().mediaSource == ActiveMediaSource::navidrome; }},
    };
    for (const Case &entry : cases) {
        entry.act();
        EXPECT_TRUE(settle(entry.reached)) << entry.operation;
    }
}

TEST_F(PanelViewStoresTest, RowsOfAFileQueuedTwiceActOnTheirOwnEntry)
{
    start();
    attach();
    const MediaTrack a = localTrack(u"a"_s), b = localTrack(u"b"_s);
    PlayQueueListModel &list = *views->queueList();
    const auto rows = [&](int role) {
        QStringList values;
        for (int row = 0; row < list.rowCount(); ++row)
            values.append(list.data(list.index(row), role).toString());
        return values;
    };
    const auto ready = [&] {
        ASSERT_TRUE(settle([&] { return list.rowCount() == 3; }));
        ASSERT_EQ(app->queueManager().currentQueueIndex(), 0);
    };

    // a b a with the first a playing: only its row is current; the copy is the third upcoming row.
    playLocally({a, b, a});
    ready();
    EXPECT_EQ(rows(PlayQueueListModel::IsCurrentRole), (QStringList{u"true"_s, u"false"_s, u"false"_s}));
    EXPECT_EQ(rows(PlayQueueListModel::IsUpcomingRole), (QStringList{u"false"_s, u"true"_s, u"true"_s}));
    EXPECT_EQ(rows(PlayQueueListModel::NumberRole), (QStringList{u"1"_s, u"2"_s, u"3"_s}));

    // Removing the copy leaves the playing a alone.
    list.removeTrack(2, a.id);
    ASSERT_TRUE(settle([&] { return queueIDs().size() == 2; }));
    EXPECT_EQ(queueIDs(), (QStringList{a.id, b.id}));
    EXPECT_EQ(app->queueManager().currentQueueIndex(), 0);
    EXPECT_EQ(app->playbackEngine().currentTrack()->id, a.id);

    // Dragging the copy in front of b moves the copy.
    playLocally({a, b, a});
    ready();
    QueueDragModel &drag = *views->queueDrag();
    ASSERT_TRUE(drag.startDrag(2));
    drag.hoverRow(1, 5);
    ASSERT_TRUE(drag.dropOnRow(1));
    ASSERT_TRUE(settle([&] { return queueIDs() == QStringList{a.id, a.id, b.id}; }));
    EXPECT_EQ(app->queueManager().currentQueueIndex(), 0);

    // Tapping the copy plays it.
    playLocally({a, b, a});
    ready();
    list.selectTrack(2, a.id);
    ASSERT_TRUE(settle([&] { return app->queueManager().currentQueueIndex() == 2; }));
    EXPECT_EQ(rows(PlayQueueListModel::IsCurrentRole), (QStringList{u"true"_s}));
}

TEST_F(PanelViewStoresTest, AChosenServerReachesTheLibraryAndTheBannersShowIt)
{
    FakePlexHome attic{u"srv-a"_s, u"Attic"_s}, cellar{u"srv-c"_s, u"Cellar"_s};
    account.resources = QJsonArray{attic.resource(), cellar.resource()};
    account.user = QJsonObject{{"id", 7}, {"username", "alice"}, {"title", "Alice"}};
    storeSecret(QString::fromLatin1(KeychainStore::kPlexTokenAccount), u"account-token-1"_s);
    storeSecret(QString::fromLatin1(KeychainStore::kPlexUsernameAccount), u"alice"_s);
    start();
    attach();

    // Signed in with two servers and none chosen: the chooser lists them.
    ASSERT_TRUE(settle([&] { return views->serverChooser()->serverRows().size() == 2; }));
    EXPECT_EQ(views->serverChooser()->serverRows().at(1).toMap().value(u"name"_s), u"Cellar"_s);
    ASSERT_TRUE(settle([&] { return !app->libraryStore().isLoadingLibrary(); }));

    views->serverChooser()->selectServer(1);
    EXPECT_EQ(settings().server.selectedServerID, u"srv-c"_s);
    ASSERT_TRUE(settle([&] { return views->banners()->libraryLine() == u"Cellar / Music"_s; }));
    ASSERT_TRUE(settle([&] { return views->home()->recentlyPlayed()->itemCount() == 1; }));
    EXPECT_EQ(stores->homeContent().recentlyPlayedAlbums.first().title, u"Played Cellar"_s);
    EXPECT_EQ(views->banners()->errorMessage(), QString());

    // A failed load reaches the error banner.
    cellar.media.setReply(u"/library/sections/3/recentlyViewed"_s, FakeReply::html(500, "down"));
    views->banners()->refresh();
    ASSERT_TRUE(settle([&] { return !views->banners()->errorMessage().isEmpty(); }));
}

// An error that no library load sets (playback that lost its server) reaches the banner too.
TEST_F(PanelViewStoresTest, AnErrorSetOutsideALoadReachesTheBanner)
{
    start();
    attach();
    turn();
    takeAnnounced();
    app->libraryStore().setLibraryLoadError(LibraryLoadError(NetworkError(NetworkError::Code::cannotConnectToHost)));
    turn();
    EXPECT_TRUE(takeAnnounced().contains(u"library"_s));
    EXPECT_EQ(views->banners()->errorMessage(), u"Could not connect to the server."_s);
    app->libraryStore().setLibraryLoadError(std::nullopt);
    turn();
    EXPECT_EQ(views->banners()->errorMessage(), QString());
}

TEST_F(PanelViewStoresTest, ADestroyedApplicationStateLeavesTheAdapterSafe)
{
    start();
    attach();
    playLocally({localTrack(u"one"_s), localTrack(u"two"_s)});

    // Changes still to be announced when the application state goes.
    platform->player->tick(3);
    app.reset();
    turn();
    EXPECT_EQ(takeAnnounced(), (QStringList{u"settings"_s, u"signIn"_s, u"library"_s, u"queue"_s, u"player"_s}));
    EXPECT_EQ(views->queueList()->rowCount(), 0);
    EXPECT_FALSE(stores->currentTrack());
    EXPECT_EQ(stores->mediaService(), nullptr);
    EXPECT_EQ(stores->mediaSource(), ActiveMediaSource::unspecified);

    // Every operation is a no-op now.
    stores->togglePlayback();
    stores->advanceToNextTrack();
    stores->playLocalTracks({localTrack(u"three"_s)});
    stores->movePlayQueueTrack(u"a"_s, std::nullopt);
    stores->setMediaSource(ActiveMediaSource::plex);
    stores->selectServer(u"srv"_s);
    stores->beginPlexLogin();
    turn();
    EXPECT_TRUE(takeAnnounced().isEmpty());
}

TEST_F(PanelViewStoresTest, AnAdapterDestroyedWithAnAnnouncementDueLeavesNoTimer)
{
    start();
    attach();
    app->playLocalTracks({localTrack(u"one"_s)});
    const int withAnnouncement = clock.pendingTimers();
    stores.reset();
    EXPECT_EQ(clock.pendingTimers(), withAnnouncement - 1);
    turn();
    views.reset();
}

} // namespace
