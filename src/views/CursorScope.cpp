/*
 * An event filter on the window passes pointer moves to follow(), which searches the item tree
 * from the window's content item for the topmost visible cursor marker. When that marker is
 * disabled its shape is copied onto this item; otherwise this item's own cursor is unset. The
 * filter moves along when the item changes windows.
 */
#include "CursorScope.h"

#include <QCursor>
#include <QMouseEvent>
#include <QQuickWindow>
#include <algorithm>

namespace lunavo {

namespace {

bool isInteractiveCursor(const QQuickItem *item) { return item->objectName() == QLatin1String("interactiveCursor"); }

} // namespace

CursorScope::CursorScope(QQuickItem *parent) : QQuickItem(parent) {}

const QQuickItem *CursorScope::interactiveCursorAt(QQuickItem *item, QPointF scenePos)
{
    if (!item->isVisible())
        return nullptr;
    const bool inside = item->contains(item->mapFromScene(scenePos));
    // Children may reach outside a parent that does not clip, so a miss ends the search only for a
    // clipping item.
    if (!inside && item->clip())
        return nullptr;
    // Children drawn later lie on top: they answer first.
    QList<QQuickItem *> children = item->childItems();
    // Stable, so siblings with equal z keep their child order and the later one, drawn on top,
    // comes first in the reverse walk.
    std::stable_sort(children.begin(), children.end(),
                     [](const QQuickItem *a, const QQuickItem *b) { return a->z() < b->z(); });
    for (auto child = children.crbegin(); child != children.crend(); ++child) {
        if (const QQuickItem *found = interactiveCursorAt(*child, scenePos))
            return found;
    }
    return inside && isInteractiveCursor(item) ? item : nullptr;
}

void CursorScope::itemChange(ItemChange change, const ItemChangeData &data)
{
    if (change == ItemSceneChange) {
        if (m_window)
            m_window->removeEventFilter(this);
        // The window is null when the item leaves its scene; then no filter stays installed.
        m_window = data.window;
        if (m_window)
            m_window->installEventFilter(this);
    }
    QQuickItem::itemChange(change, data);
}

bool CursorScope::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::MouseMove: follow(static_cast<QMouseEvent *>(event)->scenePosition()); break;
        case QEvent::Leave: unsetCursor(); break;
        default: break;
        }
    }
    return QQuickItem::eventFilter(watched, event);
}

void CursorScope::follow(QPointF scenePos)
{
    QQuickItem *root = m_window ? m_window->contentItem() : nullptr;
    const QQuickItem *cursor = root ? interactiveCursorAt(root, scenePos) : nullptr;
    // In an enabled control the cursor's own handler sets it.
    if (cursor && !cursor->isEnabled())
        setCursor(QCursor(Qt::CursorShape(cursor->property("cursorShape").toInt())));
    else
        unsetCursor();
}

} // namespace lunavo
