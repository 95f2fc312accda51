#pragma once

#include "core/Records.h"
#include "platform/MediaPlayer.h"
#include "playback/LoudnessResolver.h"
#include "playback/NextTrackPrebuffer.h"

#include <optional>

namespace lunavo {

// The volume the player plays at: the user's volume times the current track's loudness
// factor, at most 1, the factor following the loudness settings. It holds the user's volume (clamped to 0...1; a number
// that is no number counts as 0). When the user's volume or a loudness setting changes, the current track's factor is
// looked up again and the player takes the product once it is known, unless another track is current by then; the
// prebuffered next item, which may already sound where the current one ends, takes it too.
class PlaybackVolume {
public:
    // Where the volume is applied.
    class Players {
    public:
        virtual ~Players() = default;
        // The player while `trackID` is the current track, else none.
        virtual Player *playerPlaying(const QString &trackID) const = 0;
    };

    PlaybackVolume(LoudnessResolver &loudness, NextTrackPrebuffer &prebuffer, const Players &players)
        : m_loudness(loudness), m_prebuffer(prebuffer), m_players(players)
    {
    }

    double userVolume() const { return m_userVolume; }
    // False when the clamped volume is the one held.
    bool setUserVolume(double volume);
    // The player's volume for a track of this factor.
    float playerVolume(float loudnessFactor) const;
    // The player takes `track`'s volume once its factor is known, while the track is current.
    void apply(const MediaTrack &track);
    // The user's volume or a loudness setting changed: `current` and the prebuffered next
    // item take it.
    void inputsChanged(const std::optional<MediaTrack> &current);
    // The loudness settings, stored by the resolver; when one changed, `current` and the
    // prebuffered next item take the new volume.
    void setLevelingEnabled(bool enabled, const std::optional<MediaTrack> &current);
    void setFallbackGainDecibels(int decibels, const std::optional<MediaTrack> &current);

private:
    LoudnessResolver &m_loudness;
    NextTrackPrebuffer &m_prebuffer;
    const Players &m_players;
    double m_userVolume = 1.0;
};

} // namespace lunavo
