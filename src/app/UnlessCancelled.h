#pragma once

#include "core/CancelToken.h"
#include "core/Errors.h"
#include "core/Log.h"
#include "core/Task.h"
#include "playback/Completion.h"

#include <QCoroTask>
#include <exception>
#include <variant>

namespace lunavo {

namespace detail {
struct Cancelled {};
} // namespace detail

// Awaits `task` unless `token` is cancelled first; then throws the cancellation at once and
// leaves the request to end on its own, its answer unused. A queue edit that is no longer
// wanted stops holding the queue's busy flag while a slow server takes its time to answer.
template <typename T>
QCoro::Task<T> unlessCancelled(QCoro::Task<T> task, CancelToken token)
{
    using Outcome = std::variant<T, std::exception_ptr, detail::Cancelled>;
    const Completion<Outcome> done;
    const quint64 callback = token.onCancel([done] { done.resolveLater(detail::Cancelled{}); });
    spawn(lcQueue(), QStringLiteral("Queue request"), [done, task = std::move(task)]() mutable -> QCoro::Task<> {
        try {
            T value = co_await task;
            done.resolve(std::move(value));
        } catch (...) {
            done.resolve(std::current_exception());
        }
    });
    const Outcome outcome = co_await done;
    token.removeCallback(callback);
    if (std::holds_alternative<detail::Cancelled>(outcome))
        throw NetworkError(NetworkError::Code::cancelled);
    if (const auto *error = std::get_if<std::exception_ptr>(&outcome))
        std::rethrow_exception(*error);
    co_return std::get<T>(outcome);
}

} // namespace lunavo
