#include "QueueTestSupport.h"
#include "app/ServerQueueReorder.h"

namespace lunavo::testing {
namespace {

using namespace Qt::StringLiterals;

// Records what the reorder hands back: its installs as text and the published sync flag.
class RecordingReorderTarget : public ReorderTarget {
public:
    bool syncing = false;
    QStringList installs;

    bool isShuffleEnabled() const override { return false; }
    void setReorderSyncInProgress(bool value) override { syncing = value; }
    void installReordered(const PlayQueueSnapshot &snapshot, const KeptEntry &keep, bool inServerOrder) override
    {
        installs.append(u"%1 keep=%2%3"_s.arg(idsOf(snapshot.tracks).join(u' '), keep.id.value_or(u"-"_s),
                                              inServerOrder ? u" as sent"_s : QString()));
    }
};

// The reorder over a queue kept in the test: play order a b c d with a current, on server
// queue 7. Installs, errors and the published flag are recorded.
class ServerQueueReorderTest : public ::testing::Test {
protected:
    ServerQueueReorderTest()
    {
        service->serverQueues = true;
        service->snapshot = [this](const QString &) { return makeSnapshot(7, serverTracks(order), u"a"_s); };
        arrange(order);
    }
    // The user's order of now: the queue's play order, a still current.
    void arrange(const QStringList &moved)
    {
        order = moved;
        queue.installSnapshot(makeSnapshot(7, serverTracks(order), u"a"_s));
        queue.reorder(KeptEntry::of(serverTracks({u"a"_s}).first()), false);
    }
    void advance(qint64 ms)
    {
        clock.advance(ms);
        waitUntilIdle();
    }
    QStringList moves() const { return service->calls.filter(u"moveQueueItem"_s); }

    LogCapture log;
    ManualClock clock;
    RecordingHost host;
    std::shared_ptr<FakeQueueService> service = host.service;
    QStringList order{"a", "b", "c", "d"};
    PlayQueueModel queue;
    RecordingReorderTarget target;
    ServerQueueReorder reorder{host, queue, target, clock};
};

TEST_F(ServerQueueReorderTest, ABurstOfMovesMakesOneFlushAfterTheQuietTime)
{
    for (const QStringList &moved : {QStringList{"a", "c", "b", "d"}, QStringList{"a", "d", "c", "b"}}) {
        arrange(moved);
        reorder.noteMove(7);
        advance(200);
    }
    EXPECT_EQ(reorder.queuedRevision(), 2);
    EXPECT_TRUE(target.syncing);
    EXPECT_TRUE(moves().isEmpty()) << "200 ms after the last move: still waiting";
    advance(150);
    EXPECT_EQ(moves(),
              QStringList({"moveQueueItem 7 item-d after=item-a window=4",
                           "moveQueueItem 7 item-c after=item-d window=4",
                           "moveQueueItem 7 item-b after=item-c window=4"}));
    EXPECT_EQ(target.installs, QStringList{u"a d c b keep=a as sent"_s});
    EXPECT_EQ(reorder.syncedRevision(), 2);
    EXPECT_FALSE(target.syncing);
    EXPECT_FALSE(reorder.isFlushing());
}

TEST_F(ServerQueueReorderTest, AMoveDuringAFlushMakesASecondPassAndTheFirstAnswerIsNotInstalled)
{
    arrange({"a", "c", "b", "d"});
    reorder.noteMove(7);
    service->hold = true;
    // The flush started by another part (a queue operation), not by the debounce.
    auto flushing = reorder.flush(std::nullopt, true);
    ASSERT_EQ(service->heldCount(), 1);
    arrange({"a", "d", "c", "b"});
    reorder.noteMove(7);
    advance(350); // the move's own flush finds one running and returns
    EXPECT_EQ(service->heldCount(), 1);
    service->hold = false;
    while (service->heldCount() > 0) {
        service->releaseNext();
        waitUntilIdle();
    }
    waitUntilIdle();
    EXPECT_EQ(target.installs, QStringList{u"a d c b keep=a as sent"_s}) << "only the second pass's answer";
    EXPECT_EQ(moves().size(), 6);
    EXPECT_EQ(reorder.syncedRevision(), 2);
    EXPECT_FALSE(target.syncing);
}

TEST_F(ServerQueueReorderTest, AResetDropsAStaleFlushAndAFailedPushReloads)
{
    arrange({"a", "c", "b", "d"});
    reorder.noteMove(7);
    service->hold = true;
    advance(350);
    ASSERT_EQ(service->heldCount(), 1);
    reorder.reset(); // a new queue
    EXPECT_FALSE(target.syncing);
    service->hold = false;
    service->releaseNext();
    waitUntilIdle();
    EXPECT_TRUE(target.installs.isEmpty());
    EXPECT_EQ(moves().size(), 1) << "the stale pass sends nothing more";
    EXPECT_EQ(reorder.queuedRevision(), 0);

    // A refused move: the error shown, the server's queue reloaded around the current item.
    service->failing = {u"moveQueueItem"_s};
    reorder.noteMove(7);
    advance(350);
    EXPECT_EQ(host.errors, QStringList{describeError(FakeQueueService::failure())});
    EXPECT_EQ(service->calls.last(), u"refreshPlayQueue 7 window=4 center=item-a"_s);
    EXPECT_EQ(target.installs, QStringList{u"a c b d keep=a"_s});
    EXPECT_EQ(LogCapture::matching(u"Play queue reorder sync failed: "_s).size(), 1);
    EXPECT_FALSE(target.syncing);
}

TEST_F(ServerQueueReorderTest, AMoveMadeWhileAFailedPushReloadsIsPushedNotUndone)
{
    arrange({"a", "c", "b", "d"});
    service->failing = {u"moveQueueItem"_s};
    service->hold = true;
    reorder.noteMove(7);
    advance(350);
    service->releaseNext(); // the first move is refused
    waitUntilIdle();
    ASSERT_EQ(service->calls.last(), u"refreshPlayQueue 7 window=4 center=item-a"_s);

    // The program moves an entry while the reload waits for its answer.
    arrange({"a", "d", "c", "b"});
    reorder.noteMove(7, true);
    service->failing.clear();
    service->calls.clear();
    while (service->heldCount() > 0) {
        service->releaseNext();
        waitUntilIdle();
    }
    EXPECT_EQ(moves(),
              QStringList({"moveQueueItem 7 item-d after=item-a window=4",
                           "moveQueueItem 7 item-c after=item-d window=4",
                           "moveQueueItem 7 item-b after=item-c window=4"}));
    EXPECT_EQ(target.installs, QStringList{u"a d c b keep=a as sent"_s}) << "the reload is not installed over it";
    EXPECT_EQ(reorder.syncedRevision(), reorder.queuedRevision());
    EXPECT_FALSE(target.syncing);
    EXPECT_FALSE(reorder.isFlushing());
}

} // namespace
} // namespace lunavo::testing
