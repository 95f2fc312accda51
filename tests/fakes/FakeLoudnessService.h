#pragma once

#include "core/Errors.h"
#include "fakes/StubMediaService.h"

#include <QCoroSignal>
#include <QHash>
#include <QSet>
#include <QStringList>

namespace lunavo::testing {

// A backend whose loudness answers the test decides: a gain, none, a failure, or a wait.
class LoudnessService : public StubMediaService {
    Q_OBJECT
public:
    QCoro::Task<std::optional<float>> fetchLoudnessGain(MediaTrack track) override
    {
        const QString ratingKey = track.reportingKey();
        requested.append(ratingKey);
        if (held.contains(ratingKey)) {
            auto release = qCoro(this, &LoudnessService::released);
            co_await release;
        }
        if (failing.contains(ratingKey))
            throw NetworkError(NetworkError::Code::timedOut);
        if (failingOddly.contains(ratingKey))
            throw 42; // not a std::exception
        co_return gains.value(ratingKey);
    }

    QHash<QString, std::optional<float>> gains;
    QSet<QString> failing;
    QSet<QString> failingOddly;
    QSet<QString> held;
    QStringList requested;

Q_SIGNALS:
    void released();
};

} // namespace lunavo::testing
