#include "StallRecovery.h"

#include "core/Errors.h"
#include "playback/PlaybackDiagnostics.h"

namespace lunavo {

void StallRecovery::armGrace()
{
    m_watchdog.armGrace([this] {
        if (showsBufferingAfterGrace(m_host.stallStateFor(std::nullopt)))
            m_host.showBuffering();
    });
}

// Armed after the last rebuild too: when it falls due with the track still stalled, recovery
// concludes.
void StallRecovery::armRebuild(Target target)
{
    m_watchdog.armRebuild([this, target = std::move(target)] { rebuildDue(target); });
}

void StallRecovery::rebuildDue(const Target &target)
{
    if (!isStillStalled(m_host.stallStateFor(target)))
        return;
    if (m_watchdog.hasRebuildsLeft()) {
        const int attempt = m_watchdog.countRebuild();
        playback::logPlayback(
            QStringLiteral("Retrying playback for %1 after buffering stalled (attempt %2/%3)")
                .arg(target.title, QString::number(attempt), QString::number(StallWatchdog::maximumRebuilds)));
        m_host.rebuildStalledItem(target.trackID, target.streamURL);
    } else if (target.streamURL.isLocalFile()) {
        m_host.failStalledTrack(QStringLiteral("it stalled through %1 rebuilds").arg(StallWatchdog::maximumRebuilds));
    } else {
        playback::logPlayback(QStringLiteral("Gave up on %1 after %2 rebuilds: its server cannot be reached")
                                  .arg(target.title, QString::number(StallWatchdog::maximumRebuilds)));
        m_host.pauseForUnreachableServer(NetworkError::message(NetworkError::Code::cannotConnectToHost));
        m_connectionWatch.watch(target.streamURL, {target.trackID, target.preparationID});
        m_host.serverLost();
    }
}

} // namespace lunavo
