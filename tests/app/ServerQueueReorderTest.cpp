#include "QueueTestSupport.h"
#include "app/ServerQueueReorder.h"

namespace lunavo::testing {
namespace {

using namespace Qt::StringLiterals;

// The reorder over a queue kept in the test: play order a b c d with a current, on server
// queue 7. Installs and the published flag are recorded.
class ServerQueueReorderTest : public ::testing::Test {
protected:
    ServerQueueReorderTest()
    {
        service->serverQueues = true;
        service->snapshot = [this](const QString &) { return makeSnapshot(7, serverTracks(order), u"a"_s); };
    }
    ReorderHost host()
    {
        ReorderHost h;
        h.playOrder = [this] { return serverTracks(order); };
        h.currentTrack = [this] { return std::optional<MediaTrack>(serverTracks({current}).first()); };
        h.totalCount = [] { return 4; };
        h.playQueueID = [] { return std::optional<qint64>(7); };
        h.version = [] { return std::optional<int>(1); };
        h.isShuffleEnabled = [] { return false; };
        h.service = [this] { return std::shared_ptr<MediaService>(service); };
        h.setSyncInProgress = [this](bool value) { syncing = value; };
        h.install = [this](const PlayQueueSnapshot &snapshot, const KeptEntry &keep, bool inServerOrder) {
            installs.append(u"%1 keep=%2%3"_s.arg(idsOf(snapshot.tracks).join(u' '), keep.id.value_or(u"-"_s),
                                                  inServerOrder ? u" as sent"_s : QString()));
        };
        h.showError = [this](std::exception_ptr error) { errors.append(describeError(error)); };
        return h;
    }
    void advance(qint64 ms)
    {
        clock.advance(ms);
        waitUntilIdle();
    }
    QStringList moves() const { return service->calls.filter(u"moveQueueItem"_s); }

    LogCapture log;
    ManualClock clock;
    std::shared_ptr<FakeQueueService> service = std::make_shared<FakeQueueService>();
    QStringList order{"a", "b", "c", "d"};
    QString current = u"a"_s;
    bool syncing = false;
    QStringList installs;
    QStringList errors;
    ServerQueueReorder reorder{host(), clock};
};

TEST_F(ServerQueueReorderTest, ABurstOfMovesMakesOneFlushAfterTheQuietTime)
{
    for (const QStringList &moved : {QStringList{"a", "c", "b", "d"}, QStringList{"a", "d", "c", "b"}}) {
        order = moved;
        reorder.noteMove(7);
        advance(200);
    }
    EXPECT_EQ(reorder.queuedRevision(), 2);
    EXPECT_TRUE(syncing);
    EXPECT_TRUE(moves().isEmpty()) << "200 ms after the last move: still waiting";
    advance(150);
    EXPECT_EQ(moves(), QStringList({"moveQueueItem 7 item-d after=item-a window=4",
                                    "moveQueueItem 7 item-c after=item-d window=4",
                                    "moveQueueItem 7 item-b after=item-c window=4"}));
    EXPECT_EQ(installs, QStringList{u"a d c b keep=a as sent"_s});
    EXPECT_EQ(reorder.syncedRevision(), 2);
    EXPECT_FALSE(syncing);
    EXPECT_FALSE(reorder.isFlushing());
}

TEST_F(ServerQueueReorderTest, AMoveDuringAFlushMakesASecondPassAndTheFirstAnswerIsNotInstalled)
{
    order = {"a", "c", "b", "d"};
    reorder.noteMove(7);
    service->hold = true;
    // The flush started by another part (a queue operation), not by the debounce.
    auto flushing = reorder.flush(std::nullopt, true);
    ASSERT_EQ(service->heldCount(), 1);
    order = {"a", "d", "c", "b"};
    reorder.noteMove(7);
    advance(350); // the move's own flush finds one running and returns
    EXPECT_EQ(service->heldCount(), 1);
    service->hold = false;
    while (service->heldCount() > 0) {
        service->releaseNext();
        waitUntilIdle();
    }
    waitUntilIdle();
    EXPECT_EQ(installs, QStringList{u"a d c b keep=a as sent"_s}) << "only the second pass's answer";
    EXPECT_EQ(moves().size(), 6);
    EXPECT_EQ(reorder.syncedRevision(), 2);
    EXPECT_FALSE(syncing);
}

TEST_F(ServerQueueReorderTest, AResetDropsAStaleFlushAndAFailedPushReloads)
{
    order = {"a", "c", "b", "d"};
    reorder.noteMove(7);
    service->hold = true;
    advance(350);
    ASSERT_EQ(service->heldCount(), 1);
    reorder.reset(); // a new queue
    EXPECT_FALSE(syncing);
    service->hold = false;
    service->releaseNext();
    waitUntilIdle();
    EXPECT_TRUE(installs.isEmpty());
    EXPECT_EQ(moves().size(), 1) << "the stale pass sends nothing more";
    EXPECT_EQ(reorder.queuedRevision(), 0);

    // A refused move: the error shown, the server's queue reloaded around the current item.
    service->failing = {u"moveQueueItem"_s};
    reorder.noteMove(7);
    advance(350);
    EXPECT_EQ(errors, QStringList{describeError(FakeQueueService::failure())});
    EXPECT_EQ(service->calls.last(), u"refreshPlayQueue 7 window=4 center=item-a"_s);
    EXPECT_EQ(installs, QStringList{u"a c b d keep=a"_s});
    EXPECT_EQ(LogCapture::matching(u"Play queue reorder sync failed: "_s).size(), 1);
    EXPECT_FALSE(syncing);
}

} // namespace
} // namespace lunavo::testing
