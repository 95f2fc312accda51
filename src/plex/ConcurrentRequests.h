#pragma once

#include "PlexNetworkClient.h"

#include <QCoroTask>
#include <exception>
#include <vector>

namespace lunavo {

// Requests started together and examined one by one in the caller's order. On the first
// failure the caller cancels the rest and waits for them, so no reply outlives the call.
// Cancelling the parent token cancels every request.
class ConcurrentRequests {
public:
    explicit ConcurrentRequests(CancelToken parent);
    ~ConcurrentRequests();
    ConcurrentRequests(const ConcurrentRequests &) = delete;
    ConcurrentRequests &operator=(const ConcurrentRequests &) = delete;

    // Starts one GET request now; returns its index.
    int start(const PlexNetworkClient &client, QUrl url, std::optional<QString> token);
    // The body of request `index`, or its error.
    QCoro::Task<QByteArray> take(int index);
    // Cancels the requests not yet taken and waits until each has ended.
    QCoro::Task<> cancelRemaining();

private:
    struct Settled {
        QByteArray body;
        std::exception_ptr error;
    };
    static QCoro::Task<Settled> settle(QCoro::Task<QByteArray> request);

    CancelToken m_parent;
    quint64 m_parentCallback = 0;
    CancelToken m_group;
    std::vector<QCoro::Task<Settled>> m_requests;
    std::vector<bool> m_taken;
};

} // namespace lunavo
