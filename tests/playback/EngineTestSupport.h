#pragma once

#include "core/SettingsStore.h"
#include "core/StoreContext.h"
#include "core/Worker.h"
#include "fakes/FakeMediaPlatform.h"
#include "platform/NowPlayingCenter.h"
#include "fakes/InMemoryKeyValueStore.h"
#include "fakes/LogCapture.h"
#include "playback/PlaybackEngine.h"
#include "support/WaitUntilIdle.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <gtest/gtest.h>

namespace lunavo::testing {

class RecordingDelegate : public QObject, public PlaybackEngineDelegate {
public:
    void playbackEngineDidFinishTrack(PlaybackEngine *) override
    {
        ++finished;
        if (onFinishedTrack)
            onFinishedTrack();
    }
    void playbackEngineDidChangeState(PlaybackEngine *, PlaybackState state) override { states.append(state); }
    void playbackEngineDidUpdatePosition(PlaybackEngine *, double position, double duration) override
    {
        positions.append({position, duration});
    }
    void playbackEngineDidRequestTogglePlayback(PlaybackEngine *) override
    {
        requests.append(QStringLiteral("toggle"));
    }
    void playbackEngineDidRequestNextTrack(PlaybackEngine *) override { requests.append(QStringLiteral("next")); }
    void playbackEngineDidRequestPreviousTrack(PlaybackEngine *) override
    {
        requests.append(QStringLiteral("previous"));
    }
    void playbackEngineDidRequestSeekTo(PlaybackEngine *, double seconds) override
    {
        requests.append(QStringLiteral("seek %1").arg(seconds));
    }
    void playbackEngineDidFailTrack(PlaybackEngine *) override
    {
        ++failed;
        if (onFailedTrack)
            onFailedTrack();
    }

    void playbackEngineDidLoseConnection(PlaybackEngine *) override { ++lostConnections; }
    void playbackEngineDidRestoreConnection(PlaybackEngine *) override { ++restoredConnections; }
    void playbackEngineWillPlayTrack(PlaybackEngine *, const MediaTrack &track) override
    {
        if (onWillPlayTrack)
            onWillPlayTrack(track);
    }

    int finished = 0;
    int failed = 0;
    int lostConnections = 0;
    int restoredConnections = 0;
    std::function<void()> onFailedTrack; // what the queue does when a track fails
    std::function<void()> onFinishedTrack; // what the queue does at the end of a track
    // What the owner does before a track plays (its timeline, its related albums).
    std::function<void(const MediaTrack &)> onWillPlayTrack;
    QList<PlaybackState> states;
    QList<std::pair<double, double>> positions;
    QStringList requests; // remote commands handed on
};

inline MediaTrack makeTrack(const QString &id, std::optional<qint64> durationMs = 180000, QString url = QString())
{
    MediaTrack track;
    track.id = id;
    track.ratingKey = id;
    track.title = QStringLiteral("Title ") + id;
    track.albumName = QStringLiteral("Album");
    track.durationMilliseconds = durationMs;
    track.streamURL = QUrl(url.isEmpty() ? QStringLiteral("http://127.0.0.1:1/stream/") + id : url);
    return track;
}

// What the engine and its parts run on: settings in memory, the fake player layer, a manual
// clock, and the playback log captured.
struct PlaybackTestParts {
    LogCapture log;
    ManualClock clock;
    InMemoryKeyValueStore defaults;
    std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>(defaults);
    StoreContext context{nullptr, settings};
    std::shared_ptr<FakeMediaPlatform> platform = std::make_shared<FakeMediaPlatform>(clock);
};

// The engine on the fake player layer and a manual clock, with the helpers most tests use.
class EngineFixture : public ::testing::Test, protected PlaybackTestParts {
protected:
    explicit EngineFixture(std::shared_ptr<NowPlayingCenter> center = nullptr)
        : nowPlayingCenter(std::move(center)), engine(context, platform, clock, nowPlayingCenter)
    {
        engine.setDelegate(&delegate);
    }

    // Sets the current track and starts it, as the queue does.
    void play(const MediaTrack &track)
    {
        engine.setCurrentTrack(track);
        tasks.push_back(engine.playCurrentTrack());
        waitUntilIdle();
    }
    FakePlayer &player() { return *platform->player; }
    FakePlayerItem &currentItem() { return *static_cast<FakePlayerItem *>(player().currentItem().get()); }
    void ready()
    {
        currentItem().setStatus(PlayerItemStatus::readyToPlay);
        waitUntilIdle();
    }
    // Plays a track whose item is ready and playing.
    void playReady(const MediaTrack &track)
    {
        play(track);
        ready();
    }
    void advance(qint64 ms)
    {
        clock.advance(ms);
        waitUntilIdle();
    }
    void tick(double seconds)
    {
        player().tick(seconds);
        waitUntilIdle();
    }

    std::shared_ptr<NowPlayingCenter> nowPlayingCenter;
    PlaybackEngine engine;
    RecordingDelegate delegate;
    std::vector<QCoro::Task<>> tasks;
};

} // namespace lunavo::testing
