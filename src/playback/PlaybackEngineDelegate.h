#pragma once

#include "core/PlexRecords.h"
#include "core/Records.h"
#include "playback/NowPlayingPublisher.h"

#include <QtGlobal>

namespace lunavo {

class PlaybackEngine;

// Everything the engine reports upward, to the one that owns it and plays the queue (the
// application state): the track it is about to play, tracks that finished or failed, the state
// and position, the server lost and found again, and the desktop's remote commands, which ask
// the queue for the toggle, the next or previous track or a seek (to a position in seconds).
class PlaybackEngineDelegate {
public:
    virtual ~PlaybackEngineDelegate() = default;
    virtual void playbackEngineDidFinishTrack(PlaybackEngine *engine) = 0;
    virtual void playbackEngineDidChangeState(PlaybackEngine *engine, PlaybackState state) = 0;
    virtual void playbackEngineDidUpdatePosition(PlaybackEngine *engine, double position, double duration) = 0;
    virtual void playbackEngineDidRequestTogglePlayback(PlaybackEngine *engine) = 0;
    virtual void playbackEngineDidRequestNextTrack(PlaybackEngine *engine) = 0;
    virtual void playbackEngineDidRequestPreviousTrack(PlaybackEngine *engine) = 0;
    virtual void playbackEngineDidRequestSeekTo(PlaybackEngine *engine, double seconds) = 0;
    // The engine is about to play `track` (its preparation won over any newer one, the item is
    // not installed yet): its timeline and its related albums follow it.
    virtual void playbackEngineWillPlayTrack(PlaybackEngine *engine, const MediaTrack &track)
    {
        Q_UNUSED(engine);
        Q_UNUSED(track);
    }
    // The current track, asked to play, cannot be played at all; the engine has stopped on it
    // and says so. Sent once per failure, instead of a finished track.
    virtual void playbackEngineDidFailTrack(PlaybackEngine *engine) { Q_UNUSED(engine); }
    // Stall recovery gave up on a network stream: the server is out of reach. The engine stays
    // on the track, paused at its position, and resumes it when the server answers again.
    virtual void playbackEngineDidLoseConnection(PlaybackEngine *engine) { Q_UNUSED(engine); }
    // The server answered again and the track resumed.
    virtual void playbackEngineDidRestoreConnection(PlaybackEngine *engine) { Q_UNUSED(engine); }
};

// Hands a remote command's request to the delegate; a volume request is the engine's own and stops here.
void forwardRemoteRequest(PlaybackEngineDelegate &delegate, PlaybackEngine *engine, RemoteRequest request,
                          double positionSeconds);

} // namespace lunavo
