#pragma once

#include "core/Log.h"

#include <QStringList>

// Collects every line of the program's log categories while it lives.
namespace lunavo::testing {

class LogCapture {
public:
    LogCapture()
    {
        lines().clear();
        logging::installMessageHandler();
        logging::setSystemLogWriter(&LogCapture::write);
    }
    ~LogCapture() { logging::setSystemLogWriter(nullptr); }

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
    static void write(const QString &, QtMsgType, const QString &, const QString &message) { lines().append(message); }
};

} // namespace lunavo::testing
