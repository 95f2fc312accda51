#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace lunavo {

// When a control's help text (its tooltip) shows: while the pointer rests on the control, and
// not again after a press until the pointer has left it, as the desktop's own tooltips do.
class HelpTagState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hovered READ hovered WRITE setHovered NOTIFY changed)
    Q_PROPERTY(bool pressed READ pressed WRITE setPressed NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
public:
    using QObject::QObject;

    bool hovered() const { return m_hovered; }
    void setHovered(bool hovered);
    bool pressed() const { return m_pressed; }
    void setPressed(bool pressed);
    bool shown() const { return m_hovered && !m_pressedSinceEntry; }

Q_SIGNALS:
    void changed();

private:
    bool m_hovered = false;
    bool m_pressed = false;
    bool m_pressedSinceEntry = false;
};

} // namespace lunavo
