#pragma once

#include <QObject>
#include <optional>

namespace lunavo {

// The play queue. Only what the timeline reports read exists so far.
class QueueManager : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The id of the server play queue in use; none when the queue is local.
    std::optional<qint64> playQueueID() const { return m_playQueueID; }
    void setPlayQueueID(std::optional<qint64> id) { m_playQueueID = id; }

private:
    std::optional<qint64> m_playQueueID;
};

} // namespace lunavo
