#pragma once

#include <QFile>
#include <QtGlobal>
#include <malloc.h>
#include <thread>
#include <utility>

// The resident memory a piece of work adds at its peak, from the kernel's high-water mark.

namespace lunavo::bench {

inline qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    return -1;
}

template <typename Work>
qint64 peakBytesOnThisThread(Work &work)
{
    malloc_trim(0);
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    if (!reset.open(QIODevice::WriteOnly) || reset.write("5") != 1)
        return -1;
    reset.close();
    const qint64 before = statusKiB("VmRSS:");
    auto result = work();
    const qint64 peak = statusKiB("VmHWM:");
    Q_UNUSED(result);
    return (peak - before) * 1024;
}

// Bytes by which the peak resident size while `work()` runs exceeds the size before it;
// -1 where the kernel cannot reset the mark. What `work` returns is kept until the end. The
// work runs on a thread of its own, so nothing a thread keeps between answers (its parser)
// is resident before it starts.
template <typename Work>
qint64 peakBytesDuring(Work &&work)
{
    qint64 peak = -1;
    std::thread([&] { peak = peakBytesOnThisThread(work); }).join();
    return peak;
}

} // namespace lunavo::bench
