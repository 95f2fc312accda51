/*
 * Holds the play queue and the entry that plays, and keeps the host that plays them and a media
 * server's copy of the queue in step. User actions either change the model at once and publish the
 * result, or go as requests to helper objects, which report back through HelperTargets when an
 * answer arrives. Answers can come late, so a request takes along checks built on two counters:
 * the queue epoch, raised when pending work is cancelled, and the number of server switches.
 * Serialized edits run through the operation chain, and each waits for pending reorders before it
 * starts. Where the index changes, it is set before the queue is published or a track is started,
 * because both work from the model's current position.
 */
#include "QueueManager.h"

#include "core/Errors.h"
#include "core/Log.h"
#include "core/Task.h"

#include <QPointer>
#include <utility>

namespace lunavo {

namespace {

// The text goes through "%s", so a percent sign in a track title is printed and not read as a
// format.
void logQueue(const QString &message) { qCDebug(lcQueue, "%s", qUtf8Printable(message)); }

// The loaded queue, marked as no longer linked to its server when `serverSwitched` says so as
// it arrives.
QCoro::Task<std::optional<LoadedQueue>> markedOnArrival(QCoro::Task<std::optional<LoadedQueue>> loading,
                                                        std::function<bool()> serverSwitched)
{
    // Both parameters are taken by value, so the coroutine's frame owns the task and the check for
    // the whole wait. The check is asked only after the load has finished: a switch at any moment
    // of the load counts.
    std::optional<LoadedQueue> loaded = co_await std::move(loading);
    // The mark is only ever cleared here. A load that brought nothing passes through as it is, and
    // one already marked as unlinked stays so.
    if (loaded && serverSwitched())
        loaded->keepsServerLink = false;
    co_return loaded;
}

} // namespace

// One object plays every role the helpers need, so each helper sees only its own narrow interface
// while the work stays in the manager's private methods, which a nested class may call.
class QueueManager::HelperTargets final : public QueueOperationChain::Runner,
                                          public ReorderTarget,
                                          public ContinuationTarget,
                                          public ServerEditTarget,
                                          public ShuffleSwitch,
                                          public RequestTarget {
public:
    explicit HelperTargets(QueueManager &queue) : m_queue(queue) {}

    // QueueOperationChain::Runner
    QCoro::Task<> runOperation(Operation operation, CancelToken token) override
    {
        // The manager is handed over as a QPointer, not as `this`: the operation can wait on the
        // server, and the manager may be destroyed before it resumes.
        return QueueManager::performQueueOperation(&m_queue, std::move(operation), std::move(token));
    }

    // Read by the reorder sync and the play requests.
    bool isShuffleEnabled() const override { return m_queue.m_isShuffleEnabled; }

    // ReorderTarget
    void setReorderSyncInProgress(bool value) override { m_queue.setIsQueueReorderSyncInProgress(value); }
    void installReordered(const PlayQueueSnapshot &snapshot, const KeptEntry &kept, bool inServerOrder) override
    {
        // With `inServerOrder` the entries stay in the order the server sent even when the
        // snapshot is shuffled; shuffling them again here would make the two orders differ.
        m_queue.applyServerSnapshot(snapshot, kept, std::nullopt, inServerOrder);
    }

    // ContinuationTarget
    bool isContinuationEnabled() const override { return m_queue.m_isStationContinuationEnabled; }
    void installContinued(const PlayQueueSnapshot &snapshot, const KeptEntry &kept) override
    {
        m_queue.applyServerSnapshot(snapshot, kept, std::nullopt);
    }
    QCoro::Task<> playRefilledTrack(bool trackEnded, TrackStart start) override
    {
        return m_queue.playRefilledTrack(trackEnded, start);
    }

    // ServerEditTarget
    void installEdited(const PlayQueueSnapshot &snapshot, const std::optional<KeptEntry> &kept) override
    {
        // The entry that plays now stays current where the answer holds it (a Previous may have
        // come meanwhile); else the one the edit was asked from.
        const std::optional<MediaTrack> now = m_queue.currentTrack();
        const bool held = now && PlayQueueModel::indexOfItem(snapshot.tracks, itemKey(*now)) >= 0;
        // Example: B plays now and `kept` is A. An answer of A, B, C holds B, so B stays current;
        // an answer of A, C does not, so A is taken. Without a `kept` the current entry is passed
        // in either case.
        m_queue.applyServerSnapshot(snapshot, kept && !held ? *kept : m_queue.currentServerEntry(), std::nullopt);
    }

    // ShuffleSwitch
    QCoro::Task<> flushReorder(qint64 playQueueID, CancelToken token) override
    {
        return m_queue.m_reorder.flush(playQueueID, true, std::move(token));
    }
    void applyShuffle(bool enable, const KeptEntry &kept) override { m_queue.flipShuffle(enable, kept); }
    void restoreShuffle(const ShuffleFlip &flip) override { m_queue.restoreShuffle(flip); }
    void installShuffled(const PlayQueueSnapshot &snapshot) override { m_queue.installShuffled(snapshot); }
    void endShuffle() override { m_queue.setIsShuffleOperationInProgress(false); }

    // RequestTarget
    QCoro::Task<> installLoadedQueue(LoadedQueue loaded) override
    {
        return m_queue.installLoadedQueue(std::move(loaded));
    }
    void addEnqueued(const EnqueueAnswer &answer, std::optional<QueueContinuationMode> serverMode, bool playNext,
                     const MediaTrack &anchor) override
    {
        m_queue.addEnqueued(answer, serverMode, playNext, anchor);
    }
    void settlePlayRequest(const QString &pendingID) override { m_queue.clearPendingPlayback(pendingID); }

private:
    // The manager owns this object through m_targets, so the reference is valid for as long as the
    // object lives.
    QueueManager &m_queue;
};

QueueManager::QueueManager(std::unique_ptr<QueueHost> host, Clock &clock, RandomSource random, QObject *parent)
    : QueueManager(std::move(host), nullptr, clock, std::move(random), parent)
{
}

QueueManager::QueueManager(QueueHost &host, Clock &clock, RandomSource random, QObject *parent)
    : QueueManager(nullptr, &host, clock, std::move(random), parent)
{
}

// The two public constructors each set one of `ownHost` and `host`, and m_host points at whichever
// was given. Members are initialized in the order the class declares them, not in the order of
// this list: m_ownHost must be declared before m_host, and m_host, m_model and m_targets before
// the helpers that take references to them.
QueueManager::QueueManager(std::unique_ptr<QueueHost> ownHost, QueueHost *host, Clock &clock, RandomSource random,
                           QObject *parent)
    : QObject(parent), m_ownHost(std::move(ownHost)), m_host(host ? host : m_ownHost.get()), m_model(std::move(random)),
      m_targets(std::make_unique<HelperTargets>(*this)), m_chain(*m_targets),
      m_reorder(*m_host, m_model, *m_targets, clock), m_continuation(*m_host, m_model, *m_targets),
      m_requests(*m_host, m_model, *m_targets), m_serverEdits(*m_host, m_model, *m_targets, *m_targets)
{
    connect(&m_operations, &OperationCount::changed, this, &QueueManager::announceQueueOperations);
}

// The helpers' own destructors cancel what they still run.
QueueManager::~QueueManager() = default;

// Publishing.

void QueueManager::setCurrentQueueIndex(int index)
{
    // The model changes before the signals go out, so a listener that reads the index gets the new
    // one. The signals are sent even for an unchanged index, since after a rebuild the same index
    // can stand for another track.
    m_model.setCurrentIndex(index);
    Q_EMIT currentQueueIndexChanged();
    Q_EMIT queueStateChanged();
}

void QueueManager::notifyQueueDidChange()
{
    if (m_observer)
        m_observer->queueDidChange();
}

void QueueManager::publishQueue()
{
    // Callers that change the current index do so before they call this, so that the host is told
    // to prebuffer the track after the new position and not the old one.
    setVisiblePlayQueue(m_model.playbackQueue());
    m_host->refreshSuggestions(m_model.playbackQueue());
    m_host->prebufferNext(nextTrack());
    notifyQueueDidChange();
}

// Derived values.

bool QueueManager::canGoToPreviousTrack() const { return m_model.currentIndex() > 0 && m_model.isIndexInside(); }

bool QueueManager::canGoToNextTrack() const
{
    // The index can lie outside the queue: an emptied queue has index 0 and no entries.
    if (!m_model.isIndexInside())
        return false;
    // On the last of three tracks there is still a next one if the station can be asked for more;
    // on the second the continuation does not matter.
    return !m_model.isOnLastTrack() || m_continuation.canContinue();
}

bool QueueManager::canShuffle() const
{
    // Fewer than two tracks leave nothing to shuffle. A running operation or an unfinished shuffle
    // blocks another one, so two flips never wait on the server together.
    return m_model.largestCount() >= 2 && !m_operations.isBusy() && !m_isShuffleOperationInProgress;
}

bool QueueManager::canToggleStationContinuation() const
{
    return m_model.continuationMode() != QueueContinuationMode::finite && isServerManagedQueue();
}

bool QueueManager::isCurrent(const QueueTicket &ticket) const
{
    // The epoch alone is not enough: leaveServerQueue raises it only for a server-managed queue.
    // Comparing the service as well also drops answers that were asked of another server for a
    // local queue.
    return ticket.queueEpoch == m_queueEpoch && ticket.service == m_host->mediaService();
}

std::function<bool()> QueueManager::stillCurrent() const
{
    // The epoch and the service are captured now, at the time of asking, and compared when the
    // answer arrives. Once the manager is gone the check says false, so a late answer is dropped.
    return [self = QPointer<const QueueManager>(this), asked = QueueTicket{m_queueEpoch, m_host->mediaService()}] {
        return self && self->isCurrent(asked);
    };
}

bool QueueManager::isServerManagedQueue() const
{
    const std::shared_ptr<MediaService> service = m_host->mediaService();
    // Callers rely on the last condition: after a true result they dereference playQueueID()
    // without a check of their own.
    return service && service->serverPlayQueue() && m_model.playQueueID().has_value();
}

// The model.

void QueueManager::applyPlaybackOrder(const KeptEntry &kept) { rebuildPlaybackOrder(kept, m_isShuffleEnabled); }

void QueueManager::rebuildPlaybackOrder(const KeptEntry &kept, bool shuffle)
{
    // `shuffle` is passed apart from m_isShuffleEnabled because the two can differ: a shuffled
    // queue that comes in the server's order is shown as shuffled but not reordered here.
    const PlayQueueModel::QueueEdit edit = m_model.reorder(kept, shuffle);
    if (!edit.emptied) {
        // The index goes first, since publishQueue asks for the next track.
        setCurrentQueueIndex(edit.currentIndex);
        publishQueue();
        return;
    }
    // From here on the queue is empty. publishQueue is not used: the suggestions are reset instead
    // of refreshed, and there is no next track to prebuffer.
    setIsStationContinuationEnabled(false);
    setVisiblePlayQueue({});
    setCurrentQueueIndex(0);
    m_host->resetSuggestions();
    // An emptied queue must not leave the old track sounding.
    m_host->stopForEmptyQueue();
    m_host->prebufferNext(std::nullopt);
    notifyQueueDidChange();
}

void QueueManager::applyServerSnapshot(const PlayQueueSnapshot &snapshot, const KeptEntry &kept,
                                       std::optional<QueueContinuationMode> continuationMode, bool inServerOrder)
{
    m_model.installSnapshot(snapshot);
    // The server's answer decides the shuffle flag, whatever it was here, and it has to be set
    // before the rebuild below reads it.
    setIsShuffleEnabled(snapshot.isShuffled);
    // A mode comes with a new queue or an enqueue answer, and sets the continuation switch with
    // it: on for a station, off for a finite queue. Without a mode the user's own choice stays,
    // except that a finite queue forces it off.
    if (continuationMode) {
        m_model.setContinuationMode(*continuationMode);
        setIsStationContinuationEnabled(*continuationMode != QueueContinuationMode::finite);
    } else if (m_model.continuationMode() == QueueContinuationMode::finite) {
        setIsStationContinuationEnabled(false);
    }
    // With a shuffled snapshot and `inServerOrder` set, this passes false: the flag stays on while
    // the order is left as sent.
    rebuildPlaybackOrder(kept, m_isShuffleEnabled && !inServerOrder);
}

void QueueManager::cancelPendingQueueWork()
{
    // The epoch is raised first, so whatever the cancellations below set off already finds its
    // ticket out of date.
    ++m_queueEpoch;
    m_continuation.cancelPrefetch();
    m_chain.cancelPending();
    // A fresh token takes the member's place before the old one is cancelled. The next shuffle
    // copies the member, so it does not start out cancelled.
    std::exchange(m_shuffleToken, CancelToken()).cancel();
    m_reorder.reset();
}

void QueueManager::unlinkFromServer()
{
    m_model.unlinkFromServer();
    setIsStationContinuationEnabled(false);
}

std::function<bool()> QueueManager::serverSwitchedSince() const
{
    // The count at the time of asking is captured. With 2 switches then and 3 now the answer is
    // true, even if the queue itself was replaced in between.
    return [self = QPointer<const QueueManager>(this), asked = m_serverSwitches] {
        return self && self->m_serverSwitches != asked;
    };
}

std::function<bool()> QueueManager::leftByServerSwitch() const
{
    // Tells whether the first switch after asking hit the very queue that was asked about.
    // m_switchEpochs holds one epoch per switch, so the count at asking is the index of the next
    // switch. Asked at epoch 7 after 2 switches, a switch that stores 7 at index 2 gives true; had
    // the queue been replaced first, index 2 would hold 8 and the answer is false.
    return [self = QPointer<const QueueManager>(this), epoch = m_queueEpoch, asked = m_serverSwitches] {
        return self && self->m_switchEpochs.size() > qsizetype(asked) && self->m_switchEpochs.at(asked) == epoch;
    };
}

void QueueManager::leaveServerQueue()
{
    // The epoch is stored before cancelPendingQueueWork raises it; stored afterwards it would
    // never match the one a waiting request remembers. The list and the counter must grow
    // together, since the counter is used as an index into the list.
    m_switchEpochs.append(m_queueEpoch);
    ++m_serverSwitches;
    // A local queue has no link to drop, but the switch was still counted above: a play request
    // that is loading right now needs to know of it.
    if (!isServerManagedQueue())
        return;
    // Every answer still to come is about the old server's queue; the new server never hears
    // of its id.
    cancelPendingQueueWork();
    unlinkFromServer();
    logQueue(QStringLiteral("Server changed: the play queue continues on this device"));
}

void QueueManager::replacePlaybackQueue(const PlayQueueSnapshot &snapshot, QueueContinuationMode continuationMode)
{
    cancelPendingQueueWork();
    // The entry to start from is the server's selection, else the first track, else none for an
    // empty snapshot, which then takes the emptied path of rebuildPlaybackOrder.
    std::optional<QString> kept = snapshot.selectedTrackID;
    if (!kept && !snapshot.tracks.isEmpty())
        kept = snapshot.tracks.first().id;
    // A server names its selection by the entry's item id where it has one.
    applyServerSnapshot(snapshot, KeptEntry(kept, kept, -1), continuationMode);
}

void QueueManager::replacePlaybackQueue(const QList<MediaTrack> &tracks, std::optional<QString> keepingTrackID)
{
    cancelPendingQueueWork();
    // The shuffle flag is not touched on this path, so a shuffle that is on also applies to the
    // new tracks in the rebuild below. A server snapshot, by contrast, brings its own flag.
    m_model.installLocal(tracks);
    setIsStationContinuationEnabled(false);
    applyPlaybackOrder(std::move(keepingTrackID));
}

void QueueManager::replaceLocalQueue(const QList<MediaTrack> &tracks, bool startPlayback)
{
    if (m_observer)
        m_observer->userQueueStarted();
    // An empty list names no entry to keep. It empties the queue and stops playback, and the start
    // below then finds no current track and does nothing.
    replacePlaybackQueue(tracks, tracks.isEmpty() ? std::nullopt : std::optional<QString>(tracks.first().id));
    if (startPlayback)
        startPlayingCurrentTrack(false);
}

void QueueManager::applyLocalQueueEdit(QList<MediaTrack> tracks, int currentIndex)
{
    // `tracks` is already in play order and `currentIndex` is a position in that very list: no
    // rebuild follows that could find the entry again or correct a wrong index.
    cancelPendingQueueWork();
    m_model.installLocalAsPlayed(std::move(tracks));
    setIsStationContinuationEnabled(false);
    setCurrentQueueIndex(currentIndex);
    publishQueue();
}

void QueueManager::insertLocalTracks(const QList<MediaTrack> &tracks, bool next)
{
    if (tracks.isEmpty())
        return;
    // With nothing playing the tracks become the queue, from the first one on. Otherwise they join
    // it: X inserted next into A, B, C at index 1 gives A, B, X, C, and index 1 is still B.
    const std::optional<MediaTrack> current = currentTrack();
    if (!current) {
        replacePlaybackQueue(tracks, tracks.first().id);
        return;
    }
    // The new tracks go after the current entry: it keeps its place.
    applyLocalQueueEdit(m_model.playOrderWith(tracks, next), m_model.currentIndex());
    logQueue(next ? QStringLiteral("Inserted %1 local track(s) next").arg(tracks.size())
                  : QStringLiteral("Appended %1 local track(s)").arg(tracks.size()));
}

void QueueManager::insertLocalTracksNext(const QList<MediaTrack> &tracks) { insertLocalTracks(tracks, true); }

void QueueManager::appendLocalTracks(const QList<MediaTrack> &tracks) { insertLocalTracks(tracks, false); }

void QueueManager::restorePersistedQueue(const QList<MediaTrack> &tracks, std::optional<QString> currentTrackID,
                                         bool isShuffleEnabled, std::optional<int> currentIndex)
{
    // An empty list leaves the present queue alone instead of clearing it.
    if (tracks.isEmpty())
        return;
    ++m_queueEpoch;
    m_chain.cancelPending();
    std::exchange(m_shuffleToken, CancelToken()).cancel();
    m_reorder.reset();
    m_model.installLocalAsPlayed(tracks);
    setIsStationContinuationEnabled(false);
    // Only the flag is restored. The tracks were saved in the order they play, so shuffling them
    // again would lose that order.
    setIsShuffleEnabled(isShuffleEnabled);
    // `currentIndex` tells apart entries that hold the same track. An id that is not found gives a
    // negative index, which is raised to 0, the first track. Playback is not started here.
    setCurrentQueueIndex(currentTrackID ? std::max(0, m_model.entryIndex(*currentTrackID, currentIndex)) : 0);
    publishQueue();
}

void QueueManager::resetQueue()
{
    // Clears the queue together with the pending marks and the work in flight. Unlike the emptied
    // path of rebuildPlaybackOrder, it does not tell the host to stop playing.
    m_model.clear();
    setVisiblePlayQueue({});
    setPendingPlaybackID(std::nullopt);
    setPendingPlaybackSource(std::nullopt);
    setCurrentQueueIndex(0);
    setIsShuffleEnabled(false);
    setIsShuffleOperationInProgress(false);
    m_operations.reset();
    setIsStationContinuationEnabled(false);
    ++m_queueEpoch;
    m_chain.cancelPending();
    std::exchange(m_shuffleToken, CancelToken()).cancel();
    m_reorder.reset();
    m_continuation.cancelPrefetch();
    m_host->prebufferNext(std::nullopt);
    notifyQueueDidChange();
}

// Navigation.

QCoro::Task<> QueueManager::playCurrentTrack(QString announce, TrackStart start)
{
    // The track is copied into the coroutine's frame, because the queue may be changed or replaced
    // while the host starts it.
    const std::optional<MediaTrack> track = currentTrack();
    if (!track)
        co_return;
    // Numbers the starts, so that after the wait this one can tell whether it is still the newest:
    // if start 5 begins while start 4 waits, 4 no longer equals m_playRequest and leaves the
    // prefetch to 5.
    const quint64 request = ++m_playRequest;
    // The manager can be destroyed during the wait, so no member may be touched afterwards before
    // `self` is checked.
    QPointer<QueueManager> self(this);
    auto playing = m_host->playTrack(*track, start);
    co_await playing;
    if (!self)
        co_return;
    // Asked after the wait, so that edits made meanwhile are taken into account.
    m_host->prebufferNext(nextTrack());
    // A newer start plays another track now: a prefetch around this one would replace its own.
    if (request == m_playRequest)
        m_continuation.prefetchFor(*track);
    if (!announce.isEmpty())
        logQueue(announce + m_host->nowPlayingTitle());
}

void QueueManager::startPlayingCurrentTrack(bool afterEnd)
{
    spawn(lcQueue(), QStringLiteral("Playback"), [this, afterEnd] {
        return afterEnd ? playCurrentTrack(QStringLiteral("Auto-advanced to "), TrackStart::afterEnd)
                        : playCurrentTrack();
    });
}

void QueueManager::playCurrentQueueTrack()
{
    if (currentTrack())
        startPlayingCurrentTrack(false);
}

void QueueManager::advanceToNextTrack() { advance(false); }

void QueueManager::handleTrackEnded() { advance(true); }

void QueueManager::goToPreviousTrack()
{
    if (!canGoToPreviousTrack())
        return;
    // The index moves first: playCurrentTrack takes its track from the model when it runs.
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
    if (!m_continuation.canContinue()) {
        // Pressing Next on the last track must leave that track playing; only a track that ran out
        // leads to the pause.
        if (trackEnded)
            m_host->pauseAtEndOfQueue();
        return;
    }
    // The index is inside the queue at this point, so there is a current track to dereference. The
    // check is made now, so a refill for a queue that is replaced meanwhile can be told apart.
    m_continuation.refill(*currentTrack(), trackEnded, stillCurrent());
}

// Station continuation.

// The refill brought a track after the one playing: it starts now, playing, or after the last
// one ended as the user last asked (a pause given while the server was asked holds).
QCoro::Task<> QueueManager::playRefilledTrack(bool trackEnded, TrackStart start)
{
    QPointer<QueueManager> self(this);
    // Counts on the refill being installed already with the old track still current: the first new
    // track is then one further on. Called earlier, this would step past the end of the queue.
    setCurrentQueueIndex(m_model.currentIndex() + 1);
    auto playing = playCurrentTrack({}, start);
    co_await playing;
    if (!self)
        co_return;
    notifyQueueDidChange();
    if (trackEnded)
        logQueue(QStringLiteral("Auto-advanced to ") + m_host->nowPlayingTitle());
}

void QueueManager::setStationContinuationEnabled(bool enabled)
{
    // A finite queue turns a request to switch on into off, as there is no station to go on with.
    setIsStationContinuationEnabled(enabled && m_model.continuationMode() != QueueContinuationMode::finite);
    // Switched off, the prefetch is dropped.
    if (const std::optional<MediaTrack> current = currentTrack())
        m_continuation.prefetchFor(*current);
    else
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
        // The switch is read when its turn comes, not when the user pressed. Two quick presses
        // therefore cancel out: off becomes on, then off again.
        self->setStationContinuationEnabled(!self->m_isStationContinuationEnabled);
        logQueue(self->m_isStationContinuationEnabled ? QStringLiteral("Station continuation enabled")
                                                      : QStringLiteral("Station continuation disabled"));
    });
}

// Play requests.

void QueueManager::startPlayRequest(PlayRequest request)
{
    if (m_observer)
        m_observer->userQueueStarted();
    // Must come before the request is moved away below, since the id is read from it.
    setPendingPlaybackID(request.pendingID);
    // The switches are counted from here, before the load begins, so a change of server during the
    // load is noticed on arrival.
    const std::function<bool()> serverSwitched = serverSwitchedSince();
    // The capture moves the original loader out before the wrapper is assigned over it. The
    // wrapper hands back the same result, only with the server link marked as gone if need be.
    request.load = [load = std::move(request.load), serverSwitched](std::shared_ptr<MediaService> service,
                                                                    LoadQuestions questions) {
        return markedOnArrival(load(std::move(service), std::move(questions)), serverSwitched);
    };
    m_requests.play(std::move(request));
}

void QueueManager::clearPendingPlayback(const QString &ifMatching)
{
    // Only the request that set the mark may clear it. If B is started while A still loads, A
    // settles with its own id, which no longer matches, and B stays shown as pending.
    if (!m_pendingPlaybackID || *m_pendingPlaybackID != ifMatching)
        return;
    setPendingPlaybackID(std::nullopt);
    setPendingPlaybackSource(std::nullopt);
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

void QueueManager::playStation(const MediaStation &station) { startPlayRequest(queueloads::playRequestFor(station)); }

void QueueManager::playTracks(const QList<MediaTrack> &tracks, std::optional<QString> startingAt)
{
    // Without a starting track the first one is taken. The check for an empty list also protects
    // the call to first().
    if (!tracks.isEmpty())
        startPlayRequest(queueloads::playRequestFor(tracks, startingAt.value_or(tracks.first().id)));
}

QCoro::Task<> QueueManager::installLoadedQueue(LoadedQueue loaded)
{
    if (loaded.snapshot) {
        replacePlaybackQueue(*loaded.snapshot, loaded.mode);
        // The server changed while the queue was loading: its tracks are still wanted, but its id
        // belongs to the old server. The unlinking has to follow the installation, which brings
        // that id in.
        if (!loaded.keepsServerLink)
            unlinkFromServer();
    } else {
        replacePlaybackQueue(loaded.tracks, loaded.keepID);
    }
    if (!loaded.logLine.isEmpty())
        logQueue(loaded.logLine);
    // A second rebuild, after the queue is in place, makes the wanted entry the current one. It
    // must come before playback starts, or the wrong track would play.
    if (loaded.startAt)
        applyPlaybackOrder(*loaded.startAt);
    if (loaded.play) {
        // No member is used after this wait, so no QPointer check follows; code added below it
        // would need one.
        auto playing = playCurrentTrack(QStringLiteral("Now playing "));
        co_await playing;
    }
}

// Enqueue requests.

void QueueManager::startEnqueue(EnqueueRequest request, bool playNext)
{
    // Needs a current track, which the callers check. It is recorded as the anchor along with the
    // queue's present entries, because playback may have gone on by the time the answer comes.
    m_requests.enqueue(std::move(request), playNext,
                       EnqueueTarget{*currentTrack(), m_model.itemKeys(), m_host->mediaService(), stillCurrent(),
                                     leftByServerSwitch()});
}

// A server puts "next" tracks after the entry it last heard was playing. Where that was still
// `anchor`, some land before the track that plays now: the item keys, in order, of the entries
// there that the queue does not have there (an earlier answer's, already moved, among them).
QStringList QueueManager::addedBehindCurrent(const PlayQueueSnapshot &answer, bool playNext,
                                             const MediaTrack &anchor) const
{
    const std::optional<MediaTrack> current = currentTrack();
    // There is nothing to move for tracks added at the end, for a shuffled answer, or while the
    // entry asked from still plays: in that last case the server's "next" is also the next one
    // here.
    if (!playNext || answer.isShuffled || !current || itemKey(*current) == itemKey(anchor))
        return {};
    // An answer without the current entry gives a negative position. The loop over it then does
    // not run, and the result is empty.
    const int at = PlayQueueModel::indexOfItem(answer.tracks, itemKey(*current));
    QStringList known;
    const QList<MediaTrack> &order = m_model.playbackQueue();
    // Example: X was asked for next while A played, and B plays now. The queue is A, B, C and the
    // answer A, X, B, C. The known keys are A and B, those before B in the answer are A and X, so
    // X is returned. Entries after the current one are left out of the known keys on purpose: an X
    // already moved behind B here but still before it in the answer has to be moved again.
    for (int i = 0; i <= m_model.currentIndex() && i < order.size(); ++i)
        known.append(itemKey(order.at(i)));
    QStringList added;
    for (int i = 0; i < at; ++i)
        if (const QString key = itemKey(answer.tracks.at(i)); !known.contains(key))
            added.append(key);
    return added;
}

// The entries `keys` go right after the current one, in their order, here and at once on the
// server, as a move of the user's would.
void QueueManager::bringAfterCurrent(const QStringList &keys)
{
    letGoOfShownQueue();
    // Example: in A, Y, X, B, C with B current at 3, Y and X are to follow B. Y goes from 1 to
    // before 4, giving A, X, B, Y, C with B at 2. X then goes from 1 to before 2 + 1 + 1 = 4,
    // giving A, B, Y, X, C with B at 1. Without `moved` the order of Y and X would be reversed.
    int current = m_model.currentIndex();
    int moved = 0;
    for (const QString &key : keys) {
        // Looked up anew for each key, because every move shifts the entries after it. A key that
        // is missing or no longer before the current entry is passed over.
        const int from = PlayQueueModel::indexOfItem(m_model.playbackQueue(), key);
        if (from < 0 || from >= current)
            continue;
        // Placed before the entry now after the moved ones; every entry between shifts back one.
        m_model.move(from, current + 1 + moved);
        --current;
        ++moved;
    }
    setCurrentQueueIndex(current);
    publishQueue();
    // The caller must have checked that the queue has a server id.
    m_reorder.noteMove(*m_model.playQueueID(), true);
}

void QueueManager::addEnqueued(const EnqueueAnswer &answer, std::optional<QueueContinuationMode> serverMode,
                               bool playNext, const MediaTrack &anchor)
{
    // The track that plays now stays current: the one asked from may have ended meanwhile.
    const std::optional<MediaTrack> current = currentTrack();
    // The entry and not just the track is taken, since a queue can hold the same track twice.
    const KeptEntry currentEntry = m_model.currentEntry();
    const KeptEntry kept = current ? currentEntry : KeptEntry::of(anchor);
    if (answer.snapshot) {
        // Has to be worked out before the snapshot is installed: it compares the answer with the
        // old order, which the next line replaces.
        const QStringList added = addedBehindCurrent(*answer.snapshot, playNext, anchor);
        applyServerSnapshot(*answer.snapshot, kept, serverMode);
        // The id is checked because bringAfterCurrent dereferences it.
        if (!added.isEmpty() && m_model.playQueueID())
            bringAfterCurrent(added);
        return;
    }
    // The tracks go after the current track or at the end: it keeps its place.
    m_model.insert(answer.tracks, playNext, currentEntry.canonicalIndex);
    applyPlaybackOrder(kept);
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

// Station recommendations.

void QueueManager::playStationRecommendation(const MediaStationRecommendation &recommendation)
{
    const std::optional<PlexContext> context = m_requests.plexContext();
    if (!context)
        return;
    // Some recommendations give no request in this context; then nothing starts and the present
    // queue stays.
    if (std::optional<PlayRequest> request = queueloads::playRequestFor(*context, recommendation))
        startPlayRequest(std::move(*request));
}

void QueueManager::enqueueStationRecommendation(const MediaStationRecommendation &recommendation, bool playNext)
{
    const std::optional<PlexContext> context = m_requests.plexContext();
    // Without a context this call does nothing either, as it asks for the context itself. With
    // one, but with no track playing, the recommendation starts the queue.
    if (!context || !currentTrack())
        playStationRecommendation(recommendation);
    else if (std::optional<EnqueueRequest> request = queueloads::enqueueRequestFor(*context, recommendation))
        startEnqueue(std::move(*request), playNext);
}

// Shuffle.

void QueueManager::toggleShuffle()
{
    if (!canShuffle())
        return;
    const bool enable = !m_isShuffleEnabled;
    // Taken before the flip, so the rebuild can find the playing entry again in the new order.
    const KeptEntry kept = m_model.currentEntry();
    // A local queue is flipped on the spot. For a server's queue the flip goes out as a request
    // that can fail and may have to be undone.
    if (!isServerManagedQueue()) {
        flipShuffle(enable, kept);
        return;
    }
    // Blocks further shuffles through canShuffle until endShuffle clears it.
    setIsShuffleOperationInProgress(true);
    // Carries what restoreShuffle needs to undo the flip: the old flag, the old order and the
    // entry that was current. The token is the one cancelPendingQueueWork cancels, so replacing
    // the queue calls the flip off. `busy` counts the flip as a running operation for as long as
    // it is held.
    ShuffleFlip flip{.playQueueID = *m_model.playQueueID(),
                     .enable = enable,
                     .kept = kept,
                     .wasEnabled = m_isShuffleEnabled,
                     .previousOrder = m_model.orderedPlaybackQueue(),
                     .stillCurrent = stillCurrent(),
                     .token = m_shuffleToken,
                     .busy = m_operations.begin()};
    m_serverEdits.shuffle(m_host->mediaService(), std::move(flip));
}

void QueueManager::restoreShuffle(const ShuffleFlip &flip)
{
    // The user may have gone to another track since the flip, so the entry that plays now is kept
    // and the recorded one serves only when none does.
    const KeptEntry current = currentTrack() ? m_model.currentEntry() : flip.kept;
    // The flag and the saved order go back before the rebuild, which works from them.
    setIsShuffleEnabled(flip.wasEnabled);
    m_model.setOrderedPlaybackQueue(flip.previousOrder);
    applyPlaybackOrder(current);
}

void QueueManager::installShuffled(const PlayQueueSnapshot &snapshot)
{
    // Keeps the entry that plays when the answer arrives, not the one from the time of the press,
    // and passes no mode because a shuffle does not change the kind of queue.
    applyServerSnapshot(snapshot, currentServerEntry(), std::nullopt);
    setIsShuffleEnabled(snapshot.isShuffled);
}

void QueueManager::flipShuffle(bool enable, const KeptEntry &kept)
{
    // Set first, as applyPlaybackOrder reads the flag to choose the order.
    setIsShuffleEnabled(enable);
    applyPlaybackOrder(kept);
    logQueue(m_isShuffleEnabled ? QStringLiteral("Shuffle enabled") : QStringLiteral("Shuffle disabled"));
}

// Serialized operations.

QCoro::Task<> QueueManager::performQueueOperation(QPointer<QueueManager> self, Operation operation, CancelToken token)
{
    if (!self)
        co_return;
    // The link's token: an edit of a queue that was replaced stops waiting for its reorder.
    auto flush = self->m_reorder.flush(std::nullopt, true, token);
    // Pending moves reach the server before the operation runs, so the edit meets the order the
    // user sees.
    co_await flush;
    if (!self)
        co_return;
    // Released on every way out, the failure's and the queue manager's end included.
    OperationCount::Hold busy = self->m_operations.begin();
    try {
        // `operation` is a parameter and so lives in this frame until the end. The coroutine it
        // starts may use the closure's captures after a wait, so the closure must not be destroyed
        // before that coroutine is done.
        auto running = operation(token);
        co_await running;
    } catch (...) {
        // The error is held on to here, so it can still be shown and described further down. An
        // error of a cancelled operation is logged but not shown.
        const std::exception_ptr error = std::current_exception();
        if (!self)
            co_return;
        // The failure of an edit of a queue that was replaced meanwhile is no news about this one.
        if (!token.isCancelled())
            self->m_host->showError(error);
        logQueue(QStringLiteral("Play queue operation failed: ") + describeError(error));
    }
    busy.release();
}

// Queue edits.

void QueueManager::selectPlayQueueTrack(const QString &id, std::optional<int> position)
{
    const int index = m_model.entryIndex(id, position);
    // Choosing the entry that already plays does not start it over. `position` picks among entries
    // with the same track.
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
        // The entry is named by its item key and not by its index, because earlier operations in
        // the chain may shift the queue before this one runs. Nothing changes here until then.
        m_chain.enqueue(m_serverEdits.removal(*m_model.playQueueID(), itemKey(m_model.playbackQueue().at(found)),
                                              stillCurrent(), leftByServerSwitch()));
        return;
    }

    // A track can stand in a local queue more than once: the entry at `found` goes.
    letGoOfShownQueue();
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
    // When the playing entry was removed, the start below prebuffers the next track itself, after
    // its own wait; doing it here too would be done twice.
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
    // The playing entry itself: a local queue may hold its track more than once.
    const int index = m_model.currentIndex();
    // Nothing comes after the last entry, so no operation is queued.
    if (index == m_model.playbackQueue().size() - 1)
        return;
    if (isServerManagedQueue()) {
        // The keys of the entries after the current one are listed now: at index 1 of four these
        // are entries 2 and 3.
        m_chain.enqueue(m_serverEdits.clearing(*m_model.playQueueID(), KeptEntry::of(*current),
                                               m_model.itemKeys(index + 1), stillCurrent(), leftByServerSwitch()));
        return;
    }
    // A local clearing also takes its turn in the chain, behind edits asked for earlier. `index`
    // belongs to the present queue; the cancelled token of a replaced queue keeps it from being
    // applied to the next one.
    m_chain.enqueue([self = QPointer<QueueManager>(this), index](CancelToken token) -> QCoro::Task<> {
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

// Reordering.

void QueueManager::movePlayQueueTrack(const QString &id, std::optional<QString> before,
                                      std::optional<int> sourcePosition, std::optional<int> beforePosition)
{
    // The current track and the played ones never move: the source lies after the current index.
    const int source = m_model.entryIndex(id, sourcePosition);
    if (source < 0 || source <= m_model.currentIndex())
        return;
    // The target is the entry to be placed before, or the size of the queue for the end. In A, B,
    // C, D with A playing, D before B is source 3 and target 1, giving A, D, B, C.
    const int target = before ? m_model.entryIndex(*before, beforePosition) : int(m_model.playbackQueue().size());
    // An unknown `before` gives a negative target and is ignored, as is a drop before the entry
    // itself. A target at or before the playing entry would put the track among the played ones.
    if (target < 0 || target == source || target <= m_model.currentIndex())
        return;
    // Shown at once, before the server has heard of it; the reorder sync passes the new order on
    // afterwards.
    applyOptimisticQueueMove(source, target);
    if (isServerManagedQueue())
        m_reorder.noteMove(*m_model.playQueueID());
}

void QueueManager::applyOptimisticQueueMove(int sourceIndex, int targetIndex)
{
    letGoOfShownQueue();
    // The current index needs no update: movePlayQueueTrack lets only moves through whose source
    // and target both lie after it.
    m_model.move(sourceIndex, targetIndex);
    publishQueue();
}

} // namespace lunavo
