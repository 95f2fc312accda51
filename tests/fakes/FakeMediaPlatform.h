#pragma once

#include "core/Clock.h"
#include "platform/MediaPlayer.h"
#include "platform/RepeatingTimer.h"

#include <QCoreApplication>
#include <QList>
#include <cmath>
#include <limits>
#include <map>

// A deterministic stand-in for the audio player layer. Nothing happens by itself (unless
// autoTick is set, the one-second tick on the injected clock while the player plays);
// tests drive item status, stalls, ticks, seek completions and the asynchronous loads.
namespace lunavo::testing {

class FakePlayerItem final : public PlayerItem {
public:
    using PlayerItem::PlayerItem;

    PlayerItemStatus status() const override { return m_status; }
    double durationSeconds() const override { return duration; }
    QList<MediaTimeRange> loadedTimeRanges() const override { return {}; }
    QList<MediaTimeRange> seekableTimeRanges() const override { return {}; }
    QString errorMessage() const override { return error; }
    PlayerItemFailure failure() const override { return failureKind; }
    bool refusesSeeking() const override { return refusesSeekingStream; }
    void setVolume(float value) override { volume = value; }

    // Changes the status and tells the observers (the player follows).
    void setStatus(PlayerItemStatus status)
    {
        m_status = status;
        Q_EMIT statusChanged(status);
    }
    void playToEnd() { Q_EMIT didPlayToEndTime(); }

    double duration = std::numeric_limits<double>::quiet_NaN();
    QString error;
    PlayerItemFailure failureKind = PlayerItemFailure::connection;
    bool refusesSeekingStream = false;
    std::optional<float> volume; // set on the item itself, not through a player

private:
    PlayerItemStatus m_status = PlayerItemStatus::unknown;
};

class FakePlayer final : public Player {
public:
    FakePlayer(Clock &clock, std::shared_ptr<PlayerItem> item, float volume) : m_tick(clock, 1000), m_volume(volume)
    {
        replaceCurrentItem(std::move(item));
    }

    std::shared_ptr<PlayerItem> currentItem() const override { return m_item; }
    void replaceCurrentItem(std::shared_ptr<PlayerItem> item) override
    {
        if (m_item)
            QObject::disconnect(m_item.get(), nullptr, this, nullptr);
        m_item = std::move(item);
        replacedItems.append(m_item);
        volumesAtReplace.append(m_volume);
        time = 0;
        if (m_item)
            QObject::connect(m_item.get(), &PlayerItem::statusChanged, this, [this] { update(); });
        update();
    }
    void setNextItem(std::shared_ptr<PlayerItem> item) override { nextItem = std::move(item); }
    void play() override
    {
        ++playCalls;
        m_rateRequested = true;
        update();
    }
    void pause() override
    {
        ++pauseCalls;
        m_rateRequested = false;
        update();
    }
    double currentTimeSeconds() const override { return time; }
    float volume() const override { return m_volume; }
    void setVolume(float volume) override { m_volume = volume; }
    std::optional<QString> audioOutputDeviceUID() const override { return m_device; }
    void setAudioOutputDeviceUID(std::optional<QString> uid) override
    {
        m_device = uid;
        deviceAssignments.append(uid);
    }
    void seek(double seconds, SeekCompletion completion) override { seeks.append({seconds, std::move(completion)}); }

    // Test controls.
    void setStalled(bool stalled)
    {
        m_stalled = stalled;
        update();
    }
    // Reports the current time-control status again (a repeated stall report).
    void repeatStatus() { Q_EMIT timeControlStatusChanged(timeControlStatus()); }
    // Delivers one tick with the given player time.
    void tick(double seconds)
    {
        time = seconds;
        deliverTime(seconds);
    }
    // Completes the oldest outstanding seek: the player time moves to its target when it finished.
    void completeSeek(bool finished = true)
    {
        if (seeks.isEmpty())
            return;
        auto [target, completion] = seeks.takeFirst();
        if (finished)
            time = target;
        completion(finished);
    }
    bool isTicking() const { return m_tick.isArmed(); }

    // When set, the player ticks on the clock once a second while it plays.
    bool autoTick = false;
    QList<std::pair<double, SeekCompletion>> seeks;
    QList<std::shared_ptr<PlayerItem>> replacedItems;
    QList<float> volumesAtReplace; // the volume each item met when it became current
    QList<std::optional<QString>> deviceAssignments;
    std::shared_ptr<PlayerItem> nextItem; // the item the engine said follows the current one
    int playCalls = 0;
    int pauseCalls = 0;
    double time = 0;

private:
    void timeObserversChanged() override { update(); }
    void update()
    {
        TimeControlStatus next = TimeControlStatus::paused;
        if (m_rateRequested)
            next = (m_item && m_item->status() == PlayerItemStatus::readyToPlay && !m_stalled)
                ? TimeControlStatus::playing
                : TimeControlStatus::waitingToPlayAtSpecifiedRate;
        if (m_rateRequested && m_item && m_item->status() == PlayerItemStatus::failed)
            next = TimeControlStatus::paused;
        if (autoTick && next == TimeControlStatus::playing && hasTimeObservers())
            m_tick.arm([this] {
                tick(time + 1);
                update();
            });
        else
            m_tick.disarm();
        publishTimeControlStatus(next);
    }
    RepeatingTimer m_tick;
    float m_volume = 1.0f;
    std::shared_ptr<PlayerItem> m_item;
    bool m_rateRequested = false;
    bool m_stalled = false;
    std::optional<QString> m_device;
};

class FakeMediaPlatform final : public MediaPlatform {
public:
    explicit FakeMediaPlatform(Clock &clock) : m_clock(clock) {}

    std::shared_ptr<PlayerItem> makeItem(const QUrl &url) override
    {
        auto item = std::make_shared<FakePlayerItem>(url);
        items.append(item);
        return item;
    }
    std::unique_ptr<Player> makePlayer(std::shared_ptr<PlayerItem> item, float volume) override
    {
        auto made = std::make_unique<FakePlayer>(m_clock, std::move(item), volume);
        player = made.get();
        QObject::connect(made.get(), &QObject::destroyed, [this, raw = made.get()] {
            if (player == raw)
                player = nullptr;
        });
        ++playersMade;
        return made;
    }
    void loadPlayability(std::shared_ptr<PlayerItem> item, float volume, CancelToken token,
                         PlayabilityCallback done) override
    {
        playabilityLoads.append({std::move(item), volume, std::move(token), std::move(done)});
    }
    void loadDuration(std::shared_ptr<PlayerItem> item, bool mayOpenStream, CancelToken token,
                      DurationCallback done) override
    {
        durationLoads.append({item->url(), mayOpenStream, std::move(token), std::move(done)});
    }

    // Finishes the oldest outstanding playability load; false when none was outstanding.
    bool completePlayability(std::optional<QString> error = std::nullopt)
    {
        if (playabilityLoads.isEmpty())
            return false;
        auto load = playabilityLoads.takeFirst();
        if (!load.token.isCancelled())
            load.done(error);
        return true;
    }
    bool completeDuration(MediaPlatform::DurationResult result)
    {
        if (durationLoads.isEmpty())
            return false;
        auto load = durationLoads.takeFirst();
        if (!load.token.isCancelled())
            load.done(result);
        return true;
    }
    FakePlayerItem *item(int index) const { return static_cast<FakePlayerItem *>(items.at(index).get()); }
    FakePlayerItem *lastItem() const { return items.isEmpty() ? nullptr : item(int(items.size()) - 1); }

    struct PlayabilityLoad {
        std::shared_ptr<PlayerItem> item;
        float volume = 1.0f;
        CancelToken token;
        PlayabilityCallback done;
    };
    struct DurationLoad {
        QUrl url;
        bool mayOpenStream = false;
        CancelToken token;
        DurationCallback done;
    };
    QList<std::shared_ptr<PlayerItem>> items;
    QList<PlayabilityLoad> playabilityLoads;
    QList<DurationLoad> durationLoads;
    FakePlayer *player = nullptr;
    int playersMade = 0;

private:
    Clock &m_clock;
};

} // namespace lunavo::testing
