#include "PanelAccessibility.h"

#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickitem_p.h>

namespace lunavo {

namespace {

class PanelAccessibleItem final : public QAccessibleQuickItem {
public:
    using QAccessibleQuickItem::QAccessibleQuickItem;

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleQuickItem::state();
        // A button or menu entry that can be on or off says so, and whether it is on.
        if (item()->property("checkable").toBool()) {
            state.checkable = true;
            state.checked = item()->property("checked").toBool();
        }
        if (!item()->isEnabled()) {
            state.disabled = true;
            state.focusable = false;
        }
        return state;
    }

    QString text(QAccessible::Text kind) const override
    {
        QString text = QAccessibleQuickItem::text(kind);
        if (kind == QAccessible::Name && text.isEmpty())
            text = item()->property("accessibleLabel").toString();
        return text;
    }

    // Qt Quick asks for "minimumValue" and "maximumValue"; its controls call them "from" and "to".
    QVariant maximumValue() const override { return rangeEnd("maximumValue", "to"); }
    QVariant minimumValue() const override { return rangeEnd("minimumValue", "from"); }

private:
    QVariant rangeEnd(const char *name, const char *controlName) const
    {
        const QVariant value = item()->property(name);
        return value.isValid() ? value : item()->property(controlName);
    }
};

// Asked for every class of an object, from the most derived one up, before Qt Quick's own
// factory is asked for "QQuickItem": it answers for Qt Quick's accessible items, as that
// factory would, whichever was installed first.
QAccessibleInterface *panelAccessibleFactory(const QString &, QObject *object)
{
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item || !QQuickItemPrivate::get(item)->isAccessible)
        return nullptr;
    return new PanelAccessibleItem(item);
}

} // namespace

void installPanelAccessibility() { QAccessible::installFactory(panelAccessibleFactory); }

} // namespace lunavo
