#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <exception>
#include <optional>

namespace lunavo::testing {

// Runs the event loop until `task` ends and returns its result, rethrowing what it threw
// (QCoro::waitFor would hang on an exception). A task still running after `limitMs`
// aborts the test binary with a message instead of hanging the suite.
template <typename T>
T awaitTask(QCoro::Task<T> task, int limitMs = 30000)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(task);
            else
                result = co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done) {
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [] { qFatal("awaitTask: the task did not finish in time"); });
        limit.start(limitMs);
        loop.exec();
    }
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

} // namespace lunavo::testing
