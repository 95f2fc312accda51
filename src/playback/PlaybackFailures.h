#pragma once

#include "platform/MediaPlayer.h"

#include <QString>
#include <optional>

namespace lunavo {

// What the engine does when its player's item reports a status, and how long the notice a
// failure shows lasts. A loaded item plays; a failed one pauses for a missing sound output
// (Play tries again), fails a track whose stream is not there or is no audio, and is
// otherwise a stall that a rebuild may mend; the item a newer preparation is about to replace
// fails nothing. A notice that names a track that could not be played outlives the one
// preparation the queue went on to: only sound of the named track ends it before the next
// preparation does. A notice that names no track ends with the next sound.

enum class ItemStatusReaction { none, ready, pauseForNoSoundOutput, failTrack, stall };

// `committed`: the item belongs to the newest preparation.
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

    // Whether sound of `playingTrackID` (none: no track is current) ends the notice.
    bool endsWithSoundOf(const std::optional<QString> &playingTrackID) const
    {
        return !m_trackID || playingTrackID == m_trackID;
    }
    // Whether preparation `preparationID` ends the notice of a failed track.
    bool endsWithPreparation(int preparationID) const { return m_trackID && m_keptThrough != preparationID; }

private:
    std::optional<QString> m_trackID;
    std::optional<int> m_keptThrough;
};

} // namespace lunavo
