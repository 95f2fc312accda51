#pragma once

#include <QByteArray>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace lunavo {

// A value made on first use, by whichever thread asks first; later askers get the same bytes.
class LazyBytes {
public:
    explicit LazyBytes(std::function<QByteArray()> make) : m_make(std::move(make)) {}
    // Bytes that are there already.
    static std::shared_ptr<LazyBytes> made(QByteArray bytes)
    {
        auto lazy = std::make_shared<LazyBytes>(nullptr);
        std::call_once(lazy->m_once, [&] {
            lazy->m_bytes = std::move(bytes);
            lazy->m_made.store(true, std::memory_order_release);
        });
        return lazy;
    }

    const QByteArray &bytes()
    {
        std::call_once(m_once, [this] {
            if (m_make)
                m_bytes = m_make();
            m_make = nullptr;
            m_made.store(true, std::memory_order_release);
        });
        return m_bytes;
    }
    // Whether the bytes are made, without waiting for them.
    bool isMade() const { return m_made.load(std::memory_order_acquire); }

private:
    std::once_flag m_once;
    std::atomic<bool> m_made = false;
    std::function<QByteArray()> m_make;
    QByteArray m_bytes;
};

} // namespace lunavo
