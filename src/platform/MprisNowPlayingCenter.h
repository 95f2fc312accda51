#pragma once

#include "core/Clock.h"
#include "platform/NowPlayingCenter.h"

#include <QDBusConnection>
#include <memory>

namespace lunavo {

// Now playing over MPRIS2: org.mpris.MediaPlayer2.lunavo at /org/mpris/MediaPlayer2 on the
// session bus, with the root and Player interfaces.
class MprisNowPlayingCenter final : public NowPlayingCenter {
    Q_OBJECT
public:
    static constexpr const char *serviceName = "org.mpris.MediaPlayer2.lunavo";
    static constexpr const char *objectPath = "/org/mpris/MediaPlayer2";

    // `clock` moves the published position on between two pieces of information.
    explicit MprisNowPlayingCenter(QDBusConnection connection = QDBusConnection::sessionBus(),
                                   Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~MprisNowPlayingCenter() override;

    // False when the bus or the name was not available; the center then does nothing.
    bool isRegistered() const { return m_registered; }

    void setNowPlayingInfo(std::optional<NowPlayingInfo> info) override;
    void setPlaybackState(NowPlayingPlaybackState state) override;
    void setVolume(double volume) override;
    void notifySeeked(double positionSeconds) override;

    // What the Player interface shows.
    QString playbackStatus() const;
    QVariantMap metadata() const;
    // Where playback is now: the position given, moved on at its rate since (never past
    // the length), so that it follows what sounds between the player's ticks.
    qlonglong positionMicroseconds() const;
    double volume() const { return m_volume; }
    bool canSeek() const;
    // A request from the bus; SetPosition for another track than the shown one is ignored.
    void handleSetPosition(const QString &trackPath, qlonglong positionMicroseconds);
    // A relative seek from the bus.
    void handleSeek(qlonglong offsetMicroseconds);
    // The bus name in use: the usual one, or a per-instance one when another instance holds it.
    QString busName() const { return m_serviceName; }

    static QString trackObjectPath(const QString &trackID);

private:
    void emitPropertiesChanged(const QVariantMap &changed);

    QDBusConnection m_connection;
    Clock &m_clock;
    qint64 m_infoSinceMs = 0; // when m_info was given, on m_clock
    double m_volume = 1.0;
    bool m_registered = false;
    QString m_serviceName;
    QObject *m_object = nullptr;
    std::optional<NowPlayingInfo> m_info;
    NowPlayingPlaybackState m_state = NowPlayingPlaybackState::stopped;
};

} // namespace lunavo
