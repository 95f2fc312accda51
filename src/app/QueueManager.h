#pragma once

#include "core/Records.h"

#include <QObject>
#include <functional>
#include <optional>

namespace lunavo {

class StoreContext;

// The play queue, kept on the client: the play order, the current index and the shuffle
// flag, and the change announcement the application state saves the queue on. Server
// queues, play requests and edits arrive with the full queue manager.
class QueueManager : public QObject {
    Q_OBJECT
public:
    explicit QueueManager(StoreContext &context, QObject *parent = nullptr) : QObject(parent), m_context(context) {}

    // The id of the server play queue in use; none when the queue is local.
    std::optional<int> playQueueID() const { return m_playQueueID; }
    void setPlayQueueID(std::optional<int> id) { m_playQueueID = id; }

    const QList<MediaTrack> &playbackQueue() const { return m_playbackQueue; }
    const QList<MediaTrack> &visiblePlayQueue() const { return m_playbackQueue; }
    std::optional<MediaTrack> currentTrack() const
    {
        if (m_currentIndex < 0 || m_currentIndex >= m_playbackQueue.size())
            return std::nullopt;
        return m_playbackQueue.at(m_currentIndex);
    }
    bool isShuffleEnabled() const { return m_isShuffleEnabled; }

    // Called after every change of the queue.
    std::function<void()> queueDidChange;

    void restorePersistedQueue(QList<MediaTrack> tracks, std::optional<QString> currentTrackID, bool isShuffleEnabled)
    {
        m_isShuffleEnabled = isShuffleEnabled;
        install(std::move(tracks), currentTrackID);
    }
    void replacePlaybackQueue(QList<MediaTrack> tracks, std::optional<QString> keepingTrackID)
    {
        install(std::move(tracks), keepingTrackID);
    }
    void replaceLocalQueue(QList<MediaTrack> tracks, bool)
    {
        const std::optional<QString> first = tracks.isEmpty() ? std::nullopt : std::optional(tracks.first().id);
        install(std::move(tracks), first);
    }
    void resetQueue()
    {
        m_playQueueID.reset();
        m_isShuffleEnabled = false;
        install({}, std::nullopt);
    }
    void insertLocalTracksNext(QList<MediaTrack> tracks)
    {
        if (!currentTrack())
            return replaceLocalQueue(std::move(tracks), false);
        QList<MediaTrack> queue = m_playbackQueue;
        for (qsizetype i = 0; i < tracks.size(); ++i)
            queue.insert(m_currentIndex + 1 + i, tracks.at(i));
        install(std::move(queue), currentTrack()->id);
    }
    void appendLocalTracks(QList<MediaTrack> tracks)
    {
        if (!currentTrack())
            return replaceLocalQueue(std::move(tracks), false);
        install(m_playbackQueue + tracks, currentTrack()->id);
    }

    void playCurrentQueueTrack() {}
    void handleTrackEnded() {}
    void advanceToNextTrack() {}
    void goToPreviousTrack() {}
    void selectPlayQueueTrack(const QString &) {}
    void removePlayQueueTrack(const QString &) {}
    void movePlayQueueTrack(const QString &, const std::optional<QString> &) {}
    void clearUpcomingPlayQueueTracks() {}
    void toggleStationContinuation() {}
    void toggleShuffle() {}
    void playPlaylist(const MediaPlaylist &) {}
    void playStation(const MediaStation &) {}
    void playStationRecommendation(const MediaStationRecommendation &) {}

private:
    void install(QList<MediaTrack> tracks, const std::optional<QString> &currentTrackID)
    {
        m_playbackQueue = std::move(tracks);
        m_currentIndex = m_playbackQueue.isEmpty() ? -1 : 0;
        for (qsizetype i = 0; currentTrackID && i < m_playbackQueue.size(); ++i) {
            if (m_playbackQueue.at(i).id == *currentTrackID) {
                m_currentIndex = int(i);
                break;
            }
        }
        if (queueDidChange)
            queueDidChange();
    }

    StoreContext &m_context;
    std::optional<int> m_playQueueID;
    QList<MediaTrack> m_playbackQueue;
    int m_currentIndex = -1;
    bool m_isShuffleEnabled = false;
};

} // namespace lunavo
