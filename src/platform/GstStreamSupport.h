#pragma once

#include <gst/gst.h>
#include <memory>
#include <numeric>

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

// A stream time this far from where the previous samples ended starts a new place.
constexpr GstClockTime kStreamSlack = 5 * GST_MSECOND;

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
