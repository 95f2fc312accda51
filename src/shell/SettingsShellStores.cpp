/*
 * Serves the shell from the settings store and the update checker alone. Changes in either are
 * merged into the `changed` signal. The local media source is the only one that counts as
 * configured, and the status line follows from that.
 */
#include "SettingsShellStores.h"

#include "UpdateChecker.h"
#include "core/PlexLog.h"
#include "core/SettingsStore.h"
#include "core/Task.h"

namespace lunavo {

// The checker may be null; then only settings changes are reported.
SettingsShellStores::SettingsShellStores(SettingsStore &settings, UpdateChecker *updateChecker, QObject *parent)
    : ShellStores(parent), m_settings(settings), m_updateChecker(updateChecker)
{
    connect(&settings, &SettingsStore::settingsChanged, this, &ShellStores::changed);
    if (updateChecker)
        connect(updateChecker, &UpdateChecker::stateChanged, this, &ShellStores::changed);
}

bool SettingsShellStores::isConfigured() const { return isLocalMode(); }

bool SettingsShellStores::isLocalMode() const
{
    return m_settings.settings().mediaSource == ActiveMediaSource::local;
}

QString SettingsShellStores::statusLine() const
{
    return isConfigured() ? QStringLiteral("Local Files / Files") : QStringLiteral("Configure connection");
}

QString SettingsShellStores::statusIconName() const { return QStringLiteral("stop.fill"); }

AppSettings SettingsShellStores::settings() const { return m_settings.settings(); }

bool SettingsShellStores::hasDownloadableRelease() const
{
    // The QPointer is null without a checker or after its destruction, and the answer is then
    // false.
    return m_updateChecker && m_updateChecker->hasDownloadableRelease();
}

void SettingsShellStores::playLocalTracks(const QList<MediaTrack> &tracks)
{
    PlexLog::debug(QStringLiteral("Opened %1 tracks; playback is not wired yet").arg(tracks.size()),
                   PlexLog::LogCategory::queue);
}

void SettingsShellStores::requestFirstPanelUpdateCheckIfNeeded()
{
    // The flag is set only when a checker exists, so a call without one does not use up the single
    // check.
    if (m_hasRequestedFirstPanelUpdateCheck || !m_updateChecker)
        return;
    m_hasRequestedFirstPanelUpdateCheck = true;
    // The task gets its own QPointer and tests it when it runs, as the checker may have gone by
    // then.
    QPointer<UpdateChecker> checker = m_updateChecker;
    spawn(PlexLog::LogCategory::library, QStringLiteral("Update check"), [checker]() -> QCoro::Task<> {
        if (checker)
            co_await checker->checkForUpdates();
    });
}

} // namespace lunavo
