#include "app/PlayQueueModel.h"

#include <gtest/gtest.h>

namespace lunavo {
namespace {

using namespace Qt::StringLiterals;

QList<MediaTrack> tracksOf(const QStringList &ids)
{
    QList<MediaTrack> tracks;
    for (const QString &id : ids) {
        MediaTrack track;
        track.id = id;
        tracks.append(track);
    }
    return tracks;
}

QStringList idsOf(const QList<MediaTrack> &tracks)
{
    QStringList ids;
    for (const MediaTrack &track : tracks)
        ids.append(track.id);
    return ids;
}

// The shuffle draws 0 every time: the shuffled rest is a rotation by one (b c d -> c d b).
PlayQueueModel modelOf(const QStringList &ids, int currentIndex = 0)
{
    PlayQueueModel model([](quint64) -> quint64 { return 0; });
    model.installLocalAsPlayed(tracksOf(ids));
    model.setCurrentIndex(currentIndex);
    return model;
}

TEST(PlayQueueModelTest, ReorderKeepsTheKeptCopyCurrent)
{
    struct Case {
        const char *name;
        QStringList ordered;
        std::optional<QString> kept;
        int keptIndex;
        bool shuffle;
        QStringList playOrder;
        int currentIndex;
    };
    const QList<Case> cases{
        {"in order", {"a", "b", "c"}, u"b"_s, -1, false, {"a", "b", "c"}, 1},
        {"unknown kept id", {"a", "b", "c"}, u"zz"_s, -1, false, {"a", "b", "c"}, 0},
        {"no kept id", {"a", "b", "c"}, std::nullopt, -1, false, {"a", "b", "c"}, 0},
        {"shuffled, kept first", {"a", "b", "c", "d"}, u"c"_s, -1, true, {"c", "b", "d", "a"}, 0},
        // The second a is the kept copy: the first one goes into the shuffled rest.
        {"repeated, the named copy", {"a", "b", "a"}, u"a"_s, 2, false, {"a", "b", "a"}, 2},
        {"repeated, shuffled", {"a", "b", "a"}, u"a"_s, 2, true, {"a", "b", "a"}, 0},
        {"index not holding the id", {"a", "b", "a"}, u"a"_s, 1, false, {"a", "b", "a"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PlayQueueModel model = modelOf({});
        model.installLocal(tracksOf(c.ordered));
        const PlayQueueModel::QueueEdit edit = model.reorder(c.kept, c.shuffle, c.keptIndex);
        EXPECT_FALSE(edit.emptied);
        EXPECT_EQ(idsOf(model.playbackQueue()), c.playOrder);
        EXPECT_EQ(edit.currentIndex, c.currentIndex);
        EXPECT_EQ(idsOf(model.orderedPlaybackQueue()), c.ordered) << "the canonical order stays";
    }

    // An empty canonical order empties the queue and makes it finite; the server link stays.
    PlayQueueModel model = modelOf({"a"});
    PlayQueueSnapshot empty;
    empty.id = 9;
    model.installSnapshot(empty);
    model.setContinuationMode(QueueContinuationMode::plexArtistStation);
    EXPECT_TRUE(model.reorder(u"a"_s, false).emptied);
    EXPECT_TRUE(model.playbackQueue().isEmpty());
    EXPECT_EQ(model.continuationMode(), QueueContinuationMode::finite);
    EXPECT_EQ(model.playQueueID(), 9);
}

TEST(PlayQueueModelTest, RemovalByPositionKeepsBothOrdersInStep)
{
    struct Case {
        const char *name;
        QStringList ordered;
        QStringList playOrder;
        int current;
        int removed;
        QStringList orderedAfter;
        QStringList playOrderAfter;
        int currentAfter;
        bool wasCurrent;
    };
    const QList<Case> cases{
        {"before the current", {"a", "b", "c"}, {"a", "b", "c"}, 2, 0, {"b", "c"}, {"b", "c"}, 1, false},
        {"after the current", {"a", "b", "c"}, {"a", "b", "c"}, 0, 2, {"a", "b"}, {"a", "b"}, 0, false},
        {"the current", {"a", "b", "c"}, {"a", "b", "c"}, 1, 1, {"a", "c"}, {"a", "c"}, 1, true},
        {"the current last", {"a", "b", "c"}, {"a", "b", "c"}, 2, 2, {"a", "b"}, {"a", "b"}, 1, true},
        // The second a in play order is the second a of the canonical order too.
        {"a repeated track by rank",
         {"a", "b", "a", "c"},
         {"b", "a", "c", "a"},
         0,
         3,
         {"a", "b", "c"},
         {"b", "a", "c"},
         0,
         false},
        {"the copy, not the current", {"a", "b", "a"}, {"a", "b", "a"}, 0, 2, {"a", "b"}, {"a", "b"}, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PlayQueueModel model = modelOf(c.playOrder, c.current);
        model.setOrderedPlaybackQueue(tracksOf(c.ordered));
        const PlayQueueModel::Removal removal = model.removeAt(c.removed);
        EXPECT_EQ(idsOf(model.orderedPlaybackQueue()), c.orderedAfter);
        EXPECT_EQ(idsOf(model.playbackQueue()), c.playOrderAfter);
        EXPECT_EQ(removal.currentIndex, c.currentAfter);
        EXPECT_EQ(removal.wasCurrent, c.wasCurrent);
        EXPECT_FALSE(removal.emptied);
    }
    PlayQueueModel single = modelOf({"a"});
    EXPECT_TRUE(single.removeAt(0).emptied);
}

TEST(PlayQueueModelTest, MovesAndInsertsLandWhereTheListAsks)
{
    struct Move {
        int source;
        int target; // in front of this index; the size means the end
        QStringList order;
    };
    for (const Move &m : {Move{4, 2, {"a", "b", "e", "c", "d"}}, Move{2, 5, {"a", "b", "d", "e", "c"}},
                          Move{2, 4, {"a", "b", "d", "c", "e"}}, Move{3, 9, {"a", "b", "c", "e", "d"}},
                          Move{2, 3, {"a", "b", "c", "d", "e"}}}) {
        // Alone, the play order is edited in place; while another holder (a save under way)
        // keeps it, that holder's list stays as it was.
        for (const bool shared : {false, true}) {
            SCOPED_TRACE(
                (QString::number(m.source * 10 + m.target) + (shared ? u" shared"_s : u" alone"_s)).toStdString());
            PlayQueueModel model = modelOf({"a", "b", "c", "d", "e"}, 1);
            model.setOrderedPlaybackQueue({});
            const QList<MediaTrack> kept = shared ? model.playbackQueue() : QList<MediaTrack>();
            const MediaTrack *data = model.playbackQueue().constData();
            const quint64 revision = model.playOrderRevision();
            model.move(m.source, m.target);
            EXPECT_EQ(idsOf(model.playbackQueue()), m.order);
            EXPECT_EQ(idsOf(model.orderedPlaybackQueue()), m.order);
            EXPECT_EQ(model.currentIndex(), 1);
            EXPECT_GT(model.playOrderRevision(), revision);
            if (shared)
                EXPECT_EQ(idsOf(kept), QStringList({"a", "b", "c", "d", "e"}));
            else
                EXPECT_EQ(model.playbackQueue().constData(), data);
        }
    }

    struct Insert {
        bool playNext;
        int canonicalIndex;
        QStringList order;
    };
    for (const Insert &i : {Insert{true, 1, {"a", "b", "x", "y", "c"}}, Insert{false, 1, {"a", "b", "c", "x", "y"}},
                            Insert{true, -1, {"a", "b", "c", "x", "y"}}}) {
        PlayQueueModel model = modelOf({"a", "b", "c"}, 1);
        model.insert(tracksOf({"x", "y"}), i.playNext, i.canonicalIndex);
        EXPECT_EQ(idsOf(model.orderedPlaybackQueue()), i.order);
    }

    // The current copy of a repeated track, unshuffled, is the one at the current index;
    // shuffled, the one the play order drew it from, also after a removal of the other copy.
    PlayQueueModel repeated = modelOf({"a", "b", "a"}, 2);
    EXPECT_EQ(repeated.currentCanonicalIndex(), 2);
    repeated.reorder(repeated.currentEntry(), true);
    repeated.setCurrentIndex(0);
    ASSERT_EQ(idsOf(repeated.playbackQueue()), QStringList({"a", "b", "a"}));
    EXPECT_EQ(repeated.currentCanonicalIndex(), 2);
    repeated.removeAt(2);
    EXPECT_EQ(idsOf(repeated.orderedPlaybackQueue()), QStringList({"b", "a"})) << "the other copy goes";
    EXPECT_EQ(repeated.currentCanonicalIndex(), 1);
    repeated = modelOf({"a", "b", "a"}, 2);
    EXPECT_EQ(repeated.entryIndex(u"a"_s, 2), 2);
    EXPECT_EQ(repeated.entryIndex(u"a"_s, 1), 0) << "a position that holds another track";

    PlayQueueModel cleared = modelOf({"a", "b", "c"}, 1);
    cleared.keepThroughCurrent(1);
    EXPECT_EQ(idsOf(cleared.playbackQueue()), QStringList({"a", "b"}));
    EXPECT_EQ(idsOf(cleared.orderedPlaybackQueue()), QStringList({"a", "b"}));
}

// A reader of the play order (the saved queue) replays the moves and removals since its own
// revision onto its copy and gets the play order of now; a play order replaced meanwhile, or
// one it has fallen too far behind, it must take whole.
TEST(PlayQueueModelTest, EditsSinceARevisionReplayToThePlayOrder)
{
    const QStringList start{"a", "b", "c", "d", "e", "f"};
    using Kind = PlayQueueModel::PlayOrderEdit::Kind;
    struct Step {
        Kind kind;
        int index;
        int target = 0;
    };
    struct Case {
        const char *name;
        QList<Step> steps;
    };
    for (const Case &c :
         {Case{"one move down", {{Kind::move, 2, 5}}}, Case{"one move to the end", {{Kind::move, 2, 6}}},
          Case{"moves both ways and removals",
               {{Kind::move, 5, 2}, {Kind::remove, 3}, {Kind::move, 2, 5}, {Kind::remove, 4}, {Kind::move, 3, 2}}},
          Case{"the last one removed, then a move", {{Kind::remove, 5}, {Kind::move, 4, 2}}}}) {
        SCOPED_TRACE(c.name);
        PlayQueueModel model = modelOf(start, 1);
        // Each reader starts at another revision: before every step, and at the end.
        QList<std::pair<quint64, QStringList>> readers;
        for (const Step &step : c.steps) {
            readers.append({model.playOrderRevision(), idsOf(model.playbackQueue())});
            if (step.kind == Kind::move)
                model.move(step.index, step.target);
            else
                model.removeAt(step.index);
        }
        readers.append({model.playOrderRevision(), idsOf(model.playbackQueue())});
        for (auto [revision, ids] : readers) {
            const std::optional<QList<PlayQueueModel::PlayOrderEdit>> edits = model.playOrderEditsSince(revision);
            ASSERT_TRUE(edits);
            for (const PlayQueueModel::PlayOrderEdit &edit : *edits)
                edit.applyTo(ids);
            EXPECT_EQ(ids, idsOf(model.playbackQueue())) << "from revision " << revision;
        }
    }

    // A replaced play order, and a reorder for the shuffle, have no edits to replay.
    PlayQueueModel replaced = modelOf(start, 1);
    quint64 before = replaced.playOrderRevision();
    replaced.move(4, 2);
    replaced.installLocalAsPlayed(tracksOf({"x", "y"}));
    EXPECT_EQ(replaced.playOrderEditsSince(before), std::nullopt);
    EXPECT_EQ(replaced.playOrderEditsSince(replaced.playOrderRevision()), QList<PlayQueueModel::PlayOrderEdit>());
    before = replaced.playOrderRevision();
    replaced.reorder(u"x"_s, true);
    EXPECT_EQ(replaced.playOrderEditsSince(before), std::nullopt);

    // A reader many hundred edits behind takes the play order whole; a recent one still replays.
    PlayQueueModel busy = modelOf(start, 0);
    const quint64 first = busy.playOrderRevision();
    QStringList recent;
    quint64 recentRevision = 0;
    for (int i = 0; i < 1000; ++i) {
        if (i == 990) {
            recentRevision = busy.playOrderRevision();
            recent = idsOf(busy.playbackQueue());
        }
        busy.move(1 + i % 5, 1 + (i * 3) % 6);
    }
    EXPECT_EQ(busy.playOrderEditsSince(first), std::nullopt);
    const auto recentEdits = busy.playOrderEditsSince(recentRevision);
    ASSERT_TRUE(recentEdits);
    for (const PlayQueueModel::PlayOrderEdit &edit : *recentEdits)
        edit.applyTo(recent);
    EXPECT_EQ(recent, idsOf(busy.playbackQueue()));
}

TEST(PlayQueueModelTest, TheServerLinkAndTheRequestWindow)
{
    PlayQueueModel model = modelOf({});
    PlayQueueSnapshot snapshot;
    snapshot.id = 7;
    snapshot.version = 3;
    snapshot.totalCount = 40;
    snapshot.tracks = tracksOf({"a", "b"});
    model.installSnapshot(snapshot);
    model.reorder(std::nullopt, false);
    EXPECT_EQ(model.playQueueID(), 7);
    EXPECT_EQ(model.playQueueVersion(), 3);
    EXPECT_EQ(model.requestWindow(), 40);
    EXPECT_EQ(model.largestCount(), 40);

    // A client queue drops the link; its total is its length.
    model.installLocal(tracksOf({"a", "b", "c"}));
    model.reorder(std::nullopt, false);
    EXPECT_FALSE(model.playQueueID());
    EXPECT_FALSE(model.playQueueVersion());
    EXPECT_EQ(model.requestWindow(), 3);
    EXPECT_EQ(model.continuationMode(), QueueContinuationMode::finite);
    EXPECT_TRUE(model.isIndexInside());
    EXPECT_FALSE(model.isOnLastTrack());
    EXPECT_EQ(model.next()->id, u"b"_s);
}

} // namespace
} // namespace lunavo
