#include "playback/PlayerObservers.h"

#include "fakes/FakeMediaPlatform.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace lunavo::testing {
namespace {

// Watches that report nowhere: these cases look at seeks only.
struct IgnoredPlayerEvents : PlayerObservers::Events {
    void itemEnded() override {}
    void itemStatusChanged(std::shared_ptr<PlayerItem>, PlayerItemStatus) override {}
    void timeControlStatusChanged(TimeControlStatus) override {}
    void timeAdvanced(double) override {}
};

// A seek's completion arrives through the receiver's event loop, never inside the player's
// call; it says whether the seek finished and which player seeked, none once that player is
// gone; a receiver that is gone gets nothing.
TEST(PlayerObservers, SeekCompletionArrivesLaterWhileTheReceiverLives)
{
    struct Case {
        const char *name;
        bool finished;
        bool playerGone;
        bool receiverGone;
    };
    const Case cases[] = {
        {"finished", true, false, false},
        {"interrupted", false, false, false},
        {"player gone by then", true, true, false},
        {"receiver gone by then", true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        auto receiver = std::make_unique<QObject>();
        IgnoredPlayerEvents events;
        PlayerObservers observers(receiver.get(), events);
        auto player = std::make_unique<FakePlayer>(clock, std::make_shared<FakePlayerItem>(QUrl()), 1.0f);
        FakePlayer *const seeking = player.get();
        std::optional<std::pair<bool, Player *>> done;
        observers.seek(*player, 12.5, [&](bool finished, Player *p) { done = {finished, p}; });
        ASSERT_EQ(player->seeks.size(), 1);
        EXPECT_DOUBLE_EQ(player->seeks.first().first, 12.5);
        player->completeSeek(c.finished);
        EXPECT_FALSE(done) << "not inside the player's call";
        if (c.playerGone)
            player.reset();
        if (c.receiverGone)
            receiver.reset();
        QCoreApplication::processEvents();
        if (c.receiverGone) {
            EXPECT_FALSE(done);
            continue;
        }
        ASSERT_TRUE(done);
        EXPECT_EQ(done->first, c.finished);
        EXPECT_EQ(done->second, c.playerGone ? nullptr : seeking);
    }
}

} // namespace
} // namespace lunavo::testing
