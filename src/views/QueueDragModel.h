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
// The drag follows rows, not ids: the copy of a track queued twice moves as itself. A preview
// is one row shown at another place, the rows between shifting by one, so a hover, a drop and
// the end of a preview cost the same in a queue of any length.
class QueueDragModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the panel's views")
    Q_PROPERTY(QString draggedTrackID READ draggedTrackIDText NOTIFY dragStateChanged)
    Q_PROPERTY(int draggedRow READ draggedRow NOTIFY dragStateChanged)
    Q_PROPERTY(bool isDragging READ isDragging NOTIFY dragStateChanged)
    Q_PROPERTY(bool isPreviewing READ isPreviewing NOTIFY previewChanged)
    // The spring the rows slide aside with as the preview changes: its response in seconds
    // and its damping fraction.
    Q_PROPERTY(double slideResponse READ slideResponse CONSTANT)
    Q_PROPERTY(double slideDampingFraction READ slideDampingFraction CONSTANT)
public:
    static constexpr double kSlideResponse = 0.16;
    static constexpr double kSlideDampingFraction = 0.85;
    static double slideResponse() { return kSlideResponse; }
    static double slideDampingFraction() { return kSlideDampingFraction; }

    explicit QueueDragModel(PlayQueueListModel *list, QObject *parent = nullptr);

    const std::optional<QString> &draggedTrackID() const { return m_draggedTrackID; }
    QString draggedTrackIDText() const { return m_draggedTrackID.value_or(QString()); }
    bool isDragging() const { return m_draggedTrackID.has_value(); }
    // The row being dragged; -1 when none.
    int draggedRow() const { return m_draggedRow; }
    bool isPreviewing() const { return m_previewRow >= 0; }
    // The ids the rows show in preview order; empty without a preview. Built on each call.
    QStringList previewTrackIDs() const;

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
    // The keyboard's move of an upcoming row one place up (-1) or down (1): the move a drag of
    // it dropped there would ask for. False when the row cannot move so (not upcoming, a drag
    // or a queue operation under way, the first upcoming place or the end of the list).
    Q_INVOKABLE bool moveRowBy(int row, int offset);
    // A new opening of the panel: no drag and no preview.
    void panelReopened();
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
    void updatePreview(int sourceRow, int targetRow, bool placeAfter);
    void clear();
    void visibleIDsChanged();
    // Rows come and go around a drag (the played rows fold away as a track ends, or unfold):
    // the drag's rows follow them.
    void rowsRemoved(int first, int last);
    void rowsInserted(int first, int last);
    // The row that shows at a place of the preview.
    int rowAtPreviewPosition(int position) const;

    QPointer<PlayQueueListModel> m_list;
    std::optional<QString> m_draggedTrackID;
    int m_draggedRow = -1;
    // The preview: this row shows at `m_previewPlace`; -1 without a preview. It outlives the
    // drag after a drop, until the queue publishes the move.
    int m_previewRow = -1;
    int m_previewPlace = -1;
    // The number of rows the preview is over, followed through rows coming and going.
    int m_previewRowCount = 0;
    // Set when the rows changed in a way the preview cannot follow (its row went, a move, a reset).
    bool m_rowsLost = false;
    // Set when rows came or went and the preview's rows were renumbered.
    bool m_rowsShifted = false;
};

} // namespace lunavo
