#pragma once

#include "platform/MediaPlayer.h"
#include "platform/GstOutputStream.h"

#include <gst/gst.h>
#include <map>

namespace lunavo::gst {

struct ItemBusEvent;

// One item: its own playbin, built on first use, that decodes into a feed (an appsink) for
// a player's output stream: loaded ahead, it prerolls there without opening any output.
// It reads its bus, keeps its status, buffering, end and seeks, and lets its pipeline go to
// NULL off the main thread. The player drives its state and tells it when its end sounded.
class GstItem final : public PlayerItem {
public:
    // `audioSink`: an element description, or none for the desktop's output.
    GstItem(QUrl url, std::optional<QString> audioSink) : PlayerItem(std::move(url)), m_audioSink(std::move(audioSink))
    {
    }
    ~GstItem() override;

    PlayerItemStatus status() const override { return m_status; }
    double durationSeconds() const override;
    QList<MediaTimeRange> loadedTimeRanges() const override { return {}; }
    QList<MediaTimeRange> seekableTimeRanges() const override;
    QString errorMessage() const override { return m_error; }
    PlayerItemFailure failure() const override { return m_failure; }
    bool refusesSeeking() const override { return m_refusesRanges; }

    // `audioSink` as given: the output its player plays it through.
    const std::optional<QString> &audioSink() const { return m_audioSink; }
    // Builds the pipeline (once) and moves it towards `state`.
    void setTargetState(GstState state);
    // The decoded samples of the current pipeline; none while there is none.
    const std::shared_ptr<Feed> &feed() const { return m_feed; }
    // Back to the start, as if loaded ahead just now.
    void rewind();
    // Lets go of the pipeline; asked to play again, the item builds a new one.
    void stop();

    GstState currentState() const;
    GstState targetState() const { return m_targetState; }
    int bufferingPercent() const { return m_bufferingPercent; }
    bool reachedEnd() const { return m_reachedEnd; }
    // The position the output says it has sounded at (none: it does not know), kept as the
    // last known one; while a seek runs, its target.
    double notePosition(std::optional<double> heard);

    // Applies from the next sample the output takes from the item.
    void setVolume(float volume) override;
    void seek(double seconds, Player::SeekCompletion completion);
    // The output played its last sample.
    void markReachedEnd();
    // The output it plays through failed.
    void failWith(const QString &message, PlayerItemFailure failure) { fail(message, failure); }

    // Called by the player whenever something it derives its status from changed.
    std::function<void()> changed;

    // `watcher` runs after every change of status, duration, end or buffering until unwatched.
    quint64 watch(std::function<void()> watcher);
    void unwatch(quint64 id) { m_watchers.erase(id); }

private:
    void awaitGstreamer();
    void ensurePipeline();
    void prerolled();
    void releasePipeline();
    static gboolean onBusMessage(GstBus *, GstMessage *message, gpointer data);
    void handle(const ItemBusEvent &event);
    void fail(const QString &message, PlayerItemFailure failure);
    void issueSeek(Player::SeekCompletion completion);
    void failSeeks();
    void notify();

    std::optional<QString> m_audioSink;
    GstElement *m_pipeline = nullptr;
    std::shared_ptr<Feed> m_feed;
    bool m_awaitingGstreamer = false;
    guint m_busWatch = 0;
    GstState m_targetState = GST_STATE_NULL;
    PlayerItemStatus m_status = PlayerItemStatus::unknown;
    QString m_error;
    PlayerItemFailure m_failure = PlayerItemFailure::unplayable;
    float m_volume = 1.0f;
    int m_bufferingPercent = 100;
    bool m_reachedEnd = false;
    bool m_refusesRanges = false;
    double m_lastPosition = 0;
    double m_positionBeforeSeek = 0;
    std::optional<double> m_seekTarget;
    std::optional<Player::SeekCompletion> m_queuedSeek;
    std::optional<Player::SeekCompletion> m_runningSeek;
    std::map<quint64, std::function<void()>> m_watchers;
    quint64 m_nextWatcher = 1;
};

} // namespace lunavo::gst
