#pragma once

#include "core/PlexRecords.h"
#include "platform/AudioDevices.h"

#include <QObject>
#include <algorithm>
#include <QtQml/qqmlregistration.h>
#include <QStringList>
#include <functional>
#include <optional>

namespace lunavo {

// Everything the now-playing card shows; two equal inputs draw the same card.
struct NowPlayingCardInputs {
    NowPlayingCardInputs() = default;

    TrackMetadata metadata = TrackMetadata::placeholder();
    PlaybackState playbackState = PlaybackState::paused;
    double playbackProgress = 0;
    double playbackPosition = 0;
    double playbackDuration = 0;
    bool canSeek = false;
    bool isShuffleEnabled = false;
    bool canGoToPreviousTrack = false;
    bool canGoToNextTrack = false;
    bool canShuffle = false;
    double playbackVolume = 1;
    QString playbackMessage; // why the track cannot play; empty when nothing is wrong
    QList<AudioOutputDevice> audioOutputDevices;
    std::optional<QString> selectedAudioOutputDeviceUID;

    bool operator==(const NowPlayingCardInputs &) const = default;
};

// The player card: a pure function of its inputs, plus the seek slider's drag and the audio
// popover. A drag previews its target and seeks once when it ends; position updates from the
// engine move neither the slider nor the elapsed time while the drag lasts.
class NowPlayingCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the panel's views")
    Q_PROPERTY(QString trackName READ trackName NOTIFY changed)
    Q_PROPERTY(QString artistName READ artistName NOTIFY changed)
    Q_PROPERTY(QString albumName READ albumName NOTIFY changed)
    Q_PROPERTY(QString trackNumberLabel READ trackNumberLabelText NOTIFY changed)
    Q_PROPERTY(QString artworkSource READ artworkSource NOTIFY changed)
    Q_PROPERTY(QString playPauseSymbol READ playPauseSymbol NOTIFY changed)
    Q_PROPERTY(QString playPauseHelp READ playPauseHelp NOTIFY changed)
    Q_PROPERTY(bool isBuffering READ isBuffering NOTIFY changed)
    Q_PROPERTY(QString playbackMessage READ playbackMessage NOTIFY changed)
    Q_PROPERTY(bool canSeek READ canSeek NOTIFY changed)
    Q_PROPERTY(double sliderPosition READ sliderPosition NOTIFY changed)
    Q_PROPERTY(double sliderSeconds READ sliderSeconds NOTIFY changed)
    Q_PROPERTY(double sliderMaximum READ sliderMaximum NOTIFY changed)
    Q_PROPERTY(double sliderPageStep READ sliderPageStep NOTIFY changed)
    Q_PROPERTY(double sliderStep READ sliderStep CONSTANT)
    Q_PROPERTY(double volumeStep READ volumeStep CONSTANT)
    Q_PROPERTY(double volumePageStep READ volumePageStep CONSTANT)
    Q_PROPERTY(QString positionValueText READ positionValueText NOTIFY changed)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY changed)
    Q_PROPERTY(QString durationText READ durationText NOTIFY changed)
    Q_PROPERTY(bool isShuffleEnabled READ isShuffleEnabled NOTIFY changed)
    Q_PROPERTY(bool canShuffle READ canShuffle NOTIFY changed)
    Q_PROPERTY(bool canGoToPreviousTrack READ canGoToPreviousTrack NOTIFY changed)
    Q_PROPERTY(bool canGoToNextTrack READ canGoToNextTrack NOTIFY changed)
    Q_PROPERTY(double volume READ volume NOTIFY changed)
    Q_PROPERTY(QString volumeSymbol READ volumeSymbol NOTIFY changed)
    Q_PROPERTY(QString volumeLabel READ volumeLabel NOTIFY changed)
    Q_PROPERTY(double volumePercent READ volumePercent NOTIFY changed)
    Q_PROPERTY(QStringList outputDeviceNames READ outputDeviceNames NOTIFY changed)
    Q_PROPERTY(int selectedOutputDeviceIndex READ selectedOutputDeviceIndex NOTIFY changed)
    Q_PROPERTY(bool isAudioPanelExpanded READ isAudioPanelExpanded WRITE setAudioPanelExpanded NOTIFY changed)
public:
    using ArtworkSource = std::function<QString(const std::optional<QUrl> &)>;

    explicit NowPlayingCardModel(QObject *parent = nullptr);

    const NowPlayingCardInputs &inputs() const { return m_inputs; }
    // Nothing is redrawn when the inputs equal the current ones.
    void setInputs(NowPlayingCardInputs inputs);
    void setArtworkSource(ArtworkSource source) { m_artworkSource = std::move(source); }

    QString trackName() const { return m_inputs.metadata.trackName; }
    QString artistName() const { return m_inputs.metadata.resolvedTrackArtist(); }
    QString albumName() const { return m_inputs.metadata.albumName; }
    std::optional<QString> trackNumberLabel() const;
    QString trackNumberLabelText() const { return trackNumberLabel().value_or(QString()); }
    QString artworkSource() const;
    QString playPauseSymbol() const;
    // The play or pause button's name: what it does now, "Pause" while playing, else "Play".
    QString playPauseHelp() const;
    bool isBuffering() const { return m_inputs.playbackState == PlaybackState::buffering; }
    QString playbackMessage() const { return m_inputs.playbackMessage; }
    bool canSeek() const { return m_inputs.canSeek; }
    bool isShuffleEnabled() const { return m_inputs.isShuffleEnabled; }
    bool canShuffle() const { return m_inputs.canShuffle; }
    bool canGoToPreviousTrack() const { return m_inputs.canGoToPreviousTrack; }
    bool canGoToNextTrack() const { return m_inputs.canGoToNextTrack; }
    double volume() const { return m_inputs.playbackVolume; }
    QString volumeSymbol() const;
    QString volumeLabel() const;
    // The volume slider counts in percent, so a screen reader announces a percentage.
    double volumePercent() const { return m_inputs.playbackVolume * 100; }
    static constexpr double kVolumeStepPercent = 10;
    static constexpr double kVolumePageStepPercent = 20;
    double volumeStep() const { return kVolumeStepPercent; }
    double volumePageStep() const { return kVolumePageStepPercent; }
    // "System Default", then every device by name.
    QStringList outputDeviceNames() const;
    int selectedOutputDeviceIndex() const;

    // Seek slider.
    bool isSeeking() const { return m_isSeeking; }
    double sliderValue() const { return m_sliderValue; }
    double sliderPosition() const { return m_isSeeking ? m_sliderValue : m_inputs.playbackProgress; }
    double displayedPlaybackPosition() const;
    QString elapsedText() const;
    QString durationText() const;
    // The user moved the slider to `value`.
    Q_INVOKABLE void moveSlider(double value);
    // A drag or click on the slider started (true) or ended (false).
    Q_INVOKABLE void setSliderEditing(bool editing);
    // A step of the slider from the keyboard: one seek, at once, to where it stepped.
    Q_INVOKABLE void stepSlider(double value);
    // The position slider counts in seconds of the track, so a screen reader announces a time
    // ("1:23 of 3:45" as its text); without a known duration it counts the fraction.
    double sliderMaximum() const;
    double sliderSeconds() const { return sliderPosition() * sliderMaximum(); }
    // An arrow key moves 5 s, Page Up and Page Down a tenth of the track.
    static constexpr double kSliderStepSeconds = 5;
    double sliderStep() const { return kSliderStepSeconds; }
    double sliderPageStep() const { return sliderMaximum() / 10; }
    QString positionValueText() const;
    // The same moves in the slider's own units.
    Q_INVOKABLE void moveSliderToSeconds(double seconds) { moveSlider(seconds / sliderMaximum()); }
    Q_INVOKABLE void stepSliderToSeconds(double seconds) { stepSlider(seconds / sliderMaximum()); }
    Q_INVOKABLE void setVolumePercent(double percent) { setVolume(std::clamp(percent, 0.0, 100.0) / 100); }

    bool isAudioPanelExpanded() const { return m_isAudioPanelExpanded; }
    void setAudioPanelExpanded(bool expanded);

    // A new opening of the panel: the audio popover closed and a drag of the slider dropped
    // without a seek.
    void panelReopened();

    Q_INVOKABLE void playPause() { Q_EMIT playPauseRequested(); }
    Q_INVOKABLE void next() { Q_EMIT nextRequested(); }
    Q_INVOKABLE void previous() { Q_EMIT previousRequested(); }
    Q_INVOKABLE void toggleShuffle() { Q_EMIT toggleShuffleRequested(); }
    Q_INVOKABLE void setVolume(double volume) { Q_EMIT setPlaybackVolumeRequested(volume); }
    // Index into outputDeviceNames(): 0 is the system default.
    Q_INVOKABLE void selectOutputDevice(int index);

Q_SIGNALS:
    void changed();
    void playPauseRequested();
    void nextRequested();
    void previousRequested();
    void seekRequested(double progress);
    void toggleShuffleRequested();
    void setPlaybackVolumeRequested(double volume);
    void selectAudioOutputDeviceRequested(std::optional<QString> uid);
    void showAudioControlsRequested();

private:
    NowPlayingCardInputs m_inputs;
    double m_sliderValue = 0;
    bool m_isSeeking = false;
    bool m_isAudioPanelExpanded = false;
    ArtworkSource m_artworkSource;
};

} // namespace lunavo
