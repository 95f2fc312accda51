#pragma once

#include <QString>
#include <functional>
#include <vector>

namespace lunavo {

// Undo steps recorded while an optimistic change runs; rollback() replays them newest first.
class ReversibleTransaction {
public:
    using Step = std::function<void()>;

    explicit ReversibleTransaction(QString label) : m_label(std::move(label)) {}

    const QString &label() const { return m_label; }
    bool isCommitted() const { return m_isCommitted; }
    void commit() { m_isCommitted = true; }
    std::size_t stepCount() const { return m_rollbackSteps.size(); }

    // Runs `action` now and records `rollback` (or a step that does nothing).
    void perform(const Step &action, Step rollback = {});
    void rollback();

private:
    QString m_label;
    std::vector<Step> m_rollbackSteps;
    bool m_isCommitted = false;
};

} // namespace lunavo
