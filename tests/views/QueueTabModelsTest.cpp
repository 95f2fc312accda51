/*
 * Feeds whole input snapshots to the play queue list and checks both the rows it shows and the row
 * signals it sends, because a persistent index, and a drag relying on it, would not survive a
 * reset. The import tests put scripted results behind the file dialog and the drop, and follow
 * them to the card, the notice or the recorded calls of a fake queue. Time comes from a
 * ManualClock that the tests advance themselves, so delays are checked to the millisecond. Row
 * signals are recorded once the starting state is set, which keeps the setup out of the expected
 * lines.
 */
#include "ViewModelsTestSupport.h"
#include "support/Await.h"
#include "views/PlayQueueListModel.h"
#include "views/QueueDragModel.h"
#include "views/QueueImportModel.h"

#include <QAbstractItemModelTester>
#include <gtest/gtest.h>

// The queue tab's models: the play queue list as the queue changes under it, and the import of
// local files into the queue.
using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

MediaTrack track(const QString &id, std::optional<qint64> durationMs = std::nullopt)
{
    MediaTrack t;
    t.id = id;
    t.title = u"Title "_s + id;
    t.albumName = u"Album"_s;
    t.durationMilliseconds = durationMs;
    return t;
}

// Play queue list

struct QueueListFixture : ::testing::Test {
    ManualClock clock;
    PlayQueueListModel list{clock};

    // Starts from the inputs the list holds now and replaces the tracks and the current id. Other
    // inputs carry over between calls, among them currentQueueIndex, so a test that sets one has
    // to reckon with it later.
    void setQueue(QList<MediaTrack> tracks, std::optional<QString> current)
    {
        PlayQueueListInputs inputs = list.inputs();
        inputs.visiblePlayQueue = std::move(tracks);
        inputs.currentTrackID = std::move(current);
        list.setInputs(inputs);
    }
    // Everything is compared as text: a bool role reads true or false, and a row without a number
    // reads as an empty string.
    QStringList rows(int role) const
    {
        QStringList values;
        for (int row = 0; row < list.rowCount(); ++row)
            values.append(list.data(list.index(row), role).toString());
        return values;
    }
};

TEST_F(QueueListFixture, NumbersFromTheCurrentTrackAndFoldsPlayedTracks)
{
    // Track 4 is at index 3, so the three tracks before it are folded away and it becomes row 0
    // with number 1. 185,000 ms is 3 minutes 5 seconds; 3,723,000 ms is 1 hour, 2 minutes and 3
    // seconds.
    setQueue({track(u"1"_s), track(u"2"_s), track(u"3"_s), track(u"4"_s, 185'000), track(u"5"_s, 3'723'000)}, u"4"_s);
    EXPECT_EQ(list.currentTrackIndex(), 3);
    EXPECT_TRUE(list.showsPlayedTracksButton());
    EXPECT_EQ(rows(PlayQueueListModel::TrackIDRole), (QStringList{u"4"_s, u"5"_s}));
    EXPECT_EQ(rows(PlayQueueListModel::NumberRole), (QStringList{u"1"_s, u"2"_s}));
    EXPECT_EQ(rows(PlayQueueListModel::DurationRole), (QStringList{u"3:05"_s, u"1:02:03"_s}));
    EXPECT_TRUE(list.canClearUpcomingTracks());

    list.togglePlayedTracks();
    // Unfolding brings the played tracks back without numbers and leaves the current track at 1,
    // so numbering does not depend on the fold. The current track itself does not count as
    // upcoming.
    EXPECT_EQ(rows(PlayQueueListModel::TrackIDRole).size(), 5);
    EXPECT_EQ(rows(PlayQueueListModel::NumberRole), (QStringList{QString(), QString(), QString(), u"1"_s, u"2"_s}));
    EXPECT_EQ(rows(PlayQueueListModel::IsUpcomingRole),
              (QStringList{u"false"_s, u"false"_s, u"false"_s, u"false"_s, u"true"_s}));

    QStringList selected;
    QObject::connect(&list, &PlayQueueListModel::selectTrackRequested, [&](const QString &id) { selected << id; });
    list.selectTrack(1, u"2"_s); // a played track: folds again, then plays it
    EXPECT_EQ(selected, QStringList{u"2"_s});
    EXPECT_FALSE(list.showsPlayedTracks());
}

TEST_F(QueueListFixture, ARowActsOnTheTrackItShowedWhenPressedWhereverTheListMovedIt)
{
    QStringList removed;
    QStringList selected;
    QObject::connect(&list, &PlayQueueListModel::removeTrackRequested, [&](const QString &id) { removed << id; });
    QObject::connect(&list, &PlayQueueListModel::selectTrackRequested, [&](const QString &id) { selected << id; });
    const QList<MediaTrack> queue{track(u"1"_s), track(u"2"_s), track(u"3"_s), track(u"4"_s)};
    // The row passed to removeTrack stays 2 in all cases, as the press remembered it, while the
    // queue moves underneath. The id decides: in the second case row 2 holds track 4 by then, yet
    // track 3 is removed.
    struct Case {
        const char *label;
        std::optional<QString> currentAfterPress; // the track playing when the button is let go
        QStringList removed;
    };
    const Case cases[] = {
        {"the list stood still", u"1"_s, {u"3"_s}},
        // Track 1 ended: track 3 moved from row 2 to row 1, track 4 lies in row 2 now.
        {"the played track folded away", u"2"_s, {u"3"_s}},
        // The pressed track started playing meanwhile: it is no longer upcoming.
        {"the pressed track became current", u"3"_s, {}},
        {"the pressed track left the queue", std::nullopt, {}},
    };
    for (const Case &c : cases) {
        setQueue(queue, u"1"_s);
        removed.clear();
        // Row 2 showed track 3 at the press.
        ASSERT_EQ(list.data(list.index(2), PlayQueueListModel::TrackIDRole).toString(), u"3"_s);
        if (c.currentAfterPress)
            setQueue(queue, c.currentAfterPress);
        else
            setQueue({track(u"1"_s), track(u"2"_s), track(u"4"_s)}, u"1"_s);
        list.removeTrack(2, u"3"_s);
        EXPECT_EQ(removed, c.removed) << c.label;
    }

    // A title pressed before the list moved selects the track it showed.
    setQueue(queue, u"1"_s);
    setQueue(queue, u"2"_s);
    list.selectTrack(2, u"3"_s);
    EXPECT_EQ(selected, QStringList{u"3"_s});
}

TEST_F(QueueListFixture, EdgeCasesOfTheCurrentIndex)
{
    // No current track: every row from 1, none upcoming, nothing to clear, no fold button.
    setQueue({track(u"1"_s), track(u"2"_s)}, std::nullopt);
    EXPECT_EQ(rows(PlayQueueListModel::NumberRole), (QStringList{u"1"_s, u"2"_s}));
    EXPECT_FALSE(list.hasUpcomingTracks());
    EXPECT_FALSE(list.showsPlayedTracksButton());
    EXPECT_FALSE(list.isUpcomingTrack(u"2"_s));

    // Current first; current last.
    setQueue({track(u"1"_s), track(u"2"_s)}, u"1"_s);
    // The fold button needs a track before the current one, and clearing needs a track after it,
    // so the first and last positions are where each becomes unavailable.
    EXPECT_FALSE(list.showsPlayedTracksButton());
    EXPECT_EQ(rows(PlayQueueListModel::IsCurrentRole), (QStringList{u"true"_s, u"false"_s}));
    setQueue({track(u"1"_s), track(u"2"_s)}, u"2"_s);
    EXPECT_FALSE(list.canClearUpcomingTracks());

    // The same id twice: each row has its own number and state. Without the queue's index
    // the first copy is the current one; with it, the copy that plays.
    setQueue({track(u"x"_s), track(u"y"_s), track(u"x"_s)}, u"x"_s);
    // The id x matches index 0 first, so nothing is folded and the second x is an upcoming track
    // with number 3.
    EXPECT_EQ(rows(PlayQueueListModel::NumberRole), (QStringList{u"1"_s, u"2"_s, u"3"_s}));
    EXPECT_EQ(rows(PlayQueueListModel::IsCurrentRole), (QStringList{u"true"_s, u"false"_s, u"false"_s}));
    EXPECT_EQ(rows(PlayQueueListModel::IsUpcomingRole), (QStringList{u"false"_s, u"true"_s, u"true"_s}));
    PlayQueueListInputs second = list.inputs();
    // Index 2 names the second x, which turns the first x and y into played tracks. They are
    // folded at first, so the toggle below is needed to see all three rows.
    second.currentQueueIndex = 2;
    list.setInputs(second);
    list.togglePlayedTracks();
    EXPECT_EQ(rows(PlayQueueListModel::NumberRole), (QStringList{QString(), QString(), u"1"_s}));
    EXPECT_EQ(rows(PlayQueueListModel::IsCurrentRole), (QStringList{u"false"_s, u"false"_s, u"true"_s}));
    list.togglePlayedTracks();
    EXPECT_EQ(list.relativeQueueOrder(u"missing"_s), std::nullopt);

    // Empty states by source.
    setQueue({}, std::nullopt);
    EXPECT_EQ(list.emptyStateText(),
              u"Start playback from an album, playlist, or station to create an editable queue."_s);
    list.setLocalMode(true);
    EXPECT_EQ(list.emptyStateText(), u"No tracks in queue."_s);
}

// What the list told its views, one line per change of rows.
struct RowSignalLog {
    // The lambdas keep a pointer to this log and no receiver object ends the connections, so the
    // log must stay in place and the model must not change its rows once the log is gone.
    explicit RowSignalLog(QAbstractItemModel &model)
    {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex &, int first, int last) {
            lines << u"inserted %1-%2"_s.arg(first).arg(last);
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex &, int first, int last) {
            lines << u"removed %1-%2"_s.arg(first).arg(last);
        });
        // Qt gives the destination as the row to insert before, counted while the moved row is
        // still in its old place. A track going from row 1 to row 3 is therefore logged as moved 1
        // before 4.
        QObject::connect(&model, &QAbstractItemModel::rowsMoved,
                         [this](const QModelIndex &, int first, int, const QModelIndex &, int to) {
                             lines << u"moved %1 before %2"_s.arg(first).arg(to);
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { lines << u"reset"_s; });
    }
    QStringList lines;
};

QList<MediaTrack> tracksNamed(const QString &ids)
{
    QList<MediaTrack> tracks;
    for (const QString &id : ids.split(u' ', Qt::SkipEmptyParts))
        tracks.append(track(id));
    return tracks;
}

TEST_F(QueueListFixture, QueueChangesReachTheViewAsRowChangesNeverAsAReset)
{
    // A single moved track is reported as a move. Where one move does not explain the change, as
    // when u1 and u3 trade places around u2, the span from the first to the last difference is
    // removed and inserted again, u2 included.
    const struct {
        const char *name;
        QString before;
        QString current;
        // The same track change looks different with this flag. When c ends and u1 plays, the
        // folded list loses row 0, while the unfolded list keeps its rows and sends no row signal.
        bool showsPlayed;
        QString after;
        QString currentAfter;
        // Counts shown rows, not queue positions. In the cleared case the queue is p c u1 u2 u3
        // with p folded, so u1 to u3 are rows 1-3 and not 2-4.
        QStringList signalLines;
        QString rowsAfter;
    } cases[] = {
        {"an upcoming track moved down",
         u"c u1 u2 u3 u4"_s,
         u"c"_s,
         false,
         u"c u2 u3 u1 u4"_s,
         u"c"_s,
         {u"moved 1 before 4"_s},
         u"c u2 u3 u1 u4"_s},
        {"an upcoming track moved up",
         u"c u1 u2 u3 u4"_s,
         u"c"_s,
         false,
         u"c u4 u1 u2 u3"_s,
         u"c"_s,
         {u"moved 4 before 1"_s},
         u"c u4 u1 u2 u3"_s},
        {"tracks added at the end",
         u"c u1 u2"_s,
         u"c"_s,
         false,
         u"c u1 u2 s1 s2"_s,
         u"c"_s,
         {u"inserted 3-4"_s},
         u"c u1 u2 s1 s2"_s},
        {"an upcoming track removed",
         u"c u1 u2 u3"_s,
         u"c"_s,
         false,
         u"c u1 u3"_s,
         u"c"_s,
         {u"removed 2-2"_s},
         u"c u1 u3"_s},
        {"the upcoming tracks cleared", u"p c u1 u2 u3"_s, u"c"_s, false, u"p c"_s, u"c"_s, {u"removed 1-3"_s}, u"c"_s},
        {"the track ended, played tracks folded",
         u"p c u1 u2"_s,
         u"c"_s,
         false,
         u"p c u1 u2"_s,
         u"u1"_s,
         {u"removed 0-0"_s},
         u"u1 u2"_s},
        {"the track ended, played tracks shown",
         u"p c u1 u2"_s,
         u"c"_s,
         true,
         u"p c u1 u2"_s,
         u"u1"_s,
         {},
         u"p c u1 u2"_s},
        {"previous track, played tracks folded",
         u"p c u1"_s,
         u"c"_s,
         false,
         u"p c u1"_s,
         u"p"_s,
         {u"inserted 0-0"_s},
         u"p c u1"_s},
        {"another queue",
         u"c u1 u2"_s,
         u"c"_s,
         false,
         u"a b"_s,
         u"a"_s,
         {u"removed 0-2"_s, u"inserted 0-1"_s},
         u"a b"_s},
        {"two tracks swapped",
         u"c u1 u2 u3 u4"_s,
         u"c"_s,
         false,
         u"c u3 u2 u1 u4"_s,
         u"c"_s,
         {u"removed 1-3"_s, u"inserted 1-3"_s},
         u"c u3 u2 u1 u4"_s},
        {"the queue emptied", u"c u1"_s, u"c"_s, false, QString(), QString(), {u"removed 0-1"_s}, QString()},
        {"a track queued twice, its later copy removed",
         u"x c x u1"_s,
         u"c"_s,
         false,
         u"x c u1"_s,
         u"c"_s,
         {u"removed 1-1"_s},
         u"c u1"_s},
    };
    for (const auto &c : cases) {
        PlayQueueListModel model(clock);
        // The tester checks the model against Qt's rules as it changes and aborts the run on a
        // violation, which catches inconsistencies that the logged ranges alone would not show.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        PlayQueueListInputs inputs;
        inputs.visiblePlayQueue = tracksNamed(c.before);
        inputs.currentTrackID = c.current;
        model.setInputs(inputs);
        if (c.showsPlayed)
            model.togglePlayedTracks();
        RowSignalLog log(model);
        inputs.visiblePlayQueue = tracksNamed(c.after);
        // An empty name in the table stands for no current track. Passed on as it is, it would be
        // an id to look for.
        inputs.currentTrackID = c.currentAfter.isEmpty() ? std::nullopt : std::optional(c.currentAfter);
        model.setInputs(inputs);
        EXPECT_EQ(log.lines, c.signalLines) << c.name;
        QStringList shown;
        for (int row = 0; row < model.rowCount(); ++row)
            shown << model.data(model.index(row), PlayQueueListModel::TrackIDRole).toString();
        EXPECT_EQ(shown.join(u' '), c.rowsAfter) << c.name;
    }
}

// The queue edits its own list in place when nothing else holds it, as the queue manager does;
// the list shown follows each edit with the rows moved, removed or inserted, in a list of its
// own equal to the queue's, so that the queue's next edit again needs no copy of every track.
// The row of a drag under way elsewhere keeps its index throughout.
TEST_F(QueueListFixture, TheListShownFollowsEachEditWithoutHoldingTheQueuesList)
{
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QueueDragModel drag(&list);
    QList<MediaTrack> queue = tracksNamed(u"p c u1 u2 u3 u4 u5"_s);
    // Assigning the queue shares its storage until one side changes it or lets go. The local
    // inputs are gone when the lambda returns, so the isDetached checks afterwards show whether
    // the list itself still shares the queue's storage.
    const auto publish = [&] {
        PlayQueueListInputs inputs;
        inputs.visiblePlayQueue = queue;
        inputs.currentTrackID = u"c"_s;
        inputs.currentQueueIndex = 1;
        list.setInputs(std::move(inputs));
    };
    publish();
    ASSERT_TRUE(drag.startDrag(5));
    // A persistent index follows its row through moves, inserts and removals elsewhere, but turns
    // invalid on a reset or when its own row is removed. It therefore reveals whether u5 was ever
    // taken out and put back.
    const QPersistentModelIndex dragged = list.index(5);
    // The target is counted before the track is taken out, so a move down has to subtract one.
    // moveTo(2, 5) on p c u1 u2 u3 u4 u5 takes u1 from 2 and inserts it at 4, giving p c u2 u3 u1
    // u4 u5.
    const auto moveTo = [](int from, int before) {
        return [from, before](QList<MediaTrack> &tracks) {
            const MediaTrack moved = tracks.takeAt(from);
            tracks.insert(before > from ? before - 1 : before, moved);
        };
    };
    // The edits build on one another, so their order matters. The fourth step adds s1 twice and
    // the fifth moves the second copy, shown in row 2, so equal ids have to be told apart by
    // position.
    const struct {
        const char *name;
        std::function<void(QList<MediaTrack> &)> edit;
        QString rows;
        QStringList signalLines;
    } steps[] = {
        {"moved down", moveTo(2, 5), u"c u2 u3 u1 u4 u5"_s, {u"moved 1 before 4"_s}},
        {"moved up", moveTo(5, 2), u"c u4 u2 u3 u1 u5"_s, {u"moved 4 before 1"_s}},
        {"removed", [](QList<MediaTrack> &tracks) { tracks.removeAt(4); }, u"c u4 u2 u1 u5"_s, {u"removed 3-3"_s}},
        {"inserted after the current track",
         [](QList<MediaTrack> &tracks) { tracks.insert(2, 2, track(u"s1"_s)); },
         u"c s1 s1 u4 u2 u1 u5"_s,
         {u"inserted 1-2"_s}},
        {"moved to the end", moveTo(3, 8), u"c s1 u4 u2 u1 u5 s1"_s, {u"moved 2 before 7"_s}},
        {"retitled", [](QList<MediaTrack> &tracks) { tracks[4].title = u"Another"_s; }, u"c s1 u4 u2 u1 u5 s1"_s, {}},
    };
    RowSignalLog log(list);
    for (int i = 0; i < int(std::size(steps)); ++i) {
        const auto &step = steps[i];
        SCOPED_TRACE(step.name);
        // The first edit finds the list shown sharing the queue's list; none after it does.
        if (i > 0) {
            EXPECT_TRUE(queue.isDetached());
        }
        step.edit(queue);
        log.lines.clear();
        publish();
        EXPECT_EQ(log.lines, step.signalLines);
        EXPECT_EQ(rows(PlayQueueListModel::TrackIDRole).join(u' '), step.rows);
        EXPECT_EQ(list.inputs().visiblePlayQueue, queue);
        ASSERT_TRUE(dragged.isValid());
        // No step edits u5 itself, yet its row shifts with its neighbours: 5, 5, 4, 6, 5 and 5
        // after the six steps.
        EXPECT_EQ(dragged.data(PlayQueueListModel::TrackIDRole).toString(), u"u5"_s);
    }
    EXPECT_TRUE(queue.isDetached());
    // Queue position 4, retitled in the last step, is shown row 3 because p is folded. That step
    // expects no row lines, as a new title moves nothing.
    EXPECT_EQ(rows(PlayQueueListModel::TitleRole).at(3), u"Another"_s);
}

TEST_F(QueueListFixture, FoldingThePlayedTracksInsertsAndRemovesTheirRows)
{
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    setQueue(tracksNamed(u"p1 p2 c u1"_s), u"c"_s);
    RowSignalLog log(list);
    list.togglePlayedTracks();
    list.togglePlayedTracks();
    list.togglePlayedTracks();
    list.selectTrack(0, u"p1"_s); // folds before it asks for the track
    EXPECT_EQ(log.lines, (QStringList{u"inserted 0-1"_s, u"removed 0-1"_s, u"inserted 0-1"_s, u"removed 0-1"_s}));
}

TEST_F(QueueListFixture, ATrackShownOtherwiseChangesInPlaceAndNumbersFollowTheCurrentTrack)
{
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    setQueue(tracksNamed(u"p c u1 u2"_s), u"c"_s);
    list.togglePlayedTracks();
    RowSignalLog log(list);
    QList<std::pair<int, int>> changed;
    QObject::connect(&list, &QAbstractItemModel::dataChanged, [&](const QModelIndex &from, const QModelIndex &to) {
        changed.append({from.row(), to.row()});
    });
    QList<MediaTrack> renamed = tracksNamed(u"p c u1 u2"_s);
    renamed[2].title = u"Another title"_s;
    setQueue(renamed, u"u1"_s);
    EXPECT_TRUE(log.lines.isEmpty());
    // The retitled track is reported first, as row 2 alone. The second range covers all four rows
    // because the step from c to u1 shifts the numbers: c goes from 1 to none, u1 from 2 to 1 and
    // u2 from 3 to 2.
    EXPECT_EQ(changed, (QList<std::pair<int, int>>{{2, 2}, {0, 3}}));
    EXPECT_EQ(rows(PlayQueueListModel::TitleRole).at(2), u"Another title"_s);
    EXPECT_EQ(rows(PlayQueueListModel::NumberRole), (QStringList{QString(), QString(), u"1"_s, u"2"_s}));
}

// A drag keeps its row while the queue moves on around it: the view's delegate for the row
// (and the drag it runs) lives as long as the row's index does.
TEST_F(QueueListFixture, ADragUnderWayKeepsItsRowWhenTheTrackEndsOrTheQueueChangesElsewhere)
{
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QueueDragModel drag(&list);
    setQueue(tracksNamed(u"p c u1 u2 u3"_s), u"c"_s);
    // With the played tracks unfolded, c keeps its row when it ends, so u3 stays in row 4. Folded,
    // row 0 would go and u3 would move up.
    list.togglePlayedTracks();
    ASSERT_TRUE(drag.startDrag(4));
    const QPersistentModelIndex dragged = list.index(4);
    RowSignalLog log(list);

    // The track ends: the next one plays, the rows stay where they are.
    setQueue(tracksNamed(u"p c u1 u2 u3"_s), u"u1"_s);
    EXPECT_TRUE(log.lines.isEmpty());
    ASSERT_TRUE(dragged.isValid());
    EXPECT_EQ(dragged.data(PlayQueueListModel::TrackIDRole).toString(), u"u3"_s);
    EXPECT_TRUE(drag.isDragging());
    EXPECT_TRUE(drag.hoverRow(3, 5));
    // Hovering row 3, where u2 lies, puts the dragged u3 in front of it. The preview lists the
    // whole queue, played tracks included.
    EXPECT_EQ(drag.previewTrackIDs(), (QStringList{u"p"_s, u"c"_s, u"u1"_s, u"u3"_s, u"u2"_s}));

    // Tracks join at the end: the drag ends (its preview no longer matches), its row stays.
    setQueue(tracksNamed(u"p c u1 u2 u3 s1"_s), u"u1"_s);
    EXPECT_EQ(log.lines, QStringList{u"inserted 5-5"_s});
    ASSERT_TRUE(dragged.isValid());
    EXPECT_EQ(dragged.row(), 4);
}

TEST_F(QueueListFixture, TheBusyIndicatorLingersAQuarterSecond)
{
    list.appear();
    EXPECT_FALSE(list.isQueueActivityIndicatorVisible());
    PlayQueueListInputs inputs;
    inputs.isQueueOperationInProgress = true;
    list.setInputs(inputs);
    EXPECT_TRUE(list.isQueueActivityIndicatorVisible());
    EXPECT_FALSE(list.canClearUpcomingTracks());
    clock.advance(100);
    // Going idle at 100 ms would hide the indicator at 350 ms. Becoming busy again at 200 ms has
    // to cancel that, which the check at 500 ms shows.
    inputs.isQueueOperationInProgress = false;
    list.setInputs(inputs);
    clock.advance(100);
    inputs.isQueueReorderSyncInProgress = true; // busy again within the delay: stays on
    list.setInputs(inputs);
    clock.advance(300);
    EXPECT_TRUE(list.isQueueActivityIndicatorVisible());
    // Idle again at 500 ms, so the full 250 ms run from here: still visible at 749 ms, gone at 750
    // ms.
    inputs.isQueueReorderSyncInProgress = false;
    list.setInputs(inputs);
    clock.advance(249);
    EXPECT_TRUE(list.isQueueActivityIndicatorVisible());
    clock.advance(1);
    EXPECT_FALSE(list.isQueueActivityIndicatorVisible());
}

// Queue tab import

struct FakeImportTarget : LocalImportTarget {
    // By default the target takes local files and has nothing playing, the state in which an
    // import plays at once.
    bool localMode = true;
    bool current = false;
    QStringList calls;
    bool isLocalMode() const override { return localMode; }
    bool hasCurrentTrack() const override { return current; }
    void playLocalTracks(QList<MediaTrack> tracks) override { calls << u"play %1"_s.arg(tracks.size()); }
    void insertLocalTracksNext(QList<MediaTrack> tracks) override { calls << u"next %1"_s.arg(tracks.size()); }
    void appendLocalTracks(QList<MediaTrack> tracks) override { calls << u"append %1"_s.arg(tracks.size()); }
};

struct ImportFixture : ::testing::Test {
    ManualClock clock;
    FakeImportTarget target;
    LocalFileImportResult nextResult;
    // Left empty, the chooser answers with an empty result, which stands for a cancelled dialog.
    std::optional<LocalFileImportResult> dialogResult;
    QList<QList<QUrl>> built;
    std::unique_ptr<QueueImportModel> model;
    QList<bool> dialog;

    void SetUp() override
    {
        LocalImportSource source;
        // Both fake coroutines finish without waiting, and a QCoro task starts running when it is
        // called, so a test can check the outcome right after dropFiles. They read the fixture's
        // fields at the call, so a test may set those after SetUp.
        source.selectFilesAndFolders = [this](FileChooser::Selection) -> QCoro::Task<LocalFileImportResult> {
            co_return dialogResult.value_or(LocalFileImportResult::empty());
        };
        source.buildTracks = [this](QList<QUrl> urls) -> QCoro::Task<LocalFileImportResult> {
            built.append(urls);
            co_return nextResult;
        };
        model = std::make_unique<QueueImportModel>(target, source, clock);
        QObject::connect(model.get(), &QueueImportModel::fileDialogChanged, [this](bool open) { dialog.append(open); });
    }
    static LocalFileImportResult result(int tracks, int unsupported)
    {
        LocalFileImportResult r;
        for (int index = 0; index < tracks; ++index)
            r.tracks.append(track(QString::number(index)));
        r.unsupportedCount = unsupported;
        return r;
    }
    static QList<QUrl> files() { return {QUrl::fromLocalFile(u"/music/a.flac"_s), QUrl::fromLocalFile(u"/music/b"_s)}; }
};

TEST_F(ImportFixture, WithATrackPlayingTheCardAsksAndEachActionClosesIt)
{
    // With a track playing, dropFiles keeps the built tracks and shows the card instead of playing
    // them.
    target.current = true;
    nextResult = result(3, 1);
    ASSERT_TRUE(model->dropFiles(files()));
    ASSERT_TRUE(model->isImportDestinationPresented());
    EXPECT_EQ(model->importDestinationMessage(), u"3 tracks ready. 1 unsupported file skipped."_s);
    EXPECT_TRUE(model->canAddNext());
    EXPECT_FALSE(model->hasImportFeedback());
    EXPECT_EQ(built.size(), 1);

    // Member function pointers let one loop drive the three actions. The tracks are presented anew
    // each round because an action empties the pending list and closes the card.
    const std::pair<void (QueueImportModel::*)(), QString> actions[]
        = {{&QueueImportModel::playPending, u"play 3"_s},
           {&QueueImportModel::addPendingNext, u"next 3"_s},
           {&QueueImportModel::appendPending, u"append 3"_s}};
    for (const auto &[action, call] : actions) {
        target.calls.clear();
        model->presentImportActions(result(3, 1));
        (model.get()->*action)();
        EXPECT_EQ(target.calls, QStringList{call});
        EXPECT_FALSE(model->isImportDestinationPresented());
        EXPECT_TRUE(model->pendingImportTracks().isEmpty());
    }

    // The counts decide the wording: one track or one file takes the singular, and with nothing
    // skipped the second sentence is left out.
    model->presentImportActions(result(1, 0));
    EXPECT_EQ(model->importDestinationMessage(), u"1 track ready."_s);
    model->presentImportActions(result(2, 4));
    EXPECT_EQ(model->importDestinationMessage(), u"2 tracks ready. 4 unsupported files skipped."_s);
    target.current = false; // the queue lost its current track
    // The answer follows the target's present state, so losing the current track withdraws the
    // action while the card is open, and calling it anyway sends nothing.
    EXPECT_FALSE(model->canAddNext());
    target.calls.clear();
    model->addPendingNext();
    EXPECT_TRUE(target.calls.isEmpty());
    model->clearPendingImport();
    EXPECT_TRUE(target.calls.isEmpty());
}

TEST_F(ImportFixture, WithNothingCurrentTracksPlayAtOnceAndNoticesLastTwoAndAHalfSeconds)
{
    nextResult = result(2, 1);
    model->dropFiles(files());
    // With nothing current no card appears: the two usable tracks play, and the skipped file is
    // reported by a notice instead.
    EXPECT_EQ(target.calls, QStringList{u"play 2"_s});
    EXPECT_FALSE(model->isImportDestinationPresented());
    EXPECT_EQ(model->importFeedback(), u"Unsupported audio files skipped."_s);
    clock.advance(2499);
    EXPECT_TRUE(model->hasImportFeedback());
    clock.advance(1);
    EXPECT_FALSE(model->hasImportFeedback());

    // Only unsupported files: the notice, the queue untouched.
    target.calls.clear();
    nextResult = result(0, 2);
    model->dropFiles(files());
    EXPECT_TRUE(target.calls.isEmpty());
    EXPECT_EQ(model->importFeedback(), u"Unsupported audio files skipped."_s);

    // A different notice replaces it and keeps its full time.
    clock.advance(2000);
    model->dropFiles({QUrl(u"https://example.com/a.mp3"_s)});
    EXPECT_EQ(model->importFeedback(), u"No files found in drop."_s);
    // The first notice was due to end 500 ms after this one appeared. Seeing the text after 2,000
    // ms shows that the old deadline no longer counts; the next 500 ms complete the new one's
    // 2,500.
    clock.advance(2000);
    EXPECT_EQ(model->importFeedback(), u"No files found in drop."_s);
    clock.advance(500);
    EXPECT_FALSE(model->hasImportFeedback());

    // The same notice twice: gone when the first one's time is up.
    model->showImportFeedback(u"No files found in drop."_s);
    clock.advance(1000);
    model->showImportFeedback(u"No files found in drop."_s);
    clock.advance(1500);
    EXPECT_FALSE(model->hasImportFeedback());

    // Nothing at all: nothing happens.
    nextResult = result(0, 0);
    model->dropFiles(files());
    EXPECT_FALSE(model->hasImportFeedback());
    EXPECT_FALSE(model->isImportDestinationPresented());
}

TEST_F(ImportFixture, DropsOutsideLocalFilesAreRefusedAndTheDialogIsBracketed)
{
    target.localMode = false;
    model->setDropTargeted(true);
    EXPECT_FALSE(model->showsDropHighlight());
    EXPECT_FALSE(model->dropFiles(files()));
    // The refusal comes before buildTracks is called, so the dropped files are not processed at
    // all.
    EXPECT_TRUE(built.isEmpty());
    EXPECT_FALSE(model->isDropTargeted());

    target.localMode = true;
    model->setDropTargeted(true);
    EXPECT_TRUE(model->showsDropHighlight());

    // Cancelled dialog: true then false, nothing else.
    awaitTask(model->chooseLocalFiles(FileChooser::Selection::files));
    // The pair is sent even when nothing is chosen, so a listener that reacts to the opening also
    // learns of the end.
    EXPECT_EQ(dialog, (QList<bool>{true, false}));
    EXPECT_TRUE(target.calls.isEmpty());
    EXPECT_FALSE(model->hasImportFeedback());

    dialogResult = result(4, 0);
    awaitTask(model->chooseLocalFiles(FileChooser::Selection::folders));
    EXPECT_EQ(target.calls, QStringList{u"play 4"_s});
}

TEST_F(ImportFixture, APanelRebuiltWhileTheDialogIsOpenStillReportsTheDialogClosed)
{
    // The dialog stays up until the clock says the user is done with it.
    LocalImportSource slowDialog;
    slowDialog.selectFilesAndFolders = [this](FileChooser::Selection) -> QCoro::Task<LocalFileImportResult> {
        // Keeps the dialog open until the test advances the clock by 5,000 ms, which leaves room
        // to destroy the model in between.
        co_await sleepFor(clock, 5000);
        co_return result(2, 0);
    };
    auto chooser = std::make_unique<QueueImportModel>(target, slowDialog, clock);
    QList<bool> bracket;
    QObject::connect(chooser.get(), &QueueImportModel::fileDialogChanged, [&](bool open) { bracket.append(open); });
    // The call runs up to the wait inside the dialog and then returns, so the opening signal has
    // already been sent. The task is held and not awaited, because it cannot finish until the
    // clock moves.
    QCoro::Task<> choosing = chooser->chooseLocalFiles(FileChooser::Selection::files);
    EXPECT_EQ(bracket, QList<bool>{true});

    // The panel opens again: its views are made afresh while the dialog is still on screen.
    chooser.reset();
    // Destroying the model has to send the closing signal, because the coroutine is still waiting
    // for the dialog at this point.
    EXPECT_EQ(bracket, (QList<bool>{true, false}));

    clock.advance(5000); // the dialog closes; its old view is gone and nothing else happens
    // No second false may follow when the wait ends, and the two tracks it yields must not reach
    // the queue, as the model that asked for them is gone.
    EXPECT_EQ(bracket, (QList<bool>{true, false}));
    EXPECT_TRUE(target.calls.isEmpty());
}

} // namespace
