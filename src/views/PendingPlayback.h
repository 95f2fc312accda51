#pragma once

#include <QString>
#include <optional>

// Which element pulses while a play request loads: its key equals the queue manager's
// pending id and, for album tiles of a section, the pending source names that section.
namespace lunavo::pending {

inline QString albumKey(const QString &id) { return QStringLiteral("album-") + id; }
inline QString playlistKey(const QString &id) { return QStringLiteral("playlist-") + id; }
inline QString stationKey(const QString &id) { return QStringLiteral("station-") + id; }
inline QString trackKey(const QString &id) { return QStringLiteral("track-") + id; }
inline QString recommendationKey(const QString &id) { return QStringLiteral("recommendation-") + id; }

// An absent pending id never matches; when `requiredSource` is given, an absent or other
// pending source never matches either.
inline bool isPending(const std::optional<QString> &pendingID, const std::optional<QString> &pendingSource,
                      const QString &key, const std::optional<QString> &requiredSource = std::nullopt)
{
    if (!pendingID || *pendingID != key)
        return false;
    return !requiredSource || (pendingSource && *pendingSource == *requiredSource);
}

} // namespace lunavo::pending
