/*
 * Checks how dragging a row of the play queue turns hovers into a preview order and a drop into
 * one move request. PlayQueueListModel supplies the rows, and QueueDragModel works on that list
 * and reacts when it changes. Tests feed queues in through publish() and collect the requests in
 * moves, as the moved id with the id it goes in front of, or nullopt for the end. A drag runs from
 * startDrag() through hoverRow() to a drop or abandonDrag(); dropOnRow() is given no height within
 * the row, so the half comes from the hover before it.
 */
#include "views/PlayQueueListModel.h"
#include "views/QueueDragModel.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace Qt::StringLiterals;

namespace {

// Keeps the order and any repeated id, which the test with one track queued twice relies on.
QList<MediaTrack> tracksOf(const QStringList &ids)
{
    QList<MediaTrack> tracks;
    for (const QString &id : ids) {
        MediaTrack track;
        track.id = id;
        track.title = u"Song "_s + id;
        tracks.append(track);
    }
    return tracks;
}

// A queue of one played track, the current one and three upcoming, with the played row shown:
// rows p1, c, u1, u2, u3.
class QueueDragModelTest : public ::testing::Test {
protected:
    QueueDragModelTest()
    {
        publish({u"p1"_s, u"c"_s, u"u1"_s, u"u2"_s, u"u3"_s});
        list.togglePlayedTracks();
        // Stands in for the store: requests are written down but the queue is not changed, so a
        // test has to publish the new order itself to play a completed move.
        QObject::connect(&drag, &QueueDragModel::moveTrackRequested, &drag,
                         [this](const QString &id, const std::optional<QString> &before) {
                             moves.append({id, before});
                         });
    }

    // Sets all three inputs at once, so anything left out goes back to c as the current track and
    // an idle queue. Publishing the same ids again does not count as a change of the queue.
    void publish(const QStringList &ids, const QString &current = u"c"_s, bool busy = false)
    {
        PlayQueueListInputs inputs;
        inputs.visiblePlayQueue = tracksOf(ids);
        inputs.currentTrackID = current;
        inputs.isQueueOperationInProgress = busy;
        list.setInputs(inputs);
    }

    // Looks in the list's own order, not in the preview, so a row keeps its number while a drag is
    // shown. Gives -1 for a track that is folded away or absent, and the first row for an id
    // queued twice.
    int rowOf(const QString &id) const
    {
        const QList<MediaTrack> shown = list.displayedTracks();
        for (int row = 0; row < shown.size(); ++row)
            if (shown[row].id == id)
                return row;
        return -1;
    }

    // Declared before drag, which is built with its address and is destroyed ahead of it.
    PlayQueueListModel list;
    QueueDragModel drag{&list};
    QList<std::pair<QString, std::optional<QString>>> moves;
};

TEST_F(QueueDragModelTest, HoversBuildThePreviewFromTheDisplayedOrder)
{
    const QStringList displayed{u"p1"_s, u"c"_s, u"u1"_s, u"u2"_s, u"u3"_s};
    // In the first case u3 is taken out of p1, c, u1, u2, u3 and put back ahead of u1, as 10 lies
    // in the upper half. At 30 it goes behind u1. Over the current row both halves give the place
    // right after c, since nothing upcoming can go ahead of it. Only the played row refuses the
    // hover.
    const struct {
        const char *name;
        QString source;
        QString target;
        // Distance from the target row's top edge, not from the top of the list.
        double y;
        // An accepted hover may still leave the order as it was, as over the track's own row;
        // false means that the row is no place to drop on.
        bool accepted;
        QStringList preview;
    } cases[] = {
        {"last over first upcoming, upper half",
         u"u3"_s,
         u"u1"_s,
         10,
         true,
         {u"p1"_s, u"c"_s, u"u3"_s, u"u1"_s, u"u2"_s}},
        {"last over first upcoming, lower half",
         u"u3"_s,
         u"u1"_s,
         30,
         true,
         {u"p1"_s, u"c"_s, u"u1"_s, u"u3"_s, u"u2"_s}},
        // The rows are 48 high; the split lies 22 below the top edge, wherever that is.
        {"22 below the top counts as before", u"u3"_s, u"u1"_s, 22, true, {u"p1"_s, u"c"_s, u"u3"_s, u"u1"_s, u"u2"_s}},
        {"just past 22 is after", u"u3"_s, u"u1"_s, 22.5, true, {u"p1"_s, u"c"_s, u"u1"_s, u"u3"_s, u"u2"_s}},
        {"23, above the row's middle, is after",
         u"u3"_s,
         u"u1"_s,
         23,
         true,
         {u"p1"_s, u"c"_s, u"u1"_s, u"u3"_s, u"u2"_s}},
        {"over the current row, upper half", u"u3"_s, u"c"_s, 5, true, {u"p1"_s, u"c"_s, u"u3"_s, u"u1"_s, u"u2"_s}},
        {"over the current row, lower half", u"u3"_s, u"c"_s, 40, true, {u"p1"_s, u"c"_s, u"u3"_s, u"u1"_s, u"u2"_s}},
        {"first upcoming over the current row", u"u1"_s, u"c"_s, 5, true, displayed},
        {"over the last row, lower half", u"u1"_s, u"u3"_s, 40, true, {u"p1"_s, u"c"_s, u"u2"_s, u"u3"_s, u"u1"_s}},
        {"over its own row", u"u2"_s, u"u2"_s, 40, true, displayed},
        {"over a played row", u"u3"_s, u"p1"_s, 40, false, displayed},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(drag.startDrag(rowOf(c.source))) << c.name;
        // The preview exists as soon as the drag starts, equal to the displayed order, so rows
        // have a place before the first hover.
        EXPECT_EQ(drag.previewTrackIDs(), displayed) << c.name;
        EXPECT_EQ(drag.hoverRow(rowOf(c.target), c.y), c.accepted) << c.name;
        EXPECT_EQ(drag.previewTrackIDs(), c.preview) << c.name;
        EXPECT_EQ(drag.draggedTrackID(), c.source) << c.name;
        // Ends the drag without a move, so that the next case starts from the plain order. The
        // check after the loop then shows that hovering alone asks for nothing.
        drag.abandonDrag();
    }
    EXPECT_TRUE(moves.isEmpty());
}

TEST_F(QueueDragModelTest, OnlyUpcomingRowsStartADragAndNotWhileTheQueueIsBusy)
{
    // Neither the played row nor the current one can be moved; they keep their places while
    // upcoming tracks are reordered.
    EXPECT_FALSE(drag.startDrag(rowOf(u"p1"_s)));
    EXPECT_FALSE(drag.startDrag(rowOf(u"c"_s)));
    EXPECT_FALSE(drag.isDragging());

    ASSERT_TRUE(drag.startDrag(rowOf(u"u3"_s)));
    // Both spies start after the drag does, so they count what the republished queue causes and
    // nothing from the setup.
    QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
    QSignalSpy states(&list, &PlayQueueListModel::stateChanged);
    publish({u"p1"_s, u"c"_s, u"u1"_s, u"u2"_s, u"u3"_s}, u"c"_s, true);
    // Only the busy flag changed: the rows stay (a reset would take the dragged row's
    // delegate, and the drag with it, out of the list).
    EXPECT_EQ(resets.size(), 0);
    EXPECT_GE(states.size(), 1);
    EXPECT_TRUE(list.isQueueOperationInProgress());
    // The same ids: the drag under way goes on and can still be dropped.
    EXPECT_FALSE(drag.canDragRow(rowOf(u"u1"_s)));
    EXPECT_TRUE(drag.hoverRow(rowOf(u"u1"_s), 5));
    EXPECT_TRUE(drag.dropOnRow(rowOf(u"u1"_s)));
    EXPECT_EQ(moves, (QList<std::pair<QString, std::optional<QString>>>{{u"u3"_s, u"u1"_s}}));
}

TEST_F(QueueDragModelTest, DropMovesOneTrackAndThePreviewStaysUntilTheQueueShowsIt)
{
    QSignalSpy previewChanges(&drag, &QueueDragModel::previewChanged);
    ASSERT_TRUE(drag.startDrag(rowOf(u"u3"_s)));
    drag.hoverRow(rowOf(u"u1"_s), 10);
    drag.hoverRow(rowOf(u"u1"_s), 12); // resting on the same half writes nothing
    // One change for the start and one for the first hover. Heights 10 and 12 both lie in the
    // upper half of u1, so the second hover leaves the preview alone.
    EXPECT_EQ(previewChanges.size(), 2);
    // Rows slide to their preview places: u3 up to the first upcoming place.
    EXPECT_EQ(drag.previewPosition(rowOf(u"u3"_s)), 2);
    EXPECT_EQ(drag.previewPosition(rowOf(u"u1"_s)), 3);

    // The drop clears the dragged id but keeps the preview. Dropping both would make the rows jump
    // back to the old order until the queue reports the new one.
    ASSERT_TRUE(drag.dropOnRow(rowOf(u"u1"_s)));
    EXPECT_EQ(moves, (QList<std::pair<QString, std::optional<QString>>>{{u"u3"_s, u"u1"_s}}));
    EXPECT_FALSE(drag.isDragging());
    const QStringList dropped{u"p1"_s, u"c"_s, u"u3"_s, u"u1"_s, u"u2"_s};
    EXPECT_EQ(drag.previewTrackIDs(), dropped);

    // A second drop of the same drag finds no dragged id.
    EXPECT_FALSE(drag.dropOnRow(rowOf(u"u1"_s)));
    EXPECT_EQ(moves.size(), 1);

    // The queue now has the order the preview showed, so the preview is no longer needed. With
    // none left, a row's place is its own number again: 2 gives 2.
    publish(dropped);
    EXPECT_TRUE(drag.previewTrackIDs().isEmpty());
    EXPECT_EQ(drag.previewPosition(2), 2);
}

TEST_F(QueueDragModelTest, DropAtTheEndHasNoFollowingTrack)
{
    ASSERT_TRUE(drag.startDrag(rowOf(u"u1"_s)));
    // 43 is in the lower half of the last row, so u1 lands behind u3. No track follows it there,
    // and the request says so with nullopt.
    drag.hoverRow(rowOf(u"u3"_s), 43);
    ASSERT_TRUE(drag.dropOnRow(rowOf(u"u3"_s)));
    EXPECT_EQ(moves, (QList<std::pair<QString, std::optional<QString>>>{{u"u1"_s, std::nullopt}}));
}

TEST_F(QueueDragModelTest, FirstUpcomingDroppedOnTheCurrentRowKeepsTheOrder)
{
    ASSERT_TRUE(drag.startDrag(rowOf(u"u1"_s)));
    drag.hoverRow(rowOf(u"c"_s), 30);
    ASSERT_TRUE(drag.dropOnRow(rowOf(u"c"_s)));
    // Dropped on c, u1 takes the place right after it, where it already was. A request is still
    // made, naming the track that follows in the preview, u2.
    EXPECT_EQ(moves, (QList<std::pair<QString, std::optional<QString>>>{{u"u1"_s, u"u2"_s}}));
}

TEST_F(QueueDragModelTest, DragsThatEndWithoutAMoveRestoreTheOrder)
{
    const struct {
        const char *name;
        // Gets the played row as an argument because the row has to be looked up in the fixture;
        // the two endings without a target row ignore it.
        std::function<void(QueueDragModel &, int)> end;
    } endings[] = {
        {"drop on the list's background", [](QueueDragModel &d, int) { d.dropOutside(); }},
        {"released outside the panel", [](QueueDragModel &d, int) { d.abandonDrag(); }},
        {"drop on a played row",
         [](QueueDragModel &d, int playedRow) {
             // A played row refuses the drop, so no move is recorded; abandonDrag() then ends the
             // gesture, and the checks in the loop look at the state after both calls.
             EXPECT_FALSE(d.dropOnRow(playedRow));
             d.abandonDrag();
         }},
    };
    for (const auto &ending : endings) {
        ASSERT_TRUE(drag.startDrag(rowOf(u"u3"_s))) << ending.name;
        drag.hoverRow(rowOf(u"u1"_s), 5);
        ending.end(drag, rowOf(u"p1"_s));
        EXPECT_FALSE(drag.isDragging()) << ending.name;
        EXPECT_TRUE(drag.previewTrackIDs().isEmpty()) << ending.name;
        EXPECT_EQ(drag.previewPosition(rowOf(u"u3"_s)), rowOf(u"u3"_s)) << ending.name;
    }
    EXPECT_TRUE(moves.isEmpty());
}

TEST_F(QueueDragModelTest, AQueueChangeDuringADragEndsIt)
{
    // The last change has the same tracks and the same count, so a comparison that ignored the
    // order would miss it. A preview built on the old order could otherwise ask for a move that no
    // longer fits the queue.
    const struct {
        const char *name;
        QStringList ids;
        QString current;
    } changes[] = {
        {"a track removed", {u"p1"_s, u"c"_s, u"u1"_s, u"u3"_s}, u"c"_s},
        {"a track added", {u"p1"_s, u"c"_s, u"u1"_s, u"u2"_s, u"u3"_s, u"u4"_s}, u"c"_s},
        {"the same tracks in a new order", {u"p1"_s, u"c"_s, u"u2"_s, u"u1"_s, u"u3"_s}, u"c"_s},
    };
    for (const auto &change : changes) {
        // Takes back the change of the case before, so that each drag starts from the same five
        // tracks.
        publish({u"p1"_s, u"c"_s, u"u1"_s, u"u2"_s, u"u3"_s});
        ASSERT_TRUE(drag.startDrag(rowOf(u"u3"_s))) << change.name;
        drag.hoverRow(rowOf(u"u1"_s), 5);
        publish(change.ids, change.current);
        EXPECT_FALSE(drag.isDragging()) << change.name;
        EXPECT_TRUE(drag.previewTrackIDs().isEmpty()) << change.name;
        // The rest of that drag does nothing.
        EXPECT_FALSE(drag.hoverRow(rowOf(u"u1"_s), 5)) << change.name;
        EXPECT_FALSE(drag.dropOnRow(rowOf(u"u1"_s))) << change.name;
    }
    EXPECT_TRUE(moves.isEmpty());
}

TEST_F(QueueDragModelTest, ADragFollowsItsRowsWhenRowsComeAndGoElsewhere)
{
    // The played rows folded, as the list starts. u3 is dragged and held over a row; then the
    // rows change around it without the queue's tracks changing.
    struct Case {
        const char *name;
        // Hovered in its upper half before the change, which sets the place that the drag has to
        // keep.
        QString hoveredID;
        std::function<void()> change;
        // The order expected right after the change, made of the rows shown at that moment: p1 and
        // c are missing when they are folded.
        QStringList preview;
    };
    // In the first case the rows are c, u1, u2, u3 and the hover gives c, u1, u3, u2. When u1
    // becomes current, c folds away and u1, u3, u2 is left. In the second the hover gives c, u3,
    // u1, u2, but u3 may not stand ahead of the new current track, so it moves behind u1.
    const QList<Case> cases{
        {"the track ended: the old current row folds away",
         u"u2"_s,
         [&] {
             publish({u"p1"_s, u"c"_s, u"u1"_s, u"u2"_s, u"u3"_s}, u"u1"_s);
         },
         {u"u1"_s, u"u3"_s, u"u2"_s}},
        // The dragged row was shown right after c; the new current track comes first.
        {"the track ended under the dragged row's place",
         u"u1"_s,
         [&] {
             publish({u"p1"_s, u"c"_s, u"u1"_s, u"u2"_s, u"u3"_s}, u"u1"_s);
         },
         {u"u1"_s, u"u3"_s, u"u2"_s}},
        {"Previous: the played track is current again",
         u"u2"_s,
         [&] {
             publish({u"p1"_s, u"c"_s, u"u1"_s, u"u2"_s, u"u3"_s}, u"p1"_s);
         },
         {u"p1"_s, u"c"_s, u"u1"_s, u"u3"_s, u"u2"_s}},
        {"the played rows unfolded",
         u"u2"_s,
         [&] { list.togglePlayedTracks(); },
         {u"p1"_s, u"c"_s, u"u1"_s, u"u3"_s, u"u2"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        publish({u"p1"_s, u"c"_s, u"u1"_s, u"u2"_s, u"u3"_s});
        // The fixture's constructor unfolds the played rows, so the first pass has to fold them.
        // Publishing comes before this and makes c current again.
        if (list.showsPlayedTracks())
            list.togglePlayedTracks();
        moves.clear();
        ASSERT_TRUE(drag.startDrag(rowOf(u"u3"_s)));
        ASSERT_TRUE(drag.hoverRow(rowOf(c.hoveredID), 5));
        c.change();
        ASSERT_TRUE(drag.isDragging()) << "the drag under way ended";
        // The drag follows the track and not a row number: u3 starts in row 3, is in row 2 once c
        // has folded away, and in row 4 when p1 is shown again.
        EXPECT_EQ(drag.draggedRow(), rowOf(u"u3"_s));
        EXPECT_EQ(drag.draggedTrackID(), u"u3"_s);
        EXPECT_EQ(drag.previewTrackIDs(), c.preview);
        EXPECT_EQ(drag.previewPosition(rowOf(u"u3"_s)), c.preview.indexOf(u"u3"_s));
        EXPECT_EQ(drag.previewPosition(rowOf(u"u2"_s)), c.preview.indexOf(u"u2"_s));
        // It goes on from where it is: hovering and dropping act on the rows as they stand.
        EXPECT_TRUE(drag.hoverRow(rowOf(u"u2"_s), 5));
        EXPECT_TRUE(drag.dropOnRow(rowOf(u"u2"_s)));
        // The upper half of u2 gives the same request in each case, whatever the rows looked like
        // before, because it is built from ids.
        EXPECT_EQ(moves, (QList<std::pair<QString, std::optional<QString>>>{{u"u3"_s, u"u2"_s}}));
    }

    // The dragged track itself starts playing: no longer upcoming, its drag ends.
    publish({u"p1"_s, u"c"_s, u"u1"_s, u"u2"_s, u"u3"_s});
    ASSERT_TRUE(drag.startDrag(rowOf(u"u1"_s)));
    // The tracks and their order are unchanged here, and the new current track alone ends the
    // drag. This differs from the cases above, where the dragged track stayed upcoming.
    publish({u"p1"_s, u"c"_s, u"u1"_s, u"u2"_s, u"u3"_s}, u"u1"_s);
    EXPECT_FALSE(drag.isDragging());
    EXPECT_TRUE(drag.previewTrackIDs().isEmpty());
    EXPECT_FALSE(drag.dropOnRow(rowOf(u"u2"_s)));
}

TEST_F(QueueDragModelTest, ATrackQueuedTwiceDragsAsUsual)
{
    // No track is played here, so rows 0 to 4 are c, u1, x, u2, x. Looking up places by id alone
    // would give both rows of x the same one.
    publish({u"c"_s, u"u1"_s, u"x"_s, u"u2"_s, u"x"_s});
    ASSERT_TRUE(drag.startDrag(rowOf(u"u2"_s)));
    drag.hoverRow(rowOf(u"u1"_s), 5);
    EXPECT_EQ(drag.previewTrackIDs(), (QStringList{u"c"_s, u"u2"_s, u"u1"_s, u"x"_s, u"x"_s}));
    EXPECT_EQ(drag.reorderedPreviewIDs({u"c"_s, u"u1"_s, u"x"_s, u"u2"_s, u"x"_s}),
              (QStringList{u"c"_s, u"u2"_s, u"u1"_s, u"x"_s, u"x"_s}));
    // Every row has a place of its own, both rows of x included.
    const QList<int> positions{drag.previewPosition(0), drag.previewPosition(1), drag.previewPosition(2),
                               drag.previewPosition(3), drag.previewPosition(4)};
    // Read by row: c stays at 0, u1 moves to 2, the first x to 3, u2 up to 1, and the second x
    // stays at 4. The places are all different, so no two rows would be drawn on top of each
    // other.
    EXPECT_EQ(positions, (QList<int>{0, 2, 3, 1, 4}));
    ASSERT_TRUE(drag.dropOnRow(1));
    EXPECT_EQ(moves, (QList<std::pair<QString, std::optional<QString>>>{{u"u2"_s, u"u1"_s}}));
}

} // namespace
