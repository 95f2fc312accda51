#include "GstItem.h"

#include "core/Worker.h"
#include "platform/GstBusMessages.h"
#include "platform/GstMp3Padding.h"
#include "platform/GstStartup.h"
#include "platform/GstThreads.h"

#include <QPointer>
#include <cmath>
#include <cstring>

namespace lunavo::gst {

namespace {
// playbin flags: audio only, software volume (left at 1: the output applies the item's).
constexpr int kPlayFlagAudio = 0x2;
constexpr int kPlayFlagSoftVolume = 0x10;
// What the item hands its player: 32-bit float at its own rate and channels. A few buffers
// wait decoded; the rest of the stream waits in the source until the output takes them.
constexpr auto kFeedDescription = "audioconvert ! audio/x-raw,format=F32LE,layout=interleaved "
                                  "! appsink name=feed sync=false max-buffers=8 enable-last-sample=false";

// On a streaming thread, for each element the pipeline makes: the decoding as exact as the
// file allows. An MP3 from ffmpeg's encoder loses its delay and padding too; Opus decodes its
// stereo as the encoder coded it (the phase inversion it used), as the reference decoder does.
void onElementSetup(GstElement *, GstElement *element, gpointer)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    const char *name = factory ? GST_OBJECT_NAME(factory) : "";
    if (std::strcmp(name, "mpegaudioparse") == 0)
        trimForeignLameTag(element);
    else if (std::strcmp(name, "opusdec") == 0
             && g_object_class_find_property(G_OBJECT_GET_CLASS(element), "phase-inversion"))
        g_object_set(element, "phase-inversion", TRUE, nullptr);
}
} // namespace

GstItem::~GstItem()
{
    failSeeks();
    releasePipeline();
}

double GstItem::durationSeconds() const
{
    gint64 duration = 0;
    if (m_pipeline && gst_element_query_duration(m_pipeline, GST_FORMAT_TIME, &duration) && duration > 0)
        return double(duration) / GST_SECOND;
    return kNaN;
}

QList<MediaTimeRange> GstItem::seekableTimeRanges() const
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

void GstItem::setTargetState(GstState state)
{
    // While GStreamer is still starting, the item only remembers the state and builds its
    // pipeline once it is up.
    if (!isGstreamerReady()) {
        m_targetState = state;
        awaitGstreamer();
        return;
    }
    ensurePipeline();
    if (!m_pipeline)
        return;
    m_targetState = state;
    gst_element_set_state(m_pipeline, state);
}

void GstItem::rewind()
{
    stop();
    setTargetState(GST_STATE_PAUSED);
}

void GstItem::stop()
{
    failSeeks();
    releasePipeline();
    m_targetState = GST_STATE_NULL;
    m_bufferingPercent = 100;
    m_reachedEnd = false;
}

GstState GstItem::currentState() const
{
    if (!m_pipeline)
        return GST_STATE_NULL;
    GstState state = GST_STATE_NULL;
    gst_element_get_state(m_pipeline, &state, nullptr, 0);
    return state;
}

double GstItem::notePosition(std::optional<double> heard)
{
    if (heard && !m_seekTarget)
        m_lastPosition = *heard;
    return m_lastPosition;
}

void GstItem::setVolume(float volume)
{
    m_volume = volume;
    if (m_feed)
        m_feed->setGain(volume);
}

void GstItem::markReachedEnd()
{
    if (m_reachedEnd)
        return;
    m_reachedEnd = true;
    notify();
    Q_EMIT didPlayToEndTime();
}

void GstItem::seek(double seconds, Player::SeekCompletion completion)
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

quint64 GstItem::watch(std::function<void()> watcher)
{
    const quint64 id = m_nextWatcher++;
    m_watchers.emplace(id, std::move(watcher));
    return id;
}

// What was asked of the item before GStreamer was up is applied once it is.
void GstItem::awaitGstreamer()
{
    if (m_awaitingGstreamer)
        return;
    m_awaitingGstreamer = true;
    whenGstreamerReady(this, [this] {
        m_awaitingGstreamer = false;
        if (const GstState state = std::exchange(m_targetState, GST_STATE_NULL); state != GST_STATE_NULL)
            setTargetState(state);
        notify();
    });
}

void GstItem::ensurePipeline()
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
    g_object_set(m_pipeline, "uri", uri.constData(), "flags", kPlayFlagAudio | kPlayFlagSoftVolume, nullptr);
    g_signal_connect(m_pipeline, "element-setup", G_CALLBACK(&onElementSetup), nullptr);
    GError *error = nullptr;
    GstElement *feedBin = gst_parse_bin_from_description(kFeedDescription, TRUE, &error);
    if (error)
        g_error_free(error);
    if (feedBin) {
        if (GstElement *appsink = gst_bin_get_by_name(GST_BIN(feedBin), "feed")) {
            m_feed = Feed::create(appsink);
            m_feed->setGain(m_volume);
            gst_object_unref(appsink);
        }
        g_object_set(m_pipeline, "audio-sink", feedBin, nullptr);
    }
    GstBus *bus = gst_element_get_bus(m_pipeline);
    m_busWatch = gst_bus_add_watch(bus, &GstItem::onBusMessage, this);
    gst_object_unref(bus);
}

void GstItem::prerolled()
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
void GstItem::releasePipeline()
{
    if (!m_pipeline)
        return;
    if (m_busWatch)
        g_source_remove(m_busWatch);
    m_busWatch = 0;
    m_feed.reset();
    GstElement *pipeline = std::exchange(m_pipeline, nullptr);
    startOnWorker(Pool::blocking, [pipeline] {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    });
}

gboolean GstItem::onBusMessage(GstBus *, GstMessage *message, gpointer data)
{
    auto *item = static_cast<GstItem *>(data);
    item->handle(readBusMessage(message, {item->m_pipeline, nullptr, nullptr, item->url().isLocalFile()}));
    return G_SOURCE_CONTINUE;
}

void GstItem::handle(const ItemBusEvent &event)
{
    using Kind = ItemBusEvent::Kind;
    switch (event.kind) {
    case Kind::none: break;
    case Kind::failed: fail(event.error, event.failure); break;
    case Kind::outputMissing:
        fail(event.error, event.failure);
        // Nothing hears it: the item must not play on to an end.
        releasePipeline();
        break;
    case Kind::reachedEnd:
        // All of it decoded: its end is when the output has played it (markReachedEnd).
        break;
    case Kind::prerolled: prerolled(); break;
    case Kind::buffering:
        if (event.bufferingPercent != m_bufferingPercent) {
            m_bufferingPercent = event.bufferingPercent;
            notify();
        }
        break;
    case Kind::changed: notify(); break;
    case Kind::seekability:
        m_refusesRanges = event.refusesRanges;
        notify();
        break;
    }
}

void GstItem::fail(const QString &message, PlayerItemFailure failure)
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

void GstItem::issueSeek(Player::SeekCompletion completion)
{
    const double target = m_seekTarget.value_or(0);
    const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    // A stream that says it cannot seek is not asked to: some sources fail the whole item.
    if (m_feed)
        m_feed->expectFlush();
    if (seekableTimeRanges().isEmpty()
        || !gst_element_seek_simple(m_pipeline, GST_FORMAT_TIME, flags, gint64(std::llround(target * GST_SECOND)))) {
        if (m_feed)
            m_feed->flushRefused();
        m_lastPosition = m_positionBeforeSeek;
        m_seekTarget.reset();
        later([completion] { completion(false); });
        return;
    }
    m_runningSeek = std::move(completion);
}

// Completes outstanding seeks as interrupted; the position is where it was before them.
void GstItem::failSeeks()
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

void GstItem::notify()
{
    if (changed)
        changed();
    const auto watchers = m_watchers; // a watcher may unwatch itself
    for (const auto &[id, watcher] : watchers)
        if (m_watchers.count(id))
            watcher();
}

} // namespace lunavo::gst
