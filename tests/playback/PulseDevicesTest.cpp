#include "EngineTestSupport.h"
#include "fakes/FakeDeviceProvider.h"
#include "fakes/TestAudio.h"
#include "fakes/WaitUntil.h"
#include "NoSoundOutput.h"
#include "platform/AudioDevices.h"
#include "platform/GstMediaPlatform.h"
#include "platform/GstStartup.h"
#include "playback/AudioOutputManager.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <map>
#include <gst/gst.h>

// Output devices against a PulseAudio of the test's own with two null sinks. Skipped, with
// a message, where no PulseAudio can be started.
namespace lunavo::testing {
namespace {

class PulseDevicesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ensureGstreamer(); // the tests below ask GStreamer's registry themselves
        s_dir = new QTemporaryDir;
        const QString socket = s_dir->filePath("native");
        QFile config(s_dir->filePath("default.pa"));
        if (!config.open(QIODevice::WriteOnly))
            return;
        config.write(
            QStringLiteral(
                "load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n"
                "load-module module-null-sink sink_name=lunavo_a sink_properties=device.description=Speakers_A\n"
                "load-module module-null-sink sink_name=lunavo_b sink_properties=device.description=Headphones_B\n")
                .arg(socket)
                .toUtf8());
        config.close();
        qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
        s_server = new QProcess;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", s_dir->path());
        environment.insert("XDG_RUNTIME_DIR", s_dir->path());
        s_server->setProcessEnvironment(environment);
        s_server->start("pulseaudio",
                        {"--daemonize=no", "--exit-idle-time=-1", "-n", "-F", config.fileName(), "--log-level=error"});
        s_ready = s_server->waitForStarted(5000)
            && waitUntil([] { return !runCommand("pactl", {"info"}).isEmpty(); }, 60000);
    }
    static void TearDownTestSuite()
    {
        if (s_server) {
            s_server->terminate();
            s_server->waitForFinished(5000);
        }
        delete s_server;
        delete s_dir;
    }
    void SetUp() override
    {
        if (!s_ready)
            GTEST_SKIP() << "PulseAudio could not be started here; output devices are not tested";
    }
    // The sink name the (only) playing stream goes to.
    static QString sinkOfOurStream()
    {
        QHash<QString, QString> names;
        for (const QString &line : runCommand("pactl", {"list", "short", "sinks"}).split('\n')) {
            const QStringList fields = line.split('\t');
            if (fields.size() > 1)
                names.insert(fields[0], fields[1]);
        }
        const QStringList inputs = runCommand("pactl", {"list", "short", "sink-inputs"}).split('\n');
        const QStringList fields = inputs.value(0).split('\t');
        return fields.size() > 1 ? names.value(fields[1]) : QString();
    }

    static inline QTemporaryDir *s_dir = nullptr;
    static inline QProcess *s_server = nullptr;
    static inline bool s_ready = false;
};

TEST_F(PulseDevicesTest, SinksAreListedWithTheDefault)
{
    const auto devices = GstAudioDeviceList::readOutputDevices();
    ASSERT_TRUE(devices);
    EXPECT_EQ(AudioOutputManager::sortedByName(*devices),
              (QList<AudioOutputDevice>{{"lunavo_b", "Headphones_B"}, {"lunavo_a", "Speakers_A"}}));
    EXPECT_EQ(GstAudioDeviceList::defaultOutputDeviceUID(), "lunavo_a");
}

TEST_F(PulseDevicesTest, PlayingStreamMovesBetweenDevicesAndBackToTheDefault)
{
    TestAudio audio;
    InMemoryKeyValueStore defaults;
    auto settings = std::make_shared<SettingsStore>(defaults);
    StoreContext context(nullptr, settings);
    PlaybackEngine engine(context, std::make_shared<GstMediaPlatform>(Clock::system()), Clock::system());
    MediaTrack track = makeTrack("a", 10000);
    track.streamURL = QUrl::fromLocalFile(audio.make("long.wav", 10.0, 8000));
    engine.setCurrentTrack(track);
    auto task = engine.playCurrentTrack();
    ASSERT_TRUE(waitUntil([&] { return sinkOfOurStream() == "lunavo_a"; }));

    engine.setAudioOutputDevice(QStringLiteral("lunavo_b"));
    EXPECT_TRUE(waitUntil([&] { return sinkOfOurStream() == "lunavo_b"; }));
    engine.setAudioOutputDevice(std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return sinkOfOurStream() == "lunavo_a"; })) << "back to the default sink";
    waitUntil([] { return false; }, 300);
    EXPECT_NE(engine.player()->currentItem()->status(), PlayerItemStatus::failed);
}

// Largest sample of a raw 16-bit recording.
int peakOf(const QString &file)
{
    const QByteArray bytes = TestAudio::read(file);
    int peak = 0;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        peak = std::max(peak, std::abs(int(qint16(quint8(bytes[i]) | (quint8(bytes[i + 1]) << 8)))));
    return peak;
}

// The next track loaded ahead starts where the current one ends, before it becomes current:
// a volume and an output chosen while the current one plays hold for its first samples too.
// What each sink plays is recorded from its monitor.
TEST_F(PulseDevicesTest, NextTrackSoundsAtTheVolumeAndOnTheDeviceChosenWhileTheCurrentOnePlays)
{
    TestAudio audio;
    InMemoryKeyValueStore defaults;
    auto settings = std::make_shared<SettingsStore>(defaults);
    StoreContext context(nullptr, settings);
    PlaybackEngine engine(context, std::make_shared<GstMediaPlatform>(Clock::system()), Clock::system());
    RecordingDelegate delegate;
    engine.setDelegate(&delegate);
    MediaTrack first = makeTrack("first", 4000);
    first.streamURL = QUrl::fromLocalFile(audio.make("first.wav", 4.0, 44100, 440));
    MediaTrack next = makeTrack("next", 3000);
    next.streamURL = QUrl::fromLocalFile(audio.make("next.wav", 3.0, 44100, 660));
    QTemporaryDir recordings;
    std::map<QString, std::unique_ptr<QProcess>> recorders;
    for (const QString sink : {"lunavo_a", "lunavo_b"}) {
        auto &recorder = recorders[sink] = std::make_unique<QProcess>();
        recorder->setStandardOutputFile(recordings.filePath(sink));
        recorder->start("parec", {"-d", sink + ".monitor", "--raw", "--format=s16le", "--channels=1", "--rate=44100"});
    }
    ASSERT_TRUE(waitUntil([&] {
        return QFileInfo(recordings.filePath("lunavo_a")).size() > 0
            && QFileInfo(recordings.filePath("lunavo_b")).size() > 0;
    })) << "both recordings run";
    engine.prebufferNextTrack(next);
    ASSERT_TRUE(waitUntil([&] { return engine.prebufferedTrackID() == next.id; }));
    // Lowered after the next track loaded, before the first one starts: the first track is
    // heard at this volume throughout, the next one must be too.
    engine.setPlaybackVolume(0.1);
    engine.setCurrentTrack(first);
    auto task = engine.playCurrentTrack();
    ASSERT_TRUE(waitUntil([&] { return sinkOfOurStream() == "lunavo_a" && engine.playbackPosition() > 0; }));
    engine.setAudioOutputDevice(QStringLiteral("lunavo_b"));
    ASSERT_TRUE(waitUntil([&] { return sinkOfOurStream() == "lunavo_b"; }));

    ASSERT_TRUE(waitUntil([&] { return delegate.finished == 1; }, 15000));
    engine.setCurrentTrack(next);
    auto nextTask = engine.playCurrentTrack();
    ASSERT_TRUE(waitUntil([&] { return engine.playbackPosition() >= 1; }, 10000));
    for (auto &[sink, recorder] : recorders) {
        recorder->terminate();
        recorder->waitForFinished(5000);
    }
    // Both tracks sound at a tenth of full scale; where they overlap at the change the two
    // tones add up. A track at full volume peaks at 32767.
    const int fullScale = 32767;
    const int loudest = fullScale / 4;
    EXPECT_LT(peakOf(recordings.filePath("lunavo_a")), loudest)
        << "nothing louder than the volume chosen on the old output (the next track sounds on the new one)";
    const int heard = peakOf(recordings.filePath("lunavo_b"));
    EXPECT_GT(heard, fullScale / 20) << "the next track plays on the new output";
    EXPECT_LT(heard, loudest) << "at the volume chosen, from its first sample";
}

TEST_F(PulseDevicesTest, WithoutAnyOutputPlaybackPausesWithAMessageAndPlayFindsTheServerStartedSince)
{
    NoSoundOutput noOutput;

    TestAudio audio;
    InMemoryKeyValueStore defaults;
    auto settings = std::make_shared<SettingsStore>(defaults);
    StoreContext context(nullptr, settings);
    ManualClock clock;
    PlaybackEngine engine(context, std::make_shared<GstMediaPlatform>(clock), clock);
    RecordingDelegate delegate;
    engine.setDelegate(&delegate);
    MediaTrack track = makeTrack("a", 2000);
    track.streamURL = QUrl::fromLocalFile(audio.make("short.wav", 2.0, 8000));
    engine.setCurrentTrack(track);
    auto task = engine.playCurrentTrack();
    ASSERT_TRUE(waitUntil(
        [&] { return engine.player() && engine.player()->currentItem()->status() == PlayerItemStatus::failed; }));
    EXPECT_EQ(engine.player()->currentItem()->errorMessage(), "No sound output is available.");
    EXPECT_EQ(engine.player()->currentItem()->failure(), PlayerItemFailure::noSoundOutput);
    ASSERT_TRUE(waitUntil([&] { return engine.playbackState() == PlaybackState::paused; }));
    EXPECT_EQ(engine.playbackErrorMessage(), "No sound output is available.");
    EXPECT_FALSE(engine.hasBufferingRetryTimer()) << "retrying does not bring an output";
    waitUntil([] { return false; }, 2500); // the length of the track
    EXPECT_EQ(delegate.finished, 0) << "a track nobody hears does not play to its end";
    EXPECT_EQ(engine.playbackState(), PlaybackState::paused);

    // The server is back: Play opens a fresh item, which chooses again and plays there.
    noOutput.restore();
    engine.togglePlayback();
    EXPECT_TRUE(waitUntil([&] { return sinkOfOurStream() == "lunavo_a"; }));
    EXPECT_TRUE(waitUntil([&] { return engine.playbackState() == PlaybackState::playing; }));
    EXPECT_NE(engine.player()->currentItem()->status(), PlayerItemStatus::failed);
    EXPECT_EQ(engine.playbackErrorMessage(), QString());
}

// The sinks are read off the main thread: the manager starts with none listed and the saved
// device kept, and checks the saved device once the list has come; so again after a refresh.
TEST_F(PulseDevicesTest, VanishedDeviceFallsBackToTheDefault)
{
    InMemoryKeyValueStore defaults;
    SettingsStore settings(defaults);
    settings.update([](AppSettings &s) { s.playback.selectedAudioOutputDeviceUID = QStringLiteral("lunavo_gone"); });
    AudioOutputManager manager(settings);
    EXPECT_TRUE(manager.availableOutputDevices().isEmpty());
    EXPECT_EQ(manager.selectedAudioOutputDeviceUID(), "lunavo_gone");
    ASSERT_TRUE(waitUntil([&] { return manager.availableOutputDevices().size() == 2; }));
    EXPECT_EQ(manager.selectedAudioOutputDeviceUID(), std::nullopt);
    EXPECT_EQ(settings.settings().playback.selectedAudioOutputDeviceUID, std::nullopt);

    manager.selectAudioOutputDevice(QStringLiteral("lunavo_b"));
    ASSERT_EQ(settings.settings().playback.selectedAudioOutputDeviceUID, "lunavo_b");

    QString module;
    for (const QString &line : runCommand("pactl", {"list", "short", "modules"}).split('\n'))
        if (line.contains("sink_name=lunavo_b"))
            module = line.split('\t').value(0);
    ASSERT_FALSE(module.isEmpty());
    runCommand("pactl", {"unload-module", module});
    manager.refreshAvailableOutputDevices();
    EXPECT_TRUE(waitUntil([&] { return !manager.selectedAudioOutputDeviceUID(); }));
    EXPECT_EQ(manager.availableOutputDevices().size(), 1);
    EXPECT_EQ(settings.settings().playback.selectedAudioOutputDeviceUID, std::nullopt);
}

// Last: the provider stays registered in this process.
TEST_F(PulseDevicesTest, AProviderThatHidesPulseAudioLeavesTheSinksListed)
{
    installFakeDeviceProvider(true); // as PipeWire's provider does on most desktops
    const auto devices = GstAudioDeviceList::readOutputDevices();
    ASSERT_TRUE(devices);
    // The other provider's device has no sink name: only the server's sinks are listed.
    EXPECT_TRUE(devices->contains(AudioOutputDevice{"lunavo_a", "Speakers_A"}));
    for (const AudioOutputDevice &device : *devices)
        EXPECT_TRUE(device.uid.startsWith("lunavo_")) << device.uid.toStdString();
}

} // namespace
} // namespace lunavo::testing
