#include "QueueTestSupport.h"
#include "app/QueueHost.h"

namespace lunavo::testing {
namespace {

using namespace Qt::StringLiterals;

// The queue over a host and nothing else: no engine, no library store.
class QueueHostTest : public ::testing::Test {
protected:
    QueueHostTest() { host.service->albumTracks.insert(u"42"_s, makeTracks({"a", "b"})); }

    // A local queue a b with a playing; the calls it took are forgotten.
    void playAB()
    {
        queue.playAlbum(album);
        waitUntilIdle();
        host.calls.clear();
    }

    ManualClock clock;
    RecordingHost host;
    QueueManager queue{host, clock};
    const MediaAlbum album{u"42"_s, u"Album"_s, u"X"_s, std::nullopt};
};

TEST_F(QueueHostTest, APlayRequestRaisesTheLoadingFlagUntilItsTrackSounds)
{
    host.holdPlay = true;
    queue.playAlbum(album);
    waitUntilIdle();
    EXPECT_EQ(host.calls, QStringList({"begin load", "suggestions a b", "prebuffer b", "play a"}));
    EXPECT_EQ(queue.pendingPlaybackID(), u"album-42"_s);

    host.finishPlay();
    EXPECT_EQ(host.calls.mid(4), QStringList({"prebuffer b", "end load"}));
    EXPECT_FALSE(queue.pendingPlaybackID());

    // A failed load shows its error, lowers the flag and plays nothing.
    host.calls.clear();
    host.service->failing = {u"fetchAlbumTracks"_s};
    queue.playAlbum(album);
    waitUntilIdle();
    EXPECT_EQ(host.calls, QStringList({"begin load", "banner", "end load"}));
    EXPECT_FALSE(queue.pendingPlaybackID());
    EXPECT_EQ(queue.currentTrack()->id, u"a"_s);
}

// A station a b: the start of a is held while Next starts b, the last track. When a's start ends
// it asks nothing (it would replace b's prefetch); b's start asks for more around b.
TEST_F(QueueHostTest, AStartOvertakenByANewerOneAsksNoPrefetchForItsTrack)
{
    host.service->serverQueues = true;
    host.service->snapshot = [](const QString &) { return makeSnapshot(7, serverTracks({"a", "b"}), u"a"_s); };
    host.holdPlay = true;
    queue.playStation(MediaStation{u"s1"_s, u"Radio"_s, u"/station/1"_s});
    waitUntilIdle();
    queue.advanceToNextTrack();
    waitUntilIdle();
    ASSERT_EQ(host.calls.filter(u"play "_s), QStringList({"play a", "play b"}));

    host.finishPlay(); // a's start ends after b's began
    EXPECT_TRUE(host.service->calls.filter(u"refreshPlayQueue"_s).isEmpty());
    host.finishPlay();
    EXPECT_EQ(host.service->calls.filter(u"refreshPlayQueue"_s),
              QStringList{u"refreshPlayQueue 7 window=14 center=item-b"_s});
}

TEST_F(QueueHostTest, WhatTheQueueAsksOfThePlayerAtItsEdges)
{
    struct Case {
        const char *name;
        std::function<void(QueueManager &)> act;
        QStringList calls;
    };
    const QList<Case> cases{
        {"next track", [](QueueManager &q) { q.advanceToNextTrack(); }, {"play b", "prebuffer -"}},
        {"a track ends", [](QueueManager &q) { q.handleTrackEnded(); }, {"play b after end", "prebuffer -"}},
        {"a track ends on the last one",
         [](QueueManager &q) {
             q.selectPlayQueueTrack(u"b"_s);
             q.handleTrackEnded();
         },
         {"play b", "prebuffer -", "pause at end"}},
        {"Next on the last track",
         [](QueueManager &q) {
             q.selectPlayQueueTrack(u"b"_s);
             q.advanceToNextTrack();
         },
         {"play b", "prebuffer -"}},
        {"the upcoming track removed",
         [](QueueManager &q) { q.removePlayQueueTrack(u"b"_s); },
         {"suggestions a", "prebuffer -"}},
        {"the playing track removed",
         [](QueueManager &q) { q.removePlayQueueTrack(u"a"_s); },
         {"suggestions b", "play b", "prebuffer -"}},
        {"the queue emptied",
         [](QueueManager &q) {
             q.removePlayQueueTrack(u"b"_s);
             q.removePlayQueueTrack(u"a"_s);
         },
         {"suggestions a", "prebuffer -", "no suggestions", "stop"}},
        {"the queue reset", [](QueueManager &q) { q.resetQueue(); }, {"prebuffer -"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        playAB();
        c.act(queue);
        waitUntilIdle();
        EXPECT_EQ(host.calls, c.calls);
    }
}

} // namespace
} // namespace lunavo::testing
