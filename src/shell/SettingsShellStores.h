/*
 * Implements the shell's store interface over two live sources, the settings and an optional
 * update checker. Queries about playback, the queue, sign-in and stations have fixed answers, and
 * the transport commands do nothing, so callers can use the interface without asking which
 * implementation they hold.
 */
#pragma once

#include "views/ShellStores.h"

#include <QPointer>

namespace lunavo {

class SettingsStore;
class UpdateChecker;

// The shell's view of the application while only the settings and the update checker are
// wired: the local-files source counts as configured, nothing plays.
class SettingsShellStores final : public ShellStores {
    Q_OBJECT
public:
    // `settings` must outlive this object, which keeps a reference to it; `updateChecker` may be
    // null.
    SettingsShellStores(SettingsStore &settings, UpdateChecker *updateChecker, QObject *parent = nullptr);

    bool isConfigured() const override;
    bool isLocalMode() const override;
    bool shouldPromptForServerSelection() const override { return false; }
    bool isSigningIn() const override { return false; }
    QString statusLine() const override;
    QString statusIconName() const override;
    AppSettings settings() const override;
    bool hasDownloadableRelease() const override;

    PlaybackState playbackState() const override { return PlaybackState::stopped; }
    bool canGoToPreviousTrack() const override { return false; }
    bool canGoToNextTrack() const override { return false; }
    bool isShuffleEnabled() const override { return false; }
    bool canShuffle() const override { return false; }
    QList<MediaStation> stations() const override { return {}; }
    // The transport commands have empty bodies, so a call changes no state and emits no signal.
    void togglePlayback() override {}
    void goToPreviousTrack() override {}
    void advanceToNextTrack() override {}
    void toggleShuffle() override {}
    void playStation(const MediaStation &) override {}
    void playLocalTracks(const QList<MediaTrack> &tracks) override;
    void requestFirstPanelUpdateCheckIfNeeded() override;
    // No library is loaded here, so there is never a failure for the panel to present.
    bool takeInitialLoadFailurePresentation() override { return false; }

private:
    SettingsStore &m_settings;
    QPointer<UpdateChecker> m_updateChecker;
    // Never reset, so each object starts at most one check however often the panel opens.
    bool m_hasRequestedFirstPanelUpdateCheck = false;
};

} // namespace lunavo
