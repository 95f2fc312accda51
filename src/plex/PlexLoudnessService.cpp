/*
 * Works out a playback gain from a track's metadata and builds the requests that report listening
 * to the server. For the gain, the metadata is fetched and decoded on a worker, where an audio
 * stream is picked, its gain clamped and then lowered if the peak leaves too little headroom. The
 * request coroutines are free functions that hold their arguments by value, so they do not depend
 * on the service object once started. The timeline address is built here but not sent.
 */
#include "PlexLoudnessService.h"

#include "PlexContentService.h"
#include "PlexJson.h"
#include "PlexURLs.h"
#include "core/Worker.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace lunavo {

using plexjson::objectArray;

std::optional<QJsonObject> PlexLoudnessService::selectedAudioStream(const QJsonObject &track)
{
    for (const QJsonObject &media : objectArray(track, {"Media", "media"})) {
        for (const QJsonObject &part : objectArray(media, {"Part", "part"})) {
            std::optional<QJsonObject> firstAudio;
            for (const QJsonObject &stream : objectArray(part, {"Stream", "stream"})) {
                // string() gives "2" for the number 2 and for the text "2", so both forms match. A
                // stream without the key yields none and is skipped.
                if (plexjson::string(stream, {"streamType"}) != u"2"_s)
                    continue;
                // A selected flag of true, 1 or "1" reads as "1" here. Such a stream wins over an
                // audio stream listed before it in the same part.
                if (plexjson::string(stream, {"selected"}) == u"1"_s)
                    return stream;
                if (!firstAudio)
                    firstAudio = stream;
            }
            // The search ends at the first part with an audio stream, so a selected stream in a
            // later part is not reached.
            if (firstAudio)
                return firstAudio;
        }
    }
    return std::nullopt;
}

std::optional<float> PlexLoudnessService::gainFromMetadata(const QByteArray &body)
{
    const QJsonObject container = PlexNetworkClient::mediaContainer(body);
    QList<QJsonObject> items = objectArray(container, {"Metadata", "metadata", "Track", "track"});
    // objectArray() stops at the first key that holds an array, so an empty "Metadata" hides a
    // filled "Track". This second lookup finds it.
    if (items.isEmpty())
        items = objectArray(container, {"Track", "track"});
    if (items.isEmpty())
        return std::nullopt;
    const std::optional<QJsonObject> stream = selectedAudioStream(items.first());
    if (!stream)
        return std::nullopt;
    std::optional<float> gain = plexjson::floatValue(*stream, {"gain"});
    if (!gain)
        return std::nullopt;
    // The clamp comes before the peak limit, and a gain lowered by the peak is not clamped again.
    gain = std::min(std::max(*gain, kMinimumGain), kMaximumGain);
    const std::optional<float> peak = plexjson::floatValue(*stream, {"peak", "albumPeak"});
    // A missing, zero or negative peak leaves the gain alone, since the logarithm below needs a
    // positive value.
    if (peak && *peak > 0.0f) {
        // The decibels left before the peak reaches full scale. A peak of 1.0 leaves 0, so a gain
        // of 3 becomes 0; a peak of 0.5 leaves about 6.02, and the 3 stays.
        const float headroom = 20.0f * std::log10(1.0f / *peak);
        if (headroom < *gain)
            gain = headroom;
    }
    return gain;
}

namespace {
QCoro::Task<std::optional<float>> loudnessGain(PlexNetworkClient client, PlexServer server, QString ratingKey,
                                               QString userToken, CancelToken cancel)
{
    const QString token = PlexContentService::requestToken(server, userToken);
    const QUrl url = plexEndpointURL(server.baseURL, u"library/metadata/"_s + ratingKey);
    QByteArray body = co_await client.request(url, token, "GET", cancel);
    // Parsing runs on a worker, and the body is moved there instead of copied.
    std::optional<float> gain
        = co_await decodeOnWorker(std::move(body), &PlexLoudnessService::gainFromMetadata, cancel);
    co_return gain;
}

QCoro::Task<> scrobble(PlexNetworkClient client, PlexServer server, QString ratingKey, QString userToken,
                       CancelToken cancel)
{
    const QString token = PlexContentService::requestToken(server, userToken);
    const QUrl url = plexEndpointURL(server.baseURL, u":/scrobble"_s,
                                     {{u"identifier"_s, u"com.plexapp.plugins.library"_s}, {u"key"_s, ratingKey}});
    // The response body is dropped, so the caller learns that the request ended or receives what
    // it threw.
    co_await client.request(url, token, "PUT", cancel);
}
} // namespace

QCoro::Task<std::optional<float>> PlexLoudnessService::fetchLoudnessGain(PlexServer server, QString ratingKey,
                                                                         QString userToken, CancelToken cancel) const
{
    // Not a coroutine itself: the client is copied into the task, which can therefore outlive this
    // service.
    return loudnessGain(m_client, std::move(server), std::move(ratingKey), std::move(userToken), std::move(cancel));
}

QCoro::Task<> PlexTimelineService::markTrackListened(PlexServer server, QString ratingKey, QString userToken,
                                                     CancelToken cancel) const
{
    return scrobble(m_client, std::move(server), std::move(ratingKey), std::move(userToken), std::move(cancel));
}

QUrl PlexTimelineService::timelineURL(const PlexServer &server, const QString &ratingKey,
                                      std::optional<qint64> playQueueID, const std::optional<QString> &playQueueItemID,
                                      PlaybackState state, qint64 positionMilliseconds, qint64 durationMilliseconds)
{
    // For the rating key 42, "key" holds the path /library/metadata/42 while "ratingKey" holds the
    // bare 42. Negative times are raised to zero, so a position of -250 is sent as 0.
    QueryItems query{{u"identifier"_s, u"com.plexapp.plugins.library"_s},
                     {u"key"_s, u"/library/metadata/"_s + ratingKey},
                     {u"ratingKey"_s, ratingKey},
                     {u"state"_s, toString(state)},
                     {u"time"_s, QString::number(std::max<qint64>(positionMilliseconds, 0))},
                     {u"duration"_s, QString::number(std::max<qint64>(durationMilliseconds, 0))},
                     {u"type"_s, u"music"_s}};
    // The queue id goes out in two forms: 7 gives playQueueID 7 and containerKey /playQueues/7.
    // Without a queue neither is sent.
    if (playQueueID) {
        query.append({u"playQueueID"_s, QString::number(*playQueueID)});
        query.append({u"containerKey"_s, u"/playQueues/"_s + QString::number(*playQueueID)});
    }
    if (playQueueItemID)
        query.append({u"playQueueItemID"_s, *playQueueItemID});
    return plexEndpointURL(server.baseURL, u":/timeline"_s, query);
}

} // namespace lunavo
