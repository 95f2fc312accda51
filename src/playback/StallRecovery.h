#pragma once

#include "playback/ConnectionWatch.h"
#include "playback/StallWatchdog.h"

#include <QString>
#include <QUrl>
#include <optional>

namespace lunavo {

// What a stalled track goes through, on the watchdog's timers. When the grace ends with the
// player still waiting, buffering shows; when the stall timer falls due with the playback it
// was armed for still stalled, the item is rebuilt (each rebuild counted and logged), at most
// StallWatchdog::maximumRebuilds times. When it falls due after the last, recovery concludes:
// a local file that stopped delivering is a track that cannot play; a network stream's server
// is out of reach, so playback pauses saying so, and the connection watch waits for the server
// of that playback. The engine reports its StallState when asked and carries out every effect
// as the recovery's Host; the timers die with the watchdog.
class StallRecovery {
public:
    // The playback a stall timer was armed for.
    struct Target {
        QString trackID;
        QString title;
        QUrl streamURL;
        int preparationID = 0;
    };
    // What the recovery asks of the engine and has it do.
    class Host {
    public:
        virtual ~Host() = default;
        // The engine's state for a timer armed for `target`; none: for whatever plays.
        virtual StallState stallStateFor(const std::optional<Target> &target) const = 0;
        virtual void showBuffering() = 0;
        // A fresh item for the stalled track, resumed at the position.
        virtual void rebuildStalledItem(const QString &trackID, const QUrl &streamURL) = 0;
        // The track cannot play, for `reason`.
        virtual void failStalledTrack(const QString &reason) = 0;
        // Playback pauses and shows `message`.
        virtual void pauseForUnreachableServer(const QString &message) = 0;
        // After the pause, with the server watched.
        virtual void serverLost() = 0;
    };

    StallRecovery(StallWatchdog &watchdog, ConnectionWatch &connectionWatch, Host &host)
        : m_watchdog(watchdog), m_connectionWatch(connectionWatch), m_host(host)
    {
    }

    // Starts the grace unless it runs.
    void armGrace();
    // Arms the stall timer for `target` unless it is armed.
    void armRebuild(Target target);

private:
    void rebuildDue(const Target &target);

    StallWatchdog &m_watchdog;
    ConnectionWatch &m_connectionWatch;
    Host &m_host;
};

} // namespace lunavo
