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
};

} // namespace lunavo::testing
