#pragma once

#include "core/MediaService.h"
#include "core/PlexRecords.h"
#include "core/Records.h"

#include <QCoroTask>
#include <exception>
#include <memory>
#include <optional>

namespace lunavo {

class LibraryStore;
class PlaybackEngine;
class StoreContext;
class TimelineTracker;

// What the play queue asks of the rest of the application: the active backend, the player and
// the library's banner, loading flag and suggestions. The queue manager reaches nothing else,
// so a test can stand in for all of it.
class QueueHost {
public:
    virtual ~QueueHost() = default;

    // The backend every request goes to; read at every use.
    virtual std::shared_ptr<MediaService> mediaService() const = 0;

    // Hands `track` to the player and starts it as `start` says; ends when it sounds or failed.
    virtual QCoro::Task<> playTrack(MediaTrack track, TrackStart start) = 0;
    virtual void prebufferNext(std::optional<MediaTrack> track) = 0;
    // The queue emptied: the player stops, forgets its track and ends its timeline.
    virtual void stopForEmptyQueue() = 0;
    virtual void pauseAtEndOfQueue() = 0;
    // The player's `track` ended and nothing has started, nor paused at the end, since.
    virtual bool awaitsTrackAfter(const MediaTrack &track) const = 0;
    virtual QString nowPlayingTitle() const = 0;

    virtual void refreshSuggestions(const QList<MediaTrack> &order) = 0;
    virtual void resetSuggestions() = 0;

    // A play request's load: the loading flag goes up and the banner is cleared at its start.
    virtual void beginLoad() = 0;
    virtual void endLoad() = 0;
    virtual void showError(std::exception_ptr error) = 0;
    virtual std::optional<PlexServer> selectedPlexServer() const = 0;
};

// The host of the running application: the backend of `context`, `engine`, `library` and the
// timeline of the track `engine` plays; a part that is none (or gone) is skipped.
std::unique_ptr<QueueHost> makeStoreQueueHost(StoreContext &context, PlaybackEngine *engine, LibraryStore *library,
                                              TimelineTracker *timeline = nullptr);

} // namespace lunavo
