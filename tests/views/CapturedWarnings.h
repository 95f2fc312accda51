#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace lunavo::testing {

// The warnings Qt and QML print while a view test runs (install captureWarnings as the
// message handler): a view that loads or runs with warnings fails its test.
inline QStringList &capturedWarnings()
{
    static QStringList warnings;
    return warnings;
}

inline void captureWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
        capturedWarnings().append(message);
}

} // namespace lunavo::testing
