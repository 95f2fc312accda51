#pragma once

#include "Errors.h"
#include "PlexLog.h"

#include <QCoroTask>
#include <utility>

namespace lunavo {

namespace detail {
void logTaskFailure(PlexLog::LogCategory category, const QString &label, const QString &description);

template <typename Fn>
QCoro::Task<> runDetached(Fn fn, PlexLog::LogCategory category, QString label)
{
    try {
        co_await fn();
    } catch (const std::exception &error) {
        logTaskFailure(category, label, describeError(error));
    } catch (...) {
        logTaskFailure(category, label, QStringLiteral("unknown error"));
    }
}
} // namespace detail

// Starts a fire-and-forget coroutine: `fn` is a callable returning a QCoro::Task. The
// callable is kept alive until the task ends; every exception is caught and logged.
template <typename Fn>
void spawn(PlexLog::LogCategory category, QString label, Fn fn)
{
    detail::runDetached(std::move(fn), category, std::move(label));
}

} // namespace lunavo
