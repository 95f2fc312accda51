#pragma once

#include "core/Clock.h"
#include "platform/GstItem.h"
#include "platform/RepeatingTimer.h"

namespace lunavo::gst {

// The player over GstItems: it drives the current item's pipeline (the buffering protocol,
// the one-second tick, a watchdog for sources that stall without saying so) and hands over
// between items. The next item starts where the current one's data ends; an item replaced
// while it plays goes on sounding until the new one does, at most `kOutgoingMs`; an item
// that started early goes back to waiting when the current one does not end after all, and
// one that ended before it became current is not played again.
class GstPlayer final : public Player {
public:
    // The longest a replaced item goes on sounding while the one replacing it starts.
    static constexpr qint64 kOutgoingMs = 500;

    explicit GstPlayer(Clock &clock);
    ~GstPlayer() override;

    std::shared_ptr<PlayerItem> currentItem() const override { return m_item; }
    void replaceCurrentItem(std::shared_ptr<PlayerItem> item) override;
    void replaceCurrentItemAtVolume(std::shared_ptr<PlayerItem> item, float volume) override;
    void setNextItem(std::shared_ptr<PlayerItem> item) override;
    void play() override;
    void pause() override;
    double currentTimeSeconds() const override;
    float volume() const override { return m_volume; }
    void setVolume(float volume) override;
    std::optional<QString> audioOutputDeviceUID() const override { return m_device; }
    void setAudioOutputDeviceUID(std::optional<QString> uid) override;
    void seek(double seconds, SeekCompletion completion) override;

private:
    void timeObserversChanged() override { update(); }
    void follow();
    void unfollow();
    void silenceOutgoing();
    void stopEarlyStart();
    void announceEarlyEnd();
    void applyState();
    void update();
    void onTick();
    void resetWatchdog();

    Clock &m_clock;
    RepeatingTimer m_tick;
    std::shared_ptr<GstItem> m_item;
    std::shared_ptr<GstItem> m_outgoing; // replaced, sounding until m_item does
    Clock::TimerId m_outgoingTimer = 0;
    std::shared_ptr<GstItem> m_next;  // starts as the current item ends
    std::shared_ptr<GstItem> m_early; // started at the current item's end, not yet current
    bool m_rateRequested = false;
    // The current item played to its end before its turn; its end is yet to be reported.
    bool m_endToAnnounce = false;
    bool m_pausedForBuffering = false;
    bool m_stalled = false;
    std::optional<double> m_lastSample;
    int m_frozenTicks = 0;
    float m_volume = 1.0f;
    std::optional<QString> m_device;
};

} // namespace lunavo::gst
