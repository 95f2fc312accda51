#include "CursorScope.h"

#include <QCursor>
#include <QMouseEvent>
#include <QQuickWindow>
#include <algorithm>

namespace lunavo {

namespace {

// The InteractiveCursor of `item`, if it has one: its marker object among the item's children.
const QObject *interactiveCursorOf(const QQuickItem *item)
{
    for (const QObject *child : item->children()) {
        if (child->objectName() == QLatin1String("interactiveCursor"))
            return child;
    }
    return nullptr;
}

} // namespace

CursorScope::CursorScope(QQuickItem *parent)
    : QQuickItem(parent)
{
}

const QObject *CursorScope::interactiveCursorAt(QQuickItem *item, QPointF scenePos)
{
    if (!item->isVisible())
        return nullptr;
    const bool inside = item->contains(item->mapFromScene(scenePos));
    if (!inside && item->clip())
        return nullptr;
    // Children drawn later lie on top: they answer first.
    QList<QQuickItem *> children = item->childItems();
    std::stable_sort(children.begin(), children.end(),
                     [](const QQuickItem *a, const QQuickItem *b) { return a->z() < b->z(); });
    for (auto child = children.crbegin(); child != children.crend(); ++child) {
        if (const QObject *found = interactiveCursorAt(*child, scenePos))
            return found;
    }
    return inside ? interactiveCursorOf(item) : nullptr;
}

void CursorScope::itemChange(ItemChange change, const ItemChangeData &data)
{
    if (change == ItemSceneChange) {
        if (m_window)
            m_window->removeEventFilter(this);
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
        case QEvent::MouseMove:
            follow(static_cast<QMouseEvent *>(event)->scenePosition());
            break;
        case QEvent::Leave:
            unsetCursor();
            break;
        default:
            break;
        }
    }
    return QQuickItem::eventFilter(watched, event);
}

void CursorScope::follow(QPointF scenePos)
{
    QQuickItem *root = m_window ? m_window->contentItem() : nullptr;
    const QObject *cursor = root ? interactiveCursorAt(root, scenePos) : nullptr;
    const auto *control = cursor ? qobject_cast<const QQuickItem *>(cursor->parent()) : nullptr;
    // An enabled control's own handler sets its cursor.
    if (control && !control->isEnabled())
        setCursor(QCursor(Qt::CursorShape(cursor->property("cursorShape").toInt())));
    else
        unsetCursor();
}

} // namespace lunavo
