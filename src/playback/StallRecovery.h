#pragma once

#include "playback/ConnectionWatch.h"
#include "playback/StallWatchdog.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace lunavo {

// What a stalled track goes through, on the watchdog's timers. When the grace ends with the
// player still waiting, buffering shows; when the stall timer falls due with the playback it
// was armed for still stalled, the item is rebuilt (each rebuild counted and logged), at most
// StallWatchdog::maximumRebuilds times. When it falls due after the last, recovery concludes:
// a local file that stopped delivering is a track that cannot play; a network stream's server
// is out of reach, so playback pauses saying so, and the connection watch waits for the server
// of that playback. The engine reports its StallState when asked and carries out every effect
// through the callbacks; the timers die with the watchdog.
class StallRecovery {
public:
    // The playback a stall timer was armed for.
    struct Target {
        QString trackID;
        QString title;
        QUrl streamURL;
        int preparationID = 0;
    };
    struct Callbacks {
        // The engine's state for a timer armed for `target`; none: for whatever plays.
        std::function<StallState(const std::optional<Target> &target)> state;
        std::function<void()> showBuffering;
        std::function<void(const QString &trackID, const QUrl &streamURL)> rebuild;
        // The track cannot play, for `reason`.
        std::function<void(const QString &reason)> failTrack;
        // Playback pauses and shows `message`.
        std::function<void(const QString &message)> pause;
        // After the pause, with the server watched.
        std::function<void()> serverLost;
    };

    StallRecovery(StallWatchdog &watchdog, ConnectionWatch &connectionWatch, Callbacks callbacks)
        : m_watchdog(watchdog), m_connectionWatch(connectionWatch), m_callbacks(std::move(callbacks))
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
    Callbacks m_callbacks;
};

} // namespace lunavo
