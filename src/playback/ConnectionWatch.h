#pragma once

#include "core/CancelToken.h"
#include "core/Clock.h"
#include "platform/MediaPlayer.h"

#include <QUrl>
#include <memory>
#include <optional>

namespace lunavo {

// Waits for a stream's server to answer again after playback gave up on it. Every
// `intervalMs`, and at once when asked, it loads the stream ahead on the platform; an
// attempt without an answer within `attemptTimeoutMs` has failed. The first attempt that
// loads hands its ready item over and ends the watch; so does the first that finds the
// stream unplayable (the server answers, and refuses it). A watch belongs to one playback
// of one track (its ticket): once the engine has moved on, what it finds is dropped. What to
// do with the item, and with a failed attempt, is the engine's, as the watch's Host.
class ConnectionWatch {
public:
    static constexpr qint64 intervalMs = 10000;
    static constexpr qint64 attemptTimeoutMs = 8000;

    struct Ticket {
        QString trackID;
        int preparationID = 0;
        bool operator==(const Ticket &) const = default;
    };
    // What the watch asks of the engine and hands to it.
    class Host {
    public:
        virtual ~Host() = default;
        // The engine's playback now; none when no track is current.
        virtual std::optional<Ticket> currentTicket() const = 0;
        // The volume an attempt loads its item at.
        virtual float attemptVolume() const = 0;
        // The server answered with the stream loaded in `item`.
        virtual void serverReachable(std::shared_ptr<PlayerItem> item) = 0;
        virtual void reconnectAttemptFailed() = 0;
        // The server answered and refused the stream: `item` failed as unplayable.
        virtual void streamRefused(std::shared_ptr<PlayerItem> item) = 0;
    };

    ConnectionWatch(MediaPlatform &platform, Clock &clock, Host &host)
        : m_platform(platform), m_clock(clock), m_host(host)
    {
    }
    ~ConnectionWatch() { stop(); }
    ConnectionWatch(const ConnectionWatch &) = delete;
    ConnectionWatch &operator=(const ConnectionWatch &) = delete;

    // Watches `url` for the playback `ticket`, replacing any watch; its first attempt comes
    // after one interval.
    void watch(QUrl url, Ticket ticket);
    // An attempt now, unless one runs or nothing is watched.
    void tryNow();
    void stop();

    bool isWatching() const { return m_url.has_value(); }
    bool isAttempting() const { return m_attempt.has_value(); }

private:
    void attempt();
    void attemptEnded(CancelToken which, std::shared_ptr<PlayerItem> item, bool loaded);
    // Ends the watch; true when the watch's playback is still the current one, to hand its item on.
    bool conclude();
    void cancelTimer(Clock::TimerId &timer);

    MediaPlatform &m_platform;
    Clock &m_clock;
    Host &m_host;
    std::optional<QUrl> m_url;
    Ticket m_ticket;
    std::optional<CancelToken> m_attempt;
    Clock::TimerId m_nextAttempt = 0;
    Clock::TimerId m_attemptDeadline = 0;
};

} // namespace lunavo
