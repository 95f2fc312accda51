#pragma once

#include <QPointer>
#include <functional>
#include <map>
#include <memory>

class QNetworkReply;

namespace lunavo {

// Shared cancellation flag. Copies share one state. Cancelling runs the registered
// callbacks once (newest registrations included), which abort network replies and wake
// sleeps that hold the token. Main thread only.
class CancelToken {
public:
    CancelToken();

    void cancel();
    bool isCancelled() const;

    // Runs `callback` when the token is cancelled (at once if it already is).
    // Returns an id for removeCallback.
    quint64 onCancel(std::function<void()> callback) const;
    void removeCallback(quint64 id) const;

    // Aborts `reply` when the token is cancelled, for as long as the reply lives.
    void track(QNetworkReply *reply) const;

    // Throws NetworkError(cancelled) when cancelled.
    void throwIfCancelled() const;

    bool operator==(const CancelToken &other) const { return m_state == other.m_state; }

private:
    struct State {
        bool cancelled = false;
        quint64 nextId = 1;
        std::map<quint64, std::function<void()>> callbacks;
    };
    std::shared_ptr<State> m_state;
};

} // namespace lunavo
