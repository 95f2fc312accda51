/*
 * Gives the position of a damped spring from a formula instead of stepping it frame by frame.
 * Setting a new target stores the offset and speed of the moment and restarts the time at zero;
 * moving the time then walks the value along that curve. Once the time reaches settleMs(), the
 * curve is no longer evaluated and the value is exactly the target.
 */
#include "SpringMotion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lunavo {

namespace {
// A motion ends when what is left of its start is below this share of it.
constexpr double kRestShare = 1e-4;
} // namespace

double SpringMotion::stiffnessFor(double response)
{
    // For a unit mass k is omega squared: a response of 0.5 s gives omega = 12.57 and k = 157.9.
    const double omega = 2 * std::numbers::pi / response;
    return omega * omega;
}

double SpringMotion::dampingFor(double response, double dampingFraction)
{
    return 4 * std::numbers::pi * dampingFraction / response;
}

void SpringMotion::setResponse(double response)
{
    if (response <= 0 || response == m_response)
        return;
    m_response = response;
    Q_EMIT parametersChanged();
    Q_EMIT valueChanged();
}

void SpringMotion::setDampingFraction(double fraction)
{
    if (fraction <= 0 || fraction == m_dampingFraction)
        return;
    m_dampingFraction = fraction;
    Q_EMIT parametersChanged();
    Q_EMIT valueChanged();
}

int SpringMotion::settleMs() const
{
    // The slowest decay rate of the motion's envelope.
    const double omega = std::sqrt(stiffness());
    const double zeta = m_dampingFraction;
    // Up to a fraction of 1 both parts decay at zeta * omega; above it the slower of two
    // exponentials decides. With response 0.5 and fraction 1 the rate is 12.57, and ln(10000) /
    // 12.57 gives 733 ms.
    const double rate = zeta <= 1 ? zeta * omega : omega * (zeta - std::sqrt(zeta * zeta - 1));
    return int(std::ceil(1000 * std::log(1 / kRestShare) / rate));
}

std::pair<double, double> SpringMotion::stateAt(double seconds) const
{
    const double x0 = m_startOffset, v0 = m_startVelocity, t = seconds;
    const double omega = std::sqrt(stiffness());
    const double zeta = m_dampingFraction;
    if (zeta < 1) {
        const double a = zeta * omega;
        const double omegaD = omega * std::sqrt(1 - zeta * zeta);
        const double b = (v0 + a * x0) / omegaD;
        const double decay = std::exp(-a * t), c = std::cos(omegaD * t), s = std::sin(omegaD * t);
        return {decay * (x0 * c + b * s), decay * ((b * omegaD - a * x0) * c - (a * b + x0 * omegaD) * s)};
    }
    if (zeta == 1) {
        const double b = v0 + omega * x0;
        const double decay = std::exp(-omega * t);
        return {decay * (x0 + b * t), decay * (b - omega * (x0 + b * t))};
    }
    const double root = omega * std::sqrt(zeta * zeta - 1);
    const double r1 = -zeta * omega + root, r2 = -zeta * omega - root;
    const double c2 = (v0 - r1 * x0) / (r2 - r1), c1 = x0 - c2;
    return {c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t), r1 * c1 * std::exp(r1 * t) + r2 * c2 * std::exp(r2 * t)};
}

double SpringMotion::value() const
{
    if (m_timeMs >= settleMs())
        return m_target;
    return m_target + stateAt(m_timeMs / 1000).first;
}

double SpringMotion::velocity() const
{
    if (m_timeMs >= settleMs())
        return 0;
    return stateAt(m_timeMs / 1000).second;
}

void SpringMotion::setTarget(double target)
{
    if (m_hasTarget && target == m_target)
        return;
    if (!m_hasTarget) {
        m_hasTarget = true;
        m_target = target;
        snap();
        Q_EMIT targetChanged();
        return;
    }
    // Position and speed have to be read before the fields below are overwritten, since both are
    // computed from the old target, start and time.
    const double from = value();
    m_startVelocity = velocity();
    m_startOffset = from - target;
    m_target = target;
    m_timeMs = 0;
    Q_EMIT targetChanged();
    Q_EMIT valueChanged();
}

void SpringMotion::setTime(double ms)
{
    if (ms == m_timeMs)
        return;
    m_timeMs = std::max(0.0, ms);
    Q_EMIT valueChanged();
}

void SpringMotion::snap()
{
    m_startOffset = 0;
    m_startVelocity = 0;
    // Placing the time at the end makes value() return the target. The zero offset and speed keep
    // it there even if a later response lengthens settleMs().
    m_timeMs = settleMs();
    Q_EMIT valueChanged();
}

} // namespace lunavo
