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

namespace lunavo {

namespace {

void logQueue(const QString &message)
{
    PlexLog::debug(message, PlexLog::LogCategory::queue);
}

} // namespace

QueueManager::QueueManager(StoreContext &context, Clock &clock, RandomSource random, QObject *parent)
    : QObject(parent), m_context(context), m_clock(clock), m_model(std::move(random)),
      m_chain([self = QPointer<QueueManager>(this)](Operation operation, CancelToken token) {
          return performQueueOperation(self, std::move(operation), std::move(token));
      }),
      m_reorder(reorderHost(), clock)
{
}

ReorderHost QueueManager::reorderHost()
{
    ReorderHost host;
    host.playOrder = [this] { return m_model.playbackQueue(); };
    host.currentTrack = [this] { return currentTrack(); };
    host.totalCount = [this] { return m_model.playQueueTotalCount(); };
    host.playQueueID = [this] { return m_model.playQueueID(); };
    host.version = [this] { return m_model.playQueueVersion(); };
    host.isShuffleEnabled = [this] { return m_isShuffleEnabled; };
    host.service = [this] { return m_context.mediaService(); };
    host.setSyncInProgress = [this](bool value) { setIsQueueReorderSyncInProgress(value); };
    host.install = [this](const PlayQueueSnapshot &snapshot, std::optional<QString> keepID, bool inServerOrder) {
        applyServerSnapshot(snapshot, std::move(keepID), std::nullopt, inServerOrder);
    };
    host.showError = [this](std::exception_ptr error) { showError(error); };
    return host;
}

// The helpers' own destructors cancel what they still run.
QueueManager::~QueueManager() = default;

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
    m_continuation.cancelPrefetch();
    m_chain.cancelPending();
    m_reorder.reset();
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
    m_chain.cancelPending();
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
    m_chain.cancelPending();
    m_reorder.reset();
    m_continuation.cancelPrefetch();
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
    const auto &service = m_context.mediaService();
    return StationContinuation::canContinue(m_model, m_isStationContinuationEnabled,
                                            service && service->supportsServerManagedQueue());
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
        auto refresh = service->refreshPlayQueue(*m_model.playQueueID(), StationContinuation::window(m_model), center);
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

void QueueManager::prefetchStationQueueLookaheadIfNeeded(const MediaTrack &track)
{
    if (!canContinueStationQueueFromTail()) {
        m_continuation.cancelPrefetch();
        return;
    }
    // The answer grows the queue only while the prefetched track is still the last one playing.
    QPointer<QueueManager> self(this);
    m_continuation.startPrefetch(
        m_context.mediaService(), *m_model.playQueueID(), StationContinuation::window(m_model), itemKey(track),
        [self, trackID = track.id](const PlayQueueSnapshot &snapshot) {
            const std::optional<MediaTrack> current = self ? self->currentTrack() : std::nullopt;
            if (!current || current->id != trackID || !self->m_model.isOnLastTrack()
                || PlayQueueModel::indexIn(snapshot.tracks, trackID) < 0)
                return false;
            self->applyServerSnapshot(snapshot, trackID, std::nullopt);
            return true;
        });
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
    m_continuation.cancelPrefetch();
}

void QueueManager::toggleStationContinuation()
{
    if (!canToggleStationContinuation())
        return;
    QPointer<QueueManager> self(this);
    // The switch runs even when the queue was replaced meanwhile: it then leaves continuation off.
    m_chain.enqueue([self](CancelToken) -> QCoro::Task<> {
        if (!self)
            co_return;
        self->setStationContinuationEnabled(!self->m_isStationContinuationEnabled);
        logQueue(self->m_isStationContinuationEnabled ? QStringLiteral("Station continuation enabled")
                                                      : QStringLiteral("Station continuation disabled"));
    });
}

// MARK: - Play requests

void QueueManager::startPlayRequest(QString pendingID, QString firstLine, QString failurePrefix, Load load)
{
    setPendingPlaybackID(pendingID);
    QPointer<QueueManager> self(this);
    spawn(PlexLog::LogCategory::queue, QStringLiteral("Play request"),
          [self, pendingID, firstLine, failurePrefix, load = std::move(load)]() -> QCoro::Task<> {
              if (!self)
                  co_return;
              auto running = self->runSelectionFlow(firstLine, failurePrefix, load);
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

LoadQuestions QueueManager::loadQuestions(const std::shared_ptr<MediaService> &service)
{
    QPointer<QueueManager> self(this);
    const MediaService *asked = service.get();
    return LoadQuestions{[self, asked] { return self && self->m_context.mediaService().get() == asked; },
                         [self] { return self && self->m_isShuffleEnabled; }};
}

void QueueManager::playAlbum(const MediaAlbum &album, std::optional<QString> source)
{
    // The source names the album section whose tile started the request.
    setPendingPlaybackSource(std::move(source));
    startPlayRequest(QStringLiteral("album-") + album.id, QStringLiteral("Starting playback for ") + album.title,
                     QStringLiteral("Playback load failed: "), [this, album](std::shared_ptr<MediaService> service) {
                         return queueloads::loadAlbum(service, album, loadQuestions(service));
                     });
}

void QueueManager::playPlaylist(const MediaPlaylist &playlist)
{
    startPlayRequest(QStringLiteral("playlist-") + playlist.id, QStringLiteral("Starting playback for ") + playlist.title,
                     QStringLiteral("Playback load failed: "), [this, playlist](std::shared_ptr<MediaService> service) {
                         return queueloads::loadPlaylist(service, playlist, loadQuestions(service));
                     });
}

void QueueManager::playStation(const MediaStation &station)
{
    startStationPlayRequest(QStringLiteral("station-") + station.id, station);
}

void QueueManager::startStationPlayRequest(QString pendingID, MediaStation station)
{
    startPlayRequest(std::move(pendingID), QStringLiteral("Starting playback for station ") + station.title,
                     QStringLiteral("Station playback failed: "), [station](std::shared_ptr<MediaService> service) {
                         return queueloads::loadStation(service, station);
                     });
}

void QueueManager::playTracks(const QList<MediaTrack> &tracks, std::optional<QString> startingAt)
{
    if (tracks.isEmpty())
        return;
    const QString startID = startingAt.value_or(tracks.first().id);
    startPlayRequest(QStringLiteral("track-") + startID, QStringLiteral("Starting playback from search results"),
                     QStringLiteral("Track-list playback failed: "), [tracks, startID](std::shared_ptr<MediaService> service) {
                         return queueloads::loadTrackList(service, tracks, startID);
                     });
}

// The load frame of a play request: the loading flag and the banner cleared at its start; the
// answer installed and played unless its backend stopped being the source meanwhile.
QCoro::Task<> QueueManager::runSelectionFlow(QString firstLine, QString failurePrefix, Load load)
{
    QPointer<QueueManager> self(this);
    if (LibraryStore *library = libraryStore()) {
        library->beginPlaybackLoad();
        library->setLibraryLoadError(std::nullopt);
    }
    logQueue(firstLine);
    const std::shared_ptr<MediaService> service = m_context.mediaService();
    std::optional<LoadedQueue> loaded;
    try {
        auto loading = load(service);
        loaded = co_await loading;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self)
            co_return;
        // A failure of a backend that is no longer the source concerns nothing shown now.
        if (isActiveService(*service)) {
            showError(error);
            logQueue(failurePrefix + describeError(error));
        }
        endPlaybackLoad();
        co_return;
    }
    if (!self)
        co_return;
    if (!loaded || !isActiveService(*service)) {
        endPlaybackLoad();
        co_return;
    }
    if (loaded->snapshot)
        replacePlaybackQueue(*loaded->snapshot, loaded->mode);
    else
        replacePlaybackQueue(loaded->tracks, loaded->keepID);
    if (!loaded->logLine.isEmpty())
        logQueue(loaded->logLine);
    if (loaded->startAt)
        applyPlaybackOrder(loaded->startAt);
    if (!loaded->play) {
        endPlaybackLoad();
        co_return;
    }
    auto playing = playCurrentTrack();
    co_await playing;
    if (!self)
        co_return;
    const PlaybackEngine *player = engine();
    logQueue(QStringLiteral("Now playing ") + (player ? player->nowPlaying().trackName : QString()));
    endPlaybackLoad();
}

void QueueManager::endPlaybackLoad()
{
    if (LibraryStore *library = libraryStore())
        library->endPlaybackLoad();
}

// MARK: - Enqueue requests

void QueueManager::startEnqueue(EnqueueRequest request, bool playNext)
{
    const MediaTrack anchor = *currentTrack();
    QStringList known;
    known.reserve(m_model.playbackQueue().size());
    for (const MediaTrack &track : m_model.playbackQueue())
        known.append(itemKey(track));
    QPointer<QueueManager> self(this);
    spawn(PlexLog::LogCategory::queue, QStringLiteral("Enqueue"),
          [self, request = std::move(request), playNext, anchor, known, asked = ticket()]() -> QCoro::Task<> {
              if (!self)
                  co_return;
              auto adding = self->enqueueItems(request, playNext, anchor, known, asked);
              co_await adding;
          });
}

QCoro::Task<> QueueManager::enqueueItems(EnqueueRequest request, bool playNext, MediaTrack anchor, QStringList known,
                                         QueueTicket asked)
{
    QPointer<QueueManager> self(this);
    std::optional<EnqueueAnswer> answer;
    try {
        auto running = queueloads::runEnqueue(
            asked.service, request, playNext, [self] { return self ? self->m_model.playQueueID() : std::nullopt; },
            known, itemKey(anchor));
        answer = co_await running;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self || !isCurrent(asked))
            co_return;
        if (request.showsBanner)
            showError(error);
        logQueue(request.failurePrefix + describeError(error));
        co_return;
    }
    // An answer for a queue that is gone is not added to the one that replaced it.
    if (!self || !answer || !isCurrent(asked))
        co_return;
    if (answer->snapshot) {
        applyServerSnapshot(*answer->snapshot, anchor.id, request.serverMode);
        logQueue(QStringLiteral("Added %1 to server play queue %2").arg(request.addedWhat).arg(answer->snapshot->id));
        co_return;
    }
    const int currentIndex = m_model.currentCanonicalIndex(m_isShuffleEnabled);
    m_model.insert(answer->tracks, playNext, currentIndex);
    // The anchor keeps its place when it is still the current track: the tracks go after it or at the end.
    applyPlaybackOrder(anchor.id, currentTrack() && currentTrack()->id == anchor.id ? currentIndex : -1);
    logQueue(QStringLiteral("Enqueued %1 track(s)%2").arg(answer->tracks.size()).arg(request.fromWhat));
}

void QueueManager::enqueueAlbum(const MediaAlbum &album, bool playNext)
{
    if (!currentTrack())
        playAlbum(album);
    else
        startEnqueue(queueloads::enqueueRequestFor(album), playNext);
}

void QueueManager::enqueuePlaylist(const MediaPlaylist &playlist, bool playNext)
{
    if (!currentTrack())
        playPlaylist(playlist);
    else
        startEnqueue(queueloads::enqueueRequestFor(playlist), playNext);
}

void QueueManager::enqueueStation(const MediaStation &station, bool playNext)
{
    if (!currentTrack())
        playStation(station);
    else
        startEnqueue(queueloads::enqueueRequestFor(station), playNext);
}

void QueueManager::enqueueTracks(const QList<MediaTrack> &tracks, bool playNext)
{
    if (tracks.isEmpty())
        return;
    if (!currentTrack())
        playTracks(tracks, tracks.first().id);
    else
        startEnqueue(queueloads::enqueueRequestFor(tracks), playNext);
}

// MARK: - Station recommendations

std::optional<PlexContext> QueueManager::plexContext() const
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
    return PlexContext{std::move(plex), *server, *token};
}

void QueueManager::playStationRecommendation(const MediaStationRecommendation &recommendation)
{
    const std::optional<PlexContext> context = plexContext();
    if (!context)
        return;
    const QString pendingID = QStringLiteral("recommendation-") + recommendation.id();
    if (recommendation.kind == MediaStationRecommendationKind::album) {
        startPlayRequest(pendingID, QStringLiteral("Starting album station for ") + recommendation.title,
                         QStringLiteral("Album station failed: "),
                         [this, context = *context, seed = recommendation.seedID](std::shared_ptr<MediaService> service) {
                             return queueloads::loadAlbumRadio(context, seed, loadQuestions(service));
                         });
    } else if (recommendation.station) {
        startStationPlayRequest(pendingID, *recommendation.station);
    }
}

void QueueManager::enqueueStationRecommendation(const MediaStationRecommendation &recommendation, bool playNext)
{
    const std::optional<PlexContext> context = plexContext();
    if (!context || !currentTrack())
        playStationRecommendation(recommendation);
    else if (recommendation.kind == MediaStationRecommendationKind::album)
        startEnqueue(queueloads::enqueueRequestForAlbumRadio(*context, recommendation.seedID), playNext);
    else if (recommendation.station)
        startEnqueue(queueloads::enqueueRequestForRecommendation(*recommendation.station), playNext);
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
    auto flush = m_reorder.flush(playQueueID, true);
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

QCoro::Task<> QueueManager::performQueueOperation(QPointer<QueueManager> self, Operation operation, CancelToken token)
{
    if (!self)
        co_return;
    auto flush = self->m_reorder.flush(std::nullopt, true);
    co_await flush;
    if (!self)
        co_return;
    self->setIsQueueOperationInProgress(true);
    try {
        auto running = operation(token);
        co_await running;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self)
            co_return;
        // The failure of an edit of a queue that was replaced meanwhile is no news about this one.
        if (!token.isCancelled())
            self->showError(error);
        logQueue(QStringLiteral("Play queue operation failed: ") + describeError(error));
    }
    if (self)
        self->setIsQueueOperationInProgress(false);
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
        m_chain.enqueue([self, playQueueID, item](CancelToken token) -> QCoro::Task<> {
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
        QStringList upcoming;
        for (qsizetype i = index + 1; i < m_model.playbackQueue().size(); ++i)
            upcoming.append(itemKey(m_model.playbackQueue().at(i)));
        m_chain.enqueue([self, playQueueID = *m_model.playQueueID(), keptID = current->id,
                               upcoming](CancelToken token) { return clearOnServer(self, playQueueID, keptID, upcoming, token); });
        return;
    }
    m_chain.enqueue([self, index](CancelToken token) -> QCoro::Task<> {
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

// The operation of a server clear: the captured items go, and the last answer is installed
// unless the queue was replaced meanwhile.
QCoro::Task<> QueueManager::clearOnServer(QPointer<QueueManager> self, qint64 playQueueID, QString keptID,
                                          QStringList items, CancelToken token)
{
    if (!self || token.isCancelled())
        co_return;
    auto removing = queueloads::removeQueueItems(self->m_context.mediaService(), playQueueID, items,
                                                 self->m_model.requestWindow(), token);
    const std::optional<PlayQueueSnapshot> last = co_await removing;
    if (self && last && !token.isCancelled())
        self->applyServerSnapshot(*last, keptID, std::nullopt);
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
        m_reorder.noteMove(*m_model.playQueueID());
}

void QueueManager::applyOptimisticQueueMove(int sourceIndex, int targetIndex)
{
    // The shown list shares the play order; letting go of it first lets the model edit in place.
    m_visiblePlayQueue = QList<MediaTrack>();
    m_model.move(sourceIndex, targetIndex);
    publishQueue();
}

} // namespace lunavo
