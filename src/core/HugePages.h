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
constexpr std::size_t kHugePageWorthwhileBytes = std::size_t(8) << 20;

// Advises the whole 2 MB pages inside [data, data + bytes), before they are first written.
void adviseHugePages(void *data, std::size_t bytes);

// A copy of `size` bytes at `data` in a buffer of its own, advised as above when it is large, with room for
// `spare` more bytes after them (a JSON reader pads the text in place instead of copying it again).
QByteArray copyOfLargeBuffer(const char *data, qsizetype size, qsizetype spare = 0);

} // namespace lunavo
