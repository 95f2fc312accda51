#include "Task.h"

namespace lunavo::detail {

void logTaskFailure(const QLoggingCategory &category, const QString &label, const QString &description)
{
    qCDebug(category, "%s failed: %s", qUtf8Printable(label), qUtf8Printable(description));
}

} // namespace lunavo::detail
