#pragma once

#include <gst/gst.h>
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <numeric>
#include <optional>

// What the output stream's parts share. Internal to the platform library.
namespace lunavo::gst {

inline GstClockTime framesToTime(guint64 frames, int rate)
{
    return gst_util_uint64_scale_int(frames, GST_SECOND, rate);
}

// The first frame from `frame` on whose time after frame 0 is a whole number of nanoseconds
// (every 441st at 44.1 kHz, every 3rd at 48 kHz), so that a stamp for it is exact.
inline guint64 exactFrameFrom(guint64 frame, int rate)
{
    const auto step = guint64(rate / std::gcd(rate, 1000000000));
    return (frame + step - 1) / step * step;
}

// The first exact frame (see exactFrameFrom) at or after `time`, counted from a break at `base`.
inline guint64 exactFrameAt(GstClockTime base, GstClockTime time, int rate)
{
    return exactFrameFrom(time > base ? gst_util_uint64_scale_int_ceil(time - base, rate, GST_SECOND) : 0, rate);
}

// Where samples sent again begin: a frame counted from the last break, the piece among those
// last sent that holds it and how far into that piece it lies.
struct RewritePlace {
    guint64 frame = 0;
    std::size_t piece = 0;
    guint64 skip = 0;
};

// The sink places the frames sent after a break by following on from the first, but samples
// sent again by their stamp, which it rounds down to a frame: a stamp that is a frame's time
// rounded to the nanosecond lands a frame early wherever the break sat just so, a sample is
// lost and a fade clicks. So samples sent again begin on the first frame from `from` on whose
// time after the break (at `base`) is exact. `pieces` are the frames of the pieces last sent,
// oldest first, the last ending `sentFrames` after the break. Nothing when that frame is not
// among them.
template <typename Pieces>
std::optional<RewritePlace> rewritePlace(GstClockTime base, guint64 sentFrames, int rate, GstClockTime from,
                                         const Pieces &pieces)
{
    if (rate <= 0)
        return std::nullopt;
    RewritePlace place;
    place.frame = exactFrameAt(base, from, rate);
    if (place.frame >= sentFrames)
        return std::nullopt;
    guint64 start = sentFrames; // where pieces[place.piece] begins
    place.piece = std::size(pieces);
    while (place.piece > 0 && start > place.frame) {
        const guint64 frames = pieces[--place.piece];
        if (frames > start)
            return std::nullopt; // a piece from before the break
        start -= frames;
    }
    if (start > place.frame)
        return std::nullopt; // sent longer ago than the pieces go back
    place.skip = place.frame - start;
    return place;
}

// Where the samples after a fade go over the silence that covers the rest of what was sent:
// from where that silence began (`coverFrom`, frames after the break at `base`) or from `from`,
// whichever is later, on an exact frame, so that the sink places them on the frame they are
// meant for. Nothing when that frame is not before `sentFrames`, the end of what was sent.
inline std::optional<guint64> coverPlace(GstClockTime base, guint64 coverFrom, guint64 sentFrames, int rate,
                                         GstClockTime from)
{
    if (rate <= 0)
        return std::nullopt;
    const guint64 frame = exactFrameAt(base, std::max(from, base + framesToTime(coverFrom, rate)), rate);
    if (frame >= sentFrames)
        return std::nullopt;
    return frame;
}

// A stream time this far from where the previous samples ended starts a new place.
constexpr GstClockTime kStreamSlack = 5 * GST_MSECOND;

// Whether samples at stream time `time` follow on from where the previous ones ended (`expected`).
inline bool followsOn(GstClockTime time, GstClockTime expected)
{
    return (time > expected ? time - expected : expected - time) <= kStreamSlack;
}

// Callback data that holds its object weakly: the callbacks may outlive it.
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

} // namespace lunavo::gst
