#pragma once

#include "core/Clock.h"

#include <QObject>

namespace lunavo {

// Whether the panel is shown, hiding or hidden, and the rules that open and close it. The
// window performs the requests and reports back; nothing here needs a screen.
//
// Every show starts a new generation. A hide animation finishes for the generation it began
// in, so a hide that completes after a newer show leaves the panel on screen.
class PanelPresence : public QObject {
    Q_OBJECT
public:
    // A click on the tray icon that took the activation away from the panel arrives just
    // after the panel hid itself; it must not reopen it.
    static constexpr qint64 kReopenGuardMs = 400;

    explicit PanelPresence(Clock &clock, QObject *parent = nullptr);

    bool isVisible() const { return m_visible; }
    bool isHiding() const { return m_hiding; }
    bool isPinned() const { return m_pinned; }
    bool isExternalFileDialogPresented() const { return m_fileDialog; }
    quint64 generation() const { return m_generation; }

    // Shows the panel (or keeps it shown) and unpins it.
    void show();
    // Starts hiding a visible panel; nothing while a hide is already running.
    void hide();
    // The tray icon's left click: hides a visible panel, shows a hidden one.
    void toggle();
    // The panel lost the activation: a click went to another window.
    void deactivated();
    void setPinned(bool pinned) { m_pinned = pinned; }
    void setExternalFileDialogPresented(bool presented);
    // The window finished the hide animation it was asked for in `generation`.
    void hideAnimationFinished(quint64 generation);

Q_SIGNALS:
    // Place the window, order it front and animate it in.
    void showRequested(quint64 generation);
    // Animate the window out; report with hideAnimationFinished(generation).
    void hideRequested(quint64 generation);
    // The hide has finished: take the window off screen.
    void orderOutRequested();
    // The file dialog of the panel came up (true) or closed (false).
    void externalFileDialogChanged(bool presented);

private:
    Clock &m_clock;
    bool m_visible = false;
    bool m_hiding = false;
    bool m_pinned = false;
    bool m_fileDialog = false;
    quint64 m_generation = 0;
    std::optional<qint64> m_lastAutomaticHideMs;
};

} // namespace lunavo
