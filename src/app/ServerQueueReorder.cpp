/*
 * Pushes the local play order to the server after moves, gathering quick ones behind a debounce.
 * Two counters drive it: a move raises the queued count, and a flush raises the synced count to
 * the moves it has dealt with, looping until the two meet. Control runs from noteMove through
 * schedule and debounce to flush, which has reconcile send the single moves. A reset raises the
 * epoch, and a flush that finds another epoch after a wait ends and leaves the counters alone.
 */
#include "ServerQueueReorder.h"

#include "PlayQueueModel.h"
#include "UnlessCancelled.h"
#include "core/Errors.h"
#include "core/Task.h"
#include "playback/Completion.h"

#include <QScopeGuard>
#include <utility>
#include <variant>

namespace lunavo {

namespace {

void logQueue(const QString &message) { qCDebug(lcQueue, "%s", qUtf8Printable(message)); }

std::optional<QString> idOf(const std::optional<MediaTrack> &track)
{
    return track ? std::optional<QString>(track->id) : std::nullopt;
}

// The entry's own name in the server queue: a track queued twice has two.
std::optional<QString> keyOf(const std::optional<MediaTrack> &track)
{
    return track ? std::optional<QString>(itemKey(*track)) : std::nullopt;
}

} // namespace

ServerQueueReorder::ServerQueueReorder(QueueHost &host, const PlayQueueModel &queue, ReorderTarget &target,
                                       Clock &clock, QObject *parent)
    : QObject(parent), m_host(host), m_queue(queue), m_target(target), m_clock(clock)
{
}

ServerQueueReorder::~ServerQueueReorder()
{
    // Cancelling ends a sleeping debounce; waking lets flushes suspended in the wait list resume,
    // find their owner gone and end.
    if (m_scheduled)
        m_scheduled->cancel();
    wakeWaiters();
}

// From the event loop: a waiter resumes outside the flush that ends.
void ServerQueueReorder::wakeWaiters()
{
    for (const Completion<bool> &waiter : std::exchange(m_flushWaiters, {}))
        waiter.resolveLater(true);
}

void ServerQueueReorder::cancelScheduled()
{
    // The token stays stored after the debounce has finished sleeping, so cancelling it also stops
    // a flush which that debounce started.
    if (m_scheduled) {
        m_scheduled->cancel();
        m_scheduled.reset();
    }
}

// With 3 moves queued and 2 synced the flag stays up; at 3 and 3 it drops.
void ServerQueueReorder::settle() { m_target.setReorderSyncInProgress(m_synced < m_queued); }

void ServerQueueReorder::noteMove(qint64 playQueueID, bool now)
{
    ++m_queued;
    m_target.setReorderSyncInProgress(true);
    // A flush under way makes another pass for it: stopped, it would end quietly and take this
    // move's flush, which found it still running, with it.
    if (now && m_flushing)
        return;
    // With `now` false this also cancels a flush started by the previous debounce; its moves stay
    // unsynced and go out with this one after the pause.
    schedule(playQueueID, now);
}

void ServerQueueReorder::schedule(qint64 playQueueID, bool now)
{
    if (m_scheduled)
        m_scheduled->cancel();
    const CancelToken token;
    m_scheduled = token;
    spawn(lcQueue(), QStringLiteral("Queue reorder"),
          [self = QPointer<ServerQueueReorder>(this), playQueueID, token, now] {
              return debounce(self, playQueueID, token, now);
          });
}

QCoro::Task<> ServerQueueReorder::debounce(QPointer<ServerQueueReorder> self, qint64 playQueueID, CancelToken token,
                                           bool now)
{
    if (!self)
        co_return;
    if (!now) {
        auto sleep = sleepFor(self->m_clock, kDebounceMs, token);
        const bool slept = co_await sleep;
        if (!self || !slept)
            co_return;
    }
    // Needed for the path without a sleep, where nothing else has looked at the token yet.
    if (token.isCancelled())
        co_return;
    // Passing true would make the flush cancel the scheduled token, which is the one it runs
    // under.
    auto flushing = self->flush(playQueueID, false, token);
    co_await flushing;
}

void ServerQueueReorder::reset()
{
    cancelScheduled();
    // Raised so that coroutines still waiting see a different epoch and cannot write old counts
    // over the zeros set below.
    ++m_epoch;
    m_queued = 0;
    m_synced = 0;
    m_flushing = false;
    wakeWaiters();
    m_target.setReorderSyncInProgress(false);
}

// Sends the part of the order behind the current entry as single moves, each placing an entry
// after its predecessor. For A, B, C, D with B current it sends C after B, then D after C; A and B
// are not moved. `desired` is a copy, so later local moves do not shift a pass under way.
QCoro::Task<PlayQueueSnapshot> ServerQueueReorder::reconcile(qint64 playQueueID, QList<MediaTrack> desired,
                                                             CancelToken token, quint64 epoch)
{
    QPointer<ServerQueueReorder> self(this);
    const int window = int(std::max(qsizetype(m_queue.playQueueTotalCount()), desired.size()));
    const std::optional<MediaTrack> current = m_queue.current();
    // This locally built snapshot is the result when no move is needed; otherwise each answer
    // replaces it and the last one is returned.
    PlayQueueSnapshot result;
    result.id = playQueueID;
    result.totalCount = window;
    result.selectedTrackID = idOf(current);
    result.version = m_queue.playQueueVersion();
    result.isShuffled = m_target.isShuffleEnabled();
    result.tracks = desired;
    // The moves start after the current entry's own place.
    const int first = current ? PlayQueueModel::indexOfItem(desired, itemKey(*current)) : -1;
    if (first < 0 || first == desired.size() - 1)
        co_return result;
    const std::shared_ptr<MediaService> service = m_host.mediaService();
    for (qsizetype k = first + 1; k < desired.size(); ++k) {
        // A replaced queue or a cancelled debounce task sends nothing more.
        if (!self || m_epoch != epoch)
            throw NetworkError(NetworkError::Code::cancelled);
        token.throwIfCancelled();
        const int itemCount = int(std::max(qsizetype(m_queue.playQueueTotalCount()), desired.size()));
        auto move = unlessCancelled(serverPlayQueueOf(*service).moveQueueItem(playQueueID, itemKey(desired.at(k)),
                                                                              itemKey(desired.at(k - 1)), itemCount),
                                    token);
        result = co_await move;
    }
    co_return result;
}

QCoro::Task<> ServerQueueReorder::flush(std::optional<qint64> playQueueID, bool cancelScheduled, CancelToken token)
{
    QPointer<ServerQueueReorder> self(this);
    const quint64 epoch = m_epoch;
    // After every wait: a reset of the reorder state (a new queue) ends this flush untouched.
    const auto stale = [&] { return !self || m_epoch != epoch; };
    if (cancelScheduled) {
        // Stopped, a flush under way would take its moves with it; the edit waits for it instead.
        while (m_flushing) {
            // Tested again in a loop, since another flush may have begun by the time this one
            // resumes.
            const Completion<bool> woken;
            m_flushWaiters.append(woken);
            co_await woken;
            if (stale())
                co_return;
        }
        this->cancelScheduled();
    }
    const std::optional<qint64> id = playQueueID ? playQueueID : m_queue.playQueueID();
    if (m_synced >= m_queued || m_flushing || !id) {
        settle();
        co_return;
    }
    m_flushing = true;
    // Wakes the edits waiting for this flush on every way out.
    const auto wake = qScopeGuard([self] {
        if (self)
            self->wakeWaiters();
    });
    m_target.setReorderSyncInProgress(true);
    std::exception_ptr failure;
    bool pushAgain = false;
    while (m_synced < m_queued) {
        // Fixed before the wait: if the count goes from 3 to 4 during the pass, only 3 is marked
        // as synced and the loop makes another pass.
        const qint64 target = m_queued;
        const std::optional<MediaTrack> noted = m_queue.current();
        PlayQueueSnapshot snapshot;
        try {
            auto pass = reconcile(*id, m_queue.playbackQueue(), token, epoch);
            snapshot = co_await pass;
        } catch (...) {
            // Kept for later because C++ does not allow co_await inside a catch block, and the
            // recovery below has to wait.
            failure = std::current_exception();
        }
        if (stale())
            co_return;
        // A cancelled pass shows no error. The synced count is unchanged, so the next flush sends
        // these moves.
        if (failure && token.isCancelled()) {
            m_flushing = false;
            settle();
            co_return;
        }
        if (failure)
            break;
        m_synced = target;
        // With another entry current or a newer move noted, the answer would overwrite newer local
        // state. Keys are compared, not track ids, because a track queued twice has the same id in
        // both places.
        if (keyOf(m_queue.current()) == keyOf(noted) && m_queued == target)
            m_target.installReordered(snapshot, KeptEntry::of(noted), true);
    }
    if (failure) {
        m_host.showError(failure);
        logQueue(QStringLiteral("Play queue reorder sync failed: ") + describeError(failure));
        // Some single moves may have reached the server before one failed, so its order is loaded
        // again, centred on the current entry.
        const std::optional<MediaTrack> current = m_queue.current();
        const std::optional<QString> center = current ? std::optional<QString>(itemKey(*current)) : std::nullopt;
        const int window = int(std::max(qsizetype(m_queue.playQueueTotalCount()), m_queue.playbackQueue().size()));
        const qint64 target = m_queued;
        std::exception_ptr reloadFailure;
        PlayQueueSnapshot reloaded;
        try {
            auto reload
                = unlessCancelled(serverPlayQueueOf(*m_host.mediaService()).refreshPlayQueue(*id, window, center),
                                  token);
            reloaded = co_await reload;
        } catch (...) {
            reloadFailure = std::current_exception();
        }
        if (stale())
            co_return;
        if (!reloadFailure) {
            // The failed moves count as settled: either the server's order replaces them, or the
            // next push sends the whole local order, them included.
            m_synced = target;
            // A move made while the queue reloaded is the user's newer order: it is pushed next,
            // not undone by the reload.
            if (m_queued == target)
                m_target.installReordered(reloaded, KeptEntry::of(m_queue.current()), false);
            else
                pushAgain = true;
        } else if (!token.isCancelled()) {
            m_host.showError(reloadFailure);
            logQueue(QStringLiteral("Play queue reorder recovery failed: ") + describeError(reloadFailure));
        }
    }
    // Lowered before the new push is scheduled: a flush that found it still up would return
    // without sending anything.
    m_flushing = false;
    settle();
    if (pushAgain)
        schedule(*id, true);
}

} // namespace lunavo
