#include "AppStateSettingsViewStores.h"

#include "AppStateShellStores.h"
#include "UpdateChecker.h"
#include "app/AppState.h"
#include "core/Task.h"

#include <QCoreApplication>

namespace lunavo {

namespace {
std::optional<UpdateRelease> releaseOf(const std::optional<ReleaseManifest> &manifest)
{
    if (!manifest)
        return std::nullopt;
    return UpdateRelease(manifest->tag, manifest->releaseDate, manifest->downloadURL);
}

UpdateStatus::State statusState(UpdateCheckState::Kind kind)
{
    switch (kind) {
    case UpdateCheckState::Kind::checking: return UpdateStatus::State::checking;
    case UpdateCheckState::Kind::upToDate: return UpdateStatus::State::upToDate;
    case UpdateCheckState::Kind::updateAvailable: return UpdateStatus::State::updateAvailable;
    case UpdateCheckState::Kind::informational: return UpdateStatus::State::informational;
    case UpdateCheckState::Kind::failed: return UpdateStatus::State::failed;
    case UpdateCheckState::Kind::idle: break;
    }
    return UpdateStatus::State::idle;
}
} // namespace

AppStateSettingsViewStores::AppStateSettingsViewStores(AppState &appState, UpdateChecker *updateChecker,
                                                       std::function<void()> quit, QObject *parent)
    : SettingsViewStores(parent), m_appState(appState), m_updateChecker(updateChecker), m_quit(std::move(quit))
{
    if (!m_quit)
        m_quit = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };

    const auto relay
        = [this](auto *sender, auto signal) { connect(sender, signal, this, &SettingsViewStores::changed); };
    relay(&appState.settingsStore(), &SettingsStore::settingsChanged);
    relay(&appState.authService(), &PlexAuthService::authTokenChanged);
    // A change of source is announced with the status.
    relay(&appState, &AppState::statusChanged);
    relay(&appState.libraryStore(), &LibraryStore::availableServersChanged);
    relay(&appState.libraryStore(), &LibraryStore::availableLibrariesChanged);
    if (updateChecker) {
        relay(updateChecker, &UpdateChecker::stateChanged);
        relay(updateChecker, &UpdateChecker::lastSuccessfulStateChanged);
        relay(updateChecker, &UpdateChecker::lastCheckDateChanged);
    }
}

AppSettings AppStateSettingsViewStores::settings() const { return m_appState.settingsStore().settings(); }

void AppStateSettingsViewStores::storeSettings(const AppSettings &settings)
{
    m_appState.settingsStore().setSettings(settings);
}

bool AppStateSettingsViewStores::hasPlexAccountToken() const
{
    return m_appState.authService().authToken().has_value();
}

QList<MediaServer> AppStateSettingsViewStores::availableServers() const
{
    return m_appState.libraryStore().availableServers();
}

QList<MediaMusicLibrary> AppStateSettingsViewStores::availableLibraries() const
{
    return m_appState.libraryStore().availableLibraries();
}

UpdateStatus AppStateSettingsViewStores::updateStatus() const
{
    UpdateStatus status;
    if (!m_updateChecker) {
        status.currentVersionDisplay = QStringLiteral("Development");
        return status;
    }
    const UpdateCheckState &state = m_updateChecker->state();
    status.state = statusState(state.kind);
    status.release = releaseOf(state.manifest);
    status.failureMessage = state.message;
    status.retainedDownloadableRelease = releaseOf(m_updateChecker->retainedDownloadableRelease());
    status.lastCheckDate = m_updateChecker->lastCheckDate();
    status.currentVersionDisplay = m_updateChecker->currentVersionDisplay();
    return status;
}

QCoro::Task<> AppStateSettingsViewStores::verifyNavidromeConnection(NavidromeServerConfig config, QString password)
{
    return m_appState.verifyNavidromeConnection(std::move(config), std::move(password));
}

QCoro::Task<std::optional<QString>> AppStateSettingsViewStores::configureNavidrome(NavidromeServerConfig config,
                                                                                   QString password)
{
    return m_appState.configureNavidrome(std::move(config), std::move(password));
}

void AppStateSettingsViewStores::selectServer(const QString &id) { m_appState.libraryStore().selectServer(id); }

void AppStateSettingsViewStores::selectLibrary(const QString &id) { m_appState.libraryStore().selectLibrary(id); }

void AppStateSettingsViewStores::refreshServersAndLibraries()
{
    m_appState.libraryStore().refreshServersAndLibraries();
}

void AppStateSettingsViewStores::setLoudnessLevelingEnabled(bool enabled)
{
    m_appState.playbackEngine().setLoudnessLevelingEnabled(enabled);
}

void AppStateSettingsViewStores::setFallbackLoudnessGainDecibels(int decibels)
{
    m_appState.playbackEngine().setFallbackLoudnessGainDecibels(decibels);
}

void AppStateSettingsViewStores::setListenedThresholdPercentage(int percent)
{
    m_appState.timelineTracker().setListenedThresholdPercentage(percent);
}

void AppStateSettingsViewStores::signOut() { m_appState.signOut(); }

void AppStateSettingsViewStores::panelPositionChanged() { Q_EMIT panelPositionChangeRequested(); }

void AppStateSettingsViewStores::checkForUpdates()
{
    if (!m_updateChecker)
        return;
    spawnOn<UpdateChecker>(m_updateChecker.data(), lcShell(), QStringLiteral("Update check"),
                           [](UpdateChecker &checker) -> QCoro::Task<> {
                               auto check = checker.checkForUpdates();
                               co_await std::move(check);
                           });
}

void AppStateSettingsViewStores::prepareForQuit() { saveForQuit(m_appState); }

void AppStateSettingsViewStores::quit() { m_quit(); }

} // namespace lunavo
