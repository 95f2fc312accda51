#pragma once

#include <functional>

namespace lunavo {

// Whether the caller runs on the application's main thread (false without an application).
bool isOnMainThread();

// Runs `release` on the worker pool when called on the main thread, else at once. For letting
// go of large values whose last holder may be anywhere: freeing tens of thousands of tracks
// takes the main thread tens of milliseconds.
void releaseOffMainThread(std::function<void()> release);

} // namespace lunavo
