#include "StationContinuation.h"

#include "core/Errors.h"
#include "core/Task.h"

#include <QPointer>
#include <utility>

namespace lunavo {

namespace {

void logQueue(const QString &message) { qCDebug(lcQueue, "%s", qUtf8Printable(message)); }

} // namespace

StationContinuation::StationContinuation(QueueHost &host, const PlayQueueModel &queue, ContinuationTarget &target,
                                         QObject *parent)
    : QObject(parent), m_host(host), m_queue(queue), m_target(target)
{
}

StationContinuation::~StationContinuation()
{
    if (m_prefetch)
        m_prefetch->cancel();
}

bool StationContinuation::canContinue(const PlayQueueModel &queue, bool enabled, bool serverManaged)
{
    return queue.continuationMode() != QueueContinuationMode::finite && serverManaged && queue.playQueueID() && enabled
        && queue.isOnLastTrack();
}

bool StationContinuation::canContinue() const
{
    const std::shared_ptr<MediaService> service = m_host.mediaService();
    return canContinue(m_queue, m_target.isContinuationEnabled(), service && service->serverPlayQueue());
}

void StationContinuation::refill(MediaTrack after, bool trackEnded, std::function<bool()> queueStillCurrent)
{
    ++m_refills;
    if (!trackEnded)
        m_nextAskedAfter = itemKey(after);
    spawn(lcQueue(), QStringLiteral("Station continuation"),
          [self = QPointer<StationContinuation>(this), after, trackEnded, queueStillCurrent] {
              return runRefill(self, after, trackEnded, queueStillCurrent);
          });
}

QCoro::Task<> StationContinuation::runRefill(QPointer<StationContinuation> self, MediaTrack after, bool trackEnded,
                                             std::function<bool()> queueStillCurrent)
{
    struct Waiting {
        QPointer<StationContinuation> self;
        bool answered = false;
        void answer()
        {
            if (!std::exchange(answered, true) && self && --self->m_refills == 0)
                self->m_nextAskedAfter.reset();
        }
        ~Waiting() { answer(); }
    } waiting{self};
    if (!self->canContinue())
        co_return;
    // The entry itself, by its item key: a station may bring the same track again.
    const QString afterKey = itemKey(after);
    const auto isAfter = [&](const std::optional<MediaTrack> &track) { return track && itemKey(*track) == afterKey; };
    // Dropped: the queue changed meanwhile. Where that started no other track (a local file
    // added, say), the player still waits at the end of `after`: it pauses there.
    const auto superseded = [&] {
        if (!self)
            return true;
        if (queueStillCurrent() && isAfter(self->m_queue.current()))
            return false;
        if (trackEnded && self->m_host.awaitsTrackAfter(after))
            self->m_host.pauseAtEndOfQueue();
        return true;
    };
    const auto endOfQueue = [&] {
        if (trackEnded)
            self->m_host.pauseAtEndOfQueue();
    };
    PlayQueueSnapshot snapshot;
    try {
        const PlayQueueModel &queue = self->m_queue;
        auto refresh = serverPlayQueueOf(*self->m_host.mediaService())
                           .refreshPlayQueue(*queue.playQueueID(), window(queue), itemKey(*queue.current()));
        snapshot = co_await refresh;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (superseded())
            co_return;
        self->m_host.showError(error);
        logQueue(QStringLiteral("Station queue refresh failed: ") + describeError(error));
        endOfQueue();
        co_return;
    }
    if (superseded())
        co_return;
    if (PlayQueueModel::indexOfItem(snapshot.tracks, afterKey) < 0) {
        logQueue(QStringLiteral("Station queue refresh did not include current track ") + after.id);
        endOfQueue();
        co_return;
    }
    self->m_target.installContinued(snapshot, KeptEntry::of(after));
    if (!self)
        co_return;
    const PlayQueueModel &queue = self->m_queue;
    if (queue.isOnLastTrack() || !isAfter(queue.current())) {
        endOfQueue();
        co_return;
    }
    // Whichever refill answers first plays the entry: Next pressed meanwhile asks for it to sound.
    const TrackStart start = trackEnded && self->m_nextAskedAfter != afterKey ? TrackStart::afterEnd : TrackStart::play;
    waiting.answer();
    auto playing = self->m_target.playRefilledTrack(trackEnded, start);
    co_await playing;
}

void StationContinuation::prefetchFor(const MediaTrack &track)
{
    if (!canContinue()) {
        cancelPrefetch();
        return;
    }
    const PlayQueueModel &queue = m_queue;
    startPrefetch(m_host.mediaService(), *queue.playQueueID(), window(queue), itemKey(track),
                  [self = QPointer<StationContinuation>(this), track](const PlayQueueSnapshot &snapshot) {
                      if (!self)
                          return false;
                      const PlayQueueModel &queue = self->m_queue;
                      const std::optional<MediaTrack> current = queue.current();
                      const QString key = itemKey(track);
                      if (!current || itemKey(*current) != key || !queue.isOnLastTrack()
                          || PlayQueueModel::indexOfItem(snapshot.tracks, key) < 0)
                          return false;
                      self->m_target.installContinued(snapshot, KeptEntry::of(track));
                      return true;
                  });
}

void StationContinuation::cancelPrefetch()
{
    if (m_prefetch) {
        m_prefetch->cancel();
        m_prefetch.reset();
    }
}

void StationContinuation::startPrefetch(std::shared_ptr<MediaService> service, qint64 playQueueID, int window,
                                        QString center, std::function<bool(const PlayQueueSnapshot &)> deliver)
{
    cancelPrefetch();
    const CancelToken token;
    m_prefetch = token;
    spawn(lcQueue(), QStringLiteral("Station queue prefetch"),
          [self = QPointer<StationContinuation>(this), service, playQueueID, window, center, deliver, token] {
              return runPrefetch(self, service, playQueueID, window, center, deliver, token);
          });
}

QCoro::Task<> StationContinuation::runPrefetch(QPointer<StationContinuation> self,
                                               std::shared_ptr<MediaService> service, qint64 playQueueID, int window,
                                               QString center, std::function<bool(const PlayQueueSnapshot &)> deliver,
                                               CancelToken token)
{
    if (!service)
        co_return;
    PlayQueueSnapshot snapshot;
    try {
        auto refresh = serverPlayQueueOf(*service).refreshPlayQueue(playQueueID, window, center);
        snapshot = co_await refresh;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self || token.isCancelled())
            co_return;
        qCDebug(lcQueue, "Station queue prefetch failed: %s", qUtf8Printable(describeError(error)));
        self->m_prefetch.reset();
        co_return;
    }
    if (!self || token.isCancelled())
        co_return;
    if (deliver(snapshot) && self && !token.isCancelled())
        self->m_prefetch.reset();
}

} // namespace lunavo
