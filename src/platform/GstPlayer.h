#pragma once

#include "core/Clock.h"
#include "platform/GstItem.h"
#include "platform/GstOutputStream.h"
#include "platform/RepeatingTimer.h"

#include <vector>

namespace lunavo::gst {

// The player over GstItems: one output stream that its items' samples go through one after
// the other, so that the next item's first sample follows the current one's last. It drives
// the items' pipelines and the output (the buffering protocol, the one-second tick, a
// watchdog for sources that stall without saying so), fades the sound out and in on pause,
// play, seek and a change of item, and tells an item its end when its last sample sounded.
// An item that followed the current one is kept playing when it is made current; one that
// ended before it became current is not played again.
class GstPlayer final : public Player {
public:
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
    struct PendingEnd {
        std::weak_ptr<Feed> feed;
        GstClockTime end;
    };

    void timeObserversChanged() override { update(); }
    bool ensureOutput(const GstItem &item);
    void releaseOutput();
    void applyDevice();
    void moveToDevice();
    bool deviceApplied() const;
    void syncFeeds();
    static gboolean onOutputBus(GstBus *, GstMessage *message, gpointer data);
    void dataEnded(const std::shared_ptr<Feed> &feed, GstClockTime end);
    GstClockTime heard() const;
    void checkHeard();
    void cancelHeardTimer();
    bool outputPlaying() const;
    void announceEarlyEnd();
    // The output took samples of the item: it sounds, or follows with what was taken back of it.
    bool isPumping(const std::shared_ptr<GstItem> &item) const;
    void rewindEarly();
    std::shared_ptr<GstItem> ownerOf(const std::shared_ptr<Feed> &feed) const;
    void applyState();
    void pauseOutput();
    void update();
    void onTick();
    void resetWatchdog();

    Clock &m_clock;
    RepeatingTimer m_tick;
    std::shared_ptr<OutputStream> m_output;
    std::optional<QString> m_outputSink; // the item sink description the output was built for
    GstElement *m_sink = nullptr; // the output's element that takes a device
    GstElement *m_autoSink = nullptr; // set when GStreamer picks the output
    guint m_outputWatch = 0;
    bool m_outputStarted = false; // the output is asked to sound
    bool m_awaitingGstreamer = false;
    std::shared_ptr<GstItem> m_item;
    std::shared_ptr<GstItem> m_next;
    // A next item whose samples the output had started when it stopped being the next one:
    // it plays on if it is made current, and goes back to its start otherwise.
    std::shared_ptr<GstItem> m_early;
    std::shared_ptr<Feed> m_itemFeed; // what the output was given for them
    std::shared_ptr<Feed> m_nextFeed;
    std::vector<PendingEnd> m_pendingEnds;
    Clock::TimerId m_heardTimer = 0;
    // Set while the output's fade sounds before it moves to another device.
    Clock::TimerId m_deviceTimer = 0;
    mutable GstClockTime m_lastHeard = 0;
    bool m_rateRequested = false;
    // The current item played to its end before its turn; its end is yet to be reported.
    bool m_endToAnnounce = false;
    bool m_stalled = false;
    std::optional<double> m_lastSample;
    int m_frozenTicks = 0;
    float m_volume = 1.0f;
    std::optional<QString> m_device;
    std::optional<std::optional<QString>> m_appliedDevice; // none: not applied to this output yet
    qint64 m_fadedAtMs = -1; // when the output last began to fade out for a pause or a move
};

} // namespace lunavo::gst
