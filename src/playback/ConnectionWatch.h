#pragma once

#include "core/CancelToken.h"
#include "core/Clock.h"
#include "platform/MediaPlayer.h"

#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace lunavo {

// Waits for a stream's server to answer again after playback gave up on it. Every
// `intervalMs`, and at once when asked, it loads the stream ahead on the platform; an
// attempt without an answer within `attemptTimeoutMs` has failed. The first attempt that
// loads hands its ready item over and ends the watch; so does the first that finds the
// stream unplayable (the server answers, and refuses it). What to do with the item, and with
// a failed attempt, is the engine's.
class ConnectionWatch {
public:
    static constexpr qint64 intervalMs = 10000;
    static constexpr qint64 attemptTimeoutMs = 8000;

    struct Callbacks {
        std::function<void(std::shared_ptr<PlayerItem> item)> reachable;
        std::function<void()> attemptFailed;
        std::function<void(std::shared_ptr<PlayerItem> item)> unplayable;
    };

    ConnectionWatch(MediaPlatform &platform, Clock &clock) : m_platform(platform), m_clock(clock) {}
    ~ConnectionWatch() { stop(); }
    ConnectionWatch(const ConnectionWatch &) = delete;
    ConnectionWatch &operator=(const ConnectionWatch &) = delete;

    // Watches `url`, replacing any watch; its first attempt comes after one interval. Items
    // load at the volume `volume` gives when each attempt starts.
    void watch(QUrl url, std::function<float()> volume, Callbacks callbacks);
    // An attempt now, unless one runs.
    void tryNow();
    void stop();

    bool isWatching() const { return m_url.has_value(); }
    bool isAttempting() const { return m_attempt.has_value(); }

private:
    void attempt();
    void attemptEnded(CancelToken which, std::shared_ptr<PlayerItem> item, bool loaded);
    void cancelTimer(Clock::TimerId &timer);

    MediaPlatform &m_platform;
    Clock &m_clock;
    std::optional<QUrl> m_url;
    std::function<float()> m_volume;
    Callbacks m_callbacks;
    std::optional<CancelToken> m_attempt;
    Clock::TimerId m_nextAttempt = 0;
    Clock::TimerId m_attemptDeadline = 0;
};

} // namespace lunavo
