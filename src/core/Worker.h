#pragma once

#include "CancelToken.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QThreadPool>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// Work that must not hold up the main thread runs on one of a few named pools; the awaiting coroutine resumes on the
// main thread with the result or the exception. The pools are kept apart so that work which waits (on a disk, a
// device, the keyring) never holds up the decoding of server answers, and a hung keyring call holds up nothing else.

namespace lunavo {

enum class Pool {
    // Two threads: decoding server answers, converting long track lists, reading the saved queue back, freeing large
    // values. One large answer never waits behind another, and decoding never takes every core from the player.
    worker,
    // As many threads as cores: work that waits on a disk, a device or a sound server (tag, image and folder reads,
    // thumbnail writes, audio device lists, GStreamer state changes and discoverer runs). The program's end waits
    // for what runs there.
    blocking,
    // One thread: keyring calls one at a time, in the order they were made. A call the keyring holds up waits there
    // for the backend's own time-out.
    keychain,
};

inline constexpr Pool kPools[] = {Pool::worker, Pool::blocking, Pool::keychain};

// The threads behind `pool`. For waiting on it (tests, benchmarks); work goes through onWorker or startOnWorker.
QThreadPool &threadPool(Pool pool);

// Runs `job` on `pool` and forgets it: nothing comes back. `job` owns what it reads.
void startOnWorker(Pool pool, std::function<void()> job);

namespace detail {
// Queues `resume` to run on the main thread's event loop.
void resumeOnMainThread(std::function<void()> resume);

template <typename Fn>
class WorkerAwaiter {
public:
    using Result = std::invoke_result_t<Fn &>;

    WorkerAwaiter(Fn fn, Pool pool) : m_fn(std::move(fn)), m_pool(pool) {}
    // GCC 12 copies an awaiter co_awaited as an lvalue: the copy would share what the work captured, and the
    // original would free it on the main thread. Await it as an rvalue; it is then moved, never copied.
    WorkerAwaiter(const WorkerAwaiter &) = delete;
    WorkerAwaiter(WorkerAwaiter &&) = default;
    WorkerAwaiter &operator=(const WorkerAwaiter &) = delete;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        threadPool(m_pool).start([this, handle] {
            try {
                if constexpr (std::is_void_v<Result>)
                    (*m_fn)();
                else
                    m_result.emplace((*m_fn)());
            } catch (...) {
                m_error = std::current_exception();
            }
            // The work's own captures end on the worker, where they were used.
            m_fn.reset();
            resumeOnMainThread([handle] { handle.resume(); });
        });
    }
    Result await_resume()
    {
        if (m_error)
            std::rethrow_exception(m_error);
        if constexpr (!std::is_void_v<Result>)
            return std::move(*m_result);
    }

private:
    struct Empty {};
    std::optional<Fn> m_fn;
    Pool m_pool;
    std::optional<std::conditional_t<std::is_void_v<Result>, Empty, Result>> m_result;
    std::exception_ptr m_error;
};
} // namespace detail

// Runs `fn()` on `pool` and returns its result (or throws its exception) on the main thread. `fn` owns what it
// reads: capture by value (move large buffers in); its captures are freed on the worker. Await the task at once or
// keep it: the work starts when this is called.
template <typename Fn>
auto onWorker(Pool pool, Fn fn) -> QCoro::Task<std::invoke_result_t<Fn &>>
{
    if constexpr (std::is_void_v<std::invoke_result_t<Fn &>>)
        co_await detail::WorkerAwaiter<Fn>(std::move(fn), pool);
    else
        co_return co_await detail::WorkerAwaiter<Fn>(std::move(fn), pool);
}

// Lets go of `value` on the worker pool: freeing a list of tens of thousands of tracks takes the main thread tens of
// milliseconds. Whatever else still shares the value keeps it; only the last holder frees it.
template <typename T>
void releaseOnWorker(T value)
{
    // The job holds the only reference: it may well have run to its end before start() returns here.
    auto holder = std::make_shared<T>(std::move(value));
    startOnWorker(Pool::worker, [holder = std::move(holder)]() mutable {
        // Dropped here, not when the pool gets round to deleting the job.
        holder.reset();
    });
}

// The same for a list that may or may not be the last holder of its items: freed on the worker pool when it is, else
// let go of here. A list still shared elsewhere must not stay shared with a job: its holder's next edit would copy it.
template <typename T>
void releaseOnWorkerIfLast(QList<T> list)
{
    if (list.isDetached())
        releaseOnWorker(std::move(list));
}

// Reads a server answer on the worker pool: `read(std::move(body))`. A token cancelled in
// the meantime ends the call with NetworkError(cancelled) instead of a late result.
template <typename Read>
auto decodeOnWorker(QByteArray body, Read read, CancelToken cancel = CancelToken())
    -> QCoro::Task<std::invoke_result_t<Read &, QByteArray>>
{
    auto work = [body = std::move(body), read = std::move(read)]() mutable { return read(std::move(body)); };
    if constexpr (std::is_void_v<std::invoke_result_t<Read &, QByteArray>>) {
        co_await onWorker(Pool::worker, std::move(work));
        cancel.throwIfCancelled();
    } else {
        auto result = co_await onWorker(Pool::worker, std::move(work));
        cancel.throwIfCancelled();
        co_return result;
    }
}

} // namespace lunavo
