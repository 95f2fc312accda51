#pragma once

#include "PlexNetworkClient.h"
#include "core/PlexRecords.h"

#include <QCoroTask>
#include <QJsonObject>

namespace lunavo {

// The loudness gain of a track from the server's analysis of its audio stream. A plain value.
class PlexLoudnessService {
public:
    static constexpr float kMinimumGain = -20.0f;
    static constexpr float kMaximumGain = 6.0f;

    explicit PlexLoudnessService(PlexNetworkClient client) : m_client(std::move(client)) {}

    // Gain in dB, limited to -20...+6 dB and to the headroom below the stream's peak; none
    // when the server has no analysis for the track.
    QCoro::Task<std::optional<float>> fetchLoudnessGain(PlexServer server, QString ratingKey, QString userToken,
                                                        CancelToken cancel = CancelToken()) const;

    // The reading of one metadata answer.
    static std::optional<float> gainFromMetadata(const QByteArray &body);
    // The audio stream in use: per part, the selected audio stream, else its first one.
    static std::optional<QJsonObject> selectedAudioStream(const QJsonObject &track);

private:
    PlexNetworkClient m_client;
};

// Marks tracks played on the server. A plain value.
class PlexTimelineService {
public:
    explicit PlexTimelineService(PlexNetworkClient client) : m_client(std::move(client)) {}

    QCoro::Task<> markTrackListened(PlexServer server, QString ratingKey, QString userToken,
                                    CancelToken cancel = CancelToken()) const;

    // The ":/timeline" report of a track's playback.
    static QUrl timelineURL(const PlexServer &server, const QString &ratingKey, std::optional<qint64> playQueueID,
                            const std::optional<QString> &playQueueItemID, PlaybackState state,
                            qint64 positionMilliseconds, qint64 durationMilliseconds);

private:
    PlexNetworkClient m_client;
};

} // namespace lunavo
