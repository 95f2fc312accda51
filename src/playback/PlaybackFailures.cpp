#include "PlaybackFailures.h"

namespace lunavo {

ItemStatusReaction reactionToItemStatus(PlayerItemStatus status, PlayerItemFailure failure, bool committed)
{
    switch (status) {
    case PlayerItemStatus::readyToPlay: return ItemStatusReaction::ready;
    case PlayerItemStatus::unknown: return ItemStatusReaction::none;
    case PlayerItemStatus::failed: break;
    }
    if (!committed)
        return ItemStatusReaction::none;
    switch (failure) {
    case PlayerItemFailure::noSoundOutput: return ItemStatusReaction::pauseForNoSoundOutput;
    case PlayerItemFailure::unplayable: return ItemStatusReaction::failTrack;
    case PlayerItemFailure::connection: break;
    }
    return ItemStatusReaction::stall;
}

} // namespace lunavo
