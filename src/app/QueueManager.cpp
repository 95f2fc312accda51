#include "QueueManager.h"

#include "LibraryStore.h"
#include "core/Errors.h"
#include "core/LibraryLoadError.h"
#include "core/PlexLog.h"
#include "core/ReversibleTransaction.h"
#include "core/StoreContext.h"
#include "core/Task.h"
#include "playback/PlaybackEngine.h"
#include "plex/PlexService.h"

#include <QPointer>
#include <utility>
#include <vector>
#include <variant>

namespace lunavo {

namespace {

void logQueue(const QString &message)
{
    PlexLog::debug(message, PlexLog::LogCategory::queue);
}

// Thrown inside a play request whose backend is no longer the source.
struct ReplacedSource {
};

// The address of a track inside a server play queue.
QString itemKey(const MediaTrack &track)
{
    return track.playQueueItemID.value_or(track.id);
}

} // namespace

QueueManager::QueueManager(StoreContext &context, Clock &clock, RandomSource random, QObject *parent)
    : QObject(parent), m_context(context), m_clock(clock), m_model(std::move(random))
{
}

QueueManager::~QueueManager()
{
    if (m_stationQueuePrefetchTask)
        m_stationQueuePrefetchTask->cancel();
    if (m_serverQueueReorderTask)
        m_serverQueueReorderTask->cancel();
    if (m_queuedQueueOperationTask)
        m_queuedQueueOperationTask->token.cancel();
}

LibraryStore *QueueManager::libraryStore() const
{
    return m_context.libraryStore.as<LibraryStore>();
}

PlaybackEngine *QueueManager::engine() const
{
    return m_context.playbackEngine.data();
}

void QueueManager::showError(std::exception_ptr error)
{
    if (LibraryStore *library = libraryStore())
        library->setLibraryLoadError(LibraryLoadError(error));
}

// MARK: - Publishing

// Published properties announce every assignment; those the derived values read also
// announce the derived values.
template <typename T>
void QueueManager::publish(T &field, T value, void (QueueManager::*changed)(), bool affectsDerivedValues)
{
    field = std::move(value);
    Q_EMIT(this->*changed)();
    if (affectsDerivedValues)
        Q_EMIT queueStateChanged();
}

void QueueManager::setVisiblePlayQueue(QList<MediaTrack> queue)
{
    publish(m_visiblePlayQueue, std::move(queue), &QueueManager::visiblePlayQueueChanged, true);
}

void QueueManager::setIsQueueOperationInProgress(bool value)
{
    publish(m_isQueueOperationInProgress, value, &QueueManager::isQueueOperationInProgressChanged, true);
}

void QueueManager::setIsShuffleEnabled(bool value)
{
    publish(m_isShuffleEnabled, value, &QueueManager::isShuffleEnabledChanged, false);
}

void QueueManager::setIsShuffleOperationInProgress(bool value)
{
    publish(m_isShuffleOperationInProgress, value, &QueueManager::isShuffleOperationInProgressChanged, true);
}

void QueueManager::setIsQueueReorderSyncInProgress(bool value)
{
    publish(m_isQueueReorderSyncInProgress, value, &QueueManager::isQueueReorderSyncInProgressChanged, false);
}

void QueueManager::setIsStationContinuationEnabled(bool value)
{
    publish(m_isStationContinuationEnabled, value, &QueueManager::isStationContinuationEnabledChanged, true);
}

void QueueManager::setPendingPlaybackID(std::optional<QString> id)
{
    publish(m_pendingPlaybackID, std::move(id), &QueueManager::pendingPlaybackIDChanged, false);
}

void QueueManager::setPendingPlaybackSource(std::optional<QString> source)
{
    publish(m_pendingPlaybackSource, std::move(source), &QueueManager::pendingPlaybackSourceChanged, false);
}

void QueueManager::setCurrentQueueIndex(int index)
{
    m_model.setCurrentIndex(index);
    Q_EMIT currentQueueIndexChanged();
    Q_EMIT queueStateChanged();
}

void QueueManager::notifyQueueDidChange()
{
    if (queueDidChange)
        queueDidChange();
}

void QueueManager::publishQueue()
{
    setVisiblePlayQueue(m_model.playbackQueue());
    if (LibraryStore *library = libraryStore())
        library->refreshQueueStationRecommendations(m_model.playbackQueue());
    if (PlaybackEngine *player = engine())
        player->prebufferNextTrack(nextTrack());
    notifyQueueDidChange();
}

// MARK: - Derived values

std::optional<MediaTrack> QueueManager::currentTrack() const
{
    return m_model.current();
}

std::optional<MediaTrack> QueueManager::nextTrack() const
{
    return m_model.next();
}

bool QueueManager::canGoToPreviousTrack() const
{
    return m_model.currentIndex() > 0 && m_model.isIndexInside();
}

bool QueueManager::canGoToNextTrack() const
{
    if (!m_model.isIndexInside())
        return false;
    return !m_model.isOnLastTrack() || canContinueStationQueueFromTail();
}

bool QueueManager::canShuffle() const
{
    return m_model.largestCount() >= 2 && !m_isQueueOperationInProgress && !m_isShuffleOperationInProgress;
}

bool QueueManager::canToggleStationContinuation() const
{
    const auto &service = m_context.mediaService();
    return m_model.continuationMode() != QueueContinuationMode::finite && service && service->supportsServerManagedQueue()
        && m_model.playQueueID().has_value();
}

QueueManager::QueueTicket QueueManager::ticket() const
{
    return QueueTicket{m_queueEpoch, m_context.mediaService()};
}

bool QueueManager::isCurrent(const QueueTicket &ticket) const
{
    return ticket.queueEpoch == m_queueEpoch && ticket.service == m_context.mediaService();
}

bool QueueManager::isActiveService(const MediaService &service) const
{
    return m_context.mediaService().get() == &service;
}

bool QueueManager::isServerManagedQueue() const
{
    const auto &service = m_context.mediaService();
    return service && service->supportsServerManagedQueue() && m_model.playQueueID().has_value();
}

// MARK: - The model

void QueueManager::applyPlaybackOrder(std::optional<QString> keepingTrackID, int keptIndex)
{
    rebuildPlaybackOrder(std::move(keepingTrackID), m_isShuffleEnabled, keptIndex);
}

void QueueManager::rebuildPlaybackOrder(std::optional<QString> keepingTrackID, bool shuffle, int keptIndex)
{
    const PlayQueueModel::QueueEdit edit = m_model.reorder(std::move(keepingTrackID), shuffle, keptIndex);
    if (!edit.emptied) {
        setCurrentQueueIndex(edit.currentIndex);
        publishQueue();
        return;
    }
    setIsStationContinuationEnabled(false);
    setVisiblePlayQueue({});
    setCurrentQueueIndex(0);
    if (LibraryStore *library = libraryStore())
        library->resetQueueStationRecommendations();
    // An emptied queue must not leave the old track sounding: the engine stops, forgets the
    // track and reports the end of its timeline.
    if (PlaybackEngine *player = engine())
        player->resetForNewTrack();
    if (PlaybackEngine *player = engine())
        player->prebufferNextTrack(std::nullopt);
    notifyQueueDidChange();
}

void QueueManager::applyServerSnapshot(const PlayQueueSnapshot &snapshot, std::optional<QString> keepingTrackID,
                                       std::optional<QueueContinuationMode> continuationMode, bool inServerOrder)
{
    m_model.installSnapshot(snapshot);
    setIsShuffleEnabled(snapshot.isShuffled);
    if (continuationMode) {
        m_model.setContinuationMode(*continuationMode);
        setIsStationContinuationEnabled(*continuationMode != QueueContinuationMode::finite);
    } else if (m_model.continuationMode() == QueueContinuationMode::finite) {
        setIsStationContinuationEnabled(false);
    }
    rebuildPlaybackOrder(std::move(keepingTrackID), m_isShuffleEnabled && !inServerOrder);
}

void QueueManager::cancelPendingQueueWork()
{
    ++m_queueEpoch;
    cancelStationQueuePrefetch();
    if (m_queuedQueueOperationTask) {
        m_queuedQueueOperationTask->token.cancel();
        m_queuedQueueOperationTask.reset();
    }
    resetPendingServerQueueReorderState();
}

void QueueManager::replacePlaybackQueue(const PlayQueueSnapshot &snapshot, QueueContinuationMode continuationMode)
{
    cancelPendingQueueWork();
    std::optional<QString> kept = snapshot.selectedTrackID;
    if (!kept && !snapshot.tracks.isEmpty())
        kept = snapshot.tracks.first().id;
    applyServerSnapshot(snapshot, std::move(kept), continuationMode);
}

void QueueManager::replacePlaybackQueue(const QList<MediaTrack> &tracks, std::optional<QString> keepingTrackID)
{
    cancelPendingQueueWork();
    m_model.installLocal(tracks);
    setIsStationContinuationEnabled(false);
    applyPlaybackOrder(std::move(keepingTrackID));
}

void QueueManager::replaceLocalQueue(const QList<MediaTrack> &tracks, bool startPlayback)
{
    replacePlaybackQueue(tracks, tracks.isEmpty() ? std::nullopt : std::optional<QString>(tracks.first().id));
    if (startPlayback)
        startPlayingCurrentTrack(false);
}

void QueueManager::applyLocalQueueEdit(QList<MediaTrack> tracks, std::optional<QString> keepingTrackID)
{
    cancelPendingQueueWork();
    m_model.installLocalAsPlayed(std::move(tracks));
    setIsStationContinuationEnabled(false);
    setCurrentQueueIndex(std::max(0, m_model.indexOf(keepingTrackID)));
    publishQueue();
}

void QueueManager::insertLocalTracks(const QList<MediaTrack> &tracks, bool next)
{
    if (tracks.isEmpty())
        return;
    const std::optional<MediaTrack> current = currentTrack();
    if (!current) {
        replacePlaybackQueue(tracks, tracks.first().id);
        return;
    }
    QList<MediaTrack> edited = m_model.playbackQueue();
    const qsizetype at = next ? std::min(qsizetype(m_model.currentIndex()) + 1, edited.size()) : edited.size();
    for (qsizetype i = 0; i < tracks.size(); ++i)
        edited.insert(at + i, tracks.at(i));
    applyLocalQueueEdit(std::move(edited), current->id);
    logQueue(next ? QStringLiteral("Inserted %1 local track(s) next").arg(tracks.size())
                  : QStringLiteral("Appended %1 local track(s)").arg(tracks.size()));
}

void QueueManager::insertLocalTracksNext(const QList<MediaTrack> &tracks)
{
    insertLocalTracks(tracks, true);
}

void QueueManager::appendLocalTracks(const QList<MediaTrack> &tracks)
{
    insertLocalTracks(tracks, false);
}

void QueueManager::restorePersistedQueue(const QList<MediaTrack> &tracks, std::optional<QString> currentTrackID,
                                         bool isShuffleEnabled)
{
    if (tracks.isEmpty())
        return;
    ++m_queueEpoch;
    if (m_queuedQueueOperationTask) {
        m_queuedQueueOperationTask->token.cancel();
        m_queuedQueueOperationTask.reset();
    }
    m_model.installLocalAsPlayed(tracks);
    setIsStationContinuationEnabled(false);
    setIsShuffleEnabled(isShuffleEnabled);
    setCurrentQueueIndex(std::max(0, m_model.indexOf(currentTrackID)));
    publishQueue();
}

void QueueManager::resetQueue()
{
    m_model.clear();
    setVisiblePlayQueue({});
    setPendingPlaybackID(std::nullopt);
    setPendingPlaybackSource(std::nullopt);
    setCurrentQueueIndex(0);
    setIsShuffleEnabled(false);
    setIsShuffleOperationInProgress(false);
    setIsQueueOperationInProgress(false);
    setIsStationContinuationEnabled(false);
    ++m_queueEpoch;
    if (m_queuedQueueOperationTask) {
        m_queuedQueueOperationTask->token.cancel();
        m_queuedQueueOperationTask.reset();
    }
    resetPendingServerQueueReorderState();
    cancelStationQueuePrefetch();
    if (PlaybackEngine *player = engine())
        player->prebufferNextTrack(std::nullopt);
    notifyQueueDidChange();
}

// MARK: - Navigation

QCoro::Task<> QueueManager::playCurrentTrack()
{
    const std::optional<MediaTrack> track = currentTrack();
    if (!track)
        co_return;
    QPointer<QueueManager> self(this);
    if (QPointer<PlaybackEngine> player = engine()) {
        player->setCurrentTrack(*track);
        auto playing = player->playCurrentTrack();
        co_await playing;
        if (!self)
            co_return;
    }
    if (PlaybackEngine *player = engine())
        player->prebufferNextTrack(nextTrack());
    prefetchStationQueueLookaheadIfNeeded(*track);
}

void QueueManager::startPlayingCurrentTrack(bool logAdvance)
{
    QPointer<QueueManager> self(this);
    spawn(PlexLog::LogCategory::queue, QStringLiteral("Playback"), [self, logAdvance]() -> QCoro::Task<> {
        if (!self)
            co_return;
        auto playing = self->playCurrentTrack();
        co_await playing;
        if (self && logAdvance) {
            const PlaybackEngine *player = self->engine();
            logQueue(QStringLiteral("Auto-advanced to ") + (player ? player->nowPlaying().trackName : QString()));
        }
    });
}

void QueueManager::playCurrentQueueTrack()
{
    if (currentTrack())
        startPlayingCurrentTrack(false);
}

void QueueManager::advanceToNextTrack()
{
    if (m_model.currentIndex() < 0 || m_model.currentIndex() >= m_model.playbackQueue().size())
        return;
    if (m_model.currentIndex() != m_model.playbackQueue().size() - 1) {
        setCurrentQueueIndex(m_model.currentIndex() + 1);
        startPlayingCurrentTrack(false);
        return;
    }
    if (!canContinueStationQueueFromTail())
        return;
    const std::optional<MediaTrack> current = currentTrack();
    const std::optional<QString> after = current ? std::optional<QString>(current->id) : std::nullopt;
    QPointer<QueueManager> self(this);
    spawn(PlexLog::LogCategory::queue, QStringLiteral("Station continuation"), [self, after]() -> QCoro::Task<> {
        if (!self)
            co_return;
        auto refill = self->continueStationQueueFromTail(after);
        const Refill outcome = co_await refill;
        if (self && outcome == Refill::advanced)
            self->notifyQueueDidChange();
    });
}

void QueueManager::goToPreviousTrack()
{
    if (!canGoToPreviousTrack())
        return;
    setCurrentQueueIndex(m_model.currentIndex() - 1);
    startPlayingCurrentTrack(false);
}

void QueueManager::handleTrackEnded()
{
    if (m_model.currentIndex() < 0 || m_model.currentIndex() >= m_model.playbackQueue().size())
        return;
    if (m_model.currentIndex() != m_model.playbackQueue().size() - 1) {
        setCurrentQueueIndex(m_model.currentIndex() + 1);
        startPlayingCurrentTrack(true);
        return;
    }
    if (!canContinueStationQueueFromTail()) {
        if (PlaybackEngine *player = engine())
            player->pauseAtEndOfQueue();
        return;
    }
    const std::optional<QString> after = currentTrack()->id;
    QPointer<QueueManager> self(this);
    spawn(PlexLog::LogCategory::queue, QStringLiteral("Station continuation"), [self, after]() -> QCoro::Task<> {
        if (!self)
            co_return;
        auto refill = self->continueStationQueueFromTail(after);
        const Refill outcome = co_await refill;
        if (!self)
            co_return;
        PlaybackEngine *player = self->engine();
        if (outcome == Refill::advanced) {
            self->notifyQueueDidChange();
            logQueue(QStringLiteral("Auto-advanced to ") + (player ? player->nowPlaying().trackName : QString()));
        } else if (outcome == Refill::endOfQueue && player) {
            // A refill the queue moved past pauses nothing: another track plays now.
            player->pauseAtEndOfQueue();
        }
    });
}

// MARK: - Station continuation

bool QueueManager::canContinueStationQueueFromTail() const
{
    if (m_model.continuationMode() == QueueContinuationMode::finite)
        return false;
    const auto &service = m_context.mediaService();
    if (!service || !service->supportsServerManagedQueue() || !m_model.playQueueID() || !m_isStationContinuationEnabled)
        return false;
    return m_model.currentIndex() >= 0 && m_model.currentIndex() == m_model.playbackQueue().size() - 1;
}

int QueueManager::stationContinuationWindow() const
{
    return m_model.requestWindow() + stationContinuationLookaheadCount;
}

QCoro::Task<QueueManager::Refill> QueueManager::continueStationQueueFromTail(std::optional<QString> after)
{
    if (!canContinueStationQueueFromTail() || !m_model.playQueueID() || !after)
        co_return Refill::endOfQueue;
    QPointer<QueueManager> self(this);
    const QueueTicket asked = ticket();
    // The queue moved on while the request ran: another track is current now.
    const auto superseded = [&] {
        const std::optional<MediaTrack> now = currentTrack();
        return !isCurrent(asked) || !now || now->id != *after;
    };
    const std::optional<MediaTrack> current = currentTrack();
    const std::optional<QString> center = current ? std::optional<QString>(itemKey(*current)) : std::nullopt;
    const std::shared_ptr<MediaService> service = m_context.mediaService();
    PlayQueueSnapshot snapshot;
    try {
        auto refresh = service->refreshPlayQueue(*m_model.playQueueID(), stationContinuationWindow(), center);
        snapshot = co_await refresh;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self || superseded())
            co_return Refill::superseded;
        showError(error);
        logQueue(QStringLiteral("Station queue refresh failed: ") + describeError(error));
        co_return Refill::endOfQueue;
    }
    if (!self || superseded())
        co_return Refill::superseded;
    if (PlayQueueModel::indexIn(snapshot.tracks, after) < 0) {
        logQueue(QStringLiteral("Station queue refresh did not include current track ") + *after);
        co_return Refill::endOfQueue;
    }
    applyServerSnapshot(snapshot, after, std::nullopt);
    if (m_model.currentIndex() >= 0 && m_model.currentIndex() < m_model.playbackQueue().size() - 1
        && m_model.playbackQueue().at(m_model.currentIndex()).id == *after) {
        setCurrentQueueIndex(m_model.currentIndex() + 1);
        auto playing = playCurrentTrack();
        co_await playing;
        co_return Refill::advanced;
    }
    co_return Refill::endOfQueue;
}

void QueueManager::cancelStationQueuePrefetch()
{
    if (m_stationQueuePrefetchTask) {
        m_stationQueuePrefetchTask->cancel();
        m_stationQueuePrefetchTask.reset();
    }
}

void QueueManager::prefetchStationQueueLookaheadIfNeeded(const MediaTrack &track)
{
    if (!canContinueStationQueueFromTail() || !m_model.playQueueID()) {
        cancelStationQueuePrefetch();
        return;
    }
    const qint64 playQueueID = *m_model.playQueueID();
    const QString center = itemKey(track);
    cancelStationQueuePrefetch();
    const CancelToken token;
    m_stationQueuePrefetchTask = token;
    QPointer<QueueManager> self(this);
    spawn(PlexLog::LogCategory::queue, QStringLiteral("Station queue prefetch"),
          [self, playQueueID, center, trackID = track.id, token]() -> QCoro::Task<> {
              if (!self)
                  co_return;
              auto prefetch = self->runStationQueuePrefetch(playQueueID, center, trackID, token);
              co_await prefetch;
          });
}

QCoro::Task<> QueueManager::runStationQueuePrefetch(qint64 playQueueID, QString centerItem, QString trackID,
                                                   CancelToken token)
{
    QPointer<QueueManager> self(this);
    const std::shared_ptr<MediaService> service = m_context.mediaService();
    if (!service)
        co_return;
    PlayQueueSnapshot snapshot;
    try {
        auto refresh = service->refreshPlayQueue(playQueueID, stationContinuationWindow(), centerItem);
        snapshot = co_await refresh;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self || token.isCancelled())
            co_return;
        logQueue(QStringLiteral("Station queue prefetch failed: ") + describeError(error));
        m_stationQueuePrefetchTask.reset();
        co_return;
    }
    if (!self || token.isCancelled())
        co_return;
    const std::optional<MediaTrack> current = currentTrack();
    if (!current || current->id != trackID || m_model.currentIndex() != m_model.playbackQueue().size() - 1
        || PlayQueueModel::indexIn(snapshot.tracks, trackID) < 0)
        co_return;
    applyServerSnapshot(snapshot, trackID, std::nullopt);
    if (!token.isCancelled())
        m_stationQueuePrefetchTask.reset();
}

void QueueManager::setStationContinuationEnabled(bool enabled)
{
    setIsStationContinuationEnabled(enabled && m_model.continuationMode() != QueueContinuationMode::finite);
    if (m_isStationContinuationEnabled) {
        if (const std::optional<MediaTrack> current = currentTrack()) {
            prefetchStationQueueLookaheadIfNeeded(*current);
            return;
        }
    }
    cancelStationQueuePrefetch();
}

void QueueManager::toggleStationContinuation()
{
    if (!canToggleStationContinuation())
        return;
    QPointer<QueueManager> self(this);
    // The switch runs even when the queue was replaced meanwhile: it then leaves continuation off.
    enqueueQueueOperation([self](CancelToken) -> QCoro::Task<> {
        if (!self)
            co_return;
        self->setStationContinuationEnabled(!self->m_isStationContinuationEnabled);
        logQueue(self->m_isStationContinuationEnabled ? QStringLiteral("Station continuation enabled")
                                                      : QStringLiteral("Station continuation disabled"));
    });
}

// MARK: - Play requests

void QueueManager::startPlayRequest(QString pendingID, std::function<QCoro::Task<>(QueueManager &)> flow)
{
    setPendingPlaybackID(pendingID);
    QPointer<QueueManager> self(this);
    spawn(PlexLog::LogCategory::queue, QStringLiteral("Play request"),
          [self, pendingID, flow = std::move(flow)]() -> QCoro::Task<> {
              if (!self)
                  co_return;
              auto running = flow(*self);
              co_await running;
              if (self)
                  self->clearPendingPlayback(pendingID);
          });
}

void QueueManager::clearPendingPlayback(const QString &ifMatching)
{
    if (!m_pendingPlaybackID || *m_pendingPlaybackID != ifMatching)
        return;
    setPendingPlaybackID(std::nullopt);
    setPendingPlaybackSource(std::nullopt);
}

void QueueManager::playAlbum(const MediaAlbum &album, std::optional<QString> source)
{
    // The source names the album section whose tile started the request.
    setPendingPlaybackSource(std::move(source));
    startPlayRequest(QStringLiteral("album-") + album.id, [album](QueueManager &queue) { return queue.playAlbumSelection(album); });
}

void QueueManager::playPlaylist(const MediaPlaylist &playlist)
{
    startPlayRequest(QStringLiteral("playlist-") + playlist.id, [playlist](QueueManager &queue) { return queue.playPlaylistSelection(playlist); });
}

void QueueManager::playStation(const MediaStation &station)
{
    startPlayRequest(QStringLiteral("station-") + station.id, [station](QueueManager &queue) { return queue.playStationSelection(station); });
}

void QueueManager::playTracks(const QList<MediaTrack> &tracks, std::optional<QString> startingAt)
{
    if (tracks.isEmpty())
        return;
    const QString startID = startingAt.value_or(tracks.first().id);
    startPlayRequest(QStringLiteral("track-") + startID, [tracks, startingAt](QueueManager &queue) {
        return queue.playTrackSelection(tracks, startingAt);
    });
}

void QueueManager::beginSelectionFlow(const QString &firstLine)
{
    if (LibraryStore *library = libraryStore()) {
        library->beginPlaybackLoad();
        library->setLibraryLoadError(std::nullopt);
    }
    logQueue(firstLine);
}

void QueueManager::failSelectionFlow(const QString &prefix, std::exception_ptr error)
{
    showError(error);
    logQueue(prefix + describeError(error));
    if (LibraryStore *library = libraryStore())
        library->endPlaybackLoad();
}

QCoro::Task<> QueueManager::runSelectionFlow(QString firstLine, QString failurePrefix, SelectionLoad load)
{
    QPointer<QueueManager> self(this);
    beginSelectionFlow(firstLine);
    const std::shared_ptr<MediaService> service = m_context.mediaService();
    bool play = false;
    try {
        auto loading = load(*service);
        play = co_await loading;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self)
            co_return;
        // A failure of a backend that is no longer the source concerns nothing shown now.
        if (isActiveService(*service))
            failSelectionFlow(failurePrefix, error);
        else if (LibraryStore *library = libraryStore())
            library->endPlaybackLoad();
        co_return;
    }
    if (!self)
        co_return;
    if (!play) {
        if (LibraryStore *library = libraryStore())
            library->endPlaybackLoad();
        co_return;
    }
    auto playing = playLoadedQueue();
    co_await playing;
}

QCoro::Task<> QueueManager::playLoadedQueue()
{
    QPointer<QueueManager> self(this);
    auto playing = playCurrentTrack();
    co_await playing;
    if (!self)
        co_return;
    const PlaybackEngine *player = engine();
    logQueue(QStringLiteral("Now playing ") + (player ? player->nowPlaying().trackName : QString()));
    if (LibraryStore *library = libraryStore())
        library->endPlaybackLoad();
}

void QueueManager::installLoadedSnapshot(const PlayQueueSnapshot &snapshot)
{
    replacePlaybackQueue(snapshot, QueueContinuationMode::finite);
    logQueue(QStringLiteral("Loaded server play queue %1 with %2 track(s)").arg(snapshot.id).arg(snapshot.tracks.size()));
}

void QueueManager::installLoadedTracks(const QList<MediaTrack> &tracks, std::optional<QString> keepingTrackID)
{
    replacePlaybackQueue(tracks, std::move(keepingTrackID));
    logQueue(QStringLiteral("Loaded %1 track(s) for playback").arg(tracks.size()));
}

namespace {
std::optional<QString> firstID(const QList<MediaTrack> &tracks)
{
    return tracks.isEmpty() ? std::nullopt : std::optional<QString>(tracks.first().id);
}
} // namespace

QCoro::Task<> QueueManager::playAlbumSelection(MediaAlbum album)
{
    QPointer<QueueManager> self(this);
    auto flow = runSelectionFlow(
        QStringLiteral("Starting playback for ") + album.title, QStringLiteral("Playback load failed: "),
        [self, album](MediaService &service) -> QCoro::Task<bool> {
            const bool serverQueue = service.supportsServerManagedQueue();
            auto fetch = service.fetchAlbumTracks(album.id);
            const QList<MediaTrack> tracks = co_await fetch;
            if (!self || !self->isActiveService(service))
                co_return false;
            if (!serverQueue) {
                self->installLoadedTracks(tracks, firstID(tracks));
                co_return true;
            }
            if (tracks.isEmpty()) {
                self->replacePlaybackQueue(QList<MediaTrack>(), std::nullopt);
                co_return false;
            }
            const QString startKey = tracks.first().ratingKey.value_or(tracks.first().id);
            auto create = service.createAlbumPlayQueue(album.id, startKey, self->m_isShuffleEnabled);
            const PlayQueueSnapshot snapshot = co_await create;
            if (!self || !self->isActiveService(service))
                co_return false;
            self->installLoadedSnapshot(snapshot);
            co_return true;
        });
    co_await flow;
}

QCoro::Task<> QueueManager::playPlaylistSelection(MediaPlaylist playlist)
{
    QPointer<QueueManager> self(this);
    auto flow = runSelectionFlow(
        QStringLiteral("Starting playback for ") + playlist.title, QStringLiteral("Playback load failed: "),
        [self, playlist](MediaService &service) -> QCoro::Task<bool> {
            if (service.supportsServerManagedQueue()) {
                auto create = service.createPlaylistPlayQueue(playlist.id, self->m_isShuffleEnabled);
                const PlayQueueSnapshot snapshot = co_await create;
                if (!self || !self->isActiveService(service))
                    co_return false;
                self->installLoadedSnapshot(snapshot);
                co_return true;
            }
            auto fetch = service.fetchPlaylistTracks(playlist.id);
            const QList<MediaTrack> tracks = co_await fetch;
            if (!self || !self->isActiveService(service))
                co_return false;
            self->installLoadedTracks(tracks, firstID(tracks));
            co_return true;
        });
    co_await flow;
}

QCoro::Task<> QueueManager::playStationSelection(MediaStation station)
{
    QPointer<QueueManager> self(this);
    auto flow = runSelectionFlow(
        QStringLiteral("Starting playback for station ") + station.title, QStringLiteral("Station playback failed: "),
        [self, station](MediaService &service) -> QCoro::Task<bool> {
            auto create = service.createStationPlayQueue(station.key);
            const PlayQueueSnapshot snapshot = co_await create;
            if (!self || !self->isActiveService(service))
                co_return false;
            self->replacePlaybackQueue(snapshot, service.supportsServerManagedQueue()
                                                     ? QueueContinuationMode::plexArtistStation
                                                     : QueueContinuationMode::finite);
            logQueue(QStringLiteral("Loaded %1 track(s) from station").arg(snapshot.tracks.size()));
            co_return true;
        });
    co_await flow;
}

QCoro::Task<> QueueManager::playTrackSelection(QList<MediaTrack> tracks, std::optional<QString> startingAt)
{
    QPointer<QueueManager> self(this);
    const QString startID = startingAt.value_or(tracks.first().id);
    auto flow = runSelectionFlow(
        QStringLiteral("Starting playback from search results"), QStringLiteral("Track-list playback failed: "),
        [self, tracks, startID](MediaService &service) -> QCoro::Task<bool> {
            if (!service.supportsServerManagedQueue()) {
                self->installLoadedTracks(tracks, startID);
                co_return true;
            }
            auto create = service.createTrackListPlayQueue(tracks);
            const PlayQueueSnapshot snapshot = co_await create;
            if (!self || !self->isActiveService(service))
                co_return false;
            self->installLoadedSnapshot(snapshot);
            // The snapshot keeps its own selection; playback starts at the requested track.
            self->applyPlaybackOrder(startID);
            co_return true;
        });
    co_await flow;
}

// MARK: - Enqueue requests

QCoro::Task<> QueueManager::enqueueItems(EnqueueRequest request, bool playNext, MediaTrack anchor, QueueTicket asked)
{
    QPointer<QueueManager> self(this);
    const std::shared_ptr<MediaService> service = m_context.mediaService();
    try {
        if (service->supportsServerManagedQueue() && m_model.playQueueID()) {
            auto adding = request.serverCall(*service, *m_model.playQueueID(), playNext);
            const PlayQueueSnapshot snapshot = co_await adding;
            if (!self || !isCurrent(asked))
                co_return;
            applyServerSnapshot(snapshot, anchor.id, request.serverMode);
            logQueue(QStringLiteral("Added %1 to server play queue %2").arg(request.addedWhat).arg(snapshot.id));
        } else {
            auto loading = request.localTracks(*service);
            const QList<MediaTrack> tracks = co_await loading;
            if (!self || !isCurrent(asked))
                co_return;
            const int currentIndex = m_model.currentCanonicalIndex(m_isShuffleEnabled);
            m_model.insert(tracks, playNext, currentIndex);
            // The anchor keeps its place when it is still the current track: the tracks go
            // after it or at the end.
            applyPlaybackOrder(anchor.id, currentTrack() && currentTrack()->id == anchor.id ? currentIndex : -1);
            logQueue(QStringLiteral("Enqueued %1 track(s)%2").arg(tracks.size()).arg(request.fromWhat));
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self || !isCurrent(asked))
            co_return;
        if (request.showsBanner)
            showError(error);
        logQueue(request.failurePrefix + describeError(error));
    }
}

void QueueManager::startEnqueue(EnqueueRequest request, bool playNext)
{
    const MediaTrack anchor = *currentTrack();
    QPointer<QueueManager> self(this);
    spawn(PlexLog::LogCategory::queue, QStringLiteral("Enqueue"),
          [self, request = std::move(request), playNext, anchor, asked = ticket()]() -> QCoro::Task<> {
              if (!self)
                  co_return;
              auto adding = self->enqueueItems(request, playNext, anchor, asked);
              co_await adding;
          });
}

void QueueManager::enqueueAlbum(const MediaAlbum &album, bool playNext)
{
    if (!currentTrack()) {
        playAlbum(album);
        return;
    }
    const QString albumID = album.id;
    startEnqueue(EnqueueRequest(
                     album.title, QStringLiteral(" from ") + album.title, QStringLiteral("Enqueue album failed: "),
                     false, std::nullopt,
                     [albumID](MediaService &service, qint64 playQueueID, bool next) {
                         return service.addAlbumToQueue(albumID, playQueueID, next);
                     },
                     [albumID](MediaService &service) { return service.fetchAlbumTracks(albumID); }),
                 playNext);
}

void QueueManager::enqueuePlaylist(const MediaPlaylist &playlist, bool playNext)
{
    if (!currentTrack()) {
        playPlaylist(playlist);
        return;
    }
    const QString playlistID = playlist.id;
    startEnqueue(EnqueueRequest(
                     playlist.title, QStringLiteral(" from ") + playlist.title,
                     QStringLiteral("Enqueue playlist failed: "), false, std::nullopt,
                     [playlistID](MediaService &service, qint64 playQueueID, bool next) {
                         return service.addPlaylistToQueue(playlistID, playQueueID, next);
                     },
                     [playlistID](MediaService &service) { return service.fetchPlaylistTracks(playlistID); }),
                 playNext);
}

void QueueManager::enqueueStation(const MediaStation &station, bool playNext)
{
    if (!currentTrack()) {
        playStation(station);
        return;
    }
    const QString key = station.key;
    startEnqueue(EnqueueRequest(
                     QStringLiteral("station ") + station.title, QStringLiteral(" from station ") + station.title,
                     QStringLiteral("Enqueue station failed: "), false, QueueContinuationMode::plexArtistStation,
                     [key](MediaService &service, qint64 playQueueID, bool next) {
                         return service.addStationToQueue(key, playQueueID, next);
                     },
                     [key](MediaService &service) -> QCoro::Task<QList<MediaTrack>> {
                         auto create = service.createStationPlayQueue(key);
                         const PlayQueueSnapshot snapshot = co_await create;
                         co_return snapshot.tracks;
                     }),
                 playNext);
}

void QueueManager::enqueueTracks(const QList<MediaTrack> &tracks, bool playNext)
{
    if (tracks.isEmpty())
        return;
    if (!currentTrack()) {
        playTracks(tracks, tracks.first().id);
        return;
    }
    startEnqueue(EnqueueRequest(
                     QStringLiteral("%1 track(s)").arg(tracks.size()), QString(),
                     QStringLiteral("Enqueue tracks failed: "), true, std::nullopt,
                     [tracks](MediaService &service, qint64 playQueueID, bool next) {
                         return service.addTracksToQueue(tracks, playQueueID, next);
                     },
                     [tracks](MediaService &) -> QCoro::Task<QList<MediaTrack>> { co_return tracks; }),
                 playNext);
}

// MARK: - Station recommendations

std::optional<QueueManager::PlexContext> QueueManager::plexContext() const
{
    std::shared_ptr<PlexService> plex = std::dynamic_pointer_cast<PlexService>(m_context.mediaService());
    if (!plex)
        return std::nullopt;
    const LibraryStore *library = libraryStore();
    const std::optional<PlexServer> server = library ? library->selectedPlexServer() : std::nullopt;
    if (!server)
        return std::nullopt;
    const std::optional<QString> token = plex->authService() ? plex->authService()->authToken() : std::nullopt;
    if (!token)
        return std::nullopt;
    return PlexContext(std::move(plex), *server, *token);
}

void QueueManager::playStationRecommendation(const MediaStationRecommendation &recommendation)
{
    std::optional<PlexContext> context = plexContext();
    if (!context)
        return;
    const QString pendingID = QStringLiteral("recommendation-") + recommendation.id();
    if (recommendation.kind == MediaStationRecommendationKind::album) {
        startPlayRequest(pendingID, [recommendation, context = *context](QueueManager &queue) {
            return queue.playAlbumRadioRecommendation(recommendation, context);
        });
        return;
    }
    if (!recommendation.station)
        return;
    const MediaStation station = *recommendation.station;
    startPlayRequest(pendingID, [station](QueueManager &queue) { return queue.playStationSelection(station); });
}

QCoro::Task<> QueueManager::playAlbumRadioRecommendation(MediaStationRecommendation recommendation, PlexContext context)
{
    QPointer<QueueManager> self(this);
    beginSelectionFlow(QStringLiteral("Starting album station for ") + recommendation.title);
    try {
        auto lookup = context.plex->content.fetchMetadataStation(context.server, recommendation.seedID, context.userToken);
        const std::optional<PlexStation> station = co_await lookup;
        if (!self)
            co_return;
        if (!isActiveService(*context.plex))
            throw ReplacedSource();
        if (!station)
            throw PlexAPIError(PlexAPIError::Case::invalidResponse);
        auto create = context.plex->queue.createStationPlayQueue(context.server, *station, context.userToken);
        const PlexPlayQueueSnapshot snapshot = co_await create;
        if (!self)
            co_return;
        if (!isActiveService(*context.plex))
            throw ReplacedSource();
        replacePlaybackQueue(snapshot.playQueueSnapshot(), QueueContinuationMode::plexAlbumStation);
        logQueue(QStringLiteral("Loaded %1 track(s) from album station").arg(snapshot.tracks.size()));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self)
            co_return;
        if (isActiveService(*context.plex))
            failSelectionFlow(QStringLiteral("Album station failed: "), error);
        else if (LibraryStore *library = libraryStore())
            library->endPlaybackLoad();
        co_return;
    }
    auto playing = playLoadedQueue();
    co_await playing;
}

void QueueManager::enqueueStationRecommendation(const MediaStationRecommendation &recommendation, bool playNext)
{
    std::optional<PlexContext> context = plexContext();
    const std::optional<MediaTrack> current = currentTrack();
    if (!context || !current) {
        playStationRecommendation(recommendation);
        return;
    }
    if (recommendation.kind == MediaStationRecommendationKind::album) {
        QPointer<QueueManager> self(this);
        spawn(PlexLog::LogCategory::queue, QStringLiteral("Enqueue album station"),
              [self, recommendation, context = *context, playNext, anchor = *current, asked = ticket()]() -> QCoro::Task<> {
                  if (!self)
                      co_return;
                  auto adding = self->enqueueAlbumStation(recommendation, context, playNext, anchor, asked);
                  co_await adding;
              });
        return;
    }
    if (!recommendation.station)
        return;
    const QString key = recommendation.station->key;
    startEnqueue(EnqueueRequest(
                     QStringLiteral("station recommendation"), QStringLiteral(" from station recommendation"),
                     QStringLiteral("Enqueue station recommendation failed: "), false,
                     QueueContinuationMode::plexArtistStation,
                     [key](MediaService &service, qint64 playQueueID, bool next) {
                         return service.addStationToQueue(key, playQueueID, next);
                     },
                     [key](MediaService &service) -> QCoro::Task<QList<MediaTrack>> {
                         auto create = service.createStationPlayQueue(key);
                         const PlayQueueSnapshot snapshot = co_await create;
                         co_return snapshot.tracks;
                     }),
                 playNext);
}

QCoro::Task<> QueueManager::enqueueAlbumStation(MediaStationRecommendation recommendation, PlexContext context,
                                                bool playNext, MediaTrack anchor, QueueTicket asked)
{
    QPointer<QueueManager> self(this);
    try {
        auto lookup = context.plex->content.fetchMetadataStation(context.server, recommendation.seedID, context.userToken);
        const std::optional<PlexStation> station = co_await lookup;
        if (!self || !station || !isCurrent(asked))
            co_return;
        if (context.plex->supportsServerManagedQueue() && m_model.playQueueID()) {
            QStringList known;
            known.reserve(m_model.playbackQueue().size());
            for (const MediaTrack &track : m_model.playbackQueue())
                known.append(itemKey(track));
            auto adding = context.plex->queue.addStationToQueueKeepingItems(
                context.server, *m_model.playQueueID(), station->key, playNext, context.userToken, known, itemKey(anchor));
            const PlexPlayQueueSnapshot snapshot = co_await adding;
            if (!self || !isCurrent(asked))
                co_return;
            applyServerSnapshot(snapshot.playQueueSnapshot(), anchor.id, QueueContinuationMode::plexAlbumStation);
            logQueue(QStringLiteral("Added album station to server play queue %1").arg(snapshot.id));
            co_return;
        }
        auto create = context.plex->queue.createStationPlayQueue(context.server, *station, context.userToken);
        const PlexPlayQueueSnapshot created = co_await create;
        if (!self || !isCurrent(asked))
            co_return;
        QList<MediaTrack> tracks;
        tracks.reserve(created.tracks.size());
        for (const PlexTrack &track : created.tracks)
            tracks.append(track.mediaTrack());
        const int currentIndex = m_model.currentCanonicalIndex(m_isShuffleEnabled);
        m_model.insert(tracks, playNext, currentIndex);
        applyPlaybackOrder(anchor.id, currentTrack() && currentTrack()->id == anchor.id ? currentIndex : -1);
        logQueue(QStringLiteral("Enqueued %1 track(s) from album station").arg(tracks.size()));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (self && isCurrent(asked))
            logQueue(QStringLiteral("Enqueue album station failed: ") + describeError(error));
    }
}

// MARK: - Shuffle

void QueueManager::toggleShuffle()
{
    if (!canShuffle())
        return;
    const bool enable = !m_isShuffleEnabled;
    const std::optional<MediaTrack> current = currentTrack();
    const std::optional<QString> keptID = current ? std::optional<QString>(current->id) : std::nullopt;
    const bool previous = m_isShuffleEnabled;
    const QList<MediaTrack> previousOrder = m_model.orderedPlaybackQueue();
    if (isServerManagedQueue()) {
        setIsShuffleOperationInProgress(true);
        setIsQueueOperationInProgress(true);
        QPointer<QueueManager> self(this);
        spawn(PlexLog::LogCategory::queue, QStringLiteral("Shuffle"),
              [self, id = *m_model.playQueueID(), enable, keptID, previous, previousOrder, asked = ticket()]() -> QCoro::Task<> {
                  if (!self)
                      co_return;
                  auto shuffling = self->runServerShuffle(id, enable, keptID, previous, previousOrder, asked);
                  co_await shuffling;
              });
        return;
    }
    setIsShuffleEnabled(enable);
    applyPlaybackOrder(keptID);
    logQueue(m_isShuffleEnabled ? QStringLiteral("Shuffle enabled") : QStringLiteral("Shuffle disabled"));
}

QCoro::Task<> QueueManager::runServerShuffle(qint64 playQueueID, bool enable, std::optional<QString> keptID, bool previous,
                                             QList<MediaTrack> previousOrder, QueueTicket asked)
{
    QPointer<QueueManager> self(this);
    const auto finish = [this] {
        setIsShuffleOperationInProgress(false);
        setIsQueueOperationInProgress(false);
    };
    auto flush = flushPendingServerQueueReorderIfNeeded(playQueueID, true);
    co_await flush;
    if (!self)
        co_return;
    if (!isCurrent(asked)) {
        finish();
        co_return;
    }
    ReversibleTransaction transaction(QStringLiteral("queue.shuffle"));
    transaction.perform(
        [this, enable, keptID] {
            setIsShuffleEnabled(enable);
            applyPlaybackOrder(keptID);
            logQueue(m_isShuffleEnabled ? QStringLiteral("Shuffle enabled") : QStringLiteral("Shuffle disabled"));
        },
        [this, self, keptID, previous, previousOrder] {
            if (!self)
                return;
            const std::optional<MediaTrack> current = currentTrack();
            setIsShuffleEnabled(previous);
            m_model.setOrderedPlaybackQueue(previousOrder);
            applyPlaybackOrder(current ? std::optional<QString>(current->id) : keptID);
        });
    const std::shared_ptr<MediaService> service = m_context.mediaService();
    try {
        auto request = enable ? service->shufflePlayQueue(playQueueID) : service->unshufflePlayQueue(playQueueID);
        const PlayQueueSnapshot snapshot = co_await request;
        if (!self)
            co_return;
        // The queue it shuffled may be gone: its answer is not installed over the new one.
        if (isCurrent(asked)) {
            const std::optional<MediaTrack> current = currentTrack();
            applyServerSnapshot(snapshot, current ? std::optional<QString>(current->id) : std::nullopt, std::nullopt);
            setIsShuffleEnabled(snapshot.isShuffled);
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self)
            co_return;
        logQueue(QStringLiteral("Shuffle failed: ") + describeError(error));
        // Nor is the old order rolled back over it.
        if (isCurrent(asked)) {
            transaction.rollback();
            showError(error);
        }
    }
    finish();
}

// MARK: - Serialized operations

void QueueManager::enqueueQueueOperation(Operation operation)
{
    const std::optional<QueuedOperation> predecessor = m_queuedQueueOperationTask;
    const QueuedOperation link;
    m_queuedQueueOperationTask = link;
    QPointer<QueueManager> self(this);
    spawn(PlexLog::LogCategory::queue, QStringLiteral("Queue operation"),
          [self, predecessor, link, operation = std::move(operation)]() -> QCoro::Task<> {
              // A link waits for the one before it even when either was cancelled.
              if (predecessor)
                  co_await predecessor->done;
              if (self) {
                  auto running = self->performQueueOperation(operation, link.token);
                  co_await running;
              }
              link.done.resolve(true);
          });
}

QCoro::Task<> QueueManager::performQueueOperation(Operation operation, CancelToken token)
{
    QPointer<QueueManager> self(this);
    auto flush = flushPendingServerQueueReorderIfNeeded(std::nullopt, true);
    co_await flush;
    if (!self)
        co_return;
    setIsQueueOperationInProgress(true);
    try {
        auto running = operation(token);
        co_await running;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self)
            co_return;
        // The failure of an edit of a queue that was replaced meanwhile is no news about this one.
        if (!token.isCancelled())
            showError(error);
        logQueue(QStringLiteral("Play queue operation failed: ") + describeError(error));
    }
    if (self)
        setIsQueueOperationInProgress(false);
}

// MARK: - Queue edits

void QueueManager::selectPlayQueueTrack(const QString &id, std::optional<int> position)
{
    const int index = m_model.entryIndex(id, position);
    if (index < 0 || index == m_model.currentIndex())
        return;
    setCurrentQueueIndex(index);
    startPlayingCurrentTrack(false);
}

void QueueManager::removePlayQueueTrack(const QString &id, std::optional<int> position)
{
    const int found = m_model.entryIndex(id, position);
    if (found < 0)
        return;
    if (isServerManagedQueue()) {
        const qint64 playQueueID = *m_model.playQueueID();
        const QString item = itemKey(m_model.playbackQueue().at(found));
        QPointer<QueueManager> self(this);
        enqueueQueueOperation([self, playQueueID, item](CancelToken token) -> QCoro::Task<> {
            if (!self || token.isCancelled())
                co_return;
            const std::shared_ptr<MediaService> service = self->m_context.mediaService();
            auto request = service->removeQueueItem(playQueueID, item, self->m_model.requestWindow());
            const PlayQueueSnapshot snapshot = co_await request;
            if (!self || token.isCancelled())
                co_return;
            const std::optional<MediaTrack> current = self->currentTrack();
            self->applyServerSnapshot(snapshot, current ? std::optional<QString>(current->id) : std::nullopt,
                                      std::nullopt);
        });
        return;
    }

    // A track can stand in a local queue more than once: the entry at `found` goes.
    const PlayQueueModel::Removal removal = m_model.removeAt(found);
    setVisiblePlayQueue(m_model.playbackQueue());
    // Like every other edit, the removal refreshes the suggestions and announces the change.
    LibraryStore *library = libraryStore();
    if (removal.emptied) {
        setCurrentQueueIndex(0);
        if (library)
            library->resetQueueStationRecommendations();
        if (PlaybackEngine *player = engine())
            player->resetForNewTrack();
        notifyQueueDidChange();
        return;
    }
    if (library)
        library->refreshQueueStationRecommendations(m_model.playbackQueue());
    setCurrentQueueIndex(removal.currentIndex);
    if (!removal.wasCurrent) {
        if (PlaybackEngine *player = engine())
            player->prebufferNextTrack(nextTrack());
        notifyQueueDidChange();
        return;
    }
    notifyQueueDidChange();
    startPlayingCurrentTrack(false);
}

void QueueManager::clearUpcomingPlayQueueTracks()
{
    const std::optional<MediaTrack> current = currentTrack();
    if (!current)
        return;
    const int index = m_model.indexOf(current->id);
    if (index < 0 || index == m_model.playbackQueue().size() - 1)
        return;
    QPointer<QueueManager> self(this);
    if (isServerManagedQueue()) {
        const qint64 playQueueID = *m_model.playQueueID();
        const QList<MediaTrack> upcoming = m_model.playbackQueue().mid(index + 1);
        enqueueQueueOperation([self, playQueueID, keptID = current->id, upcoming](CancelToken token) -> QCoro::Task<> {
            if (!self || token.isCancelled())
                co_return;
            const std::shared_ptr<MediaService> service = self->m_context.mediaService();
            const int window = self->m_model.requestWindow();
            PlayQueueSnapshot last;
            for (qsizetype i = upcoming.size() - 1; i >= 0; --i) {
                auto request = service->removeQueueItem(playQueueID, itemKey(upcoming.at(i)), window);
                last = co_await request;
                // A queue replaced meanwhile: the rest of this clear belongs to a queue that is gone.
                if (!self || token.isCancelled())
                    co_return;
            }
            self->applyServerSnapshot(last, keptID, std::nullopt);
        });
        return;
    }
    enqueueQueueOperation([self, index](CancelToken token) -> QCoro::Task<> {
        if (!self || token.isCancelled())
            co_return;
        self->m_model.keepThroughCurrent(index);
        self->setVisiblePlayQueue(self->m_model.playbackQueue());
        self->setIsShuffleEnabled(false);
        if (LibraryStore *library = self->libraryStore())
            library->refreshQueueStationRecommendations(self->m_model.playbackQueue());
        if (PlaybackEngine *player = self->engine())
            player->prebufferNextTrack(self->nextTrack());
        self->notifyQueueDidChange();
        logQueue(QStringLiteral("Cleared upcoming tracks"));
        co_return;
    });
}

// MARK: - Reordering

void QueueManager::movePlayQueueTrack(const QString &id, std::optional<QString> before,
                                      std::optional<int> sourcePosition, std::optional<int> beforePosition)
{
    // The current track and the played ones never move: the source lies after the current index.
    const int source = m_model.entryIndex(id, sourcePosition);
    if (source < 0 || source <= m_model.currentIndex())
        return;
    const int target = before ? m_model.entryIndex(*before, beforePosition) : int(m_model.playbackQueue().size());
    if (target < 0 || target == source || target <= m_model.currentIndex())
        return;
    applyOptimisticQueueMove(source, target);
    if (isServerManagedQueue())
        scheduleServerQueueReorderSync(*m_model.playQueueID());
}

void QueueManager::applyOptimisticQueueMove(int sourceIndex, int targetIndex)
{
    // The shown list shares the play order; letting go of it first lets the model edit in place.
    m_visiblePlayQueue = QList<MediaTrack>();
    m_model.move(sourceIndex, targetIndex);
    publishQueue();
}

void QueueManager::scheduleServerQueueReorderSync(qint64 playQueueID)
{
    ++m_queuedServerQueueReorderRevision;
    setIsQueueReorderSyncInProgress(true);
    if (m_serverQueueReorderTask)
        m_serverQueueReorderTask->cancel();
    const CancelToken token;
    m_serverQueueReorderTask = token;
    QPointer<QueueManager> self(this);
    spawn(PlexLog::LogCategory::queue, QStringLiteral("Queue reorder"), [self, playQueueID, token]() -> QCoro::Task<> {
        if (!self)
            co_return;
        auto sleep = sleepFor(self->m_clock, qint64(serverQueueReorderDebounceNanoseconds / 1000000), token);
        const bool slept = co_await sleep;
        if (!self || !slept || token.isCancelled())
            co_return;
        auto flush = self->flushPendingServerQueueReorderIfNeeded(playQueueID, false, token);
        co_await flush;
    });
}

namespace {

struct Cancelled {};

// Awaits `task` unless `token` is cancelled first; then throws the cancellation at once and
// leaves the request to end on its own, its answer unused.
template <typename T>
QCoro::Task<T> unlessCancelled(QCoro::Task<T> task, CancelToken token)
{
    using Outcome = std::variant<T, std::exception_ptr, Cancelled>;
    const Completion<Outcome> done;
    const quint64 callback = token.onCancel([done] { done.resolveLater(Cancelled{}); });
    spawn(PlexLog::LogCategory::queue, QStringLiteral("Queue request"),
          [done, task = std::move(task)]() mutable -> QCoro::Task<> {
              try {
                  T value = co_await task;
                  done.resolve(std::move(value));
              } catch (...) {
                  done.resolve(std::current_exception());
              }
          });
    const Outcome outcome = co_await done;
    token.removeCallback(callback);
    if (std::holds_alternative<Cancelled>(outcome))
        throw NetworkError(NetworkError::Code::cancelled);
    if (const auto *error = std::get_if<std::exception_ptr>(&outcome))
        std::rethrow_exception(*error);
    co_return std::get<T>(outcome);
}

} // namespace

QCoro::Task<PlayQueueSnapshot> QueueManager::reconcileServerQueueOrder(qint64 playQueueID, QList<MediaTrack> desiredQueue,
                                                                       CancelToken token, quint64 epoch)
{
    QPointer<QueueManager> self(this);
    const int window = int(std::max(qsizetype(m_model.playQueueTotalCount()), desiredQueue.size()));
    const std::optional<MediaTrack> current = currentTrack();
    PlayQueueSnapshot result;
    result.id = playQueueID;
    result.totalCount = window;
    result.selectedTrackID = current ? std::optional<QString>(current->id) : std::nullopt;
    result.version = m_model.playQueueVersion();
    result.isShuffled = m_isShuffleEnabled;
    result.tracks = desiredQueue;
    const int first = current ? PlayQueueModel::indexIn(desiredQueue, current->id) : -1;
    if (first < 0 || first == desiredQueue.size() - 1)
        co_return result;
    const std::shared_ptr<MediaService> service = m_context.mediaService();
    for (qsizetype k = first + 1; k < desiredQueue.size(); ++k) {
        // A replaced queue or a cancelled debounce task sends nothing more.
        if (!self || m_serverQueueReorderEpoch != epoch)
            throw NetworkError(NetworkError::Code::cancelled);
        token.throwIfCancelled();
        const int itemCount = int(std::max(qsizetype(m_model.playQueueTotalCount()), desiredQueue.size()));
        auto move = unlessCancelled(service->moveQueueItem(playQueueID, itemKey(desiredQueue.at(k)),
                                                           itemKey(desiredQueue.at(k - 1)), itemCount),
                                    token);
        result = co_await move;
    }
    co_return result;
}

QCoro::Task<> QueueManager::flushPendingServerQueueReorderIfNeeded(std::optional<qint64> playQueueID,
                                                                   bool cancelScheduledTask, CancelToken token)
{
    if (cancelScheduledTask && m_serverQueueReorderTask) {
        m_serverQueueReorderTask->cancel();
        m_serverQueueReorderTask.reset();
    }
    const auto settle = [this] {
        setIsQueueReorderSyncInProgress(m_syncedServerQueueReorderRevision < m_queuedServerQueueReorderRevision);
    };
    const std::optional<qint64> id = playQueueID ? playQueueID : m_model.playQueueID();
    if (m_syncedServerQueueReorderRevision >= m_queuedServerQueueReorderRevision || m_isFlushingServerQueueReorder
        || !id) {
        settle();
        co_return;
    }
    QPointer<QueueManager> self(this);
    const quint64 epoch = m_serverQueueReorderEpoch;
    // After every wait: a reset of the reorder state (a new queue) ends this flush untouched.
    const auto stale = [&] { return !self || m_serverQueueReorderEpoch != epoch; };
    m_isFlushingServerQueueReorder = true;
    setIsQueueReorderSyncInProgress(true);
    std::exception_ptr failure;
    while (m_syncedServerQueueReorderRevision < m_queuedServerQueueReorderRevision) {
        const qint64 target = m_queuedServerQueueReorderRevision;
        const std::optional<MediaTrack> noted = currentTrack();
        const std::optional<QString> notedID = noted ? std::optional<QString>(noted->id) : std::nullopt;
        PlayQueueSnapshot snapshot;
        try {
            auto pass = reconcileServerQueueOrder(*id, m_model.playbackQueue(), token, epoch);
            snapshot = co_await pass;
        } catch (...) {
            failure = std::current_exception();
        }
        if (stale())
            co_return;
        if (failure && token.isCancelled()) {
            m_isFlushingServerQueueReorder = false;
            settle();
            co_return;
        }
        if (failure)
            break;
        m_syncedServerQueueReorderRevision = target;
        const std::optional<MediaTrack> now = currentTrack();
        const std::optional<QString> nowID = now ? std::optional<QString>(now->id) : std::nullopt;
        if (nowID == notedID && m_queuedServerQueueReorderRevision == target)
            applyServerSnapshot(snapshot, notedID, std::nullopt, true);
    }
    if (failure) {
        showError(failure);
        logQueue(QStringLiteral("Play queue reorder sync failed: ") + describeError(failure));
        const std::optional<MediaTrack> current = currentTrack();
        const std::optional<QString> center = current ? std::optional<QString>(itemKey(*current)) : std::nullopt;
        const std::shared_ptr<MediaService> service = m_context.mediaService();
        std::exception_ptr reloadFailure;
        PlayQueueSnapshot reloaded;
        try {
            auto reload = unlessCancelled(service->refreshPlayQueue(*id, m_model.requestWindow(), center), token);
            reloaded = co_await reload;
        } catch (...) {
            reloadFailure = std::current_exception();
        }
        if (stale())
            co_return;
        if (!reloadFailure) {
            m_syncedServerQueueReorderRevision = m_queuedServerQueueReorderRevision;
            const std::optional<MediaTrack> now = currentTrack();
            applyServerSnapshot(reloaded, now ? std::optional<QString>(now->id) : std::nullopt, std::nullopt);
        } else if (!token.isCancelled()) {
            showError(reloadFailure);
            logQueue(QStringLiteral("Play queue reorder recovery failed: ") + describeError(reloadFailure));
        }
    }
    m_isFlushingServerQueueReorder = false;
    settle();
}

void QueueManager::resetPendingServerQueueReorderState()
{
    if (m_serverQueueReorderTask) {
        m_serverQueueReorderTask->cancel();
        m_serverQueueReorderTask.reset();
    }
    ++m_serverQueueReorderEpoch;
    m_queuedServerQueueReorderRevision = 0;
    m_syncedServerQueueReorderRevision = 0;
    m_isFlushingServerQueueReorder = false;
    setIsQueueReorderSyncInProgress(false);
}

} // namespace lunavo
