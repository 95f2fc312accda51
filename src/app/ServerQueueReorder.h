#pragma once

#include "PlayQueueModel.h"
#include "core/CancelToken.h"
#include "core/Clock.h"
#include "core/MediaService.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

namespace lunavo {

// What the reorder sync reads of the queue and how it hands results back. Every read goes
// through here when it is needed: the play order on every pass, the total before every move.
struct ReorderHost {
    std::function<QList<MediaTrack>()> playOrder;
    std::function<std::optional<MediaTrack>()> currentTrack;
    std::function<int()> totalCount;
    std::function<std::optional<qint64>()> playQueueID;
    std::function<std::optional<int>()> version;
    std::function<bool()> isShuffleEnabled;
    std::function<std::shared_ptr<MediaService>()> service;
    // The published "a reorder waits for or runs its sync" flag.
    std::function<void(bool)> setSyncInProgress;
    // Installs an answer keeping `kept`: a pushed order as the server gave it, a reloaded
    // queue by the usual rules.
    std::function<void(const PlayQueueSnapshot &, const KeptEntry &kept, bool inServerOrder)> install;
    std::function<void(std::exception_ptr)> showError;
};

// Brings a server play queue into the order the user arranged. Every move raises the wanted
// revision and restarts a 350 ms wait on the clock; the flush then pushes the whole play order,
// one move request per upcoming track, pass after pass until no move arrived meanwhile, and
// installs the server's answer when the current track stayed. A failed push is repaired by
// reloading the server's queue. A reset (a new queue) raises the epoch: a flush of the old
// queue then ends without a trace. Main thread only.
class ServerQueueReorder : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDebounceMs = 350;

    ServerQueueReorder(ReorderHost host, Clock &clock, QObject *parent = nullptr);
    ~ServerQueueReorder() override;

    qint64 queuedRevision() const { return m_queued; }
    qint64 syncedRevision() const { return m_synced; }
    bool isFlushing() const { return m_flushing; }

    // A move of the server queue `playQueueID`: the flush follows 350 ms after the last one.
    void noteMove(qint64 playQueueID);
    // Pushes a pending reorder now (of `playQueueID`, else the queue's own); returns at once
    // when none is pending or another flush runs. `token` is the debounce task's: a request it
    // aborts ends the flush quietly.
    QCoro::Task<> flush(std::optional<qint64> playQueueID, bool cancelScheduled, CancelToken token = CancelToken());
    void reset();

private:
    static QCoro::Task<> debounce(QPointer<ServerQueueReorder> self, qint64 playQueueID, CancelToken token);
    QCoro::Task<PlayQueueSnapshot> reconcile(qint64 playQueueID, QList<MediaTrack> desired, CancelToken token,
                                             quint64 epoch);
    void cancelScheduled();
    void settle();

    ReorderHost m_host;
    Clock &m_clock;
    qint64 m_queued = 0;
    qint64 m_synced = 0;
    bool m_flushing = false;
    quint64 m_epoch = 0;
    std::optional<CancelToken> m_scheduled;
};

} // namespace lunavo
