#include "DurationResolver.h"

#include "core/Log.h"
#include "core/Task.h"
#include "playback/Completion.h"
#include "playback/PlaybackDiagnostics.h"

#include <QPointer>
#include <variant>

namespace lunavo {

using namespace playback;

namespace {

bool isMetadataSource(PlaybackDurationSource source)
{
    return source == PlaybackDurationSource::plexTrack || source == PlaybackDurationSource::trackMetadata;
}

struct TimedOut {};
struct Cancelled {};

} // namespace

DurationVerdict acceptDuration(const std::optional<ResolvedPlaybackDuration> &held, ResolvedPlaybackDuration candidate)
{
    DurationVerdict verdict;
    if (!held || !isMetadataSource(held->source) || isMetadataSource(candidate.source)) {
        verdict.accepted = true;
        return verdict;
    }
    const double mismatch = std::abs(candidate.seconds - held->seconds) / held->seconds;
    if (mismatch > 0.02)
        verdict.refusedMismatch = mismatch;
    return verdict;
}

std::optional<ResolvedPlaybackDuration> startingDuration(std::optional<qint64> metadataMilliseconds,
                                                         bool analysedByServer, double itemSeconds)
{
    if (metadataMilliseconds && isUsable(double(*metadataMilliseconds) / 1000.0))
        return ResolvedPlaybackDuration{double(*metadataMilliseconds) / 1000.0,
                                        analysedByServer ? PlaybackDurationSource::plexTrack
                                                         : PlaybackDurationSource::trackMetadata};
    if (isUsable(itemSeconds))
        return ResolvedPlaybackDuration{itemSeconds, PlaybackDurationSource::fallback};
    return std::nullopt;
}

DurationResolver::DurationResolver(MediaPlatform &platform, Clock &clock, Listener &listener, QObject *parent)
    : QObject(parent), m_platform(platform), m_clock(clock), m_listener(listener)
{
}

DurationResolver::~DurationResolver() { cancel(); }

bool DurationResolver::isWeak() const
{
    return !m_resolved || m_resolved->source == PlaybackDurationSource::playerItem
        || m_resolved->source == PlaybackDurationSource::fallback;
}

bool DurationResolver::offer(ResolvedPlaybackDuration candidate, const QString &itemID, const QUuid &token,
                             const QString &currentItemID, const QUuid &currentToken)
{
    if (!isUsable(candidate.seconds))
        return false;
    if (token != currentToken || itemID != currentItemID) {
        logPlayback(staleDurationLine(itemID, candidate, token, currentItemID, currentToken));
        return false;
    }
    const DurationVerdict verdict = acceptDuration(m_resolved, candidate);
    if (verdict.accepted) {
        logPlayback(durationUpdateLine(itemID, candidate, m_resolved, token));
        m_resolved = candidate;
        return true;
    }
    if (verdict.refusedMismatch)
        logPlayback(durationMismatchLine(itemID, candidate, *m_resolved, *verdict.refusedMismatch, token));
    return false;
}

void DurationResolver::cancel()
{
    if (m_task)
        m_task->cancel();
    m_task.reset();
}

void DurationResolver::start(std::shared_ptr<PlayerItem> item, MediaTrack track, Ticket ticket)
{
    if (m_task)
        m_task->cancel();
    CancelToken token;
    m_task = token;
    spawn(lcPlayback(), QStringLiteral("Duration resolution"),
          [self = QPointer<DurationResolver>(this), item, track, ticket, token]() -> QCoro::Task<> {
              if (!self)
                  co_return;
              auto resolution = self->resolve(item, track, ticket, token);
              co_await resolution;
          });
}

QCoro::Task<> DurationResolver::resolve(std::shared_ptr<PlayerItem> item, MediaTrack track, Ticket ticket,
                                        CancelToken token)
{
    QPointer<DurationResolver> self(this);
    const QString itemID = track.reportingKey();
    const bool hasMetadataDuration
        = track.durationMilliseconds && isUsable(double(*track.durationMilliseconds) / 1000.0);
    int usedRetries = 0;
    for (;;) {
        // The time-out race: the asset load against the clock; the first outcome decides.
        using Outcome = std::variant<MediaPlatform::DurationResult, TimedOut, Cancelled>;
        Completion<Outcome> race;
        CancelToken loadToken;
        const Clock::TimerId timer = m_clock.schedule(timeoutMs, [race] { race.resolve(TimedOut{}); });
        const quint64 cancelCallback = token.onCancel([race] { race.resolveLater(Cancelled{}); });
        // The stream is opened a second time only when the backend gave no length and the
        // playing item did not tell it within a first attempt.
        const bool mayOpenStream = usedRetries > 0 && !hasMetadataDuration;
        m_platform.loadDuration(item, mayOpenStream, loadToken,
                                [race](MediaPlatform::DurationResult result) { race.resolve(std::move(result)); });
        const Outcome outcome = co_await race;
        if (self) {
            m_clock.cancel(timer);
        }
        loadToken.cancel();
        token.removeCallback(cancelCallback);
        if (!self || token.isCancelled() || std::holds_alternative<Cancelled>(outcome))
            co_return;

        // A length that is not finite or not above zero tells nothing: it is looked up again,
        // like an answer that did not come in time.
        const auto *result = std::get_if<MediaPlatform::DurationResult>(&outcome);
        if (result && result->error) {
            logPlayback(QStringLiteral("Playback duration lookup failed: %1").arg(*result->error));
            co_return;
        }
        if (result && isUsable(result->seconds)) {
            m_listener.durationLoaded(ticket, item, result->seconds, itemID);
            co_return;
        }
        const QString what = result ? QStringLiteral("found no length") : QStringLiteral("timed out");
        if (usedRetries < maximumTimeoutRetries) {
            const qint64 delayMs = retryBaseDelayMs * (qint64(1) << usedRetries);
            logPlayback(QStringLiteral("Playback duration lookup %1 for %2; retry %3/%4 in %5")
                            .arg(what, track.title, QString::number(usedRetries + 1),
                                 QString::number(maximumTimeoutRetries),
                                 QString::asprintf("%.1fs", double(delayMs) / 1000.0)));
            auto sleep = sleepFor(m_clock, delayMs, token);
            const bool slept = co_await sleep;
            if (!self || !slept || token.isCancelled())
                co_return;
            ++usedRetries;
            continue;
        }
        logPlayback(QStringLiteral("Playback duration lookup %1 for %2; using last known duration %3")
                        .arg(what, track.title, describeDuration(m_resolved)));
        m_listener.durationLookupGaveUp();
        co_return;
    }
}

} // namespace lunavo
