/*
 * Describes the states of the panel as plain data. A PanelRoute starts out as the home tab of a
 * configured panel in the light theme; panelRoutes changes just the fields in which a route
 * differs, and apply writes them to the shell stores. Tests look up expected texts by route name,
 * so a renamed route needs its tables changed too.
 */
#pragma once

#include "fakes/FakeShellStores.h"
#include "views/PanelRootModel.h"

#include <QList>
#include <QString>

namespace lunavo::testing {

// Every route of the panel root with the store state that leads to it.
struct PanelRoute {
    QString name;
    bool configured = true;
    bool localMode = false;
    bool promptForServer = false;
    bool signingIn = false;
    bool updateAvailable = false;
    QString tab = QStringLiteral("home");
    AppThemePreference theme = AppThemePreference::light;

    // Leaves out the name and the tab: the tab is not written to these stores, so whoever applies
    // a route has to select it separately.
    void apply(FakeShellStores &stores) const
    {
        stores.configured = configured;
        stores.localMode = localMode;
        stores.promptForServer = promptForServer;
        stores.signingIn = signingIn;
        stores.downloadableRelease = updateAvailable;
        stores.appSettings.display.themePreference = theme;
    }
};

inline QList<PanelRoute> panelRoutes()
{
    auto route = [](QString name) {
        PanelRoute r;
        r.name = std::move(name);
        return r;
    };
    PanelRoute notConfigured = route(QStringLiteral("welcome"));
    notConfigured.configured = false;
    PanelRoute signingIn = route(QStringLiteral("welcome-signing-in"));
    signingIn.configured = false;
    signingIn.signingIn = true;
    PanelRoute serverPrompt = route(QStringLiteral("server-chooser"));
    serverPrompt.promptForServer = true;
    // Local routes keep configured at its default of true, since local mode is a way of being
    // configured and not the welcome screen.
    PanelRoute localQueue = route(QStringLiteral("local-queue"));
    localQueue.localMode = true;
    localQueue.tab = QStringLiteral("queue");
    PanelRoute localSettings = route(QStringLiteral("local-settings"));
    localSettings.localMode = true;
    localSettings.tab = QStringLiteral("settings");
    PanelRoute home = route(QStringLiteral("home"));
    PanelRoute queue = route(QStringLiteral("queue"));
    queue.tab = QStringLiteral("queue");
    PanelRoute search = route(QStringLiteral("search"));
    search.tab = QStringLiteral("search");
    PanelRoute settings = route(QStringLiteral("settings-update-available"));
    settings.tab = QStringLiteral("settings");
    settings.updateAvailable = true;
    PanelRoute dark = route(QStringLiteral("home-dark"));
    dark.theme = AppThemePreference::dark;
    return {notConfigured, signingIn, serverPrompt, localQueue, localSettings, home, queue, search, settings, dark};
}

} // namespace lunavo::testing
