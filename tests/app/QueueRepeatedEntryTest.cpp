#include "QueueTestSupport.h"

namespace lunavo::testing {
namespace {

using namespace Qt::StringLiterals;

// Every place that rebuilds the play order or installs a server answer, over a queue that holds
// the playing track twice with the second copy playing: the playing entry itself must stay
// current, not the first copy of its track, and Next must go on from it.
class QueueRepeatedEntryTest : public QueueFixture {
protected:
    // Server entries written "item=track": each has its own item id.
    static QList<MediaTrack> entries(const QStringList &specs)
    {
        QList<MediaTrack> tracks;
        for (const QString &spec : specs) {
            MediaTrack track = makeTrack(spec.section(u'=', 1));
            track.playQueueItemID = spec.section(u'=', 0, 0);
            tracks.append(track);
        }
        return tracks;
    }
    static PlayQueueSnapshot answer(const QStringList &specs, bool shuffled = false)
    {
        return makeSnapshot(7, entries(specs), std::nullopt, -1, shuffled);
    }
    // The queue's entries by item key (the track id of a local entry).
    QStringList keys() const
    {
        QStringList keys;
        for (const MediaTrack &track : queue.playbackQueue())
            keys.append(itemKey(track));
        return keys;
    }

    // a b a c d with the second a playing.
    void playLocalRepeat()
    {
        playLocal({"a", "b", "a", "c", "d"}, u"a"_s);
        queue.selectPlayQueueTrack(u"a"_s, 2);
        waitUntilIdle();
        changes = 0;
    }
    // Server queue 7: i1=a i2=b i3=a i4=c i5=d with i3 playing.
    void playServerRepeat()
    {
        service->serverQueues = true;
        service->snapshot = [](const QString &) { return answer({"i1=a", "i2=b", "i3=a", "i4=c", "i5=d"}); };
        queue.playPlaylist(MediaPlaylist{u"1"_s, u"List"_s, 5});
        waitUntilIdle();
        queue.selectPlayQueueTrack(u"a"_s, 2);
        waitUntilIdle();
        service->calls.clear();
        changes = 0;
    }
    // Station queue 7: i1=a i2=b i3=a with i3, the last entry, playing; its first prefetch
    // waits for the test.
    void playStationRepeat()
    {
        service->serverQueues = true;
        service->snapshot = [](const QString &) { return answer({"i1=a", "i2=b", "i3=a"}); };
        queue.playStation(MediaStation{u"s1"_s, u"Radio"_s, u"/station/1"_s});
        waitUntilIdle();
        service->hold = true;
        queue.selectPlayQueueTrack(u"a"_s, 2);
        waitUntilIdle();
        service->hold = false;
        service->calls.clear();
        changes = 0;
    }
};

TEST_F(QueueRepeatedEntryTest, ThePlayingCopyStaysCurrentWhereverTheOrderIsRebuilt)
{
    enum class Start { local, server, station };
    struct Case {
        const char *name;
        Start start;
        std::function<void()> edit;
        QStringList order; // item keys afterwards
        int currentIndex;
    };
    const auto moreStation = [this] {
        service->snapshot = [](const QString &) { return answer({"i1=a", "i2=b", "i3=a", "i4=c"}); };
    };
    const QList<Case> cases{
        // Local queue a b a c d, the second a playing.
        {"local: shuffle on, then off",
         Start::local,
         [&] {
             queue.toggleShuffle();
             queue.toggleShuffle();
         },
         {"a", "b", "a", "c", "d"},
         2},
        {"local: shuffled, enqueue next, shuffle off",
         Start::local,
         [&] {
             queue.toggleShuffle();
             queue.enqueueTracks(makeTracks({"x"}), true);
             waitUntilIdle();
             queue.toggleShuffle();
         },
         {"a", "b", "a", "x", "c", "d"},
         2},
        // The playing copy is first once shuffled; the other copy is the last "a".
        {"local: shuffled, the other copy removed, shuffle off",
         Start::local,
         [&] {
             queue.toggleShuffle();
             queue.removePlayQueueTrack(u"a"_s, int(order().lastIndexOf(u"a"_s)));
             queue.toggleShuffle();
         },
         {"b", "a", "c", "d"},
         1},
        {"local: files added at the end",
         Start::local,
         [&] { queue.appendLocalTracks(makeTracks({"x"})); },
         {"a", "b", "a", "c", "d", "x"},
         2},
        {"local: files added next",
         Start::local,
         [&] { queue.insertLocalTracksNext(makeTracks({"x"})); },
         {"a", "b", "a", "x", "c", "d"},
         2},
        {"local: a move of another row",
         Start::local,
         [&] { queue.movePlayQueueTrack(u"d"_s, u"c"_s, 4, 3); },
         {"a", "b", "a", "d", "c"},
         2},

        // Server queue i1=a i2=b i3=a i4=c i5=d, i3 playing.
        {"server: removal",
         Start::server,
         [&] {
             service->snapshot = [](const QString &) { return answer({"i1=a", "i2=b", "i3=a", "i5=d"}); };
             queue.removePlayQueueTrack(u"c"_s, 3);
         },
         {"i1", "i2", "i3", "i5"},
         2},
        {"server: clear",
         Start::server,
         [&] {
             service->snapshot = [](const QString &) { return answer({"i1=a", "i2=b", "i3=a"}); };
             queue.clearUpcomingPlayQueueTracks();
         },
         {"i1", "i2", "i3"},
         2},
        {"server: shuffle on, then off",
         Start::server,
         [&] {
             service->snapshot = [](const QString &call) {
                 return call.startsWith(u"shuffle"_s) ? answer({"i1=a", "i5=d", "i3=a", "i2=b", "i4=c"}, true)
                                                      : answer({"i1=a", "i2=b", "i3=a", "i4=c", "i5=d"});
             };
             queue.toggleShuffle();
             waitUntilIdle();
             queue.toggleShuffle();
         },
         {"i1", "i2", "i3", "i4", "i5"},
         2},
        {"server: shuffle refused",
         Start::server,
         [&] {
             service->failing = {u"shufflePlayQueue"_s};
             queue.toggleShuffle();
         },
         {"i1", "i2", "i3", "i4", "i5"},
         2},
        {"server: enqueue next",
         Start::server,
         [&] {
             service->snapshot = [](const QString &) {
                 return answer({"i1=a", "i2=b", "i3=a", "i6=x", "i4=c", "i5=d"});
             };
             queue.enqueueTracks(makeTracks({"x"}), true);
         },
         {"i1", "i2", "i3", "i6", "i4", "i5"},
         2},
        {"server: reorder sync",
         Start::server,
         [&] {
             service->snapshot = [](const QString &) { return answer({"i1=a", "i2=b", "i3=a", "i5=d", "i4=c"}); };
             queue.movePlayQueueTrack(u"d"_s, u"c"_s, 4, 3);
             advance(350);
             EXPECT_EQ(service->calls,
                       QStringList({"moveQueueItem 7 i5 after=i3 window=5", "moveQueueItem 7 i4 after=i5 window=5"}))
                 << "only the entries after the playing one are pushed";
         },
         {"i1", "i2", "i3", "i5", "i4"},
         2},
        {"server: reorder recovery",
         Start::server,
         [&] {
             service->snapshot = [](const QString &) { return answer({"i1=a", "i2=b", "i3=a", "i5=d", "i4=c"}); };
             service->failing = {u"moveQueueItem"_s};
             queue.movePlayQueueTrack(u"d"_s, u"c"_s, 4, 3);
             advance(350);
         },
         {"i1", "i2", "i3", "i5", "i4"},
         2},

        // Station i1=a i2=b i3=a, i3 playing as the last entry.
        {"station: prefetch",
         Start::station,
         [&] {
             moreStation();
             service->releaseNext();
         },
         {"i1", "i2", "i3", "i4"},
         2},
        {"station: refill on Next",
         Start::station,
         [&] {
             service->failing = {u"refreshPlayQueue"_s};
             service->releaseNext();
             waitUntilIdle();
             service->failing.clear();
             moreStation();
             queue.advanceToNextTrack();
         },
         {"i1", "i2", "i3", "i4"},
         3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        library.setLibraryLoadError(std::nullopt);
        service->failing.clear();
        switch (c.start) {
        case Start::local: playLocalRepeat(); break;
        case Start::server: playServerRepeat(); break;
        case Start::station: playStationRepeat(); break;
        }
        c.edit();
        waitUntilIdle();
        service->failing.clear();
        EXPECT_EQ(keys(), c.order);
        EXPECT_EQ(queue.currentQueueIndex(), c.currentIndex);
        EXPECT_EQ(idsOf(queue.visiblePlayQueue()), order());
        // Next goes on from the playing entry.
        if (c.currentIndex + 1 < c.order.size()) {
            const QString next = queue.playbackQueue().at(c.currentIndex + 1).id;
            queue.advanceToNextTrack();
            waitUntilIdle();
            EXPECT_EQ(queue.currentQueueIndex(), c.currentIndex + 1);
            EXPECT_EQ(engineTrack(), next);
        }
        queue.resetQueue();
        service->serverQueues = false;
        waitUntilIdle();
    }
}

} // namespace
} // namespace lunavo::testing
