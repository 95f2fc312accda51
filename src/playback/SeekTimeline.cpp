#include "SeekTimeline.h"

#include <algorithm>
#include <cmath>

namespace lunavo {

double SeekTimeline::playerTime(double seconds) { return std::round(seconds * 600.0) / 600.0; }

double SeekTimeline::planSeekTarget(double progress, double durationSeconds)
{
    const double d = durationSeconds;
    double target = progress * d;
    if (progress >= 0.98)
        target = std::min(target, std::max(0.0, d - 2.0));
    target = std::max(0.0, std::min(target, d));
    return playerTime(target);
}

SeekPlan SeekTimeline::planSeek(const SeekConditions &conditions, double progress)
{
    if (!conditions.hasPlayer || conditions.refusesSeeking)
        return {};
    // NaN is not clamped by std::clamp; it counts as the start.
    const double fraction = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
    const bool lengthKnown = conditions.duration && conditions.duration->seconds > 0;
    return {lengthKnown && conditions.canSeek ? SeekPlan::Action::seek : SeekPlan::Action::wait, fraction};
}

WaitingSeekStep SeekTimeline::planWaitingSeek(const SeekConditions &conditions)
{
    if (conditions.hasPlayer && conditions.refusesSeeking)
        return WaitingSeekStep::drop;
    if (!conditions.canSeek || !conditions.hasPlayer || !conditions.duration)
        return WaitingSeekStep::wait;
    return WaitingSeekStep::seek;
}

double SeekTimeline::progress(std::optional<double> pendingSeekProgress, double position, double knownDuration)
{
    if (pendingSeekProgress)
        return *pendingSeekProgress;
    if (!(knownDuration > 0))
        return 0;
    return std::clamp(position / knownDuration, 0.0, 1.0);
}

double SeekTimeline::clampedPosition(double value, double knownDuration)
{
    if (!std::isfinite(value) || value < 0)
        return 0;
    if (knownDuration > 0)
        return std::min(value, knownDuration);
    return value;
}

double SeekTimeline::logicalPosition(double raw, double knownDuration) const
{
    if (!m_anchor && m_transportStart && raw < *m_transportStart - 1)
        return clampedPosition(std::max(raw, 0.0) + *m_transportStart, knownDuration);
    double position = raw;
    if (m_anchor)
        position = m_anchor->mediaPositionSeconds + std::max(0.0, raw - m_anchor->playerPositionSeconds);
    return clampedPosition(position, knownDuration);
}

void SeekTimeline::startStream(std::optional<double> transportStart)
{
    m_resumeTarget.reset();
    m_deferredSeek.reset();
    m_anchor.reset();
    m_transportStart = transportStart;
}

void SeekTimeline::reset()
{
    m_resumeTarget.reset();
    m_deferredSeek.reset();
    m_anchor.reset();
    m_transportStart.reset();
}

void SeekTimeline::invalidate()
{
    m_resumeTarget.reset();
    ++m_seekID;
    m_deferredSeek.reset();
}

void SeekTimeline::queue(double progress, QString itemID, QUuid token)
{
    m_deferredSeek = PendingDeferredSeek{progress, std::move(itemID), token};
}

std::optional<double> SeekTimeline::takeDeferredSeek(const QString &itemID, const QUuid &token)
{
    if (!m_deferredSeek || m_deferredSeek->itemID != itemID || m_deferredSeek->token != token)
        return std::nullopt;
    const double progress = m_deferredSeek->progress;
    m_deferredSeek.reset();
    return progress;
}

void SeekTimeline::anchor(double mediaSeconds, double playerSeconds)
{
    m_anchor = LogicalPlaybackAnchor{mediaSeconds, playerSeconds};
    m_resumeTarget.reset();
}

} // namespace lunavo
