#include "StationContinuation.h"

#include "core/Errors.h"
#include "core/Task.h"

#include <QPointer>

namespace lunavo {

StationContinuation::StationContinuation(QObject *parent) : QObject(parent)
{
}

StationContinuation::~StationContinuation()
{
    if (m_prefetch)
        m_prefetch->cancel();
}

bool StationContinuation::canContinue(const PlayQueueModel &queue, bool enabled, bool serverManaged)
{
    return queue.continuationMode() != QueueContinuationMode::finite && serverManaged && queue.playQueueID()
        && enabled && queue.isOnLastTrack();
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
    spawn(PlexLog::LogCategory::queue, QStringLiteral("Station queue prefetch"),
          [self = QPointer<StationContinuation>(this), service, playQueueID, window, center, deliver, token] {
              return runPrefetch(self, service, playQueueID, window, center, deliver, token);
          });
}

QCoro::Task<> StationContinuation::runPrefetch(QPointer<StationContinuation> self, std::shared_ptr<MediaService> service,
                                               qint64 playQueueID, int window, QString center,
                                               std::function<bool(const PlayQueueSnapshot &)> deliver,
                                               CancelToken token)
{
    if (!service)
        co_return;
    PlayQueueSnapshot snapshot;
    try {
        auto refresh = service->refreshPlayQueue(playQueueID, window, center);
        snapshot = co_await refresh;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self || token.isCancelled())
            co_return;
        PlexLog::debug(QStringLiteral("Station queue prefetch failed: ") + describeError(error),
                       PlexLog::LogCategory::queue);
        self->m_prefetch.reset();
        co_return;
    }
    if (!self || token.isCancelled())
        co_return;
    if (deliver(snapshot) && self && !token.isCancelled())
        self->m_prefetch.reset();
}

} // namespace lunavo
