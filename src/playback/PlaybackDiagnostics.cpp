#include "PlaybackDiagnostics.h"

#include "core/Log.h"

#include <QStringList>
#include <QUrlQuery>

namespace lunavo::playback {

void logPlayback(const QString &message) { qCDebug(lcPlayback, "%s", qUtf8Printable(message)); }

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
    case PlaybackDurationSource::playerItem: return QStringLiteral("playerItem");
    case PlaybackDurationSource::streamQuery: return QStringLiteral("streamQuery");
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
        parts.append(QStringLiteral("[%1 -> %2]")
                         .arg(formattedTimestamp(range.startSeconds),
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
std::optional<std::pair<QString, QString>> firstQueryItem(const QList<std::pair<QString, QString>> &items,
                                                          const QString &key)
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

QString durationSourceText(const std::optional<ResolvedPlaybackDuration> &resolved)
{
    return resolved ? sourceName(resolved->source) : QStringLiteral("nil");
}

namespace {

QString optionalTimestamp(std::optional<double> value)
{
    return value ? formattedTimestamp(*value) : QStringLiteral("none");
}

} // namespace

QString seekRequestLine(const QString &prefix, const PlaybackLineContext &context, double progress,
                        const ResolvedPlaybackDuration &duration, const Player *player)
{
    const auto item = player ? player->currentItem() : nullptr;
    const int status = item ? int(item->status()) : -1;
    const double itemDuration = item ? item->durationSeconds() : -1;
    const double currentTime = player ? player->currentTimeSeconds() : -1;
    const auto loaded = item ? std::optional(item->loadedTimeRanges()) : std::nullopt;
    const auto seekable = item ? std::optional(item->seekableTimeRanges()) : std::nullopt;
    return QStringLiteral("%1 %2: itemID=%3, token=%4, progress=%5, resolvedDuration=%6, durationSource=%7, "
                          "playerStatus=%8, itemDuration=%9, currentTime=%10, transportStart=%11, "
                          "loadedTimeRanges=%12, seekableTimeRanges=%13")
        .arg(prefix, context.title, context.trackID, tokenText(context.token), percentText(progress),
             formattedTimestamp(duration.seconds), sourceName(duration.source), QString::number(status),
             formattedTimestamp(itemDuration), formattedTimestamp(currentTime),
             optionalTimestamp(context.transportStart), formattedTimeRanges(loaded), formattedTimeRanges(seekable));
}

QString seekCompletedLine(const PlaybackLineContext &context, double logicalPosition, double rawPosition,
                          const PlayerItem *item)
{
    const auto loaded = item ? std::optional(item->loadedTimeRanges()) : std::nullopt;
    const auto seekable = item ? std::optional(item->seekableTimeRanges()) : std::nullopt;
    return QStringLiteral("Seek completed %1: logical %2, rawPlayer %3, transportStart=%4, loadedStart=%5, "
                          "seekableStart=%6, duration %7, durationSource %8")
        .arg(context.title, formattedTimestamp(logicalPosition), formattedTimestamp(rawPosition),
             optionalTimestamp(context.transportStart), optionalTimestamp(firstTimeRangeStartSeconds(loaded)),
             optionalTimestamp(firstTimeRangeStartSeconds(seekable)), formattedTimestamp(context.duration),
             durationSourceText(context.resolved));
}

QString ignoredSeekLine(const PlaybackLineContext &context, bool canSeek)
{
    return QStringLiteral("Ignored seek for %1: canSeek=%2, duration %3, durationSource %4")
        .arg(context.title, canSeek ? QStringLiteral("true") : QStringLiteral("false"),
             formattedTimestamp(context.duration), durationSourceText(context.resolved));
}

QString queuedSeekLine(const PlaybackLineContext &context, double progress, const Player *player)
{
    if (context.resolved && context.resolved->seconds > 0)
        return seekRequestLine(QStringLiteral("Queued seek"), context, progress, *context.resolved, player);
    return QStringLiteral("Queued seek for %1 while duration is unresolved: requestedProgress=%2")
        .arg(context.title, percentText(progress));
}

std::optional<QString> overrunLine(const PlaybackLineContext &context, double rawPosition, double logicalPosition)
{
    if (!std::isfinite(rawPosition) || !(context.duration > 0) || !(rawPosition > context.duration + 0.5))
        return std::nullopt;
    return QStringLiteral("Playback exceeded known duration for %1: rawPlayer %2, logical %3, known duration %4, "
                          "durationSource=%5, itemID=%6, token=%7")
        .arg(context.title, formattedTimestamp(rawPosition), formattedTimestamp(logicalPosition),
             formattedTimestamp(context.duration), durationSourceText(context.resolved), context.trackID,
             tokenText(context.token));
}

QString staleDurationLine(const QString &itemID, const ResolvedPlaybackDuration &candidate, const QUuid &token,
                          const QString &currentItemID, const QUuid &currentToken)
{
    return QStringLiteral(
               "Ignored stale duration result for %1: new=%2 source=%3, token=%4, currentItem=%5, currentToken=%6")
        .arg(itemID, formattedTimestamp(candidate.seconds), sourceName(candidate.source), tokenText(token),
             currentItemID, tokenText(currentToken));
}

QString durationUpdateLine(const QString &itemID, const ResolvedPlaybackDuration &candidate,
                           const std::optional<ResolvedPlaybackDuration> &previous, const QUuid &token)
{
    return QStringLiteral("Duration update for %1: new=%2 source=%3, previous=%4, token=%5")
        .arg(itemID, formattedTimestamp(candidate.seconds), sourceName(candidate.source), describeDuration(previous),
             tokenText(token));
}

QString durationMismatchLine(const QString &itemID, const ResolvedPlaybackDuration &candidate,
                             const ResolvedPlaybackDuration &held, double mismatch, const QUuid &token)
{
    return QStringLiteral("Ignored AV duration for %1: new=%2 source=%3, existing=%4 source=%5, mismatch=%6, token=%7")
        .arg(itemID, formattedTimestamp(candidate.seconds), sourceName(candidate.source),
             formattedTimestamp(held.seconds), sourceName(held.source), percentText(mismatch), tokenText(token));
}

QString startingDurationLine(const QString &title, const std::optional<ResolvedPlaybackDuration> &starting)
{
    if (!starting)
        return QStringLiteral("No duration available yet for %1").arg(title);
    if (starting->source == PlaybackDurationSource::fallback)
        return QStringLiteral("Loaded fallback item duration for %1: %2")
            .arg(title, formattedTimestamp(starting->seconds));
    return QStringLiteral("Loaded metadata duration for %1: %2 source=%3")
        .arg(title, formattedTimestamp(starting->seconds), sourceName(starting->source));
}

QString observedDurationLine(const QString &title, double itemSeconds)
{
    if (isUsable(itemSeconds))
        return QStringLiteral("Observed player item duration for %1: %2").arg(title, formattedTimestamp(itemSeconds));
    return QStringLiteral("Player item duration unavailable for %1").arg(title);
}

QString pausedLine(const QString &title, const QString &why)
{
    return QStringLiteral("Playback of %1 paused: %2").arg(title, why);
}

QString couldNotPlayLine(const QString &title, const QString &reason)
{
    return QStringLiteral("Could not play %1: %2").arg(title, reason);
}

std::optional<QString> transportStartLine(const QString &title, const QUrl &streamURL)
{
    const auto start = transportStartSeconds(streamURL);
    if (!start)
        return std::nullopt;
    return QStringLiteral("Detected stream transport start for %1: %2 from %3")
        .arg(title, formattedTimestamp(*start), transportStartDescription(streamURL));
}

QString assetDurationLine(const QString &title, double seconds)
{
    return QStringLiteral("Loaded asset duration for %1: %2 source=streamQuery")
        .arg(title, formattedTimestamp(seconds));
}

QString serverAnswersLine(const QString &title, double position)
{
    return QStringLiteral("The server of %1 answers again; resuming at %2").arg(title, formattedTimestamp(position));
}

} // namespace lunavo::playback
