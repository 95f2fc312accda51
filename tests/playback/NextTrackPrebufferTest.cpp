#include "EngineTestSupport.h"
#include "playback/LoudnessResolver.h"
#include "playback/NextTrackPrebuffer.h"

namespace lunavo::testing {
namespace {

// The prebuffer on the fake player layer, leveling off: an item loads at the user's volume.
// The fixture is the prebuffer's host: it keeps every item the slot shows, in order.
class NextTrackPrebufferTest : public ::testing::Test, protected PlaybackTestParts, public NextTrackPrebuffer::Host {
protected:
    NextTrackPrebufferTest()
    {
        settings->update([](AppSettings &s) { s.playback.loudnessLevelingEnabled = false; });
    }

    void request(const QString &id)
    {
        prebuffer.request(makeTrack(id));
        waitUntilIdle();
    }
    void completeLoad(std::optional<QString> error = std::nullopt)
    {
        ASSERT_TRUE(platform->completePlayability(std::move(error)));
        waitUntilIdle();
    }

    float playerVolume(float loudnessFactor) const override { return loudnessFactor * userVolume; }
    void prebufferedItemChanged(const std::shared_ptr<PlayerItem> &item) override { seen.append(item); }

    LoudnessResolver loudness{context};
    float userVolume = 0.8f;
    QList<std::shared_ptr<PlayerItem>> seen;
    NextTrackPrebuffer prebuffer{*platform, clock, loudness, *this};
};

TEST_F(NextTrackPrebufferTest, LoadedItemIsHandedOverOnceAndItsObserverFollowsTheSlot)
{
    request("2");
    ASSERT_EQ(platform->playabilityLoads.size(), 1);
    EXPECT_FLOAT_EQ(platform->playabilityLoads.first().volume, 0.8f);
    EXPECT_TRUE(seen.isEmpty()) << "nothing is ready before the load ends";
    completeLoad();
    EXPECT_EQ(prebuffer.trackID(), QStringLiteral("2"));
    EXPECT_EQ(seen, QList<std::shared_ptr<PlayerItem>>{platform->items.first()});

    EXPECT_EQ(prebuffer.take(makeTrack("3")), nullptr) << "another track leaves the slot alone";
    EXPECT_EQ(prebuffer.trackID(), QStringLiteral("2"));
    // A volume changed since the load does not matter: the item has sent no sample to its
    // output, and the player's volume holds from its first one.
    userVolume = 0.5f;
    EXPECT_EQ(prebuffer.take(makeTrack("2")), platform->items.first());
    EXPECT_EQ(prebuffer.take(makeTrack("2")), nullptr) << "handed over once";
    EXPECT_EQ(LogCapture::matching("Using prebuffered item for Title 2").size(), 1);
    EXPECT_EQ(seen, (QList<std::shared_ptr<PlayerItem>>{platform->items.first(), nullptr}))
        << "taking empties the slot";

    // A load that starts after the change meets the new volume.
    request("3");
    EXPECT_FLOAT_EQ(platform->playabilityLoads.last().volume, 0.5f);
}

TEST_F(NextTrackPrebufferTest, NewerRequestOrClearSupersedesTheRunningLoad)
{
    request("2");
    request("3");
    completeLoad(); // the first load was cancelled: its answer is not delivered
    completeLoad();
    EXPECT_EQ(prebuffer.trackID(), QStringLiteral("3"));
    request("3");
    EXPECT_EQ(platform->playabilityLoads.size(), 0) << "the slot already holds it";

    // A failed load waits for its retry; clearing ends it.
    request("4");
    completeLoad(QStringLiteral("refused"));
    EXPECT_FALSE(prebuffer.trackID());
    prebuffer.clear();
    clock.advance(NextTrackPrebuffer::retryDelayMs);
    waitUntilIdle();
    EXPECT_EQ(platform->playabilityLoads.size(), 0);
    EXPECT_EQ(LogCapture::matching("Prebuffered next track").size(), 1);
}

// A track that is not there or is no audio stays so: it is not tried again two seconds later,
// nor every time the queue names it again as the next track.
TEST_F(NextTrackPrebufferTest, TrackFoundUnplayableIsLoadedOnce)
{
    request("2");
    platform->lastItem()->failureKind = PlayerItemFailure::unplayable;
    platform->lastItem()->setStatus(PlayerItemStatus::failed);
    completeLoad(QStringLiteral("Could not determine type of stream."));
    EXPECT_EQ(LogCapture::matching(
                  "Prebuffer next track failed for Title 2 (attempt 1/3): Could not determine type of stream.")
                  .size(),
              1);
    clock.advance(NextTrackPrebuffer::retryDelayMs * NextTrackPrebuffer::maximumAttempts);
    waitUntilIdle();
    EXPECT_TRUE(platform->playabilityLoads.isEmpty()) << "no second attempt";
    request("3");
    request("2");
    ASSERT_EQ(platform->playabilityLoads.size(), 1) << "only the other track loads";
    EXPECT_EQ(platform->playabilityLoads.first().item->url(), makeTrack("3").streamURL);
    EXPECT_FALSE(prebuffer.trackID());

    // Playback stopped (another source, sign-out): the next time it is tried again.
    prebuffer.clear();
    platform->playabilityLoads.clear();
    request("2");
    EXPECT_EQ(platform->playabilityLoads.size(), 1);
}

TEST_F(NextTrackPrebufferTest, PrebufferGoneDuringTheLoadIsNotResumedInto)
{
    // Plays at the loudness factor itself and ignores the slot.
    struct UnitVolume : NextTrackPrebuffer::Host {
        float playerVolume(float loudnessFactor) const override { return loudnessFactor; }
        void prebufferedItemChanged(const std::shared_ptr<PlayerItem> &) override {}
    } host;
    auto own = std::make_unique<NextTrackPrebuffer>(*platform, clock, loudness, host);
    own->request(makeTrack("2"));
    waitUntilIdle();
    own.reset();
    platform->completePlayability();
    waitUntilIdle();
    EXPECT_TRUE(LogCapture::matching("Prebuffered next track").isEmpty());
}

} // namespace
} // namespace lunavo::testing
