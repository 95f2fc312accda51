#pragma once

#include "views/ShellStores.h"

#include <QPointer>

namespace lunavo {

class AppState;
class UpdateChecker;

// Finishes what is still being written before the program ends: the play queue, then the
// settings file.
void saveForQuit(AppState &appState);

// The shell's view of the running application: AppState and the stores it owns.
class AppStateShellStores final : public ShellStores {
    Q_OBJECT
public:
    AppStateShellStores(AppState &appState, UpdateChecker *updateChecker, QObject *parent = nullptr);

    bool isConfigured() const override;
    bool isLocalMode() const override;
    bool shouldPromptForServerSelection() const override;
    bool isSigningIn() const override;
    QString statusLine() const override;
    QString statusIconName() const override;
    AppSettings settings() const override;
    bool hasDownloadableRelease() const override;

    PlaybackState playbackState() const override;
    bool canGoToPreviousTrack() const override;
    bool canGoToNextTrack() const override;
    bool isShuffleEnabled() const override;
    bool canShuffle() const override;
    QList<MediaStation> stations() const override;
    void togglePlayback() override;
    void goToPreviousTrack() override;
    void advanceToNextTrack() override;
    void toggleShuffle() override;
    void playStation(const MediaStation &station) override;
    void playLocalTracks(const QList<MediaTrack> &tracks) override;
    void requestFirstPanelUpdateCheckIfNeeded() override;
    bool takeInitialLoadFailurePresentation() override;
    void prepareForQuit() override;

private:
    AppState &m_appState;
    QPointer<UpdateChecker> m_updateChecker;
};

} // namespace lunavo
