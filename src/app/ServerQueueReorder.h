#pragma once

#include "PlayQueueModel.h"
#include "QueueHost.h"
#include "core/CancelToken.h"
#include "core/Clock.h"
#include "core/MediaService.h"
#include "playback/Completion.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

namespace lunavo {

// Where the reorder sync hands its results: the queue manager's shuffle switch, its published
// sync flag and its install of a server answer.
class ReorderTarget {
public:
    virtual ~ReorderTarget() = default;

    virtual bool isShuffleEnabled() const = 0;
    // The published "a reorder waits for or runs its sync" flag.
    virtual void setReorderSyncInProgress(bool value) = 0;
    // Installs an answer keeping `kept`: a pushed order as the server gave it, a reloaded
    // queue by the usual rules.
    virtual void installReordered(const PlayQueueSnapshot &snapshot, const KeptEntry &kept, bool inServerOrder) = 0;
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

    // `host`, `queue` and `target` outlive the reorder.
    ServerQueueReorder(QueueHost &host, const PlayQueueModel &queue, ReorderTarget &target, Clock &clock,
                       QObject *parent = nullptr);
    ~ServerQueueReorder() override;

    qint64 queuedRevision() const { return m_queued; }
    qint64 syncedRevision() const { return m_synced; }
    bool isFlushing() const { return m_flushing; }

    // A move of the server queue `playQueueID`: the flush follows 350 ms after the last one, or
    // at once (`now`: a move the program made, while the entries stand where it saw them; a flush
    // already running then makes another pass for it).
    void noteMove(qint64 playQueueID, bool now = false);
    // Pushes a pending reorder now (of `playQueueID`, else the queue's own); returns at once
    // when none is pending or another flush runs. `token` is the debounce task's: a request it
    // aborts ends the flush quietly. With `cancelScheduled` (a queue edit's turn), a waiting
    // debounce is dropped and a flush under way is awaited, not stopped: its moves reach the
    // server before the edit.
    QCoro::Task<> flush(std::optional<qint64> playQueueID, bool cancelScheduled, CancelToken token = CancelToken());
    void reset();

private:
    static QCoro::Task<> debounce(QPointer<ServerQueueReorder> self, qint64 playQueueID, CancelToken token, bool now);
    QCoro::Task<PlayQueueSnapshot> reconcile(qint64 playQueueID, QList<MediaTrack> desired, CancelToken token,
                                             quint64 epoch);
    // Starts the debounce task that flushes `playQueueID` (at once with `now`), in place of one
    // still waiting.
    void schedule(qint64 playQueueID, bool now);
    void cancelScheduled();
    void wakeWaiters();
    void settle();

    QueueHost &m_host;
    const PlayQueueModel &m_queue;
    ReorderTarget &m_target;
    Clock &m_clock;
    qint64 m_queued = 0;
    qint64 m_synced = 0;
    bool m_flushing = false;
    quint64 m_epoch = 0;
    std::optional<CancelToken> m_scheduled;
    // Edits waiting for the flush under way: woken when it ends, by any way out.
    QList<Completion<bool>> m_flushWaiters;
};

} // namespace lunavo
