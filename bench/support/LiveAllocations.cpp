/*
 * Replaces the plain, array, nothrow and sized forms of the global operator new and delete, so
 * that each block they hand out raises one atomic counter and each block given back lowers it.
 */
#include "LiveAllocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::ptrdiff_t> g_live{0};

void *allocate(std::size_t size)
{
    // malloc(0) may return null, which the next check would take for a failure, so a request for 0
    // bytes asks for 1.
    void *block = std::malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    g_live.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void release(void *block) noexcept
{
    // Deleting null is legal and was not counted by allocate(), so it must leave the counter
    // alone.
    if (!block)
        return;
    g_live.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}
} // namespace

std::ptrdiff_t lunavo::bench::liveAllocations() { return g_live.load(); }

void *operator new(std::size_t size) { return allocate(size); }
void *operator new[](std::size_t size) { return allocate(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void *block) noexcept { release(block); }
void operator delete[](void *block) noexcept { release(block); }
void operator delete(void *block, std::size_t) noexcept { release(block); }
void operator delete[](void *block, std::size_t) noexcept { release(block); }
