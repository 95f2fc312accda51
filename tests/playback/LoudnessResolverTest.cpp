#include "EngineTestSupport.h"
#include "fakes/FakeLoudnessService.h"
#include "playback/LoudnessResolver.h"
#include "support/Await.h"

namespace lunavo::testing {
namespace {

class LoudnessResolverTest : public ::testing::Test, protected PlaybackTestParts {
protected:
    LoudnessResolverTest() { service->gains.insert("loud", -20.0f); }

    MediaTrack track(const QString &key)
    {
        MediaTrack made;
        made.id = key;
        made.ratingKey = key;
        made.title = key;
        return made;
    }
    void level(bool enabled, int fallbackDecibels = -6)
    {
        settings->update([&](AppSettings &s) {
            s.playback.loudnessLevelingEnabled = enabled;
            s.playback.fallbackLoudnessGainDecibels = fallbackDecibels;
        });
    }
    float factor(const QString &key) { return awaitTask(resolver.factorFor(track(key))); }

    std::shared_ptr<LoudnessService> service = std::make_shared<LoudnessService>();
    LoudnessResolver resolver{context};
};

TEST_F(LoudnessResolverTest, FactorFromAnalysisOrFallbackGain)
{
    service->failing.insert("broken");
    struct Case {
        const char *name;
        bool leveling;
        bool withBackend;
        int fallbackDecibels;
        QString key;
        float factor;
    };
    const Case cases[] = {
        {"leveling off", false, true, -6, "loud", 1.0f},
        {"analysis found", true, true, -6, "loud", 0.1f},
        {"no backend: the fallback gain", true, false, -10, "loud", 0.31623f},
        {"no analysis: the fallback gain", true, true, -6, "quiet", 0.50119f},
        {"failed lookup: the fallback gain", true, true, -9, "broken", 0.35481f},
        {"fallback of -2 dB", true, true, -2, "quiet", 0.79433f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        context.setMediaService(c.withBackend ? service : nullptr);
        level(c.leveling, c.fallbackDecibels);
        EXPECT_NEAR(factor(c.key), c.factor, 1e-4);
        resolver.clearCache();
    }
    EXPECT_NEAR(LoudnessResolver::factorForGain(-40.0f), 0.05f, 1e-6) << "never below 0.05";
    EXPECT_EQ(LoudnessResolver::factorForGain(3.0f), 1.0f) << "never above unity";
}

TEST_F(LoudnessResolverTest, AnswersAndMissingAnalysesAreAskedOnceUntilCleared)
{
    context.setMediaService(service);
    level(true);
    factor("loud");
    factor("quiet");
    EXPECT_NEAR(factor("loud"), 0.1f, 1e-4);
    EXPECT_NEAR(factor("quiet"), 0.50119f, 1e-4);
    EXPECT_EQ(service->requested, (QStringList{"loud", "quiet"}));

    // A changed fallback applies to a remembered missing analysis at once.
    level(true, -10);
    EXPECT_NEAR(factor("quiet"), 0.31623f, 1e-4);

    resolver.clearCache();
    factor("loud");
    EXPECT_EQ(service->requested.size(), 3);
}

// The same key on two servers names two tracks: each is asked for, and neither answer stands
// for the other.
TEST_F(LoudnessResolverTest, EachServersTrackIsAskedForItself)
{
    context.setMediaService(service);
    level(true);
    MediaTrack first = track("loud");
    first.streamURL = QUrl("http://10.0.0.2:32400/library/parts/1/file.flac?X-Plex-Token=a");
    MediaTrack second = track("loud");
    second.streamURL = QUrl("http://10.0.0.3:32400/library/parts/1/file.flac?X-Plex-Token=b");
    EXPECT_NEAR(awaitTask(resolver.factorFor(first)), 0.1f, 1e-4);
    service->gains.insert("loud", std::nullopt);
    EXPECT_NEAR(awaitTask(resolver.factorFor(second)), 0.50119f, 1e-4);
    EXPECT_NEAR(awaitTask(resolver.factorFor(first)), 0.1f, 1e-4) << "remembered per server";
    EXPECT_EQ(service->requested, (QStringList{"loud", "loud"}));
}

// The settings' writers: a fallback outside the settings' range is clamped, and a write
// that changes nothing says so (the engine then leaves the volume alone).
TEST_F(LoudnessResolverTest, SettingWritesAreClampedAndSayWhetherTheyChangedAnything)
{
    level(false, -6);
    struct Case {
        const char *name;
        std::optional<bool> leveling;
        std::optional<int> fallback;
        bool changed;
        bool storedLeveling;
        int storedFallback;
    };
    const Case cases[] = {
        {"leveling on", true, std::nullopt, true, true, -6},
        {"leveling on again", true, std::nullopt, false, true, -6},
        {"fallback -8 dB", std::nullopt, -8, true, true, -8},
        {"fallback -8 dB again", std::nullopt, -8, false, true, -8},
        {"fallback below the range", std::nullopt, -40, true, true, PlaybackSettings::kMinimumFallbackGain},
        {"below the range again", std::nullopt, -11, false, true, PlaybackSettings::kMinimumFallbackGain},
        {"fallback above the range", std::nullopt, 6, true, true, PlaybackSettings::kMaximumFallbackGain},
        {"leveling off", false, std::nullopt, true, false, PlaybackSettings::kMaximumFallbackGain},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool changed
            = c.leveling ? resolver.setLevelingEnabled(*c.leveling) : resolver.setFallbackGainDecibels(*c.fallback);
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(settings->settings().playback.loudnessLevelingEnabled, c.storedLeveling);
        EXPECT_EQ(settings->settings().playback.fallbackLoudnessGainDecibels, c.storedFallback);
    }
    // The factor follows what was written.
    context.setMediaService(service);
    EXPECT_EQ(factor("quiet"), 1.0f);
    resolver.setLevelingEnabled(true);
    EXPECT_NEAR(factor("quiet"), LoudnessResolver::factorForGain(PlaybackSettings::kMaximumFallbackGain), 1e-6);
}

TEST_F(LoudnessResolverTest, ResolverGoneDuringTheLookupGivesUnity)
{
    service->held.insert("loud");
    context.setMediaService(service);
    level(true);
    auto own = std::make_unique<LoudnessResolver>(context);
    auto lookup = own->factorFor(track("loud"));
    own.reset();
    Q_EMIT service->released();
    EXPECT_EQ(awaitTask(std::move(lookup)), 1.0f);
}

TEST_F(LoudnessResolverTest, LookUpHandsTheFactorOverOnlyWhileTheResolverLives)
{
    service->held.insert("loud");
    context.setMediaService(service);
    level(true);
    QList<float> used;
    resolver.lookUp(track("loud"), QStringLiteral("Volume"), [&](float factor) { used.append(factor); });
    auto own = std::make_unique<LoudnessResolver>(context);
    own->lookUp(track("loud"), QStringLiteral("Volume"), [&](float factor) { used.append(-factor); });
    own.reset();
    EXPECT_TRUE(used.isEmpty()) << "handed over once the answer came, not before";
    Q_EMIT service->released();
    waitUntilIdle();
    ASSERT_EQ(used.size(), 1) << "nothing for the resolver that is gone";
    EXPECT_NEAR(used.first(), 0.1f, 1e-4);
}

} // namespace
} // namespace lunavo::testing
