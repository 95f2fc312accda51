#pragma once

#include "core/Records.h"
#include "core/StoreContext.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <functional>

namespace lunavo {

// Turns a track's loudness analysis into a volume factor. While leveling is on it asks the
// active backend once per backend type, stream origin and lookup key, remembers gains and missing analyses
// until the cache is cleared (sign-out), and uses the configured fallback gain whenever no
// analysis is at hand. A lookup never fails: whatever the backend throws gives the fallback.
class LoudnessResolver : public QObject {
public:
    explicit LoudnessResolver(StoreContext &context, QObject *parent = nullptr);

    // The factor of the track: 1.0 while leveling is off, at most 1.0, never below 0.05.
    QCoro::Task<float> factorFor(MediaTrack track);
    // Looks the factor up in a task of its own (`label` names it in a failure's log line) and
    // hands it to `use`, unless the resolver is gone by then.
    void lookUp(MediaTrack track, QString label, std::function<void(float factor)> use);
    void clearCache();

    // The settings the factor follows, stored and logged; false when nothing changed.
    bool setLevelingEnabled(bool enabled);
    // Clamped to the settings' range.
    bool setFallbackGainDecibels(int decibels);

    // Negative gains lower the volume (never below 0.05); 0 dB or more leaves it alone.
    static float factorForGain(float gain);

private:
    float fallbackFactor(const MediaTrack &track, const QString &reason) const;

    StoreContext &m_context;
    QHash<QString, float> m_gainCache;
    QSet<QString> m_missingAnalysis;
};

} // namespace lunavo
