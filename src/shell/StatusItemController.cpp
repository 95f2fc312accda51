/*
 * Connects the tray icon, its menu and the panel window to the application's stores. Clicks and
 * focus changes go to the presence object, whose signals come back here and are carried out on the
 * window, so the window is not shown or hidden behind its back. Store changes run through
 * refresh() to the status presenter, and its result reaches the icon and tooltip in applyStatus().
 * The window and its QML engine are created on first use, so handlers that may run earlier test
 * m_window.
 */
#include "StatusItemController.h"

#include "PanelPlacement.h"
#include "PanelWindow.h"
#include "views/AppTheme.h"
#include "views/ArtworkImageProvider.h"
#include "views/ArtworkThumbnailCache.h"
#include "views/PanelAccessibility.h"
#include "views/PanelRootModel.h"
#include "views/PanelViews.h"
#include "views/SettingsViews.h"
#include "views/ShellStores.h"
#include "views/SymbolImages.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPixmap>
#include <QQmlEngine>
#include <QScreen>

namespace lunavo {

namespace {
// Readable on light and dark tray bars alike.
const QColor kTrayGlyphColour(0x9a, 0x96, 0xaa);
} // namespace

// `stores` must not be null, since its settings are read during construction; `views` and
// `settingsViews` are optional. Connections are made before the first status update and refresh(),
// so their signals find the handlers in place.
StatusItemController::StatusItemController(ShellStores *stores, Clock &clock, PanelViews *views,
                                           SettingsViews *settingsViews, QObject *parent)
    : QObject(parent), m_stores(stores), m_presence(clock), m_views(views), m_settingsViews(settingsViews)
{
    m_rootModel = new PanelRootModel(stores, clock, this);
    connect(m_rootModel, &PanelRootModel::closeRequested, &m_presence, &PanelPresence::hide);
    connect(m_rootModel, &PanelRootModel::pinChangeRequested, &m_presence, &PanelPresence::setPinned);
    connect(m_rootModel, &PanelRootModel::panelPositionChangeRequested, this, [this] {
        // Only a visible panel is moved. A hidden one needs nothing, because its place is worked
        // out again on the next show.
        if (m_presence.isVisible() && m_window)
            m_window->setPosition(panelOrigin());
    });
    connect(m_rootModel, &PanelRootModel::externalFileDialogChanged, &m_presence,
            &PanelPresence::setExternalFileDialogPresented);

    // The content views can pin the panel and open file dialogs too, and feed the same presence
    // object as the root model.
    if (views) {
        connect(views, &PanelViews::pinChangeRequested, &m_presence, &PanelPresence::setPinned);
        connect(views, &PanelViews::externalFileDialogChanged, &m_presence,
                &PanelPresence::setExternalFileDialogPresented);
    }

    connect(&m_presence, &PanelPresence::showRequested, this, [this] {
        // View state is reset before the window is presented, so the panel does not appear with
        // what was left from its last opening.
        if (m_views)
            m_views->resetViewState();
        m_rootModel->noteOpened();
        // The window is loaded before panelOrigin() is evaluated, so the placement uses its real
        // size.
        panelWindowLoaded()->presentAt(panelOrigin());
        if (m_stores)
            m_stores->requestFirstPanelUpdateCheckIfNeeded();
    });
    connect(&m_presence, &PanelPresence::hideRequested, this, [this](quint64 generation) {
        if (m_window)
            m_window->dismiss(generation);
        else
            m_presence.hideAnimationFinished(generation);
    });
    connect(&m_presence, &PanelPresence::orderOutRequested, this, [this] {
        if (m_views)
            m_views->panelClosed();
        if (m_window)
            m_window->orderOut();
    });
    connect(&m_presence, &PanelPresence::externalFileDialogChanged, this, [this](bool presented) {
        // The place is computed again when the dialog closes, as the screens or the settings may
        // have changed meanwhile.
        if (m_window)
            m_window->setFileDialogMode(presented, presented ? std::nullopt : std::optional<QPoint>(panelOrigin()));
    });

    connect(&m_presenter, &StatusPresenter::applied, this, &StatusItemController::applyStatus);
    m_tray.setContextMenu(&m_menu);
    // The menu is filled just before it opens, so it shows the state of that moment.
    connect(&m_menu, &QMenu::aboutToShow, this, &StatusItemController::rebuildMenu);
    connect(&m_tray, &QSystemTrayIcon::activated, this, &StatusItemController::trayActivated);

    // The "system" theme follows the desktop's light or dark appearance while the program runs.
    followSystemAppearance(m_appearance, AppTheme::shared());
    // The answer may come after the first status is applied, so the callback builds the tooltip
    // again from the stored text.
    probeTrayToolTipHost(QDBusConnection::sessionBus(), this, [this](TrayToolTipHost host) {
        m_toolTipHost = host;
        m_tray.setToolTip(trayToolTip(m_statusText, m_toolTipHost));
    });
    AppTheme::shared().applyThemePreference(stores->settings().display.themePreference);
    m_presenter.updateStatus(StatusPresenter::kInitializingIcon, StatusPresenter::kInitializingText);

    connect(stores, &ShellStores::changed, this, &StatusItemController::refresh);
    connect(stores, &ShellStores::initialLoadFailureRaised, this, [this] {
        // Taking the failure clears it, so one failure opens the panel once.
        if (m_stores && m_stores->takeInitialLoadFailurePresentation())
            showPanel();
    });
    refresh();

    m_hasTray = QSystemTrayIcon::isSystemTrayAvailable();
    m_tray.show();
}

// The window is destroyed here, ahead of the members, because it works on the QML engine and the
// root model.
StatusItemController::~StatusItemController()
{
    m_tray.hide();
    m_window.reset();
}

// A symbol that cannot be rendered gives an empty icon.
QIcon StatusItemController::statusIcon(const QString &symbolName)
{
    const QImage image = SymbolImages::render(symbolName, QSize(64, 64), kTrayGlyphColour);
    if (image.isNull())
        return {};
    return QIcon(QPixmap::fromImage(image));
}

void StatusItemController::showPanel() { m_presence.show(); }

// Builds the window ahead of time without showing it, which shortens the first opening.
void StatusItemController::loadPanel() { panelWindowLoaded(); }

// Creates the engine and window on the first call and returns the same window afterwards.
PanelWindow *StatusItemController::panelWindowLoaded()
{
    if (m_window)
        return m_window.get();
    m_engine = std::make_unique<QQmlEngine>();
    // The engine takes ownership of the image provider.
    m_engine->addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
    installArtworkImageProviders(*m_engine, ArtworkThumbnailCache::shared());
    installPanelAccessibility();
    const bool compositing = hasCompositingManager();
    // A transparent panel needs an alpha channel, which has to be asked for before the window exists.
    if (compositing)
        QQuickWindow::setDefaultAlphaBuffer(true);
    m_window = std::make_unique<PanelWindow>(m_engine.get(), m_rootModel, m_views, compositing, m_settingsViews);
    // Closes the loop of a dismissal: the window's report lets the presence object mark the panel
    // hidden and request the order-out.
    connect(m_window.get(), &PanelWindow::hideAnimationFinished, &m_presence, &PanelPresence::hideAnimationFinished);
    connect(m_window.get(), &PanelWindow::deactivated, this, [this] {
        // The tray item's own menu takes the activation; like any click on the tray item's
        // menu it leaves the panel as it is.
        if (!m_menu.isVisible())
            m_presence.deactivated();
    });
    return m_window.get();
}

void StatusItemController::refresh()
{
    if (!m_stores)
        return;
    // A pinned panel ignores focus loss. Without a configured source the pin is dropped, so the
    // panel closes on an outside click again.
    if (!m_stores->isConfigured())
        m_presence.setPinned(false);
    AppTheme::shared().applyThemePreference(m_stores->settings().display.themePreference);
    m_presenter.updateStatus(m_stores->statusIconName(), m_stores->statusLine());
}

void StatusItemController::applyStatus(const QString &iconName, const QString &text)
{
    m_tray.setIcon(statusIcon(iconName));
    // The status comes from servers and files: the tooltip shows it as written on either tray.
    m_statusText = text;
    // The text was stored above because the tooltip host may become known later and needs it
    // again.
    m_tray.setToolTip(trayToolTip(text, m_toolTipHost));
}

void StatusItemController::rebuildMenu()
{
    // Clearing deletes the old actions and their connections with them, so handlers do not pile up
    // from one opening to the next.
    m_menu.clear();
    if (!m_stores)
        return;
    // Read on each rebuild, so the glyphs follow a change of the desktop's palette.
    const QColor glyph = QGuiApplication::palette().color(QPalette::WindowText);
    for (const StatusMenuEntry &entry : StatusMenuEntry::build(*m_stores)) {
        if (entry.action == StatusMenuEntry::Action::separator) {
            m_menu.addSeparator();
            // Separators are finished here; their case in the switch below only completes the list
            // of actions.
            continue;
        }
        QAction *action = m_menu.addAction(entry.title);
        if (!entry.symbol.isEmpty())
            action->setIcon(QIcon(QPixmap::fromImage(SymbolImages::render(entry.symbol, QSize(32, 32), glyph))));
        action->setEnabled(entry.enabled);
        // Each handler holds a QPointer copy and tests it, as the stores may be gone when the
        // action fires.
        QPointer<ShellStores> stores = m_stores;
        switch (entry.action) {
        case StatusMenuEntry::Action::playPause:
            connect(action, &QAction::triggered, this, [stores] {
                if (stores)
                    stores->togglePlayback();
            });
            break;
        case StatusMenuEntry::Action::previous:
            connect(action, &QAction::triggered, this, [stores] {
                if (stores)
                    stores->goToPreviousTrack();
            });
            break;
        case StatusMenuEntry::Action::next:
            connect(action, &QAction::triggered, this, [stores] {
                if (stores)
                    stores->advanceToNextTrack();
            });
            break;
        case StatusMenuEntry::Action::toggleShuffle:
            connect(action, &QAction::triggered, this, [stores] {
                if (stores)
                    stores->toggleShuffle();
            });
            break;
        case StatusMenuEntry::Action::playStation:
            // The station is copied into the handler, because the entries live only as long as
            // this loop.
            connect(action, &QAction::triggered, this, [stores, station = entry.station] {
                if (stores && station)
                    stores->playStation(*station);
            });
            break;
        case StatusMenuEntry::Action::quit:
            // Through the event loop, so the last settings are saved on the way out.
            connect(action, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
            break;
        case StatusMenuEntry::Action::separator: break;
        }
    }
}

void StatusItemController::trayActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Only a plain click toggles the panel; a right click opens the context menu through Qt.
    if (reason != QSystemTrayIcon::Trigger)
        return;
    // Stored before toggle(), which may open the panel at once and then needs this position for
    // its placement.
    m_lastClickPosition = QCursor::pos();
    m_presence.toggle();
}

// Gathers screens, panel size, preference, icon and last click into one input and leaves the rules
// to PanelPlacement.
QPoint StatusItemController::panelOrigin() const
{
    PanelPlacement::Input input;
    const QList<QScreen *> screens = QGuiApplication::screens();
    QScreen *primary = QGuiApplication::primaryScreen();
    // The primary screen goes first because placement falls back to the first entry; the loop then
    // skips it to avoid a duplicate.
    if (primary)
        input.screens.append({primary->geometry(), primary->availableGeometry()});
    for (QScreen *screen : screens)
        if (screen != primary)
            input.screens.append({screen->geometry(), screen->availableGeometry()});
    // Before the window exists, its initial size stands in for the real one.
    input.panelSize = m_window ? m_window->size() : QSize(PanelWindow::kWidth, PanelWindow::kPreferredHeight);
    if (m_stores)
        input.position = m_stores->settings().display.panelPosition;
    const QRect icon = m_tray.geometry();
    // Some trays do not report where the icon is. The field then stays empty and placement uses
    // the click position instead.
    if (icon.isValid() && !icon.isEmpty())
        input.trayIcon = icon;
    input.pointer = m_lastClickPosition;
    return PanelPlacement::origin(input);
}

} // namespace lunavo
