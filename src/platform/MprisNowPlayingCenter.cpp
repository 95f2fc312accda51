#include "MprisNowPlayingCenter.h"

#include "MprisNowPlayingCenter_p.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QTimer>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace lunavo {

namespace {
const QString kPlayerInterface = u"org.mpris.MediaPlayer2.Player"_s;
const QString kNoTrack = u"/org/mpris/MediaPlayer2/TrackList/NoTrack"_s;

qint64 toMicroseconds(double seconds) { return qint64(seconds * 1'000'000.0); }
} // namespace

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisNowPlayingCenter *center, QObject *parent)
    : QDBusAbstractAdaptor(parent), m_center(center)
{
    setAutoRelaySignals(false);
}

QString MprisPlayerAdaptor::playbackStatus() const { return m_center->playbackStatus(); }
QVariantMap MprisPlayerAdaptor::metadata() const { return m_center->metadata(); }
qlonglong MprisPlayerAdaptor::position() const { return m_center->positionMicroseconds(); }
bool MprisPlayerAdaptor::canSeek() const { return m_center->hasTrack(); }

// Commands are handed on from the event loop so the bus call returns at once.
#define LUNAVO_RELAY(signal) QTimer::singleShot(0, m_center, [c = m_center] { Q_EMIT c->signal(); })
void MprisPlayerAdaptor::Next() { LUNAVO_RELAY(nextTrackCommand); }
void MprisPlayerAdaptor::Previous() { LUNAVO_RELAY(previousTrackCommand); }
void MprisPlayerAdaptor::Pause() { LUNAVO_RELAY(pauseCommand); }
void MprisPlayerAdaptor::PlayPause() { LUNAVO_RELAY(togglePlayPauseCommand); }
// The player has no separate stop: Stop pauses.
void MprisPlayerAdaptor::Stop() { LUNAVO_RELAY(pauseCommand); }
void MprisPlayerAdaptor::Play() { LUNAVO_RELAY(playCommand); }
#undef LUNAVO_RELAY

void MprisPlayerAdaptor::Seek(qlonglong offset) { m_center->seekRequested(offset); }

void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath &trackId, qlonglong position)
{
    m_center->setPositionRequested(trackId, position);
}

MprisNowPlayingCenter::MprisNowPlayingCenter(QDBusConnection connection, QObject *parent)
    : NowPlayingCenter(parent), m_connection(std::move(connection))
{
    m_root = new MprisRootAdaptor(this);
    m_player = new MprisPlayerAdaptor(this, this);
    if (!m_connection.isConnected())
        return;
    if (!m_connection.registerObject(QString::fromLatin1(kObjectPath), this))
        return;
    // A second instance publishes under its own name, as MPRIS asks.
    m_serviceName = QString::fromLatin1(kServiceName);
    if (!m_connection.registerService(m_serviceName)) {
        m_serviceName += u".instance"_s + QString::number(::getpid());
        if (!m_connection.registerService(m_serviceName)) {
            m_connection.unregisterObject(QString::fromLatin1(kObjectPath));
            return;
        }
    }
    m_published = true;
}

MprisNowPlayingCenter::~MprisNowPlayingCenter()
{
    if (m_published) {
        m_connection.unregisterService(m_serviceName);
        m_connection.unregisterObject(QString::fromLatin1(kObjectPath));
    }
}

QDBusObjectPath MprisNowPlayingCenter::trackObjectPath(const QString &trackID)
{
    return QDBusObjectPath(u"/org/lunavo/track/t"_s + QString::fromLatin1(trackID.toUtf8().toHex()));
}

QString MprisNowPlayingCenter::playbackStatus() const
{
    switch (m_state) {
    case NowPlayingPlaybackState::playing: return u"Playing"_s;
    case NowPlayingPlaybackState::paused: return u"Paused"_s;
    case NowPlayingPlaybackState::stopped: return u"Stopped"_s;
    }
    return u"Stopped"_s;
}

QVariantMap MprisNowPlayingCenter::metadata() const
{
    QVariantMap map;
    if (!m_info) {
        map.insert(u"mpris:trackid"_s, QVariant::fromValue(QDBusObjectPath(kNoTrack)));
        return map;
    }
    map.insert(u"mpris:trackid"_s, QVariant::fromValue(trackObjectPath(m_info->trackID)));
    map.insert(u"xesam:title"_s, m_info->title);
    map.insert(u"xesam:album"_s, m_info->albumTitle);
    if (m_info->artist)
        map.insert(u"xesam:artist"_s, QStringList{*m_info->artist});
    if (m_info->durationSeconds && *m_info->durationSeconds > 0)
        map.insert(u"mpris:length"_s, QVariant::fromValue(qlonglong(toMicroseconds(*m_info->durationSeconds))));
    if (m_info->artworkFile && m_info->artworkFile->isLocalFile())
        map.insert(u"mpris:artUrl"_s, m_info->artworkFile->toString(QUrl::FullyEncoded));
    return map;
}

qint64 MprisNowPlayingCenter::positionMicroseconds() const
{
    return m_info ? toMicroseconds(std::max(0.0, m_info->elapsedSeconds)) : 0;
}

void MprisNowPlayingCenter::setNowPlayingInfo(std::optional<NowPlayingInfo> info)
{
    // Anything but a local file could carry credentials; it is never published.
    if (info && info->artworkFile && !info->artworkFile->isLocalFile())
        info->artworkFile.reset();
    const QVariantMap oldMetadata = metadata();
    const bool oldCanSeek = hasTrack();
    m_info = std::move(info);
    QVariantMap changed;
    const QVariantMap newMetadata = metadata();
    if (newMetadata != oldMetadata)
        changed.insert(u"Metadata"_s, newMetadata);
    if (hasTrack() != oldCanSeek)
        changed.insert(u"CanSeek"_s, hasTrack());
    emitPlayerPropertiesChanged(changed);
}

void MprisNowPlayingCenter::setPlaybackState(NowPlayingPlaybackState state)
{
    if (state == m_state)
        return;
    m_state = state;
    emitPlayerPropertiesChanged({{u"PlaybackStatus"_s, playbackStatus()}});
}

void MprisNowPlayingCenter::notifySeeked(double seconds)
{
    if (m_info)
        m_info->elapsedSeconds = seconds;
    if (m_published)
        Q_EMIT m_player->Seeked(toMicroseconds(std::max(0.0, seconds)));
}

void MprisNowPlayingCenter::setPositionRequested(const QDBusObjectPath &trackID, qint64 positionMicroseconds)
{
    // A request for a track that is no longer shown, or outside the track, is ignored.
    if (!m_info || trackID != trackObjectPath(m_info->trackID) || positionMicroseconds < 0)
        return;
    if (m_info->durationSeconds && positionMicroseconds > toMicroseconds(*m_info->durationSeconds))
        return;
    const double seconds = double(positionMicroseconds) / 1'000'000.0;
    QTimer::singleShot(0, this, [this, seconds] { Q_EMIT changePlaybackPositionCommand(seconds); });
}

void MprisNowPlayingCenter::seekRequested(qint64 offsetMicroseconds)
{
    if (!m_info)
        return;
    double target = std::max(0.0, m_info->elapsedSeconds + double(offsetMicroseconds) / 1'000'000.0);
    // Seeking past the end goes on to the next track, as MPRIS asks.
    if (m_info->durationSeconds && target > *m_info->durationSeconds) {
        QTimer::singleShot(0, this, [this] { Q_EMIT nextTrackCommand(); });
        return;
    }
    QTimer::singleShot(0, this, [this, target] { Q_EMIT changePlaybackPositionCommand(target); });
}

void MprisNowPlayingCenter::emitPlayerPropertiesChanged(const QVariantMap &changed)
{
    if (!m_published || changed.isEmpty())
        return;
    // QtDBus does not announce property changes by itself.
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kObjectPath),
                                                     u"org.freedesktop.DBus.Properties"_s, u"PropertiesChanged"_s);
    signal << kPlayerInterface << changed << QStringList();
    m_connection.send(signal);
}

} // namespace lunavo
