#pragma once

#include "OperationCount.h"
#include "PlayQueueModel.h"
#include "QueueHost.h"
#include "QueueLoads.h"
#include "QueueOperationChain.h"
#include "QueueRequests.h"
#include "ServerQueueEdits.h"
#include "ServerQueueReorder.h"
#include "StationContinuation.h"
#include "core/CancelToken.h"
#include "core/Clock.h"
#include "core/Worker.h"
#include "core/PlexRecords.h"
#include "core/Records.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

namespace lunavo {

class MediaService;
class StoreContext;

// The one play queue: its canonical order, the play order derived from it (shuffled or
// not), the current position, the link to a play queue kept on a server, and the
// requests that load, extend, edit and move through it. Main thread only.
// What the queue tells its owner (the application state, which saves the queue and counts
// unplayable tracks).
class QueueObserver {
public:
    // After an edit of the queue: a new queue, a removal, clearing, a server answer installed.
    virtual void queueDidChange() = 0;
    // The user started a queue of their own: a play request or local files played.
    virtual void userQueueStarted() = 0;

protected:
    ~QueueObserver() = default;
};

class QueueManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<lunavo::MediaTrack> visiblePlayQueue READ visiblePlayQueue NOTIFY visiblePlayQueueChanged)
    Q_PROPERTY(bool isQueueOperationInProgress READ isQueueOperationInProgress NOTIFY isQueueOperationInProgressChanged)
    Q_PROPERTY(bool isShuffleEnabled READ isShuffleEnabled NOTIFY isShuffleEnabledChanged)
    Q_PROPERTY(
        bool isShuffleOperationInProgress READ isShuffleOperationInProgress NOTIFY isShuffleOperationInProgressChanged)
    Q_PROPERTY(
        bool isQueueReorderSyncInProgress READ isQueueReorderSyncInProgress NOTIFY isQueueReorderSyncInProgressChanged)
    Q_PROPERTY(
        bool isStationContinuationEnabled READ isStationContinuationEnabled NOTIFY isStationContinuationEnabledChanged)
    Q_PROPERTY(QString pendingPlaybackID READ pendingPlaybackIDText NOTIFY pendingPlaybackIDChanged)
    Q_PROPERTY(QString pendingPlaybackSource READ pendingPlaybackSourceText NOTIFY pendingPlaybackSourceChanged)
    Q_PROPERTY(int currentQueueIndex READ currentQueueIndex NOTIFY currentQueueIndexChanged)
    // Derived values; they change with the published state above.
    Q_PROPERTY(bool canGoToPreviousTrack READ canGoToPreviousTrack NOTIFY queueStateChanged)
    Q_PROPERTY(bool canGoToNextTrack READ canGoToNextTrack NOTIFY queueStateChanged)
    Q_PROPERTY(bool canShuffle READ canShuffle NOTIFY queueStateChanged)
    Q_PROPERTY(bool canToggleStationContinuation READ canToggleStationContinuation NOTIFY queueStateChanged)

public:
    using RandomSource = PlayQueueModel::RandomSource;

    // `clock` times the reorder debounce; `random` defaults to the system generator. The queue
    // owns `host` (makeStoreQueueHost: the backend, engine and library store of the application).
    explicit QueueManager(std::unique_ptr<QueueHost> host, Clock &clock = Clock::system(), RandomSource random = {},
                          QObject *parent = nullptr);
    // `host` outlives the queue manager.
    explicit QueueManager(QueueHost &host, Clock &clock = Clock::system(), RandomSource random = {},
                          QObject *parent = nullptr);
    ~QueueManager() override;

    // Published state.
    const QList<MediaTrack> &visiblePlayQueue() const { return m_visiblePlayQueue; }
    bool isQueueOperationInProgress() const { return m_operations.isBusy(); }
    bool isShuffleEnabled() const { return m_isShuffleEnabled; }
    bool isShuffleOperationInProgress() const { return m_isShuffleOperationInProgress; }
    bool isQueueReorderSyncInProgress() const { return m_isQueueReorderSyncInProgress; }
    bool isStationContinuationEnabled() const { return m_isStationContinuationEnabled; }
    const std::optional<QString> &pendingPlaybackID() const { return m_pendingPlaybackID; }
    const std::optional<QString> &pendingPlaybackSource() const { return m_pendingPlaybackSource; }
    QString pendingPlaybackIDText() const { return m_pendingPlaybackID.value_or(QString()); }
    QString pendingPlaybackSourceText() const { return m_pendingPlaybackSource.value_or(QString()); }
    int currentQueueIndex() const { return m_model.currentIndex(); }

    // The queue itself.
    const QList<MediaTrack> &orderedPlaybackQueue() const { return m_model.orderedPlaybackQueue(); }
    const QList<MediaTrack> &playbackQueue() const { return m_model.playbackQueue(); }
    // Raised by every change of the play order.
    quint64 playbackQueueRevision() const { return m_model.playOrderRevision(); }
    // The moves and removals that made the play order of now out of the one at `revision`;
    // none when it was replaced since then.
    std::optional<QList<PlayQueueModel::PlayOrderEdit>> playbackQueueEditsSince(quint64 revision) const
    {
        return m_model.playOrderEditsSince(revision);
    }
    std::optional<qint64> playQueueID() const { return m_model.playQueueID(); }
    std::optional<int> playQueueVersion() const { return m_model.playQueueVersion(); }
    int playQueueTotalCount() const { return m_model.playQueueTotalCount(); }
    QueueContinuationMode continuationMode() const { return m_model.continuationMode(); }
    bool hasStationQueuePrefetchTask() const { return m_continuation.hasPrefetch(); }
    bool hasQueuedQueueOperationTask() const { return m_chain.hasPending(); }

    // Derived values, computed at every read.
    std::optional<MediaTrack> currentTrack() const { return m_model.current(); }
    std::optional<MediaTrack> nextTrack() const { return m_model.next(); }
    bool canGoToPreviousTrack() const;
    bool canGoToNextTrack() const;
    bool canShuffle() const;
    bool canToggleStationContinuation() const;

    // Who hears of saved-worthy changes; the owner outlives the queue or clears it first.
    void setObserver(QueueObserver *observer) { m_observer = observer; }
    QueueObserver *observer() const { return m_observer; }

    // Loading and local edits.
    void resetQueue();
    // `currentIndex`, when the track there has `currentTrackID`, names which copy of a track
    // queued more than once was current.
    void restorePersistedQueue(const QList<MediaTrack> &tracks, std::optional<QString> currentTrackID,
                               bool isShuffleEnabled, std::optional<int> currentIndex = std::nullopt);
    void replaceLocalQueue(const QList<MediaTrack> &tracks, bool startPlayback);
    void insertLocalTracksNext(const QList<MediaTrack> &tracks);
    void appendLocalTracks(const QList<MediaTrack> &tracks);
    void replacePlaybackQueue(const QList<MediaTrack> &tracks, std::optional<QString> keepingTrackID);

    // Another server was chosen on the backend: the queue stops being the old server's play
    // queue and becomes a client queue of the same tracks, the current one playing on. What
    // was asked of the old server's queue and has not answered yet installs nothing (logged as
    // dropped) and no longer keeps the queue busy, a reorder not yet pushed is dropped, and a
    // play request under way loads a client queue.
    void leaveServerQueue();

    // Navigation.
    void playCurrentQueueTrack();
    void advanceToNextTrack();
    void goToPreviousTrack();
    void handleTrackEnded();

    // Station continuation.
    void toggleStationContinuation();

    // Edits from the queue list. Select and local removal act at once; a removal on a server
    // queue and clearing the upcoming tracks run as serialized operations, one after another.
    // A row of the list names its own entry: `position` in the play order counts when the
    // track there has the id; an id alone means the first track with it.
    void selectPlayQueueTrack(const QString &id, std::optional<int> position = std::nullopt);
    void removePlayQueueTrack(const QString &id, std::optional<int> position = std::nullopt);
    void clearUpcomingPlayQueueTracks();
    // Moves an upcoming track in front of `before` (to the end when none); a server queue
    // is brought into the new order 350 ms after the last move of a burst.
    void movePlayQueueTrack(const QString &id, std::optional<QString> before,
                            std::optional<int> sourcePosition = std::nullopt,
                            std::optional<int> beforePosition = std::nullopt);
    qint64 queuedServerQueueReorderRevision() const { return m_reorder.queuedRevision(); }
    qint64 syncedServerQueueReorderRevision() const { return m_reorder.syncedRevision(); }
    bool isFlushingServerQueueReorder() const { return m_reorder.isFlushing(); }

    // Shuffle: a local queue flips at once; a server queue flips optimistically and rolls
    // back when the server refuses.
    void toggleShuffle();

    // Play requests: return at once, load in a task of their own.
    void playAlbum(const MediaAlbum &album, std::optional<QString> source = std::nullopt);
    void playPlaylist(const MediaPlaylist &playlist);
    void playStation(const MediaStation &station);
    void playTracks(const QList<MediaTrack> &tracks, std::optional<QString> startingAt = std::nullopt);
    // Station suggestions under the queue; Plex only (selected server and account token),
    // otherwise nothing happens.
    void playStationRecommendation(const MediaStationRecommendation &recommendation);

    // Enqueue requests: after the current track (playNext) or at the end.
    void enqueueAlbum(const MediaAlbum &album, bool playNext);
    void enqueuePlaylist(const MediaPlaylist &playlist, bool playNext);
    void enqueueStation(const MediaStation &station, bool playNext);
    void enqueueTracks(const QList<MediaTrack> &tracks, bool playNext);
    void enqueueStationRecommendation(const MediaStationRecommendation &recommendation, bool playNext);

Q_SIGNALS:
    // Every assignment of a published property emits, changed or not.
    void visiblePlayQueueChanged();
    void isQueueOperationInProgressChanged();
    void isShuffleEnabledChanged();
    void isShuffleOperationInProgressChanged();
    void isQueueReorderSyncInProgressChanged();
    void isStationContinuationEnabledChanged();
    void pendingPlaybackIDChanged();
    void pendingPlaybackSourceChanged();
    void currentQueueIndexChanged();
    void queueStateChanged();

private:
    using Operation = QueueOperationChain::Operation;
    // Answers the helpers' interfaces, each with the queue manager's own function.
    class HelperTargets;

    QueueManager(std::unique_ptr<QueueHost> ownHost, QueueHost *host, Clock &clock, RandomSource random,
                 QObject *parent);

    // What an answer was asked for: the queue as it stood (every replacement of the queue
    // raises the epoch) and the backend asked. An answer for a queue or a backend that is gone
    // installs, rolls back and pauses nothing.
    struct QueueTicket {
        quint64 queueEpoch = 0;
        std::shared_ptr<MediaService> service;
    };
    bool isCurrent(const QueueTicket &ticket) const;
    // Whether the queue as it stands now is still the current one when asked.
    std::function<bool()> stillCurrent() const;

    // Publishing. Published properties announce every assignment; those the derived values
    // read also announce the derived values.
    template <typename T>
    void publish(T &field, T value, void (QueueManager::*changed)(), bool affectsDerivedValues)
    {
        field = std::move(value);
        Q_EMIT(this->*changed)();
        if (affectsDerivedValues)
            Q_EMIT queueStateChanged();
    }
    void setVisiblePlayQueue(QList<MediaTrack> queue)
    {
        // The list shown before may be the last holder of a replaced queue's tracks.
        QList<MediaTrack> shown = std::exchange(m_visiblePlayQueue, {});
        publish(m_visiblePlayQueue, std::move(queue), &QueueManager::visiblePlayQueueChanged, true);
        releaseOnWorkerIfLast(std::move(shown));
    }
    // The shown list shares the play order; letting go of it before an edit lets the model edit
    // in place instead of copying the whole queue.
    void letGoOfShownQueue() { m_visiblePlayQueue = QList<MediaTrack>(); }
    // The busy flag is read off m_operations; every change of its count is announced.
    void announceQueueOperations()
    {
        Q_EMIT isQueueOperationInProgressChanged();
        Q_EMIT queueStateChanged();
    }
    void setIsShuffleEnabled(bool value)
    {
        publish(m_isShuffleEnabled, value, &QueueManager::isShuffleEnabledChanged, false);
    }
    void setIsShuffleOperationInProgress(bool value)
    {
        publish(m_isShuffleOperationInProgress, value, &QueueManager::isShuffleOperationInProgressChanged, true);
    }
    void setIsQueueReorderSyncInProgress(bool value)
    {
        publish(m_isQueueReorderSyncInProgress, value, &QueueManager::isQueueReorderSyncInProgressChanged, false);
    }
    void setIsStationContinuationEnabled(bool value)
    {
        publish(m_isStationContinuationEnabled, value, &QueueManager::isStationContinuationEnabledChanged, true);
    }
    void setPendingPlaybackID(std::optional<QString> id)
    {
        publish(m_pendingPlaybackID, std::move(id), &QueueManager::pendingPlaybackIDChanged, false);
    }
    void setPendingPlaybackSource(std::optional<QString> source)
    {
        publish(m_pendingPlaybackSource, std::move(source), &QueueManager::pendingPlaybackSourceChanged, false);
    }
    void setCurrentQueueIndex(int index);
    void publishQueue();
    void notifyQueueDidChange();

    // The model.
    bool isServerManagedQueue() const;
    void replacePlaybackQueue(const PlayQueueSnapshot &snapshot, QueueContinuationMode continuationMode);
    // `inServerOrder` plays the snapshot's order as it stands, shuffle flag or not.
    void applyServerSnapshot(const PlayQueueSnapshot &snapshot, const KeptEntry &kept,
                             std::optional<QueueContinuationMode> continuationMode, bool inServerOrder = false);
    void applyPlaybackOrder(const KeptEntry &kept);
    void rebuildPlaybackOrder(const KeptEntry &kept, bool shuffle);
    // `tracks` in the wanted play order, with the entry at `currentIndex` current.
    void applyLocalQueueEdit(QList<MediaTrack> tracks, int currentIndex);
    void insertLocalTracks(const QList<MediaTrack> &tracks, bool next);
    void cancelPendingQueueWork();
    // The queue keeps its tracks and position but no longer names a server play queue.
    void unlinkFromServer();
    // Whether another server was chosen since the call.
    std::function<bool()> serverSwitchedSince() const;
    // Whether the queue current at the call was left because another server was chosen, before
    // anything else replaced it: why an answer about it was dropped.
    std::function<bool()> leftByServerSwitch() const;

    // Navigation.
    // `announce`, when given, is logged with the title that plays.
    QCoro::Task<> playCurrentTrack(QString announce = {}, TrackStart start = TrackStart::play);
    // After a track ended, the move on is logged and the next track starts as the user last asked.
    void startPlayingCurrentTrack(bool afterEnd);
    void advance(bool trackEnded);

    // Station continuation: m_continuation refills and prefetches.
    QCoro::Task<> playRefilledTrack(bool trackEnded, TrackStart start);
    void setStationContinuationEnabled(bool enabled);

    // Play and enqueue flows: m_requests runs them, these install what they bring.
    void startPlayRequest(PlayRequest request);
    void clearPendingPlayback(const QString &ifMatching);
    QCoro::Task<> installLoadedQueue(LoadedQueue loaded);
    void startEnqueue(EnqueueRequest request, bool playNext);
    QStringList addedBehindCurrent(const PlayQueueSnapshot &answer, bool playNext, const MediaTrack &anchor) const;
    void bringAfterCurrent(const QStringList &keys);
    void addEnqueued(const EnqueueAnswer &answer, std::optional<QueueContinuationMode> serverMode, bool playNext,
                     const MediaTrack &anchor);

    // Edits of a server queue: m_serverEdits sends them.
    void flipShuffle(bool enable, const KeptEntry &kept);
    // The server refused `flip`: the order as it stood comes back; the entry playing by then stays current.
    void restoreShuffle(const ShuffleFlip &flip);
    void installShuffled(const PlayQueueSnapshot &snapshot);
    // The current entry as a server answer keeps it: by its item id, else its track.
    KeptEntry currentServerEntry() const { return KeptEntry::of(currentTrack()); }

    // Serialized operations.
    // Runs one link of the chain: a pending reorder first, then the operation with the busy
    // flag up; a failure reaches the banner unless its queue was replaced.
    static QCoro::Task<> performQueueOperation(QPointer<QueueManager> self, Operation operation, CancelToken token);

    // Reordering: the move is applied at once; a server queue syncs through m_reorder.
    void applyOptimisticQueueMove(int sourceIndex, int targetIndex);

    std::unique_ptr<QueueHost> m_ownHost;
    QueueHost *m_host;
    PlayQueueModel m_model;
    QueueObserver *m_observer = nullptr;
    std::unique_ptr<HelperTargets> m_targets;
    // The helpers come after the model and their targets: they go first, and cancel what they
    // still run.
    QueueOperationChain m_chain;
    ServerQueueReorder m_reorder;
    StationContinuation m_continuation;
    QueueRequests m_requests;
    ServerQueueEdits m_serverEdits;
    // The serialized operations and shuffle flips in flight. Declared last, it goes first: what
    // the helpers cancel on their way out announces nothing.
    OperationCount m_operations;

    QList<MediaTrack> m_visiblePlayQueue;
    bool m_isShuffleEnabled = false;
    bool m_isShuffleOperationInProgress = false;
    bool m_isQueueReorderSyncInProgress = false;
    bool m_isStationContinuationEnabled = false;
    std::optional<QString> m_pendingPlaybackID;
    std::optional<QString> m_pendingPlaybackSource;
    quint64 m_queueEpoch = 0;
    // Raised by every start of play: a start that a newer one overtook leaves the prefetch to it.
    quint64 m_playRequest = 0;
    // Raised by every change of the chosen server.
    quint64 m_serverSwitches = 0;
    // Cancelled with the queue a server shuffle flip was asked for.
    CancelToken m_shuffleToken;
    // The queue epoch each change of the chosen server found, in order.
    QList<quint64> m_switchEpochs;
};

} // namespace lunavo
