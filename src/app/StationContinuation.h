#pragma once

#include "PlayQueueModel.h"
#include "core/CancelToken.h"
#include "core/MediaService.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace lunavo {

// What the refill reads of the queue and how it hands its answer back.
struct ContinuationHost {
    std::function<const PlayQueueModel &()> queue;
    // The published continuation switch.
    std::function<bool()> isEnabled;
    std::function<std::shared_ptr<MediaService>()> service;
    // Installs a server answer keeping `kept` current.
    std::function<void(const PlayQueueSnapshot &, const KeptEntry &kept)> install;
    // Steps onto the track after the refilled one and plays it.
    std::function<QCoro::Task<>(bool trackEnded)> playNext;
    std::function<void()> pauseAtEndOfQueue;
    std::function<void(std::exception_ptr)> showError;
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

    explicit StationContinuation(QObject *parent = nullptr);
    explicit StationContinuation(ContinuationHost host, QObject *parent = nullptr);
    ~StationContinuation() override;

    // A station queue on a server, continuation switched on, on its last track.
    static bool canContinue(const PlayQueueModel &queue, bool enabled, bool serverManaged);
    static int window(const PlayQueueModel &queue) { return queue.requestWindow() + kLookaheadCount; }
    // The host's queue may grow now.
    bool canContinue() const;

    // Next (or the end of the track) on the last track: asks the server for more, installs the
    // answer and plays the entry after `after`. An answer arriving when `queueStillCurrent` says
    // no, or another entry is current by then, is dropped and nothing pauses; a failure or an
    // answer that brings nothing new ends the queue (paused when the track ended).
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

    ContinuationHost m_host;
    std::optional<CancelToken> m_prefetch;
};

} // namespace lunavo
