/*
 * Checks how a playback gets its length: which of two lengths wins, which one it starts with, and
 * how DurationResolver looks one up. The rules in acceptDuration and startingDuration are tested
 * as plain functions, and offer adds the check that a result belongs to the current playback. In
 * the lookup tests, start places a load on the fake platform and the test answers it or lets it
 * time out. The listener then gets either a length or, once the retries are used up, word that the
 * lookup gave up.
 */
#include "EngineTestSupport.h"
#include "playback/DurationResolver.h"

#include <limits>

namespace lunavo::testing {
namespace {

// A listener for cases that look at the held length only.
struct IgnoredDurations : DurationResolver::Listener {
    void durationLoaded(const DurationResolver::Ticket &, const std::shared_ptr<PlayerItem> &, double,
                        const QString &) override
    {
    }
    void durationLookupGaveUp() override {}
};

using Source = PlaybackDurationSource;

// Lengths from plexTrack and trackMetadata count as the backend's, those from streamQuery and
// fallback as measured. A measured length gives way to whatever comes next, a backend length only
// to another backend length.
TEST(AcceptDuration, BackendLengthOutranksAMeasuredOne)
{
    struct Case {
        const char *name;
        std::optional<ResolvedPlaybackDuration> held;
        ResolvedPlaybackDuration candidate;
        bool accepted;
        // The difference as a share of the held length, set when a refusal is worth telling. For
        // 200 held and 150 offered it is 50 / 200 = 0.25; for 203.9 it would be 0.0195, under the
        // 2% limit, so it stays empty.
        std::optional<double> refusedMismatch;
    };
    const Case cases[] = {
        {"nothing held", std::nullopt, {200, Source::streamQuery}, true, std::nullopt},
        {"measured replaces measured",
         ResolvedPlaybackDuration{200, Source::fallback},
         {150, Source::streamQuery},
         true,
         std::nullopt},
        {"metadata replaces measured",
         ResolvedPlaybackDuration{150, Source::streamQuery},
         {200, Source::plexTrack},
         true,
         std::nullopt},
        {"metadata replaces metadata",
         ResolvedPlaybackDuration{150, Source::plexTrack},
         {200, Source::trackMetadata},
         true,
         std::nullopt},
        {"measured within 2% is dropped quietly",
         ResolvedPlaybackDuration{200, Source::plexTrack},
         {203.9, Source::streamQuery},
         false,
         std::nullopt},
        {"measured beyond 2% is refused and told",
         ResolvedPlaybackDuration{200, Source::trackMetadata},
         {150, Source::streamQuery},
         false,
         0.25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DurationVerdict verdict = acceptDuration(c.held, c.candidate);
        EXPECT_EQ(verdict.accepted, c.accepted);
        EXPECT_EQ(verdict.refusedMismatch.has_value(), c.refusedMismatch.has_value());
        // A failed EXPECT does not end the test, so both values are checked again before they are
        // read.
        if (verdict.refusedMismatch && c.refusedMismatch) {
            EXPECT_NEAR(*verdict.refusedMismatch, *c.refusedMismatch, 1e-9);
        }
    }
}

TEST(StartingDuration, BackendLengthElseTheItemsElseNone)
{
    constexpr double unknown = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        std::optional<qint64> metadataMs;
        bool fromPlex;
        double itemSeconds;
        std::optional<ResolvedPlaybackDuration> starting;
    };
    // Milliseconds become seconds, so 200500 gives 200.5. fromPlex matters only when there is a
    // usable backend length: without one the source is fallback even for Plex. A length has to be
    // finite and above zero, whichever side it comes from.
    const Case cases[] = {
        {"Plex length", 200500, true, 199, ResolvedPlaybackDuration{200.5, Source::plexTrack}},
        {"other backend's length", 200500, false, 199, ResolvedPlaybackDuration{200.5, Source::trackMetadata}},
        {"no backend length: the item's", std::nullopt, true, 199, ResolvedPlaybackDuration{199, Source::fallback}},
        {"zero backend length: the item's", 0, false, 199, ResolvedPlaybackDuration{199, Source::fallback}},
        {"negative backend length: the item's", -5000, false, 199, ResolvedPlaybackDuration{199, Source::fallback}},
        {"nothing known", std::nullopt, false, unknown, std::nullopt},
        {"item says zero", std::nullopt, false, 0, std::nullopt},
        {"item says infinite", 0, false, std::numeric_limits<double>::infinity(), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto starting = startingDuration(c.metadataMs, c.fromPlex, c.itemSeconds);
        // ASSERT rather than EXPECT, because c.starting is read below and must not be empty there.
        ASSERT_EQ(starting.has_value(), c.starting.has_value());
        if (starting) {
            EXPECT_DOUBLE_EQ(starting->seconds, c.starting->seconds);
            EXPECT_EQ(starting->source, c.starting->source);
        }
    }
}

// A found length is held only while it belongs to the playback it was found for, and only
// where acceptDuration takes it; each outcome is told in the log.
TEST(DurationOffer, HeldOnlyForTheCurrentPlaybackAndWhenAccepted)
{
    const QUuid token = QUuid::createUuid();
    const QUuid newer = QUuid::createUuid();
    struct Case {
        const char *name;
        std::optional<ResolvedPlaybackDuration> held;
        ResolvedPlaybackDuration candidate;
        QString itemID;
        QUuid candidateToken;
        bool takes;
        const char *line;
    };
    const Case cases[] = {
        {"current playback", std::nullopt, {180, Source::streamQuery}, "1", token, true, "Duration update for 1"},
        {"older playback",
         std::nullopt,
         {180, Source::streamQuery},
         "1",
         newer,
         false,
         "Ignored stale duration result for 1"},
        {"other track",
         std::nullopt,
         {180, Source::streamQuery},
         "2",
         token,
         false,
         "Ignored stale duration result for 2"},
        {"measured far from the backend's",
         ResolvedPlaybackDuration{200, Source::plexTrack},
         {150, Source::streamQuery},
         "1",
         token,
         false,
         "Ignored AV duration for 1"},
        {"no length at all", std::nullopt, {0, Source::streamQuery}, "1", token, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // New parts and a new resolver for each case, so that a length taken in one is not held in
        // the next.
        PlaybackTestParts parts;
        IgnoredDurations listener;
        DurationResolver resolver{*parts.platform, parts.clock, listener};
        resolver.setResolved(c.held);
        // The candidate's own track and token come first, then those of the current playback,
        // which are "1" and token throughout. Both have to match.
        EXPECT_EQ(resolver.offer(c.candidate, c.itemID, c.candidateToken, "1", token), c.takes);
        // A refused offer leaves the held length as it was: with 200 held and 150 refused, 200
        // remains.
        const auto expected = c.takes ? std::optional(c.candidate) : c.held;
        ASSERT_EQ(resolver.resolved().has_value(), expected.has_value());
        if (expected) {
            EXPECT_EQ(resolver.resolved()->seconds, expected->seconds);
        }
        // Without a line the log has to stay empty: an offer of 0 seconds is turned down in
        // silence, unlike a stale or mismatching one.
        if (c.line) {
            EXPECT_EQ(LogCapture::matching(c.line).size(), 1);
        } else
            EXPECT_TRUE(LogCapture::lines().isEmpty());
    }
}

// The resolver on the fake player layer and the manual clock, reporting what it finds.
class DurationResolverTest : public ::testing::Test, protected PlaybackTestParts, public DurationResolver::Listener {
protected:
    void durationLoaded(const DurationResolver::Ticket &ticket, const std::shared_ptr<PlayerItem> &, double seconds,
                        const QString &itemID) override
    {
        // Keeps the ticket's number next to the length, so that a test can tell which of several
        // lookups was answered.
        loaded.append({ticket.preparationID, seconds});
        loadedIDs.append(itemID);
    }
    void durationLookupGaveUp() override { ++gaveUp; }

    std::shared_ptr<PlayerItem> item = platform->makeItem(QUrl("http://127.0.0.1:1/stream/1"));
    DurationResolver resolver{*platform, clock, *this};
    QList<std::pair<int, double>> loaded;
    QStringList loadedIDs;
    int gaveUp = 0;
};

TEST_F(DurationResolverTest, LengthReachesTheEngineWithItsTicket)
{
    resolver.start(item, makeTrack("1"), DurationResolver::Ticket(7, QUuid::createUuid()));
    ASSERT_EQ(platform->durationLoads.size(), 1);
    // This track brings a backend length, so the lookup may not open the stream. The tracks made
    // with std::nullopt further down allow it.
    EXPECT_FALSE(platform->durationLoads.first().mayOpenStream);
    platform->completeDuration({212.5, std::nullopt});
    EXPECT_EQ(loaded, (QList<std::pair<int, double>>{{7, 212.5}}));
    EXPECT_EQ(loadedIDs, QStringList{"1"});

    // A newer lookup replaces the running one: only its answer arrives.
    resolver.start(item, makeTrack("1"), DurationResolver::Ticket(8, QUuid::createUuid()));
    resolver.start(item, makeTrack("1"), DurationResolver::Ticket(9, QUuid::createUuid()));
    // Loads are answered in the order they were asked for: 100 goes to the replaced lookup with
    // ticket 8 and is dropped, 101 goes to ticket 9.
    platform->completeDuration({100, std::nullopt});
    platform->completeDuration({101, std::nullopt});
    waitUntilIdle();
    EXPECT_EQ(loaded.last(), std::make_pair(9, 101.0));
    EXPECT_EQ(loaded.size(), 2);
}

TEST_F(DurationResolverTest, TimeOutsRetryWithGrowingDelaysThenGiveUp)
{
    // This held length is what the final log line shows: 90 seconds as 1:30.000.
    resolver.setResolved(ResolvedPlaybackDuration{90, Source::fallback});
    resolver.start(item, makeTrack("1", std::nullopt), DurationResolver::Ticket(1, QUuid::createUuid()));
    clock.advance(DurationResolver::timeoutMs - 1);
    waitUntilIdle();
    EXPECT_EQ(platform->durationLoads.size(), 1) << "no time-out before its time";
    qint64 delay = DurationResolver::retryBaseDelayMs;
    for (int retry = 1; retry <= DurationResolver::maximumTimeoutRetries; ++retry) {
        // The first step completes the time-out and starts the retry delay, the second stops 1 ms
        // short of its end. From a base of 500 ms the delays are 500, 1000, 2000, 4000 and 8000
        // ms.
        clock.advance(1);
        clock.advance(delay - 1);
        waitUntilIdle();
        // Timed-out loads stay in the fake's list, so before retry number n it holds n entries:
        // the first lookup and the n - 1 retries so far.
        EXPECT_EQ(platform->durationLoads.size(), retry) << "the retry waits its full delay";
        clock.advance(1);
        waitUntilIdle();
        ASSERT_EQ(platform->durationLoads.size(), retry + 1);
        EXPECT_TRUE(platform->durationLoads.last().mayOpenStream) << "no backend length: the stream may be opened";
        // Stops 1 ms before this load times out too, which is the state the next round, or the
        // final step after the loop, begins with.
        clock.advance(DurationResolver::timeoutMs - 1);
        delay *= 2;
    }
    EXPECT_EQ(gaveUp, 0);
    clock.advance(1);
    waitUntilIdle();
    EXPECT_EQ(gaveUp, 1);
    // Giving up reports no length through durationLoaded; the held 90 seconds are not passed off
    // as a result.
    EXPECT_TRUE(loaded.isEmpty());
    EXPECT_EQ(LogCapture::matching("Playback duration lookup timed out for Title 1; using last known duration 1:30.000")
                  .size(),
              1);
}

TEST_F(DurationResolverTest, LengthThatIsNoLengthIsLookedUpAgain)
{
    // A lookup can answer without an error and still not know the length (seen as NaN for an
    // MP3 whose pipeline had not read far enough): that is no answer, not the final one.
    const double inf = std::numeric_limits<double>::infinity();
    for (const double unknown : {std::numeric_limits<double>::quiet_NaN(), inf, -inf, -3.0, 0.0}) {
        SCOPED_TRACE(unknown);
        // The line is expected exactly once per value, so the log of the previous round has to go.
        LogCapture::clear();
        loaded.clear();
        platform->durationLoads.clear();
        // Each start counts its retries afresh, which is why the log says "retry 1/5" for every
        // value in the list.
        resolver.start(item, makeTrack("1", std::nullopt), DurationResolver::Ticket(1, QUuid::createUuid()));
        ASSERT_TRUE(platform->completeDuration({unknown, std::nullopt}));
        waitUntilIdle();
        EXPECT_TRUE(loaded.isEmpty());
        EXPECT_EQ(LogCapture::matching("Playback duration lookup found no length for Title 1; retry 1/5 in 0.5s")
                      .size(),
                  1);
        clock.advance(DurationResolver::retryBaseDelayMs);
        waitUntilIdle();
        // An answered load leaves the list, unlike one that timed out, so the single entry here is
        // the retry.
        ASSERT_EQ(platform->durationLoads.size(), 1) << "asked again after the first delay";
        EXPECT_TRUE(platform->durationLoads.first().mayOpenStream);
        ASSERT_TRUE(platform->completeDuration({181.5, std::nullopt}));
        EXPECT_EQ(loaded, (QList<std::pair<int, double>>{{1, 181.5}}));
    }

    // Never a length: it gives up after the same retries as time-outs do.
    resolver.start(item, makeTrack("1", std::nullopt), DurationResolver::Ticket(2, QUuid::createUuid()));
    // Six answers in all, the first lookup and five retries. The shift doubles the wait as the
    // resolver does: 500 << 0 is 500 ms, 500 << 4 is 8000 ms. The wait after the sixth answer has
    // no retry to bring on.
    for (int attempt = 0; attempt <= DurationResolver::maximumTimeoutRetries; ++attempt) {
        ASSERT_TRUE(platform->completeDuration({std::numeric_limits<double>::quiet_NaN(), std::nullopt}));
        waitUntilIdle();
        clock.advance(DurationResolver::retryBaseDelayMs << attempt);
        waitUntilIdle();
    }
    EXPECT_EQ(gaveUp, 1);
    EXPECT_TRUE(platform->durationLoads.isEmpty());
    // The last known duration is nil although 181.5 was found above: a lookup reports to the
    // listener and does not store the length itself. That takes setResolved or an accepted offer.
    EXPECT_EQ(LogCapture::matching(
                  "Playback duration lookup found no length for Title 1; using last known duration nil")
                  .size(),
              1);
}

TEST_F(DurationResolverTest, CancelledOrGoneLookupReportsNothing)
{
    resolver.start(item, makeTrack("1"), DurationResolver::Ticket(1, QUuid::createUuid()));
    resolver.cancel();
    waitUntilIdle();
    // The result is not checked, since a cancelled lookup need not have anything left to answer.
    // What matters is that no report follows.
    platform->completeDuration({200, std::nullopt});
    clock.advance(60000);
    waitUntilIdle();

    // A separate resolver that can be destroyed in the middle of its lookup. Its listener is the
    // fixture, which lives on, so a late report would show up in loaded or gaveUp.
    auto own = std::make_unique<DurationResolver>(*platform, clock, *this);
    own->start(item, makeTrack("1"), DurationResolver::Ticket(2, QUuid::createUuid()));
    own.reset();
    waitUntilIdle();
    clock.advance(60000);
    waitUntilIdle();
    EXPECT_TRUE(loaded.isEmpty());
    EXPECT_EQ(gaveUp, 0);
    // Both resolvers use the same clock, so this covers the cancelled lookup as well as the
    // destroyed one.
    EXPECT_EQ(clock.pendingTimers(), 0) << "no time-out left behind";
}

} // namespace
} // namespace lunavo::testing
