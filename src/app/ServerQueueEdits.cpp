/*
 * Sends edits of a server's play queue and hands the answers to the queue's owner. Removal and
 * clearing are packed as operations that receive their cancel token when they are run, while a
 * shuffle is spawned directly. They share one path: test that the queue is still the one meant,
 * wait for the server, test again, then install. The coroutines are static and reach the object
 * through a weak pointer, since it may be gone after a wait. Shuffle differs in changing the local
 * order first and undoing it on failure.
 */
#include "ServerQueueEdits.h"

#include "QueueLoads.h"
#include "UnlessCancelled.h"
#include "core/Errors.h"
#include "core/Log.h"
#include "core/ReversibleTransaction.h"
#include "core/Task.h"

namespace lunavo {

namespace {

// An edit whose queue was left for another server says so; one of a queue replaced otherwise
// ends quietly.
void logDropped(const QString &edit, const std::function<bool()> &leftByServerSwitch)
{
    if (leftByServerSwitch())
        qCDebug(lcQueue, "%s dropped: another server was chosen", qUtf8Printable(edit));
}

} // namespace

ServerQueueEdits::ServerQueueEdits(QueueHost &host, const PlayQueueModel &queue, ServerEditTarget &target,
                                   ShuffleSwitch &shuffle, QObject *parent)
    : QObject(parent), m_host(host), m_queue(queue), m_target(target), m_shuffle(shuffle)
{
}

QueueOperationChain::Operation ServerQueueEdits::removal(qint64 playQueueID, QString item,
                                                         std::function<bool()> stillCurrent,
                                                         std::function<bool()> leftByServerSwitch)
{
    // Nothing is sent yet. The returned function may run much later, so it keeps copies of its
    // arguments and a weak pointer instead of `this`.
    return [self = QPointer<ServerQueueEdits>(this), playQueueID, item, stillCurrent, leftByServerSwitch](
               CancelToken token) { return remove(self, playQueueID, item, stillCurrent, leftByServerSwitch, token); };
}

QueueOperationChain::Operation ServerQueueEdits::clearing(qint64 playQueueID, KeptEntry kept, QStringList items,
                                                          std::function<bool()> stillCurrent,
                                                          std::function<bool()> leftByServerSwitch)
{
    return [self = QPointer<ServerQueueEdits>(this), playQueueID, kept, items, stillCurrent,
            leftByServerSwitch](CancelToken token) {
        // `items` is the list captured when the clear was asked for; tracks queued after that are
        // not in it and are not removed.
        return clear(self, playQueueID, kept, items, stillCurrent, leftByServerSwitch, token);
    };
}

// The answer is installed unless the queue was replaced meanwhile.
QCoro::Task<> ServerQueueEdits::remove(QPointer<ServerQueueEdits> self, qint64 playQueueID, QString item,
                                       std::function<bool()> stillCurrent, std::function<bool()> leftByServerSwitch,
                                       CancelToken token)
{
    const QString edit = QStringLiteral("Removal of %1 from play queue %2").arg(item).arg(playQueueID);
    if (!self)
        co_return;
    // The queue may have been replaced before the operation got its turn; then no request goes out
    // at all.
    if (token.isCancelled() || !stillCurrent()) {
        logDropped(edit, leftByServerSwitch);
        co_return;
    }
    std::optional<PlayQueueSnapshot> snapshot;
    try {
        // Cancelled, the edit ends at once: a server that is slow to answer no longer holds the
        // busy flag of a queue that has moved on.
        auto request = unlessCancelled(serverPlayQueueOf(*self->m_host.mediaService())
                                           .removeQueueItem(playQueueID, item, self->m_queue.requestWindow()),
                                       token);
        snapshot = co_await request;
    } catch (const NetworkError &) {
        // A cancelled request leaves the snapshot empty, which the test below turns into a drop.
        // Without a cancellation the error goes on to whoever awaits the operation.
        if (!token.isCancelled())
            throw;
    }
    if (!self)
        co_return;
    // An answer can still arrive for a queue that is no longer current, so having a snapshot is
    // not enough.
    if (!snapshot || token.isCancelled() || !stillCurrent()) {
        logDropped(edit, leftByServerSwitch);
        co_return;
    }
    // No entry is named, so whatever is current when the answer arrives stays current.
    self->m_target.installEdited(*snapshot, std::nullopt);
}

// The captured items go, and the last answer is installed unless the queue was replaced meanwhile.
QCoro::Task<> ServerQueueEdits::clear(QPointer<ServerQueueEdits> self, qint64 playQueueID, KeptEntry kept,
                                      QStringList items, std::function<bool()> stillCurrent,
                                      std::function<bool()> leftByServerSwitch, CancelToken token)
{
    const QString edit
        = QStringLiteral("Clear of %1 upcoming track(s) of play queue %2").arg(items.size()).arg(playQueueID);
    if (!self)
        co_return;
    if (token.isCancelled() || !stillCurrent()) {
        logDropped(edit, leftByServerSwitch);
        co_return;
    }
    auto removing = queueloads::removeQueueItems(self->m_host.mediaService(), playQueueID, items,
                                                 self->m_queue.requestWindow(), token);
    const std::optional<PlayQueueSnapshot> last = co_await removing;
    if (!self)
        co_return;
    if (!last || token.isCancelled() || !stillCurrent()) {
        logDropped(edit, leftByServerSwitch);
        co_return;
    }
    // Unlike a removal, a clear names the entry to keep, as captured with the request.
    self->m_target.installEdited(*last, kept);
}

void ServerQueueEdits::shuffle(std::shared_ptr<MediaService> service, ShuffleFlip flip)
{
    // The flip is moved out of the lambda into the coroutine, hence `mutable`; the lambda can
    // serve for one call only.
    spawn(lcQueue(), QStringLiteral("Shuffle"),
          [self = QPointer<ServerQueueEdits>(this), service, flip = std::move(flip)]() mutable {
              return runShuffle(self, service, std::move(flip));
          });
}

QCoro::Task<> ServerQueueEdits::runShuffle(QPointer<ServerQueueEdits> self, std::shared_ptr<MediaService> service,
                                           ShuffleFlip flip)
{
    // Whichever way the flip ends, its hold on the busy flag goes with it.
    const OperationCount::Hold busy = std::move(flip.busy);
    if (!self)
        co_return;
    auto ready = self->m_shuffle.flushReorder(flip.playQueueID, flip.token);
    co_await ready;
    if (!self)
        co_return;
    // The local order is still untouched here, so there is nothing to undo; only the shuffle flag
    // has to come down.
    if (!flip.stillCurrent()) {
        self->m_shuffle.endShuffle();
        co_return;
    }
    // The undo step may run after a wait, so it tests `self` again. It holds `flip` by reference,
    // which works because the flip and the transaction both live in this coroutine's frame until
    // it ends.
    ReversibleTransaction transaction(QStringLiteral("queue.shuffle"));
    transaction.perform([&] { self->m_shuffle.applyShuffle(flip.enable, flip.kept); },
                        [self, &flip] {
                            if (self)
                                self->m_shuffle.restoreShuffle(flip);
                        });
    try {
        // The service is the one passed in, not the host's as in the other edits, so a backend
        // changed during the wait above does not receive this request.
        ServerPlayQueue &serverQueue = serverPlayQueueOf(*service);
        auto request = unlessCancelled(flip.enable ? serverQueue.shufflePlayQueue(flip.playQueueID)
                                                   : serverQueue.unshufflePlayQueue(flip.playQueueID),
                                       flip.token);
        const PlayQueueSnapshot snapshot = co_await request;
        if (!self)
            co_return;
        // The queue it shuffled may be gone: its answer is not installed over the new one.
        if (flip.stillCurrent())
            self->m_shuffle.installShuffled(snapshot);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self)
            co_return;
        if (!flip.token.isCancelled())
            qCDebug(lcQueue, "Shuffle failed: %s", qUtf8Printable(describeError(error)));
        // Nor is the old order rolled back over it.
        if (flip.stillCurrent()) {
            // The rollback runs restoreShuffle, so the old order is back before the error is
            // shown.
            transaction.rollback();
            self->m_host.showError(error);
        }
    }
    // Success, failure and an outdated answer all meet here; without this call the shuffle flag
    // would stay up.
    self->m_shuffle.endShuffle();
}

} // namespace lunavo
