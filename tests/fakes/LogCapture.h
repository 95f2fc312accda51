#pragma once

#include "core/PlexLog.h"

#include <QStringList>

// Collects every diagnostic line while it lives.
namespace lunavo::testing {

class LogCapture {
public:
    LogCapture()
    {
        lines().clear();
        PlexLog::setSystemLogWriter(&LogCapture::write);
    }
    ~LogCapture() { PlexLog::setSystemLogWriter(nullptr); }

    static QStringList &lines()
    {
        static QStringList captured;
        return captured;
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
    static void clear() { lines().clear(); }

private:
    static void write(const QString &, PlexLog::LogCategory, const QString &message) { lines().append(message); }
};

} // namespace lunavo::testing
