#pragma once

#include "core/Log.h"

#include <QMutex>
#include <QStringList>

// Collects every line of the program's log categories while it lives. Lines come from any
// thread (the settings writer, GStreamer's), so readers get a copy taken under the lock.
namespace lunavo::testing {

class LogCapture {
public:
    LogCapture()
    {
        clear();
        logging::installMessageHandler();
        logging::setSystemLogWriter(&LogCapture::write);
    }
    ~LogCapture() { logging::setSystemLogWriter(nullptr); }

    static QStringList lines()
    {
        const QMutexLocker lock(&mutex());
        return captured();
    }
    // Lines that start with `prefix`.
    static QStringList matching(const QString &prefix)
    {
        QStringList result;
        for (const QString &line : lines())
            if (line.startsWith(prefix))
                result.append(line);
        return result;
    }
    static void clear()
    {
        const QMutexLocker lock(&mutex());
        captured().clear();
    }

private:
    static QStringList &captured()
    {
        static QStringList lines;
        return lines;
    }
    static QMutex &mutex()
    {
        static QMutex lock;
        return lock;
    }
    static void write(const QString &, QtMsgType, const QString &, const QString &message)
    {
        const QMutexLocker lock(&mutex());
        captured().append(message);
    }
};

} // namespace lunavo::testing
