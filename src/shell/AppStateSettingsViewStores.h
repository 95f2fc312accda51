#pragma once

#include "views/SettingsViewStores.h"

#include <QPointer>
#include <functional>

namespace lunavo {

class AppState;
class UpdateChecker;

// The Navidrome sign-in form and the settings tab over the running application: the active
// settings profile, the sign-in token, the library store, the playback engine, the timeline
// tracker and the update checker that AppState owns.
class AppStateSettingsViewStores final : public SettingsViewStores {
    Q_OBJECT
public:
    // `quit` ends the program once everything is saved; by default the event loop is asked to
    // quit, so the shell's own quitting steps still run.
    AppStateSettingsViewStores(AppState &appState, UpdateChecker *updateChecker, std::function<void()> quit = {},
                               QObject *parent = nullptr);

    AppSettings settings() const override;
    void storeSettings(const AppSettings &settings) override;
    bool hasPlexAccountToken() const override;
    QList<MediaServer> availableServers() const override;
    QList<MediaMusicLibrary> availableLibraries() const override;
    UpdateStatus updateStatus() const override;

    QCoro::Task<> verifyNavidromeConnection(NavidromeServerConfig config, QString password) override;
    QCoro::Task<std::optional<QString>> configureNavidrome(NavidromeServerConfig config, QString password) override;

    void selectServer(const QString &id) override;
    void selectLibrary(const QString &id) override;
    void refreshServersAndLibraries() override;
    void setLoudnessLevelingEnabled(bool enabled) override;
    void setFallbackLoudnessGainDecibels(int decibels) override;
    void setListenedThresholdPercentage(int percent) override;
    void signOut() override;
    void panelPositionChanged() override;
    void checkForUpdates() override;
    void prepareForQuit() override;
    void quit() override;

Q_SIGNALS:
    // A new panel position was stored: a visible panel is placed again.
    void panelPositionChangeRequested();

private:
    AppState &m_appState;
    QPointer<UpdateChecker> m_updateChecker;
    std::function<void()> m_quit;
};

} // namespace lunavo
