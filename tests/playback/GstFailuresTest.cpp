#include "GstPlaybackFixture.h"
#include "NoSoundOutput.h"
#include "fakes/FakeNowPlayingCenter.h"

#include <QFileInfo>
#include <gst/base/gstbasesink.h>
#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Streams that stall, servers that go away and tracks or outputs that cannot play, on real
// GStreamer.
namespace lunavo::testing {
namespace {

// Registers the element `factoryName`: a fakesink of the type `typeName`, its class set up by `init`.
void registerFakeSinkKind(const char *typeName, const char *factoryName, GClassInitFunc init)
{
    GstElementFactory *fakesink = gst_element_factory_find("fakesink");
    auto *loaded = GST_ELEMENT_FACTORY(gst_plugin_feature_load(GST_PLUGIN_FEATURE(fakesink)));
    const GType parent = gst_element_factory_get_element_type(loaded);
    gst_object_unref(loaded);
    gst_object_unref(fakesink);
    GTypeQuery query;
    g_type_query(parent, &query);
    const GType type = g_type_register_static_simple(parent, typeName, query.class_size, init, query.instance_size,
                                                     nullptr, GTypeFlags(0));
    gst_element_register(nullptr, factoryName, GST_RANK_NONE, type);
}

// An output sink that notes each device it is given and whether it had opened by then (the
// sound server's sink must not be given one before: see the player), and that can refuse to
// open as a sink without its sound server does.
struct DeviceGiven {
    std::string device;
    GstState state;
};
std::mutex devicesMutex;
std::vector<DeviceGiven> devicesGiven;
std::atomic<bool> deviceSinkOpens = true;
std::atomic<int> deviceSinkOpenings = 0;
GstElementClass *deviceSinkParent = nullptr;

std::vector<DeviceGiven> takeDevicesGiven()
{
    std::lock_guard lock(devicesMutex);
    return std::exchange(devicesGiven, {});
}

void registerDeviceSink()
{
    static std::once_flag once;
    std::call_once(once, [] {
        registerFakeSinkKind("LunavoDeviceSink", "lunavodevicesink", [](gpointer klass, gpointer) {
            deviceSinkParent = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
            auto *objectClass = G_OBJECT_CLASS(klass);
            objectClass->set_property = [](GObject *object, guint, const GValue *value, GParamSpec *) {
                GST_OBJECT_LOCK(object);
                const GstState state = GST_STATE(object);
                GST_OBJECT_UNLOCK(object);
                const char *device = g_value_get_string(value);
                std::lock_guard lock(devicesMutex);
                devicesGiven.push_back({device ? device : "", state});
            };
            objectClass->get_property
                = [](GObject *, guint, GValue *value, GParamSpec *) { g_value_set_string(value, nullptr); };
            g_object_class_install_property(objectClass, 1,
                                            g_param_spec_string("device", "Device", "Where it plays", nullptr,
                                                                G_PARAM_READWRITE));
            GST_ELEMENT_CLASS(klass)->change_state = [](GstElement *element, GstStateChange transition) {
                if (transition == GST_STATE_CHANGE_NULL_TO_READY)
                    ++deviceSinkOpenings;
                if (transition == GST_STATE_CHANGE_NULL_TO_READY && !deviceSinkOpens) {
                    GST_ELEMENT_ERROR(element, RESOURCE, OPEN_WRITE, ("No sound server"), (nullptr));
                    return GST_STATE_CHANGE_FAILURE;
                }
                return deviceSinkParent->change_state(element, transition);
            };
        });
    });
}

// An output sink that refuses every format, so that the output fails as its first samples
// arrive, and that notes whether it was closed (READY to NULL) while a source of its pipeline
// still streamed. pulsesink frees the connection all its sinks share when the last one closes; a
// streaming thread still running then asks it for its formats and the library aborts.
std::atomic<int> refusingSinkClosings = 0;
std::atomic<int> closedWhileStreaming = 0;
GstElementClass *refusingSinkParent = nullptr;

bool aSourceStreams(GstElement *element)
{
    GstElement *top = GST_ELEMENT(gst_object_ref(element));
    while (GstObject *parent = gst_object_get_parent(GST_OBJECT(top))) {
        gst_object_unref(top);
        top = GST_ELEMENT(parent);
    }
    bool streams = false;
    if (GST_IS_BIN(top)) {
        GstIterator *it = gst_bin_iterate_sources(GST_BIN(top));
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            auto *source = GST_ELEMENT(g_value_get_object(&item));
            GST_OBJECT_LOCK(source);
            streams = streams || GST_STATE(source) >= GST_STATE_PAUSED;
            GST_OBJECT_UNLOCK(source);
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
    }
    gst_object_unref(top);
    return streams;
}

void registerRefusingSink()
{
    static std::once_flag once;
    std::call_once(once, [] {
        registerFakeSinkKind("LunavoRefusingSink", "lunavorefusingsink", [](gpointer klass, gpointer) {
            refusingSinkParent = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
            GST_BASE_SINK_CLASS(klass)->set_caps = [](GstBaseSink *, GstCaps *) -> gboolean { return FALSE; };
            GST_ELEMENT_CLASS(klass)->change_state = [](GstElement *element, GstStateChange transition) {
                // Counted closed only once what it found is noted: the test reads both then.
                if (transition == GST_STATE_CHANGE_READY_TO_NULL) {
                    if (aSourceStreams(element))
                        ++closedWhileStreaming;
                    ++refusingSinkClosings;
                }
                return refusingSinkParent->change_state(element, transition);
            };
        });
    });
}

// Engine timers on a manual clock; the player itself runs in real time.
class GstStallTest : public GstPlaybackTest {
protected:
    void advance(qint64 ms)
    {
        clock.advance(ms);
        waitUntilIdle();
    }
    ManualClock clock;
    PlaybackEngine engine{context, platform, clock};
};

TEST_F(GstStallTest, StalledStreamShowsBufferingAndARebuildResumesAtThePosition)
{
    // 10 s of 8 kHz stereo 16-bit: 32000 bytes a second, sent a little faster than it plays so
    // that the player starts while the download goes on. The first answer stops after 7 s of
    // audio; the player then finds that nothing more arrives and waits.
    server.addFile("/stall.wav", TestAudio::read(audio.make("stall.wav", 10.0, 8000)), "audio/wav");
    server.bytesPerSecond = 40000;
    server.stallAfterBytes = 7 * 32000;
    playTrack(engine, trackAt("stall", server.url("/stall.wav"), 10000));
    ASSERT_TRUE(waitUntil([&] { return engine.playbackState() == PlaybackState::playing; }));
    ASSERT_TRUE(waitUntil([&] { return engine.playbackPosition() > 0; }, 15000));
    ASSERT_TRUE(waitUntil(
        [&] { return engine.player()->timeControlStatus() == TimeControlStatus::waitingToPlayAtSpecifiedRate; }, 15000))
        << "the stalled stream makes the player wait";
    waitUntilIdle();
    const double stalledAt = engine.playbackPosition();
    EXPECT_GT(stalledAt, 1.0);

    server.stallAfterBytes = -1;
    const auto *stalledItem = engine.player()->currentItem().get();
    advance(8000);
    EXPECT_EQ(engine.playbackState(), PlaybackState::buffering);
    EXPECT_EQ(LogCapture::matching("Retrying playback for Title stall after buffering stalled (attempt 1/3)").size(),
              1);
    EXPECT_NE(engine.player()->currentItem().get(), stalledItem);
    ASSERT_TRUE(waitUntil([&] { return engine.playbackState() == PlaybackState::playing; }));
    ASSERT_TRUE(waitUntil([&] { return engine.logicalPlaybackAnchor().has_value(); }));
    EXPECT_NEAR(engine.logicalPlaybackAnchor()->playerPositionSeconds, stalledAt, 0.3) << "resumed where it stalled";
}

// Tracks that cannot be played at all: none hangs at 0:00. Each stops within seconds, names
// the track, is reported to the queue once (the queue then goes on), shows as paused to the
// desktop, and is neither rebuilt nor, as the next track, loaded ahead again and again.
TEST_F(GstPlaybackTest, UnplayableTracksStopWithinSecondsAndAreNotTriedAgain)
{
    const QString noise = audio.makeCorrupt("noise.mp3");
    // The stream header of a FLAC file cut short: its first frames follow a broken STREAMINFO.
    const QByteArray flac = TestAudio::read(audio.make("whole.flac", 1.0, 8000));
    ASSERT_GT(flac.size(), 100);
    const QString cutHeader = QFileInfo(noise).absolutePath() + "/cut-header.flac";
    {
        QFile file(cutHeader);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(flac.left(20) + flac.mid(60));
    }
    const QString deleted = audio.make("deleted.wav", 1.0, 8000);
    server.addFile("/broken.flac", flac, "audio/flac");
    server.answerWith("/broken.flac", 500);
    struct Case {
        const char *name;
        QUrl url;
    };
    const Case cases[] = {
        {"random bytes", QUrl::fromLocalFile(noise)},
        {"cut FLAC header", QUrl::fromLocalFile(cutHeader)},
        {"deleted after it was queued", QUrl::fromLocalFile(deleted)},
        {"HTTP 404", server.url("/missing.flac?X-Plex-Token=secret-token")},
        {"HTTP 500", server.url("/broken.flac?X-Plex-Token=secret-token")},
    };
    ASSERT_TRUE(QFile::remove(deleted));
    ManualClock clock; // the engine's timers: a rebuild could only come from them
    auto center = std::make_shared<FakeNowPlayingCenter>();
    PlaybackEngine engine(context, platform, clock, center);
    RecordingDelegate queue;
    engine.setDelegate(&queue);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::clear();
        queue.failed = 0;
        const MediaTrack track = trackAt(c.name, c.url, 1000);
        playTrack(engine, track);
        ASSERT_TRUE(waitUntil([&] { return queue.failed > 0; }, 5000)) << "the failure shows within seconds";
        waitUntilIdle();
        EXPECT_EQ(queue.failed, 1);
        EXPECT_EQ(queue.finished, 0);
        EXPECT_EQ(engine.playbackState(), PlaybackState::paused);
        EXPECT_EQ(center->state, NowPlayingPlaybackState::paused) << "the desktop is not told Playing";
        EXPECT_EQ(engine.playbackErrorMessage(), PlaybackEngine::couldNotPlayMessage(track.title));
        EXPECT_FALSE(engine.hasBufferingRetryTimer());
        clock.advance(60000);
        waitUntilIdle();
        EXPECT_TRUE(LogCapture::matching("Retrying playback").isEmpty());
        EXPECT_EQ(engine.playbackState(), PlaybackState::paused);

        // As the next track: one load ahead, then neither retries nor a fresh load when the
        // queue names it again.
        const MediaTrack next = trackAt(QStringLiteral("%1 next").arg(c.name), c.url, 1000);
        engine.prebufferNextTrack(next);
        ASSERT_TRUE(waitUntil([&] { return !LogCapture::matching("Prebuffer next track failed").isEmpty(); }, 5000));
        clock.advance(NextTrackPrebuffer::retryDelayMs * NextTrackPrebuffer::maximumAttempts);
        engine.prebufferNextTrack(next);
        waitUntil([] { return false; }, 300);
        EXPECT_EQ(LogCapture::matching("Prebuffer next track failed").size(), 1);
        EXPECT_FALSE(engine.prebufferedTrackID());
        for (const QString &line : LogCapture::lines()) {
            EXPECT_FALSE(line.contains("secret-token")) << line.toStdString();
            EXPECT_FALSE(line.contains("127.0.0.1")) << line.toStdString();
        }
        engine.stopPlayback();
    }
}

// The server goes away mid-track and comes back: stall recovery runs its rebuilds, gives up,
// says the server cannot be reached, and the track resumes where it stopped once it answers.
TEST_F(GstStallTest, ServerThatVanishesIsWaitedForAndTheTrackResumesAtItsPosition)
{
    server.addFile("/away.wav", TestAudio::read(audio.make("away.wav", 10.0, 8000)), "audio/wav");
    server.bytesPerSecond = 40000; // a little faster than it plays: the download goes on
    RecordingDelegate queue;
    engine.setDelegate(&queue);
    playTrack(engine, trackAt("away", server.url("/away.wav"), 10000));
    ASSERT_TRUE(waitUntil([&] { return engine.playbackState() == PlaybackState::playing; }));
    ASSERT_TRUE(waitUntil([&] { return engine.playbackPosition() >= 2; }, 15000));
    server.vanish();
    ASSERT_TRUE(waitUntil(
        [&] {
            waitUntilIdle();
            const auto item = engine.player()->currentItem();
            return item->status() == PlayerItemStatus::failed
                || engine.player()->timeControlStatus() == TimeControlStatus::waitingToPlayAtSpecifiedRate;
        },
        15000))
        << "the player notices";
    waitUntilIdle();
    const double stoppedAt = engine.playbackPosition();
    for (int rebuild = 1; rebuild <= 3; ++rebuild) {
        advance(StallWatchdog::rebuildDelayMs);
        EXPECT_EQ(engine.bufferingRetryCount(), rebuild);
        // Nothing answers: the fresh item fails on the connection, it is not a track that cannot play.
        ASSERT_TRUE(waitUntil([&] { return engine.player()->currentItem()->status() == PlayerItemStatus::failed; }));
        waitUntilIdle();
        EXPECT_EQ(engine.player()->currentItem()->failure(), PlayerItemFailure::connection);
        EXPECT_EQ(queue.failed, 0);
    }
    advance(StallWatchdog::rebuildDelayMs);
    EXPECT_EQ(queue.lostConnections, 1);
    EXPECT_EQ(engine.playbackState(), PlaybackState::paused);
    EXPECT_EQ(engine.playbackErrorMessage(), "Could not connect to the server.");

    ASSERT_TRUE(server.comeBack());
    engine.retryLostConnection();
    ASSERT_TRUE(waitUntil(
        [&] {
            waitUntilIdle();
            return queue.restoredConnections == 1 && engine.playbackState() == PlaybackState::playing;
        },
        15000));
    ASSERT_TRUE(waitUntil([&] { return engine.logicalPlaybackAnchor().has_value(); }));
    EXPECT_NEAR(engine.logicalPlaybackAnchor()->mediaPositionSeconds, stoppedAt, 0.01);
    EXPECT_NEAR(engine.player()->currentTimeSeconds(), stoppedAt, 0.5) << "resumed where it stopped";
    EXPECT_EQ(engine.playbackErrorMessage(), QString());
}

// A sink that cannot reach its sound server fails the item as having no output; the engine
// pauses with the message instead of rebuilding an item that cannot sound either.
TEST_F(GstStallTest, SinkWithoutItsSoundServerPausesPlaybackWithAMessage)
{
    const QByteArray previous = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/lunavo/native");
    auto pulse = std::make_shared<GstMediaPlatform>(clock, QStringLiteral("pulsesink"));
    {
        PlaybackEngine unheard(context, pulse, clock);
        playTrack(unheard, trackAt("a", QUrl::fromLocalFile(audio.make("a.wav", 1.0, 8000)), 1000));
        ASSERT_TRUE(waitUntil([&] { return unheard.playbackState() == PlaybackState::paused; }));
        const auto item = unheard.player()->currentItem();
        EXPECT_EQ(item->status(), PlayerItemStatus::failed);
        EXPECT_EQ(item->failure(), PlayerItemFailure::noSoundOutput);
        EXPECT_EQ(unheard.playbackErrorMessage(), "No sound output is available.");
        EXPECT_FALSE(unheard.hasBufferingRetryTimer());
        EXPECT_FALSE(unheard.isPlaybackRequested());
        clock.advance(StallWatchdog::rebuildDelayMs);
        waitUntilIdle();
        EXPECT_EQ(unheard.player()->currentItem(), item) << "nothing is rebuilt";
        EXPECT_TRUE(LogCapture::matching("Retrying playback").isEmpty());
    }
    if (previous.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", previous);
}

// Where no output opens, GStreamer's automatic choice settles for a sink that plays into
// nothing, and says nothing: the item notices, fails as having no output and goes no further.
TEST_F(GstPlaybackTest, DesktopOutputThatSettlesForNothingFailsTheItem)
{
    NoSoundOutput noOutput;
    GstMediaPlatform desktop(Clock::system()); // the output the program plays through
    auto player = desktop.makePlayer(desktop.makeItem(QUrl::fromLocalFile(audio.make("unheard.wav", 1.0, 8000))), 1.0f);
    const auto item = player->currentItem();
    int ends = 0;
    QObject::connect(item.get(), &PlayerItem::didPlayToEndTime, [&] { ++ends; });
    player->play();
    ASSERT_TRUE(waitUntil([&] { return item->status() == PlayerItemStatus::failed; }));
    EXPECT_EQ(item->failure(), PlayerItemFailure::noSoundOutput);
    EXPECT_EQ(item->errorMessage(), "No sound output is available.");
    waitUntil([] { return false; }, 1500); // the length of the track
    EXPECT_EQ(ends, 0) << "a track nobody hears does not play to its end";
    EXPECT_EQ(player->timeControlStatus(), TimeControlStatus::paused);
}

// pulsesink reaches for the sound server's connection, which all its sinks share, when it is
// given a device; one that has not opened holds no share of it, and the output let go of just
// before may be closing the last share on another thread: the library then aborts. So an
// output is given its device once it has opened, and one that cannot open never is.
TEST_F(GstPlaybackTest, TheOutputIsGivenItsDeviceOnlyOnceItHasOpened)
{
    registerDeviceSink();
    struct Case {
        const char *name;
        std::optional<QString> device;
        bool opens;
    };
    const Case cases[] = {{"the default output", std::nullopt, true},
                          {"a chosen device", QStringLiteral("speakers"), true},
                          {"a sink that cannot open", QStringLiteral("speakers"), false}};
    const QUrl url = QUrl::fromLocalFile(audio.make("device.wav", 1.0, 8000));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        deviceSinkOpens = c.opens;
        deviceSinkOpenings = 0;
        takeDevicesGiven();
        GstMediaPlatform output(Clock::system(), QStringLiteral("lunavodevicesink sync=true"));
        // Chosen before there is an output, then one while it plays (moved there after its fade).
        auto player = output.makePlayer(nullptr, 1.0f);
        player->setAudioOutputDeviceUID(c.device);
        player->replaceCurrentItem(output.makeItem(url));
        player->play();
        if (!c.opens) {
            ASSERT_TRUE(waitUntil([&] { return player->currentItem()->status() == PlayerItemStatus::failed; }));
            EXPECT_TRUE(takeDevicesGiven().empty()) << "a device given to a sink that never opened";
            EXPECT_EQ(deviceSinkOpenings, 1) << "an output that could not open is not tried again";
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return player->currentTimeSeconds() > 0.1; }));
        player->setAudioOutputDeviceUID(QStringLiteral("headphones"));
        ASSERT_TRUE(waitUntil([] {
            std::lock_guard lock(devicesMutex);
            return !devicesGiven.empty() && devicesGiven.back().device == "headphones";
        }));
        const std::vector<DeviceGiven> given = takeDevicesGiven();
        std::vector<std::string> devices;
        for (const DeviceGiven &g : given) {
            devices.push_back(g.device);
            EXPECT_GE(g.state, GST_STATE_READY) << "given " << g.device << " before it opened";
        }
        EXPECT_EQ(devices, (std::vector<std::string>{c.device.value_or(QString()).toStdString(), "headphones"}));
    }
    deviceSinkOpens = true;
}

// An output that fails once it streams is let go of with its streaming threads stopped before
// its sink closes: else they may still ask the sink about formats as it closes, which made the
// sound server's client library abort (the pipeline, failed, goes from READY to NULL in one
// step, and a bin closes its sinks first).
TEST_F(GstPlaybackTest, AnOutputThatFailsIsClosedOnlyOnceNothingStreamsIntoIt)
{
    registerRefusingSink();
    refusingSinkClosings = 0;
    closedWhileStreaming = 0;
    const QUrl url = QUrl::fromLocalFile(audio.make("refused.wav", 1.0, 8000));
    {
        GstMediaPlatform output(Clock::system(), QStringLiteral("lunavorefusingsink sync=true"));
        auto player = output.makePlayer(nullptr, 1.0f);
        player->replaceCurrentItem(output.makeItem(url));
        player->play();
        ASSERT_TRUE(waitUntil([&] { return player->currentItem()->status() == PlayerItemStatus::failed; }));
        ASSERT_TRUE(waitUntil([] { return refusingSinkClosings > 0; }));
    }
    EXPECT_EQ(closedWhileStreaming, 0);
}

} // namespace
} // namespace lunavo::testing
