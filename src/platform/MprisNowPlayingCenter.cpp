#include "MprisNowPlayingCenter.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>
#include <cmath>

namespace lunavo {

namespace {

constexpr auto kPlayerInterface = "org.mpris.MediaPlayer2.Player";

class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ no)
    Q_PROPERTY(bool CanRaise READ no)
    Q_PROPERTY(bool HasTrackList READ no)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ none)
    Q_PROPERTY(QStringList SupportedMimeTypes READ none)
public:
    explicit MprisRootAdaptor(QObject *object) : QDBusAbstractAdaptor(object) {}
    bool no() const { return false; }
    QString identity() const { return QStringLiteral("Lunavo"); }
    // The installed desktop file, lunavo.desktop: panels take the player's name and icon from it.
    QString desktopEntry() const { return QStringLiteral("lunavo"); }
    QStringList none() const { return {}; }
public Q_SLOTS:
    void Raise() {}
    void Quit() {}
};

class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    // Always 1: MPRIS allows no rate outside its minimum and maximum, and never 0. A buffering
    // track's position stands still in Position, and Seeked sets panels right when it plays.
    Q_PROPERTY(double Rate READ one)
    Q_PROPERTY(double MinimumRate READ one)
    Q_PROPERTY(double MaximumRate READ one)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ yes)
    Q_PROPERTY(bool CanGoPrevious READ yes)
    Q_PROPERTY(bool CanPlay READ yes)
    Q_PROPERTY(bool CanPause READ yes)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ yes)
public:
    MprisPlayerAdaptor(QObject *object, MprisNowPlayingCenter *center) : QDBusAbstractAdaptor(object), m_center(center)
    {
    }
    QString playbackStatus() const { return m_center->playbackStatus(); }
    double one() const { return 1.0; }
    double volume() const { return m_center->volume(); }
    // Asks the player for the volume; the published one changes once the player has it.
    void setVolume(double volume) { Q_EMIT m_center->commandReceived(RemoteCommand::changeVolume, volume); }
    bool yes() const { return true; }
    QVariantMap metadata() const { return m_center->metadata(); }
    qlonglong position() const { return m_center->positionMicroseconds(); }
    bool canSeek() const { return m_center->canSeek(); }

public Q_SLOTS:
    void Play() { command(RemoteCommand::play); }
    void Pause() { command(RemoteCommand::pause); }
    void PlayPause() { command(RemoteCommand::togglePlayPause); }
    void Next() { command(RemoteCommand::nextTrack); }
    void Previous() { command(RemoteCommand::previousTrack); }
    // The player has no separate stop: Stop pauses.
    void Stop() { command(RemoteCommand::pause); }
    void Seek(qlonglong offset) { m_center->handleSeek(offset); }
    void OpenUri(const QString &) {}
    void SetPosition(const QDBusObjectPath &trackID, qlonglong position)
    {
        m_center->handleSetPosition(trackID.path(), position);
    }

Q_SIGNALS:
    void Seeked(qlonglong position);

private:
    void command(RemoteCommand which) { Q_EMIT m_center->commandReceived(which, 0); }
    MprisNowPlayingCenter *m_center;
};

} // namespace

MprisNowPlayingCenter::MprisNowPlayingCenter(QDBusConnection connection, Clock &clock, QObject *parent)
    : NowPlayingCenter(parent), m_connection(std::move(connection)), m_clock(clock)
{
    m_object = new QObject(this);
    new MprisRootAdaptor(m_object);
    new MprisPlayerAdaptor(m_object, this);
    if (!m_connection.isConnected())
        return;
    if (!m_connection.registerObject(QString::fromLatin1(objectPath), m_object))
        return;
    // A second instance publishes under a name of its own, as MPRIS asks.
    m_serviceName = QString::fromLatin1(serviceName);
    if (!m_connection.registerService(m_serviceName)) {
        m_serviceName += QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid());
        if (!m_connection.registerService(m_serviceName)) {
            m_connection.unregisterObject(QString::fromLatin1(objectPath));
            return;
        }
    }
    m_registered = true;
}

MprisNowPlayingCenter::~MprisNowPlayingCenter()
{
    if (m_registered) {
        m_connection.unregisterService(m_serviceName);
        m_connection.unregisterObject(QString::fromLatin1(objectPath));
    }
}

QString MprisNowPlayingCenter::trackObjectPath(const QString &trackID)
{
    // Object paths allow only [A-Za-z0-9_]: the id goes in as hex.
    return QStringLiteral("/org/lunavo/track/t") + QString::fromLatin1(trackID.toUtf8().toHex());
}

QString MprisNowPlayingCenter::playbackStatus() const
{
    switch (m_state) {
    case NowPlayingPlaybackState::playing: return QStringLiteral("Playing");
    case NowPlayingPlaybackState::paused: return QStringLiteral("Paused");
    case NowPlayingPlaybackState::stopped: return QStringLiteral("Stopped");
    }
    return QStringLiteral("Stopped");
}

QVariantMap MprisNowPlayingCenter::metadata() const
{
    if (!m_info)
        return {{QStringLiteral("mpris:trackid"),
                 QVariant::fromValue(QDBusObjectPath("/org/mpris/MediaPlayer2/TrackList/NoTrack"))}};
    QVariantMap map;
    map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(trackObjectPath(m_info->trackID))));
    map.insert(QStringLiteral("xesam:title"), m_info->title);
    map.insert(QStringLiteral("xesam:album"), m_info->album);
    if (m_info->artist)
        map.insert(QStringLiteral("xesam:artist"), QStringList{*m_info->artist});
    if (m_info->durationSeconds)
        map.insert(QStringLiteral("mpris:length"), qlonglong(std::llround(*m_info->durationSeconds * 1e6)));
    // Only a local file: any other address could carry a credential.
    if (m_info->artworkFile && m_info->artworkFile->isLocalFile())
        map.insert(QStringLiteral("mpris:artUrl"), m_info->artworkFile->toString(QUrl::FullyEncoded));
    return map;
}

qlonglong MprisNowPlayingCenter::positionMicroseconds() const
{
    if (!m_info)
        return 0;
    double seconds
        = m_info->elapsedSeconds + m_info->playbackRate * double(m_clock.monotonicMs() - m_infoSinceMs) / 1000.0;
    if (m_info->durationSeconds)
        seconds = std::min(seconds, std::max(*m_info->durationSeconds, m_info->elapsedSeconds));
    return qlonglong(std::llround(seconds * 1e6));
}

bool MprisNowPlayingCenter::canSeek() const { return m_info && m_info->canSeek; }

void MprisNowPlayingCenter::setNowPlayingInfo(std::optional<NowPlayingInfo> info)
{
    const QVariantMap oldMetadata = metadata();
    const bool oldCanSeek = canSeek();
    m_info = std::move(info);
    m_infoSinceMs = m_clock.monotonicMs();
    QVariantMap changed;
    if (metadata() != oldMetadata)
        changed.insert(QStringLiteral("Metadata"), metadata());
    if (canSeek() != oldCanSeek)
        changed.insert(QStringLiteral("CanSeek"), canSeek());
    emitPropertiesChanged(changed);
}

void MprisNowPlayingCenter::setPlaybackState(NowPlayingPlaybackState state)
{
    if (state == m_state)
        return;
    m_state = state;
    emitPropertiesChanged({{QStringLiteral("PlaybackStatus"), playbackStatus()}});
}

void MprisNowPlayingCenter::setVolume(double volume)
{
    if (volume == m_volume)
        return;
    m_volume = volume;
    emitPropertiesChanged({{QStringLiteral("Volume"), m_volume}});
}

void MprisNowPlayingCenter::notifySeeked(double positionSeconds)
{
    if (!m_registered)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(objectPath),
                                                     QString::fromLatin1(kPlayerInterface), QStringLiteral("Seeked"));
    signal << qlonglong(std::llround(positionSeconds * 1e6));
    m_connection.send(signal);
}

void MprisNowPlayingCenter::handleSetPosition(const QString &trackPath, qlonglong positionMicroseconds)
{
    if (!m_info || trackPath != trackObjectPath(m_info->trackID) || positionMicroseconds < 0)
        return;
    if (m_info->durationSeconds && double(positionMicroseconds) / 1e6 > *m_info->durationSeconds)
        return;
    Q_EMIT commandReceived(RemoteCommand::changePlaybackPosition, double(positionMicroseconds) / 1e6);
}

void MprisNowPlayingCenter::handleSeek(qlonglong offsetMicroseconds)
{
    if (!canSeek())
        return;
    const double target = std::max(0.0, double(positionMicroseconds() + offsetMicroseconds) / 1e6);
    // Seeking past the end goes on to the next track, as MPRIS asks.
    if (m_info->durationSeconds && target > *m_info->durationSeconds) {
        Q_EMIT commandReceived(RemoteCommand::nextTrack, 0);
        return;
    }
    Q_EMIT commandReceived(RemoteCommand::changePlaybackPosition, target);
}

// QtDBus does not announce property changes by itself.
void MprisNowPlayingCenter::emitPropertiesChanged(const QVariantMap &changed)
{
    if (!m_registered || changed.isEmpty())
        return;
    QDBusMessage signal
        = QDBusMessage::createSignal(QString::fromLatin1(objectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                                     QStringLiteral("PropertiesChanged"));
    signal << QString::fromLatin1(kPlayerInterface) << changed << QStringList();
    m_connection.send(signal);
}

} // namespace lunavo

#include "MprisNowPlayingCenter.moc"
