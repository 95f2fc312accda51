#pragma once

#include <QGuiApplication>
#include <QQuickItem>
#include <QStyleHints>
#include <algorithm>
#include <functional>

namespace lunavo::testing {

// Hover effects on while it lives, as on a desktop with a mouse (the offscreen platform turns
// them off, and a control then never reports hovering).
class HoverEffects {
public:
    HoverEffects() : m_before(QGuiApplication::styleHints()->useHoverEffects())
    {
        QGuiApplication::styleHints()->setUseHoverEffects(true);
    }
    ~HoverEffects() { QGuiApplication::styleHints()->setUseHoverEffects(m_before); }
    HoverEffects(const HoverEffects &) = delete;
    HoverEffects &operator=(const HoverEffects &) = delete;

private:
    bool m_before;
};

// Whether a popup (a tooltip, a menu) shows anywhere below `root`.
inline bool showsPopup(QQuickItem *root)
{
    if (root->inherits("QQuickPopupItem") && root->isVisible())
        return true;
    const auto children = root->childItems();
    return std::any_of(children.begin(), children.end(), showsPopup);
}

} // namespace lunavo::testing
