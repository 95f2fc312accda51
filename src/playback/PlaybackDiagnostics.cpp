#include "PlaybackDiagnostics.h"

#include "core/PlexLog.h"

#include <QStringList>
#include <QUrlQuery>

namespace lunavo::playback {

void logPlayback(const QString &message) { PlexLog::debug(message, PlexLog::LogCategory::playback); }

QString percentText(double fraction)
{
    const double percent = fraction * 100;
    if (!std::isfinite(percent))
        return QStringLiteral("unknown");
    return QString::asprintf("%.2f%%", percent);
}

QString tokenText(const QUuid &token) { return token.toString(QUuid::WithoutBraces).toLower(); }

QString sourceName(PlaybackDurationSource source)
{
    switch (source) {
    case PlaybackDurationSource::plexTrack: return QStringLiteral("plexTrack");
    case PlaybackDurationSource::trackMetadata: return QStringLiteral("trackMetadata");
    case PlaybackDurationSource::avPlayerItem: return QStringLiteral("avPlayerItem");
    case PlaybackDurationSource::avAsset: return QStringLiteral("avAsset");
    case PlaybackDurationSource::fallback: return QStringLiteral("fallback");
    }
    return {};
}

QString describeDuration(const std::optional<ResolvedPlaybackDuration> &duration)
{
    if (!duration)
        return QStringLiteral("nil");
    return formattedTimestamp(duration->seconds) + QStringLiteral(" source=") + sourceName(duration->source);
}

QString formattedTimestamp(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        return QStringLiteral("unknown");
    const qint64 milliseconds = qint64(std::llround(seconds * 1000.0));
    const qint64 minutes = milliseconds / 60000;
    const qint64 secs = milliseconds / 1000 - minutes * 60;
    return QString::asprintf("%d:%02d.%03d (%.3fs)", int(minutes), int(secs), int(milliseconds % 1000),
                             seconds == 0 ? 0.0 : seconds);
}

QString formattedTimeRanges(const std::optional<QList<MediaTimeRange>> &ranges)
{
    if (!ranges || ranges->isEmpty())
        return QStringLiteral("[]");
    QStringList parts;
    for (const auto &range : *ranges)
        parts.append(QStringLiteral("[%1 -> %2]").arg(formattedTimestamp(range.startSeconds),
                                                      formattedTimestamp(range.startSeconds + range.durationSeconds)));
    return parts.join(QStringLiteral(", "));
}

std::optional<double> firstTimeRangeStartSeconds(const std::optional<QList<MediaTimeRange>> &ranges)
{
    if (!ranges || ranges->isEmpty())
        return std::nullopt;
    const double start = ranges->first().startSeconds;
    if (!std::isfinite(start) || start < 0)
        return std::nullopt;
    return start;
}

namespace {
const QStringList &transportStartKeys()
{
    static const QStringList keys{QStringLiteral("offset"), QStringLiteral("start"), QStringLiteral("startTime"),
                                  QStringLiteral("startTimeOffset"), QStringLiteral("time")};
    return keys;
}

// The first query item whose name equals `key` ignoring case.
std::optional<std::pair<QString, QString>> firstQueryItem(const QList<std::pair<QString, QString>> &items, const QString &key)
{
    for (const auto &item : items)
        if (item.first.compare(key, Qt::CaseInsensitive) == 0)
            return item;
    return std::nullopt;
}

std::optional<QList<std::pair<QString, QString>>> queryItems(const QUrl &url)
{
    if (!url.isValid() || !url.hasQuery())
        return std::nullopt;
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    if (items.isEmpty())
        return std::nullopt;
    return items;
}
} // namespace

std::optional<double> transportStartSeconds(const QUrl &streamURL)
{
    const auto items = queryItems(streamURL);
    if (!items)
        return std::nullopt;
    for (const QString &key : transportStartKeys()) {
        const auto item = firstQueryItem(*items, key);
        if (!item || item->second.isEmpty())
            continue;
        bool ok = false;
        const double value = item->second.toDouble(&ok);
        if (!ok || !std::isfinite(value) || value <= 0)
            continue;
        if (key.compare(QStringLiteral("time"), Qt::CaseInsensitive) == 0 && value > 1000)
            return value / 1000.0;
        return value;
    }
    return std::nullopt;
}

QString transportStartDescription(const QUrl &streamURL)
{
    if (const auto items = queryItems(streamURL)) {
        for (const QString &key : transportStartKeys()) {
            const auto item = firstQueryItem(*items, key);
            if (item && !item->second.isEmpty())
                return QStringLiteral("query %1=%2").arg(item->first, item->second);
        }
    }
    return QStringLiteral("stream URL");
}

} // namespace lunavo::playback
