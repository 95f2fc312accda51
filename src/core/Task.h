#pragma once

#include "Errors.h"
#include "Log.h"

#include <QCoroTask>
#include <utility>

namespace lunavo {

namespace detail {
void logTaskFailure(const QLoggingCategory &category, const QString &label, const QString &description);

template <typename Fn>
QCoro::Task<> runDetached(Fn fn, const QLoggingCategory *category, QString label)
{
    try {
        co_await fn();
    } catch (const std::exception &error) {
        logTaskFailure(*category, label, describeError(error));
    } catch (...) {
        logTaskFailure(*category, label, QStringLiteral("unknown error"));
    }
}
} // namespace detail

// Starts a fire-and-forget coroutine: `fn` is a callable returning a QCoro::Task. The
// callable is kept alive until the task ends; every exception is caught and logged in `category`.
template <typename Fn>
void spawn(const QLoggingCategory &category, QString label, Fn fn)
{
    detail::runDetached(std::move(fn), &category, std::move(label));
}

} // namespace lunavo
