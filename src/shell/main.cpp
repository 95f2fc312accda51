#include "AppDelegate.h"
#include "AppStatePanelViewStores.h"
#include "AppStateSettingsViewStores.h"
#include "AppStateShellStores.h"
#include "DesktopUrlOpener.h"
#include "QtFileChooser.h"
#include "StatusItemController.h"
#include "UnixSignals.h"
#include "UpdateChecker.h"
#include "core/Clock.h"
#include "core/HugePages.h"
#include "core/Log.h"
#include "app/AppState.h"
#include "platform/GstStartup.h"
#include "platform/JournalLog.h"
#include "platform/LibsecretSecretStore.h"
#include "platform/MprisNowPlayingCenter.h"
#include "platform/QSettingsKeyValueStore.h"
#include "platform/SingleInstance.h"
#include "views/PanelRootModel.h"
#include "views/PanelViews.h"
#include "views/SettingsViews.h"

#include <QApplication>
#include <QDir>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(Lunavo_ViewsPlugin)

using namespace lunavo;

namespace {
// Paths, and URLs that name no local file: opening those reports them as not found.
QList<QUrl> fileURLs(const QStringList &locations)
{
    QList<QUrl> urls;
    for (const QString &location : locations)
        urls.append(QDir::isAbsolutePath(location) ? QUrl::fromLocalFile(location) : QUrl(location));
    return urls;
}

// Says on standard error why locations given on the command line could not be opened; the
// exit status for the launch: 1 when nothing could be opened.
int reportOpened(const SingleInstance::Outcome &outcome)
{
    QByteArray text;
    for (const QString &problem : outcome.problems)
        text += "lunavo: " + problem.toUtf8() + '\n';
    if (!outcome.openedAnything)
        text += "lunavo: nothing to play\n";
    if (!text.isEmpty()) {
        std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
        std::fflush(stderr);
    }
    return outcome.openedAnything ? 0 : 1;
}

SingleInstance::Outcome instanceOutcome(const OpenedFilesOutcome &outcome)
{
    return {outcome.openedAnything(), outcome.problemLines()};
}
} // namespace

int main(int argc, char **argv)
{
    useOneMallocArena();
    QApplication::setApplicationName(QStringLiteral("lunavo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Lunavo"));
    QApplication::setApplicationVersion(QStringLiteral(LUNAVO_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("lunavo"));
    // The panel is small and mostly still: Qt Quick's software renderer draws it without
    // loading an OpenGL driver (with Mesa's software one, LLVM), which costs far more start-up
    // time and memory than it could ever save in drawing.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    // The panel closing is not the end of the program.
    app.setQuitOnLastWindowClosed(false);

    const QStringList openedPaths = SingleInstance::locationsFromArguments(app.arguments().mid(1), QDir::currentPath());
    SingleInstance instance(SingleInstance::defaultSocketPath());
    if (const std::optional<SingleInstance::HandOver> handed = instance.handOver(openedPaths)) {
        // What reached the running program's connection is opened once the program gets to it:
        // this launch has done its part. What did not is lost, and the user has to try again.
        if (handed->unanswered && handed->delivered) {
            std::fputs("lunavo: Lunavo is busy; it opens what was given once it is ready\n", stderr);
            return 0;
        }
        if (handed->unanswered) {
            std::fputs("lunavo: Lunavo is running but does not answer; try again in a moment\n", stderr);
            return 1;
        }
        return handed->outcome ? reportOpened(*handed->outcome) : 0;
    }
    const bool listening = instance.listen();
    // GStreamer builds its plugin registry on a thread of its own while the rest starts.
    startGstreamer();

    installJournalLog();
    if (!listening)
        qCDebug(lcShell, "Could not listen for later launches");

    UnixSignals unixSignals;
    QObject::connect(&unixSignals, &UnixSignals::terminationRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);

    QSettingsKeyValueStore defaults;
    // The keyring store keeps deletes the keyring did not confirm in the settings and sends them
    // again here, at the next start.
    AppState::Environment environment(defaults,
                                      std::make_shared<LibsecretSecretStore>(std::chrono::milliseconds(3000),
                                                                             &defaults));
    environment.nowPlayingCenter = std::make_shared<MprisNowPlayingCenter>();
    const auto urlOpener = std::make_shared<DesktopUrlOpener>();
    environment.urlOpener = urlOpener;
    environment.fileChooser = std::make_shared<QtFileChooser>();
    environment.plexEndpoints.accountService = QUrl(QStringLiteral(LUNAVO_PLEX_ACCOUNT_SERVICE));
    environment.plexEndpoints.signInPage = QUrl(QStringLiteral(LUNAVO_PLEX_SIGN_IN_PAGE));
    environment.manifestURL = QUrl(QStringLiteral(LUNAVO_RELEASE_MANIFEST_URL));
    QPointer<UpdateChecker> updateChecker;
    environment.makeUpdateChecker = [&defaults, &updateChecker](QUrl manifestURL, QNetworkAccessManager *network) {
        auto checker = std::make_unique<UpdateChecker>(std::move(manifestURL), network, QStringLiteral(LUNAVO_VERSION),
                                                       defaults, Clock::system());
        updateChecker = checker.get();
        return std::unique_ptr<UpdateChecking>(std::move(checker));
    };
    AppState appState(std::move(environment));
    AppStateShellStores stores(appState, updateChecker);

    AppStatePanelViewStores viewStores(appState);
    PanelViews views(&viewStores, LocalImportSource::importer(appState.fileChooser()));
    AppStateSettingsViewStores settingsStores(appState, updateChecker);
    SettingsViews settingsViews(&settingsStores, *urlOpener);
    StatusItemController controller(&stores, Clock::system(), &views, &settingsViews);
    QObject::connect(&settingsStores, &AppStateSettingsViewStores::panelPositionChangeRequested, controller.rootModel(),
                     &PanelRootModel::panelPositionChanged);
    // Set when this launch's own files gave nothing to play: the program ends, so the panel
    // stays closed.
    bool quitting = false;
    AppDelegate delegate;
    delegate.configure(
        &stores,
        [&] {
            if (!quitting)
                controller.showPanel();
        },
        [&](const QString &notice) { controller.rootModel()->showNotice(notice); });
    QObject::connect(&instance, &SingleInstance::openRequested, &controller,
                     [&](const QStringList &paths, quint64 request) {
                         if (paths.isEmpty()) {
                             controller.showPanel();
                             return;
                         }
                         delegate.openURLs(fileURLs(paths), [&instance, request](const OpenedFilesOutcome &outcome) {
                             instance.answer(request, instanceOutcome(outcome));
                         });
                     });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &stores, [&stores] { stores.prepareForQuit(); });

    delegate.openURLs(fileURLs(openedPaths), [&quitting](const OpenedFilesOutcome &outcome) {
        if (const int status = reportOpened(instanceOutcome(outcome)); status != 0) {
            quitting = true;
            QCoreApplication::exit(status);
        }
    });
    // Without a tray the panel is the only way in.
    if (!controller.hasTray() && openedPaths.isEmpty())
        controller.showPanel();

    QTimer::singleShot(0, &controller, [&controller] {
        if (controller.hasTray())
            qCDebug(lcShell, "Tray icon shown; panel ready");
        else
            qCDebug(lcShell, "No tray available; panel shown");
        // The panel's views take a while to build: they wait until the tray icon is up, and are
        // ready before a person gets to click it.
        controller.loadPanel();
    });
    return app.exec();
}
