/*
 * Turns one snapshot of playback inputs into the texts, symbols and numbers of the player card,
 * and turns the user's actions into request signals. The getters compute from the snapshot at each
 * read, so a single changed() refreshes them together. A request leaves the snapshot alone; its
 * effect shows once setInputs brings new values. The seek slider adds its own state: while
 * m_isSeeking is set, m_sliderValue, a fraction of the track, stands in for the reported progress.
 * A drag runs as setSliderEditing(true), moveSlider, setSliderEditing(false).
 */
#include "NowPlayingCardModel.h"

#include "ArtworkThumbnailCache.h"
#include "ViewFormat.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace lunavo {

NowPlayingCardModel::NowPlayingCardModel(QObject *parent) : QObject(parent) {}

void NowPlayingCardModel::setInputs(NowPlayingCardInputs inputs)
{
    if (inputs == m_inputs)
        return;
    // Compared before the move below, which overwrites the old progress.
    const bool progressChanged = inputs.playbackProgress != m_inputs.playbackProgress;
    m_inputs = std::move(inputs);
    if (progressChanged && !m_isSeeking)
        m_sliderValue = m_inputs.playbackProgress;
    Q_EMIT changed();
}

std::optional<QString> NowPlayingCardModel::trackNumberLabel() const
{
    return viewformat::trackNumberLabel(m_inputs.metadata.trackNumber, m_inputs.metadata.discNumber);
}

QString NowPlayingCardModel::artworkSource() const
{
    if (m_artworkSource)
        return m_artworkSource(m_inputs.metadata.artworkURL);
    return ArtworkThumbnailCache::shared().imageSource(m_inputs.metadata.artworkURL);
}

QString NowPlayingCardModel::playPauseSymbol() const
{
    return m_inputs.playbackState == PlaybackState::playing ? u"pause.fill"_s : u"play.fill"_s;
}

QString NowPlayingCardModel::playPauseHelp() const
{
    return m_inputs.playbackState == PlaybackState::playing ? u"Pause"_s : u"Play"_s;
}

QString NowPlayingCardModel::volumeSymbol() const { return viewformat::volumeSymbol(m_inputs.playbackVolume); }

QString NowPlayingCardModel::volumeLabel() const { return viewformat::volumeLabel(m_inputs.playbackVolume); }

QStringList NowPlayingCardModel::outputDeviceNames() const
{
    // Row 0 is no device, so device i sits at row i + 1; both index methods below rely on this
    // shift.
    QStringList names{u"System Default"_s};
    for (const AudioOutputDevice &device : m_inputs.audioOutputDevices)
        names.append(device.name);
    return names;
}

int NowPlayingCardModel::selectedOutputDeviceIndex() const
{
    if (!m_inputs.selectedAudioOutputDeviceUID)
        return 0;
    for (int index = 0; index < m_inputs.audioOutputDevices.size(); ++index) {
        if (m_inputs.audioOutputDevices.at(index).uid == *m_inputs.selectedAudioOutputDeviceUID)
            return index + 1;
    }
    // A selected device that is not in the list shows as row 0, while the stored UID stays as it
    // is.
    return 0;
}

void NowPlayingCardModel::selectOutputDevice(int index)
{
    if (index <= 0) {
        Q_EMIT selectAudioOutputDeviceRequested(std::nullopt);
        return;
    }
    // With two devices, rows 1 and 2 map to devices 0 and 1; row 3 is ignored.
    if (index - 1 < m_inputs.audioOutputDevices.size())
        Q_EMIT selectAudioOutputDeviceRequested(m_inputs.audioOutputDevices.at(index - 1).uid);
}

double NowPlayingCardModel::displayedPlaybackPosition() const
{
    // At 0.25 of a 200 s track the preview reads 50 s.
    if (m_isSeeking && m_inputs.playbackDuration > 0)
        return m_inputs.playbackDuration * std::clamp(m_sliderValue, 0.0, 1.0);
    return m_inputs.playbackPosition;
}

QString NowPlayingCardModel::elapsedText() const { return viewformat::formattedTime(displayedPlaybackPosition()); }

double NowPlayingCardModel::sliderMaximum() const
{
    // Never zero, as the header's conversions from seconds divide by it.
    return m_inputs.playbackDuration > 0 ? m_inputs.playbackDuration : 1;
}

QString NowPlayingCardModel::positionValueText() const { return elapsedText() + u" of "_s + durationText(); }

QString NowPlayingCardModel::durationText() const { return viewformat::formattedTime(m_inputs.playbackDuration); }

void NowPlayingCardModel::moveSlider(double value)
{
    if (!m_inputs.canSeek)
        return;
    m_isSeeking = true;
    m_sliderValue = value;
    Q_EMIT changed();
}

void NowPlayingCardModel::stepSlider(double value)
{
    setSliderEditing(true);
    moveSlider(value);
    setSliderEditing(false);
}

void NowPlayingCardModel::setSliderEditing(bool editing)
{
    // Without seeking, even the end of a drag only puts the slider back on the progress.
    if (!m_inputs.canSeek) {
        m_isSeeking = false;
        m_sliderValue = m_inputs.playbackProgress;
        Q_EMIT changed();
        return;
    }
    if (editing) {
        // Starting from the current progress makes a press without a move seek to where playback
        // was.
        m_sliderValue = m_inputs.playbackProgress;
        m_isSeeking = true;
        Q_EMIT changed();
        return;
    }
    // Copied before changed() goes out: with m_isSeeking cleared, a handler calling setInputs
    // could overwrite m_sliderValue.
    const double target = m_sliderValue;
    m_isSeeking = false;
    Q_EMIT changed();
    Q_EMIT seekRequested(target);
}

void NowPlayingCardModel::setAudioPanelExpanded(bool expanded)
{
    if (expanded == m_isAudioPanelExpanded)
        return;
    m_isAudioPanelExpanded = expanded;
    Q_EMIT changed();
    if (expanded)
        Q_EMIT showAudioControlsRequested();
}

void NowPlayingCardModel::panelReopened()
{
    if (!m_isSeeking && m_sliderValue == 0 && !m_isAudioPanelExpanded)
        return;
    m_isSeeking = false;
    m_sliderValue = 0;
    m_isAudioPanelExpanded = false;
    Q_EMIT changed();
}

} // namespace lunavo
