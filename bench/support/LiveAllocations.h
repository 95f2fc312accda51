#pragma once

#include <cstddef>

// Heap blocks allocated through operator new and not yet freed, counted by the benchmark
// programs that compile LiveAllocations.cpp in. Coroutine frames are such blocks: a frame
// left suspended for ever keeps its block, so work abandoned without being ended shows as
// growth of this count.
namespace lunavo::bench {
std::ptrdiff_t liveAllocations();
} // namespace lunavo::bench
