#pragma once

#include "PlayQueueModel.h"
#include "QueueHost.h"
#include "QueueOperationChain.h"
#include "core/CancelToken.h"
#include "core/MediaService.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace lunavo {

// What the edits of a server queue read of the queue and how they hand the server's answer back.
struct ServerEditHost {
    // Read when an edit goes out.
    std::function<int()> requestWindow;
    // Installs the server's queue keeping `kept` current (the current entry when none).
    std::function<void(const PlayQueueSnapshot &, const std::optional<KeptEntry> &kept)> install;
};

// The shuffle switch of the queue manager for one flip of a server queue.
struct ShuffleFlip {
    // Ends once no reorder of the queue waits any more.
    std::function<QCoro::Task<>()> ready;
    // Whether the queue the flip was asked for is still the current one.
    std::function<bool()> stillCurrent;
    std::function<void()> apply;
    std::function<void()> rollback;
    // The server's shuffled or unshuffled queue.
    std::function<void(const PlayQueueSnapshot &)> install;
    // Lowers the busy flags, whatever the outcome.
    std::function<void()> finish;
};

// Edits a play queue kept on a server: removing an item, clearing the upcoming items (the
// operation chain runs both, one after another) and flipping shuffle optimistically, rolled
// back when the server refuses. An answer for a queue that was replaced meanwhile installs
// and rolls back nothing. Main thread only.
class ServerQueueEdits : public QObject {
    Q_OBJECT
public:
    // `host` (the backend read when an edit goes out, the banner) outlives the edits.
    ServerQueueEdits(QueueHost &host, ServerEditHost queue, QObject *parent = nullptr);

    // `stillCurrent` tells whether the queue the edit was asked for is still the current one;
    // only then is the server's answer installed.
    QueueOperationChain::Operation removal(qint64 playQueueID, QString item, std::function<bool()> stillCurrent);
    // Removes `items` from the last to the first and keeps `kept` current.
    QueueOperationChain::Operation clearing(qint64 playQueueID, KeptEntry kept, QStringList items,
                                            std::function<bool()> stillCurrent);
    void shuffle(std::shared_ptr<MediaService> service, qint64 playQueueID, bool enable, ShuffleFlip flip);

private:
    static QCoro::Task<> remove(QPointer<ServerQueueEdits> self, qint64 playQueueID, QString item,
                                std::function<bool()> stillCurrent, CancelToken token);
    static QCoro::Task<> clear(QPointer<ServerQueueEdits> self, qint64 playQueueID, KeptEntry kept, QStringList items,
                               std::function<bool()> stillCurrent, CancelToken token);
    static QCoro::Task<> runShuffle(QPointer<ServerQueueEdits> self, std::shared_ptr<MediaService> service,
                                    qint64 playQueueID, bool enable, ShuffleFlip flip);

    QueueHost &m_host;
    ServerEditHost m_queue;
};

} // namespace lunavo
