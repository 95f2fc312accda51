// Renders every route of the panel root and every popup of the panel to PNGs, offscreen, over
// the view models the program gives them, each in the light and the dark theme:
//   lunavo_screenshots <output folder>
#include "PanelHarness.h"
#include "PanelPopups.h"

#include <QDir>
#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>

// Pulls in the statically linked QML plugin of the views. Without this reference the linker can
// drop it, and the engine then finds no such module at run time.
Q_IMPORT_QML_PLUGIN(Lunavo_ViewsPlugin)

using namespace lunavo;
using namespace lunavo::testing;

namespace {

// Fails only when the picture can't be rendered or written. QML warnings collected by the panel go
// to stderr under the picture's name but leave the result true, so they don't change the exit
// code.
bool save(PanelHarness &panel, const QString &folder, const QString &name)
{
    const QString file = QDir(folder).filePath(name + QStringLiteral(".png"));
    if (!panel.render().save(file)) {
        std::fprintf(stderr, "could not render %s\n", qPrintable(name));
        return false;
    }
    for (const QString &warning : panel.warnings)
        std::fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(warning));
    std::printf("%s\n", qPrintable(file));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before the application object, which picks its platform plugin while it is
    // constructed. A platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
        return 1;
    }
    int failures = 0;
    // Taken by value because the inner loop overwrites its theme.
    for (PanelRoute route : panelRoutes()) {
        // A route that is a dark variant already comes with its light one.
        if (route.theme == AppThemePreference::dark)
            continue;
        for (const AppThemePreference theme : {AppThemePreference::light, AppThemePreference::dark}) {
            route.theme = theme;
            PanelHarness panel(route, PanelHarness::Content::views);
            if (!panel.show()) {
                ++failures;
                continue;
            }
            // Running out of time here is only reported; the picture is still taken, with whatever
            // artwork has arrived.
            if (!panel.waitForImages())
                std::fprintf(stderr, "%s: artwork still loading\n", qPrintable(route.name));
            if (!save(panel, folder,
                      route.name + (theme == AppThemePreference::dark ? QStringLiteral("-dark") : QString())))
                ++failures;
        }
    }
    // Created after the routes are done, so their pictures keep the platform's own hover setting,
    // and destroyed before `app`, whose style hints its destructor restores.
    const HoverEffects hover;
    for (const PanelPopupScreen &screen : panelPopupScreens()) {
        for (const AppThemePreference theme : {AppThemePreference::light, AppThemePreference::dark}) {
            PanelHarness panel(routeFor(screen, theme), PanelHarness::Content::views);
            const QString name
                = screen.name + (theme == AppThemePreference::dark ? QStringLiteral("-dark") : QString());
            // The popup is looked for only in a panel that did show; either failure counts once
            // and moves on to the next theme.
            if (!panel.show() || !openPopup(panel, screen)) {
                std::fprintf(stderr, "could not open %s\n", qPrintable(name));
                ++failures;
                continue;
            }
            if (!panel.waitForImages())
                std::fprintf(stderr, "%s: artwork still loading\n", qPrintable(name));
            if (!save(panel, folder, name))
                ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
