#include "PlaybackStateMachine.h"

namespace lunavo {

PlaybackStep reducePlaybackState(const PlaybackMachineState &machine, PlaybackEvent event)
{
    const bool requested = machine.playbackRequested;
    PlaybackStep step;
    switch (event) {
    case PlaybackEvent::playerPlaying:
        step.cancelGrace = step.cancelStallTimer = true;
        step.state = requested ? PlaybackState::playing : PlaybackState::paused;
        return step;
    case PlaybackEvent::playerWaiting:
        if (!requested) {
            step.cancelGrace = step.cancelStallTimer = true;
            step.state = PlaybackState::paused;
        } else if (machine.published == PlaybackState::playing) {
            // A short wait does not show as buffering: the grace decides.
            step.armGrace = step.armStallTimer = true;
        } else {
            step.cancelGrace = true;
            step.state = PlaybackState::buffering;
            step.armStallTimer = true;
        }
        return step;
    case PlaybackEvent::playerPaused:
        step.cancelGrace = true;
        if (!requested) {
            step.cancelStallTimer = true;
            step.state = PlaybackState::paused;
        } else if (machine.itemReady) {
            step.state = PlaybackState::playing;
            step.armStallTimer = true;
        } else {
            step.state = PlaybackState::buffering;
        }
        return step;
    case PlaybackEvent::itemReady:
        if (requested) {
            step.state = PlaybackState::playing;
            step.armStallTimer = true;
        }
        return step;
    case PlaybackEvent::itemStalled:
        step.state = requested ? PlaybackState::buffering : PlaybackState::paused;
        step.armStallTimer = requested;
        return step;
    case PlaybackEvent::progressed:
        if (requested) {
            step.cancelGrace = step.cancelStallTimer = step.resetRebuilds = true;
            step.state = PlaybackState::playing;
        }
        return step;
    }
    return step;
}

} // namespace lunavo
