#pragma once

#include "OperationCount.h"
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

// Where the edits of a server queue hand the server's answer.
class ServerEditTarget {
public:
    virtual ~ServerEditTarget() = default;

    // Installs the server's queue keeping `kept` current (the current entry when none).
    virtual void installEdited(const PlayQueueSnapshot &snapshot, const std::optional<KeptEntry> &kept) = 0;
};

// One flip of a server queue's shuffle as it was asked: the queue as it stood then comes back
// when the server refuses, with the entry playing by then kept current. Its hold keeps the
// queue's busy flag up until the flip ends.
struct ShuffleFlip {
    qint64 playQueueID = 0;
    bool enable = false;
    KeptEntry kept;
    bool wasEnabled = false;
    QList<MediaTrack> previousOrder;
    // Whether the queue the flip was asked for is still the current one.
    std::function<bool()> stillCurrent;
    // Cancelled when that queue is left: the flip ends at once, whatever its server answers later.
    CancelToken token;
    OperationCount::Hold busy;
};

// The queue manager's shuffle switch, as one flip of a server queue drives it.
class ShuffleSwitch {
public:
    virtual ~ShuffleSwitch() = default;

    // Ends once no reorder of `playQueueID` waits any more, or at once when `token` is cancelled
    // while it pushes one.
    virtual QCoro::Task<> flushReorder(qint64 playQueueID, CancelToken token) = 0;
    // Flips the local play order at once, keeping `kept` current.
    virtual void applyShuffle(bool enable, const KeptEntry &kept) = 0;
    // Brings back the order and the switch as they stood before `flip`.
    virtual void restoreShuffle(const ShuffleFlip &flip) = 0;
    // The server's shuffled or unshuffled queue.
    virtual void installShuffled(const PlayQueueSnapshot &snapshot) = 0;
    // Lowers the shuffle flag, whatever the outcome.
    virtual void endShuffle() = 0;
};

// Edits a play queue kept on a server: removing an item, clearing the upcoming items (the
// operation chain runs both, one after another) and flipping shuffle optimistically, rolled
// back when the server refuses. An answer for a queue that was replaced meanwhile installs
// and rolls back nothing. Main thread only.
class ServerQueueEdits : public QObject {
    Q_OBJECT
public:
    // `host` (the backend read when an edit goes out, the banner), `queue` (its request window
    // read then), `target` and `shuffle` outlive the edits.
    ServerQueueEdits(QueueHost &host, const PlayQueueModel &queue, ServerEditTarget &target, ShuffleSwitch &shuffle,
                     QObject *parent = nullptr);

    // `stillCurrent` tells whether the queue the edit was asked for is still the current one;
    // only then is the server's answer installed. An edit dropped because `leftByServerSwitch`
    // (another server was chosen) is logged.
    QueueOperationChain::Operation removal(qint64 playQueueID, QString item, std::function<bool()> stillCurrent,
                                           std::function<bool()> leftByServerSwitch);
    // Removes `items` from the last to the first and keeps `kept` current.
    QueueOperationChain::Operation clearing(qint64 playQueueID, KeptEntry kept, QStringList items,
                                            std::function<bool()> stillCurrent,
                                            std::function<bool()> leftByServerSwitch);
    void shuffle(std::shared_ptr<MediaService> service, ShuffleFlip flip);

private:
    static QCoro::Task<> remove(QPointer<ServerQueueEdits> self, qint64 playQueueID, QString item,
                                std::function<bool()> stillCurrent, std::function<bool()> leftByServerSwitch,
                                CancelToken token);
    static QCoro::Task<> clear(QPointer<ServerQueueEdits> self, qint64 playQueueID, KeptEntry kept, QStringList items,
                               std::function<bool()> stillCurrent, std::function<bool()> leftByServerSwitch,
                               CancelToken token);
    static QCoro::Task<> runShuffle(QPointer<ServerQueueEdits> self, std::shared_ptr<MediaService> service,
                                    ShuffleFlip flip);

    QueueHost &m_host;
    const PlayQueueModel &m_queue;
    ServerEditTarget &m_target;
    ShuffleSwitch &m_shuffle;
};

} // namespace lunavo
