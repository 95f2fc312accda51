#pragma once

#include "PlayQueueModel.h"
#include "QueueHost.h"
#include "QueueLoads.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

namespace lunavo {

// Where the play and enqueue flows hand their answers: the queue manager's shuffle switch, its
// install of a loaded queue, its addition of enqueued items and its pending play request.
class RequestTarget {
public:
    virtual ~RequestTarget() = default;

    virtual bool isShuffleEnabled() const = 0;
    // Installs a loaded queue and plays it when it says so; ends once the track sounds or failed.
    virtual QCoro::Task<> installLoadedQueue(LoadedQueue loaded) = 0;
    // Adds an enqueue's answer: a server snapshot (with the request's continuation mode) or tracks
    // after the anchor or at the end. The anchor's entry stays current.
    virtual void addEnqueued(const EnqueueAnswer &answer, std::optional<QueueContinuationMode> serverMode,
                             bool playNext, const MediaTrack &anchor)
        = 0;
    // The play request showing `pendingID` is over: loaded, failed or dropped.
    virtual void settlePlayRequest(const QString &pendingID) = 0;
};

// Where an enqueue lands: the track it goes after, the queue's item keys, the backend asked,
// whether the queue it was made for is still the current one and whether choosing another
// server is what ended that queue.
struct EnqueueTarget {
    MediaTrack anchor;
    QStringList knownItemIDs;
    std::shared_ptr<MediaService> service;
    std::function<bool()> stillCurrent;
    std::function<bool()> leftByServerSwitch;
};

// Runs play and enqueue requests, each in a task of its own. A play request raises the loading
// flag, loads through the backend that is the source as it starts and hands the queue over
// unless that backend stopped being the source; its failure reaches the banner only while the
// backend is still the source. An enqueue adds its answer only to the queue it was made for.
// Main thread only.
class QueueRequests : public QObject {
    Q_OBJECT
public:
    // `host`, `queue` (its server link read when an enqueue is ready to go out, after its own
    // lookup) and `target` outlive the requests.
    QueueRequests(QueueHost &host, const PlayQueueModel &queue, RequestTarget &target, QObject *parent = nullptr);

    void play(PlayRequest request);
    void enqueue(EnqueueRequest request, bool playNext, EnqueueTarget target);

    // A Plex source with a selected server and an account token; station suggestions need all three.
    std::optional<PlexContext> plexContext() const;

private:
    static QCoro::Task<> runPlay(QPointer<QueueRequests> self, PlayRequest request);
    static QCoro::Task<> runEnqueue(QPointer<QueueRequests> self, EnqueueRequest request, bool playNext,
                                    EnqueueTarget target);
    bool isActiveService(const MediaService &service) const;
    LoadQuestions loadQuestions(const std::shared_ptr<MediaService> &service);

    QueueHost &m_host;
    const PlayQueueModel &m_queue;
    RequestTarget &m_target;
};

} // namespace lunavo
