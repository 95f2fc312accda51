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

// What every seek and timing line says of the playback it tells about.
struct PlaybackLineContext {
    QString title;
    QString trackID;
    QUuid token;
    // The published length, and the length found and its source.
    double duration = 0;
    std::optional<ResolvedPlaybackDuration> resolved;
    std::optional<double> transportStart;
};

// "nil", or the name of the found length's source.
QString durationSourceText(const std::optional<ResolvedPlaybackDuration> &resolved);
// "<prefix> <title>: itemID=..., token=..., ...": a seek asked for and what the player holds.
QString seekRequestLine(const QString &prefix, const PlaybackLineContext &context, double progress,
                        const ResolvedPlaybackDuration &duration, const Player *player);
// A seek that waits: the seek line "Queued seek ..." once the length is known, else "Queued
// seek for <title> while duration is unresolved: ...".
QString queuedSeekLine(const PlaybackLineContext &context, double progress, const Player *player);
QString seekCompletedLine(const PlaybackLineContext &context, double logicalPosition, double rawPosition,
                          const PlayerItem *item);
QString ignoredSeekLine(const PlaybackLineContext &context, bool canSeek);
// None unless the player's time runs more than half a second past the known length.
std::optional<QString> overrunLine(const PlaybackLineContext &context, double rawPosition, double logicalPosition);
QString staleDurationLine(const QString &itemID, const ResolvedPlaybackDuration &candidate, const QUuid &token,
                          const QString &currentItemID, const QUuid &currentToken);
QString durationUpdateLine(const QString &itemID, const ResolvedPlaybackDuration &candidate,
                           const std::optional<ResolvedPlaybackDuration> &previous, const QUuid &token);
QString durationMismatchLine(const QString &itemID, const ResolvedPlaybackDuration &candidate,
                             const ResolvedPlaybackDuration &held, double mismatch, const QUuid &token);

// What a track starts with: "Loaded metadata duration ...", "Loaded fallback item duration
// ..." or "No duration available yet ...".
QString startingDurationLine(const QString &title, const std::optional<ResolvedPlaybackDuration> &starting);
// What the player item itself says of its length.
QString observedDurationLine(const QString &title, double itemSeconds);

// "Playback of <title> paused: <why>".
QString pausedLine(const QString &title, const QString &why);
// "Could not play <title>: <reason>".
QString couldNotPlayLine(const QString &title, const QString &reason);
// None for a stream URL without a transport start.
std::optional<QString> transportStartLine(const QString &title, const QUrl &streamURL);
QString assetDurationLine(const QString &title, double seconds);
// A lost server answers again and `title` resumes at `position`.
QString serverAnswersLine(const QString &title, double position);

// A length or position worth using: finite and above zero.
inline bool isUsable(double seconds) { return std::isfinite(seconds) && seconds > 0; }

} // namespace lunavo::playback
