#pragma once

#include "PlayQueueModel.h"
#include "core/CancelToken.h"
#include "core/MediaService.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace lunavo {

// Lets a station queue kept on a server grow at its tail: whether it may be extended now, the
// request window (everything known plus twelve items), and the prefetch that asks for it as
// soon as the last track starts. At most one prefetch runs; a newer one, or a cancel, drops
// the older one's answer. What an answer means for the queue is the queue manager's to say.
class StationContinuation : public QObject {
    Q_OBJECT
public:
    static constexpr int kLookaheadCount = 12;

    explicit StationContinuation(QObject *parent = nullptr);
    ~StationContinuation() override;

    // A station queue on a server, continuation switched on, on its last track.
    static bool canContinue(const PlayQueueModel &queue, bool enabled, bool serverManaged);
    static int window(const PlayQueueModel &queue) { return queue.requestWindow() + kLookaheadCount; }

    // Asks for `window` items around `center` of queue `playQueueID` and hands the answer to
    // `deliver`, which says whether it was installed. A failure is logged only.
    void startPrefetch(std::shared_ptr<MediaService> service, qint64 playQueueID, int window, QString center,
                       std::function<bool(const PlayQueueSnapshot &)> deliver);
    void cancelPrefetch();
    bool hasPrefetch() const { return m_prefetch.has_value(); }

private:
    static QCoro::Task<> runPrefetch(QPointer<StationContinuation> self, std::shared_ptr<MediaService> service,
                                     qint64 playQueueID, int window, QString center,
                                     std::function<bool(const PlayQueueSnapshot &)> deliver, CancelToken token);

    std::optional<CancelToken> m_prefetch;
};

} // namespace lunavo
