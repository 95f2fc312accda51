// Drives the published MPRIS object with playerctl, on a session bus of the test's own.
#include "core/Clock.h"
#include "fakes/WaitUntil.h"
#include "platform/MprisNowPlayingCenter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace Qt::StringLiterals;

namespace {

// Runs playerctl without blocking the event loop that answers its calls.
QString playerctl(const QStringList &arguments)
{
    return lunavo::testing::runCommand(u"playerctl"_s, QStringList{u"--player=lunavo"_s} + arguments);
}

// Lets queued command signals arrive.
void settle()
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
}

NowPlayingInfo sampleInfo()
{
    NowPlayingInfo info;
    info.trackID = u"/music/Grüße.flac"_s;
    info.title = u"Song"_s;
    info.album = u"Album"_s;
    info.artist = u"Artist"_s;
    info.elapsedSeconds = 12.5;
    info.playbackRate = 1;
    info.durationSeconds = 200;
    info.artworkFile = QUrl::fromLocalFile(u"/home/u/.cache/Lunavo/nowplaying.png"_s);
    info.canSeek = true;
    return info;
}

class MprisTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(u"playerctl"_s).isEmpty())
            GTEST_SKIP() << "playerctl is not installed";
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "no session bus";
        center = std::make_unique<MprisNowPlayingCenter>(QDBusConnection::sessionBus(), clock);
        ASSERT_TRUE(center->isRegistered());
        EXPECT_EQ(center->busName(), u"org.mpris.MediaPlayer2.lunavo"_s);
    }
    ManualClock clock;
    std::unique_ptr<MprisNowPlayingCenter> center;
};

} // namespace

// What a desktop panel reads to name the player and find its icon: the desktop file is
// installed as lunavo.desktop.
TEST_F(MprisTest, NamesItselfAndItsDesktopEntry)
{
    const auto property = [](const QString &name) {
        const QString reply
            = lunavo::testing::runCommand(u"dbus-send"_s,
                                          {u"--session"_s, u"--print-reply"_s,
                                           u"--dest=org.mpris.MediaPlayer2.lunavo"_s, u"/org/mpris/MediaPlayer2"_s,
                                           u"org.freedesktop.DBus.Properties.Get"_s, u"string:org.mpris.MediaPlayer2"_s,
                                           u"string:"_s + name});
        const auto match = QRegularExpression(u"variant\\s+string \"([^\"]*)\""_s).match(reply);
        return match.hasMatch() ? match.captured(1) : reply;
    };
    EXPECT_EQ(property(u"Identity"_s), u"Lunavo"_s);
    EXPECT_EQ(property(u"DesktopEntry"_s), u"lunavo"_s);
}

TEST_F(MprisTest, PublishesStatusAndMetadata)
{
    EXPECT_EQ(playerctl({u"status"_s}), u"Stopped"_s);

    center->setNowPlayingInfo(sampleInfo());
    center->setPlaybackState(NowPlayingPlaybackState::playing);
    EXPECT_EQ(playerctl({u"status"_s}), u"Playing"_s);
    EXPECT_EQ(
        playerctl(
            {u"metadata"_s, u"--format"_s,
             u"{{mpris:trackid}}|{{xesam:title}}|{{xesam:album}}|{{xesam:artist}}|{{mpris:length}}|{{mpris:artUrl}}"_s}),
        u"'"_s + MprisNowPlayingCenter::trackObjectPath(u"/music/Grüße.flac"_s)
            + u"'|Song|Album|Artist|200000000|file:///home/u/.cache/Lunavo/nowplaying.png"_s);
    // playerctl moves the position on by the time since it was read while playing.
    EXPECT_NEAR(playerctl({u"position"_s}).toDouble(), 12.5, 1.0);

    NowPlayingInfo bare = sampleInfo();
    bare.artist.reset();
    bare.durationSeconds.reset();
    // A remote artwork address could carry a token: it is never published.
    bare.artworkFile = QUrl(u"https://plex.test/thumb?X-Plex-Token=secret"_s);
    center->setNowPlayingInfo(bare);
    center->setPlaybackState(NowPlayingPlaybackState::paused);
    EXPECT_EQ(playerctl({u"status"_s}), u"Paused"_s);
    EXPECT_EQ(playerctl({u"metadata"_s, u"--format"_s, u"[{{xesam:artist}}][{{mpris:length}}][{{mpris:artUrl}}]"_s}),
              u"[][][]"_s);

    center->setNowPlayingInfo(std::nullopt);
    center->setPlaybackState(NowPlayingPlaybackState::stopped);
    EXPECT_EQ(playerctl({u"status"_s}), u"Stopped"_s);
    EXPECT_EQ(playerctl({u"metadata"_s, u"--format"_s, u"{{mpris:trackid}}"_s}),
              u"'/org/mpris/MediaPlayer2/TrackList/NoTrack'"_s);
}

TEST_F(MprisTest, MediaKeysBecomeCommands)
{
    center->setNowPlayingInfo(sampleInfo());
    QStringList received;
    QObject::connect(center.get(), &NowPlayingCenter::commandReceived, [&](RemoteCommand command, double seconds) {
        switch (command) {
        case RemoteCommand::play: received << u"play"_s; break;
        case RemoteCommand::pause: received << u"pause"_s; break;
        case RemoteCommand::togglePlayPause: received << u"toggle"_s; break;
        case RemoteCommand::nextTrack: received << u"next"_s; break;
        case RemoteCommand::previousTrack: received << u"previous"_s; break;
        case RemoteCommand::changePlaybackPosition: received << u"seek %1"_s.arg(seconds); break;
        case RemoteCommand::changeVolume: received << u"volume %1"_s.arg(seconds); break;
        }
    });

    for (const QString &command : {u"play"_s, u"pause"_s, u"play-pause"_s, u"next"_s, u"previous"_s, u"stop"_s}) {
        playerctl({command});
        settle();
    }
    playerctl({u"position"_s, u"30"_s});
    settle();
    playerctl({u"position"_s, u"5+"_s});
    settle();
    playerctl({u"position"_s, u"500+"_s}); // past the end: on to the next track
    settle();
    // The volume is asked for; the shown one changes once the player has it.
    playerctl({u"volume"_s, u"0.3"_s});
    settle();
    EXPECT_EQ(received,
              (QStringList{u"play"_s, u"pause"_s, u"toggle"_s, u"next"_s, u"previous"_s, u"pause"_s, u"seek 30"_s,
                           u"seek 17.5"_s, u"next"_s, u"volume 0.3"_s}));
    EXPECT_EQ(playerctl({u"volume"_s}).toDouble(), 1.0);
}

TEST_F(MprisTest, SetPositionForAStaleTrackIsIgnored)
{
    center->setNowPlayingInfo(sampleInfo());
    QSignalSpy seeks(center.get(), &NowPlayingCenter::commandReceived);
    auto setPosition = [](const QDBusObjectPath &track, qlonglong position) {
        QDBusConnection observer = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"observer"_s);
        QDBusMessage call
            = QDBusMessage::createMethodCall(u"org.mpris.MediaPlayer2.lunavo"_s, u"/org/mpris/MediaPlayer2"_s,
                                             u"org.mpris.MediaPlayer2.Player"_s, u"SetPosition"_s);
        call << QVariant::fromValue(track) << position;
        QEventLoop loop;
        observer.callWithCallback(call, &loop, SLOT(quit()), SLOT(quit()));
        loop.exec();
    };
    const QDBusObjectPath shown(MprisNowPlayingCenter::trackObjectPath(u"/music/Grüße.flac"_s));
    setPosition(QDBusObjectPath(MprisNowPlayingCenter::trackObjectPath(u"another"_s)), 1'000'000);
    setPosition(shown, 500'000'000); // past the end
    setPosition(shown, 2'000'000);
    // A track that cannot seek yet (still loading) takes the position too: the player carries
    // the seek out once it can.
    NowPlayingInfo loading = sampleInfo();
    loading.canSeek = false;
    center->setNowPlayingInfo(loading);
    setPosition(shown, 3'000'000);
    settle();
    ASSERT_EQ(seeks.count(), 2);
    EXPECT_EQ(seeks.at(0).at(0).value<RemoteCommand>(), RemoteCommand::changePlaybackPosition);
    EXPECT_DOUBLE_EQ(seeks.at(0).at(1).toDouble(), 2.0);
    EXPECT_DOUBLE_EQ(seeks.at(1).at(1).toDouble(), 3.0);
}

namespace {
// Collects the player's change and seek signals as another bus client sees them.
class BusWatcher : public QObject {
    Q_OBJECT
public:
    explicit BusWatcher(QDBusConnection connection) : m_connection(std::move(connection))
    {
        m_connection.connect(QString(), u"/org/mpris/MediaPlayer2"_s, u"org.freedesktop.DBus.Properties"_s,
                             u"PropertiesChanged"_s, this,
                             SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
        m_connection.connect(QString(), u"/org/mpris/MediaPlayer2"_s, u"org.mpris.MediaPlayer2.Player"_s, u"Seeked"_s,
                             this, SLOT(onSeeked(qlonglong)));
    }
    QStringList events;

public Q_SLOTS:
    void onPropertiesChanged(const QString &, const QVariantMap &changed, const QStringList &)
    {
        QStringList keys = changed.keys();
        keys.sort();
        events << keys.join(u',');
    }
    void onSeeked(qlonglong position) { events << u"Seeked %1"_s.arg(position); }

private:
    QDBusConnection m_connection;
};

// A round trip through the bus, so every signal sent before it has been delivered.
void syncWith(QDBusConnection connection)
{
    QDBusMessage ping = QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                                       u"org.freedesktop.DBus.Peer"_s, u"Ping"_s);
    QEventLoop loop;
    connection.callWithCallback(ping, &loop, SLOT(quit()), SLOT(quit()));
    loop.exec();
    settle();
}
} // namespace

TEST_F(MprisTest, PositionMovesOnAtItsRateAndVolumeIsThePlayers)
{
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"volume-watcher"_s);
    BusWatcher watcher(connection);
    syncWith(connection);
    const auto position = [this] { return double(center->positionMicroseconds()) / 1e6; };

    center->setNowPlayingInfo(sampleInfo()); // 12.5 s, playing at rate 1, 200 s long
    center->setPlaybackState(NowPlayingPlaybackState::playing);
    clock.advance(2000);
    EXPECT_DOUBLE_EQ(position(), 14.5) << "between the player's ticks the position follows what sounds";
    EXPECT_NEAR(playerctl({u"position"_s}).toDouble(), 14.5, 0.5);

    NowPlayingInfo waiting = sampleInfo();
    waiting.playbackRate = 0; // buffering or paused: nothing sounds, nothing moves
    center->setNowPlayingInfo(waiting);
    clock.advance(3000);
    EXPECT_DOUBLE_EQ(position(), 12.5);

    NowPlayingInfo ending = sampleInfo();
    ending.elapsedSeconds = 199;
    center->setNowPlayingInfo(ending);
    clock.advance(5000);
    EXPECT_DOUBLE_EQ(position(), 200) << "never past the length";

    EXPECT_EQ(playerctl({u"volume"_s}).toDouble(), 1.0);
    center->setVolume(0.25);
    center->setVolume(0.25);
    EXPECT_EQ(playerctl({u"volume"_s}).toDouble(), 0.25);
    syncWith(connection);
    syncWith(QDBusConnection::sessionBus());
    syncWith(connection);
    EXPECT_EQ(watcher.events.count(u"Volume"_s), 1) << watcher.events.join(u' ').toStdString();
}

// Buffering shows as playing at rate 0: nothing moves although the status says playing. The
// rate goes out with the state, so a pause (rate 0 first, then the state) is no buffering.
// MPRIS allows no rate of 0: a buffering track stands still in Position, not in Rate.
TEST_F(MprisTest, RateStaysOneWhileTheStateChanges)
{
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"rate-watcher"_s);
    BusWatcher watcher(connection);
    syncWith(connection);
    const auto rate = [] {
        const QString reply
            = lunavo::testing::runCommand(u"dbus-send"_s,
                                          {u"--session"_s, u"--print-reply"_s,
                                           u"--dest=org.mpris.MediaPlayer2.lunavo"_s, u"/org/mpris/MediaPlayer2"_s,
                                           u"org.freedesktop.DBus.Properties.Get"_s,
                                           u"string:org.mpris.MediaPlayer2.Player"_s, u"string:Rate"_s});
        const auto match = QRegularExpression(u"variant\\s+double ([0-9.]+)"_s).match(reply);
        return match.hasMatch() ? match.captured(1).toDouble() : -1;
    };
    struct Step {
        const char *name;
        double infoRate;
        NowPlayingPlaybackState state;
        QStringList announced;
    };
    const Step steps[] = {
        {"playing", 1, NowPlayingPlaybackState::playing, {u"PlaybackStatus"_s}},
        {"buffering", 0, NowPlayingPlaybackState::playing, {}},
        {"paused while buffering", 0, NowPlayingPlaybackState::paused, {u"PlaybackStatus"_s}},
        {"playing again", 1, NowPlayingPlaybackState::playing, {u"PlaybackStatus"_s}},
        {"stopped", 0, NowPlayingPlaybackState::stopped, {u"PlaybackStatus"_s}},
    };
    center->setNowPlayingInfo(sampleInfo());
    syncWith(QDBusConnection::sessionBus());
    syncWith(connection);
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        watcher.events.clear();
        NowPlayingInfo info = sampleInfo();
        info.playbackRate = step.infoRate;
        center->setNowPlayingInfo(info);
        center->setPlaybackState(step.state);
        EXPECT_EQ(rate(), 1.0);
        syncWith(connection);
        syncWith(QDBusConnection::sessionBus());
        syncWith(connection);
        EXPECT_EQ(watcher.events, step.announced);
    }
}

TEST_F(MprisTest, ASecondInstancePublishesUnderItsOwnName)
{
    MprisNowPlayingCenter second(QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"second"_s));
    ASSERT_TRUE(second.isRegistered());
    EXPECT_TRUE(second.busName().startsWith(u"org.mpris.MediaPlayer2.lunavo.instance"_s));
}

TEST_F(MprisTest, AnnouncesOnlyRealChangesAndSeeks)
{
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"watcher"_s);
    BusWatcher watcher(connection);
    syncWith(connection);

    center->setNowPlayingInfo(sampleInfo());
    center->setNowPlayingInfo(sampleInfo()); // the same again: nothing to announce
    NowPlayingInfo ticked = sampleInfo();
    ticked.elapsedSeconds = 13.5; // position alone is never announced
    center->setNowPlayingInfo(ticked);
    center->setPlaybackState(NowPlayingPlaybackState::playing);
    center->setPlaybackState(NowPlayingPlaybackState::playing);
    center->notifySeeked(42);
    center->setNowPlayingInfo(std::nullopt);
    syncWith(connection);
    syncWith(QDBusConnection::sessionBus());
    syncWith(connection);

    EXPECT_EQ(watcher.events,
              (QStringList{u"CanSeek,Metadata"_s, u"PlaybackStatus"_s, u"Seeked 42000000"_s, u"CanSeek,Metadata"_s}));
}

#include "MprisTest.moc"
