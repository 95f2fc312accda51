#include "Task.h"

namespace lunavo::detail {

void logTaskFailure(PlexLog::LogCategory category, const QString &label, const QString &description)
{
    PlexLog::debug(label + QStringLiteral(" failed: ") + description, category);
}

} // namespace lunavo::detail
