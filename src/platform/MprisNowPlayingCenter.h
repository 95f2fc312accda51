#pragma once

#include "NowPlayingCenter.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QVariantMap>

namespace lunavo {

class MprisRootAdaptor;
class MprisPlayerAdaptor;

// The now-playing center on Linux: MPRIS2 on the session bus as
// "org.mpris.MediaPlayer2.lunavo" at /org/mpris/MediaPlayer2.
class MprisNowPlayingCenter final : public NowPlayingCenter {
    Q_OBJECT
public:
    static constexpr const char *kServiceName = "org.mpris.MediaPlayer2.lunavo";
    static constexpr const char *kObjectPath = "/org/mpris/MediaPlayer2";

    explicit MprisNowPlayingCenter(QDBusConnection connection = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~MprisNowPlayingCenter() override;

    // False when the session bus could not be reached or the object not registered.
    bool isPublished() const { return m_published; }
    QString serviceName() const { return m_serviceName; }

    void setNowPlayingInfo(std::optional<NowPlayingInfo> info) override;
    void setPlaybackState(NowPlayingPlaybackState state) override;
    void notifySeeked(double seconds) override;

    // The object path published as mpris:trackid for a track id.
    static QDBusObjectPath trackObjectPath(const QString &trackID);

private:
    friend class MprisPlayerAdaptor;

    QString playbackStatus() const;
    QVariantMap metadata() const;
    qint64 positionMicroseconds() const;
    bool hasTrack() const { return m_info.has_value(); }
    void setPositionRequested(const QDBusObjectPath &trackID, qint64 positionMicroseconds);
    void seekRequested(qint64 offsetMicroseconds);
    void emitPlayerPropertiesChanged(const QVariantMap &changed);

    QDBusConnection m_connection;
    QString m_serviceName;
    bool m_published = false;
    std::optional<NowPlayingInfo> m_info;
    NowPlayingPlaybackState m_state = NowPlayingPlaybackState::stopped;
    MprisRootAdaptor *m_root = nullptr;
    MprisPlayerAdaptor *m_player = nullptr;
};

} // namespace lunavo
