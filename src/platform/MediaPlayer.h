#pragma once

#include "core/CancelToken.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// The audio player layer: a player with one current item, the item's status and end,
// the player's time-control status, a periodic one-second time observer, seeking with a
// completion, volume and output device; plus loading an item ahead and an asset's
// duration. GStreamer implements it (GstMediaPlatform); tests use a deterministic fake.
// Every callback and signal is delivered on the main thread.
namespace lunavo {

enum class PlayerItemStatus { unknown = 0, readyToPlay = 1, failed = 2 };

// Why an item failed:
// - connection: the stream's server could not be reached or stopped answering (refused, reset,
//   unresolved, or a status saying "not now"); the same stream may play a little later;
// - unplayable: the stream was there and cannot be played: a missing file, a server that
//   answered with an error status, bytes that are no audio or a damaged file; trying again
//   does not mend it;
// - noSoundOutput: no sound output could be opened for it (no sound server, no device).
enum class PlayerItemFailure { connection, unplayable, noSoundOutput };

enum class TimeControlStatus { paused, waitingToPlayAtSpecifiedRate, playing };

struct MediaTimeRange {
    double startSeconds = 0;
    double durationSeconds = 0;
};

// One playable stream. Identity is the object.
class PlayerItem : public QObject {
    Q_OBJECT
public:
    explicit PlayerItem(QUrl url) : m_url(std::move(url)) {}

    const QUrl &url() const { return m_url; }
    virtual PlayerItemStatus status() const = 0;
    // Seconds; NaN while unknown.
    virtual double durationSeconds() const = 0;
    virtual QList<MediaTimeRange> loadedTimeRanges() const = 0;
    virtual QList<MediaTimeRange> seekableTimeRanges() const = 0;
    // The player's own short message for a failed item (never a URL-bearing debug text).
    virtual QString errorMessage() const = 0;
    // Meaningful once the item failed.
    virtual PlayerItemFailure failure() const = 0;
    // The stream said it cannot seek (an HTTP answer without byte ranges); false while unknown.
    virtual bool refusesSeeking() const { return false; }
    // The item's own volume (linear, 0...1), for an item loaded ahead that is not the player's
    // current one yet: it may start sounding before it is (see Player::setNextItem).
    virtual void setVolume(float volume) = 0;

Q_SIGNALS:
    void statusChanged(lunavo::PlayerItemStatus status);
    void didPlayToEndTime();

private:
    QUrl m_url;
};

class Player : public QObject {
    Q_OBJECT
public:
    using TimeObserver = std::function<void(double seconds)>;
    using SeekCompletion = std::function<void(bool finished)>;

    virtual std::shared_ptr<PlayerItem> currentItem() const = 0;
    // Replacing the current item with the next item that already started where the current
    // one ended (see setNextItem) keeps it playing; one that meanwhile played to its end is
    // not played again, and reports its end again, later, as the current item.
    virtual void replaceCurrentItem(std::shared_ptr<PlayerItem> item) = 0;
    // Makes `item` current with the player's volume set to `volume` first, so that its first
    // samples sound at it; a replaced item that goes on sounding keeps the volume it had.
    virtual void replaceCurrentItemAtVolume(std::shared_ptr<PlayerItem> item, float volume)
    {
        setVolume(volume);
        replaceCurrentItem(std::move(item));
    }
    // The item loaded ahead that follows the current one (none: no such item). When the
    // current item plays to its end, the player starts it so that its first sample follows
    // the current one's last, before anyone makes it current.
    virtual void setNextItem(std::shared_ptr<PlayerItem> item) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    TimeControlStatus timeControlStatus() const { return m_timeControlStatus; }
    // Seconds of the current item; NaN when unknown.
    virtual double currentTimeSeconds() const = 0;
    // Linear, 0...1.
    virtual float volume() const = 0;
    virtual void setVolume(float volume) = 0;
    // None is the system's default output.
    virtual std::optional<QString> audioOutputDeviceUID() const = 0;
    virtual void setAudioOutputDeviceUID(std::optional<QString> uid) = 0;
    // Exact seek. `completion` runs exactly once, later: true when the seek finished,
    // false when it was interrupted or refused.
    virtual void seek(double seconds, SeekCompletion completion) = 0;
    // Calls `observer` with the current time once per second of playback; returns a token.
    quint64 addPeriodicTimeObserver(TimeObserver observer)
    {
        const quint64 token = m_nextObserverToken++;
        m_timeObservers.emplace(token, std::move(observer));
        timeObserversChanged();
        return token;
    }
    void removeTimeObserver(quint64 token)
    {
        m_timeObservers.erase(token);
        timeObserversChanged();
    }

Q_SIGNALS:
    void timeControlStatusChanged(lunavo::TimeControlStatus status);

protected:
    // Stores the status and signals when it changed.
    void publishTimeControlStatus(TimeControlStatus status)
    {
        if (status == m_timeControlStatus)
            return;
        m_timeControlStatus = status;
        Q_EMIT timeControlStatusChanged(status);
    }
    bool hasTimeObservers() const { return !m_timeObservers.empty(); }
    // Tells every periodic observer the time (an observer may remove itself meanwhile).
    void deliverTime(double seconds)
    {
        const auto observers = m_timeObservers;
        for (const auto &[token, observer] : observers)
            observer(seconds);
    }
    virtual void timeObserversChanged() {}

private:
    TimeControlStatus m_timeControlStatus = TimeControlStatus::paused;
    std::map<quint64, TimeObserver> m_timeObservers;
    quint64 m_nextObserverToken = 1;
};

// Makes players and items, loads items ahead and reads an asset's duration.
class MediaPlatform {
public:
    // Empty on success, else the player's message.
    using PlayabilityCallback = std::function<void(std::optional<QString> error)>;
    struct DurationResult {
        double seconds = 0; // NaN when the asset reports none
        std::optional<QString> error; // set when the load failed
    };
    using DurationCallback = std::function<void(DurationResult result)>;

    virtual ~MediaPlatform() = default;

    virtual std::shared_ptr<PlayerItem> makeItem(const QUrl &url) = 0;
    // A player at `volume` (linear, 0...1) with `item` (may be none) as its current item.
    virtual std::unique_ptr<Player> makePlayer(std::shared_ptr<PlayerItem> item, float volume) = 0;
    // Loads `item` ahead at `volume`, so that it starts without delay and its first samples
    // already sound at that volume; `done` runs once, later, unless `token` is cancelled
    // first (then it never runs).
    virtual void loadPlayability(std::shared_ptr<PlayerItem> item, float volume, CancelToken token,
                                 PlayabilityCallback done)
        = 0;
    // Reads the duration of the item's asset from the item itself: at once when it knows
    // it, else when its playback learns it (an error when the item fails). With `mayOpenStream`, an item that does not
    // know yet is asked no further: the asset is opened a second time instead. Same delivery rules as loadPlayability.
    virtual void loadDuration(std::shared_ptr<PlayerItem> item, bool mayOpenStream, CancelToken token,
                              DurationCallback done)
        = 0;
};

} // namespace lunavo
