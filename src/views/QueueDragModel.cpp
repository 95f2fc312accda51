#include "QueueDragModel.h"

#include "PlayQueueListModel.h"

#include <algorithm>
#include <utility>

namespace lunavo {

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
    const bool hadPreview = isPreviewing();
    const bool draggedChanged = row != m_draggedRow;
    m_draggedRow = row;
    m_draggedTrackID = m_list->trackIDAtRow(row);
    const bool previewChanged = !hadPreview || m_previewRow != row || m_previewPlace != row;
    m_previewRow = row;
    m_previewPlace = row;
    m_previewRowCount = m_list->rowCount();
    if (draggedChanged || !hadPreview)
        Q_EMIT dragStateChanged();
    if (previewChanged)
        Q_EMIT this->previewChanged();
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
    // The target's place among the other rows, then the dragged row before or after it; never
    // before the first upcoming place (the played rows and the current one stay).
    const int target = targetRow - (targetRow > sourceRow ? 1 : 0) + (placeAfter ? 1 : 0);
    const int place = std::min(count - 1, std::max(target, m_list->firstUpcomingRow()));
    if (m_previewRow == sourceRow && m_previewPlace == place)
        return;
    m_previewRow = sourceRow;
    m_previewPlace = place;
    m_previewRowCount = count;
    Q_EMIT previewChanged();
}

int QueueDragModel::rowAtPreviewPosition(int position) const
{
    if (position == m_previewPlace)
        return m_previewRow;
    if (m_previewRow < m_previewPlace && position >= m_previewRow && position < m_previewPlace)
        return position + 1;
    if (m_previewPlace < m_previewRow && position > m_previewPlace && position <= m_previewRow)
        return position - 1;
    return position;
}

int QueueDragModel::previewPosition(int row) const
{
    if (!isPreviewing() || row < 0 || row >= m_previewRowCount)
        return row;
    if (row == m_previewRow)
        return m_previewPlace;
    if (m_previewRow < m_previewPlace && row > m_previewRow && row <= m_previewPlace)
        return row - 1;
    if (m_previewPlace < m_previewRow && row >= m_previewPlace && row < m_previewRow)
        return row + 1;
    return row;
}

QStringList QueueDragModel::previewTrackIDs() const
{
    if (!isPreviewing() || !m_list)
        return {};
    QStringList ids = m_list->displayedTrackIDs();
    if (m_previewRow < ids.size() && m_previewPlace < ids.size())
        ids.move(m_previewRow, m_previewPlace);
    return ids;
}

bool QueueDragModel::dropOnRow(int row)
{
    if (!acceptsDropOnRow(row) || m_draggedRow < 0 || !isPreviewing())
        return false;
    const int source = m_draggedRow;
    std::optional<QString> following;
    int followingPosition = -1;
    if (m_previewPlace + 1 < m_previewRowCount) {
        const int next = rowAtPreviewPosition(m_previewPlace + 1);
        following = m_list->trackIDAtRow(next);
        followingPosition = m_list->queuePosition(next);
    }
    const QString id = m_list->trackIDAtRow(source);
    const int sourcePosition = m_list->queuePosition(source);
    // The dropped order stays on screen until the queue publishes it.
    m_draggedRow = -1;
    m_draggedTrackID.reset();
    Q_EMIT dragStateChanged();
    Q_EMIT moveTrackRequested(id, following, sourcePosition, followingPosition);
    return true;
}

bool QueueDragModel::moveRowBy(int row, int offset)
{
    if ((offset != -1 && offset != 1) || isDragging() || !canDragRow(row))
        return false;
    const int target = row + offset;
    if (target < m_list->firstUpcomingRow() || target >= m_list->rowCount())
        return false;
    startDrag(row);
    // Down: after the next row; up: before the previous one.
    updatePreview(row, target, offset > 0);
    return dropOnRow(target);
}

void QueueDragModel::clear()
{
    const bool draggedChanged = m_draggedRow >= 0;
    const bool previewChanged = isPreviewing();
    m_draggedRow = -1;
    m_draggedTrackID.reset();
    m_previewRow = -1;
    m_previewPlace = -1;
    m_previewRowCount = 0;
    if (draggedChanged)
        Q_EMIT dragStateChanged();
    if (previewChanged)
        Q_EMIT this->previewChanged();
}

void QueueDragModel::panelReopened()
{
    clear();
    m_rowsLost = false;
    m_rowsShifted = false;
}

void QueueDragModel::dropOutside() { clear(); }

void QueueDragModel::abandonDrag()
{
    // A drag that was dropped on a row has already given up its dragged row; its preview
    // waits for the queue's new order.
    if (m_draggedRow >= 0)
        clear();
}

QStringList QueueDragModel::reorderedPreviewIDs(const QStringList &displayed) const
{
    const QStringList preview = previewTrackIDs();
    if (preview.size() != displayed.size())
        return displayed;
    QStringList reordered;
    reordered.reserve(displayed.size());
    for (const QString &id : preview) {
        if (displayed.contains(id))
            reordered.append(id);
    }
    return reordered.size() < displayed.size() ? displayed : reordered;
}

void QueueDragModel::rowsRemoved(int first, int last)
{
    if (!isPreviewing())
        return;
    m_rowsShifted = true;
    const int count = last - first + 1;
    m_previewRowCount -= count;
    if (m_previewRow >= first && m_previewRow <= last) {
        m_rowsLost = true;
        return;
    }
    // The removed rows' places among the other rows; those before the previewed row's place
    // bring it up.
    const int firstOther = first - (first > m_previewRow ? 1 : 0);
    m_previewPlace -= std::clamp(m_previewPlace - firstOther, 0, count);
    if (m_previewRow > last)
        m_previewRow -= count;
    if (m_draggedRow >= 0)
        m_draggedRow = m_previewRow;
}

void QueueDragModel::rowsInserted(int first, int last)
{
    if (!isPreviewing())
        return;
    m_rowsShifted = true;
    const int count = last - first + 1;
    m_previewRowCount += count;
    // The new rows show where they stand among the other rows.
    const int firstOther = first - (m_previewRow < first ? 1 : 0);
    if (firstOther < m_previewPlace)
        m_previewPlace += count;
    if (m_previewRow >= first)
        m_previewRow += count;
    if (m_draggedRow >= 0)
        m_draggedRow = m_previewRow;
}

void QueueDragModel::visibleIDsChanged()
{
    const bool rowsLost = std::exchange(m_rowsLost, false);
    const bool rowsShifted = std::exchange(m_rowsShifted, false);
    if (!isPreviewing())
        return;
    // New queue contents end a drag under way: its rows and targets are gone. A dropped
    // preview retires once the queue shows its order (or when it can no longer apply).
    // Rows that come or go elsewhere (the played rows folding away as a track ends) leave a
    // drag as it was; it ends when its own row goes or stops being upcoming.
    if (!m_list->lastUpdateKeptTracks() || rowsLost || m_previewRowCount != m_list->rowCount()
        || (m_draggedRow >= 0 && !m_list->isUpcomingRow(m_draggedRow))) {
        clear();
        return;
    }
    if (!rowsShifted)
        return;
    // A track that started playing may now follow the place the dragged row was shown at.
    if (m_draggedRow >= 0)
        m_previewPlace = std::min(m_previewRowCount - 1, std::max(m_previewPlace, m_list->firstUpcomingRow()));
    // The same tracks under new row numbers: the drag and its preview are announced again.
    Q_EMIT dragStateChanged();
    Q_EMIT previewChanged();
}

} // namespace lunavo
