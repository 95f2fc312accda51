#include "GstMediaPlatform.h"

#include "platform/AudioDevices.h"
#include "platform/RepeatingTimer.h"

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

namespace lunavo {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// playbin flags: audio only, software volume.
constexpr int kPlayFlagAudio = 0x2;
constexpr int kPlayFlagSoftVolume = 0x10;
// Position frozen this many ticks while PLAYING counts as a stall (for sources that
// post no buffering messages).
constexpr int kFrozenTicksForStall = 2;
constexpr qint64 kTickMs = 1000;

// Runs `fn` from the event loop, never inside the caller. Safe from any thread.
void later(std::function<void()> fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

// Runs `fn` on a worker thread: state changes to NULL and discoverer runs can wait on
// a server, a sound server or a streaming thread, and the main thread never waits.
void offMainThread(std::function<void()> fn) { QThreadPool::globalInstance()->start(std::move(fn)); }

const QString &noSoundOutputMessage()
{
    static const QString message = QStringLiteral("No sound output is available.");
    return message;
}

// Asked again for every item: a sound server that starts later is used from then on.
QString sinkDescriptionForDesktop()
{
    GstElement *probe = gst_element_factory_make("pulsesink", nullptr);
    if (!probe)
        return QStringLiteral("autoaudiosink");
    const bool reachable = gst_element_set_state(probe, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    gst_element_set_state(probe, GST_STATE_NULL);
    gst_object_unref(probe);
    return reachable ? QStringLiteral("pulsesink") : QStringLiteral("autoaudiosink");
}

bool isMadeBy(GstElement *element, const char *factoryName)
{
    GstElementFactory *factory = element ? gst_element_get_factory(element) : nullptr;
    return factory && qstrcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), factoryName) == 0;
}

// autoaudiosink settles for a fakesink when no output opens: GStreamer then plays into nothing.
bool autoSinkFoundNoOutput(GstElement *autoSink)
{
    if (!GST_IS_BIN(autoSink))
        return false;
    bool fake = false;
    GstIterator *it = gst_bin_iterate_elements(GST_BIN(autoSink));
    GValue value = G_VALUE_INIT;
    while (gst_iterator_next(it, &value) == GST_ITERATOR_OK) {
        fake = fake || isMadeBy(GST_ELEMENT(g_value_get_object(&value)), "fakesink");
        g_value_reset(&value);
    }
    g_value_unset(&value);
    gst_iterator_free(it);
    return fake;
}

// About the time a started item needs before its first sample sounds (its output's stream
// opens, it prerolls, the sound server mixes it in): the item that follows a playing one
// starts this long before that one's last sample sounds. Too short leaves silence between
// the two, too long lets them overlap; on a busy machine starting takes longer.
constexpr GstClockTime kHandoverLead = 80 * GST_MSECOND;
// The longest a replaced item goes on sounding while the one replacing it starts.
constexpr qint64 kOutgoingMs = 500;

// What the streaming and clock threads may do to one pipeline, under one mutex.
//
// It holds the pipeline's first data back from its output until the item plays: an output
// opened while the item waits counts the waiting time as played and starts that far into
// silence, so the output opens only when the item starts. It notes where the data sent to
// the output ends, and at the end of that data it starts the pipeline that follows, timed
// so that the following first sample sounds as this last one ends. Once released it
// touches its pipeline no more: that goes to NULL right after.
class PipelineGate : public std::enable_shared_from_this<PipelineGate> {
public:
    // `pad` is the output's input; `held` runs on a streaming thread each time data stops at the hold.
    static std::shared_ptr<PipelineGate> attach(GstElement *pipeline, GstPad *pad, std::function<void()> held)
    {
        auto gate = std::shared_ptr<PipelineGate>(new PipelineGate(pipeline, pad, std::move(held)));
        const auto hold = GstPadProbeType(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_DATA_DOWNSTREAM);
        gate->m_hold = gst_pad_add_probe(pad, hold, &PipelineGate::onHold, new std::shared_ptr<PipelineGate>(gate), &dropRef);
        const auto watched = GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST
                                             | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH);
        gst_pad_add_probe(pad, watched, &PipelineGate::onData, new std::shared_ptr<PipelineGate>(gate), &dropRef);
        return gate;
    }

    // Lets the data through to the output.
    void open()
    {
        std::lock_guard lock(m_mutex);
        openLocked();
    }

    bool isHeld()
    {
        std::lock_guard lock(m_mutex);
        return m_hold != 0;
    }

    // `next` starts as the data of this pipeline ends; none: nothing starts.
    void follow(std::shared_ptr<PipelineGate> next)
    {
        std::lock_guard lock(m_mutex);
        cancelWaitLocked();
        m_next = std::move(next);
    }

    // Whether the end of a predecessor's data started this pipeline.
    bool startedEarly()
    {
        std::lock_guard lock(m_mutex);
        return m_startedEarly;
    }

    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        cancelWaitLocked();
        m_next.reset();
    }

private:
    PipelineGate(GstElement *pipeline, GstPad *pad, std::function<void()> held)
        : m_pipeline(pipeline), m_pad(pad), m_held(std::move(held))
    {
        gst_segment_init(&m_segment, GST_FORMAT_UNDEFINED);
    }

    static void dropRef(gpointer data) { delete static_cast<std::shared_ptr<PipelineGate> *>(data); }

    // Caps open the output; samples and gaps preroll it. Everything before them passes.
    static GstPadProbeReturn onHold(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
            const GstEventType type = GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info));
            if (type != GST_EVENT_CAPS && type != GST_EVENT_GAP)
                return GST_PAD_PROBE_PASS;
        }
        (*static_cast<std::shared_ptr<PipelineGate> *>(data))->m_held();
        return GST_PAD_PROBE_OK;
    }

    static GstPadProbeReturn onData(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        PipelineGate &gate = **static_cast<std::shared_ptr<PipelineGate> *>(data);
        const auto type = GST_PAD_PROBE_INFO_TYPE(info);
        GstBuffer *last = nullptr;
        if (type & GST_PAD_PROBE_TYPE_BUFFER)
            last = GST_PAD_PROBE_INFO_BUFFER(info);
        else if (type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
            GstBufferList *list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
            const guint length = gst_buffer_list_length(list);
            last = length ? gst_buffer_list_get(list, length - 1) : nullptr;
        }
        if (last) {
            if (GST_BUFFER_PTS_IS_VALID(last)) {
                std::lock_guard lock(gate.m_mutex);
                gate.m_dataEnd = GST_BUFFER_PTS(last) + (GST_BUFFER_DURATION_IS_VALID(last) ? GST_BUFFER_DURATION(last) : 0);
            }
            return GST_PAD_PROBE_OK;
        }
        if (!(type & (GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH)))
            return GST_PAD_PROBE_OK;
        GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
        switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_SEGMENT: {
            std::lock_guard lock(gate.m_mutex);
            gst_event_copy_segment(event, &gate.m_segment);
            break;
        }
        case GST_EVENT_FLUSH_STOP: {
            std::lock_guard lock(gate.m_mutex);
            gate.m_dataEnd = GST_CLOCK_TIME_NONE;
            gate.cancelWaitLocked();
            break;
        }
        case GST_EVENT_EOS:
            gate.dataEnded();
            break;
        default:
            break;
        }
        return GST_PAD_PROBE_OK;
    }

    // On the streaming thread, as the output receives the end of the data: the output still
    // holds what it has not played, and the following pipeline starts that long from now,
    // less the time it needs to sound.
    void dataEnded()
    {
        std::lock_guard lock(m_mutex);
        if (m_released || !m_next || m_wait || m_segment.format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(m_dataEnd))
            return;
        const guint64 endRunningTime = gst_segment_to_running_time(&m_segment, GST_FORMAT_TIME, m_dataEnd);
        GstClock *clock = gst_element_get_clock(m_pipeline);
        if (!clock || !GST_CLOCK_TIME_IS_VALID(endRunningTime)) {
            if (clock)
                gst_object_unref(clock);
            return;
        }
        const GstClockTime end = gst_element_get_base_time(m_pipeline) + endRunningTime;
        const GstClockTime now = gst_clock_get_time(clock);
        gst_object_unref(clock);
        const GstClockTime remaining = end > now ? end - now : 0;
        const GstClockTime wait = remaining > kHandoverLead ? remaining - kHandoverLead : 0;
        // The output's clock stops with its stream; the system clock runs on.
        GstClock *system = gst_system_clock_obtain();
        m_wait = gst_clock_new_single_shot_id(system, gst_clock_get_time(system) + wait);
        gst_object_unref(system);
        auto *self = new std::shared_ptr<PipelineGate>(shared_from_this());
        if (gst_clock_id_wait_async(m_wait, &PipelineGate::onWaitOver, self, &dropRef) != GST_CLOCK_OK) {
            gst_clock_id_unref(m_wait);
            m_wait = nullptr;
        }
    }

    static gboolean onWaitOver(GstClock *, GstClockTime, GstClockID id, gpointer data)
    {
        PipelineGate &gate = **static_cast<std::shared_ptr<PipelineGate> *>(data);
        std::lock_guard lock(gate.m_mutex);
        // A wait cancelled or replaced since starts nothing.
        if (gate.m_released || gate.m_wait != id || !gate.m_next)
            return TRUE;
        gst_clock_id_unref(gate.m_wait);
        gate.m_wait = nullptr;
        gate.m_next->startEarly();
        return TRUE;
    }

    // Under the predecessor's mutex: nothing can cancel the start half-way.
    void startEarly()
    {
        std::lock_guard lock(m_mutex);
        if (m_released || m_startedEarly)
            return;
        m_startedEarly = true;
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
        openLocked();
    }

    void openLocked()
    {
        if (m_hold)
            gst_pad_remove_probe(m_pad, m_hold);
        m_hold = 0;
    }

    void cancelWaitLocked()
    {
        if (!m_wait)
            return;
        gst_clock_id_unschedule(m_wait);
        gst_clock_id_unref(m_wait);
        m_wait = nullptr;
    }

    // The probes on the pad hold the gate until the pad goes with its pipeline; the gate
    // holds neither, and touches them only until it is released.
    std::mutex m_mutex;
    GstElement *m_pipeline;
    GstPad *m_pad;
    const std::function<void()> m_held;
    gulong m_hold = 0;
    GstSegment m_segment;
    GstClockTime m_dataEnd = GST_CLOCK_TIME_NONE;
    std::shared_ptr<PipelineGate> m_next;
    GstClockID m_wait = nullptr;
    bool m_startedEarly = false;
    bool m_released = false;
};

class GstItem final : public PlayerItem {
public:
    // `audioSink`: an element description, or none for the desktop's output.
    GstItem(QUrl url, std::optional<QString> audioSink) : PlayerItem(std::move(url)), m_audioSink(std::move(audioSink)) {}

    ~GstItem() override
    {
        failSeeks();
        releasePipeline();
    }

    PlayerItemStatus status() const override { return m_status; }

    double durationSeconds() const override
    {
        gint64 duration = 0;
        if (m_pipeline && gst_element_query_duration(m_pipeline, GST_FORMAT_TIME, &duration) && duration > 0)
            return double(duration) / GST_SECOND;
        return kNaN;
    }

    QList<MediaTimeRange> loadedTimeRanges() const override { return {}; }

    QList<MediaTimeRange> seekableTimeRanges() const override
    {
        if (!m_pipeline || m_refusesRanges)
            return {};
        GstQuery *query = gst_query_new_seeking(GST_FORMAT_TIME);
        QList<MediaTimeRange> ranges;
        if (gst_element_query(m_pipeline, query)) {
            gboolean seekable = FALSE;
            gint64 start = 0;
            gint64 end = 0;
            gst_query_parse_seeking(query, nullptr, &seekable, &start, &end);
            if (seekable && start >= 0 && end > start)
                ranges.append({double(start) / GST_SECOND, double(end - start) / GST_SECOND});
        }
        gst_query_unref(query);
        return ranges;
    }

    QString errorMessage() const override { return m_error; }
    PlayerItemFailure failure() const override { return m_failure; }

    // Builds the pipeline (once) and moves it towards `state`. Until it first plays, its
    // data waits before the output.
    void setTargetState(GstState state)
    {
        ensurePipeline();
        if (!m_pipeline)
            return;
        m_targetState = state;
        gst_element_set_state(m_pipeline, state);
        if (state == GST_STATE_PLAYING && m_gate)
            m_gate->open();
    }

    // The gate of the current pipeline; none while there is none.
    const std::shared_ptr<PipelineGate> &gate() const { return m_gate; }

    // Back to the start, waiting before the output as if loaded ahead just now.
    void rewind()
    {
        stop();
        setTargetState(GST_STATE_PAUSED);
    }

    // Lets go of the pipeline; asked to play again, the item builds a new one.
    void stop()
    {
        failSeeks();
        releasePipeline();
        m_targetState = GST_STATE_NULL;
        m_bufferingPercent = 100;
        m_reachedEnd = false;
    }

    GstState currentState() const
    {
        if (!m_pipeline)
            return GST_STATE_NULL;
        GstState state = GST_STATE_NULL;
        gst_element_get_state(m_pipeline, &state, nullptr, 0);
        return state;
    }

    GstState targetState() const { return m_targetState; }
    int bufferingPercent() const { return m_bufferingPercent; }
    bool reachedEnd() const { return m_reachedEnd; }

    double position()
    {
        gint64 position = 0;
        if (m_pipeline && !m_seekTarget && gst_element_query_position(m_pipeline, GST_FORMAT_TIME, &position)
            && position >= 0)
            m_lastPosition = double(position) / GST_SECOND;
        return m_lastPosition;
    }

    // Applies to the next sample that passes the volume stage: set it before the item
    // prerolls to have it from the first one.
    void setVolume(float volume)
    {
        m_volume = volume;
        if (m_pipeline)
            g_object_set(m_pipeline, "volume", double(volume), nullptr);
    }

    void setDevice(const std::optional<QString> &uid)
    {
        ensurePipeline();
        if (!m_sink || !g_object_class_find_property(G_OBJECT_GET_CLASS(m_sink), "device") || uid == m_device)
            return;
        std::optional<QString> target = uid;
        // No device on a running sink is an error: the default output is named instead.
        if (!target && currentState() >= GST_STATE_PAUSED) {
            target = GstAudioDeviceList::defaultOutputDeviceUID();
            if (!target)
                return;
        }
        const QByteArray device = target ? target->toUtf8() : QByteArray();
        g_object_set(m_sink, "device", target ? device.constData() : nullptr, nullptr);
        m_device = uid;
    }

    void seek(double seconds, Player::SeekCompletion completion)
    {
        failSeeks(); // a newer seek interrupts the older one
        m_reachedEnd = false;
        // A stream that says it cannot seek plays on from where it is.
        if (m_status == PlayerItemStatus::failed || m_refusesRanges) {
            later([completion] { completion(false); });
            return;
        }
        m_seekTarget = seconds;
        m_positionBeforeSeek = m_lastPosition;
        m_lastPosition = seconds;
        if (m_status != PlayerItemStatus::readyToPlay) {
            m_queuedSeek = std::move(completion); // issued once the pipeline has prerolled
            return;
        }
        issueSeek(std::move(completion));
    }

    // Called by the player whenever something it derives its status from changed.
    std::function<void()> changed;

    // `watcher` runs after every change of status, duration, end or buffering until unwatched.
    quint64 watch(std::function<void()> watcher)
    {
        const quint64 id = m_nextWatcher++;
        m_watchers.emplace(id, std::move(watcher));
        return id;
    }
    void unwatch(quint64 id) { m_watchers.erase(id); }

private:
    void ensurePipeline()
    {
        if (m_pipeline || m_status == PlayerItemStatus::failed)
            return;
        m_pipeline = gst_element_factory_make("playbin", nullptr);
        if (!m_pipeline) {
            m_status = PlayerItemStatus::failed;
            m_error = QStringLiteral("The audio player is not available.");
            return;
        }
        gst_object_ref_sink(m_pipeline);
        const QByteArray uri = url().toString(QUrl::FullyEncoded).toUtf8();
        const QString description = m_audioSink ? *m_audioSink : sinkDescriptionForDesktop();
        GError *error = nullptr;
        GstElement *sink = gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &error);
        if (error)
            g_error_free(error);
        m_sink = sink;
        // A bin of one element: set the device on the element itself.
        if (m_sink && GST_IS_BIN(m_sink)) {
            GstIterator *it = gst_bin_iterate_sinks(GST_BIN(m_sink));
            GValue value = G_VALUE_INIT;
            if (gst_iterator_next(it, &value) == GST_ITERATOR_OK)
                m_sink = GST_ELEMENT(g_value_get_object(&value));
            g_value_unset(&value);
            gst_iterator_free(it);
        }
        m_autoSink = isMadeBy(m_sink, "autoaudiosink") ? m_sink : nullptr;
        g_object_set(m_pipeline, "uri", uri.constData(), "flags", kPlayFlagAudio | kPlayFlagSoftVolume, "volume",
                     double(m_volume), nullptr);
        if (sink) {
            g_object_set(m_pipeline, "audio-sink", sink, nullptr);
            if (GstPad *input = gst_element_get_static_pad(sink, "sink")) {
                const quint64 generation = ++m_pipelineGeneration;
                m_gate = PipelineGate::attach(m_pipeline, input, [self = QPointer<GstItem>(this), generation] {
                    later([self, generation] {
                        if (self)
                            self->held(generation);
                    });
                });
                gst_object_unref(input);
            }
        }
        GstBus *bus = gst_element_get_bus(m_pipeline);
        m_busWatch = gst_bus_add_watch(bus, &GstItem::onBusMessage, this);
        gst_object_unref(bus);
    }

    // The data waits before the output: the item is as ready as a prerolled one.
    void held(quint64 generation)
    {
        if (m_pipeline && generation == m_pipelineGeneration)
            prerolled();
    }

    void prerolled()
    {
        if (m_status == PlayerItemStatus::unknown) {
            m_status = PlayerItemStatus::readyToPlay;
            Q_EMIT statusChanged(m_status);
        }
        if (m_queuedSeek) {
            auto completion = std::move(*m_queuedSeek);
            m_queuedSeek.reset();
            issueSeek(std::move(completion));
        } else if (m_runningSeek) {
            auto completion = std::move(*m_runningSeek);
            m_runningSeek.reset();
            m_seekTarget.reset();
            later([completion] { completion(true); });
        }
        notify();
    }

    // The bus watch goes first (no message reaches this item afterwards); the state change
    // to NULL, which waits for the streaming threads, runs off the main thread.
    void releasePipeline()
    {
        if (!m_pipeline)
            return;
        if (m_busWatch)
            g_source_remove(m_busWatch);
        m_busWatch = 0;
        if (m_gate)
            m_gate->release();
        m_gate.reset();
        GstElement *pipeline = std::exchange(m_pipeline, nullptr);
        m_sink = nullptr;
        m_autoSink = nullptr;
        m_device.reset();
        offMainThread([pipeline] {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        });
    }

    static gboolean onBusMessage(GstBus *, GstMessage *message, gpointer data)
    {
        static_cast<GstItem *>(data)->handle(message);
        return G_SOURCE_CONTINUE;
    }

    bool isInSink(GstObject *source) const
    {
        return m_sink && source
            && (source == GST_OBJECT(m_sink) || gst_object_has_as_ancestor(source, GST_OBJECT(m_sink)));
    }

    void fail(const QString &message, PlayerItemFailure failure = PlayerItemFailure::stream)
    {
        failSeeks();
        if (m_status != PlayerItemStatus::failed) {
            m_status = PlayerItemStatus::failed;
            m_error = message;
            m_failure = failure;
            Q_EMIT statusChanged(m_status);
        }
        notify();
    }

    void handle(GstMessage *message)
    {
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            GError *error = nullptr;
            gst_message_parse_error(message, &error, nullptr); // the debug text carries the URL: never read
            QString text = error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("Playback failed.");
            if (error)
                g_error_free(error);
            if (isInSink(GST_MESSAGE_SRC(message)))
                fail(noSoundOutputMessage(), PlayerItemFailure::noSoundOutput);
            else
                fail(text);
            break;
        }
        case GST_MESSAGE_EOS:
            m_reachedEnd = true;
            notify();
            Q_EMIT didPlayToEndTime();
            break;
        case GST_MESSAGE_ASYNC_DONE:
            prerolled();
            break;
        case GST_MESSAGE_BUFFERING: {
            gint percent = 100;
            gst_message_parse_buffering(message, &percent);
            if (percent != m_bufferingPercent) {
                m_bufferingPercent = percent;
                notify();
            }
            break;
        }
        case GST_MESSAGE_DURATION_CHANGED:
            notify();
            break;
        case GST_MESSAGE_ELEMENT:
            readResponseHeaders(gst_message_get_structure(message));
            break;
        case GST_MESSAGE_STATE_CHANGED:
            if (GST_MESSAGE_SRC(message) == GST_OBJECT(m_pipeline)) {
                notify();
            } else if (m_autoSink && GST_MESSAGE_SRC(message) == GST_OBJECT(m_autoSink)) {
                GstState state = GST_STATE_NULL;
                gst_message_parse_state_changed(message, nullptr, &state, nullptr);
                if (state == GST_STATE_READY && autoSinkFoundNoOutput(m_autoSink)) {
                    fail(noSoundOutputMessage(), PlayerItemFailure::noSoundOutput);
                    // Nothing hears it: the item must not play on to an end.
                    releasePipeline();
                }
            }
            break;
        default:
            break;
        }
    }

    // An HTTP answer that does not offer byte ranges cannot seek: asking it to would fail
    // the whole item.
    void readResponseHeaders(const GstStructure *structure)
    {
        if (!structure || !gst_structure_has_name(structure, "http-headers"))
            return;
        const GstStructure *headers = nullptr;
        if (!gst_structure_get(structure, "response-headers", GST_TYPE_STRUCTURE, &headers, nullptr) || !headers)
            return;
        bool ranges = false;
        for (int i = 0; i < gst_structure_n_fields(headers); ++i) {
            const char *name = gst_structure_nth_field_name(headers, i);
            if (g_ascii_strcasecmp(name, "Accept-Ranges") == 0 || g_ascii_strcasecmp(name, "Content-Range") == 0) {
                const GValue *value = gst_structure_get_value(headers, name);
                const char *text = G_VALUE_HOLDS_STRING(value) ? g_value_get_string(value) : nullptr;
                ranges = ranges || (text && g_ascii_strncasecmp(text, "none", 4) != 0);
            }
        }
        gst_structure_free(const_cast<GstStructure *>(headers));
        m_refusesRanges = !ranges;
    }

    void issueSeek(Player::SeekCompletion completion)
    {
        const double target = m_seekTarget.value_or(0);
        const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
        // A stream that says it cannot seek is not asked to: some sources fail the whole item.
        if (seekableTimeRanges().isEmpty() || !gst_element_seek_simple(m_pipeline, GST_FORMAT_TIME, flags, gint64(std::llround(target * GST_SECOND)))) {
            m_lastPosition = m_positionBeforeSeek;
            m_seekTarget.reset();
            later([completion] { completion(false); });
            return;
        }
        m_runningSeek = std::move(completion);
    }

    // Completes outstanding seeks as interrupted; the position is where it was before them.
    void failSeeks()
    {
        if (m_seekTarget)
            m_lastPosition = m_positionBeforeSeek;
        for (auto *slot : {&m_queuedSeek, &m_runningSeek}) {
            if (*slot) {
                auto completion = std::move(**slot);
                slot->reset();
                later([completion] { completion(false); });
            }
        }
        m_seekTarget.reset();
    }

    void notify()
    {
        if (changed)
            changed();
        const auto watchers = m_watchers; // a watcher may unwatch itself
        for (const auto &[id, watcher] : watchers)
            if (m_watchers.count(id))
                watcher();
    }

    std::optional<QString> m_audioSink;
    GstElement *m_pipeline = nullptr;
    std::shared_ptr<PipelineGate> m_gate;
    quint64 m_pipelineGeneration = 0;
    GstElement *m_sink = nullptr;
    GstElement *m_autoSink = nullptr; // the sink when GStreamer picks the output
    std::optional<QString> m_device; // none: the default output
    guint m_busWatch = 0;
    GstState m_targetState = GST_STATE_NULL;
    PlayerItemStatus m_status = PlayerItemStatus::unknown;
    QString m_error;
    PlayerItemFailure m_failure = PlayerItemFailure::stream;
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

class GstPlayer final : public Player {
public:
    explicit GstPlayer(Clock &clock) : m_clock(clock), m_tick(clock, kTickMs) {}
    ~GstPlayer() override
    {
        m_tick.disarm();
        silenceOutgoing();
        unfollow();
        if (m_item) {
            m_item->changed = nullptr;
            m_item->stop();
        }
        if (m_early)
            m_early->stop();
    }

    std::shared_ptr<PlayerItem> currentItem() const override { return m_item; }

    void replaceCurrentItem(std::shared_ptr<PlayerItem> item) override
    {
        unfollow();
        auto incoming = std::static_pointer_cast<GstItem>(std::move(item));
        // The item that already started where the current one ended plays on.
        const bool continuing = incoming && incoming == m_early;
        if (m_early && !continuing)
            m_early->rewind();
        m_early.reset();
        silenceOutgoing();
        if (m_item) {
            m_item->changed = nullptr;
            // A playing item goes on until the one replacing it sounds (Next leaves no gap).
            if (!continuing && incoming && m_rateRequested && m_item->currentState() == GST_STATE_PLAYING
                && !m_item->reachedEnd()) {
                m_outgoing = m_item;
                m_outgoingTimer = m_clock.schedule(kOutgoingMs, [this] {
                    m_outgoingTimer = 0;
                    silenceOutgoing();
                });
            } else {
                m_item->stop();
            }
        }
        m_item = std::move(incoming);
        if (m_item == m_next)
            m_next.reset();
        if (continuing)
            m_rateRequested = true;
        m_pausedForBuffering = false;
        resetWatchdog();
        if (m_item) {
            m_item->changed = [this] { update(); };
            m_item->setVolume(m_volume);
            m_item->setDevice(m_device);
        }
        applyState();
        follow();
        update();
    }

    void setNextItem(std::shared_ptr<PlayerItem> item) override
    {
        auto next = std::static_pointer_cast<GstItem>(std::move(item));
        if (next == m_next)
            return;
        unfollow();
        m_next = std::move(next);
        follow();
    }

    void play() override
    {
        m_rateRequested = true;
        if (m_item && m_item->reachedEnd())
            m_item->seek(0, [](bool) {});
        resetWatchdog();
        applyState();
        follow();
        update();
    }

    void pause() override
    {
        m_rateRequested = false;
        silenceOutgoing();
        stopEarlyStart();
        applyState();
        update();
    }


    double currentTimeSeconds() const override { return m_item ? m_item->position() : kNaN; }

    float volume() const override { return m_volume; }
    void setVolume(float volume) override
    {
        m_volume = volume;
        if (m_item)
            m_item->setVolume(volume);
    }

    std::optional<QString> audioOutputDeviceUID() const override { return m_device; }
    void setAudioOutputDeviceUID(std::optional<QString> uid) override
    {
        m_device = std::move(uid);
        if (m_item)
            m_item->setDevice(m_device);
    }

    void seek(double seconds, SeekCompletion completion) override
    {
        if (!m_item) {
            later([completion] { completion(false); });
            return;
        }
        resetWatchdog();
        silenceOutgoing();
        stopEarlyStart();
        m_item->seek(seconds, std::move(completion));
        follow();
    }


private:
    void timeObserversChanged() override { update(); }

    // The next item starts as the current one's data ends (both must have a pipeline: the
    // next one waiting before its output).
    void follow()
    {
        if (!m_item || !m_item->gate() || !m_next || !m_next->gate() || m_next == m_early)
            return;
        m_next->setDevice(m_device);
        m_item->gate()->follow(m_next->gate());
    }

    // Nothing starts at the end of the current item any more; a next item that has
    // already started is kept in `m_early` until it becomes current or is sent back.
    void unfollow()
    {
        if (m_item && m_item->gate())
            m_item->gate()->follow(nullptr);
        if (m_next && m_next->gate() && m_next->gate()->startedEarly())
            m_early = m_next;
    }

    void silenceOutgoing()
    {
        if (m_outgoingTimer)
            m_clock.cancel(m_outgoingTimer);
        m_outgoingTimer = 0;
        if (m_outgoing)
            m_outgoing->stop();
        m_outgoing.reset();
    }

    // The current item does not end now: an item that started at its end goes back to the
    // start and waits again.
    void stopEarlyStart()
    {
        unfollow();
        if (m_early)
            m_early->rewind();
        m_early.reset();
    }

    // Buffering protocol: the pipeline pauses below 100 % and resumes at 100 %.
    void applyState()
    {
        if (!m_item)
            return;
        const bool buffering = m_item->bufferingPercent() < 100;
        const GstState wanted = m_rateRequested && !buffering && !m_item->reachedEnd() ? GST_STATE_PLAYING : GST_STATE_PAUSED;
        m_pausedForBuffering = m_rateRequested && buffering;
        if (m_item->targetState() != wanted)
            m_item->setTargetState(wanted);
    }

    void update()
    {
        if (m_item && m_item->reachedEnd() && m_rateRequested) {
            // At the end of the item the player stops asking for playback.
            m_rateRequested = false;
        }
        if (m_outgoing && (!m_item || m_item->currentState() == GST_STATE_PLAYING || m_item->status() == PlayerItemStatus::failed))
            silenceOutgoing();
        applyState();
        TimeControlStatus next = TimeControlStatus::paused;
        if (m_rateRequested) {
            if (!m_item)
                next = TimeControlStatus::waitingToPlayAtSpecifiedRate;
            else if (m_item->status() == PlayerItemStatus::failed)
                next = TimeControlStatus::paused;
            else if (m_item->bufferingPercent() < 100 || m_stalled || m_item->currentState() != GST_STATE_PLAYING)
                next = TimeControlStatus::waitingToPlayAtSpecifiedRate;
            else
                next = TimeControlStatus::playing;
        }
        if (m_rateRequested && m_item && m_item->status() != PlayerItemStatus::failed)
            m_tick.arm([this] {
                onTick();
                update();
            });
        else
            m_tick.disarm();
        // The periodic observers also learn the time at which playback starts or stops
        // advancing, before the status says so.
        if ((next == TimeControlStatus::playing) != (timeControlStatus() == TimeControlStatus::playing) && m_item)
            deliverTime(m_item->position());
        publishTimeControlStatus(next);
    }

    void onTick()
    {
        if (!m_item || m_item->currentState() != GST_STATE_PLAYING)
            return;
        const double position = m_item->position();
        // Watchdog: a PLAYING pipeline whose position does not move is stalled.
        if (m_item->bufferingPercent() >= 100) {
            if (m_lastSample && position <= *m_lastSample) {
                if (++m_frozenTicks >= kFrozenTicksForStall)
                    m_stalled = true;
            } else {
                m_frozenTicks = 0;
                m_stalled = false;
            }
        }
        m_lastSample = position;
        deliverTime(position);
    }

    void resetWatchdog()
    {
        m_lastSample.reset();
        m_frozenTicks = 0;
        m_stalled = false;
    }

    Clock &m_clock;
    RepeatingTimer m_tick;
    std::shared_ptr<GstItem> m_item;
    std::shared_ptr<GstItem> m_outgoing; // replaced, sounding until m_item does
    Clock::TimerId m_outgoingTimer = 0;
    std::shared_ptr<GstItem> m_next;  // starts as the current item ends
    std::shared_ptr<GstItem> m_early; // started at the current item's end, not yet current
    bool m_rateRequested = false;
    bool m_pausedForBuffering = false;
    bool m_stalled = false;
    std::optional<double> m_lastSample;
    int m_frozenTicks = 0;
    float m_volume = 1.0f;
    std::optional<QString> m_device;
};

} // namespace

GstMediaPlatform::GstMediaPlatform(Clock &clock, std::optional<QString> audioSink)
    : m_clock(clock), m_audioSink(std::move(audioSink))
{
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
}

GstMediaPlatform::~GstMediaPlatform() = default;

std::shared_ptr<PlayerItem> GstMediaPlatform::makeItem(const QUrl &url)
{
    return std::make_shared<GstItem>(url, m_audioSink);
}

std::unique_ptr<Player> GstMediaPlatform::makePlayer(std::shared_ptr<PlayerItem> item, float volume)
{
    auto player = std::make_unique<GstPlayer>(m_clock);
    player->setVolume(volume);
    player->replaceCurrentItem(std::move(item));
    return player;
}

void GstMediaPlatform::loadPlayability(std::shared_ptr<PlayerItem> item, float volume, CancelToken token,
                                       PlayabilityCallback done)
{
    auto *gstItem = static_cast<GstItem *>(item.get());
    struct Waiter {
        QMetaObject::Connection connection;
        bool finished = false;
    };
    auto waiter = std::make_shared<Waiter>();
    auto finish = [waiter, token, done, weak = std::weak_ptr<PlayerItem>(item)](PlayerItemStatus status) {
        if (waiter->finished || status == PlayerItemStatus::unknown)
            return;
        waiter->finished = true;
        QObject::disconnect(waiter->connection);
        auto strong = weak.lock();
        const std::optional<QString> error = status == PlayerItemStatus::failed && strong
            ? std::optional(strong->errorMessage())
            : std::nullopt;
        later([token, done, error] {
            if (!token.isCancelled())
                done(error);
        });
    };
    token.onCancel([waiter] {
        waiter->finished = true;
        QObject::disconnect(waiter->connection);
    });
    if (token.isCancelled())
        return;
    waiter->connection = QObject::connect(gstItem, &PlayerItem::statusChanged, gstItem, finish);
    gstItem->setVolume(volume); // before the preroll, which already passes the volume stage
    gstItem->setTargetState(GST_STATE_PAUSED);
    finish(gstItem->status());
}

namespace {

// Opens the asset a second time and reads its length, on a worker: the discoverer waits
// for its source, and that source may wait on a server that answers on the main thread.
// A cancelled lookup runs on to its own end there and its result is dropped.
void discoverDuration(const QUrl &url, CancelToken token, MediaPlatform::DurationCallback done)
{
    const QByteArray uri = url.toString(QUrl::FullyEncoded).toUtf8();
    offMainThread([uri, token = std::move(token), done = std::move(done)]() mutable {
        MediaPlatform::DurationResult result{kNaN, std::nullopt};
        GError *error = nullptr;
        GstDiscoverer *discoverer =
            gst_discoverer_new(GstClockTime(GstMediaPlatform::discovererTimeoutSeconds) * GST_SECOND, &error);
        GstDiscovererInfo *info = discoverer ? gst_discoverer_discover_uri(discoverer, uri.constData(), &error) : nullptr;
        if (info && gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK) {
            const GstClockTime duration = gst_discoverer_info_get_duration(info);
            if (GST_CLOCK_TIME_IS_VALID(duration) && duration > 0)
                result.seconds = double(duration) / GST_SECOND;
        } else {
            // The message of a discoverer error names no URL; its debug text is never read.
            result.error = error && error->message ? QString::fromUtf8(error->message)
                                                   : QStringLiteral("The media duration could not be read.");
        }
        if (error)
            g_error_free(error);
        if (info)
            g_object_unref(info);
        if (discoverer)
            g_object_unref(discoverer);
        // Everything the caller gave goes back to the main thread with the result.
        later([token = std::move(token), done = std::move(done), result] {
            if (!token.isCancelled())
                done(result);
        });
    });
}

} // namespace

void GstMediaPlatform::loadDuration(std::shared_ptr<PlayerItem> item, bool mayOpenStream, CancelToken token,
                                    DurationCallback done)
{
    auto deliver = [token, done](DurationResult result) {
        later([token, done, result] {
            if (!token.isCancelled())
                done(result);
        });
    };
    if (const double known = item->durationSeconds(); std::isfinite(known) && known > 0) {
        deliver({known, std::nullopt});
        return;
    }
    if (mayOpenStream) {
        discoverDuration(item->url(), token, done);
        return;
    }
    // The item's own pipeline tells: at preroll, or (MP3) once it has played a little.
    struct Wait {
        quint64 watcher = 0;
        bool finished = false;
    };
    auto wait = std::make_shared<Wait>();
    auto gstItem = std::static_pointer_cast<GstItem>(std::move(item));
    std::weak_ptr<GstItem> weak = gstItem;
    auto check = [wait, weak, deliver] {
        const auto strong = weak.lock();
        if (!strong || wait->finished)
            return;
        std::optional<DurationResult> result;
        if (const double seconds = strong->durationSeconds(); std::isfinite(seconds) && seconds > 0)
            result = DurationResult{seconds, std::nullopt};
        else if (strong->status() == PlayerItemStatus::failed)
            result = DurationResult{kNaN, QStringLiteral("The media duration could not be read.")};
        if (!result)
            return;
        wait->finished = true;
        strong->unwatch(wait->watcher);
        deliver(*result);
    };
    wait->watcher = gstItem->watch(check);
    token.onCancel([wait, weak] {
        wait->finished = true;
        if (const auto strong = weak.lock())
            strong->unwatch(wait->watcher);
    });
    check();
}

} // namespace lunavo
