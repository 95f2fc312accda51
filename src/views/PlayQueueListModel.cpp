/*
 * Turns the play queue into list rows that start at the current track, or at the queue's first
 * track while the played ones are shown. New inputs come through setInputs(); updateRows()
 * compares them with the held ones, announces the difference as a move, an in-place change or a
 * removal and insertion, and swaps the inputs in between the begin and end calls. Rows and queue
 * positions are different numbers, tied together by positionOfRow(). Presses are sent out as
 * requests and leave the queue's tracks untouched here. Separately, a busy indicator shows at once
 * and hides after a delay.
 */
#include "PlayQueueListModel.h"

#include "ViewFormat.h"
#include "core/Worker.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace lunavo {

PlayQueueListModel::PlayQueueListModel(Clock &clock, qint64 hideDelayMs, QObject *parent)
    : QAbstractListModel(parent), m_clock(clock), m_hideDelayMs(hideDelayMs)
{
}

PlayQueueListModel::~PlayQueueListModel()
{
    // The callback captures this model and must not run after it is gone.
    if (m_hideTimer != 0)
        m_clock.cancel(m_hideTimer);
}

namespace {

// Texts of copied tracks share their data, so most comparisons end at the pointers.
bool sameText(const QString &a, const QString &b)
{
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

bool sameText(const std::optional<QString> &a, const std::optional<QString> &b)
{
    return a.has_value() == b.has_value() && (!a || sameText(*a, *b));
}

// The two tracks look the same in a row (what else they carry does not show).
bool sameRow(const MediaTrack &a, const MediaTrack &b)
{
    // These fields have to cover all that data() reads from a track: a difference missed here is
    // taken over without a dataChanged, and the view keeps the old text.
    return sameText(a.id, b.id) && sameText(a.title, b.title) && sameText(a.trackArtist, b.trackArtist)
        && sameText(a.albumArtist, b.albumArtist) && sameText(a.albumName, b.albumName)
        && a.durationMilliseconds == b.durationMilliseconds;
}

bool sameURL(const QUrl &a, const QUrl &b)
{
    // data_ptr() is a non-const member that gives the internal pointer without detaching, so the
    // cast modifies nothing. Equal pointers mean shared data and spare the full comparison.
    return const_cast<QUrl &>(a).data_ptr() == const_cast<QUrl &>(b).data_ptr() || a == b;
}

template <typename T, typename Same>
bool sameOptional(const std::optional<T> &a, const std::optional<T> &b, Same same)
{
    // Two absent values are equal, and `same` runs only when both are present.
    return a.has_value() == b.has_value() && (!a || same(*a, *b));
}

// Every field equal; copies of one track compare by their shared texts.
bool sameTrack(const MediaTrack &a, const MediaTrack &b)
{
    const auto text = [](const QString &x, const QString &y) { return sameText(x, y); };
    // A field added to MediaTrack has to be compared here as well, or followed() would keep its
    // old value in the list it reuses.
    return sameText(a.id, b.id) && sameOptional(a.playQueueItemID, b.playQueueItemID, text)
        && sameOptional(a.ratingKey, b.ratingKey, text) && sameOptional(a.albumRatingKey, b.albumRatingKey, text)
        && sameOptional(a.artistRatingKey, b.artistRatingKey, text) && a.durationMilliseconds == b.durationMilliseconds
        && sameText(a.title, b.title) && sameOptional(a.trackArtist, b.trackArtist, text)
        && sameOptional(a.albumArtist, b.albumArtist, text) && sameText(a.albumName, b.albumName)
        && sameOptional(a.artworkURL, b.artworkURL, sameURL) && a.trackNumber == b.trackNumber
        && a.discNumber == b.discNumber && sameURL(a.streamURL, b.streamURL);
}

// The tracks the rows read next: `own` brought to `next` when only a few tracks differ, else
// `next` itself. The list shown is then apart from the queue's own list, which the queue edits
// in place, instead of sharing it and making each edit of the queue copy every track.
QList<MediaTrack> followed(QList<MediaTrack> own, QList<MediaTrack> next)
{
    // A longer stretch than this is taken over whole (the queue's next edit copies it once).
    constexpr qsizetype kMostCopied = 256;
    // Reuse pays only when `own` is the sole holder of its tracks, since editing a shared list
    // would copy them all. With the same buffer on both sides there is nothing to bring over, and
    // with an empty side nothing to reuse.
    if (own.constData() == next.constData() || !own.isDetached() || own.isEmpty() || next.isEmpty()) {
        releaseOnWorkerIfLast(std::move(own));
        return next;
    }
    const qsizetype oldCount = own.size();
    const qsizetype newCount = next.size();
    qsizetype same = 0;
    while (same < oldCount && same < newCount && sameTrack(own.at(same), next.at(same)))
        ++same;
    qsizetype sameAtEnd = 0;
    // The bounds keep the equal end from overlapping the equal start. From [A, A] to [A], the
    // start takes one track, the end none, and one track is left as removed.
    while (sameAtEnd < oldCount - same && sameAtEnd < newCount - same
           && sameTrack(own.at(oldCount - 1 - sameAtEnd), next.at(newCount - 1 - sameAtEnd)))
        ++sameAtEnd;
    const qsizetype removed = oldCount - same - sameAtEnd;
    const qsizetype added = newCount - same - sameAtEnd;
    const auto shifted = [&](qsizetype ownFrom, qsizetype nextFrom, qsizetype count) {
        for (qsizetype i = 0; i < count; ++i) {
            if (!sameTrack(own.at(ownFrom + i), next.at(nextFrom + i)))
                return false;
        }
        return true;
    };
    if (removed == added && removed >= 2) {
        // One track taken out of the stretch and put back at its other end: the rest shift.
        const auto first = own.begin() + same;
        // From [A, B, C, D] to [A, C, D, B], `same` is 1 and three tracks differ on both sides. B
        // matches the last of the new stretch, C and D match one place earlier, and a rotation by
        // one gives the new order without copying tracks from `next`.
        if (sameTrack(own.at(same), next.at(same + added - 1)) && shifted(same + 1, same, added - 1)) {
            std::rotate(first, first + 1, first + removed);
            return own;
        }
        // The mirrored case, as from [A, B, C, D] to [A, D, B, C]: the last track of the stretch
        // comes to its front.
        if (sameTrack(own.at(same + removed - 1), next.at(same)) && shifted(same, same + 1, added - 1)) {
            std::rotate(first, first + removed - 1, first + removed);
            return own;
        }
    }
    if (removed > kMostCopied || added > kMostCopied) {
        releaseOnWorkerIfLast(std::move(own));
        return next;
    }
    // The gap is opened in one insertion of blank tracks and then filled, so the tracks after it
    // shift once rather than once per added track.
    own.remove(same, removed);
    if (added > 0)
        own.insert(same, added, MediaTrack());
    for (qsizetype i = 0; i < added; ++i)
        own[same + i] = next.at(same + i);
    return own;
}

int firstPositionOf(const QList<MediaTrack> &tracks, const std::optional<QString> &id)
{
    // An absent id gives -1, the same answer as an id that is not in the queue.
    if (!id)
        return -1;
    for (qsizetype position = 0; position < tracks.size(); ++position) {
        if (sameText(tracks.at(position).id, *id))
            return int(position);
    }
    return -1;
}

} // namespace

void PlayQueueListModel::setInputs(PlayQueueListInputs inputs)
{
    // Read before the inputs are replaced: the indicator and its hide timer are touched only when
    // the busy state flips.
    const bool wasBusy = isBusy();
    // The rows depend on the tracks and the current one only. The flags change on their own
    // while a drag is under way (the sync of an earlier move ending, a play request ending).
    const bool rowsChange = inputs.visiblePlayQueue.constData() != m_inputs.visiblePlayQueue.constData()
        || inputs.visiblePlayQueue.size() != m_inputs.visiblePlayQueue.size()
        || inputs.currentTrackID != m_inputs.currentTrackID || inputs.currentQueueIndex != m_inputs.currentQueueIndex;
    // The test above compares buffers, not tracks. A buffer this model still shares cannot be
    // edited in place, so the same pointer and size mean the same tracks. Another buffer with
    // equal tracks does go through updateRows(), which then finds no row to move, insert or
    // remove.
    if (rowsChange) {
        updateRows(std::move(inputs), m_showsPlayedTracks);
    } else {
        m_inputs = std::move(inputs);
        Q_EMIT stateChanged();
    }
    if (isBusy() != wasBusy)
        syncQueueActivityIndicator(isBusy());
}

void PlayQueueListModel::setLocalMode(bool localMode)
{
    if (localMode == m_isLocalMode)
        return;
    m_isLocalMode = localMode;
    Q_EMIT stateChanged();
}

int PlayQueueListModel::positionOfRow(int row) const
{
    // The hidden stretch exists only between the removal and the insertion in updateRows(). With
    // the first shown position 3 and 4 tracks hidden from row 2, row 1 is position 4 and row 2 is
    // position 9.
    return m_firstShown + row + (row >= m_hiddenFrom ? m_hiddenCount : 0);
}

const MediaTrack &PlayQueueListModel::trackAtRow(int row) const
{
    return m_inputs.visiblePlayQueue.at(positionOfRow(row));
}

// The inputs come by value because some callers pass m_inputs itself, which is overwritten on the
// way. rowCount() and data() read the members, so these may change only between a begin call and
// its end call when the number or order of rows changes.
void PlayQueueListModel::updateRows(PlayQueueListInputs inputs, bool showsPlayedTracks)
{
    // Both names refer to lists that adopt() moves from, so every comparison of old and new rows
    // has to be finished before it runs.
    const QList<MediaTrack> &before = m_inputs.visiblePlayQueue;
    const QList<MediaTrack> &after = inputs.visiblePlayQueue;
    // The current track's own place when it is known; else the first entry with its id.
    const int knownIndex = inputs.currentQueueIndex;
    // The index is checked against the id because the two may disagree. With ids x, y, x and index
    // 2, the second x is current; without a usable index it would be the first, at 0.
    const int currentIndex = inputs.currentTrackID && knownIndex >= 0 && knownIndex < after.size()
            && sameText(after.at(knownIndex).id, *inputs.currentTrackID)
        ? knownIndex
        : firstPositionOf(after, inputs.currentTrackID);
    // With the current track at position 3 of 10, the rows begin at 3 and there are 7 of them.
    // Without a current track, or with the played ones shown, all 10 appear.
    const int firstShown = (currentIndex >= 0 && !showsPlayedTracks) ? currentIndex : 0;

    // The rows before and after are the same at both ends; what lies between them changed.
    const int oldCount = rowCount();
    const int newCount = int(after.size()) - firstShown;
    const auto oldRow = [&](int row) -> const MediaTrack & { return before.at(m_firstShown + row); };
    const auto newRow = [&](int row) -> const MediaTrack & { return after.at(firstShown + row); };
    int same = 0;
    while (same < oldCount && same < newCount && sameRow(oldRow(same), newRow(same)))
        ++same;
    int sameAtEnd = 0;
    // Stopping at what the equal start left over keeps `removed` and `added` from going negative
    // when neighbouring rows are alike.
    while (sameAtEnd < oldCount - same && sameAtEnd < newCount - same
           && sameRow(oldRow(oldCount - 1 - sameAtEnd), newRow(newCount - 1 - sameAtEnd)))
        ++sameAtEnd;
    const int removed = oldCount - same - sameAtEnd;
    const int added = newCount - same - sameAtEnd;

    // One row taken out of the changed stretch and put back at its other end: a move.
    const auto shifted = [&](int oldFrom, int newFrom, int count) {
        for (int i = 0; i < count; ++i) {
            if (!sameRow(oldRow(oldFrom + i), newRow(newFrom + i)))
                return false;
        }
        return true;
    };
    // At least two rows have to differ, since a single differing row has no other end to move to.
    const bool movedDown = removed == added && removed >= 2 && sameRow(oldRow(same), newRow(same + added - 1))
        && shifted(same + 1, same, added - 1);
    // Swapping two neighbours fits both patterns. The downward move takes precedence, so just one
    // move is announced.
    const bool movedUp = removed == added && removed >= 2 && !movedDown
        && sameRow(oldRow(same + removed - 1), newRow(same)) && shifted(same, same + 1, added - 1);
    // The same tracks in the same places, some of them shown otherwise.
    bool changedInPlace = removed == added && removed > 0 && !movedDown && !movedUp;
    for (int i = 0; changedInPlace && i < removed; ++i)
        changedInPlace = sameText(oldRow(same + i).id, newRow(same + i).id);

    // The same ids in the same places; a change ends at the first difference.
    bool keptTracks = before.size() == after.size();
    // The whole queue is compared, played tracks included, so folding or unfolding those leaves
    // this true although rows come and go.
    if (keptTracks && before.constData() != after.constData()) {
        for (qsizetype position = 0; keptTracks && position < before.size(); ++position)
            keptTracks = sameText(before.at(position).id, after.at(position).id);
    }
    m_lastUpdateKeptTracks = keptTracks;

    const auto adopt = [&] {
        // The merged list is built first and put back last, because the assignment of all inputs
        // in between overwrites the list member with one already moved from.
        QList<MediaTrack> tracks = followed(std::move(m_inputs.visiblePlayQueue), std::move(inputs.visiblePlayQueue));
        m_inputs = std::move(inputs);
        m_inputs.visiblePlayQueue = std::move(tracks);
        m_showsPlayedTracks = showsPlayedTracks;
        m_currentIndex = currentIndex;
        m_firstShown = firstShown;
        m_firstPosition.reset();
    };
    const QModelIndex root;
    if (movedDown) {
        // Qt counts the destination before the row is taken out. For A B C D becoming A C D B, row
        // 1 goes to destination 4, one past the stretch.
        beginMoveRows(root, same, same, root, same + removed);
        adopt();
        endMoveRows();
    } else if (movedUp) {
        beginMoveRows(root, same + removed - 1, same + removed - 1, root, same);
        adopt();
        endMoveRows();
    } else if (changedInPlace || (removed == 0 && added == 0)) {
        // The number and order of rows stay the same here, so no begin and end calls are needed.
        adopt();
        if (changedInPlace)
            Q_EMIT dataChanged(index(same), index(same + removed - 1));
    } else {
        if (removed > 0) {
            beginRemoveRows(root, same, same + removed - 1);
            adopt();
            // Until the new stretch goes in, the rows after the removed ones come next.
            m_hiddenFrom = same;
            // For A B C D becoming A X Y D, the new tracks are already held at this point, but the
            // view has only been told that B and C are gone. Hiding 2 tracks from row 1 makes the
            // model read A, D until X and Y are announced.
            m_hiddenCount = added;
            endRemoveRows();
        }
        if (added > 0) {
            beginInsertRows(root, same, same + added - 1);
            // After a removal the inputs are already in place; adopting again would take over the
            // emptied leftovers.
            if (removed == 0)
                adopt();
            // Uncovered before endInsertRows(), as the view may read the new rows during that
            // call.
            m_hiddenFrom = 0;
            m_hiddenCount = 0;
            endInsertRows();
        }
    }
    // Numbers, the current mark and the upcoming state follow the current track's place.
    if (const int rows = rowCount(); rows > 0)
        Q_EMIT dataChanged(index(0), index(rows - 1), {NumberRole, IsCurrentRole, IsUpcomingRole});
    Q_EMIT displayedTracksChanged();
    Q_EMIT stateChanged();
}

std::optional<int> PlayQueueListModel::positionOf(const QString &id) const
{
    // The lookup table is built at the first question after a change and dropped by adopt(). It
    // spans the whole queue, so played tracks that have no row are found too.
    if (!m_firstPosition) {
        const QList<MediaTrack> &tracks = m_inputs.visiblePlayQueue;
        QHash<QString, int> &first = m_firstPosition.emplace();
        first.reserve(tracks.size());
        // Walked from the end, so each id keeps its first position.
        for (int position = int(tracks.size()) - 1; position >= 0; --position)
            first.insert(tracks.at(position).id, position);
    }
    const auto found = m_firstPosition->constFind(id);
    if (found == m_firstPosition->cend())
        return std::nullopt;
    return *found;
}

QList<MediaTrack> PlayQueueListModel::displayedTracks() const { return m_inputs.visiblePlayQueue.mid(m_firstShown); }

QStringList PlayQueueListModel::displayedTrackIDs() const
{
    const QList<MediaTrack> &tracks = m_inputs.visiblePlayQueue;
    QStringList ids;
    ids.reserve(tracks.size() - m_firstShown);
    for (qsizetype position = m_firstShown; position < tracks.size(); ++position)
        ids.append(tracks.at(position).id);
    return ids;
}

bool PlayQueueListModel::hasUpcomingTracks() const
{
    // False without a current track, and also when the current one is last.
    return m_currentIndex >= 0 && m_currentIndex < m_inputs.visiblePlayQueue.size() - 1;
}

bool PlayQueueListModel::isUpcomingTrack(const QString &id) const
{
    // Goes by the id's first entry: for a track at positions 1 and 6 with the current one at 3,
    // the answer is false. isUpcomingRow() tells such entries apart.
    const std::optional<int> position = positionOf(id);
    return position && isUpcomingAt(*position);
}

bool PlayQueueListModel::isUpcomingAt(int position) const { return m_currentIndex >= 0 && position > m_currentIndex; }

bool PlayQueueListModel::isUpcomingRow(int row) const
{
    const int position = queuePosition(row);
    return position >= 0 && isUpcomingAt(position);
}

bool PlayQueueListModel::isCurrentRow(int row) const
{
    const int position = queuePosition(row);
    return position >= 0 && position == m_currentIndex;
}

int PlayQueueListModel::queuePosition(int row) const { return row >= 0 && row < rowCount() ? positionOfRow(row) : -1; }

QString PlayQueueListModel::trackIDAtRow(int row) const
{
    return row >= 0 && row < rowCount() ? trackAtRow(row).id : QString();
}

int PlayQueueListModel::firstUpcomingRow() const
{
    const int rows = rowCount();
    // Without a current track nothing is upcoming, and the row count serves as "past the last
    // row". Otherwise, with the current track at position 3, the answer is 1 while the rows start
    // there and 4 while the played tracks are shown.
    if (m_currentIndex < 0)
        return rows;
    // Rows follow the play order from the first shown position.
    return std::clamp(m_currentIndex + 1 - m_firstShown, 0, rows);
}

bool PlayQueueListModel::isCurrentTrack(const QString &id) const
{
    // Compares ids, so it holds for each entry of a track queued twice, whereas isCurrentRow()
    // picks out the one that plays.
    return m_inputs.currentTrackID && *m_inputs.currentTrackID == id;
}

std::optional<int> PlayQueueListModel::relativeQueueOrder(const QString &id) const
{
    const std::optional<int> position = positionOf(id);
    return position ? numberAt(*position) : std::nullopt;
}

std::optional<int> PlayQueueListModel::numberAt(int position) const
{
    // Numbers start at 1 on the current track. With it at position 4, position 6 gets 3 and
    // position 3 gets none; without a current track, position 3 gets 4.
    if (m_currentIndex == -1)
        return position + 1;
    if (position >= m_currentIndex)
        return position - m_currentIndex + 1;
    return std::nullopt;
}

QString PlayQueueListModel::stationContinuationHelp() const
{
    return m_inputs.isStationContinuationEnabled ? u"Disable Station Continuation"_s : u"Enable Station Continuation"_s;
}

QString PlayQueueListModel::emptyStateText() const
{
    return m_isLocalMode ? u"No tracks in queue."_s
                         : u"Start playback from an album, playlist, or station to create an editable queue."_s;
}

int PlayQueueListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_inputs.visiblePlayQueue.size()) - m_firstShown - m_hiddenCount;
}

QVariant PlayQueueListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const int position = positionOfRow(index.row());
    const MediaTrack &track = m_inputs.visiblePlayQueue.at(position);
    switch (role) {
    case TrackIDRole: return track.id;
    case TitleRole: return track.title;
    case SubtitleRole:
        if (track.trackArtist)
            return *track.trackArtist;
        if (track.albumArtist)
            return *track.albumArtist;
        return track.albumName;
    case DurationRole: return viewformat::formattedDuration(track.durationMilliseconds).value_or(QString());
    case NumberRole: {
        const std::optional<int> number = numberAt(position);
        return number ? QString::number(*number) : QString();
    }
    case IsCurrentRole: return position == m_currentIndex;
    case IsUpcomingRole: return isUpcomingAt(position);
    default: return {};
    }
}

QHash<int, QByteArray> PlayQueueListModel::roleNames() const
{
    // Delegates reach the roles by these names, so renaming one means changing the QML that binds
    // to it.
    return {{TrackIDRole, "trackId"},      {TitleRole, "title"},        {SubtitleRole, "subtitle"},
            {DurationRole, "duration"},    {NumberRole, "queueNumber"}, {IsCurrentRole, "isCurrent"},
            {IsUpcomingRole, "isUpcoming"}};
}

void PlayQueueListModel::appear() { syncQueueActivityIndicator(isBusy()); }

void PlayQueueListModel::disappear()
{
    // Folds the played tracks away again, so the list starts at the current track the next time it
    // appears.
    if (m_showsPlayedTracks)
        updateRows(m_inputs, false);
}

void PlayQueueListModel::panelReopened()
{
    if (m_showsPlayedTracks)
        updateRows(m_inputs, false);
    if (m_hideTimer != 0)
        m_clock.cancel(m_hideTimer);
    m_hideTimer = 0;
    // Unlike syncQueueActivityIndicator(), this sets the indicator to the busy state at once: an
    // indicator left over from before the opening does not linger for the hide delay.
    if (m_isIndicatorVisible != isBusy()) {
        m_isIndicatorVisible = isBusy();
        Q_EMIT stateChanged();
    }
}

void PlayQueueListModel::syncQueueActivityIndicator(bool isActive)
{
    // Each call drops the pending hide first, so work that resumes within the delay keeps the
    // indicator up without a flicker.
    if (m_hideTimer != 0)
        m_clock.cancel(m_hideTimer);
    m_hideTimer = 0;
    if (isActive) {
        if (!m_isIndicatorVisible) {
            m_isIndicatorVisible = true;
            Q_EMIT stateChanged();
        }
        return;
    }
    m_hideTimer = m_clock.schedule(m_hideDelayMs, [this] {
        // The timer has fired, so its id is cleared to keep later calls from cancelling it.
        m_hideTimer = 0;
        if (m_isIndicatorVisible) {
            m_isIndicatorVisible = false;
            Q_EMIT stateChanged();
        }
    });
}

void PlayQueueListModel::togglePlayedTracks() { updateRows(m_inputs, !m_showsPlayedTracks); }

std::optional<int> PlayQueueListModel::pressedEntryPosition(int pressedRow, const QString &pressedTrackID) const
{
    // The row while it still shows that track; else wherever the track shows now.
    const int rows = rowCount();
    // The rows may have shifted between press and release, so the row counts only while its id
    // still matches. If track x was pressed in row 4 and now shows in row 3, the search below
    // finds it there. The result is a queue position, not a row.
    if (pressedRow >= 0 && pressedRow < rows && trackAtRow(pressedRow).id == pressedTrackID)
        return positionOfRow(pressedRow);
    for (int row = 0; row < rows; ++row) {
        if (trackAtRow(row).id == pressedTrackID)
            return positionOfRow(row);
    }
    return std::nullopt;
}

void PlayQueueListModel::selectTrack(int pressedRow, const QString &pressedTrackID)
{
    // Found before the fold below, which renumbers rows but not queue positions. With the played
    // tracks shown and the current one at 3, row 5 is position 5; after the fold the same entry is
    // row 2 and still position 5.
    const std::optional<int> position = pressedEntryPosition(pressedRow, pressedTrackID);
    if (!position)
        return;
    if (m_showsPlayedTracks)
        updateRows(m_inputs, false);
    Q_EMIT selectTrackRequested(pressedTrackID, *position);
}

void PlayQueueListModel::removeTrack(int pressedRow, const QString &pressedTrackID)
{
    // Only a request goes out from here. The row disappears once setInputs() brings a queue
    // without the track.
    const std::optional<int> position = pressedEntryPosition(pressedRow, pressedTrackID);
    // Only upcoming tracks can be removed; the pressed one may have started playing meanwhile.
    if (position && isUpcomingAt(*position))
        Q_EMIT removeTrackRequested(pressedTrackID, *position);
}

} // namespace lunavo
