#include "GstMediaPlatform.h"

#include "platform/AudioDevices.h"
#include "platform/RepeatingTimer.h"

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <QCoreApplication>
#include <QPointer>
#include <cmath>
#include <limits>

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

// Runs `fn` from the event loop, never inside the caller.
void later(std::function<void()> fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

QString sinkDescriptionForDesktop()
{
    static const QString description = [] {
        GstElement *probe = gst_element_factory_make("pulsesink", nullptr);
        if (!probe)
            return QStringLiteral("autoaudiosink");
        const bool reachable = gst_element_set_state(probe, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
        gst_element_set_state(probe, GST_STATE_NULL);
        gst_object_unref(probe);
        return reachable ? QStringLiteral("pulsesink") : QStringLiteral("autoaudiosink");
    }();
    return description;
}

class GstItem final : public PlayerItem {
public:
    GstItem(QUrl url, QString audioSink) : PlayerItem(std::move(url)), m_audioSink(std::move(audioSink)) {}

    ~GstItem() override
    {
        failSeeks();
        if (m_pipeline) {
            gst_element_set_state(m_pipeline, GST_STATE_NULL);
            if (m_busWatch)
                g_source_remove(m_busWatch);
            gst_object_unref(m_pipeline);
        }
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
        if (!m_pipeline)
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

    // Builds the pipeline (once) and moves it towards `state`.
    void setTargetState(GstState state)
    {
        ensurePipeline();
        if (!m_pipeline)
            return;
        m_targetState = state;
        gst_element_set_state(m_pipeline, state);
    }

    void stop()
    {
        failSeeks();
        if (m_pipeline)
            gst_element_set_state(m_pipeline, GST_STATE_NULL);
        m_targetState = GST_STATE_NULL;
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

    void setVolume(float volume)
    {
        ensurePipeline();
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
        if (m_status == PlayerItemStatus::failed) {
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

private:
    void ensurePipeline()
    {
        if (m_pipeline)
            return;
        m_pipeline = gst_element_factory_make("playbin", nullptr);
        if (!m_pipeline) {
            m_status = PlayerItemStatus::failed;
            m_error = QStringLiteral("The audio player is not available.");
            return;
        }
        gst_object_ref_sink(m_pipeline);
        const QByteArray uri = url().toString(QUrl::FullyEncoded).toUtf8();
        GError *error = nullptr;
        m_sink = gst_parse_bin_from_description(m_audioSink.toUtf8().constData(), TRUE, &error);
        if (error)
            g_error_free(error);
        GstElement *sink = m_sink;
        if (m_sink) {
            // A bin of one element: set the device on the element itself.
            if (GST_IS_BIN(m_sink)) {
                GstIterator *it = gst_bin_iterate_sinks(GST_BIN(m_sink));
                GValue value = G_VALUE_INIT;
                if (gst_iterator_next(it, &value) == GST_ITERATOR_OK) {
                    m_sink = GST_ELEMENT(g_value_get_object(&value));
                }
                g_value_unset(&value);
                gst_iterator_free(it);
            }
        }
        g_object_set(m_pipeline, "uri", uri.constData(), "flags", kPlayFlagAudio | kPlayFlagSoftVolume, nullptr);
        if (sink)
            g_object_set(m_pipeline, "audio-sink", sink, nullptr);
        GstBus *bus = gst_element_get_bus(m_pipeline);
        m_busWatch = gst_bus_add_watch(bus, &GstItem::onBusMessage, this);
        gst_object_unref(bus);
    }

    static gboolean onBusMessage(GstBus *, GstMessage *message, gpointer data)
    {
        static_cast<GstItem *>(data)->handle(message);
        return G_SOURCE_CONTINUE;
    }

    void handle(GstMessage *message)
    {
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            GError *error = nullptr;
            gst_message_parse_error(message, &error, nullptr); // the debug text carries the URL: never read
            const QString text = error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("Playback failed.");
            if (error)
                g_error_free(error);
            failSeeks();
            if (m_status != PlayerItemStatus::failed) {
                m_status = PlayerItemStatus::failed;
                m_error = text;
                Q_EMIT statusChanged(m_status);
            }
            notify();
            break;
        }
        case GST_MESSAGE_EOS:
            m_reachedEnd = true;
            notify();
            Q_EMIT didPlayToEndTime();
            break;
        case GST_MESSAGE_ASYNC_DONE:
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
        case GST_MESSAGE_STATE_CHANGED:
            if (GST_MESSAGE_SRC(message) == GST_OBJECT(m_pipeline))
                notify();
            break;
        default:
            break;
        }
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
    }

    QString m_audioSink;
    GstElement *m_pipeline = nullptr;
    GstElement *m_sink = nullptr;
    std::optional<QString> m_device; // none: the default output
    guint m_busWatch = 0;
    GstState m_targetState = GST_STATE_NULL;
    PlayerItemStatus m_status = PlayerItemStatus::unknown;
    QString m_error;
    int m_bufferingPercent = 100;
    bool m_reachedEnd = false;
    double m_lastPosition = 0;
    double m_positionBeforeSeek = 0;
    std::optional<double> m_seekTarget;
    std::optional<Player::SeekCompletion> m_queuedSeek;
    std::optional<Player::SeekCompletion> m_runningSeek;
};

class GstPlayer final : public Player {
public:
    explicit GstPlayer(Clock &clock) : m_tick(clock, kTickMs) {}
    ~GstPlayer() override
    {
        m_tick.disarm();
        if (m_item) {
            m_item->changed = nullptr;
            m_item->stop();
        }
    }

    std::shared_ptr<PlayerItem> currentItem() const override { return m_item; }

    void replaceCurrentItem(std::shared_ptr<PlayerItem> item) override
    {
        if (m_item) {
            m_item->changed = nullptr;
            m_item->stop();
        }
        m_item = std::static_pointer_cast<GstItem>(std::move(item));
        m_pausedForBuffering = false;
        resetWatchdog();
        if (m_item) {
            m_item->changed = [this] { update(); };
            m_item->setVolume(m_volume);
            m_item->setDevice(m_device);
        }
        applyState();
        update();
    }

    void play() override
    {
        m_rateRequested = true;
        if (m_item && m_item->reachedEnd())
            m_item->seek(0, [](bool) {});
        resetWatchdog();
        applyState();
        update();
    }

    void pause() override
    {
        m_rateRequested = false;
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
        m_item->seek(seconds, std::move(completion));
    }


private:
    void timeObserversChanged() override { update(); }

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

    RepeatingTimer m_tick;
    std::shared_ptr<GstItem> m_item;
    bool m_rateRequested = false;
    bool m_pausedForBuffering = false;
    bool m_stalled = false;
    std::optional<double> m_lastSample;
    int m_frozenTicks = 0;
    float m_volume = 1.0f;
    std::optional<QString> m_device;
};

} // namespace

GstMediaPlatform::GstMediaPlatform(Clock &clock, std::optional<QString> audioSink) : m_clock(clock)
{
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    m_audioSink = audioSink ? *audioSink : sinkDescriptionForDesktop();
}

GstMediaPlatform::~GstMediaPlatform() = default;

std::shared_ptr<PlayerItem> GstMediaPlatform::makeItem(const QUrl &url)
{
    return std::make_shared<GstItem>(url, m_audioSink);
}

std::unique_ptr<Player> GstMediaPlatform::makePlayer(std::shared_ptr<PlayerItem> item)
{
    auto player = std::make_unique<GstPlayer>(m_clock);
    player->replaceCurrentItem(std::move(item));
    return player;
}

void GstMediaPlatform::loadPlayability(std::shared_ptr<PlayerItem> item, CancelToken token, PlayabilityCallback done)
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
    gstItem->setTargetState(GST_STATE_PAUSED);
    finish(gstItem->status());
}

void GstMediaPlatform::loadDuration(std::shared_ptr<PlayerItem> item, CancelToken token, DurationCallback done)
{
    // A prerolled item usually knows its length: no second connection then.
    if (const double known = item->durationSeconds(); std::isfinite(known) && known > 0) {
        later([token, done, known] {
            if (!token.isCancelled())
                done({known, std::nullopt});
        });
        return;
    }
    const QUrl url = item->url();

    struct Lookup {
        GstDiscoverer *discoverer = nullptr;
        DurationCallback done;
        CancelToken token;
        bool finished = false;

        void release()
        {
            if (!discoverer)
                return;
            g_signal_handlers_disconnect_by_data(discoverer, this);
            gst_discoverer_stop(discoverer);
            g_object_unref(discoverer);
            discoverer = nullptr;
        }
    };
    auto lookup = std::make_shared<Lookup>();
    lookup->done = std::move(done);
    lookup->token = token;

    GError *error = nullptr;
    lookup->discoverer = gst_discoverer_new(GstClockTime(discovererTimeoutSeconds) * GST_SECOND, &error);
    if (!lookup->discoverer) {
        if (error)
            g_error_free(error);
        later([lookup] {
            if (!lookup->token.isCancelled())
                lookup->done({kNaN, QStringLiteral("The media duration could not be read.")});
        });
        return;
    }
    // The signal's user data is the raw lookup; `holder` keeps it alive until it is released.
    static const auto onDiscovered = +[](GstDiscoverer *, GstDiscovererInfo *info, GError *error, gpointer data) {
        auto *lookup = static_cast<Lookup *>(data);
        if (lookup->finished)
            return;
        lookup->finished = true;
        MediaPlatform::DurationResult result{kNaN, std::nullopt};
        if (info && gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK) {
            const GstClockTime duration = gst_discoverer_info_get_duration(info);
            if (GST_CLOCK_TIME_IS_VALID(duration) && duration > 0)
                result.seconds = double(duration) / GST_SECOND;
        } else {
            result.error = error && error->message ? QString::fromUtf8(error->message)
                                                   : QStringLiteral("The media duration could not be read.");
        }
        auto *holder = static_cast<std::shared_ptr<Lookup> *>(g_object_get_data(G_OBJECT(lookup->discoverer), "lunavo-lookup"));
        std::shared_ptr<Lookup> keep = holder ? *holder : nullptr;
        later([keep, result] {
            if (!keep)
                return;
            keep->release();
            if (!keep->token.isCancelled())
                keep->done(result);
        });
    };
    g_object_set_data_full(G_OBJECT(lookup->discoverer), "lunavo-lookup", new std::shared_ptr<Lookup>(lookup),
                           [](gpointer p) { delete static_cast<std::shared_ptr<Lookup> *>(p); });
    g_signal_connect(lookup->discoverer, "discovered", G_CALLBACK(onDiscovered), lookup.get());
    token.onCancel([weak = std::weak_ptr<Lookup>(lookup)] {
        if (auto lookup = weak.lock()) {
            lookup->finished = true;
            later([lookup] { lookup->release(); });
        }
    });
    gst_discoverer_start(lookup->discoverer);
    const QByteArray uri = url.toString(QUrl::FullyEncoded).toUtf8();
    if (!gst_discoverer_discover_uri_async(lookup->discoverer, uri.constData())) {
        lookup->finished = true;
        later([lookup] {
            lookup->release();
            if (!lookup->token.isCancelled())
                lookup->done({kNaN, QStringLiteral("The media duration could not be read.")});
        });
    }
}

} // namespace lunavo
