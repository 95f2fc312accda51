#include "PanelAccessibility.h"

#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickitem_p.h>

#include <algorithm>

namespace lunavo {

namespace {

class PanelAccessibleItem final : public QAccessibleQuickItem {
public:
    using QAccessibleQuickItem::QAccessibleQuickItem;

    // Qt Quick calls a busy indicator an "indicator", a role screen readers do not know; it is
    // a progress bar without a value to them.
    QAccessible::Role role() const override
    {
        const QAccessible::Role role = QAccessibleQuickItem::role();
        if (role == QAccessible::Indicator && item()->inherits("QQuickBusyIndicator"))
            return QAccessible::ProgressBar;
        return role;
    }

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
        // A list view stops drawing the rows it keeps for reuse or holds out of view without
        // hiding them: to a screen reader they are not there.
        for (QQuickItem *shown = item(); shown; shown = shown->parentItem()) {
            if (QQuickItemPrivate::get(shown)->culled) {
                state.invisible = true;
                break;
            }
        }
        // Qt Quick calls every text focusable; a label that Tab does not visit is not.
        if (!item()->activeFocusOnTab() && isReadOnlyText(role()))
            state.focusable = false;
        return state;
    }

    QString text(QAccessible::Text kind) const override
    {
        QString text = QAccessibleQuickItem::text(kind);
        if (kind == QAccessible::Name && text.isEmpty())
            text = item()->property("accessibleLabel").toString();
        // A scroll bar nobody named says which way it scrolls.
        if (kind == QAccessible::Name && text.isEmpty() && role() == QAccessible::ScrollBar)
            text = item()->property("orientation").toInt() == Qt::Horizontal ? QStringLiteral("Horizontal Scroll Bar")
                                                                             : QStringLiteral("Vertical Scroll Bar");
        return text;
    }

    // A scroll bar tells how far the view is scrolled, in percent (Qt Quick finds no value in it).
    QVariant currentValue() const override
    {
        if (role() != QAccessible::ScrollBar)
            return QAccessibleQuickItem::currentValue();
        const double size = item()->property("size").toDouble();
        const double position = item()->property("position").toDouble();
        return size < 1 ? std::clamp(position / (1 - size), 0.0, 1.0) * 100 : 0.0;
    }

    // Qt Quick asks for "minimumValue" and "maximumValue"; its controls call them "from" and "to".
    QVariant maximumValue() const override
    {
        return role() == QAccessible::ScrollBar ? QVariant(100.0) : rangeEnd("maximumValue", "to");
    }
    QVariant minimumValue() const override
    {
        return role() == QAccessible::ScrollBar ? QVariant(0.0) : rangeEnd("minimumValue", "from");
    }

private:
    static bool isReadOnlyText(QAccessible::Role role)
    {
        return role == QAccessible::StaticText || role == QAccessible::Heading || role == QAccessible::AlertMessage
            || role == QAccessible::Paragraph || role == QAccessible::Graphic;
    }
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
