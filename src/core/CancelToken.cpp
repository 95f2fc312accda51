/*
 * Cancelling sets a flag in the shared state, then drains a map of callbacks in registration
 * order, since ids only grow. Tracked replies use that same map and drop their entry when
 * destroyed. Code without a callback polls the flag or calls the throwing check.
 */
#include "CancelToken.h"

#include "Errors.h"

#include <QNetworkReply>

namespace lunavo {

CancelToken::CancelToken() : m_state(std::make_shared<State>()) {}

void CancelToken::cancel()
{
    if (m_state->cancelled)
        return;
    // Set before the callbacks run, so a nested cancel() returns at once and a callback registered
    // meanwhile runs immediately instead of joining the map.
    m_state->cancelled = true;
    // Keep the state alive while callbacks run; a callback may drop the last other copy.
    const auto state = m_state;
    while (!state->callbacks.empty()) {
        // Taken out before the call, so the callback can remove itself or others without
        // invalidating the loop.
        auto node = state->callbacks.extract(state->callbacks.begin());
        node.mapped()();
    }
}

bool CancelToken::isCancelled() const { return m_state->cancelled; }

quint64 CancelToken::onCancel(std::function<void()> callback) const
{
    if (m_state->cancelled) {
        callback();
        // Ids start at 1, so 0 means nothing was stored.
        return 0;
    }
    const quint64 id = m_state->nextId++;
    m_state->callbacks.emplace(id, std::move(callback));
    return id;
}

void CancelToken::removeCallback(quint64 id) const { m_state->callbacks.erase(id); }

void CancelToken::track(QNetworkReply *reply) const
{
    QPointer<QNetworkReply> guarded(reply);
    const quint64 id = onCancel([guarded] {
        if (guarded && guarded->isRunning())
            guarded->abort();
    });
    if (id == 0)
        return;
    // Weak, so a long-lived reply does not keep the state and its callbacks alive.
    std::weak_ptr<State> weak = m_state;
    QObject::connect(reply, &QObject::destroyed, [weak, id] {
        if (auto state = weak.lock())
            state->callbacks.erase(id);
    });
}

void CancelToken::throwIfCancelled() const
{
    if (m_state->cancelled)
        throw NetworkError(NetworkError::Code::cancelled);
}

} // namespace lunavo
