#include "PlaybackEngineDelegate.h"

namespace lunavo {

void forwardRemoteRequest(PlaybackEngineDelegate &delegate, PlaybackEngine *engine, RemoteRequest request,
                          double positionSeconds)
{
    switch (request) {
    case RemoteRequest::togglePlayback: delegate.playbackEngineDidRequestTogglePlayback(engine); return;
    case RemoteRequest::nextTrack: delegate.playbackEngineDidRequestNextTrack(engine); return;
    case RemoteRequest::previousTrack: delegate.playbackEngineDidRequestPreviousTrack(engine); return;
    case RemoteRequest::seek: delegate.playbackEngineDidRequestSeekTo(engine, positionSeconds); return;
    case RemoteRequest::volume: return; // the engine sets it itself
    }
}

} // namespace lunavo
