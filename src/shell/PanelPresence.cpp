/*
 * Tracks the panel as a small state machine driven by clicks, focus loss and the window's reports.
 * The panel still counts as visible while it hides; only the matching hideAnimationFinished()
 * makes it hidden.
 */
#include "PanelPresence.h"

namespace lunavo {

PanelPresence::PanelPresence(Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) {}

void PanelPresence::show()
{
    m_pinned = false;
    m_hiding = false;
    m_visible = true;
    ++m_generation;
    Q_EMIT showRequested(m_generation);
}

void PanelPresence::hide()
{
    if (!m_visible || m_hiding)
        return;
    m_hiding = true;
    Q_EMIT hideRequested(m_generation);
}

void PanelPresence::toggle()
{
    if (m_visible) {
        // While a hide is already running this does nothing, so the click does not bring the panel
        // back.
        hide();
        return;
    }
    // Only deactivated() sets this time. After an automatic hide at 1000 ms, a click at 1300 is
    // ignored and one at 1400 opens the panel.
    if (m_lastAutomaticHideMs && m_clock.monotonicMs() - *m_lastAutomaticHideMs < kReopenGuardMs)
        return;
    show();
}

void PanelPresence::deactivated()
{
    if (!m_visible || m_hiding || m_pinned || m_fileDialog)
        return;
    m_lastAutomaticHideMs = m_clock.monotonicMs();
    hide();
}

void PanelPresence::setExternalFileDialogPresented(bool presented)
{
    m_fileDialog = presented;
    Q_EMIT externalFileDialogChanged(presented);
}

void PanelPresence::hideAnimationFinished(quint64 generation)
{
    // A hide begun in generation 3 cannot end one begun after a newer show, which runs in
    // generation 4.
    if (!m_hiding || generation != m_generation)
        return;
    m_hiding = false;
    m_visible = false;
    Q_EMIT orderOutRequested();
}

} // namespace lunavo
