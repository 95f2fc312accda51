#pragma once

#include "core/CancelToken.h"
#include "playback/Completion.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

namespace lunavo {

// Runs queue edits strictly one after another, in the order they were handed in. Each link
// waits for the one before it, even when either was cancelled, and then hands its operation
// to the runner with the link's token. Cancelling reaches every link not yet finished (and
// through its token the operation it runs or will run); the next link starts a new chain.
// Main thread only.
class QueueOperationChain : public QObject {
    Q_OBJECT
public:
    using Operation = std::function<QCoro::Task<>(CancelToken)>;
    // Runs one operation when its turn comes; the queue manager pushes pending reorders,
    // raises its busy flag and reports failures there.
    class Runner {
    public:
        virtual ~Runner() = default;
        virtual QCoro::Task<> runOperation(Operation operation, CancelToken token) = 0;
    };

    // `runner` outlives the chain.
    explicit QueueOperationChain(Runner &runner, QObject *parent = nullptr);
    ~QueueOperationChain() override;

    void enqueue(Operation operation);
    void cancelPending();
    bool hasPending() const { return m_last.has_value(); }

private:
    struct Link {
        CancelToken token;
        Completion<bool> done;
    };
    static QCoro::Task<> runLink(QPointer<QueueOperationChain> self, std::optional<Link> predecessor, Link link,
                                 Operation operation);

    Runner &m_runner;
    std::optional<Link> m_last;
    // Every link not yet finished, the oldest first; the last one is `m_last`.
    QList<Link> m_unfinished;
};

} // namespace lunavo
