#include "HugePages.h"

#include <cstdint>
#include <cstring>
#include <sys/mman.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lunavo {

void adviseHugePages(void *data, std::size_t bytes)
{
    if (!data || bytes < kHugePageWorthwhileBytes)
        return;
    constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
    const std::uintptr_t start = (std::uintptr_t(data) + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (std::uintptr_t(data) + bytes) & ~(kHugePage - 1);
    if (end > start)
        madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE); // advice only: a refusal changes nothing
}

QByteArray copyOfLargeBuffer(const char *data, qsizetype size, qsizetype spare)
{
    QByteArray copy;
    copy.reserve(size + spare);
    copy.resize(size);
    adviseHugePages(copy.data(), std::size_t(size + spare));
    std::memcpy(copy.data(), data, std::size_t(size));
    return copy;
}

void useOneMallocArena()
{
#if defined(M_ARENA_MAX)
    mallopt(M_ARENA_MAX, 1);
#endif
}

} // namespace lunavo
