#pragma once

#include "core/CancelToken.h"
#include "core/Clock.h"
#include "core/Records.h"
#include "platform/MediaPlayer.h"

#include <QCoroTask>
#include <QObject>
#include <memory>
#include <optional>

namespace lunavo {

class LoudnessResolver;

// Loads the track after the current one ahead of time, at the volume it will play at, so
// it can start without waiting for the stream. One slot: a new request replaces the pending
// one, a load that failed on the connection is tried again a few times (one that found the
// track unplayable is not, nor asked for again), and a prepared item is handed over once.
// The prepared item may start sounding before it becomes current (where the current track
// ends): a change of the player's volume or of the loudness settings reaches it too.
class NextTrackPrebuffer : public QObject {
public:
    static constexpr qint64 retryDelayMs = 2000;
    static constexpr int maximumAttempts = 3;

    // What the slot asks of the player it prepares for, and tells it.
    class Host {
    public:
        virtual ~Host() = default;
        // The player's volume for a loudness factor at the moment it is asked.
        virtual float playerVolume(float loudnessFactor) const = 0;
        // Every change of the prepared item (none when the slot empties).
        virtual void prebufferedItemChanged(const std::shared_ptr<PlayerItem> &item) = 0;
    };

    NextTrackPrebuffer(MediaPlatform &platform, Clock &clock, LoudnessResolver &loudness, Host &host,
                       QObject *parent = nullptr);
    ~NextTrackPrebuffer() override;

    // Starts loading `track`, replacing the pending request; none empties the slot.
    void request(std::optional<MediaTrack> track);
    // The prepared item of `track`, else none; the slot is emptied when it held this track.
    std::shared_ptr<PlayerItem> take(const MediaTrack &track);
    // The item `track` plays with: the prepared one (taken), else a fresh one on its stream.
    std::shared_ptr<PlayerItem> itemFor(const MediaTrack &track);
    const std::shared_ptr<PlayerItem> &item() const { return m_item; }
    // Empties the slot when it holds `trackID`; a running load goes on.
    void drop(const QString &trackID);
    // Stops the running load, empties the slot and forgets the track found unplayable.
    void clear();
    // The prepared item takes the player's volume again, at once with its loudness factor as
    // it was, then with the factor read again (the loudness settings may have changed); of
    // several such reads only the newest applies. An item still loading reads the factor again
    // once it is prepared.
    void refreshVolume();

    const std::optional<QString> &trackID() const { return m_trackID; }

private:
    QCoro::Task<> run(MediaTrack track, int generation, CancelToken token);
    void emptySlot();
    void fillSlot(const MediaTrack &track, std::shared_ptr<PlayerItem> item, float loudnessFactor);
    void applyVolume();

    MediaPlatform &m_platform;
    Clock &m_clock;
    LoudnessResolver &m_loudness;
    Host &m_host;
    int m_generation = 0;
    std::optional<CancelToken> m_task;
    std::optional<QString> m_trackID;
    std::shared_ptr<PlayerItem> m_item;
    std::optional<MediaTrack> m_track; // the prepared item's
    float m_loudnessFactor = 1.0f; // the prepared item's
    quint64 m_volumeRefreshes = 0; // counts refreshVolume() calls
    std::optional<QString> m_unplayableTrackID; // the last track whose load found it unplayable
};

} // namespace lunavo
