#include "QueueOperationChain.h"

#include "core/Task.h"

#include <QPointer>
#include <utility>

namespace lunavo {

QueueOperationChain::QueueOperationChain(Runner &runner, QObject *parent) : QObject(parent), m_runner(runner) {}

QueueOperationChain::~QueueOperationChain() { cancelPending(); }

void QueueOperationChain::enqueue(Operation operation)
{
    const std::optional<Link> predecessor = m_last;
    const Link link;
    m_last = link;
    m_unfinished.append(link);
    spawn(lcQueue(), QStringLiteral("Queue operation"),
          [self = QPointer<QueueOperationChain>(this), predecessor, link, operation = std::move(operation)] {
              return runLink(self, predecessor, link, operation);
          });
}

QCoro::Task<> QueueOperationChain::runLink(QPointer<QueueOperationChain> self, std::optional<Link> predecessor,
                                           Link link, Operation operation)
{
    if (predecessor)
        co_await predecessor->done;
    // A chain whose owner is gone runs nothing more; its links still end in order.
    if (self) {
        auto running = self->m_runner.runOperation(operation, link.token);
        co_await running;
    }
    if (self)
        self->m_unfinished.removeIf([&link](const Link &other) { return other.token == link.token; });
    link.done.resolve(true);
}

void QueueOperationChain::cancelPending()
{
    // Links already waiting belong to the queue being replaced: none of them may act on the new one.
    for (Link &link : std::exchange(m_unfinished, {}))
        link.token.cancel();
    m_last.reset();
}

} // namespace lunavo
