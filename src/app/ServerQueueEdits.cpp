#include "ServerQueueEdits.h"

#include "QueueLoads.h"
#include "core/Errors.h"
#include "core/Log.h"
#include "core/ReversibleTransaction.h"
#include "core/Task.h"

namespace lunavo {

ServerQueueEdits::ServerQueueEdits(QueueHost &host, const PlayQueueModel &queue, ServerEditTarget &target,
                                   ShuffleSwitch &shuffle, QObject *parent)
    : QObject(parent), m_host(host), m_queue(queue), m_target(target), m_shuffle(shuffle)
{
}

QueueOperationChain::Operation ServerQueueEdits::removal(qint64 playQueueID, QString item,
                                                         std::function<bool()> stillCurrent)
{
    return [self = QPointer<ServerQueueEdits>(this), playQueueID, item, stillCurrent](CancelToken token) {
        return remove(self, playQueueID, item, stillCurrent, token);
    };
}

QueueOperationChain::Operation ServerQueueEdits::clearing(qint64 playQueueID, KeptEntry kept, QStringList items,
                                                          std::function<bool()> stillCurrent)
{
    return [self = QPointer<ServerQueueEdits>(this), playQueueID, kept, items, stillCurrent](CancelToken token) {
        return clear(self, playQueueID, kept, items, stillCurrent, token);
    };
}

// The answer is installed unless the queue was replaced meanwhile.
QCoro::Task<> ServerQueueEdits::remove(QPointer<ServerQueueEdits> self, qint64 playQueueID, QString item,
                                       std::function<bool()> stillCurrent, CancelToken token)
{
    if (!self || token.isCancelled() || !stillCurrent())
        co_return;
    auto request = serverPlayQueueOf(*self->m_host.mediaService())
                       .removeQueueItem(playQueueID, item, self->m_queue.requestWindow());
    const PlayQueueSnapshot snapshot = co_await request;
    if (!self || token.isCancelled() || !stillCurrent())
        co_return;
    self->m_target.installEdited(snapshot, std::nullopt);
}

// The captured items go, and the last answer is installed unless the queue was replaced meanwhile.
QCoro::Task<> ServerQueueEdits::clear(QPointer<ServerQueueEdits> self, qint64 playQueueID, KeptEntry kept,
                                      QStringList items, std::function<bool()> stillCurrent, CancelToken token)
{
    if (!self || token.isCancelled() || !stillCurrent())
        co_return;
    auto removing = queueloads::removeQueueItems(self->m_host.mediaService(), playQueueID, items,
                                                 self->m_queue.requestWindow(), token);
    const std::optional<PlayQueueSnapshot> last = co_await removing;
    if (self && last && !token.isCancelled() && stillCurrent())
        self->m_target.installEdited(*last, kept);
}

void ServerQueueEdits::shuffle(std::shared_ptr<MediaService> service, ShuffleFlip flip)
{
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
    auto ready = self->m_shuffle.flushReorder(flip.playQueueID);
    co_await ready;
    if (!self)
        co_return;
    if (!flip.stillCurrent()) {
        self->m_shuffle.endShuffle();
        co_return;
    }
    ReversibleTransaction transaction(QStringLiteral("queue.shuffle"));
    transaction.perform([&] { self->m_shuffle.applyShuffle(flip.enable, flip.kept); },
                        [self, &flip] {
                            if (self)
                                self->m_shuffle.restoreShuffle(flip);
                        });
    try {
        ServerPlayQueue &serverQueue = serverPlayQueueOf(*service);
        auto request = flip.enable ? serverQueue.shufflePlayQueue(flip.playQueueID)
                                   : serverQueue.unshufflePlayQueue(flip.playQueueID);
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
        qCDebug(lcQueue, "Shuffle failed: %s", qUtf8Printable(describeError(error)));
        // Nor is the old order rolled back over it.
        if (flip.stillCurrent()) {
            transaction.rollback();
            self->m_host.showError(error);
        }
    }
    self->m_shuffle.endShuffle();
}

} // namespace lunavo
