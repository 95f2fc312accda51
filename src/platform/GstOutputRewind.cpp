#include "GstOutputStream.h"

#include "platform/GstRateConverter.h"
#include "platform/GstStreamSupport.h"
#include "platform/GstThreads.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Through a sound server that takes samples again at a place it holds already, a fade or a
// change of gain is heard from a little ahead of the output's clock instead of after all that
// was sent: what was sent from there is taken back and goes again.
namespace lunavo::gst {

namespace {

// A fade begins this far ahead of the output's clock when the sound server can take the
// samples it holds again: far enough for it to have them before it plays them.
constexpr GstClockTime kRewindLead = 50 * GST_MSECOND;
// What is kept of the samples sent, at most.
constexpr std::size_t kMaxSent = 16;

} // namespace

// pulsesink writes each sample at its own place in the sound server's stream, which replaces
// what the server held there.
GstElement *OutputStream::rewritableSink(GstElement *sink)
{
    const auto isPulse = [](GstElement *element) {
        GstElementFactory *factory = gst_element_get_factory(element);
        return factory && std::strcmp(GST_OBJECT_NAME(factory), "pulsesink") == 0;
    };
    if (!GST_IS_BIN(sink))
        return isPulse(sink) ? sink : nullptr;
    GstElement *found = nullptr;
    GstIterator *it = gst_bin_iterate_recurse(GST_BIN(sink));
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto *element = GST_ELEMENT(g_value_get_object(&item));
        if (isPulse(element))
            found = element;
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

void OutputStream::gainChanged(const Feed &feed)
{
    std::lock_guard lock(m_mutex);
    // The feed before the current one may still sound: its samples from there go again too.
    if (!m_playing || (m_current.get() != &feed && m_previous.get() != &feed) || !rewindLocked())
        return;
    resendLocked();
}

bool OutputStream::jumpTo(const std::shared_ptr<Feed> &feed)
{
    std::lock_guard lock(m_mutex);
    // Only the end of the feed before it, with nothing lined up after it, can be taken back
    // (see rewindLocked).
    if (m_released || !m_playing || !feed || feed != m_current || !m_previous || m_next)
        return false;
    if (!rewindLocked())
        return false;
    if (m_next != feed) {
        // Only samples of `feed` itself were still in reach: they go again as they were.
        resendLocked();
        return false;
    }
    setCurrentLocked(feed, true, false);
    return true;
}

// What was taken back goes again at once, as a fade would: waiting for the appsrc to ask, it
// could come after its place had played and land later in the stream.
void OutputStream::resendLocked()
{
    // Stamps rounded piece by piece may fall a nanosecond or two short of the end taken back.
    const GstClockTime slack = framesToTime(1, m_outRate) / 2;
    const auto resent = [&] { return m_outBase + framesToTime(m_outFrames, m_outRate) + slack >= m_rewoundEnd; };
    while (!resent()) {
        auto chunk = takeLocked();
        if (!chunk && moveOnLocked())
            continue;
        if (!chunk)
            break;
        pushLocked(pieceLocked(std::move(*chunk)));
    }
    if (resent())
        m_rewoundEnd = 0;
    pumpLocked();
}

void OutputStream::keepSentLocked(Sent sent)
{
    m_sent.push_back(sent);
    if (m_sent.size() > kMaxSent) {
        gst_buffer_unref(m_sent.front().raw);
        m_sent.pop_front();
    }
}

// A fade from now: what was sent from a little ahead of the output's clock on is taken back
// (it waits again as pending, unchanged) and the stream goes on from there, replacing what the
// sound server holds. Only samples at full level are taken back: of the current feed, and of
// the one before it while nothing else follows (the two are current and next again, and the
// end told of the first is taken back). A feed whose end was told and that is taken back
// tells it again when it has sent all of itself again.
bool OutputStream::rewindLocked()
{
    // Only where the sink runs at the stream's own rate: a feed the pipeline's resampler converts
    // cannot be placed by the frame.
    if (!m_rewritable || m_sent.empty() || m_silent || !m_current || !m_outRate || m_outRate != m_fixedRate)
        return false;
    const std::optional<GstClockTime> now = clockTime();
    if (!now)
        return false;
    const GstClockTime end = m_outBase + framesToTime(m_outFrames, m_outRate);
    const GstClockTime from = *now + kRewindLead;
    if (from >= end || m_sent.back().outEnd != end)
        return false;
    std::vector<guint64> pieces;
    pieces.reserve(m_sent.size());
    for (const Sent &s : m_sent)
        pieces.push_back(s.frames);
    const std::optional<RewritePlace> place = rewritePlace(m_outBase, m_outFrames, m_outRate, from, pieces);
    if (!place)
        return false;
    const std::size_t first = place->piece;
    const GstClockTime rewindTo = m_outBase + framesToTime(place->frame, m_outRate);
    const quint64 current = m_current->serial();
    const quint64 previous = m_previous && !m_next && !m_currentEnded ? m_previous->serial() : 0;
    bool crossing = false; // samples of the previous feed are taken back
    for (std::size_t i = first; i < m_sent.size(); ++i) {
        const Sent &s = m_sent[i];
        if (!s.steady || s.info.rate != m_outRate || (i > first && s.out != m_sent[i - 1].outEnd))
            return false;
        if (previous && s.feed == previous && (i == first || m_sent[i - 1].feed == previous))
            crossing = true;
        else if (s.feed != current)
            return false;
    }
    const Sent &at = m_sent[first];
    const gsize skip = gsize(place->skip);
    // The gain goes on from where it stood at that frame (part way along a ramp, perhaps).
    double gain = at.gain + at.gainStep * double(skip);
    if ((at.gainStep > 0 && gain > at.target) || (at.gainStep < 0 && gain < at.target))
        gain = at.target;
    std::deque<Chunk> back, nextBack;
    for (std::size_t i = first; i < m_sent.size(); ++i) {
        const Sent &s = m_sent[i];
        const gsize offset = i == first ? skip : 0;
        Chunk chunk;
        chunk.info = s.info;
        chunk.streamTime = s.streamTime + framesToTime(offset, s.info.rate);
        chunk.buffer
            = gst_buffer_copy_region(s.raw, GST_BUFFER_COPY_ALL, offset * s.info.bpf, (s.frames - offset) * s.info.bpf);
        (crossing && s.feed == current ? nextBack : back).push_back(chunk);
    }
    std::shared_ptr<Feed> resumed = m_currentEnded ? m_current : nullptr;
    if (crossing) {
        nextBack.insert(nextBack.end(), m_pending.begin(), m_pending.end());
        m_pending.clear();
        m_nextPending = std::move(nextBack);
        m_nextTakenEnd = m_takenEnd;
        // A seek in the restored feed must not cost the next one what its converter holds.
        if (m_converter && m_converter->feed() == current)
            m_nextConverter = std::move(m_converter);
        m_next = std::exchange(m_current, std::exchange(m_previous, nullptr));
        m_takenEnd.reset();
        resumed = m_current;
    }
    m_currentEnded = false;
    if (resumed) {
        later([weak = weak_from_this(), resumed] {
            const auto self = weak.lock();
            if (self && self->m_events.dataResumed)
                self->m_events.dataResumed(resumed);
        });
    }
    m_pending.insert(m_pending.begin(), back.begin(), back.end());
    m_markers.erase(std::remove_if(m_markers.begin(), m_markers.end(),
                                   [rewindTo](const Marker &m) { return m.outStart >= rewindTo; }),
                    m_markers.end());
    for (Marker &m : m_markers)
        m.outEnd = std::min(m.outEnd, rewindTo);
    m_gain = gain;
    m_outFrames = place->frame;
    m_rewrite = true;
    GstClockTime released = 0;
    {
        std::lock_guard lock(m_waitMutex);
        m_generation.fetch_add(1);
        released = m_releasedEnd;
    }
    m_waitCondition.notify_all();
    // What the appsrc still queues is dropped on its way out: the sound server holds what was
    // sent only up to where it was handed over.
    m_rewoundEnd = std::max(m_rewoundEnd, std::min(end, released));
    forgetSentLocked();
    return true;
}

// After a fade that began where samples had been sent already: silence over what is left of
// them. The samples after the break go over that silence from as early as they safely can (see
// sendLocked), so that a new track or place is heard soon after the fade.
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
    const GstClockTime base = m_outBase;
    const guint64 from = m_outFrames;
    sendLocked(silence, m_lastInfo, 0, true);
    m_lastFrame = last;
    if (m_outBase == base && m_outRate == m_fixedRate)
        m_coverFrom = from;
}

void OutputStream::forgetSentLocked()
{
    for (Sent &s : m_sent)
        gst_buffer_unref(s.raw);
    m_sent.clear();
}

} // namespace lunavo::gst
