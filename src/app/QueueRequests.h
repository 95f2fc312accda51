#pragma once

#include "QueueHost.h"
#include "QueueLoads.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

namespace lunavo {

// What the play and enqueue flows read of the queue and how they hand their answers over.
struct RequestHost {
    std::function<bool()> isShuffleEnabled;
    // Read when an enqueue is ready to go out, after its own lookup.
    std::function<std::optional<qint64>()> playQueueID;
    // Installs a loaded queue and plays it when it says so; ends once the track sounds or failed.
    std::function<QCoro::Task<>(LoadedQueue)> install;
    // Adds an enqueue's answer: a server snapshot (with the request's continuation mode) or tracks
    // after the anchor or at the end. The anchor's entry stays current.
    std::function<void(const EnqueueAnswer &, std::optional<QueueContinuationMode> serverMode, bool playNext,
                       const MediaTrack &anchor)>
        add;
    // The play request showing `pendingID` is over: loaded, failed or dropped.
    std::function<void(QString pendingID)> settle;
};

// Where an enqueue lands: the track it goes after, the queue's item keys, the backend asked and
// whether the queue it was made for is still the current one.
struct EnqueueTarget {
    MediaTrack anchor;
    QStringList knownItemIDs;
    std::shared_ptr<MediaService> service;
    std::function<bool()> stillCurrent;
};

// Runs play and enqueue requests, each in a task of its own. A play request raises the loading
// flag, loads through the backend that is the source as it starts and hands the queue over
// unless that backend stopped being the source; its failure reaches the banner only while the
// backend is still the source. An enqueue adds its answer only to the queue it was made for.
// Main thread only.
class QueueRequests : public QObject {
    Q_OBJECT
public:
    // `host` outlives the requests.
    QueueRequests(QueueHost &host, RequestHost queue, QObject *parent = nullptr);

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
    RequestHost m_queue;
};

} // namespace lunavo
