/*
 * A press latches m_pressedSinceEntry and only the pointer's leaving clears it, so releasing the
 * button does not bring the text back.
 */
#include "HelpTagState.h"

namespace lunavo {

void HelpTagState::setHovered(bool hovered)
{
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    if (!hovered)
        m_pressedSinceEntry = false;
    Q_EMIT changed();
}

void HelpTagState::setPressed(bool pressed)
{
    if (pressed == m_pressed)
        return;
    m_pressed = pressed;
    if (pressed)
        m_pressedSinceEntry = true;
    Q_EMIT changed();
}

} // namespace lunavo
