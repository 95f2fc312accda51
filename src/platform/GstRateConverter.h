#pragma once

#include <QtGlobal>
#include <cstdint>
#include <gst/audio/audio.h>
#include <optional>
#include <vector>

namespace lunavo::gst {

// One feed's samples at another rate, converted with the history of its filter carried from
// chunk to chunk. Before its first sample and after its last, the filter is fed the feed's own
// samples mirrored about that sample (odd: the slope goes on), not silence: each end of the
// feed converts as exactly as its middle, and the feed that follows starts without a click.
// Internal to the platform library.
class RateConverter {
public:
    RateConverter(quint64 feed, const GstAudioInfo &in, int outRate);
    ~RateConverter();
    RateConverter(const RateConverter &) = delete;
    RateConverter &operator=(const RateConverter &) = delete;

    bool valid() const { return m_resampler != nullptr; }
    // Whether a chunk of `feed` in `info` at `streamTime` goes on from the samples before.
    bool continues(quint64 feed, const GstAudioInfo &info, GstClockTime streamTime) const;
    quint64 feed() const { return m_feed; }
    bool finished() const { return m_finished; }
    GstAudioInfo outInfo() const
    {
        GstAudioInfo info = m_in;
        info.rate = m_outRate;
        return info;
    }

    // The converted samples of `frames` more of the feed, and the stream time of the first.
    GstBuffer *convert(const float *samples, std::size_t frames, GstClockTime streamTime, GstClockTime &outTime);
    // The converted samples up to the feed's last one.
    GstBuffer *finish(GstClockTime &outTime);

private:
    GstBuffer *resample(std::vector<float> &input, std::optional<std::int64_t> total, GstClockTime &outTime);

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

} // namespace lunavo::gst
