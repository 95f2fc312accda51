#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

namespace lunavo {

// What the desktop's now-playing display shows of the current track.
struct NowPlayingInfo {
    QString trackID;                       // identity of the shown track
    QString title;
    QString albumTitle;
    std::optional<QString> artist;
    double elapsedSeconds = 0;
    double playbackRate = 0;
    double defaultPlaybackRate = 1;
    std::optional<double> durationSeconds; // only when known
    std::optional<QUrl> artworkFile;       // a local file; never a URL with credentials
    bool operator==(const NowPlayingInfo &) const = default;
};

enum class NowPlayingPlaybackState { playing, paused, stopped };

// Stands for the system's now-playing information and remote commands: the engine
// publishes the current track here, and the desktop's media keys and panels come back as
// the command signals.
class NowPlayingCenter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // nullopt clears what is shown.
    virtual void setNowPlayingInfo(std::optional<NowPlayingInfo> info) = 0;
    virtual void setPlaybackState(NowPlayingPlaybackState state) = 0;
    // Tells listeners that playback jumped to `seconds` (after a completed seek).
    virtual void notifySeeked(double seconds) = 0;

Q_SIGNALS:
    void playCommand();
    void pauseCommand();
    void togglePlayPauseCommand();
    void nextTrackCommand();
    void previousTrackCommand();
    void changePlaybackPositionCommand(double seconds);
};

} // namespace lunavo
