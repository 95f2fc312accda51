#pragma once

#include "PanelPresence.h"
#include "StatusPresenter.h"
#include "SystemAppearance.h"
#include "TrayToolTip.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <memory>
#include <optional>

class QQmlEngine;

namespace lunavo {

class Clock;
class PanelRootModel;
class PanelViews;
class PanelWindow;
class SettingsViews;
class ShellStores;

// The shell's controller: the tray item with its status, its menu and its click, and the
// floating panel with its placement, showing and hiding. Kept in step with the stores.
class StatusItemController : public QObject {
    Q_OBJECT
public:
    // `views` (may be null) are the panel's main views; their state starts afresh at every opening.
    // `settingsViews` (may be null) are the settings tab and the Navidrome sign-in form.
    StatusItemController(ShellStores *stores, Clock &clock, PanelViews *views = nullptr,
                         SettingsViews *settingsViews = nullptr, QObject *parent = nullptr);
    ~StatusItemController() override;

    // Places, shows and animates in the panel (tray click, opened files, a failed first load).
    void showPanel();
    // Builds the panel's window and views ahead of the first opening; opening builds it when
    // this has not run yet. The tray item does not wait for it.
    void loadPanel();
    // Whether the desktop shows tray items; without one the panel is the only way in.
    bool hasTray() const { return m_hasTray; }

    PanelPresence &presence() { return m_presence; }
    // Null until the panel is loaded.
    PanelWindow *panelWindow() const { return m_window.get(); }
    PanelRootModel *rootModel() const { return m_rootModel; }
    QSystemTrayIcon &trayIcon() { return m_tray; }

    // The icon for a symbol name; empty for a name the icon set lacks.
    static QIcon statusIcon(const QString &symbolName);

private:
    void refresh();
    void applyStatus(const QString &iconName, const QString &text);
    void rebuildMenu();
    void trayActivated(QSystemTrayIcon::ActivationReason reason);
    QPoint panelOrigin() const;
    PanelWindow *panelWindowLoaded();

    QPointer<ShellStores> m_stores;
    StatusPresenter m_presenter;
    SystemAppearance m_appearance;
    // Until the bus has answered, the XEmbed form: the first status is plain text in either.
    TrayToolTipHost m_toolTipHost = TrayToolTipHost::xembed;
    QString m_statusText;
    PanelPresence m_presence;
    QSystemTrayIcon m_tray;
    QMenu m_menu;
    std::unique_ptr<QQmlEngine> m_engine;
    PanelRootModel *m_rootModel = nullptr;
    QPointer<PanelViews> m_views;
    QPointer<SettingsViews> m_settingsViews;
    std::unique_ptr<PanelWindow> m_window;
    std::optional<QPoint> m_lastClickPosition;
    bool m_hasTray = false;
};

} // namespace lunavo
