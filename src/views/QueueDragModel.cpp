#include "QueueDragModel.h"

#include "PlayQueueListModel.h"

#include <utility>

namespace lunavo {

namespace {
QStringList idsOf(const QList<MediaTrack> &tracks)
{
    QStringList ids;
    ids.reserve(tracks.size());
    for (const MediaTrack &track : tracks)
        ids.append(track.id);
    return ids;
}
} // namespace

QueueDragModel::QueueDragModel(PlayQueueListModel *list, QObject *parent) : QObject(parent), m_list(list)
{
    if (!list)
        return;
    connect(list, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex &, int first, int last) { rowsRemoved(first, last); });
    connect(list, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { rowsInserted(first, last); });
    connect(list, &QAbstractItemModel::rowsMoved, this, [this] { m_rowsLost = true; });
    connect(list, &QAbstractItemModel::modelReset, this, [this] { m_rowsLost = true; });
    connect(list, &PlayQueueListModel::displayedTracksChanged, this, &QueueDragModel::visibleIDsChanged);
}

QStringList QueueDragModel::displayedIDs() const
{
    return m_list ? m_list->displayedTrackIDs() : QStringList();
}

bool QueueDragModel::canDragRow(int row) const
{
    return m_list && m_list->isUpcomingRow(row) && !m_list->isQueueOperationInProgress();
}

bool QueueDragModel::acceptsDropOnRow(int row) const
{
    return m_list && (m_list->isUpcomingRow(row) || m_list->isCurrentRow(row));
}

bool QueueDragModel::startDrag(int row)
{
    if (!canDragRow(row))
        return false;
    QList<int> rows(m_list->rowCount());
    for (int i = 0; i < rows.size(); ++i)
        rows[i] = i;
    setState(row, std::move(rows));
    return true;
}

bool QueueDragModel::hoverRow(int row, double y)
{
    if (!acceptsDropOnRow(row) || m_draggedRow < 0)
        return false;
    if (row != m_draggedRow)
        updatePreview(m_draggedRow, row, y > kPlaceBeforeDepth);
    return true;
}

void QueueDragModel::updatePreview(int sourceRow, int targetRow, bool placeAfter)
{
    if (!m_list || !m_list->isUpcomingRow(sourceRow))
        return;
    const int count = m_list->rowCount();
    if (targetRow < 0 || targetRow >= count || sourceRow >= count)
        return;
    QList<int> preview;
    preview.reserve(count);
    for (int row = 0; row < count; ++row)
        if (row != sourceRow)
            preview.append(row);
    const int target = int(preview.indexOf(targetRow)) + (placeAfter ? 1 : 0);
    preview.insert(std::min(int(preview.size()), std::max(target, firstUpcomingRow())), sourceRow);
    if (preview != m_previewRows)
        setState(m_draggedRow, std::move(preview));
}

// The rows before it are the played ones and the current one; they never move in a preview,
// so it is also the first place in a preview a dragged row may take.
int QueueDragModel::firstUpcomingRow() const
{
    const int count = m_list ? m_list->rowCount() : 0;
    for (int row = 0; row < count; ++row) {
        if (m_list->isUpcomingRow(row))
            return row;
    }
    return count;
}

bool QueueDragModel::dropOnRow(int row)
{
    if (!acceptsDropOnRow(row) || m_draggedRow < 0)
        return false;
    const int source = m_draggedRow;
    const QStringList displayed = displayedIDs();
    const qsizetype at = m_previewRows.indexOf(source);
    std::optional<QString> following;
    int followingPosition = -1;
    if (at >= 0 && at + 1 < m_previewRows.size()) {
        const int next = m_previewRows.at(at + 1);
        following = displayed.at(next);
        followingPosition = m_list->queuePosition(next);
    }
    const QString id = displayed.at(source);
    const int sourcePosition = m_list->queuePosition(source);
    // The dropped order stays on screen until the queue publishes it.
    setState(-1, m_previewRows);
    Q_EMIT moveTrackRequested(id, following, sourcePosition, followingPosition);
    return true;
}

void QueueDragModel::dropOutside()
{
    setState(-1, {});
}

void QueueDragModel::abandonDrag()
{
    // A drag that was dropped on a row has already given up its dragged row; its preview
    // waits for the queue's new order.
    if (m_draggedRow >= 0)
        setState(-1, {});
}

QStringList QueueDragModel::reorderedPreviewIDs(const QStringList &displayed) const
{
    if (m_previewTrackIDs.size() != displayed.size())
        return displayed;
    QStringList reordered;
    reordered.reserve(displayed.size());
    for (const QString &id : m_previewTrackIDs) {
        if (displayed.contains(id))
            reordered.append(id);
    }
    return reordered.size() < displayed.size() ? displayed : reordered;
}

int QueueDragModel::previewPosition(int row) const
{
    return row >= 0 && row < m_positions.size() ? m_positions.at(row) : row;
}

void QueueDragModel::rebuildPositions()
{
    // Where each row shows: its place in the preview.
    m_positions.clear();
    const int count = m_list ? m_list->rowCount() : 0;
    if (m_previewRows.size() != count)
        return;
    m_positions.resize(count);
    for (int position = 0; position < count; ++position)
        m_positions[m_previewRows.at(position)] = position;
}

void QueueDragModel::setState(int draggedRow, QList<int> previewRows)
{
    std::optional<QString> dragged;
    // Without a drag nor a preview no row's id is needed.
    const QStringList displayed = draggedRow >= 0 || !previewRows.isEmpty() ? displayedIDs() : QStringList();
    if (draggedRow >= 0 && draggedRow < displayed.size())
        dragged = displayed.at(draggedRow);
    else
        draggedRow = -1;
    QStringList previewIDs;
    previewIDs.reserve(previewRows.size());
    for (int row : previewRows)
        previewIDs.append(displayed.value(row));
    const bool draggedChanged = draggedRow != m_draggedRow || dragged != m_draggedTrackID;
    const bool previewDiffers = previewRows != m_previewRows || previewIDs != m_previewTrackIDs;
    // The queue's contents are watched only while a preview is up: a long queue's ids are not
    // gathered at every change.
    if (previewRows.isEmpty())
        m_lastVisibleIDs.clear();
    else if (m_previewRows.isEmpty())
        m_lastVisibleIDs = idsOf(m_list->inputs().visiblePlayQueue);
    m_draggedRow = draggedRow;
    m_draggedTrackID = std::move(dragged);
    m_previewRows = std::move(previewRows);
    m_previewTrackIDs = std::move(previewIDs);
    if (previewDiffers)
        rebuildPositions();
    if (draggedChanged)
        Q_EMIT dragStateChanged();
    if (previewDiffers)
        Q_EMIT previewChanged();
}

void QueueDragModel::rowsRemoved(int first, int last)
{
    if (m_previewRows.isEmpty())
        return;
    m_rowsShifted = true;
    const int count = last - first + 1;
    if (m_draggedRow >= first && m_draggedRow <= last)
        m_rowsLost = true;
    else if (m_draggedRow > last)
        m_draggedRow -= count;
    QList<int> preview;
    preview.reserve(m_previewRows.size());
    for (int row : std::as_const(m_previewRows)) {
        if (row < first)
            preview.append(row);
        else if (row > last)
            preview.append(row - count);
    }
    m_previewRows = std::move(preview);
}

void QueueDragModel::rowsInserted(int first, int last)
{
    if (m_previewRows.isEmpty())
        return;
    m_rowsShifted = true;
    const int count = last - first + 1;
    if (m_draggedRow >= first)
        m_draggedRow += count;
    qsizetype at = m_previewRows.size();
    for (qsizetype i = 0; i < m_previewRows.size(); ++i) {
        int &row = m_previewRows[i];
        if (row == first)
            at = i;
        if (row >= first)
            row += count;
    }
    // The new rows show where they stand, before the row that now follows them.
    for (int row = last; row >= first; --row)
        m_previewRows.insert(at, row);
}

// A track that started playing may now follow the place the dragged row was shown at.
void QueueDragModel::keepDraggedRowAmongUpcoming()
{
    const qsizetype at = m_previewRows.indexOf(m_draggedRow);
    const int lowest = firstUpcomingRow();
    if (at < 0 || at >= lowest)
        return;
    m_previewRows.removeAt(at);
    m_previewRows.insert(std::min<qsizetype>(lowest, m_previewRows.size()), m_draggedRow);
}

void QueueDragModel::visibleIDsChanged()
{
    const bool rowsLost = std::exchange(m_rowsLost, false);
    const bool rowsShifted = std::exchange(m_rowsShifted, false);
    if (m_previewRows.isEmpty())
        return;
    QStringList visible = idsOf(m_list->inputs().visiblePlayQueue);
    const bool changed = visible != m_lastVisibleIDs;
    m_lastVisibleIDs = std::move(visible);
    // New queue contents end a drag under way: its rows and targets are gone. A dropped
    // preview retires once the queue shows its order (or when it can no longer apply).
    // Rows that come or go elsewhere (the played rows folding away as a track ends) leave a
    // drag as it was; it ends when its own row goes or stops being upcoming.
    if (changed || rowsLost || m_previewRows.size() != m_list->rowCount()
        || (m_draggedRow >= 0 && !m_list->isUpcomingRow(m_draggedRow))) {
        setState(-1, {});
        return;
    }
    if (!rowsShifted) {
        rebuildPositions();
        return;
    }
    if (m_draggedRow >= 0)
        keepDraggedRowAmongUpcoming();
    // The same tracks under new row numbers: the drag and its preview are announced again.
    const int draggedRow = std::exchange(m_draggedRow, -1);
    QList<int> preview = std::exchange(m_previewRows, {});
    setState(draggedRow, std::move(preview));
}

} // namespace lunavo
