#pragma once

#include "core/AppSettings.h"
#include "PlayQueueModel.h"
#include "core/Records.h"

#include <QCoroTask>
#include <QObject>
#include <functional>
#include <memory>

namespace lunavo {

class LibraryStore;
class MediaService;
class PlaybackEngine;
class QueueManager;
class SettingsStore;

// Keeps the play queue in the active settings profile and brings it back: the queue in play
// order with its current track and shuffle flag, and in local mode also the older list of file
// paths. A save costs the main thread the same whatever the queue's length: the queue's lists
// are handed to the settings as they are, converted and encoded later on the settings file's
// own thread, and only when the queue itself changed (the profile keeps them apart from its
// other values, so a new current track does not write them again). After a move or a removal
// the settings get the last saved tracks and the edits since them, so a save never holds the
// queue's own list, which an edit then changes in place. A restore reads the saved
// tracks, looks for their files and signs their addresses on a worker thread.
class PlayQueuePersistence : public QObject {
    Q_OBJECT
public:
    struct Parts {
        SettingsStore &settings;
        QueueManager &queue;
        PlaybackEngine &engine;
        LibraryStore &library;
        // The active backend.
        std::function<std::shared_ptr<MediaService>()> mediaService;
    };
    explicit PlayQueuePersistence(Parts parts, QObject *parent = nullptr);

    // One settings write when anything saved of the queue changed; none otherwise. While a
    // restore is awaited, an empty queue is not saved (it would put nothing over the queue the
    // restore is about to read); a queue with tracks is saved and ends the wait.
    void persistCurrentPlayQueue();
    // A restore of the active profile's queue is coming (the start-up or sign-in library load
    // runs first): empty queues wait until it has run, found nothing or given up.
    void awaitRestore();
    // No restore is coming after all (another source, no account): saves go through again.
    void stopAwaitingRestore();
    // The saved queue, only into an idle system: not after a failed library load, and not over
    // a queue or a track that is there already.
    void restorePersistedPlayQueueIfNeeded();
    // The saved queue installed and its current track shown and prepared, paused; when nothing
    // is saved, the older path list in local mode. Returns at once.
    void restorePersistedPlayQueue();

    // The path a track has in the older path list; empty when it has none.
    static QString localQueuePath(const PersistedPlayQueueTrack &entry);

private:
    struct SavedQueueRead;
    // `settling` gives the current track and shuffle flag saved together with the tracks.
    QCoro::Task<> restore(LastPlayQueueSettings saved, std::shared_ptr<MediaService> service,
                          std::function<LastPlayQueueSettings(LastPlayQueueSettings)> settling);
    // The restore begun during wait `wait` has run, found nothing or given up.
    void restoreEnded(quint64 wait);
    void installRestoredQueue(SavedQueueRead read, const LastPlayQueueSettings &saved,
                              const std::shared_ptr<MediaService> &service);
    QCoro::Task<> restoreLegacyLocalQueueIfNeeded();
    void showRestoredCurrentTrack();
    bool isLocalMode() const;
    // The saved tracks for the play order `order` of now.
    SavedTrackList savedTracksAfter(const QList<MediaTrack> &order);
    // Saved tracks that are the queue's as a whole (no edits since them).
    void setSavedTracks(SavedTrackList tracks);
    // Nothing was started meanwhile and the backend is the one the restore began with.
    bool isStillIdle(const std::shared_ptr<MediaService> &service) const;

    Parts m_parts;
    // Saves of an empty queue wait for a restore; the program starts so, until its start-up
    // source is known. Each new wait has a number of its own, so that an older restore ending
    // does not end a newer wait.
    bool m_awaitingRestore = true;
    quint64 m_restoreWait = 0;
    // The play order whose lists the profile holds (its revision, so that the queue's own list is
    // not shared and an edit changes it in place), and those lists.
    std::optional<quint64> m_savedRevision;
    // While a restore installs the saved queue: its tracks, whose lists the profile holds.
    QList<MediaTrack> m_restoredQueue;
    SavedTrackList m_savedTracks;
    SavedPathList m_savedPaths;
    // The saved tracks are these with the edits since them applied.
    SavedTrackList m_baseTracks;
    QList<PlayQueueModel::PlayOrderEdit> m_editsSinceBase;
};

} // namespace lunavo
