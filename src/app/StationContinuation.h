#pragma once

#include "PlayQueueModel.h"
#include "QueueHost.h"
#include "core/CancelToken.h"
#include "core/MediaService.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace lunavo {

// Where the refill hands its answer: the queue manager's continuation switch, its install of
// a server answer and its step onto the track after the refilled one.
class ContinuationTarget {
public:
    virtual ~ContinuationTarget() = default;

    // The published continuation switch.
    virtual bool isContinuationEnabled() const = 0;
    // Installs a server answer keeping `kept` current.
    virtual void installContinued(const PlayQueueSnapshot &snapshot, const KeptEntry &kept) = 0;
    // Steps onto the track after the refilled one and starts it as `start` says.
    virtual QCoro::Task<> playRefilledTrack(bool trackEnded, TrackStart start) = 0;
};

// Lets a station queue kept on a server grow at its tail: whether it may be extended now, the
// request window (everything known plus twelve items), and the prefetch that asks for it as
// soon as the last track starts. At most one prefetch runs; a newer one, or a cancel, drops
// the older one's answer. An answer grows the queue only while the track it was asked for is
// still current, on the last place, and the answer holds it.
class StationContinuation : public QObject {
    Q_OBJECT
public:
    static constexpr int kLookaheadCount = 12;

    // `host`, `queue` and `target` outlive the continuation.
    StationContinuation(QueueHost &host, const PlayQueueModel &queue, ContinuationTarget &target,
                        QObject *parent = nullptr);
    ~StationContinuation() override;

    // A station queue on a server, continuation switched on, on its last track.
    static bool canContinue(const PlayQueueModel &queue, bool enabled, bool serverManaged);
    static int window(const PlayQueueModel &queue) { return queue.requestWindow() + kLookaheadCount; }
    // The queue may grow now.
    bool canContinue() const;

    // Next (or the end of the track) on the last track: asks the server for more, installs the
    // answer and plays the entry after `after`. After the end, that entry starts as the user last
    // asked, unless Next was pressed on that entry while any refill waited. An answer arriving when
    // `queueStillCurrent` says no, or another entry is current by then, is dropped (the end of
    // `after` pauses there if nothing else started meanwhile). A failure or an answer that
    // brings nothing new ends the queue (paused when the track ended).
    void refill(MediaTrack after, bool trackEnded, std::function<bool()> queueStillCurrent);
    // A track started: on the last track of a queue that may grow, the prefetch asks for more
    // at once; otherwise any prefetch is dropped.
    void prefetchFor(const MediaTrack &track);

    // Asks for `window` items around `center` of queue `playQueueID` and hands the answer to
    // `deliver`, which says whether it was installed. A failure is logged only.
    void startPrefetch(std::shared_ptr<MediaService> service, qint64 playQueueID, int window, QString center,
                       std::function<bool(const PlayQueueSnapshot &)> deliver);
    void cancelPrefetch();
    bool hasPrefetch() const { return m_prefetch.has_value(); }

private:
    static QCoro::Task<> runRefill(QPointer<StationContinuation> self, MediaTrack after, bool trackEnded,
                                   std::function<bool()> queueStillCurrent);
    static QCoro::Task<> runPrefetch(QPointer<StationContinuation> self, std::shared_ptr<MediaService> service,
                                     qint64 playQueueID, int window, QString center,
                                     std::function<bool(const PlayQueueSnapshot &)> deliver, CancelToken token);

    QueueHost &m_host;
    const PlayQueueModel &m_queue;
    ContinuationTarget &m_target;
    std::optional<CancelToken> m_prefetch;
    // Refills waiting for their server's answer, and the entry Next asked one of them for.
    int m_refills = 0;
    std::optional<QString> m_nextAskedAfter;
};

} // namespace lunavo
