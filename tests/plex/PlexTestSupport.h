#pragma once

#include "fakes/WaitUntil.h"

#include <QCoroTask>
#include <exception>
#include <functional>
#include <optional>

namespace lunavo::testing {

// Runs a task to its end; returns the exception it threw, if any.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};

template <typename T>
Outcome<T> run(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    bool done = false;
    auto wrapper = [&]() -> QCoro::Task<> {
        try {
            outcome.value = co_await std::move(task);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        done = true;
    };
    auto running = wrapper();
    waitUntil([&] { return done; });
    return outcome;
}

// A task without a result: the value is true when it ended without an error.
inline Outcome<bool> run(QCoro::Task<> task)
{
    auto wrapped = [](QCoro::Task<> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    };
    return run(wrapped(std::move(task)));
}

// The exception of an outcome as type E, or null.
template <typename E, typename T>
const E *errorAs(const Outcome<T> &outcome)
{
    if (!outcome.error)
        return nullptr;
    try {
        std::rethrow_exception(outcome.error);
    } catch (const E &error) {
        static thread_local std::optional<E> kept;
        kept.emplace(error);
        return &*kept;
    } catch (...) {
    }
    return nullptr;
}

} // namespace lunavo::testing
