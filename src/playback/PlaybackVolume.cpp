#include "PlaybackVolume.h"

#include <algorithm>
#include <cmath>

namespace lunavo {

bool PlaybackVolume::setUserVolume(double volume)
{
    const double clamped = std::clamp(std::isfinite(volume) ? volume : 0.0, 0.0, 1.0);
    if (clamped == m_userVolume)
        return false;
    m_userVolume = clamped;
    return true;
}

float PlaybackVolume::playerVolume(float loudnessFactor) const
{
    return std::clamp(loudnessFactor * float(m_userVolume), 0.0f, 1.0f);
}

void PlaybackVolume::apply(const MediaTrack &track)
{
    m_loudness.lookUp(track, QStringLiteral("Volume"), [this, trackID = track.id](float factor) {
        // A factor of a track that is no longer current is dropped.
        if (Player *player = m_players.playerPlaying(trackID))
            player->setVolume(playerVolume(factor));
    });
}

void PlaybackVolume::inputsChanged(const std::optional<MediaTrack> &current)
{
    if (current)
        apply(*current);
    m_prebuffer.refreshVolume();
}

void PlaybackVolume::setLevelingEnabled(bool enabled, const std::optional<MediaTrack> &current)
{
    if (m_loudness.setLevelingEnabled(enabled))
        inputsChanged(current);
}

void PlaybackVolume::setFallbackGainDecibels(int decibels, const std::optional<MediaTrack> &current)
{
    if (m_loudness.setFallbackGainDecibels(decibels))
        inputsChanged(current);
}

} // namespace lunavo
