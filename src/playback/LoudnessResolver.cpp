#include "LoudnessResolver.h"

#include "core/Errors.h"
#include "core/Task.h"
#include "playback/PlaybackDiagnostics.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

namespace lunavo {

using playback::logPlayback;

namespace {

QString gainText(float gain) { return QString::asprintf("%.2f", double(gain)); }

// The ratingKey when present (even empty), else a non-empty id.
std::optional<QString> lookupKey(const MediaTrack &track)
{
    if (track.ratingKey)
        return *track.ratingKey;
    if (!track.id.isEmpty())
        return track.id;
    return std::nullopt;
}

} // namespace

LoudnessResolver::LoudnessResolver(StoreContext &context, QObject *parent) : QObject(parent), m_context(context) {}

float LoudnessResolver::factorForGain(float gain)
{
    if (!(gain < 0))
        return 1.0f;
    return std::max(std::min(std::pow(10.0f, gain / 20.0f), 1.0f), 0.05f);
}

QCoro::Task<float> LoudnessResolver::factorFor(MediaTrack track)
{
    const PlaybackSettings settings = m_context.settingsStore().settings().playback;
    if (!settings.loudnessLevelingEnabled) {
        logPlayback(QStringLiteral("Loudness leveling disabled for %1").arg(track.title));
        co_return 1.0f;
    }
    logPlayback(QStringLiteral("Loudness leveling enabled for %1").arg(track.title));
    const std::shared_ptr<MediaService> service = m_context.mediaService();
    if (!service || !service->playbackReporting())
        co_return fallbackFactor(track, QStringLiteral("No loudness analysis available"));
    const auto key = lookupKey(track);
    if (!key)
        co_return fallbackFactor(track, QStringLiteral("No loudness analysis available"));
    // Keys are per server (Plex rating keys overlap between servers): the stream's origin is part of the entry.
    const QString origin
        = track.streamURL.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
              .toString();
    const QString cacheKey
        = QString::fromLatin1(service->metaObject()->className()) + QLatin1Char(':') + origin + QLatin1Char(' ') + *key;

    if (const auto cached = m_gainCache.constFind(cacheKey); cached != m_gainCache.constEnd()) {
        logPlayback(QStringLiteral("Applied cached loudness gain %1 dB to %2").arg(gainText(*cached), track.title));
        co_return factorForGain(*cached);
    }
    if (m_missingAnalysis.contains(cacheKey))
        co_return fallbackFactor(track, QStringLiteral("No loudness analysis found"));

    QPointer<LoudnessResolver> self(this);
    std::optional<float> gain;
    QString failure;
    try {
        auto lookup = service->playbackReporting()->fetchLoudnessGain(track);
        gain = co_await lookup;
    } catch (const std::exception &error) {
        failure = describeError(error);
        if (failure.isEmpty())
            failure = QStringLiteral("unknown error");
    } catch (...) {
        // Whatever the backend threw, the track still starts, at the fallback volume.
        failure = describeError(std::current_exception());
    }
    if (!self)
        co_return 1.0f;
    if (!failure.isEmpty()) {
        m_missingAnalysis.insert(cacheKey);
        co_return fallbackFactor(track, QStringLiteral("Skipped loudness lookup: ") + failure);
    }
    if (!gain) {
        m_missingAnalysis.insert(cacheKey);
        co_return fallbackFactor(track, QStringLiteral("No loudness analysis found"));
    }
    m_gainCache.insert(cacheKey, *gain);
    const float factor = factorForGain(*gain);
    if (factor < 1.0f)
        logPlayback(QStringLiteral("Applied loudness gain %1 dB to %2").arg(gainText(*gain), track.title));
    else
        logPlayback(
            QStringLiteral("Found loudness gain %1 dB for %2, using unity volume").arg(gainText(*gain), track.title));
    co_return factor;
}

void LoudnessResolver::lookUp(MediaTrack track, QString label, std::function<void(float factor)> use)
{
    spawn(lcPlayback(), std::move(label),
          [self = QPointer<LoudnessResolver>(this), track = std::move(track), use = std::move(use)]() -> QCoro::Task<> {
              if (!self)
                  co_return;
              auto loudness = self->factorFor(track);
              const float factor = co_await loudness;
              if (self)
                  use(factor);
          });
}

float LoudnessResolver::fallbackFactor(const MediaTrack &track, const QString &reason) const
{
    const float gain = float(m_context.settingsStore().settings().playback.fallbackLoudnessGainDecibels);
    logPlayback(QStringLiteral("%1 for %2; applying fallback %3 dB").arg(reason, track.title, gainText(gain)));
    return factorForGain(gain);
}

bool LoudnessResolver::setLevelingEnabled(bool enabled)
{
    if (m_context.settingsStore().settings().playback.loudnessLevelingEnabled == enabled)
        return false;
    m_context.settingsStore().update(
        [enabled](AppSettings &settings) { settings.playback.loudnessLevelingEnabled = enabled; });
    logPlayback(enabled ? QStringLiteral("Loudness leveling enabled") : QStringLiteral("Loudness leveling disabled"));
    return true;
}

bool LoudnessResolver::setFallbackGainDecibels(int decibels)
{
    const int clamped
        = std::clamp(decibels, PlaybackSettings::kMinimumFallbackGain, PlaybackSettings::kMaximumFallbackGain);
    if (m_context.settingsStore().settings().playback.fallbackLoudnessGainDecibels == clamped)
        return false;
    m_context.settingsStore().update(
        [clamped](AppSettings &settings) { settings.playback.fallbackLoudnessGainDecibels = clamped; });
    logPlayback(QStringLiteral("Fallback loudness gain set to %1 dB").arg(clamped));
    return true;
}

void LoudnessResolver::clearCache()
{
    m_gainCache.clear();
    m_missingAnalysis.clear();
}

} // namespace lunavo
