#pragma once

#include "core/Records.h"
#include "platform/MediaPlayer.h"
#include "playback/LoudnessResolver.h"
#include "playback/NextTrackPrebuffer.h"

#include <optional>

namespace lunavo {

// The volume the player plays at: the user's volume times the loudness factor of the track it
// plays, at most 1, the factor following the loudness settings. It holds the user's volume (clamped to 0...1; a number
// that is no number counts as 0). When the user's volume or a loudness setting changes, the playing track's factor is
// looked up again and the player takes the product once it is known, unless it plays another track by then or a newer
// lookup started meanwhile; the prebuffered next item, which may already sound where the current one ends, takes it
// too.
class PlaybackVolume {
public:
    // Where the volume is applied.
    class Players {
    public:
        virtual ~Players() = default;
        // The player while it plays `trackID` (holds the item of its committed preparation), else none.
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
    // The player takes `track`'s volume once its factor is known, while it plays the track and
    // no newer lookup started.
    void apply(const MediaTrack &track);
    // Counts the changes of the user's volume and the loudness settings, and the lookups apply()
    // started: a factor looked up elsewhere while the count moved may follow settings changed
    // since.
    quint64 generation() const { return m_generation; }
    // The user's volume or a loudness setting changed: the player, when it plays `playing`,
    // and the prebuffered next item take it.
    void inputsChanged(const std::optional<MediaTrack> &playing);
    // The loudness settings, stored by the resolver; when one changed, the player playing
    // `playing` and the prebuffered next item take the new volume.
    void setLevelingEnabled(bool enabled, const std::optional<MediaTrack> &playing);
    void setFallbackGainDecibels(int decibels, const std::optional<MediaTrack> &playing);

private:
    LoudnessResolver &m_loudness;
    NextTrackPrebuffer &m_prebuffer;
    const Players &m_players;
    double m_userVolume = 1.0;
    quint64 m_generation = 0;
};

} // namespace lunavo
