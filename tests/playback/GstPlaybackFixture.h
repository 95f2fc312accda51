#pragma once

#include "EngineTestSupport.h"
#include "fakes/LoopbackAudioServer.h"
#include "fakes/TestAudio.h"
#include "fakes/WaitUntil.h"
#include "platform/GstMediaPlatform.h"
#include "platform/GstStartup.h"

#include <QAbstractEventDispatcher>
#include <QTimer>

// The engine and the player layer on real GStreamer: tiny generated files played into a
// synchronised fakesink, from file URLs and from a loopback HTTP server.
namespace lunavo::testing {

inline constexpr auto kSink = "fakesink sync=true";

inline MediaTrack trackAt(const QString &id, const QUrl &url, std::optional<qint64> durationMs = std::nullopt)
{
    MediaTrack track = makeTrack(id, durationMs, url.toString());
    track.streamURL = url;
    return track;
}

class GstPlaybackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Bus watches and the discoverer deliver through the GLib main context.
        ASSERT_STREQ(QAbstractEventDispatcher::instance()->metaObject()->className(), "QEventDispatcherGlib");
    }

    // GStreamer starts on a thread of its own and, in the suite's fresh home, first builds its
    // plugin registry: that is the program's start, not what these tests time.
    void SetUp() override
    {
        ASSERT_TRUE(waitUntil([] { return isGstreamerReady(); }, 120000)) << "GStreamer did not start";
    }

    void playTrack(PlaybackEngine &engine, const MediaTrack &track)
    {
        engine.setCurrentTrack(track);
        tasks.push_back(engine.playCurrentTrack());
    }

    LogCapture log;
    TestAudio audio;
    LoopbackAudioServer server;
    InMemoryKeyValueStore defaults;
    std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>(defaults);
    StoreContext context{nullptr, settings};
    std::shared_ptr<GstMediaPlatform> platform
        = std::make_shared<GstMediaPlatform>(Clock::system(), QString::fromLatin1(kSink));
    RecordingDelegate delegate;
    std::vector<QCoro::Task<>> tasks;
};

// The queue as the application runs it: each finished track moves on to the next, after
// `advanceDelayMs` (the queue's own work); after the last one it pauses at the end.
class AdvancingQueue : public RecordingDelegate {
public:
    AdvancingQueue(QList<MediaTrack> tracks, int advanceDelayMs)
        : m_tracks(std::move(tracks)), m_delayMs(advanceDelayMs)
    {
    }
    void playbackEngineDidFinishTrack(PlaybackEngine *engine) override
    {
        RecordingDelegate::playbackEngineDidFinishTrack(engine);
        QTimer::singleShot(m_tracks.isEmpty() ? 0 : m_delayMs, this, [this, engine] {
            if (m_tracks.isEmpty()) {
                engine->pauseAtEndOfQueue();
                return;
            }
            engine->setCurrentTrack(m_tracks.takeFirst());
            tasks.push_back(engine->playCurrentTrack(TrackStart::afterEnd));
        });
    }
    std::vector<QCoro::Task<>> tasks;

private:
    QList<MediaTrack> m_tracks;
    int m_delayMs;
};

} // namespace lunavo::testing
