#include "support/Await.h"
#include "core/LibraryLoadError.h"
#include "local/LocalService.h"
#include "local/LocalServiceError.h"

#include <QCoroTask>
#include <functional>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace Qt::StringLiterals;

namespace {

MediaTrack track(const QString &id)
{
    MediaTrack t;
    t.id = id;
    t.title = id;
    t.albumName = u"Album"_s;
    t.streamURL = QUrl::fromLocalFile(id);
    return t;
}

// The message of the LocalServiceError the task throws; empty when it throws nothing.
template <typename T>
QCoro::Task<QString> refusalOf(QCoro::Task<T> task)
{
    try {
        co_await task;
    } catch (const LocalServiceError &error) {
        EXPECT_EQ(error.errorCase(), LocalServiceError::Case::notSupported);
        co_return error.localizedDescription();
    }
    co_return QString();
}

template <typename T>
QString refusal(QCoro::Task<T> task)
{
    return lunavo::testing::awaitTask(refusalOf(std::move(task)));
}

TEST(LocalService, ReportsTheFixedServerAndLibraryBothSelected)
{
    LocalService service;
    EXPECT_TRUE(service.isAuthenticated());
    EXPECT_EQ(service.serverPlayQueue(), nullptr);
    ASSERT_EQ(service.availableServers().size(), 1);
    EXPECT_EQ(service.availableServers().first(),
              (MediaServer{u"local"_s, u"Local Files"_s, std::nullopt, QUrl(u"file:///"_s)}));
    ASSERT_EQ(service.availableLibraries().size(), 1);
    EXPECT_EQ(service.availableLibraries().first(), (MediaMusicLibrary{u"local"_s, u"Files"_s, std::nullopt}));
    EXPECT_EQ(service.selectedServerID(), u"local"_s);
    EXPECT_EQ(service.selectedLibraryID(), u"local"_s);
}

TEST(LocalService, HasNoServerQueueNorStations)
{
    LocalService service;
    EXPECT_EQ(service.serverPlayQueue(), nullptr);
    EXPECT_EQ(service.stations(), nullptr);
    // A request that reaches for the server queue anyway is refused with the same words.
    try {
        serverPlayQueueOf(service);
        ADD_FAILURE() << "no refusal";
    } catch (const LunavoError &error) {
        EXPECT_EQ(error.localizedDescription(), u"Server-managed queue not supported"_s);
    }
}

TEST(LocalService, RefusesAlbumsAndPlaylistsWithTheirOwnMessages)
{
    LocalService service;
    EXPECT_EQ(refusal(service.fetchAlbumTracks(u"12"_s)), u"Albums not supported in local mode"_s);
    EXPECT_EQ(refusal(service.fetchPlaylistTracks(u"12"_s)), u"Playlists not supported in local mode"_s);
}

TEST(LocalService, BuildsClientSnapshotsOfTrackLists)
{
    LocalService service;
    EXPECT_EQ(refusal(service.createTrackListPlayQueue({})), u"No tracks provided"_s);

    const QList<MediaTrack> tracks{track(u"/m/b.flac"_s), track(u"/m/a.flac"_s)};
    const PlayQueueSnapshot snapshot = lunavo::testing::awaitTask(service.createTrackListPlayQueue(tracks));
    EXPECT_EQ(snapshot.id, 0);
    EXPECT_EQ(snapshot.totalCount, 2);
    EXPECT_EQ(snapshot.selectedTrackID, u"/m/b.flac"_s);
    EXPECT_EQ(snapshot.version, std::nullopt);
    EXPECT_FALSE(snapshot.isShuffled);
    EXPECT_EQ(snapshot.tracks, tracks);
}

TEST(LocalService, AnswersContentRequestsEmptyAndSendsNoReports)
{
    LocalService service;
    for (int limit : {0, 1, 50}) {
        const MediaHomeContent home = lunavo::testing::awaitTask(service.fetchHomeContent(limit));
        EXPECT_TRUE(home.recentlyPlayedAlbums.isEmpty() && home.recentlyAddedAlbums.isEmpty()
                    && home.playlists.isEmpty() && home.stations.isEmpty());
    }
    for (const QString &query : {QString(), u"beatles"_s, u"%&=#"_s}) {
        const MediaSearchResults results = lunavo::testing::awaitTask(service.searchLibrary(query, 20, {}));
        EXPECT_TRUE(results.tracks.isEmpty() && results.albums.isEmpty());
    }
    EXPECT_TRUE(lunavo::testing::awaitTask(service.fetchRelatedAlbums(u"12"_s, 10)).isEmpty());
    // No loudness analysis, no timeline reports, no listened marks.
    EXPECT_EQ(service.playbackReporting(), nullptr);
}

TEST(LocalService, ErrorBecomesADismissableBannerWithItsMessage)
{
    const LibraryLoadError banner(LocalServiceError::notSupported(u"Server-managed queue not supported"_s));
    EXPECT_EQ(banner.message, u"Server-managed queue not supported"_s);
    EXPECT_EQ(banner.recoveryActions,
              QList<LibraryLoadError::RecoveryAction>{LibraryLoadError::RecoveryAction::dismiss});
}

} // namespace
