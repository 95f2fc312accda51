#pragma once

#include "core/PlexRecords.h"

#include <QHash>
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

// Resolves many server paths of one answer against one server and token; repeated paths
// (the album artwork of every track) are built once.
class PlexURLResolver {
public:
    PlexURLResolver(const PlexServer &server, std::optional<QString> token);

    QUrl resolved(const QString &path) const;
    QUrl stream(const QString &path) const;
    std::optional<QUrl> artwork(const std::optional<QString> &path) const;

private:
    QUrl build(QStringView relative) const;

    QUrl m_base;
    std::optional<QString> m_token;
    // The base URL's encoded path without a trailing "/", when it has no query or fragment.
    std::optional<QString> m_prefix;
    // With the prefix: the base URL carrying the token query, so only the path changes per URL.
    QUrl m_pathBase;
    mutable QHash<QString, QUrl> m_artworkCache;
};

// A server path made absolute on the server's base URL, with "X-Plex-Token" added when a
// token is given (an empty token too). "http://" and "https://" URLs come back unchanged.
QUrl plexResolvedURL(const QString &path, const PlexServer &server, const std::optional<QString> &token);
// Stream URL of a part path; an absolute URL that does not parse gives the base URL.
QUrl plexStreamURL(const QString &path, const PlexServer &server, const std::optional<QString> &token);
// Artwork URL of a path; no path, an empty one, or an absolute URL that does not parse gives none.
std::optional<QUrl> plexArtworkURL(const std::optional<QString> &path, const PlexServer &server,
                                   const std::optional<QString> &token);

} // namespace lunavo
