#pragma once

#include "platform/MediaPlayer.h"
#include "platform/PipelineGate.h"

#include <gst/gst.h>
#include <map>

namespace lunavo::gst {

struct ItemBusEvent;

// One item: its own playbin, built on first use, with a gate that holds its data before the
// output until it first plays. It reads its bus, keeps its status, buffering, end and seeks,
// and lets its pipeline go to NULL off the main thread. The player drives its state.
class GstItem final : public PlayerItem {
public:
    // `audioSink`: an element description, or none for the desktop's output.
    GstItem(QUrl url, std::optional<QString> audioSink) : PlayerItem(std::move(url)), m_audioSink(std::move(audioSink)) {}
    ~GstItem() override;

    PlayerItemStatus status() const override { return m_status; }
    double durationSeconds() const override;
    QList<MediaTimeRange> loadedTimeRanges() const override { return {}; }
    QList<MediaTimeRange> seekableTimeRanges() const override;
    QString errorMessage() const override { return m_error; }
    PlayerItemFailure failure() const override { return m_failure; }
    bool refusesSeeking() const override { return m_refusesRanges; }

    // Builds the pipeline (once) and moves it towards `state`. Until it first plays, its
    // data waits before the output.
    void setTargetState(GstState state);
    // The gate of the current pipeline; none while there is none.
    const std::shared_ptr<PipelineGate> &gate() const { return m_gate; }
    // Back to the start, waiting before the output as if loaded ahead just now.
    void rewind();
    // Lets go of the pipeline; asked to play again, the item builds a new one.
    void stop();

    GstState currentState() const;
    GstState targetState() const { return m_targetState; }
    int bufferingPercent() const { return m_bufferingPercent; }
    bool reachedEnd() const { return m_reachedEnd; }
    double position();

    // Applies to the next sample that passes the volume stage: set it before the item
    // prerolls to have it from the first one.
    void setVolume(float volume) override;
    void setDevice(const std::optional<QString> &uid);
    void seek(double seconds, Player::SeekCompletion completion);

    // Called by the player whenever something it derives its status from changed.
    std::function<void()> changed;

    // `watcher` runs after every change of status, duration, end or buffering until unwatched.
    quint64 watch(std::function<void()> watcher);
    void unwatch(quint64 id) { m_watchers.erase(id); }

private:
    void awaitGstreamer();
    void ensurePipeline();
    void held(quint64 generation);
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
    std::shared_ptr<PipelineGate> m_gate;
    quint64 m_pipelineGeneration = 0;
    GstElement *m_sink = nullptr;
    GstElement *m_autoSink = nullptr; // the sink when GStreamer picks the output
    std::optional<QString> m_device; // none: the default output
    std::optional<std::optional<QString>> m_deferredDevice; // asked for before GStreamer was up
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
