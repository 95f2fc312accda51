#pragma once

#include "Errors.h"
#include "Log.h"

#include <QCoroTask>
#include <QPointer>
#include <functional>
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

// Starts a fire-and-forget task on `owner`: nothing happens when the owner is gone by the time
// the task runs; `work` checks it again after each of its own awaits.
template <typename Owner>
void spawnOn(Owner *owner, const QLoggingCategory &category, QString label, std::function<QCoro::Task<>(Owner &)> work)
{
    spawn(category, std::move(label), [self = QPointer<Owner>(owner), work = std::move(work)]() -> QCoro::Task<> {
        if (!self)
            co_return;
        auto task = work(*self);
        co_await std::move(task);
    });
}

} // namespace lunavo
