#pragma once

#include "core/Clock.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace lunavo {

// The pulse of the element whose play request loads: shrunk and faded at once, then back and
// forth every 0.6 s while that element stays the pending one. A model holds one and names the
// pending element it shows (its key); the element draws itself shrunk while `isShrunk`.
class PendingPulse : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kIntervalMs = 600;

    explicit PendingPulse(Clock &clock, QObject *parent = nullptr);
    ~PendingPulse() override;

    // The pending element shown now, empty for none. Another element starts afresh (shrunk).
    void setPulsingKey(const QString &key);
    const QString &pulsingKey() const { return m_key; }
    // The same element from the start of its pulse again (shrunk), as a new element would.
    void restart();
    bool isShrunk() const { return m_shrunk; }
    // True when `key` names the pending element and the pulse is in its shrunk phase.
    bool isShrunk(const QString &key) const { return m_shrunk && !key.isEmpty() && key == m_key; }

Q_SIGNALS:
    void shrunkChanged();

private:
    void setShrunk(bool shrunk);
    void scheduleSwing();

    Clock &m_clock;
    QString m_key;
    bool m_shrunk = false;
    Clock::TimerId m_timer = 0;
};

// Points `pulse` at the first of `rows` whose "isPending" is true (named by its "itemId" and,
// with `bySlot`, its position: a slot showing another item is another element) and sets each
// row's "isShrunk" from the pulse.
void markPendingRows(PendingPulse &pulse, QList<QVariantMap> &rows, bool bySlot);

} // namespace lunavo
