#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <optional>

namespace lunavo {

class PlayQueueListModel;

// Drag-and-drop reordering of the upcoming tracks in the queue list. The list's QML forwards
// the drag events here (start on a row, hover over a row with the pointer's height in it, drop
// on a row, drop on the list outside the rows, a drag that ends without a drop) and lays its
// rows out in `previewPosition` order. Only upcoming rows can be dragged; upcoming and current
// rows take drops; a row never lands before the first upcoming position. A drop asks for one
// move through `moveTrackRequested`; the preview stays until the queue publishes new ids.
// The drag follows rows, not ids: the copy of a track queued twice moves as itself.
class QueueDragModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the panel's views")
    Q_PROPERTY(QString draggedTrackID READ draggedTrackIDText NOTIFY dragStateChanged)
    Q_PROPERTY(int draggedRow READ draggedRow NOTIFY dragStateChanged)
    Q_PROPERTY(bool isDragging READ isDragging NOTIFY dragStateChanged)
    Q_PROPERTY(QStringList previewTrackIDs READ previewTrackIDs NOTIFY previewChanged)
public:
    explicit QueueDragModel(PlayQueueListModel *list, QObject *parent = nullptr);

    const std::optional<QString> &draggedTrackID() const { return m_draggedTrackID; }
    QString draggedTrackIDText() const { return m_draggedTrackID.value_or(QString()); }
    bool isDragging() const { return m_draggedTrackID.has_value(); }
    // The row being dragged; -1 when none.
    int draggedRow() const { return m_draggedRow; }
    const QStringList &previewTrackIDs() const { return m_previewTrackIDs; }

    // Rows are rows of the queue list. Each returns whether the event was taken.
    Q_INVOKABLE bool canDragRow(int row) const;
    Q_INVOKABLE bool acceptsDropOnRow(int row) const;
    // How far below a row's top edge the pointer still places the dragged track before it.
    static constexpr double kPlaceBeforeDepth = 22;

    Q_INVOKABLE bool startDrag(int row);
    // `y` is the pointer's distance from the row's top edge; more than 22 places after.
    Q_INVOKABLE bool hoverRow(int row, double y);
    Q_INVOKABLE bool dropOnRow(int row);
    // A drop on the list's background or dividers: clears the drag, moves nothing.
    Q_INVOKABLE void dropOutside();
    // The drag ended without a drop (released outside the panel, Escape).
    Q_INVOKABLE void abandonDrag();
    // Where a row shows while a preview is up: its position in the preview, or its own row.
    Q_INVOKABLE int previewPosition(int row) const;

    // The track ids the list shows, in preview order when a preview matches them.
    QStringList reorderedPreviewIDs(const QStringList &displayedIDs) const;

Q_SIGNALS:
    void dragStateChanged();
    void previewChanged();
    // `before` is the track that follows the moved one; empty when it ends up last. The
    // positions are the two rows' places in the play order (-1 for no following track).
    void moveTrackRequested(const QString &id, const std::optional<QString> &before, int sourcePosition,
                            int beforePosition);

private:
    QStringList displayedIDs() const;
    void updatePreview(int sourceRow, int targetRow, bool placeAfter);
    void setState(int draggedRow, QList<int> previewRows);
    void visibleIDsChanged();
    void rebuildPositions();
    // Rows come and go around a drag (the played rows fold away as a track ends, or unfold):
    // the drag's rows follow them.
    void rowsRemoved(int first, int last);
    void rowsInserted(int first, int last);
    int firstUpcomingRow() const;
    void keepDraggedRowAmongUpcoming();

    QPointer<PlayQueueListModel> m_list;
    std::optional<QString> m_draggedTrackID;
    int m_draggedRow = -1;
    QList<int> m_previewRows; // the displayed rows, in preview order
    QStringList m_previewTrackIDs;
    // The queue's ids as last seen while a preview is up; empty without one.
    QStringList m_lastVisibleIDs;
    QList<int> m_positions;  // per row: where it shows in the preview
    // Set when the rows changed in a way the drag cannot follow (its own row went, a reset).
    bool m_rowsLost = false;
    // Set when rows came or went and the drag's rows were renumbered.
    bool m_rowsShifted = false;
};

} // namespace lunavo
