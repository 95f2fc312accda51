#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

// The desktop's now-playing display and its remote commands (media keys, panels).
namespace lunavo {

struct NowPlayingInfo {
    QString trackID;
    QString title;
    QString album;
    std::optional<QString> artist;
    // The position when the information was given; it moves on at `playbackRate`.
    double elapsedSeconds = 0;
    double playbackRate = 0;
    std::optional<double> durationSeconds;
    // A local file: never a URL that could carry a credential.
    std::optional<QUrl> artworkFile;
    bool canSeek = false;
    bool operator==(const NowPlayingInfo &) const = default;
};

enum class NowPlayingPlaybackState { playing, paused, stopped };

enum class RemoteCommand {
    play,
    pause,
    togglePlayPause,
    nextTrack,
    previousTrack,
    changePlaybackPosition,
    changeVolume
};

class NowPlayingCenter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // None clears the display.
    virtual void setNowPlayingInfo(std::optional<NowPlayingInfo> info) = 0;
    virtual void setPlaybackState(NowPlayingPlaybackState state) = 0;
    // The player's volume as the user set it, 0...1.
    virtual void setVolume(double volume) = 0;
    // Tells the display that the position jumped (after a completed seek).
    virtual void notifySeeked(double positionSeconds) = 0;

Q_SIGNALS:
    // `value`: the position in seconds for changePlaybackPosition, the volume asked for
    // (not yet clamped) for changeVolume; 0 otherwise.
    void commandReceived(lunavo::RemoteCommand command, double value);
};

} // namespace lunavo
