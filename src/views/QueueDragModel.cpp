#include "QueueDragModel.h"

#include "PlayQueueListModel.h"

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
    m_lastVisibleIDs = idsOf(list->inputs().visiblePlayQueue);
    connect(list, &PlayQueueListModel::displayedTracksChanged, this, &QueueDragModel::visibleIDsChanged);
}

QStringList QueueDragModel::displayedIDs() const
{
    return m_list ? idsOf(m_list->displayedTracks()) : QStringList();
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
    int lowerBound = int(preview.size());
    for (int row = 0; row < count; ++row) {
        if (m_list->isUpcomingRow(row)) {
            lowerBound = row;
            break;
        }
    }
    preview.insert(std::min(int(preview.size()), std::max(target, lowerBound)), sourceRow);
    if (preview != m_previewRows)
        setState(m_draggedRow, std::move(preview));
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
    const QStringList displayed = displayedIDs();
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

void QueueDragModel::visibleIDsChanged()
{
    QStringList visible = idsOf(m_list->inputs().visiblePlayQueue);
    const bool changed = visible != m_lastVisibleIDs;
    m_lastVisibleIDs = std::move(visible);
    if (m_previewRows.isEmpty())
        return;
    // New queue contents end a drag under way: its rows and targets are gone. A dropped
    // preview retires once the queue shows its order (or when it can no longer apply).
    // Folding the played rows in or out changes the displayed rows, which ends a drag too.
    if (changed || m_previewRows.size() != m_list->rowCount())
        setState(-1, {});
    else
        rebuildPositions();
}

} // namespace lunavo
