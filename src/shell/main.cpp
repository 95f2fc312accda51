#include "AppDelegate.h"
#include "SettingsShellStores.h"
#include "StatusItemController.h"
#include "UnixSignals.h"
#include "UpdateChecker.h"
#include "core/Clock.h"
#include "core/PlexLog.h"
#include "core/SettingsStore.h"
#include "core/Task.h"
#include "platform/JournalLog.h"
#include "platform/QSettingsKeyValueStore.h"
#include "platform/SingleInstance.h"

#include <QApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Lunavo_ViewsPlugin)

using namespace lunavo;

namespace {
QList<QUrl> fileURLs(const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    return urls;
}
} // namespace

int main(int argc, char **argv)
{
    QApplication::setApplicationName(QStringLiteral("lunavo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Lunavo"));
    QApplication::setApplicationVersion(QStringLiteral(LUNAVO_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("lunavo"));
    QApplication app(argc, argv);
    // The panel closing is not the end of the program.
    app.setQuitOnLastWindowClosed(false);

    const QStringList openedPaths = SingleInstance::localPathsFromArguments(app.arguments().mid(1), QDir::currentPath());
    SingleInstance instance(SingleInstance::defaultSocketPath());
    if (instance.handOver(openedPaths))
        return 0;
    const bool listening = instance.listen();

    installJournalLog();
    if (!listening)
        PlexLog::debug(QStringLiteral("Could not listen for later launches"), PlexLog::LogCategory::library);

    UnixSignals unixSignals;
    QObject::connect(&unixSignals, &UnixSignals::terminationRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);

    QNetworkAccessManager network;
    QSettingsKeyValueStore defaults;
    SettingsStore settingsStore(defaults);
    UpdateChecker updateChecker(QUrl(QStringLiteral(LUNAVO_RELEASE_MANIFEST_URL)), &network,
                                QStringLiteral(LUNAVO_VERSION), defaults, Clock::system());
    SettingsShellStores stores(settingsStore, &updateChecker);

    StatusItemController controller(&stores, Clock::system());
    AppDelegate delegate;
    delegate.configure(&stores, [&controller] { controller.showPanel(); });
    QObject::connect(&instance, &SingleInstance::openRequested, &controller, [&](const QStringList &paths) {
        if (paths.isEmpty())
            controller.showPanel();
        else
            delegate.openURLs(fileURLs(paths));
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &stores, [&stores] { stores.prepareForQuit(); });

    delegate.openURLs(fileURLs(openedPaths));
    // Without a tray the panel is the only way in.
    if (!controller.hasTray() && openedPaths.isEmpty())
        controller.showPanel();

    QPointer<UpdateChecker> checker(&updateChecker);
    spawn(PlexLog::LogCategory::library, QStringLiteral("Update check"), [checker]() -> QCoro::Task<> {
        if (checker)
            co_await checker->checkForUpdatesIfNeeded();
    });
    QTimer::singleShot(0, &controller, [&controller] {
        PlexLog::debug(controller.hasTray() ? QStringLiteral("Tray icon shown; panel ready")
                                            : QStringLiteral("No tray available; panel shown"),
                       PlexLog::LogCategory::library);
    });
    return app.exec();
}
