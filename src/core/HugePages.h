#pragma once

#include <QByteArray>
#include <cstddef>

// Large answers (tens of megabytes) are read into memory the process has never touched, and each 4 KB page of it
// costs a fault on first use: for the first answer a process decodes, those faults take longer than the decoding.
// Buffers of that size ask the kernel for 2 MB pages instead, where it offers them (transparent huge pages in
// "madvise" mode); elsewhere this changes nothing.

namespace lunavo {

// Room left after a large answer's bytes, so the JSON reader's padding fits without another copy.
constexpr qsizetype kAnswerSpareBytes = 64;

// From this size on, a buffer is worth advising.
constexpr std::size_t kHugePageWorthwhileBytes = std::size_t(4) << 20;

// Advises the whole 2 MB pages inside [data, data + bytes), before they are first written.
void adviseHugePages(void *data, std::size_t bytes);

// A copy of `size` bytes at `data` in a buffer of its own, advised as above when it is large, with room for
// `spare` more bytes after them (a JSON reader pads the text in place instead of copying it again).
QByteArray copyOfLargeBuffer(const char *data, qsizetype size, qsizetype spare = 0);

// Reserves room for `count` elements in `list`; a block that large is advised as above before its elements are
// written. Lists of tens of thousands of records are made anew for every answer.
template <typename List>
void reserveAdvised(List &list, qsizetype count)
{
    list.reserve(count);
    adviseHugePages(list.data(), std::size_t(list.capacity()) * sizeof(typename List::value_type));
}

// Lets every thread allocate from the process's main heap (glibc's M_ARENA_MAX of 1); call it first thing in
// main(), before any thread starts. A worker's heap of its own is given back whole once a large answer's records
// are freed, so every such answer met fresh pages again; the main heap keeps freed memory up to its trim
// threshold, and the next answer's records reuse it.
void useOneMallocArena();

} // namespace lunavo
