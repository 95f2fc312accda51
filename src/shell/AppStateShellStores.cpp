/*
 * Answers the shell's questions about the running application by asking AppState, or a store it
 * owns, afresh on each call, so no answer is cached here. Commands go the same way, straight to
 * AppState. Change signals from AppState and the update checker are merged into one `changed`
 * signal, after which listeners read the values again. A failed first library load has its own
 * path: a signal announces it, and the listener then claims it by taking the flag.
 */
#include "AppStateShellStores.h"

#include "UpdateChecker.h"
#include "app/AppState.h"
#include "core/Task.h"

namespace lunavo {

// AppState is held by reference and must outlive this object. The update checker may be null; then
// no signal is connected for it and hasDownloadableRelease() answers false.
AppStateShellStores::AppStateShellStores(AppState &appState, UpdateChecker *updateChecker, QObject *parent)
    : ShellStores(parent), m_appState(appState), m_updateChecker(updateChecker)
{
    connect(&appState, &AppState::statusChanged, this, &ShellStores::changed);
    if (updateChecker)
        connect(updateChecker, &UpdateChecker::stateChanged, this, &ShellStores::changed);
    LibraryStore &library = appState.libraryStore();
    // The signal reports a change in either direction, so the flag is read again and only a change
    // to true is announced.
    connect(&library, &LibraryStore::shouldPresentInitialLoadFailureChanged, this, [this, &library] {
        if (library.shouldPresentInitialLoadFailure())
            Q_EMIT initialLoadFailureRaised();
    });
}

bool AppStateShellStores::isConfigured() const { return m_appState.isConfigured(); }

bool AppStateShellStores::isLocalMode() const { return m_appState.isLocalMode(); }

bool AppStateShellStores::shouldPromptForServerSelection() const
{
    return m_appState.libraryStore().shouldPromptForServerSelection();
}

// Covers both waiting stages of the browser login, fetching the PIN and waiting for the user; any
// other state answers false.
bool AppStateShellStores::isSigningIn() const
{
    const auto state = m_appState.authService().status().state;
    return state == PlexAuthStatus::State::requestingPin || state == PlexAuthStatus::State::waitingForBrowserLogin;
}

QString AppStateShellStores::statusLine() const { return m_appState.statusLine(); }

QString AppStateShellStores::statusIconName() const { return m_appState.statusIconName(); }

AppSettings AppStateShellStores::settings() const { return m_appState.settingsStore().settings(); }

// The QPointer turns null when the checker is destroyed, so a late call answers false.
bool AppStateShellStores::hasDownloadableRelease() const
{
    return m_updateChecker && m_updateChecker->hasDownloadableRelease();
}

PlaybackState AppStateShellStores::playbackState() const { return m_appState.playbackEngine().playbackState(); }

bool AppStateShellStores::canGoToPreviousTrack() const { return m_appState.queueManager().canGoToPreviousTrack(); }

bool AppStateShellStores::canGoToNextTrack() const { return m_appState.queueManager().canGoToNextTrack(); }

bool AppStateShellStores::isShuffleEnabled() const { return m_appState.queueManager().isShuffleEnabled(); }

bool AppStateShellStores::canShuffle() const { return m_appState.queueManager().canShuffle(); }

QList<MediaStation> AppStateShellStores::stations() const { return m_appState.libraryStore().stations(); }

void AppStateShellStores::togglePlayback() { m_appState.togglePlayback(); }

void AppStateShellStores::goToPreviousTrack() { m_appState.goToPreviousTrack(); }

void AppStateShellStores::advanceToNextTrack() { m_appState.advanceToNextTrack(); }

void AppStateShellStores::toggleShuffle() { m_appState.toggleShuffle(); }

void AppStateShellStores::playStation(const MediaStation &station) { m_appState.playStation(station); }

void AppStateShellStores::playLocalTracks(const QList<MediaTrack> &tracks) { m_appState.playLocalTracks(tracks); }

// Returns without waiting for the check. No flag is kept here: each call is passed on, and
// AppState decides whether a check is due.
void AppStateShellStores::requestFirstPanelUpdateCheckIfNeeded()
{
    spawnOn<AppState>(&m_appState, lcShell(), QStringLiteral("First panel update check"),
                      [](AppState &app) -> QCoro::Task<> {
                          auto check = app.requestFirstPanelUpdateCheckIfNeeded();
                          co_await std::move(check);
                      });
}

// Test and clear in one step: the first caller after a failure gets true, later ones false until
// the flag is set again.
bool AppStateShellStores::takeInitialLoadFailurePresentation()
{
    LibraryStore &library = m_appState.libraryStore();
    if (!library.shouldPresentInitialLoadFailure())
        return false;
    // Should clearing the flag emit its change signal, the handler in the constructor reads false
    // and raises nothing.
    library.setShouldPresentInitialLoadFailure(false);
    return true;
}

// The flush comes last so that it also covers anything the queue step puts into the settings
// store.
void saveForQuit(AppState &appState)
{
    appState.persistCurrentPlayQueue();
    appState.settingsStore().flush();
}

void AppStateShellStores::prepareForQuit() { saveForQuit(m_appState); }

} // namespace lunavo
