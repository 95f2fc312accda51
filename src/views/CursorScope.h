#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace lunavo {

// The cursor over disabled controls (the not-allowed one, as a rule). Qt Quick looks for a
// cursor only in enabled items, so the InteractiveCursor of a disabled control sets nothing.
// Placed behind the whole view and filling it, this item watches the pointer in its window:
// over a disabled control it shows that control's InteractiveCursor shape itself (Qt falls
// through the disabled control to it); anywhere else it shows none of its own.
class CursorScope : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit CursorScope(QQuickItem *parent = nullptr);

    // The InteractiveCursor of the topmost control under `scenePos` below `item`, if any.
    static const QQuickItem *interactiveCursorAt(QQuickItem *item, QPointF scenePos);

protected:
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow(QPointF scenePos);

    QPointer<QQuickWindow> m_window;
};

} // namespace lunavo
