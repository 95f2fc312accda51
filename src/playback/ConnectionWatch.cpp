#include "ConnectionWatch.h"

namespace lunavo {

void ConnectionWatch::watch(QUrl url, Ticket ticket)
{
    stop();
    m_url = std::move(url);
    m_ticket = std::move(ticket);
    m_nextAttempt = m_clock.schedule(intervalMs, [this] {
        m_nextAttempt = 0;
        attempt();
    });
}

void ConnectionWatch::tryNow()
{
    if (!m_url || m_attempt)
        return;
    cancelTimer(m_nextAttempt);
    attempt();
}

void ConnectionWatch::stop()
{
    cancelTimer(m_nextAttempt);
    cancelTimer(m_attemptDeadline);
    if (m_attempt)
        m_attempt->cancel();
    m_attempt.reset();
    m_url.reset();
}

void ConnectionWatch::cancelTimer(Clock::TimerId &timer)
{
    if (timer)
        m_clock.cancel(timer);
    timer = 0;
}

void ConnectionWatch::attempt()
{
    CancelToken token;
    m_attempt = token;
    auto item = m_platform.makeItem(*m_url);
    // Cancelling the token keeps the platform from calling back: nothing outlives this object.
    m_attemptDeadline = m_clock.schedule(attemptTimeoutMs, [this, token, item]() mutable {
        m_attemptDeadline = 0;
        token.cancel();
        attemptEnded(token, item, false);
    });
    m_platform.loadPlayability(item, m_host.attemptVolume(), token, [this, token, item](std::optional<QString> error) {
        attemptEnded(token, item, !error);
    });
}

void ConnectionWatch::attemptEnded(CancelToken which, std::shared_ptr<PlayerItem> item, bool loaded)
{
    if (!m_attempt || !(*m_attempt == which))
        return;
    m_attempt.reset();
    cancelTimer(m_attemptDeadline);
    if (loaded) {
        if (conclude())
            m_host.serverReachable(std::move(item));
        return;
    }
    // Trying again does not mend a stream the server refuses (missing, forbidden, broken).
    if (item->status() == PlayerItemStatus::failed && item->failure() == PlayerItemFailure::unplayable) {
        if (conclude())
            m_host.streamRefused(std::move(item));
        return;
    }
    m_nextAttempt = m_clock.schedule(intervalMs, [this] {
        m_nextAttempt = 0;
        attempt();
    });
    m_host.reconnectAttemptFailed();
}

bool ConnectionWatch::conclude()
{
    const Ticket ticket = m_ticket;
    stop();
    return m_host.currentTicket() == ticket;
}

} // namespace lunavo
