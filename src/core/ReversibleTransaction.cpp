#include "ReversibleTransaction.h"

namespace lunavo {

void ReversibleTransaction::perform(const Step &action, Step rollback)
{
    action();
    m_rollbackSteps.push_back(rollback ? std::move(rollback) : Step([] {}));
}

void ReversibleTransaction::rollback()
{
    if (m_isCommitted)
        return;
    std::vector<Step> steps;
    steps.swap(m_rollbackSteps);
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        (*it)();
}

} // namespace lunavo
