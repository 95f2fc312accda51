#pragma once

#include "EngineTestSupport.h"
#include "fakes/FakeLoudnessService.h"
#include "fakes/StubMediaService.h"

#include <QCoroSignal>

namespace lunavo::testing {

// Stand for the Plex and local-file backends.
class PlexBackend : public StubMediaService {
    Q_OBJECT
public:
    ActiveMediaSource mediaSource() const override { return ActiveMediaSource::plex; }
    bool analysesTrackDurations() const override { return true; }
};
// A backend whose server analyses its tracks, whichever it is; and one that says it is Plex
// without doing so.
class AnalysingBackend : public StubMediaService {
    Q_OBJECT
public:
    bool analysesTrackDurations() const override { return true; }
};
class PlexNamedBackend : public StubMediaService {
    Q_OBJECT
public:
    ActiveMediaSource mediaSource() const override { return ActiveMediaSource::plex; }
};
class LocalBackend : public StubMediaService {
    Q_OBJECT
public:
    ActiveMediaSource mediaSource() const override { return ActiveMediaSource::local; }
    PlaybackReporting *playbackReporting() override { return nullptr; }
};

class EngineTest : public EngineFixture {
protected:
    // Leveling on, with the loudness of `key` held until the test releases it.
    std::shared_ptr<LoudnessService> holdLoudness(const QString &key)
    {
        auto service = std::make_shared<LoudnessService>();
        service->held.insert(key);
        context.setMediaService(service);
        engine.setLoudnessLevelingEnabled(true);
        return service;
    }
    // The current track cannot be played, and the queue goes on to `next`, as the queue manager
    // does.
    void failCurrentTrackGoingOnTo(const MediaTrack &next)
    {
        delegate.onFailedTrack = [this, next] {
            engine.setCurrentTrack(next);
            tasks.push_back(engine.playCurrentTrack());
        };
        currentItem().failureKind = PlayerItemFailure::unplayable;
        currentItem().setStatus(PlayerItemStatus::failed);
        waitUntilIdle();
        delegate.onFailedTrack = nullptr;
    }
};

} // namespace lunavo::testing
