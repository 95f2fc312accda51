#include "GstOutputStream.h"

#include "platform/GstThreads.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace lunavo::gst {

namespace {

// What the appsrc holds before it says it has enough.
constexpr int kQueueMs = 10;
// Samples go out in pieces of at most this much, so that what is sent is never far ahead.
constexpr int kPieceMs = 10;
// No sample leaves the appsrc for the sound server more than this ahead of the output's clock:
// the sound server is handed only what it needs to play on, whatever it would take (after it
// ran out of samples it takes as much as it went without). Less leaves too little for a loaded
// machine, and the sound breaks up. A command is heard this late where the sound server cannot
// take samples again (see rewindLocked).
constexpr GstClockTime kAhead = 60 * GST_MSECOND;
// Samples after a break are placed this far ahead of the output's clock, so that none is late.
constexpr GstClockTime kLead = 20 * GST_MSECOND;
// A starved output decays to silence when what it sent would run out within this.
constexpr GstClockTime kStarveMargin = 20 * GST_MSECOND;
// The longest a sample waits for its turn at once, so that a stopped clock holds nothing up.
constexpr gulong kLongestWaitUs = 100000;
// Every item is converted to this many channels, at the first item's rate.
constexpr int kOutputChannels = 2;
constexpr std::size_t kMaxMarkers = 64;
// A stream time this far from where the previous samples ended starts a new place.
constexpr GstClockTime kStreamSlack = 5 * GST_MSECOND;
// A fade begins this far ahead of the output's clock when the sound server can take the
// samples it holds again: far enough for it to have them before it plays them.
constexpr GstClockTime kRewindLead = 50 * GST_MSECOND;
constexpr std::size_t kMaxSent = 64;
// A resampler holds the last few samples of the stream back until more follow: the end of
// data converted to the output's rate is reported this much early.
constexpr GstClockTime kResamplerHold = 20 * GST_MSECOND;

quint64 nextSerial()
{
    static std::atomic<quint64> serial{1};
    return serial.fetch_add(1);
}

int rampFrames(int rate) { return std::max(1, rate * OutputStream::kRampMs / 1000); }

GstClockTime framesToTime(guint64 frames, int rate) { return gst_util_uint64_scale_int(frames, GST_SECOND, rate); }

// pulsesink writes each sample at its own place in the sound server's stream, which replaces
// what the server held there.
bool writesAtAbsolutePlaces(GstElement *sink)
{
    if (!GST_IS_BIN(sink)) {
        GstElementFactory *factory = gst_element_get_factory(sink);
        return factory && std::strcmp(GST_OBJECT_NAME(factory), "pulsesink") == 0;
    }
    bool found = false;
    GstIterator *it = gst_bin_iterate_recurse(GST_BIN(sink));
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto *element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory *factory = gst_element_get_factory(element);
        found = factory && std::strcmp(GST_OBJECT_NAME(factory), "pulsesink") == 0;
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

template <typename T>
void dropWeak(gpointer data)
{
    delete static_cast<std::weak_ptr<T> *>(data);
}

template <typename T>
std::shared_ptr<T> lockWeak(gpointer data)
{
    return static_cast<std::weak_ptr<T> *>(data)->lock();
}

} // namespace

// Feed ------------------------------------------------------------------------------------

std::shared_ptr<Feed> Feed::create(GstElement *appsink)
{
    auto feed = std::shared_ptr<Feed>(new Feed(appsink));
    GstAppSinkCallbacks callbacks{};
    callbacks.eos = &Feed::onEos;
    callbacks.new_sample = &Feed::onNewSample;
    gst_app_sink_set_callbacks(feed->sink(), &callbacks, new std::weak_ptr<Feed>(feed), &dropWeak<Feed>);
    if (GstPad *pad = gst_element_get_static_pad(appsink, "sink")) {
        const auto types = GstPadProbeType(GST_PAD_PROBE_TYPE_EVENT_FLUSH | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM
                                           | GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST);
        gst_pad_add_probe(pad, types, &Feed::onData, new std::weak_ptr<Feed>(feed), &dropWeak<Feed>);
        gst_object_unref(pad);
    }
    return feed;
}

Feed::Feed(GstElement *appsink) : m_sink(GST_ELEMENT(gst_object_ref(appsink))), m_serial(nextSerial()) {}

// The callbacks and the probe hold the feed weakly; they go with the appsink.
Feed::~Feed() { gst_object_unref(m_sink); }

void Feed::attach(const std::shared_ptr<OutputStream> &output)
{
    std::lock_guard lock(m_mutex);
    m_output = output;
}

void Feed::setGain(float gain)
{
    if (m_gain.exchange(gain) == gain)
        return;
    std::shared_ptr<OutputStream> output;
    {
        std::lock_guard lock(m_mutex);
        output = m_output.lock();
    }
    if (output)
        output->gainChanged(*this);
}

void Feed::kick()
{
    std::shared_ptr<OutputStream> output;
    {
        std::lock_guard lock(m_mutex);
        output = m_output.lock();
    }
    if (output)
        output->pump();
}

GstFlowReturn Feed::onNewSample(GstAppSink *, gpointer data)
{
    if (auto feed = lockWeak<Feed>(data))
        feed->kick();
    return GST_FLOW_OK;
}

void Feed::onEos(GstAppSink *, gpointer data)
{
    if (auto feed = lockWeak<Feed>(data)) {
        feed->m_eos.store(true);
        feed->kick();
    }
}

// The samples the appsink holds are dropped when the flush reaches it; the first data after
// the flush is from after the seek.
//
// The end of the data counts from when it reaches the appsink, behind the samples it holds:
// the appsink's own word comes only once they are all taken, on its thread, and a loaded
// machine may run it late. Till then the output would take the feed for a starved one and
// break the join to the next.
GstPadProbeReturn Feed::onData(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto feed = lockWeak<Feed>(data);
    if (!feed)
        return GST_PAD_PROBE_OK;
    if (GST_PAD_PROBE_INFO_TYPE(info) & (GST_PAD_PROBE_TYPE_EVENT_FLUSH | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM)) {
        const GstEventType type = GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info));
        if (type == GST_EVENT_FLUSH_STOP) {
            feed->m_eos.store(false);
            feed->m_flushed.store(true);
        } else if (type == GST_EVENT_EOS) {
            feed->m_eos.store(true);
        }
    } else if (feed->m_flushed.exchange(false)) {
        feed->m_awaitingFlush.store(false);
    }
    return GST_PAD_PROBE_OK;
}

// RateConverter ---------------------------------------------------------------------------

// One feed's samples at another rate, converted with the history of its filter carried from
// chunk to chunk. Before its first sample and after its last, the filter is fed the feed's own
// samples mirrored about that sample (odd: the slope goes on), not silence: each end of the
// feed converts as exactly as its middle, and the feed that follows starts without a click.
class RateConverter {
public:
    RateConverter(quint64 feed, const GstAudioInfo &in, int outRate)
        : m_feed(feed), m_in(in), m_outRate(outRate), m_channels(in.channels)
    {
        GstStructure *options = gst_structure_new_empty("resampler");
        gst_audio_resampler_options_set_quality(GST_AUDIO_RESAMPLER_METHOD_KAISER, GST_AUDIO_RESAMPLER_QUALITY_DEFAULT,
                                                in.rate, outRate, options);
        m_resampler = gst_audio_resampler_new(GST_AUDIO_RESAMPLER_METHOD_KAISER, GstAudioResamplerFlags(0),
                                              GST_AUDIO_FORMAT_F32LE, m_channels, in.rate, outRate, options);
        gst_structure_free(options);
        // The mirrored samples before the first one: a whole number of output frames long.
        const std::int64_t unit = in.rate / std::gcd(in.rate, outRate);
        const std::int64_t latency = m_resampler ? std::int64_t(gst_audio_resampler_get_max_latency(m_resampler)) : 0;
        m_mirror = (latency + 2 + unit - 1) / unit * unit;
        m_skip = m_mirror * outRate / in.rate;
    }
    ~RateConverter()
    {
        if (m_resampler)
            gst_audio_resampler_free(m_resampler);
    }
    RateConverter(const RateConverter &) = delete;
    RateConverter &operator=(const RateConverter &) = delete;

    bool valid() const { return m_resampler != nullptr; }
    // Whether a chunk of `feed` in `info` at `streamTime` goes on from the samples before.
    bool continues(quint64 feed, const GstAudioInfo &info, GstClockTime streamTime) const
    {
        if (feed != m_feed || info.rate != m_in.rate || info.channels != m_in.channels || m_finished)
            return false;
        const GstClockTime expected = m_start + framesToTime(m_inFrames, m_in.rate);
        return (streamTime > expected ? streamTime - expected : expected - streamTime) <= kStreamSlack;
    }
    quint64 feed() const { return m_feed; }
    bool finished() const { return m_finished; }
    GstAudioInfo outInfo() const
    {
        GstAudioInfo info = m_in;
        info.rate = m_outRate;
        return info;
    }

    // The converted samples of `frames` more of the feed, and the stream time of the first.
    GstBuffer *convert(const float *samples, std::size_t frames, GstClockTime streamTime, GstClockTime &outTime)
    {
        if (frames == 0)
            return nullptr;
        std::vector<float> input;
        if (m_inFrames == 0) {
            m_start = streamTime;
            input.reserve((std::size_t(m_mirror) + frames) * m_channels);
            for (std::int64_t k = m_mirror; k >= 1; --k) {
                const std::size_t from = std::size_t(std::min<std::int64_t>(k, std::int64_t(frames) - 1));
                for (int c = 0; c < m_channels; ++c)
                    input.push_back(2 * samples[c] - samples[from * m_channels + c]);
            }
        }
        input.insert(input.end(), samples, samples + frames * m_channels);
        m_inFrames += std::int64_t(frames);
        // The last samples, for the mirror after the end.
        m_tail.insert(m_tail.end(), samples, samples + frames * m_channels);
        const std::size_t keep = std::size_t(m_mirror + 1) * m_channels;
        if (m_tail.size() > keep)
            m_tail.erase(m_tail.begin(), m_tail.end() - std::ptrdiff_t(keep));
        return resample(input, std::nullopt, outTime);
    }

    // The converted samples up to the feed's last one.
    GstBuffer *finish(GstClockTime &outTime)
    {
        m_finished = true;
        const std::size_t have = m_tail.size() / m_channels;
        if (have == 0)
            return nullptr;
        std::vector<float> input;
        input.reserve(std::size_t(m_mirror) * m_channels);
        const float *last = m_tail.data() + (have - 1) * m_channels;
        for (std::int64_t k = 1; k <= m_mirror; ++k) {
            const std::size_t back = std::size_t(std::min<std::int64_t>(k, std::int64_t(have) - 1));
            for (int c = 0; c < m_channels; ++c)
                input.push_back(2 * last[c] - last[c - std::ptrdiff_t(back * m_channels)]);
        }
        const std::int64_t total = (m_inFrames * m_outRate + m_in.rate / 2) / m_in.rate;
        return resample(input, total, outTime);
    }

private:
    GstBuffer *resample(std::vector<float> &input, std::optional<std::int64_t> total, GstClockTime &outTime)
    {
        const std::size_t inFrames = input.size() / m_channels;
        const std::size_t produced = gst_audio_resampler_get_out_frames(m_resampler, inFrames);
        std::vector<float> output(std::max<std::size_t>(produced, 1) * m_channels);
        gpointer in[1] = {input.data()};
        gpointer out[1] = {output.data()};
        gst_audio_resampler_resample(m_resampler, in, inFrames, out, produced);
        // The first ones come from the mirror before the feed's start.
        std::size_t from = 0;
        if (m_skipped < m_skip) {
            from = std::size_t(std::min<std::int64_t>(m_skip - m_skipped, std::int64_t(produced)));
            m_skipped += std::int64_t(from);
        }
        std::size_t to = produced;
        if (total)
            to = std::size_t(std::clamp<std::int64_t>(*total - m_outFrames + std::int64_t(from), std::int64_t(from),
                                                      std::int64_t(produced)));
        if (to <= from)
            return nullptr;
        outTime = m_start + framesToTime(guint64(m_outFrames), m_outRate);
        m_outFrames += std::int64_t(to - from);
        const gsize bytes = (to - from) * m_channels * sizeof(float);
        GstBuffer *buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
        gst_buffer_fill(buffer, 0, output.data() + from * m_channels, bytes);
        return buffer;
    }

    quint64 m_feed;
    GstAudioInfo m_in;
    int m_outRate;
    int m_channels;
    GstAudioResampler *m_resampler = nullptr;
    std::int64_t m_mirror = 0;
    std::int64_t m_skip = 0;
    std::int64_t m_skipped = 0;
    std::int64_t m_inFrames = 0;
    std::int64_t m_outFrames = 0;
    GstClockTime m_start = 0;
    std::vector<float> m_tail;
    bool m_finished = false;
};

// OutputStream ----------------------------------------------------------------------------

std::shared_ptr<OutputStream> OutputStream::create(GstElement *sinkBin, Events events)
{
    GstElement *src = gst_element_factory_make("appsrc", nullptr);
    GstElement *convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement *resample = gst_element_factory_make("audioresample", nullptr);
    GstElement *format = gst_element_factory_make("capsfilter", nullptr);
    GstElement *pipeline = gst_pipeline_new(nullptr);
    if (!src || !convert || !resample || !format || !pipeline || !sinkBin) {
        for (GstElement *element : {src, convert, resample, format, pipeline, sinkBin}) {
            if (element)
                gst_object_unref(gst_object_ref_sink(element));
        }
        return nullptr;
    }
    auto output = std::shared_ptr<OutputStream>(new OutputStream(std::move(events)));
    output->m_pipeline = GST_ELEMENT(gst_object_ref_sink(pipeline));
    gst_bin_add_many(GST_BIN(pipeline), src, convert, resample, format, sinkBin, nullptr);
    if (!gst_element_link_many(src, convert, resample, format, sinkBin, nullptr))
        return nullptr;
    output->m_src = src;
    output->m_format = format;
    output->m_rewritable = writesAtAbsolutePlaces(sinkBin);
    g_object_set(src, "format", GST_FORMAT_TIME, "min-percent", 50u, nullptr);
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = &OutputStream::onNeedData;
    callbacks.enough_data = &OutputStream::onEnoughData;
    gst_app_src_set_callbacks(GST_APP_SRC(src), &callbacks, new std::weak_ptr<OutputStream>(output),
                              &dropWeak<OutputStream>);
    if (GstPad *pad = gst_element_get_static_pad(src, "src")) {
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &OutputStream::onOutgoing,
                          new std::weak_ptr<OutputStream>(output), &dropWeak<OutputStream>);
        gst_object_unref(pad);
    }
    gst_audio_info_init(&output->m_lastInfo);
    return output;
}

OutputStream::OutputStream(Events events) : m_events(std::move(events)) {}

OutputStream::~OutputStream()
{
    cancelStarveWakeLocked();
    forgetSentLocked();
    for (Chunk &chunk : m_pending)
        gst_buffer_unref(chunk.buffer);
    if (m_caps)
        gst_caps_unref(m_caps);
    if (m_pipeline)
        gst_object_unref(m_pipeline);
}

void OutputStream::onNeedData(GstAppSrc *, guint, gpointer data)
{
    if (auto output = lockWeak<OutputStream>(data)) {
        output->m_wanted.store(true);
        output->pump();
    }
}

// On the appsrc's streaming thread: a sample leaves for the sound server once it is no more
// than kAhead ahead of the output's clock.
GstPadProbeReturn OutputStream::onOutgoing(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const auto output = lockWeak<OutputStream>(data);
    if (!output || !buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
        return GST_PAD_PROBE_OK;
    // Samples sent before a rewind were sent again from where it began.
    const guint64 generation = GST_BUFFER_OFFSET(buffer);
    const auto stale = [&] { return generation != output->m_generation.load(); };
    if (stale())
        return GST_PAD_PROBE_DROP;
    const GstClockTime due = GST_BUFFER_PTS(buffer);
    for (int waits = 0; waits < 10 && !output->m_stopping.load(); ++waits) {
        const std::optional<GstClockTime> now = output->clockTime();
        if (!now || due <= *now + kAhead)
            break;
        // A rewind wakes the wait: what it sends again must not queue behind a sleeping buffer.
        const auto wait = std::chrono::microseconds(
            std::min<gulong>(kLongestWaitUs / 10, gulong((due - *now - kAhead) / GST_USECOND) + 1));
        std::unique_lock lock(output->m_waitMutex);
        output->m_waitCondition.wait_for(lock, wait, [&] { return stale() || output->m_stopping.load(); });
        if (stale())
            return GST_PAD_PROBE_DROP;
    }
    if (gst_buffer_is_writable(buffer))
        GST_BUFFER_OFFSET(buffer) = GST_BUFFER_OFFSET_NONE;
    return GST_PAD_PROBE_OK;
}

// Called inside a push, under the mutex: only the flag.
void OutputStream::onEnoughData(GstAppSrc *, gpointer data)
{
    if (auto output = lockWeak<OutputStream>(data))
        output->m_wanted.store(false);
}

bool OutputStream::setCurrent(std::shared_ptr<Feed> feed, bool fade)
{
    std::lock_guard lock(m_mutex);
    if (m_released || (feed && feed == m_current))
        return false;
    if (fade && m_playing)
        fadeOutLocked(false);
    dropPendingLocked();
    m_silent = true;
    m_fade = 0;
    m_fadeStep = 0;
    if (m_next == feed)
        m_next.reset();
    m_current = std::move(feed);
    m_currentEnded = false;
    m_gainKnown = false;
    m_discont = true;
    if (m_current)
        m_current->attach(shared_from_this());
    pumpLocked();
    return true;
}

void OutputStream::setNext(std::shared_ptr<Feed> feed)
{
    std::lock_guard lock(m_mutex);
    if (m_released || (feed && feed == m_current))
        return;
    m_next = std::move(feed);
    if (m_next)
        m_next->attach(shared_from_this());
    pumpLocked();
}

std::shared_ptr<Feed> OutputStream::pumping()
{
    std::lock_guard lock(m_mutex);
    return m_current;
}

void OutputStream::play()
{
    std::lock_guard lock(m_mutex);
    if (m_playing)
        return;
    m_playing = true;
    m_discont = true;
    pumpLocked();
}

void OutputStream::pause()
{
    std::lock_guard lock(m_mutex);
    if (m_playing)
        fadeOutLocked(true);
    m_playing = false;
    m_discont = true;
}

void OutputStream::fadeOutForSeek()
{
    std::lock_guard lock(m_mutex);
    if (m_playing)
        fadeOutLocked(false);
    dropPendingLocked();
    m_silent = true;
    m_fade = 0;
    m_fadeStep = 0;
    m_discont = true;
    m_currentEnded = false;
    m_holding = true;
    if (m_current) {
        const quint64 feed = m_current->serial();
        m_markers.erase(std::remove_if(m_markers.begin(), m_markers.end(),
                                       [feed](const Marker &m) { return m.feed == feed; }),
                        m_markers.end());
    }
}

std::optional<double> OutputStream::position(const Feed &feed, GstClockTime heard)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_markers.rbegin(); it != m_markers.rend(); ++it) {
        if (it->feed != feed.serial() || it->outStart > heard)
            continue;
        const GstClockTime played = std::min(heard, it->outEnd) - it->outStart;
        return double(it->streamStart + played) / GST_SECOND;
    }
    return std::nullopt;
}

void OutputStream::seekIssued()
{
    std::lock_guard lock(m_mutex);
    m_holding = false;
    pumpLocked();
}

void OutputStream::pump()
{
    std::lock_guard lock(m_mutex);
    pumpLocked();
}

void OutputStream::gainChanged(const Feed &feed)
{
    std::lock_guard lock(m_mutex);
    if (!m_playing || m_current.get() != &feed || !rewindLocked())
        return;
    // What was taken back goes again at once, as a fade would: waiting for the appsrc to ask,
    // it could come after its place had played and land later in the stream.
    // Stamps rounded piece by piece may fall a nanosecond or two short of the end taken back.
    const GstClockTime slack = framesToTime(1, m_outRate) / 2;
    const auto resent = [&] { return m_outBase + framesToTime(m_outFrames, m_outRate) + slack >= m_rewoundEnd; };
    while (!resent()) {
        auto chunk = takeLocked();
        if (!chunk)
            break;
        pushLocked(pieceLocked(std::move(*chunk)));
    }
    if (resent())
        m_rewoundEnd = 0;
    pumpLocked();
}

void OutputStream::release()
{
    m_stopping.store(true);
    {
        std::lock_guard lock(m_waitMutex);
    }
    m_waitCondition.notify_all();
    std::lock_guard lock(m_mutex);
    cancelStarveWakeLocked();
    m_released = true;
    dropPendingLocked();
    forgetSentLocked();
    m_current.reset();
    m_next.reset();
}

void OutputStream::pumpLocked()
{
    while (!m_released && m_playing && !m_holding && m_current && m_wanted.load()) {
        if (auto chunk = takeLocked()) {
            pushLocked(pieceLocked(std::move(*chunk)));
            continue;
        }
        if (!m_currentEnded) {
            if (!m_current->awaitingFlush() && !m_current->reachedEos())
                watchForStarveLocked();
            if (m_current->awaitingFlush() || !m_current->reachedEos())
                break;
            m_currentEnded = true;
            GstClockTime end = m_outBase + (m_outRate ? framesToTime(m_outFrames, m_outRate) : 0);
            if (m_outRate != m_fixedRate && end > kResamplerHold)
                end -= kResamplerHold;
            later([weak = weak_from_this(), feed = m_current, end] {
                const auto self = weak.lock();
                if (self && self->m_events.dataEnded)
                    self->m_events.dataEnded(feed, end);
            });
        }
        if (!m_next)
            break;
        // The next item's first sample follows at once: no fade, no break in the stamps.
        m_current = std::exchange(m_next, nullptr);
        m_currentEnded = false;
        m_gainKnown = false;
    }
}

// The current feed has nothing yet (a decoder falling behind). Should it still have nothing
// when what was sent has nearly played, the sound decays from its last sample over the ramp
// instead of breaking off, and the samples that come later fade in.
void OutputStream::watchForStarveLocked()
{
    if (m_silent || m_starveWake || m_lastInfo.rate <= 0)
        return;
    const std::optional<GstClockTime> now = clockTime();
    if (!now)
        return;
    const GstClockTime end = m_outBase + (m_outRate ? framesToTime(m_outFrames, m_outRate) : 0);
    if (end <= *now + kStarveMargin) {
        pushDecayLocked();
        return;
    }
    GstClock *clock = gst_system_clock_obtain();
    m_starveWake = gst_clock_new_single_shot_id(clock, gst_clock_get_time(clock) + (end - *now - kStarveMargin));
    gst_object_unref(clock);
    gst_clock_id_wait_async(m_starveWake, &OutputStream::onStarveWake,
                            new std::weak_ptr<OutputStream>(weak_from_this()), &dropWeak<OutputStream>);
}

gboolean OutputStream::onStarveWake(GstClock *, GstClockTime, GstClockID id, gpointer data)
{
    if (const auto output = lockWeak<OutputStream>(data)) {
        std::lock_guard lock(output->m_mutex);
        if (output->m_starveWake != id)
            return TRUE;
        gst_clock_id_unref(std::exchange(output->m_starveWake, nullptr));
        output->pumpLocked();
    }
    return TRUE;
}

void OutputStream::cancelStarveWakeLocked()
{
    if (!m_starveWake)
        return;
    gst_clock_id_unschedule(m_starveWake);
    gst_clock_id_unref(std::exchange(m_starveWake, nullptr));
}

std::optional<OutputStream::Chunk> OutputStream::takeLocked()
{
    if (!m_pending.empty()) {
        Chunk chunk = m_pending.front();
        m_pending.pop_front();
        return chunk;
    }
    while (m_current) {
        GstSample *sample = gst_app_sink_try_pull_sample(m_current->sink(), 0);
        if (!sample)
            return finishConversionLocked();
        Chunk chunk;
        GstCaps *caps = gst_sample_get_caps(sample);
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        if (m_current->awaitingFlush() || !caps || !buffer || !gst_audio_info_from_caps(&chunk.info, caps)
            || GST_AUDIO_INFO_FORMAT(&chunk.info) != GST_AUDIO_FORMAT_F32LE || chunk.info.bpf <= 0) {
            gst_sample_unref(sample);
            continue;
        }
        buffer = gst_buffer_ref(buffer);
        // The part of the decoded data outside the segment is not heard: encoder delay and
        // padding, and what lies before an exact seek's target.
        const GstSegment *segment = gst_sample_get_segment(sample);
        bool placed = false;
        if (segment && segment->format == GST_FORMAT_TIME && GST_BUFFER_PTS_IS_VALID(buffer)) {
            buffer = gst_audio_buffer_clip(buffer, segment, chunk.info.rate, chunk.info.bpf);
            if (!buffer) {
                gst_sample_unref(sample);
                continue;
            }
            const guint64 stream = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
            if (GST_CLOCK_TIME_IS_VALID(stream)) {
                chunk.streamTime = stream;
                placed = true;
            }
        }
        gst_sample_unref(sample);
        if (!placed && !m_markers.empty() && m_markers.back().feed == m_current->serial()) {
            const Marker &last = m_markers.back();
            chunk.streamTime = last.streamStart + (last.outEnd - last.outStart);
        }
        chunk.buffer = buffer;
        m_currentEnded = false;
        if (auto converted = convertLocked(std::move(chunk)))
            return converted;
    }
    return std::nullopt;
}

// A chunk at another rate than the output's comes out converted to it; what the converter
// holds back comes out once the feed's data has ended.
std::optional<OutputStream::Chunk> OutputStream::convertLocked(Chunk chunk)
{
    const int target = m_formatFixed ? m_fixedRate : chunk.info.rate;
    if (chunk.info.rate == target || !m_current) {
        m_converter.reset();
        return chunk;
    }
    const quint64 feed = m_current->serial();
    if (!m_converter || !m_converter->continues(feed, chunk.info, chunk.streamTime)) {
        m_converter = std::make_unique<RateConverter>(feed, chunk.info, target);
        if (!m_converter->valid()) {
            m_converter.reset();
            return chunk; // the pipeline's resampler converts it
        }
    }
    GstBuffer *converted = nullptr;
    GstMapInfo map;
    if (gst_buffer_map(chunk.buffer, &map, GST_MAP_READ)) {
        converted = m_converter->convert(reinterpret_cast<const float *>(map.data), map.size / chunk.info.bpf,
                                         chunk.streamTime, chunk.streamTime);
        gst_buffer_unmap(chunk.buffer, &map);
    }
    gst_buffer_unref(chunk.buffer);
    if (!converted)
        return std::nullopt;
    chunk.buffer = converted;
    chunk.info = m_converter->outInfo();
    return chunk;
}

std::optional<OutputStream::Chunk> OutputStream::finishConversionLocked()
{
    if (!m_converter || !m_current || m_converter->feed() != m_current->serial() || m_converter->finished()
        || m_current->awaitingFlush() || !m_current->reachedEos())
        return std::nullopt;
    Chunk chunk;
    chunk.info = m_converter->outInfo();
    GstBuffer *rest = m_converter->finish(chunk.streamTime);
    if (!rest)
        return std::nullopt;
    chunk.buffer = rest;
    return chunk;
}

// The first kPieceMs of the chunk; the rest waits as pending. Samples the output resamples go
// whole: the resampler loses a few at the end of a stream cut that fine.
OutputStream::Chunk OutputStream::pieceLocked(Chunk chunk)
{
    if (m_formatFixed && chunk.info.rate != m_fixedRate)
        return chunk;
    const gsize frames = gst_buffer_get_size(chunk.buffer) / chunk.info.bpf;
    const gsize piece = gsize(std::max(1, chunk.info.rate * kPieceMs / 1000));
    if (frames <= piece + piece / 2)
        return chunk;
    Chunk rest;
    rest.info = chunk.info;
    rest.buffer = gst_buffer_copy_region(chunk.buffer, GST_BUFFER_COPY_ALL, piece * chunk.info.bpf,
                                         (frames - piece) * chunk.info.bpf);
    rest.streamTime = chunk.streamTime + framesToTime(piece, chunk.info.rate);
    m_pending.push_front(rest);
    GstBuffer *first = gst_buffer_copy_region(chunk.buffer, GST_BUFFER_COPY_ALL, 0, piece * chunk.info.bpf);
    gst_buffer_unref(chunk.buffer);
    chunk.buffer = first;
    return chunk;
}

// Applies the item's volume and the fade; a fade out ends the chunk where it reaches
// silence, and what follows waits as pending.
void OutputStream::pushLocked(Chunk chunk)
{
    const int channels = chunk.info.channels;
    const int rate = chunk.info.rate;
    const gsize frames = gst_buffer_get_size(chunk.buffer) / chunk.info.bpf;
    if (frames == 0 || channels <= 0 || rate <= 0) {
        gst_buffer_unref(chunk.buffer);
        return;
    }
    const double target = m_current ? m_current->gain() : 1.0;
    if (!m_gainKnown) {
        m_gain = target;
        m_gainKnown = true;
    }
    if (m_silent) {
        m_silent = false;
        m_fade = 0;
        m_fadeStep = 1.0 / rampFrames(rate);
        m_discont = true;
    }
    const double gainStep = (target - m_gain) / rampFrames(rate);
    const bool steady = m_fade == 1 && m_fadeStep == 0;
    const double gainBefore = m_gain;
    GstBuffer *raw = m_rewritable && m_current ? gst_buffer_ref(chunk.buffer) : nullptr;
    gsize sent = frames;
    if (m_fade != 1 || m_fadeStep != 0 || m_gain != target || target != 1) {
        chunk.buffer = gst_buffer_make_writable(chunk.buffer);
        GstMapInfo map;
        if (gst_buffer_map(chunk.buffer, &map, GST_MAP_READWRITE)) {
            auto *samples = reinterpret_cast<float *>(map.data);
            for (gsize f = 0; f < frames; ++f) {
                if (m_gain != target) {
                    m_gain += gainStep;
                    if ((gainStep > 0 && m_gain > target) || (gainStep < 0 && m_gain < target))
                        m_gain = target;
                }
                if (m_fadeStep != 0) {
                    m_fade = std::clamp(m_fade + m_fadeStep, 0.0, 1.0);
                    if (m_fade == 1.0)
                        m_fadeStep = 0;
                }
                const float gain = float(m_gain * m_fade);
                for (int c = 0; c < channels; ++c)
                    samples[f * channels + c] *= gain;
                if (m_fadeStep < 0 && m_fade == 0.0) {
                    sent = f + 1;
                    break;
                }
            }
            gst_buffer_unmap(chunk.buffer, &map);
        }
    }
    if (sent < frames) {
        Chunk rest;
        rest.info = chunk.info;
        rest.buffer = gst_buffer_copy_region(chunk.buffer, GST_BUFFER_COPY_ALL, sent * chunk.info.bpf,
                                             (frames - sent) * chunk.info.bpf);
        rest.streamTime = chunk.streamTime + framesToTime(sent, rate);
        m_pending.push_front(rest);
        gst_buffer_resize(chunk.buffer, 0, gssize(sent * chunk.info.bpf));
        m_silent = true;
        m_fadeStep = 0;
    } else if (m_fadeStep < 0 && m_fade == 0.0) {
        m_silent = true;
        m_fadeStep = 0;
    }
    const GstClockTime out = sendLocked(chunk.buffer, chunk.info, chunk.streamTime, false);
    if (raw) {
        const GstClockTime outEnd = m_outBase + framesToTime(m_outFrames, m_outRate);
        m_sent.push_back({raw, sent, chunk.info, out, outEnd, chunk.streamTime, m_current->serial(), steady, gainBefore,
                          gainStep, target});
        if (m_sent.size() > kMaxSent) {
            gst_buffer_unref(m_sent.front().raw);
            m_sent.pop_front();
        }
    }
}

void OutputStream::fadeOutLocked(bool keepRest)
{
    if (!m_silent && m_lastInfo.rate > 0) {
        rewindLocked();
        m_fadeStep = -1.0 / rampFrames(m_lastInfo.rate);
        while (!m_silent) {
            auto chunk = takeLocked();
            if (!chunk) {
                pushDecayLocked();
                break;
            }
            pushLocked(std::move(*chunk));
        }
        // After this rewind or one before it (a change of gain) whose samples have not all gone
        // again: the sound server holds what was sent before it up to where that ended.
        coverRewoundLocked();
    }
    m_silent = true;
    m_fade = 0;
    m_fadeStep = 0;
    if (!keepRest)
        dropPendingLocked();
}

// No samples to fade out with: the last one sent decays to silence, unless it was the
// item's last (it ends there) or has played already (the output ran dry and is silent).
void OutputStream::pushDecayLocked()
{
    m_silent = true;
    const GstClockTime end = m_outBase + (m_outRate ? framesToTime(m_outFrames, m_outRate) : 0);
    if (m_currentEnded || m_lastFrame.empty() || m_lastInfo.rate <= 0 || end <= runningTimeLocked())
        return;
    const int frames = rampFrames(m_lastInfo.rate);
    const int channels = m_lastInfo.channels;
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, gsize(frames) * m_lastInfo.bpf, nullptr);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        gst_buffer_unref(buffer);
        return;
    }
    auto *samples = reinterpret_cast<float *>(map.data);
    for (int f = 0; f < frames; ++f) {
        const float k = 1.0f - float(f + 1) / float(frames);
        for (int c = 0; c < channels; ++c)
            samples[f * channels + c] = m_lastFrame[c] * k;
    }
    gst_buffer_unmap(buffer, &map);
    sendLocked(buffer, m_lastInfo, 0, true);
}

// A fade from now: what was sent from a little ahead of the output's clock on is taken back
// (it waits again as pending, unchanged) and the stream goes on from there, replacing what the
// sound server holds. Only samples of the current feed at full level are taken back.
bool OutputStream::rewindLocked()
{
    if (!m_rewritable || m_sent.empty() || m_silent || !m_current || m_currentEnded || !m_outRate)
        return false;
    const std::optional<GstClockTime> now = clockTime();
    if (!now)
        return false;
    const GstClockTime end = m_outBase + framesToTime(m_outFrames, m_outRate);
    const GstClockTime from = *now + kRewindLead;
    if (from >= end || m_sent.back().outEnd != end)
        return false;
    std::size_t first = m_sent.size();
    while (first > 0 && m_sent[first - 1].outEnd > from)
        --first;
    for (std::size_t i = first; i < m_sent.size(); ++i) {
        const Sent &s = m_sent[i];
        if (!s.steady || s.feed != m_current->serial() || s.info.rate != m_outRate
            || (i > first && s.out != m_sent[i - 1].outEnd))
            return false;
    }
    const Sent &at = m_sent[first];
    const gsize skip = from > at.out
        ? std::min<gsize>(at.frames - 1, gst_util_uint64_scale_int_round(from - at.out, at.info.rate, GST_SECOND))
        : 0;
    const GstClockTime rewindTo = at.out + framesToTime(skip, at.info.rate);
    // The gain goes on from where it stood at that frame (part way along a ramp, perhaps).
    double gain = at.gain + at.gainStep * double(skip);
    if ((at.gainStep > 0 && gain > at.target) || (at.gainStep < 0 && gain < at.target))
        gain = at.target;
    std::deque<Chunk> back;
    for (std::size_t i = first; i < m_sent.size(); ++i) {
        const Sent &s = m_sent[i];
        const gsize offset = i == first ? skip : 0;
        Chunk chunk;
        chunk.info = s.info;
        chunk.streamTime = s.streamTime + framesToTime(offset, s.info.rate);
        chunk.buffer
            = gst_buffer_copy_region(s.raw, GST_BUFFER_COPY_ALL, offset * s.info.bpf, (s.frames - offset) * s.info.bpf);
        back.push_back(chunk);
    }
    m_pending.insert(m_pending.begin(), back.begin(), back.end());
    m_markers.erase(std::remove_if(m_markers.begin(), m_markers.end(),
                                   [rewindTo](const Marker &m) { return m.outStart >= rewindTo; }),
                    m_markers.end());
    for (Marker &m : m_markers)
        m.outEnd = std::min(m.outEnd, rewindTo);
    m_rewoundEnd = std::max(m_rewoundEnd, end);
    m_gain = gain;
    m_outBase = rewindTo;
    m_outFrames = 0;
    m_rewrite = true;
    {
        std::lock_guard lock(m_waitMutex);
        m_generation.fetch_add(1);
    }
    m_waitCondition.notify_all();
    forgetSentLocked();
    return true;
}

// After a fade that began where samples had been sent already: silence over what is left of
// them. The samples that follow come after that silence, not over it: written over it again at
// once, the sound server on a loaded machine lost their start (the fade in) and they clicked.
void OutputStream::coverRewoundLocked()
{
    const GstClockTime fadeEnd = m_outBase + (m_outRate ? framesToTime(m_outFrames, m_outRate) : 0);
    const GstClockTime rewoundEnd = std::exchange(m_rewoundEnd, 0);
    if (m_lastInfo.rate <= 0 || fadeEnd >= rewoundEnd)
        return;
    const guint64 frames = gst_util_uint64_scale_int_ceil(rewoundEnd - fadeEnd, m_lastInfo.rate, GST_SECOND);
    GstBuffer *silence = gst_buffer_new_allocate(nullptr, gsize(frames) * m_lastInfo.bpf, nullptr);
    gst_buffer_memset(silence, 0, 0, gsize(frames) * m_lastInfo.bpf);
    const std::vector<float> last = m_lastFrame;
    sendLocked(silence, m_lastInfo, 0, true);
    m_lastFrame = last;
}

void OutputStream::forgetSentLocked()
{
    for (Sent &s : m_sent)
        gst_buffer_unref(s.raw);
    m_sent.clear();
}

// Stamps the buffer where the output stands and hands it to the appsrc (which takes it).
// Returns where it was placed.
GstClockTime OutputStream::sendLocked(GstBuffer *buffer, const GstAudioInfo &info, GstClockTime streamTime,
                                      bool synthetic)
{
    buffer = gst_buffer_make_writable(buffer); // its data may be kept to be sent again
    const gsize frames = gst_buffer_get_size(buffer) / info.bpf;
    if (!m_caps || !gst_audio_info_is_equal(&info, &m_lastInfo)) {
        if (m_caps)
            gst_caps_unref(m_caps);
        m_caps = gst_audio_info_to_caps(&info);
        m_lastInfo = info;
        // One format for the whole stream: the sound server sees no change of format.
        if (!m_formatFixed) {
            m_formatFixed = true;
            m_fixedRate = info.rate;
            GstCaps *fixed = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout",
                                                 G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, info.rate,
                                                 "channels", G_TYPE_INT, kOutputChannels, nullptr);
            g_object_set(m_format, "caps", fixed, nullptr);
            gst_caps_unref(fixed);
        }
        g_object_set(m_src, "max-bytes", guint64(info.rate) * guint64(info.bpf) * kQueueMs / 1000, nullptr);
    }
    GstClockTime out = m_outBase + (m_outRate ? framesToTime(m_outFrames, m_outRate) : 0);
    if (info.rate != m_outRate) {
        m_outBase = out;
        m_outFrames = 0;
        m_outRate = info.rate;
    }
    // After a break (or when the output ran dry) the samples go a little ahead of its clock.
    const GstClockTime now = runningTimeLocked();
    if (out < now + (m_discont ? kLead : 0)) {
        if (out < now)
            m_discont = true;
        if (m_discont) {
            out = now + kLead;
            m_outBase = out;
            m_outFrames = 0;
            forgetSentLocked();
        }
    }
    if (synthetic)
        forgetSentLocked();
    const GstClockTime duration = m_outBase + framesToTime(m_outFrames + frames, m_outRate) - out;
    GST_BUFFER_PTS(buffer) = out;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buffer) = duration;
    GST_BUFFER_OFFSET(buffer) = m_generation.load();
    GST_BUFFER_OFFSET_END(buffer) = GST_BUFFER_OFFSET_NONE;
    if (const bool rewrite = std::exchange(m_rewrite, false); m_discont || rewrite)
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    else
        GST_BUFFER_FLAG_UNSET(buffer, GST_BUFFER_FLAG_DISCONT);
    m_outFrames += frames;

    if (!synthetic && m_current) {
        const quint64 feed = m_current->serial();
        Marker *last = m_markers.empty() ? nullptr : &m_markers.back();
        const bool continues = last && !m_discont && last->feed == feed && last->outEnd == out;
        const GstClockTime expected = continues ? last->streamStart + (last->outEnd - last->outStart) : 0;
        if (continues && (streamTime > expected ? streamTime - expected : expected - streamTime) <= kStreamSlack)
            last->outEnd = out + duration;
        else
            m_markers.push_back({feed, out, out + duration, streamTime});
        if (m_markers.size() > kMaxMarkers)
            m_markers.erase(m_markers.begin());
    }
    if (frames > 0) {
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const auto *samples = reinterpret_cast<const float *>(map.data);
            m_lastFrame.assign(samples + (frames - 1) * info.channels, samples + frames * info.channels);
            gst_buffer_unmap(buffer, &map);
        }
    }
    m_discont = false;
    GstSample *sample = gst_sample_new(buffer, m_caps, nullptr, nullptr);
    gst_app_src_push_sample(GST_APP_SRC(m_src), sample);
    gst_sample_unref(sample);
    gst_buffer_unref(buffer);
    return out;
}

void OutputStream::dropPendingLocked()
{
    for (Chunk &chunk : m_pending)
        gst_buffer_unref(chunk.buffer);
    m_pending.clear();
}

// Where the output's clock stands in running time while it runs; none otherwise. From any thread.
std::optional<GstClockTime> OutputStream::clockTime() const
{
    GST_OBJECT_LOCK(m_pipeline);
    const GstState state = GST_STATE(m_pipeline);
    GstClock *clock
        = GST_ELEMENT_CLOCK(m_pipeline) ? GST_CLOCK(gst_object_ref(GST_ELEMENT_CLOCK(m_pipeline))) : nullptr;
    const GstClockTime base = GST_ELEMENT_CAST(m_pipeline)->base_time;
    GST_OBJECT_UNLOCK(m_pipeline);
    if (!clock)
        return std::nullopt;
    const GstClockTime time = gst_clock_get_time(clock);
    gst_object_unref(clock);
    if (state != GST_STATE_PLAYING)
        return std::nullopt;
    return time > base ? time - base : 0;
}

// Where the output's clock stands in running time; while paused, where it stopped.
GstClockTime OutputStream::runningTimeLocked()
{
    GST_OBJECT_LOCK(m_pipeline);
    const GstState state = GST_STATE(m_pipeline);
    GstClock *clock
        = GST_ELEMENT_CLOCK(m_pipeline) ? GST_CLOCK(gst_object_ref(GST_ELEMENT_CLOCK(m_pipeline))) : nullptr;
    const GstClockTime base = GST_ELEMENT_CAST(m_pipeline)->base_time;
    const GstClockTime start = GST_ELEMENT_CAST(m_pipeline)->start_time;
    GST_OBJECT_UNLOCK(m_pipeline);
    GstClockTime now = GST_CLOCK_TIME_IS_VALID(start) ? start : 0;
    if (state == GST_STATE_PLAYING && clock) {
        const GstClockTime time = gst_clock_get_time(clock);
        now = time > base ? time - base : 0;
    }
    if (clock)
        gst_object_unref(clock);
    return now;
}

} // namespace lunavo::gst
