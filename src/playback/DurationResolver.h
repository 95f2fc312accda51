#pragma once

#include "core/CancelToken.h"
#include "core/Clock.h"
#include "core/Records.h"
#include "platform/MediaPlayer.h"
#include "playback/PlaybackTypes.h"

#include <QCoroTask>
#include <QObject>
#include <QUuid>
#include <memory>
#include <optional>

namespace lunavo {

// What to do with a newly found length, given the one already held.
struct DurationVerdict {
    bool accepted = false;
    // Set when a measured length was refused for differing from the backend's by more than 2%.
    std::optional<double> refusedMismatch;
};

// A length from the backend (or the track's tags) outranks a measured one: a measurement
// replaces it never, and is worth a log line only when it differs by more than 2%.
DurationVerdict acceptDuration(const std::optional<ResolvedPlaybackDuration> &held, ResolvedPlaybackDuration candidate);

// The length a track starts with, before anything is looked up: the backend's (plexTrack
// where MediaService::analysesTrackDurations says so, else trackMetadata), else the one the item already knows
// (fallback), else none.
std::optional<ResolvedPlaybackDuration> startingDuration(std::optional<qint64> metadataMilliseconds,
                                                         bool analysedByServer, double itemSeconds);

// Holds the length the engine plays a track with and looks the stream's length up on the
// platform: each attempt races a time-out, a lookup that timed out or found no usable length
// is tried again after a growing delay, and the stream is opened a second time only when the backend gave no
// length. A newer lookup replaces the running one. The engine decides whether a found
// length still belongs to its playback: a ticket (preparation id and playback token)
// travels with every lookup.
class DurationResolver : public QObject {
public:
    struct Ticket {
        Ticket(int preparationID, QUuid playbackToken) : preparationID(preparationID), playbackToken(playbackToken) {}
        int preparationID = 0;
        QUuid playbackToken;
    };
    // Whom a lookup reports to: the engine.
    class Listener {
    public:
        virtual ~Listener() = default;
        // The platform measured `seconds` for `item` of the lookup with `ticket`.
        virtual void durationLoaded(const Ticket &ticket, const std::shared_ptr<PlayerItem> &item, double seconds,
                                    const QString &itemID)
            = 0;
        // Every attempt timed out; the engine goes on with the length it holds.
        virtual void durationLookupGaveUp() = 0;
    };

    static constexpr qint64 timeoutMs = 4000;
    static constexpr qint64 retryBaseDelayMs = 500;
    static constexpr int maximumTimeoutRetries = 5;

    DurationResolver(MediaPlatform &platform, Clock &clock, Listener &listener, QObject *parent = nullptr);
    ~DurationResolver() override;

    const std::optional<ResolvedPlaybackDuration> &resolved() const { return m_resolved; }
    void setResolved(std::optional<ResolvedPlaybackDuration> duration) { m_resolved = duration; }
    // No length yet, or only one the player item reported: worth looking up again.
    bool isWeak() const;
    // Offers a length found for `itemID` in the playback `token`; it is held when it still
    // belongs to the current playback (`currentItemID`, `currentToken`) and acceptDuration
    // takes it. Logs what it did; true when it holds the length now.
    bool offer(ResolvedPlaybackDuration candidate, const QString &itemID, const QUuid &token,
               const QString &currentItemID, const QUuid &currentToken);

    // Starts a lookup of `item`'s length, replacing the running one.
    void start(std::shared_ptr<PlayerItem> item, MediaTrack track, Ticket ticket);
    // Stops the running lookup.
    void cancel();

private:
    QCoro::Task<> resolve(std::shared_ptr<PlayerItem> item, MediaTrack track, Ticket ticket, CancelToken token);

    MediaPlatform &m_platform;
    Clock &m_clock;
    Listener &m_listener;
    std::optional<ResolvedPlaybackDuration> m_resolved;
    std::optional<CancelToken> m_task;
};

} // namespace lunavo
