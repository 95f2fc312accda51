#pragma once

#include "app/LibraryStore.h"
#include "app/QueueManager.h"
#include "fakes/StubMediaService.h"
#include "playback/Completion.h"
#include "playback/EngineTestSupport.h"

#include <QHash>
#include <deque>
#include <functional>

namespace lunavo::testing {

using namespace Qt::StringLiterals;

// A backend whose queue operations answer from the test: every call is recorded as text,
// may be held until the test releases it, and fails when its text starts with `failing`.
class FakeQueueService : public StubMediaService {
public:
    bool serverQueues = false;
    QStringList calls;
    QHash<QString, QList<MediaTrack>> albumTracks; // album id -> tracks
    QHash<QString, QList<MediaTrack>> playlistTracks; // playlist id -> tracks
    // The answer to every call that returns a play queue, given the call's text.
    std::function<PlayQueueSnapshot(const QString &call)> snapshot;
    QStringList failing; // prefixes of calls that fail
    bool hold = false;

    // Lets the oldest held call answer.
    void releaseNext()
    {
        const Completion<bool> gate = m_held.front();
        m_held.pop_front();
        gate.resolve(true);
    }
    int heldCount() const { return int(m_held.size()); }

    ServerPlayQueue *serverPlayQueue() override { return serverQueues ? this : nullptr; }

    QCoro::Task<MediaHomeContent> fetchHomeContent(int limit) override
    {
        auto gate = enter(u"fetchHomeContent %1"_s.arg(limit));
        co_await gate;
        co_return MediaHomeContent();
    }

    QCoro::Task<QList<MediaTrack>> fetchAlbumTracks(QString albumID) override
    {
        auto gate = enter(u"fetchAlbumTracks "_s + albumID);
        co_await gate;
        co_return albumTracks.value(albumID);
    }
    QCoro::Task<QList<MediaTrack>> fetchPlaylistTracks(QString playlistID) override
    {
        auto gate = enter(u"fetchPlaylistTracks "_s + playlistID);
        co_await gate;
        co_return playlistTracks.value(playlistID);
    }
    QCoro::Task<PlayQueueSnapshot> createPlaylistPlayQueue(QString playlistID, bool shuffle) override
    {
        return answer(u"createPlaylistPlayQueue %1 shuffle=%2"_s.arg(playlistID).arg(shuffle));
    }
    QCoro::Task<PlayQueueSnapshot> createStationPlayQueue(QString stationKey) override
    {
        return answer(u"createStationPlayQueue "_s + stationKey);
    }
    QCoro::Task<PlayQueueSnapshot> createAlbumPlayQueue(QString albumID, QString start, bool shuffle) override
    {
        return answer(u"createAlbumPlayQueue %1 %2 shuffle=%3"_s.arg(albumID, start).arg(shuffle));
    }
    QCoro::Task<PlayQueueSnapshot> shufflePlayQueue(qint64 id) override
    {
        return answer(u"shufflePlayQueue %1"_s.arg(id));
    }
    QCoro::Task<PlayQueueSnapshot> unshufflePlayQueue(qint64 id) override
    {
        return answer(u"unshufflePlayQueue %1"_s.arg(id));
    }
    QCoro::Task<PlayQueueSnapshot> refreshPlayQueue(qint64 id, qint64 itemCount,
                                                    std::optional<QString> centeredOn) override
    {
        return answer(
            u"refreshPlayQueue %1 window=%2 center=%3"_s.arg(id).arg(itemCount).arg(centeredOn.value_or(u"-"_s)));
    }
    QCoro::Task<PlayQueueSnapshot> addAlbumToQueue(QString albumID, qint64 playQueueID, bool playNext) override
    {
        return answer(u"addAlbumToQueue %1 %2 next=%3"_s.arg(albumID).arg(playQueueID).arg(playNext));
    }
    QCoro::Task<PlayQueueSnapshot> addPlaylistToQueue(QString playlistID, qint64 playQueueID, bool playNext) override
    {
        return answer(u"addPlaylistToQueue %1 %2 next=%3"_s.arg(playlistID).arg(playQueueID).arg(playNext));
    }
    QCoro::Task<PlayQueueSnapshot> addStationToQueue(QString stationKey, qint64 playQueueID, bool playNext) override
    {
        return answer(u"addStationToQueue %1 %2 next=%3"_s.arg(stationKey).arg(playQueueID).arg(playNext));
    }
    QCoro::Task<PlayQueueSnapshot> createTrackListPlayQueue(QList<MediaTrack> tracks) override
    {
        return answer(u"createTrackListPlayQueue "_s + idsOf(tracks));
    }
    QCoro::Task<PlayQueueSnapshot> addTracksToQueue(QList<MediaTrack> tracks, qint64 playQueueID,
                                                    bool playNext) override
    {
        return answer(u"addTracksToQueue %1 %2 next=%3"_s.arg(idsOf(tracks)).arg(playQueueID).arg(playNext));
    }
    QCoro::Task<PlayQueueSnapshot> removeQueueItem(qint64 playQueueID, QString item, qint64 itemCount) override
    {
        return answer(u"removeQueueItem %1 %2 window=%3"_s.arg(playQueueID).arg(item).arg(itemCount));
    }
    QCoro::Task<PlayQueueSnapshot> moveQueueItem(qint64 playQueueID, QString item, std::optional<QString> after,
                                                 qint64 itemCount) override
    {
        return answer(u"moveQueueItem %1 %2 after=%3 window=%4"_s.arg(playQueueID)
                          .arg(item, after.value_or(u"-"_s))
                          .arg(itemCount));
    }

    static QString idsOf(const QList<MediaTrack> &tracks)
    {
        QStringList ids;
        for (const MediaTrack &track : tracks)
            ids.append(track.id);
        return ids.join(u',');
    }
    // The error every failing call throws.
    static NetworkError failure() { return NetworkError(NetworkError::Code::timedOut); }

private:
    QCoro::Task<> enter(QString call)
    {
        calls.append(call);
        if (hold) {
            const Completion<bool> gate;
            m_held.push_back(gate);
            co_await gate;
        }
        for (const QString &prefix : failing)
            if (call.startsWith(prefix))
                throw failure();
    }
    QCoro::Task<PlayQueueSnapshot> answer(QString call)
    {
        auto gate = enter(call);
        co_await gate;
        if (!snapshot)
            throw failure();
        co_return snapshot(call);
    }

    std::deque<Completion<bool>> m_held;
};

// Tracks "a", "b", ... with their own stream URLs.
inline QList<MediaTrack> makeTracks(const QStringList &ids)
{
    QList<MediaTrack> tracks;
    for (const QString &id : ids)
        tracks.append(makeTrack(id));
    return tracks;
}

// A server queue's tracks: each carries its own item id, as Plex gives them.
inline QList<MediaTrack> serverTracks(const QStringList &ids)
{
    QList<MediaTrack> tracks = makeTracks(ids);
    for (MediaTrack &track : tracks)
        track.playQueueItemID = u"item-"_s + track.id;
    return tracks;
}

inline PlayQueueSnapshot makeSnapshot(int id, QList<MediaTrack> tracks, std::optional<QString> selected = std::nullopt,
                                      int totalCount = -1, bool shuffled = false)
{
    PlayQueueSnapshot snapshot;
    snapshot.id = id;
    snapshot.totalCount = totalCount < 0 ? int(tracks.size()) : totalCount;
    snapshot.selectedTrackID = std::move(selected);
    snapshot.version = 1;
    snapshot.isShuffled = shuffled;
    snapshot.tracks = std::move(tracks);
    return snapshot;
}

inline QStringList idsOf(const QList<MediaTrack> &tracks)
{
    QStringList ids;
    for (const MediaTrack &track : tracks)
        ids.append(track.id);
    return ids;
}

// Stands in for the player and the library: every call is written down (an error's text as
// well); a start of play may be held until the test lets it finish.
class RecordingHost : public QueueHost {
public:
    std::shared_ptr<FakeQueueService> service = std::make_shared<FakeQueueService>();
    QStringList calls;
    QStringList errors;
    bool holdPlay = false;

    void finishPlay()
    {
        const Completion<bool> gate = m_playing.front();
        m_playing.pop_front();
        gate.resolve(true);
        waitUntilIdle();
    }

    std::shared_ptr<MediaService> mediaService() const override { return service; }
    QCoro::Task<> playTrack(MediaTrack track, TrackStart start) override
    {
        calls.append(u"play "_s + track.id + (start == TrackStart::afterEnd ? u" after end"_s : QString()));
        if (holdPlay) {
            const Completion<bool> gate;
            m_playing.push_back(gate);
            co_await gate;
        }
    }
    void prebufferNext(std::optional<MediaTrack> track) override
    {
        calls.append(u"prebuffer "_s + (track ? track->id : u"-"_s));
    }
    void stopForEmptyQueue() override { calls.append(u"stop"_s); }
    void pauseAtEndOfQueue() override { calls.append(u"pause at end"_s); }
    bool awaitsTrackAfter(const MediaTrack &) const override { return false; }
    QString nowPlayingTitle() const override { return u"Title"_s; }
    void refreshSuggestions(const QList<MediaTrack> &order) override
    {
        calls.append(u"suggestions "_s + idsOf(order).join(u' '));
    }
    void resetSuggestions() override { calls.append(u"no suggestions"_s); }
    void beginLoad() override { calls.append(u"begin load"_s); }
    void endLoad() override { calls.append(u"end load"_s); }
    void showError(std::exception_ptr error) override
    {
        calls.append(u"banner"_s);
        errors.append(describeError(error));
    }
    std::optional<PlexServer> selectedPlexServer() const override { return std::nullopt; }

private:
    std::deque<Completion<bool>> m_playing;
};

// The queue on the engine with the fake player, a library store and the fake backend. The
// shuffle draws 0 every time, which turns the shuffled part into a rotation by one:
// b c d e -> c d e b.
class QueueFixture : public EngineFixture {
protected:
    QueueFixture()
    {
        context.setMediaService(service);
        delegate.onWillPlayTrack = [this](const MediaTrack &track) { library.refreshRelatedAlbums(track); };
        queue.setObserver(&changeCounter);
    }

    // A local queue of `ids` with `currentID` playing.
    void playLocal(const QStringList &ids, const QString &currentID)
    {
        queue.replacePlaybackQueue(makeTracks(ids), currentID);
        queue.playCurrentQueueTrack();
        waitUntilIdle();
        ready();
        changes = 0;
    }
    QStringList order() const { return idsOf(queue.playbackQueue()); }
    QStringList canonical() const { return idsOf(queue.orderedPlaybackQueue()); }
    QString current() const
    {
        const auto track = queue.currentTrack();
        return track ? track->id : QString();
    }
    QString engineTrack() const { return engine.currentTrack() ? engine.currentTrack()->id : QString(); }
    QString bannerText() const { return library.libraryLoadError() ? library.libraryLoadError()->message : QString(); }
    // The track the engine holds ready for the next start, once its loads have answered.
    QString prebuffered()
    {
        while (platform->completePlayability()) {}
        waitUntilIdle();
        return engine.prebufferedTrackID().value_or(QString());
    }
    static QString failureText() { return describeError(FakeQueueService::failure()); }

    std::shared_ptr<FakeQueueService> service = std::make_shared<FakeQueueService>();
    LibraryStore library{context};
    QueueManager queue{makeStoreQueueHost(context, &engine, &library), clock, [](quint64) -> quint64 { return 0; }};
    int changes = 0;
    // Counts the queue's reports of an edit in `changes`.
    struct ChangeCounter : QueueObserver {
        explicit ChangeCounter(int &count) : count(count) {}
        void queueDidChange() override { ++count; }
        void userQueueStarted() override {}
        int &count;
    } changeCounter{changes};
};

} // namespace lunavo::testing
