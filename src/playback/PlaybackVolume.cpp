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
    const quint64 lookup = ++m_generation;
    m_loudness.lookUp(track, QStringLiteral("Volume"), [this, lookup, trackID = track.id](float factor) {
        // Only the newest lookup applies: an older one that answers late may follow settings
        // changed since (leveling switched off while the server was asked). A factor of a
        // track the player no longer plays is dropped.
        if (lookup != m_generation)
            return;
        if (Player *player = m_players.playerPlaying(trackID))
            player->setVolume(playerVolume(factor));
    });
}

void PlaybackVolume::inputsChanged(const std::optional<MediaTrack> &playing)
{
    ++m_generation;
    if (playing)
        apply(*playing);
    m_prebuffer.refreshVolume();
}

void PlaybackVolume::setLevelingEnabled(bool enabled, const std::optional<MediaTrack> &playing)
{
    if (m_loudness.setLevelingEnabled(enabled))
        inputsChanged(playing);
}

void PlaybackVolume::setFallbackGainDecibels(int decibels, const std::optional<MediaTrack> &playing)
{
    if (m_loudness.setFallbackGainDecibels(decibels))
        inputsChanged(playing);
}

} // namespace lunavo
