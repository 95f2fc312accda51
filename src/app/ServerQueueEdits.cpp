#include "ServerQueueEdits.h"

#include "QueueLoads.h"
#include "core/Errors.h"
#include "core/PlexLog.h"
#include "core/ReversibleTransaction.h"
#include "core/Task.h"

namespace lunavo {

ServerQueueEdits::ServerQueueEdits(QueueHost &host, ServerEditHost queue, QObject *parent)
    : QObject(parent), m_host(host), m_queue(std::move(queue))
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
    self->m_queue.install(snapshot, std::nullopt);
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
        self->m_queue.install(*last, kept);
}

void ServerQueueEdits::shuffle(std::shared_ptr<MediaService> service, qint64 playQueueID, bool enable, ShuffleFlip flip)
{
    spawn(PlexLog::LogCategory::queue, QStringLiteral("Shuffle"),
          [self = QPointer<ServerQueueEdits>(this), service, playQueueID, enable, flip] {
              return runShuffle(self, service, playQueueID, enable, flip);
          });
}

QCoro::Task<> ServerQueueEdits::runShuffle(QPointer<ServerQueueEdits> self, std::shared_ptr<MediaService> service,
                                           qint64 playQueueID, bool enable, ShuffleFlip flip)
{
    auto ready = flip.ready();
    co_await ready;
    if (!self)
        co_return;
    if (!flip.stillCurrent()) {
        flip.finish();
        co_return;
    }
    ReversibleTransaction transaction(QStringLiteral("queue.shuffle"));
    transaction.perform(flip.apply, [self, rollback = flip.rollback] {
        if (self)
            rollback();
    });
    try {
        ServerPlayQueue &serverQueue = serverPlayQueueOf(*service);
        auto request = enable ? serverQueue.shufflePlayQueue(playQueueID) : serverQueue.unshufflePlayQueue(playQueueID);
        const PlayQueueSnapshot snapshot = co_await request;
        if (!self)
            co_return;
        // The queue it shuffled may be gone: its answer is not installed over the new one.
        if (flip.stillCurrent())
            flip.install(snapshot);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self)
            co_return;
        PlexLog::debug(QStringLiteral("Shuffle failed: ") + describeError(error), PlexLog::LogCategory::queue);
        // Nor is the old order rolled back over it.
        if (flip.stillCurrent()) {
            transaction.rollback();
            self->m_host.showError(error);
        }
    }
    flip.finish();
}

} // namespace lunavo
