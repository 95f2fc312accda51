#pragma once

#include <gst/gst.h>
#include <memory>

// What the output stream's parts share. Internal to the platform library.
namespace lunavo::gst {

inline GstClockTime framesToTime(guint64 frames, int rate)
{
    return gst_util_uint64_scale_int(frames, GST_SECOND, rate);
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
