#include "QueueManager.h"

#include "core/Errors.h"
#include "core/PlexLog.h"
#include "core/ReversibleTransaction.h"
#include "core/Task.h"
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
    : QueueManager(makeStoreQueueHost(context), nullptr, clock, std::move(random), parent)
{
}

QueueManager::QueueManager(QueueHost &host, Clock &clock, RandomSource random, QObject *parent)
    : QueueManager(nullptr, &host, clock, std::move(random), parent)
{
}

QueueManager::QueueManager(std::unique_ptr<QueueHost> ownHost, QueueHost *host, Clock &clock, RandomSource random,
                           QObject *parent)
    : QObject(parent), m_ownHost(std::move(ownHost)), m_host(host ? host : m_ownHost.get()), m_model(std::move(random)),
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
    host.service = [this] { return m_host->mediaService(); };
    host.setSyncInProgress = [this](bool value) { setIsQueueReorderSyncInProgress(value); };
    host.install = [this](const PlayQueueSnapshot &snapshot, std::optional<QString> keepID, bool inServerOrder) {
        applyServerSnapshot(snapshot, std::move(keepID), std::nullopt, inServerOrder);
    };
    host.showError = [this](std::exception_ptr error) { m_host->showError(error); };
    return host;
}

// The helpers' own destructors cancel what they still run.
QueueManager::~QueueManager() = default;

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
    m_host->refreshSuggestions(m_model.playbackQueue());
    m_host->prebufferNext(nextTrack());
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
    return m_model.continuationMode() != QueueContinuationMode::finite && isServerManagedQueue();
}

QueueManager::QueueTicket QueueManager::ticket() const
{
    return QueueTicket{m_queueEpoch, m_host->mediaService()};
}

bool QueueManager::isCurrent(const QueueTicket &ticket) const
{
    return ticket.queueEpoch == m_queueEpoch && ticket.service == m_host->mediaService();
}

bool QueueManager::isActiveService(const MediaService &service) const
{
    return m_host->mediaService().get() == &service;
}

bool QueueManager::isServerManagedQueue() const
{
    return isServerManagedService() && m_model.playQueueID().has_value();
}

bool QueueManager::isServerManagedService() const
{
    const std::shared_ptr<MediaService> service = m_host->mediaService();
    return service && service->supportsServerManagedQueue();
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
    m_host->resetSuggestions();
    // An emptied queue must not leave the old track sounding.
    m_host->stopForEmptyQueue();
    m_host->prebufferNext(std::nullopt);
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
    m_host->prebufferNext(std::nullopt);
    notifyQueueDidChange();
}

// MARK: - Navigation

QCoro::Task<> QueueManager::playCurrentTrack(QString announce)
{
    const std::optional<MediaTrack> track = currentTrack();
    if (!track)
        co_return;
    QPointer<QueueManager> self(this);
    auto playing = m_host->playTrack(*track);
    co_await playing;
    if (!self)
        co_return;
    m_host->prebufferNext(nextTrack());
    prefetchStationQueueLookaheadIfNeeded(*track);
    if (!announce.isEmpty())
        logQueue(announce + m_host->nowPlayingTitle());
}

void QueueManager::startPlayingCurrentTrack(bool logAdvance)
{
    spawn(PlexLog::LogCategory::queue, QStringLiteral("Playback"), [this, logAdvance] {
        return playCurrentTrack(logAdvance ? QStringLiteral("Auto-advanced to ") : QString());
    });
}

void QueueManager::playCurrentQueueTrack()
{
    if (currentTrack())
        startPlayingCurrentTrack(false);
}

void QueueManager::advanceToNextTrack()
{
    advance(false);
}

void QueueManager::handleTrackEnded()
{
    advance(true);
}

void QueueManager::goToPreviousTrack()
{
    if (!canGoToPreviousTrack())
        return;
    setCurrentQueueIndex(m_model.currentIndex() - 1);
    startPlayingCurrentTrack(false);
}

// Next and the end of a track alike go one track on; on the last track a station queue asks
// its server for more, while any other queue stops there (and pauses when the track ended).
void QueueManager::advance(bool trackEnded)
{
    if (!m_model.isIndexInside())
        return;
    if (!m_model.isOnLastTrack()) {
        setCurrentQueueIndex(m_model.currentIndex() + 1);
        startPlayingCurrentTrack(trackEnded);
        return;
    }
    if (!canContinueStationQueueFromTail()) {
        if (trackEnded)
            m_host->pauseAtEndOfQueue();
        return;
    }
    spawn(PlexLog::LogCategory::queue, QStringLiteral("Station continuation"),
          [this, after = currentTrack()->id, trackEnded] { return continueStationQueueFromTail(after, trackEnded); });
}

// MARK: - Station continuation

bool QueueManager::canContinueStationQueueFromTail() const
{
    return StationContinuation::canContinue(m_model, m_isStationContinuationEnabled, isServerManagedService());
}

// The refill at the tail: the next track plays when the server's answer brought one after
// `after`. When the queue moved on while the request ran (another track is current now), the
// answer is dropped and nothing pauses.
QCoro::Task<> QueueManager::continueStationQueueFromTail(QString after, bool trackEnded)
{
    if (!canContinueStationQueueFromTail())
        co_return;
    QPointer<QueueManager> self(this);
    const QueueTicket asked = ticket();
    const auto superseded = [&] {
        const std::optional<MediaTrack> now = currentTrack();
        return !self || !isCurrent(asked) || !now || now->id != after;
    };
    const auto endOfQueue = [&] {
        if (trackEnded)
            m_host->pauseAtEndOfQueue();
    };
    PlayQueueSnapshot snapshot;
    try {
        auto refresh = asked.service->refreshPlayQueue(*m_model.playQueueID(), StationContinuation::window(m_model),
                                                       itemKey(*currentTrack()));
        snapshot = co_await refresh;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (superseded())
            co_return;
        m_host->showError(error);
        logQueue(QStringLiteral("Station queue refresh failed: ") + describeError(error));
        endOfQueue();
        co_return;
    }
    if (superseded())
        co_return;
    if (PlayQueueModel::indexIn(snapshot.tracks, after) < 0) {
        logQueue(QStringLiteral("Station queue refresh did not include current track ") + after);
        endOfQueue();
        co_return;
    }
    applyServerSnapshot(snapshot, after, std::nullopt);
    if (m_model.isOnLastTrack() || !m_model.isIndexInside() || currentTrack()->id != after) {
        endOfQueue();
        co_return;
    }
    setCurrentQueueIndex(m_model.currentIndex() + 1);
    auto playing = playCurrentTrack();
    co_await playing;
    if (!self)
        co_return;
    notifyQueueDidChange();
    if (trackEnded)
        logQueue(QStringLiteral("Auto-advanced to ") + m_host->nowPlayingTitle());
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
        m_host->mediaService(), *m_model.playQueueID(), StationContinuation::window(m_model), itemKey(track),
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

void QueueManager::startPlayRequest(PlayRequest request)
{
    setPendingPlaybackID(request.pendingID);
    spawn(PlexLog::LogCategory::queue, QStringLiteral("Play request"),
          [this, request = std::move(request)] { return runPlayRequest(request); });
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
    return LoadQuestions{[self, asked] { return self && self->m_host->mediaService().get() == asked; },
                         [self] { return self && self->m_isShuffleEnabled; }};
}

void QueueManager::playAlbum(const MediaAlbum &album, std::optional<QString> source)
{
    // The source names the album section whose tile started the request.
    setPendingPlaybackSource(std::move(source));
    startPlayRequest(queueloads::playRequestFor(album));
}

void QueueManager::playPlaylist(const MediaPlaylist &playlist)
{
    startPlayRequest(queueloads::playRequestFor(playlist));
}

void QueueManager::playStation(const MediaStation &station)
{
    startPlayRequest(queueloads::playRequestFor(station));
}

void QueueManager::playTracks(const QList<MediaTrack> &tracks, std::optional<QString> startingAt)
{
    if (!tracks.isEmpty())
        startPlayRequest(queueloads::playRequestFor(tracks, startingAt.value_or(tracks.first().id)));
}

// The load frame of a play request: the loading flag up and the banner cleared at its start;
// the answer installed and played unless its backend stopped being the source meanwhile; at
// its end the flag down and the request no longer pending.
QCoro::Task<> QueueManager::runPlayRequest(PlayRequest request)
{
    QPointer<QueueManager> self(this);
    const auto finish = [&] {
        m_host->endLoad();
        clearPendingPlayback(request.pendingID);
    };
    m_host->beginLoad();
    logQueue(request.firstLine);
    const std::shared_ptr<MediaService> service = m_host->mediaService();
    std::optional<LoadedQueue> loaded;
    try {
        auto loading = request.load(service, loadQuestions(service));
        loaded = co_await loading;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self)
            co_return;
        // A failure of a backend that is no longer the source concerns nothing shown now.
        if (isActiveService(*service)) {
            m_host->showError(error);
            logQueue(request.failurePrefix + describeError(error));
        }
        finish();
        co_return;
    }
    if (!self)
        co_return;
    if (!loaded || !isActiveService(*service)) {
        finish();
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
    if (loaded->play) {
        auto playing = playCurrentTrack(QStringLiteral("Now playing "));
        co_await playing;
        if (!self)
            co_return;
    }
    finish();
}

// MARK: - Enqueue requests

void QueueManager::startEnqueue(EnqueueRequest request, bool playNext)
{
    spawn(PlexLog::LogCategory::queue, QStringLiteral("Enqueue"),
          [this, request = std::move(request), playNext, anchor = *currentTrack(), known = m_model.itemKeys(),
           asked = ticket()] {
              return enqueueItems(request, playNext, anchor, known, asked);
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
            m_host->showError(error);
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

// With a track playing the items join the queue; without one they start it.
void QueueManager::enqueueAlbum(const MediaAlbum &album, bool playNext)
{
    currentTrack() ? startEnqueue(queueloads::enqueueRequestFor(album), playNext) : playAlbum(album);
}

void QueueManager::enqueuePlaylist(const MediaPlaylist &playlist, bool playNext)
{
    currentTrack() ? startEnqueue(queueloads::enqueueRequestFor(playlist), playNext) : playPlaylist(playlist);
}

void QueueManager::enqueueStation(const MediaStation &station, bool playNext)
{
    currentTrack() ? startEnqueue(queueloads::enqueueRequestFor(station), playNext) : playStation(station);
}

void QueueManager::enqueueTracks(const QList<MediaTrack> &tracks, bool playNext)
{
    if (!tracks.isEmpty())
        currentTrack() ? startEnqueue(queueloads::enqueueRequestFor(tracks), playNext) : playTracks(tracks);
}

// MARK: - Station recommendations

std::optional<PlexContext> QueueManager::plexContext() const
{
    std::shared_ptr<PlexService> plex = std::dynamic_pointer_cast<PlexService>(m_host->mediaService());
    if (!plex)
        return std::nullopt;
    const std::optional<PlexServer> server = m_host->selectedPlexServer();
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
    if (std::optional<PlayRequest> request = queueloads::playRequestFor(*context, recommendation))
        startPlayRequest(std::move(*request));
}

void QueueManager::enqueueStationRecommendation(const MediaStationRecommendation &recommendation, bool playNext)
{
    const std::optional<PlexContext> context = plexContext();
    if (!context || !currentTrack())
        playStationRecommendation(recommendation);
    else if (std::optional<EnqueueRequest> request = queueloads::enqueueRequestFor(*context, recommendation))
        startEnqueue(std::move(*request), playNext);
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
        spawn(PlexLog::LogCategory::queue, QStringLiteral("Shuffle"),
              [this, id = *m_model.playQueueID(), enable, keptID, previous, previousOrder, asked = ticket()] {
                  return runServerShuffle(id, enable, keptID, previous, previousOrder, asked);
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
    try {
        auto request = enable ? asked.service->shufflePlayQueue(playQueueID) : asked.service->unshufflePlayQueue(playQueueID);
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
            m_host->showError(error);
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
            self->m_host->showError(error);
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
        m_chain.enqueue([self = QPointer<QueueManager>(this), playQueueID = *m_model.playQueueID(),
                         item = itemKey(m_model.playbackQueue().at(found))](CancelToken token) {
            return removeOnServer(self, playQueueID, item, token);
        });
        return;
    }

    // A track can stand in a local queue more than once: the entry at `found` goes.
    const PlayQueueModel::Removal removal = m_model.removeAt(found);
    setVisiblePlayQueue(m_model.playbackQueue());
    // Like every other edit, the removal refreshes the suggestions and announces the change.
    if (removal.emptied) {
        setCurrentQueueIndex(0);
        m_host->resetSuggestions();
        m_host->stopForEmptyQueue();
        notifyQueueDidChange();
        return;
    }
    m_host->refreshSuggestions(m_model.playbackQueue());
    setCurrentQueueIndex(removal.currentIndex);
    if (!removal.wasCurrent)
        m_host->prebufferNext(nextTrack());
    notifyQueueDidChange();
    if (removal.wasCurrent)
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
        m_chain.enqueue([self, playQueueID = *m_model.playQueueID(), keptID = current->id,
                         upcoming = m_model.itemKeys(index + 1)](CancelToken token) {
            return clearOnServer(self, playQueueID, keptID, upcoming, token);
        });
        return;
    }
    m_chain.enqueue([self, index](CancelToken token) -> QCoro::Task<> {
        if (!self || token.isCancelled())
            co_return;
        self->m_model.keepThroughCurrent(index);
        self->setVisiblePlayQueue(self->m_model.playbackQueue());
        self->setIsShuffleEnabled(false);
        self->m_host->refreshSuggestions(self->m_model.playbackQueue());
        self->m_host->prebufferNext(self->nextTrack());
        self->notifyQueueDidChange();
        logQueue(QStringLiteral("Cleared upcoming tracks"));
        co_return;
    });
}

// The operation of a server removal: the answer is installed unless the queue was replaced meanwhile.
QCoro::Task<> QueueManager::removeOnServer(QPointer<QueueManager> self, qint64 playQueueID, QString item,
                                           CancelToken token)
{
    if (!self || token.isCancelled())
        co_return;
    auto request = self->m_host->mediaService()->removeQueueItem(playQueueID, item, self->m_model.requestWindow());
    const PlayQueueSnapshot snapshot = co_await request;
    if (!self || token.isCancelled())
        co_return;
    const std::optional<MediaTrack> current = self->currentTrack();
    self->applyServerSnapshot(snapshot, current ? std::optional<QString>(current->id) : std::nullopt, std::nullopt);
}

// The operation of a server clear: the captured items go, and the last answer is installed
// unless the queue was replaced meanwhile.
QCoro::Task<> QueueManager::clearOnServer(QPointer<QueueManager> self, qint64 playQueueID, QString keptID,
                                          QStringList items, CancelToken token)
{
    if (!self || token.isCancelled())
        co_return;
    auto removing = queueloads::removeQueueItems(self->m_host->mediaService(), playQueueID, items,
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
