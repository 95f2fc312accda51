#pragma once

#include "platform/MediaPlayer.h"

#include <QString>
#include <optional>

namespace lunavo {

// What the engine does when its player's item reports a status, and how long the notice a
// failure shows lasts. A loaded item plays; a failed one pauses for a missing sound output
// (Play tries again), fails a track whose stream is not there or is no audio, and is
// otherwise a stall that a rebuild may mend; the item a newer preparation is about to replace
// fails nothing. Sound, of whichever track, ends every notice. A notice that names a track that
// could not be played also ends with the next preparation, except the one the queue went on to
// (the notice tells why that track is loading instead). A notice that names no track waits for
// sound.

enum class ItemStatusReaction { none, ready, pauseForNoSoundOutput, failTrack, stall };

// `committed`: the item belongs to the newest preparation; an item about to be replaced gets no
// reaction.
ItemStatusReaction reactionToItemStatus(PlayerItemStatus status, PlayerItemFailure failure, bool committed);

class FailureNotice {
public:
    // A notice shows; it names `failedTrackID` when it tells of a track that could not be played.
    void shown(std::optional<QString> failedTrackID)
    {
        m_trackID = std::move(failedTrackID);
        m_keptThrough.reset();
    }
    // The notice outlives preparation `preparationID`, the track the queue goes on to.
    void keepThrough(int preparationID) { m_keptThrough = preparationID; }
    // Nothing went on: the next preparation ends the notice.
    void keepNoLonger() { m_keptThrough.reset(); }
    void clear() { shown(std::nullopt); }

    // Whether preparation `preparationID` ends the notice of a failed track.
    bool endsWithPreparation(int preparationID) const { return m_trackID && m_keptThrough != preparationID; }

private:
    std::optional<QString> m_trackID;
    std::optional<int> m_keptThrough;
};

} // namespace lunavo
