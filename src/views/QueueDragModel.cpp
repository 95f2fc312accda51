#include "QueueDragModel.h"

#include "PlayQueueListModel.h"

#include <QHash>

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

bool QueueDragModel::isUpcomingRow(int row) const
{
    const QStringList ids = displayedIDs();
    return row >= 0 && row < ids.size() && m_list->isUpcomingTrack(ids.at(row));
}

bool QueueDragModel::canDragRow(int row) const
{
    return isUpcomingRow(row) && !m_list->isQueueOperationInProgress();
}

bool QueueDragModel::acceptsDropOnRow(int row) const
{
    const QStringList ids = displayedIDs();
    if (row < 0 || row >= ids.size())
        return false;
    return m_list->isUpcomingTrack(ids.at(row)) || m_list->isCurrentTrack(ids.at(row));
}

bool QueueDragModel::startDrag(int row)
{
    if (!canDragRow(row))
        return false;
    QStringList ids = displayedIDs();
    QString id = ids.at(row);
    setState(std::move(id), std::move(ids));
    return true;
}

bool QueueDragModel::hoverRow(int row, double y, double rowHeight)
{
    if (!acceptsDropOnRow(row) || !m_draggedTrackID)
        return false;
    const QString target = displayedIDs().at(row);
    if (target != *m_draggedTrackID)
        updatePreview(*m_draggedTrackID, target, y > rowHeight / 2.0);
    return true;
}

void QueueDragModel::updatePreview(const QString &sourceID, const QString &targetID, bool placeAfter)
{
    if (!m_list || !m_list->isUpcomingTrack(sourceID))
        return;
    const QStringList displayed = displayedIDs();
    if (!displayed.contains(targetID) || !displayed.contains(sourceID))
        return;
    QStringList preview = displayed;
    preview.removeAt(preview.indexOf(sourceID));
    const int target = int(preview.indexOf(targetID)) + (placeAfter ? 1 : 0);
    int lowerBound = int(preview.size());
    for (int row = 0; row < displayed.size(); ++row) {
        if (m_list->isUpcomingTrack(displayed.at(row))) {
            lowerBound = row;
            break;
        }
    }
    preview.insert(std::min(int(preview.size()), std::max(target, lowerBound)), sourceID);
    if (preview != m_previewTrackIDs)
        setState(m_draggedTrackID, std::move(preview));
}

bool QueueDragModel::dropOnRow(int row)
{
    if (!acceptsDropOnRow(row) || !m_draggedTrackID)
        return false;
    const QString source = *m_draggedTrackID;
    const qsizetype at = m_previewTrackIDs.indexOf(source);
    std::optional<QString> following;
    if (at >= 0 && at + 1 < m_previewTrackIDs.size())
        following = m_previewTrackIDs.at(at + 1);
    // The dropped order stays on screen until the queue publishes it.
    setState(std::nullopt, m_previewTrackIDs);
    Q_EMIT moveTrackRequested(source, following);
    return true;
}

void QueueDragModel::dropOutside()
{
    setState(std::nullopt, {});
}

void QueueDragModel::abandonDrag()
{
    // A drag that was dropped on a row has already given up its dragged id; its preview
    // waits for the queue's new order.
    if (m_draggedTrackID)
        setState(std::nullopt, {});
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
    // Each preview entry takes the next row of its id that has no place yet, so rows of a
    // track queued twice all find a place.
    m_positions.clear();
    const QStringList displayed = displayedIDs();
    if (m_previewTrackIDs.size() != displayed.size())
        return;
    QHash<QString, QList<int>> rowsOfID;
    for (int row = int(displayed.size()) - 1; row >= 0; --row)
        rowsOfID[displayed.at(row)].prepend(row);
    m_positions.resize(displayed.size());
    for (int row = 0; row < displayed.size(); ++row)
        m_positions[row] = row;
    for (int position = 0; position < m_previewTrackIDs.size(); ++position) {
        QList<int> &rows = rowsOfID[m_previewTrackIDs.at(position)];
        if (rows.isEmpty()) {
            m_positions.clear();
            return;
        }
        m_positions[rows.takeFirst()] = position;
    }
}

void QueueDragModel::setState(std::optional<QString> dragged, QStringList preview)
{
    const bool draggedChanged = dragged != m_draggedTrackID;
    const bool previewDiffers = preview != m_previewTrackIDs;
    m_draggedTrackID = std::move(dragged);
    m_previewTrackIDs = std::move(preview);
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
    if (m_previewTrackIDs.isEmpty())
        return;
    // New queue contents end a drag under way: its rows and targets are gone. A dropped
    // preview retires once the queue shows its order (or when it can no longer apply).
    // Folding the played rows in or out changes the displayed rows, which ends a drag too.
    if (changed || m_previewTrackIDs.size() != displayedIDs().size())
        setState(std::nullopt, {});
    else
        rebuildPositions();
}

} // namespace lunavo
