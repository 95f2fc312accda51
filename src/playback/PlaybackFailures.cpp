#include "PlaybackFailures.h"

namespace lunavo {

ItemStatusReaction reactionToItemStatus(PlayerItemStatus status, PlayerItemFailure failure, bool committed)
{
    // The item of the track before, still in the player while a newer preparation waits for
    // its loudness: neither its readiness nor its failure is the new track's.
    if (!committed)
        return ItemStatusReaction::none;
    switch (status) {
    case PlayerItemStatus::readyToPlay: return ItemStatusReaction::ready;
    case PlayerItemStatus::unknown: return ItemStatusReaction::none;
    case PlayerItemStatus::failed: break;
    }
    switch (failure) {
    case PlayerItemFailure::noSoundOutput: return ItemStatusReaction::pauseForNoSoundOutput;
    case PlayerItemFailure::unplayable: return ItemStatusReaction::failTrack;
    case PlayerItemFailure::connection: break;
    }
    return ItemStatusReaction::stall;
}

} // namespace lunavo
