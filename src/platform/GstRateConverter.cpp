/*
 * Converts one feed's interleaved float samples chunk by chunk, through a resampler that keeps its
 * filter history between calls. The first convert() puts a mirrored lead-in before the samples,
 * and finish() feeds a mirrored tail after them. Both go through resample(), which drops the
 * output of the lead-in, trims that of the tail and stamps what is left by counting output frames.
 * valid() must hold before either is called, and finish() comes last.
 */
#include "GstRateConverter.h"

#include "platform/GstStreamSupport.h"

#include <algorithm>
#include <numeric>

namespace lunavo::gst {

RateConverter::RateConverter(quint64 feed, const GstAudioInfo &in, int outRate)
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
    // Room for the filter's latency and two samples more, rounded up to whole units so that m_skip
    // divides without remainder. From 44100 to 48000 the unit is 147 frames: a latency of 64 gives
    // a mirror of 147 and a skip of exactly 160.
    m_mirror = (latency + 2 + unit - 1) / unit * unit;
    m_skip = m_mirror * outRate / in.rate;
}

RateConverter::~RateConverter()
{
    if (m_resampler)
        gst_audio_resampler_free(m_resampler);
}

// After finish() the filter's history holds mirrored samples, so nothing can follow on from it.
bool RateConverter::continues(quint64 feed, const GstAudioInfo &info, GstClockTime streamTime) const
{
    if (feed != m_feed || info.rate != m_in.rate || info.channels != m_in.channels || m_finished)
        return false;
    const GstClockTime expected = m_start + framesToTime(m_inFrames, m_in.rate);
    return followsOn(streamTime, expected);
}

// Only the first non-empty chunk sets the start time; later times are counted from it. Null means
// no output yet, with outTime left as it was; a returned buffer is the caller's to release.
GstBuffer *RateConverter::convert(const float *samples, std::size_t frames, GstClockTime streamTime,
                                  GstClockTime &outTime)
{
    if (frames == 0)
        return nullptr;
    std::vector<float> input;
    if (m_inFrames == 0) {
        m_start = streamTime;
        input.reserve((std::size_t(m_mirror) + frames) * m_channels);
        for (std::int64_t k = m_mirror; k >= 1; --k) {
            // A first chunk shorter than the mirror repeats its farthest sample: with 0.5 and 0.6
            // alone, every mirrored value is 0.4.
            const std::size_t from = std::size_t(std::min<std::int64_t>(k, std::int64_t(frames) - 1));
            for (int c = 0; c < m_channels; ++c)
                input.push_back(2 * samples[c] - samples[from * m_channels + c]);
        }
    }
    input.insert(input.end(), samples, samples + frames * m_channels);
    m_inFrames += std::int64_t(frames);
    // The last samples, for the mirror after the end.
    m_tail.insert(m_tail.end(), samples, samples + frames * m_channels);
    // One sample more than the mirror, since the last one is the point it turns about.
    const std::size_t keep = std::size_t(m_mirror + 1) * m_channels;
    if (m_tail.size() > keep)
        m_tail.erase(m_tail.begin(), m_tail.end() - std::ptrdiff_t(keep));
    return resample(input, std::nullopt, outTime);
}

GstBuffer *RateConverter::finish(GstClockTime &outTime)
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
    // The whole feed's length at the new rate, rounded to nearest: 1000 frames from 44100 to 48000
    // make 1088.
    const std::int64_t total = (m_inFrames * m_outRate + m_in.rate / 2) / m_in.rate;
    return resample(input, total, outTime);
}

GstBuffer *RateConverter::resample(std::vector<float> &input, std::optional<std::int64_t> total, GstClockTime &outTime)
{
    const std::size_t inFrames = input.size() / m_channels;
    const std::size_t produced = gst_audio_resampler_get_out_frames(m_resampler, inFrames);
    std::vector<float> output(std::max<std::size_t>(produced, 1) * m_channels);
    gpointer in[1] = {input.data()};
    gpointer out[1] = {output.data()};
    gst_audio_resampler_resample(m_resampler, in, inFrames, out, produced);
    // The first ones come from the mirror before the feed's start.
    std::size_t from = 0;
    // The skip may span calls: of 160 frames, a first call yielding 100 drops them all and the
    // next drops 60.
    if (m_skipped < m_skip) {
        from = std::size_t(std::min<std::int64_t>(m_skip - m_skipped, std::int64_t(produced)));
        m_skipped += std::int64_t(from);
    }
    std::size_t to = produced;
    // With 1088 frames in total and 1000 already out, only 88 more are kept.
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

} // namespace lunavo::gst
