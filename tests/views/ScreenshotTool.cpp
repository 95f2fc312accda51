// Renders every route of the panel root to a PNG, offscreen, on fake stores:
//   lunavo_screenshots <output folder>
#include "PanelHarness.h"

#include <QDir>
#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(Lunavo_ViewsPlugin)

using namespace lunavo::testing;

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
        return 1;
    }
    int failures = 0;
    for (const PanelRoute &route : panelRoutes()) {
        PanelHarness panel(route);
        const QString file = QDir(folder).filePath(route.name + QStringLiteral(".png"));
        if (!panel.show() || !panel.render().save(file)) {
            std::fprintf(stderr, "could not render %s\n", qPrintable(route.name));
            ++failures;
            continue;
        }
        for (const QString &warning : panel.warnings)
            std::fprintf(stderr, "%s: %s\n", qPrintable(route.name), qPrintable(warning));
        std::printf("%s\n", qPrintable(file));
    }
    return failures == 0 ? 0 : 1;
}
