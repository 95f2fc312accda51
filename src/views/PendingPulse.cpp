/*
 * Swings a shrunk flag back and forth on the clock while a key is set, and marks the matching row
 * in a list. A new key begins in the shrunk phase with one timer, whose callback schedules its
 * successor; an empty key cancels the timer and ends the shrunk phase. markPendingRows() takes the
 * key from the rows, then writes the pulse's phase back into them.
 */
#include "PendingPulse.h"

#include <QSignalBlocker>

namespace lunavo {

PendingPulse::PendingPulse(Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) {}

PendingPulse::~PendingPulse()
{
    // The timer's callback captures this object, so it must not outlive it.
    if (m_timer != 0)
        m_clock.cancel(m_timer);
}

void PendingPulse::setPulsingKey(const QString &key)
{
    if (key == m_key)
        return;
    m_key = key;
    if (m_timer != 0)
        m_clock.cancel(m_timer);
    m_timer = 0;
    setShrunk(!m_key.isEmpty());
    if (!m_key.isEmpty())
        scheduleSwing();
}

void PendingPulse::restart()
{
    if (m_key.isEmpty())
        return;
    if (m_timer != 0)
        m_clock.cancel(m_timer);
    m_timer = 0;
    setShrunk(true);
    scheduleSwing();
}

void PendingPulse::scheduleSwing()
{
    m_timer = m_clock.schedule(kIntervalMs, [this] {
        m_timer = 0;
        // Scheduled before shrunkChanged goes out, so a slot that clears the key finds a timer to
        // cancel.
        scheduleSwing();
        setShrunk(!m_shrunk);
    });
}

void PendingPulse::setShrunk(bool shrunk)
{
    if (shrunk == m_shrunk)
        return;
    m_shrunk = shrunk;
    Q_EMIT shrunkChanged();
}

void markPendingRows(PendingPulse &pulse, QList<QVariantMap> &rows, bool bySlot)
{
    const auto keyOf = [&](int index) {
        const QVariantMap &row = rows.at(index);
        if (!row.value(QStringLiteral("isPending")).toBool())
            return QString();
        const QString id = row.value(QStringLiteral("itemId")).toString();
        // With bySlot, item "a" in row 2 has the key "2:a".
        return bySlot ? QString::number(index) + QLatin1Char(':') + id : id;
    };
    QString pending;
    for (int index = 0; index < rows.size() && pending.isEmpty(); ++index)
        pending = keyOf(index);
    {
        // The rows are being made now: a pulse that starts or stops here needs no second pass.
        const QSignalBlocker quiet(&pulse);
        pulse.setPulsingKey(pending);
    }
    for (int index = 0; index < rows.size(); ++index)
        rows[index][QStringLiteral("isShrunk")] = pulse.isShrunk(keyOf(index));
}

} // namespace lunavo
