#pragma once

#include "platform/MediaPlayer.h"
#include "playback/PlaybackTypes.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <cmath>
#include <optional>

// The formats every playback log line shares, and the stream URL's transport start
// (the offset a server-side seek put into the URL), which the engine both logs and uses.
namespace lunavo::playback {

void logPlayback(const QString &message);

// "m:ss.mmm (s.sssS)", or "unknown" for a time that is no time.
QString formattedTimestamp(double seconds);
QString formattedTimeRanges(const std::optional<QList<MediaTimeRange>> &ranges);
std::optional<double> firstTimeRangeStartSeconds(const std::optional<QList<MediaTimeRange>> &ranges);
std::optional<double> transportStartSeconds(const QUrl &streamURL);
QString transportStartDescription(const QUrl &streamURL);
QString sourceName(PlaybackDurationSource source);
// "12.34%", or "unknown".
QString percentText(double fraction);
QString tokenText(const QUuid &token);
// "nil", or the timestamp and its source.
QString describeDuration(const std::optional<ResolvedPlaybackDuration> &duration);

// A length or position worth using: finite and above zero.
inline bool isUsable(double seconds) { return std::isfinite(seconds) && seconds > 0; }

} // namespace lunavo::playback
