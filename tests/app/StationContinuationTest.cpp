#include "QueueTestSupport.h"
#include "app/StationContinuation.h"

namespace lunavo::testing {
namespace {

using namespace Qt::StringLiterals;
using Mode = QueueContinuationMode;

TEST(StationContinuationTest, AQueueMayGrowOnlyAsAServerStationOnItsLastTrack)
{
    struct Case {
        const char *name;
        Mode mode;
        bool linked;
        bool enabled;
        bool serverManaged;
        int currentIndex;
        bool expected;
    };
    const QList<Case> cases{
        {"station on its last track", Mode::plexArtistStation, true, true, true, 1, true},
        {"album station", Mode::plexAlbumStation, true, true, true, 1, true},
        {"finite queue", Mode::finite, true, true, true, 1, false},
        {"switched off", Mode::plexArtistStation, true, false, true, 1, false},
        {"client service", Mode::plexArtistStation, true, true, false, 1, false},
        {"no server queue", Mode::plexArtistStation, false, true, true, 1, false},
        {"not the last track", Mode::plexArtistStation, true, true, true, 0, false},
        {"index past the end", Mode::plexArtistStation, true, true, true, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PlayQueueModel queue;
        if (c.linked)
            queue.installSnapshot(makeSnapshot(7, serverTracks({"a", "b"}), std::nullopt, 40));
        else
            queue.installLocal(serverTracks({"a", "b"}));
        queue.reorder(std::nullopt, false);
        queue.setContinuationMode(c.mode);
        queue.setCurrentIndex(c.currentIndex);
        EXPECT_EQ(StationContinuation::canContinue(queue, c.enabled, c.serverManaged), c.expected);
    }
    // Everything known (the server total here) and twelve more.
    PlayQueueModel queue;
    queue.installSnapshot(makeSnapshot(7, serverTracks({"a", "b"}), std::nullopt, 40));
    EXPECT_EQ(StationContinuation::window(queue), 52);
}

// A queue manager that never switches continuation on: the prefetch below is started by hand.
class SwitchedOffContinuationTarget : public ContinuationTarget {
public:
    bool isContinuationEnabled() const override { return false; }
    void installContinued(const PlayQueueSnapshot &, const KeptEntry &) override {}
    QCoro::Task<> playRefilledTrack(bool, TrackStart) override { co_return; }
};

class StationPrefetchTest : public ::testing::Test {
protected:
    StationPrefetchTest()
    {
        service->serverQueues = true;
        service->snapshot = [](const QString &call) { return makeSnapshot(7, serverTracks({call.right(1)})); };
        service->hold = true;
    }
    void prefetch(const QString &center, bool installs = true)
    {
        continuation.startPrefetch(service, 7, 14, center, [this, installs](const PlayQueueSnapshot &snapshot) {
            delivered.append(idsOf(snapshot.tracks).join(u' '));
            return installs;
        });
    }
    void release()
    {
        while (service->heldCount() > 0)
            service->releaseNext();
        waitUntilIdle();
    }

    LogCapture log;
    RecordingHost host;
    std::shared_ptr<FakeQueueService> service = host.service;
    PlayQueueModel queue;
    SwitchedOffContinuationTarget target;
    StationContinuation continuation{host, queue, target};
    QStringList delivered;
};

TEST_F(StationPrefetchTest, OnlyTheNewestPrefetchDeliversAndAnInstalledAnswerEndsIt)
{
    prefetch(u"a"_s);
    prefetch(u"b"_s); // replaces the first
    EXPECT_EQ(service->calls,
              QStringList({"refreshPlayQueue 7 window=14 center=a", "refreshPlayQueue 7 window=14 center=b"}));
    release();
    EXPECT_EQ(delivered, QStringList{u"b"_s});
    EXPECT_FALSE(continuation.hasPrefetch());

    // An answer the queue no longer wants leaves the prefetch standing; a cancel drops the next.
    prefetch(u"c"_s, false);
    release();
    EXPECT_TRUE(continuation.hasPrefetch());
    prefetch(u"d"_s);
    continuation.cancelPrefetch();
    release();
    EXPECT_EQ(delivered, QStringList({"b", "c"}));
    EXPECT_FALSE(continuation.hasPrefetch());
}

TEST_F(StationPrefetchTest, AFailedPrefetchIsLoggedOnly)
{
    service->failing = {u"refreshPlayQueue"_s};
    prefetch(u"a"_s);
    release();
    EXPECT_TRUE(delivered.isEmpty());
    EXPECT_FALSE(continuation.hasPrefetch());
    EXPECT_EQ(LogCapture::matching(u"Station queue prefetch failed: "_s).size(), 1);

    // A failure of a cancelled prefetch says nothing.
    prefetch(u"b"_s);
    continuation.cancelPrefetch();
    release();
    EXPECT_EQ(LogCapture::matching(u"Station queue prefetch failed: "_s).size(), 1);
}

} // namespace
} // namespace lunavo::testing
