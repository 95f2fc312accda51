#include "playback/PlaybackFailures.h"

#include <gtest/gtest.h>

namespace lunavo {
namespace {

TEST(PlaybackFailures, ItemStatusGivesTheReaction)
{
    using S = PlayerItemStatus;
    using F = PlayerItemFailure;
    using R = ItemStatusReaction;
    struct Case {
        const char *name;
        S status;
        F failure;
        bool committed;
        R reaction;
    };
    const Case cases[] = {
        {"loaded", S::readyToPlay, F::connection, true, R::ready},
        {"loaded while a newer preparation waits", S::readyToPlay, F::connection, false, R::none},
        {"still loading", S::unknown, F::unplayable, true, R::none},
        {"connection lost", S::failed, F::connection, true, R::stall},
        {"no sound output", S::failed, F::noSoundOutput, true, R::pauseForNoSoundOutput},
        {"no stream or no audio", S::failed, F::unplayable, true, R::failTrack},
        {"no sound output, item about to be replaced", S::failed, F::noSoundOutput, false, R::none},
        {"unplayable, item about to be replaced", S::failed, F::unplayable, false, R::none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reactionToItemStatus(c.status, c.failure, c.committed), c.reaction);
    }
}

// Track a fails in preparation 3 and the queue goes on to b (preparation 4): the notice
// stays through b's preparation and ends with preparation 5 (sound of any track ends it in the
// engine). When nothing went on, the next preparation ends it.
TEST(PlaybackFailures, NoticeOfAFailedTrackLastsThroughTheTrackTheQueueWentOnTo)
{
    const std::optional<QString> a = QStringLiteral("a");
    FailureNotice notice;
    EXPECT_FALSE(notice.endsWithPreparation(1)) << "no notice, nothing to end";

    notice.shown(a);
    notice.keepThrough(4);
    EXPECT_FALSE(notice.endsWithPreparation(4));
    EXPECT_TRUE(notice.endsWithPreparation(5));

    notice.keepNoLonger();
    EXPECT_TRUE(notice.endsWithPreparation(4));

    notice.shown(std::nullopt); // "No sound output is available."
    EXPECT_FALSE(notice.endsWithPreparation(6)) << "a notice of no track waits for sound";

    notice.shown(a);
    notice.keepThrough(7);
    notice.shown(std::nullopt);
    notice.shown(a);
    EXPECT_TRUE(notice.endsWithPreparation(7)) << "a new notice is not kept through the old one's preparation";
    notice.clear();
    EXPECT_FALSE(notice.endsWithPreparation(7));
}

} // namespace
} // namespace lunavo
