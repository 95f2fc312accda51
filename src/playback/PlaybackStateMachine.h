#pragma once

#include "core/PlexRecords.h"

#include <optional>

namespace lunavo {

// How the published state follows the user's request and what the player reports, as a
// pure step: the engine feeds it the state it holds and one event, then carries out the
// effects in the order of the fields below (cancel the grace, cancel the stall timer, reset
// the rebuild count, publish the state, arm the grace, arm the stall timer).
struct PlaybackMachineState {
    PlaybackState published = PlaybackState::paused;
    // The user wants sound.
    bool playbackRequested = false;
    // The player's current item has loaded and can play.
    bool itemReady = false;
};

enum class PlaybackEvent {
    playerPlaying, // time-control status
    playerWaiting,
    playerPaused,
    itemReady, // the current item loaded
    itemStalled, // the current item failed in a way a rebuild may mend
    progressed, // the position moved on
};

struct PlaybackStep {
    bool cancelGrace = false;
    bool cancelStallTimer = false;
    bool resetRebuilds = false;
    std::optional<PlaybackState> state;
    bool armGrace = false;
    bool armStallTimer = false;

    bool operator==(const PlaybackStep &) const = default;
};

PlaybackStep reducePlaybackState(const PlaybackMachineState &machine, PlaybackEvent event);

} // namespace lunavo
