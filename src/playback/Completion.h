#pragma once

#include <QCoreApplication>
#include <coroutine>
#include <memory>
#include <optional>

namespace lunavo {

// A value that arrives once, from a callback, and is awaited by one coroutine.
// Resolving after the first time does nothing.
template <typename T>
class Completion {
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };

public:
    void resolve(T value) const
    {
        if (m_state->value)
            return;
        m_state->value = std::move(value);
        if (auto waiter = std::exchange(m_state->waiter, {}))
            waiter.resume();
    }
    // Resolves from the event loop, never inside the caller.
    void resolveLater(T value) const
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self = *this, value]() mutable { self.resolve(std::move(value)); },
            Qt::QueuedConnection);
    }
    bool isResolved() const { return m_state->value.has_value(); }

    auto operator co_await() const
    {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
            T await_resume() { return *state->value; }
        };
        return Awaiter{m_state};
    }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace lunavo
