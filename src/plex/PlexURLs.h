#pragma once

#include "core/PlexRecords.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>
#include <utility>

// Turning Plex server paths into absolute URLs.

namespace lunavo {

using QueryItems = QList<std::pair<QString, QString>>;

// A media-server endpoint: `baseURL` with each non-empty "/"-separated piece of `path`
// appended as one escaped path component, and `query` (in order) as its query. An empty
// query adds no "?".
QUrl plexEndpointURL(const QUrl &baseURL, const QString &path, const QueryItems &query = {});

// A server path made absolute on the server's base URL, with "X-Plex-Token" added when a
// token is given (an empty token too). "http://" and "https://" URLs come back unchanged.
QUrl plexResolvedURL(const QString &path, const PlexServer &server, const std::optional<QString> &token);
// Stream URL of a part path; an absolute URL that does not parse gives the base URL.
QUrl plexStreamURL(const QString &path, const PlexServer &server, const std::optional<QString> &token);
// Artwork URL of a path; no path, or an absolute URL that does not parse, gives none.
std::optional<QUrl> plexArtworkURL(const std::optional<QString> &path, const PlexServer &server,
                                   const std::optional<QString> &token);

} // namespace lunavo
