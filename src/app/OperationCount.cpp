/*
 * Counts running operations through move-only holds, each stamped with the generation it began in;
 * reset() raises the generation, so the end of an older hold leaves the new count alone.
 */
#include "OperationCount.h"

#include <utility>

namespace lunavo {

OperationCount::Hold::Hold(Hold &&other) noexcept
    : m_count(std::exchange(other.m_count, nullptr)), m_generation(other.m_generation)
{
}

OperationCount::Hold &OperationCount::Hold::operator=(Hold &&other) noexcept
{
    if (this != &other) {
        release();
        m_count = std::exchange(other.m_count, nullptr);
        m_generation = other.m_generation;
    }
    return *this;
}

void OperationCount::Hold::release()
{
    // Emptied before end() runs, so a second release, or the destructor after it, does nothing.
    if (OperationCount *count = std::exchange(m_count, nullptr))
        count->end(m_generation);
}

OperationCount::Hold OperationCount::begin()
{
    ++m_running;
    Q_EMIT changed();
    return Hold(this, m_generation);
}

void OperationCount::end(quint64 generation)
{
    if (generation == m_generation && m_running > 0)
        --m_running;
    Q_EMIT changed();
}

void OperationCount::reset()
{
    ++m_generation;
    m_running = 0;
    Q_EMIT changed();
}

} // namespace lunavo
