#include "ConcurrentRequests.h"

namespace lunavo {

ConcurrentRequests::ConcurrentRequests(CancelToken parent) : m_parent(std::move(parent))
{
    CancelToken group = m_group;
    m_parentCallback = m_parent.onCancel([group]() mutable { group.cancel(); });
}

ConcurrentRequests::~ConcurrentRequests() { m_parent.removeCallback(m_parentCallback); }

QCoro::Task<ConcurrentRequests::Settled> ConcurrentRequests::settle(QCoro::Task<QByteArray> request)
{
    Settled settled;
    try {
        settled.body = co_await std::move(request);
    } catch (...) {
        settled.error = std::current_exception();
    }
    co_return settled;
}

int ConcurrentRequests::start(const PlexNetworkClient &client, QUrl url, std::optional<QString> token)
{
    m_requests.push_back(settle(client.request(std::move(url), std::move(token), "GET", m_group)));
    m_taken.push_back(false);
    return int(m_requests.size()) - 1;
}

QCoro::Task<QByteArray> ConcurrentRequests::take(int index)
{
    m_taken[size_t(index)] = true;
    Settled settled = co_await std::move(m_requests[size_t(index)]);
    if (settled.error)
        std::rethrow_exception(settled.error);
    co_return settled.body;
}

QCoro::Task<> ConcurrentRequests::cancelRemaining()
{
    m_group.cancel();
    for (size_t i = 0; i < m_requests.size(); ++i) {
        if (m_taken[i])
            continue;
        m_taken[i] = true;
        co_await std::move(m_requests[i]);
    }
}

} // namespace lunavo
