#include "EngineTestFixture.h"

#include <limits>

namespace lunavo::testing {
namespace {

// Loudness and volume.

TEST_F(EngineTest, LoudnessFactorGivesThePlayerVolume)
{
    enum class Backend { none, local, lookup };
    struct Case {
        const char *name;
        bool leveling;
        Backend backend;
        std::optional<QString> ratingKey;
        QString id;
        std::optional<float> gain; // the backend's answer
        bool fails;
        double userVolume;
        float playerVolume;
        QString logLine;
        QStringList requests;
    };
    const Case cases[] = {
        {"leveling off",
         false,
         Backend::lookup,
         "k",
         "1",
         -6.0f,
         false,
         0.8,
         0.8f,
         "Loudness leveling disabled for Title 1",
         {}},
        {"local files",
         true,
         Backend::local,
         "k",
         "1",
         -20.0f,
         false,
         1.0,
         0.50119f,
         "No loudness analysis available for Title 1; applying fallback -6.00 dB",
         {}},
        {"no lookup key",
         true,
         Backend::lookup,
         std::nullopt,
         "",
         -20.0f,
         false,
         1.0,
         0.50119f,
         "No loudness analysis available for Title ; applying fallback -6.00 dB",
         {}},
        {"id as lookup key",
         true,
         Backend::lookup,
         std::nullopt,
         "id7",
         -20.0f,
         false,
         1.0,
         0.1f,
         "Applied loudness gain -20.00 dB to Title id7",
         {"id7"}},
        {"positive gain",
         true,
         Backend::lookup,
         "k",
         "1",
         2.5f,
         false,
         1.0,
         1.0f,
         "Found loudness gain 2.50 dB for Title 1, using unity volume",
         {"k"}},
        {"very low gain",
         true,
         Backend::lookup,
         "k",
         "1",
         -30.0f,
         false,
         1.0,
         0.05f,
         "Applied loudness gain -30.00 dB to Title 1",
         {"k"}},
        {"gain not a number",
         true,
         Backend::lookup,
         "k",
         "1",
         std::numeric_limits<float>::quiet_NaN(),
         false,
         0.7,
         0.7f,
         "Found loudness gain nan dB for Title 1, using unity volume",
         {"k"}},
        {"user volume times factor",
         true,
         Backend::lookup,
         "k",
         "1",
         -6.0206f,
         false,
         0.8,
         0.4f,
         "Applied loudness gain -6.02 dB to Title 1",
         {"k"}},
        {"no analysis",
         true,
         Backend::lookup,
         "k",
         "1",
         std::nullopt,
         false,
         1.0,
         0.50119f,
         "No loudness analysis found for Title 1; applying fallback -6.00 dB",
         {"k"}},
        {"lookup fails",
         true,
         Backend::lookup,
         "k",
         "1",
         std::nullopt,
         true,
         1.0,
         0.50119f,
         "Skipped loudness lookup: " + NetworkError(NetworkError::Code::timedOut).localizedDescription()
             + " for Title 1; applying fallback -6.00 dB",
         {"k"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::clear();
        std::shared_ptr<LoudnessService> service;
        if (c.backend == Backend::local)
            context.setMediaService(std::make_shared<LocalBackend>());
        else {
            service = std::make_shared<LoudnessService>();
            service->gains.insert(c.ratingKey.value_or(c.id), c.gain);
            if (c.fails)
                service->failing.insert(c.ratingKey.value_or(c.id));
            context.setMediaService(service);
        }
        settings->update([&](AppSettings &s) { s.playback.loudnessLevelingEnabled = c.leveling; });
        engine.setPlaybackVolume(c.userVolume);
        MediaTrack track = makeTrack(c.id);
        track.ratingKey = c.ratingKey;
        track.title = QStringLiteral("Title ") + c.id;
        play(track);
        EXPECT_NEAR(player().volume(), c.playerVolume, 1e-4);
        EXPECT_EQ(LogCapture::matching(c.logLine).size(), 1) << LogCapture::lines().join('\n').toStdString();
        if (service) {
            EXPECT_EQ(service->requested, c.requests);
        }
        engine.clearLoudnessCache();
        engine.resetForNewTrack();
    }
}

TEST_F(EngineTest, EveryItemMeetsItsVolumeBeforeItPlays)
{
    // Leveling with no analysis: the fallback of -6 dB times the user's volume.
    context.setMediaService(std::make_shared<LocalBackend>());
    engine.setLoudnessLevelingEnabled(true);
    engine.setPlaybackVolume(0.5);
    const float half = 0.5f * 0.501187f;
    play(makeTrack("a"));
    EXPECT_NEAR(player().volumesAtReplace.last(), half, 1e-4) << "started directly";

    engine.prebufferNextTrack(makeTrack("b"));
    waitUntilIdle();
    ASSERT_EQ(platform->playabilityLoads.size(), 1);
    EXPECT_NEAR(platform->playabilityLoads.first().volume, half, 1e-4) << "loaded ahead at its volume";
    ASSERT_TRUE(platform->completePlayability());
    waitUntilIdle();
    EXPECT_EQ(player().nextItem.get(), platform->lastItem()) << "the player learns what follows";
    play(makeTrack("b"));
    EXPECT_EQ(LogCapture::matching("Using prebuffered item for Title b").size(), 1);
    EXPECT_NEAR(player().volumesAtReplace.last(), half, 1e-4);
    EXPECT_EQ(player().nextItem, nullptr) << "the item taken follows nothing";

    // The user turns the volume down while the next track waits: the item has sent nothing
    // to its output yet, so it starts at the new volume.
    engine.prebufferNextTrack(makeTrack("c"));
    waitUntilIdle();
    ASSERT_TRUE(platform->completePlayability());
    waitUntilIdle();
    const auto prebuffered = platform->lastItem();
    engine.setPlaybackVolume(0.25);
    play(makeTrack("c"));
    EXPECT_EQ(LogCapture::matching("Using prebuffered item for Title c").size(), 1);
    EXPECT_EQ(player().currentItem().get(), prebuffered);
    EXPECT_NEAR(player().volumesAtReplace.last(), half / 2, 1e-4);

    // A rebuilt item meets the volume of the track it replaces.
    currentItem().setStatus(PlayerItemStatus::failed);
    advance(8000);
    ASSERT_EQ(engine.bufferingRetryCount(), 1);
    EXPECT_NEAR(player().volumesAtReplace.last(), half / 2, 1e-4);
}

TEST_F(EngineTest, StreamIsOpenedAgainForALengthOnlyWhenTheBackendGaveNone)
{
    for (const bool withLength : {true, false}) {
        SCOPED_TRACE(withLength ? "the backend gave a length" : "no length from the backend");
        platform->durationLoads.clear();
        play(makeTrack("a", withLength ? std::optional<qint64>(180000) : std::nullopt));
        ASSERT_EQ(platform->durationLoads.size(), 1);
        EXPECT_FALSE(platform->durationLoads.last().mayOpenStream) << "the playing item is asked first";
        advance(DurationResolver::timeoutMs);
        advance(DurationResolver::retryBaseDelayMs);
        ASSERT_EQ(platform->durationLoads.size(), 2);
        EXPECT_EQ(platform->durationLoads.last().mayOpenStream, !withLength);
        engine.stopPlayback();
    }
}

TEST_F(EngineTest, LoudnessLookupThatThrowsAnythingStillStartsTheTrack)
{
    auto service = std::make_shared<LoudnessService>();
    service->failingOddly.insert("odd");
    context.setMediaService(service);
    engine.setLoudnessLevelingEnabled(true);
    playReady(makeTrack("odd"));
    EXPECT_EQ(engine.playbackState(), PlaybackState::playing);
    EXPECT_NEAR(player().volume(), 0.501187f, 1e-6) << "the fallback gain applies";
    EXPECT_EQ(LogCapture::matching("Skipped loudness lookup: The operation could not be completed. for Title odd")
                  .size(),
              1);
}

TEST_F(EngineTest, LoudnessIsLookedUpOncePerKeyUntilSignOut)
{
    auto service = std::make_shared<LoudnessService>();
    service->gains.insert("good", 2.5f);
    service->failing.insert("bad");
    context.setMediaService(service);
    engine.setLoudnessLevelingEnabled(true);
    EXPECT_EQ(LogCapture::matching("Loudness leveling enabled").size(), 1);

    MediaTrack good = makeTrack("good");
    MediaTrack bad = makeTrack("bad");
    play(good);
    play(bad);
    LogCapture::clear();
    play(good);
    play(bad);
    EXPECT_EQ(service->requested, (QStringList{"good", "bad"})) << "failures are remembered too";
    EXPECT_EQ(LogCapture::matching("Applied cached loudness gain 2.50 dB to Title good").size(), 1);
    EXPECT_EQ(LogCapture::matching("No loudness analysis found for Title bad; applying fallback -6.00 dB").size(), 1);
    EXPECT_NEAR(player().volume(), 0.501187f, 1e-6);

    engine.clearLoudnessCache();
    play(good);
    EXPECT_EQ(service->requested.size(), 3) << "asked again after sign-out";

    // Another type of backend keeps entries of its own, even under the same rating key.
    context.setMediaService(std::make_shared<PlexBackend>());
    LogCapture::clear();
    play(good);
    EXPECT_TRUE(LogCapture::matching("Applied cached loudness gain").isEmpty());
    EXPECT_EQ(LogCapture::matching("No loudness analysis found for Title good; applying fallback -6.00 dB").size(), 1);
}

TEST_F(EngineTest, VolumeResolvedForAnEarlierTrackIsDropped)
{
    auto service = std::make_shared<LoudnessService>();
    service->gains.insert("a", -6.0f);
    service->gains.insert("b", -20.0f);
    context.setMediaService(service);
    play(makeTrack("x")); // a player exists from here on
    // a's factor is looked up for the first time when leveling is switched on while it plays.
    play(makeTrack("a"));
    service->held.insert("a");
    engine.setLoudnessLevelingEnabled(true);
    play(makeTrack("b"));
    EXPECT_NEAR(player().volume(), 0.1f, 1e-4);
    Q_EMIT service->released();
    waitUntilIdle();
    EXPECT_EQ(service->requested.count("a"), 1);
    EXPECT_NEAR(player().volume(), 0.1f, 1e-4) << "the factor of a track no longer played is not applied";
}

// A loudness factor answering late was looked up under the settings of its time: once the
// settings changed it sets no volume, neither on the player nor on the item loaded ahead, nor
// on the item of a track prepared meanwhile. While a track is prepared the player still plays
// the one before, whose factor the player follows.
TEST_F(EngineTest, VolumeFollowsTheNewestLoudnessSettings)
{
    auto service = std::make_shared<LoudnessService>();
    service->gains.insert("a", -20.0f);
    service->gains.insert("b", -20.0f);
    service->gains.insert("c", -20.0f);
    context.setMediaService(service);
    const auto prebufferedVolume = [&] {
        auto *item = static_cast<FakePlayerItem *>(player().nextItem.get());
        return item && item->volume ? *item->volume : -1.0f;
    };
    const auto loadAhead = [&](const char *id) {
        engine.prebufferNextTrack(makeTrack(id));
        waitUntilIdle();
    };
    const auto release = [&] {
        Q_EMIT service->released();
        waitUntilIdle();
        service->held.clear();
    };

    {
        SCOPED_TRACE("leveling switched off while the server is asked");
        play(makeTrack("a")); // leveling off: nothing looked up yet
        loadAhead("b");
        ASSERT_TRUE(platform->completePlayability());
        waitUntilIdle();
        service->held = {"a", "b"};
        engine.setLoudnessLevelingEnabled(true);
        engine.setLoudnessLevelingEnabled(false);
        waitUntilIdle();
        EXPECT_FLOAT_EQ(player().volume(), 1.0f);
        release();
        EXPECT_FLOAT_EQ(player().volume(), 1.0f);
        EXPECT_FLOAT_EQ(prebufferedVolume(), 1.0f);
        engine.clearLoudnessCache();
        engine.resetForNewTrack();
    }
    {
        SCOPED_TRACE("leveling switched off while the first track is prepared");
        engine.setLoudnessLevelingEnabled(true);
        service->held = {"a"};
        play(makeTrack("a"));
        engine.setLoudnessLevelingEnabled(false);
        release();
        EXPECT_FLOAT_EQ(player().volume(), 1.0f);
        engine.clearLoudnessCache();
        engine.resetForNewTrack();
    }
    {
        SCOPED_TRACE("leveling switched off while the next track is prepared");
        engine.setLoudnessLevelingEnabled(true);
        play(makeTrack("a"));
        EXPECT_NEAR(player().volume(), 0.1f, 1e-4);
        service->held = {"b", "c"};
        play(makeTrack("b"));
        loadAhead("c");
        engine.setLoudnessLevelingEnabled(false);
        waitUntilIdle();
        EXPECT_FLOAT_EQ(player().volume(), 1.0f) << "a follows at once";
        release();
        ASSERT_TRUE(platform->completePlayability());
        waitUntilIdle();
        EXPECT_EQ(player().currentItem()->url(), makeTrack("b").streamURL);
        EXPECT_FLOAT_EQ(player().volumesAtReplace.last(), 1.0f) << "b starts at the volume of leveling off";
        EXPECT_FLOAT_EQ(player().volume(), 1.0f);
        EXPECT_FLOAT_EQ(prebufferedVolume(), 1.0f);
        engine.clearLoudnessCache();
        engine.resetForNewTrack();
    }
    {
        SCOPED_TRACE("fallback changed while the next track is prepared");
        engine.setLoudnessLevelingEnabled(true);
        service->gains.insert("a", std::nullopt); // a has no analysis: the fallback
        play(makeTrack("a"));
        EXPECT_NEAR(player().volume(), 0.501f, 1e-3);
        service->held = {"b"};
        play(makeTrack("b"));
        engine.setFallbackLoudnessGainDecibels(-10);
        waitUntilIdle();
        EXPECT_NEAR(player().volume(), 0.316f, 1e-3) << "a takes its own new factor at once";
        release();
        EXPECT_EQ(player().currentItem()->url(), makeTrack("b").streamURL);
        EXPECT_NEAR(player().volumesAtReplace.last(), 0.1f, 1e-4);
        EXPECT_NEAR(player().volume(), 0.1f, 1e-4);
    }
}

TEST_F(EngineTest, VolumeAndFallbackSettersApplyToTheCurrentTrack)
{
    auto service = std::make_shared<LoudnessService>();
    context.setMediaService(service);
    engine.setLoudnessLevelingEnabled(true);
    play(makeTrack("a")); // no analysis: the fallback
    EXPECT_NEAR(player().volume(), 0.501f, 1e-3);

    LogCapture::clear();
    engine.setFallbackLoudnessGainDecibels(-30); // clamped to -10
    waitUntilIdle();
    EXPECT_EQ(settings->settings().playback.fallbackLoudnessGainDecibels, -10);
    EXPECT_EQ(LogCapture::matching("Fallback loudness gain set to -10 dB").size(), 1);
    EXPECT_NEAR(player().volume(), 0.316f, 1e-3);
    LogCapture::clear();
    engine.setFallbackLoudnessGainDecibels(-10);
    EXPECT_TRUE(LogCapture::lines().isEmpty()) << "the same value does nothing";

    engine.setPlaybackVolume(0.3);
    int volumeSignals = 0;
    QObject::connect(&engine, &PlaybackEngine::playbackVolumeChanged, [&] { ++volumeSignals; });
    for (const auto &[asked, published] : {std::pair{1.5, 1.0}, std::pair{-0.2, 0.0}, std::pair{0.5, 0.5}}) {
        engine.setPlaybackVolume(asked);
        EXPECT_EQ(engine.playbackVolume(), published);
    }
    waitUntilIdle();
    EXPECT_NEAR(player().volume(), 0.158f, 1e-3);
    engine.setPlaybackVolume(0.5);
    EXPECT_EQ(volumeSignals, 3) << "an unchanged volume does nothing";

    engine.setLoudnessLevelingEnabled(false);
    waitUntilIdle();
    EXPECT_EQ(LogCapture::matching("Loudness leveling disabled").size(), 2);
    EXPECT_NEAR(player().volume(), 0.5f, 1e-6);
}

} // namespace
} // namespace lunavo::testing
