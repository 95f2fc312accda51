#include "EngineTestSupport.h"
#include "PrivateCacheHome.h"
#include "fakes/LoopbackAudioServer.h"
#include "fakes/WaitUntil.h"
#include "platform/MprisNowPlayingCenter.h"

#include <QDBusConnection>
#include <QFile>

// The now-playing display and media keys over MPRIS, driven by playerctl on the test's own
// session bus (scripts/test runs every test inside dbus-run-session).
namespace lunavo::testing {
namespace {

QString playerctl(const QStringList &arguments)
{
    return runCommand(QStringLiteral("playerctl"), QStringList{"-p", "lunavo"} + arguments);
}

class SignalCounter : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void onPropertiesChanged(const QString &, const QVariantMap &changedProperties, const QStringList &)
    {
        changed.append(changedProperties.keys());
    }

public:
    QStringList changed;
};

class MprisTest : public EngineFixture {
protected:
    MprisTest() : EngineFixture(std::make_shared<MprisNowPlayingCenter>()) {}
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus: run through scripts/test";
        ASSERT_TRUE(center->isRegistered());
    }

    MprisNowPlayingCenter *center = static_cast<MprisNowPlayingCenter *>(nowPlayingCenter.get());
    LoopbackAudioServer server;
    PrivateCacheHome cache;
};

TEST_F(MprisTest, DesktopSeesTheTrackAndSendsCommands)
{
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(200, '\x01');
    server.addFile("/art.png", png, "image/png");
    MediaTrack track = makeTrack("a", 200000);
    track.trackArtist = QStringLiteral("Artist");
    track.artworkURL = server.url("/art.png?X-Plex-Token=secret-token");
    playReady(track);
    ASSERT_TRUE(waitUntil([&] { return engine.nowPlayingArtwork().has_value(); }));

    EXPECT_EQ(playerctl({"metadata", "--format", "{{xesam:title}}|{{xesam:album}}|{{xesam:artist}}|{{mpris:length}}"}),
              "Title a|Album|Artist|200000000");
    EXPECT_EQ(playerctl({"status"}), "Playing");
    const QString artUrl = playerctl({"metadata", "mpris:artUrl"});
    EXPECT_TRUE(artUrl.startsWith("file://")) << artUrl.toStdString();
    EXPECT_FALSE(artUrl.contains("secret-token"));
    EXPECT_EQ(QFile(QUrl(artUrl).toLocalFile()).exists(), true);

    playerctl({"play-pause"});
    playerctl({"next"});
    playerctl({"previous"});
    playerctl({"position", "30"});
    // A SetPosition for a track that is no longer shown is ignored.
    runCommand("dbus-send",
               {"--session", "--type=method_call", "--dest=org.mpris.MediaPlayer2.lunavo", "/org/mpris/MediaPlayer2",
                "org.mpris.MediaPlayer2.Player.SetPosition", "objpath:/org/lunavo/track/tstale", "int64:1000000"});
    ASSERT_TRUE(waitUntil([&] { return delegate.requests.size() >= 4; }));
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(delegate.requests, (QStringList{"toggle", "next", "previous", "seek 30"}));

    engine.togglePlayback();
    EXPECT_EQ(playerctl({"status"}), "Paused");
    engine.resetForNewTrack();
    EXPECT_EQ(playerctl({"status"}), "Stopped");
}

// A desktop volume control sets the player's volume, bounded as the panel's slider is.
TEST_F(MprisTest, DesktopSetsTheVolume)
{
    struct Case {
        QString asked;
        double set;
    };
    const Case cases[] = {{"0.3", 0.3}, {"1.7", 1.0}, {"-0.5", 0.0}, {"0.6", 0.6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asked.toStdString());
        // Straight over the bus: playerctl reads "-0.5" as an option.
        runCommand("dbus-send",
                   {"--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.lunavo", "/org/mpris/MediaPlayer2",
                    "org.freedesktop.DBus.Properties.Set", "string:org.mpris.MediaPlayer2.Player", "string:Volume",
                    "variant:double:" + c.asked});
        EXPECT_TRUE(waitUntil([&] { return engine.playbackVolume() == c.set; }));
        EXPECT_EQ(playerctl({"volume"}).toDouble(), c.set);
    }
    playerctl({"volume", "0.25"});
    EXPECT_TRUE(waitUntil([&] { return engine.playbackVolume() == 0.25; }));
}

TEST_F(MprisTest, PropertiesChangedOnlyForRealChanges)
{
    SignalCounter counter;
    ASSERT_TRUE(QDBusConnection::sessionBus().connect(QString(), MprisNowPlayingCenter::objectPath,
                                                      "org.freedesktop.DBus.Properties", "PropertiesChanged", &counter,
                                                      SLOT(onPropertiesChanged(QString, QVariantMap, QStringList))));
    playReady(makeTrack("a", 200000));
    ASSERT_TRUE(waitUntil([&] { return counter.changed.contains("PlaybackStatus"); }));
    waitUntil([] { return false; }, 100);
    const int before = int(counter.changed.size());
    for (int second = 1; second <= 5; ++second)
        player().tick(second); // position moves, nothing else
    waitUntilIdle();
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(counter.changed.size(), before) << counter.changed.join(',').toStdString();

    engine.togglePlayback();
    ASSERT_TRUE(waitUntil([&] { return counter.changed.size() > before; }));
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(counter.changed.mid(before), QStringList{"PlaybackStatus"});
}

} // namespace
} // namespace lunavo::testing

#include "MprisTest.moc"
