#include "GstOutputStream.h"

#include "platform/GstRateConverter.h"
#include "platform/GstStreamSupport.h"
#include "platform/GstThreads.h"

#include <algorithm>
#include <cmath>

namespace lunavo::gst {

namespace {

// What the appsrc holds before it says it has enough.
constexpr int kQueueMs = 10;
// Samples go out in pieces of at most about this much. Every piece wakes the streaming thread and
// the sound server's client thread and is a message to the server: while playing, what the
// output costs is about what its pieces cost. A command is heard early all the same where the
// sound server takes samples again (see rewindLocked); elsewhere it is heard after what was sent,
// and pieces are small.
constexpr int kPieceMs = 100;
constexpr int kSmallPieceMs = 10;
// No piece leaves the appsrc for the sound server while it begins more than this ahead of the
// output's clock: the sound server is handed only what it needs to play on (kAhead to kAhead
// plus a piece), whatever it would take (after it ran out of samples it takes as much as it went
// without). Less leaves too little for a loaded machine, and the sound breaks up. A command is
// heard this late where the sound server cannot take samples again.
constexpr GstClockTime kAhead = 60 * GST_MSECOND;
// Samples after a break are placed this far ahead of the output's clock, so that none is late.
// With 20 ms a loaded machine had the first samples of a fade in reach the sound server after
// their place had played: Play clicked.
constexpr GstClockTime kLead = 40 * GST_MSECOND;
// The sound server's buffer and how much it asks for at once, when it can take samples again
// (see create).
constexpr int kServerBufferMs = 240;
constexpr int kServerRequestMs = 80;
// A starved output decays to silence when what it sent would run out within this.
constexpr GstClockTime kStarveMargin = 20 * GST_MSECOND;
// The longest a sample waits for its turn at once, so that a stopped clock holds nothing up.
constexpr gulong kLongestWaitUs = 100000;
// Every item is converted to this many channels, at the first item's rate.
constexpr int kOutputChannels = 2;
constexpr std::size_t kMaxMarkers = 64;
// A resampler holds the last few samples of the stream back until more follow: the end of
// data converted to the output's rate is reported this much early.
constexpr GstClockTime kResamplerHold = 20 * GST_MSECOND;

int rampFrames(int rate) { return std::max(1, rate * OutputStream::kRampMs / 1000); }

} // namespace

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
    if (GstElement *server = rewritableSink(sinkBin)) {
        output->m_rewritable = true;
        // The sound server plays ahead of the clock by half its buffer less a request: with 80 ms
        // requests in a 240 ms buffer, 40 ms, less than kAhead (else it runs short and starts over
        // and over) and less than where a fade begins (else it has to take back what it played
        // ahead). The buffer leaves room for what a command sends again: with 60 ms requests in a
        // 180 ms one, the samples after Next sometimes came after their place had played. Its
        // requests come every 80 ms of playing.
        g_object_set(server, "buffer-time", gint64(kServerBufferMs) * 1000, "latency-time",
                     gint64(kServerRequestMs) * 1000, nullptr);
    }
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
    dropPendingLocked();
    dropNextPendingLocked();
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
        // One wait per piece, and the clock asked once: each wake-up and each question to the
        // sound server's clock costs. A rewind wakes it: what it sends again must not queue
        // behind a sleeping buffer.
        const gulong needed = gulong((due - *now - kAhead) / GST_USECOND) + 1;
        const auto wait = std::chrono::microseconds(std::min(kLongestWaitUs, needed));
        std::unique_lock lock(output->m_waitMutex);
        output->m_waitCondition.wait_for(lock, wait, [&] { return stale() || output->m_stopping.load(); });
        if (stale())
            return GST_PAD_PROBE_DROP;
        if (needed <= kLongestWaitUs)
            break;
    }
    {
        // Decided with the rewind's mutex held: a rewind either drops this buffer or knows the
        // sound server has it.
        std::lock_guard lock(output->m_waitMutex);
        if (stale())
            return GST_PAD_PROBE_DROP;
        const GstClockTime end
            = due + (GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : GstClockTime(0));
        output->m_releasedEnd = std::max(output->m_releasedEnd, end);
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

bool OutputStream::setCurrent(std::shared_ptr<Feed> feed, bool fade, bool forSeek)
{
    std::lock_guard lock(m_mutex);
    return setCurrentLocked(std::move(feed), fade, forSeek);
}

bool OutputStream::setCurrentLocked(std::shared_ptr<Feed> feed, bool fade, bool forSeek)
{
    if (m_released)
        return false;
    if (feed && feed == m_current) {
        // The player made it its item: what it followed is over for good.
        m_previous.reset();
        return false;
    }
    // The fade may find the feed before the current one still sounding and make the two current
    // and next again: what was lined up after it stays as it was.
    const std::shared_ptr<Feed> next = m_next;
    if (fade && m_playing)
        fadeOutLocked(false);
    if (m_next != next) {
        dropNextPendingLocked();
        m_next = next;
    }
    dropPendingLocked();
    m_silent = true;
    m_fade = 0;
    m_fadeStep = 0;
    m_previous.reset();
    const bool wasNext = feed && m_next == feed;
    if (wasNext)
        m_next.reset();
    m_current = std::move(feed);
    m_currentEnded = false;
    m_takenEnd.reset();
    if (wasNext)
        takeNextPendingLocked();
    m_gainKnown = false;
    m_discont = true;
    if (forSeek)
        m_holding = true;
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
    if (feed != m_next)
        dropNextPendingLocked();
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

bool OutputStream::hasTaken(const std::shared_ptr<Feed> &feed)
{
    std::lock_guard lock(m_mutex);
    return feed && (feed == m_current || (feed == m_next && (!m_nextPending.empty() || m_nextTakenEnd)));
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
    // The feed sought is the player's item: the one before it is over.
    m_previous.reset();
    if (m_playing)
        fadeOutLocked(false);
    dropPendingLocked();
    m_silent = true;
    m_fade = 0;
    m_fadeStep = 0;
    m_discont = true;
    m_currentEnded = false;
    m_takenEnd.reset();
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
    dropNextPendingLocked();
    forgetSentLocked();
    m_current.reset();
    m_next.reset();
    m_previous.reset();
}

void OutputStream::pumpLocked()
{
    while (!m_released && m_playing && !m_holding && m_current && m_wanted.load()) {
        if (auto chunk = takeLocked()) {
            pushLocked(pieceLocked(joinLocked(std::move(*chunk))));
            continue;
        }
        if (!moveOnLocked())
            break;
    }
}

// The current feed has nothing to take: at the end of its data its end is told, and the next
// feed's first sample follows at once, with no fade and no break in the stamps. True when the
// next feed took its place.
bool OutputStream::moveOnLocked()
{
    if (!m_currentEnded) {
        if (!m_current->awaitingFlush() && !m_current->reachedEos())
            watchForStarveLocked();
        if (m_current->awaitingFlush() || !m_current->reachedEos())
            return false;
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
        return false;
    m_previous = std::exchange(m_current, std::exchange(m_next, nullptr));
    m_currentEnded = false;
    m_takenEnd.reset();
    takeNextPendingLocked();
    m_gainKnown = false;
    return true;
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
        // An unstamped chunk follows on from the last one taken, which may not have gone out yet
        // (see joinLocked).
        if (!placed && m_takenEnd) {
            chunk.streamTime = *m_takenEnd;
        } else if (!placed && !m_markers.empty() && m_markers.back().feed == m_current->serial()) {
            const Marker &last = m_markers.back();
            chunk.streamTime = last.streamStart + (last.outEnd - last.outStart);
        }
        m_takenEnd = chunk.streamTime + framesToTime(gst_buffer_get_size(buffer) / chunk.info.bpf, chunk.info.rate);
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

gsize OutputStream::pieceFrames(int rate) const
{
    return gsize(std::max(1, rate * (m_rewritable ? kPieceMs : kSmallPieceMs) / 1000));
}

// Decoders hand over chunks of a few tens of milliseconds (an MP3 frame is 26 ms): the chunks
// that are there already and follow on go out with the first, up to a piece.
OutputStream::Chunk OutputStream::joinLocked(Chunk chunk)
{
    const int rate = chunk.info.rate;
    const gsize piece = pieceFrames(rate);
    gsize frames = gst_buffer_get_size(chunk.buffer) / chunk.info.bpf;
    while (frames < piece) {
        std::optional<Chunk> next = takeLocked();
        if (!next)
            break;
        const gsize more = gst_buffer_get_size(next->buffer) / next->info.bpf;
        if (!gst_audio_info_is_equal(&next->info, &chunk.info)
            || !followsOn(next->streamTime, chunk.streamTime + framesToTime(frames, rate))
            || frames + more > piece + piece / 2) {
            m_pending.push_front(*next);
            break;
        }
        chunk.buffer = gst_buffer_append(chunk.buffer, next->buffer);
        frames += more;
    }
    return chunk;
}

// The first piece of the chunk; the rest waits as pending. Samples the output resamples go
// whole: the resampler loses a few at the end of a stream cut that fine.
OutputStream::Chunk OutputStream::pieceLocked(Chunk chunk)
{
    if (m_formatFixed && chunk.info.rate != m_fixedRate)
        return chunk;
    const gsize frames = gst_buffer_get_size(chunk.buffer) / chunk.info.bpf;
    const gsize piece = pieceFrames(chunk.info.rate);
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
            // A ramp ends on its last frame: steps summed in floating point may fall a hair
            // short, and one frame more on the ramp leaves its piece not steady (see rewindLocked).
            const bool fadingIn = m_fadeStep > 0;
            const bool ramping = m_gain != target;
            for (gsize f = 0; f < frames; ++f) {
                if (m_gain != target) {
                    m_gain += gainStep;
                    if ((gainStep > 0 && m_gain > target - gainStep / 2)
                        || (gainStep < 0 && m_gain < target - gainStep / 2))
                        m_gain = target;
                }
                if (m_fadeStep != 0) {
                    m_fade = std::clamp(m_fade + m_fadeStep, 0.0, 1.0);
                    if (m_fade > 1.0 - std::abs(m_fadeStep) / 2)
                        m_fade = 1.0;
                    else if (m_fade < std::abs(m_fadeStep) / 2)
                        m_fade = 0.0;
                    if (m_fade == 1.0)
                        m_fadeStep = 0;
                }
                const float gain = float(m_gain * m_fade);
                for (int c = 0; c < channels; ++c)
                    samples[f * channels + c] *= gain;
                // A fade out ends the piece where it reaches silence; a fade in, where it reaches
                // full level, so that the rest goes in steady pieces, which can be taken back. A
                // change of gain ends its own piece too: a short piece reaches the sound server at
                // once, where the first part of a long one could come after its place had played.
                if ((m_fadeStep < 0 && m_fade == 0.0) || (fadingIn && m_fade == 1.0)
                    || (ramping && m_gain == target && m_fade == 1.0)) {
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
    }
    if (m_fadeStep < 0 && m_fade == 0.0) {
        m_silent = true;
        m_fadeStep = 0;
    }
    const GstClockTime out = sendLocked(chunk.buffer, chunk.info, chunk.streamTime, false);
    if (raw) {
        const GstClockTime outEnd = m_outBase + framesToTime(m_outFrames, m_outRate);
        keepSentLocked({raw, sent, chunk.info, out, outEnd, chunk.streamTime, m_current->serial(), steady, gainBefore,
                        gainStep, target});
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
    // After a break (or when the output ran dry) the samples go a little ahead of its clock;
    // after a fade that took back what the sound server held, over the silence that covers it.
    const GstClockTime now = runningTimeLocked();
    const std::optional<guint64> coverFrom = std::exchange(m_coverFrom, std::nullopt);
    if (coverFrom && m_discont && !synthetic && m_rewritable && m_outRate == m_fixedRate) {
        if (const auto frame = coverPlace(m_outBase, *coverFrom, m_outFrames, m_outRate, now + kLead)) {
            m_outFrames = *frame;
            out = m_outBase + framesToTime(*frame, m_outRate);
        }
    }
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
        if (continues && followsOn(streamTime, expected))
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

void OutputStream::dropNextPendingLocked()
{
    for (Chunk &chunk : m_nextPending)
        gst_buffer_unref(chunk.buffer);
    m_nextPending.clear();
    m_nextTakenEnd.reset();
    m_nextConverter.reset();
}

// The next feed becomes current: what was taken back from it goes first.
void OutputStream::takeNextPendingLocked()
{
    m_pending.insert(m_pending.end(), m_nextPending.begin(), m_nextPending.end());
    m_nextPending.clear();
    if (m_nextTakenEnd)
        m_takenEnd = std::exchange(m_nextTakenEnd, std::nullopt);
    if (m_nextConverter)
        m_converter = std::move(m_nextConverter);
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
