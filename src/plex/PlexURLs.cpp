#include "PlexURLs.h"

#include "core/Http.h"

using namespace Qt::StringLiterals;

namespace lunavo {

namespace {

// Characters that may stand unescaped in one path segment besides the unreserved ones.
const QByteArray kSegmentSafe = QByteArrayLiteral("!$&'()*+,;=:@");

QUrl appendingPathSegments(QUrl url, QStringView path)
{
    QString encoded = url.path(QUrl::FullyEncoded);
    bool appended = false;
    for (QStringView segment : path.split(u'/', Qt::SkipEmptyParts)) {
        if (!encoded.endsWith(u'/'))
            encoded.append(u'/');
        encoded.append(QString::fromLatin1(QUrl::toPercentEncoding(segment.toString(), kSegmentSafe)));
        appended = true;
    }
    if (appended)
        url.setPath(encoded, QUrl::TolerantMode);
    return url;
}

bool isAbsoluteHttp(const QString &path) { return path.startsWith("http://"_L1) || path.startsWith("https://"_L1); }

std::optional<QUrl> parsedAbsolute(const QString &path)
{
    const QUrl url(path, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

QUrl plexEndpointURL(const QUrl &baseURL, const QString &path, const QueryItems &query)
{
    const QUrl url = appendingPathSegments(baseURL, path);
    if (query.isEmpty())
        return url;
    const QUrl withQuery = http::withQuery(url, query);
    return withQuery.isValid() ? withQuery : url;
}

QUrl plexResolvedURL(const QString &path, const PlexServer &server, const std::optional<QString> &token)
{
    if (isAbsoluteHttp(path))
        if (const auto url = parsedAbsolute(path))
            return *url;
    QStringView relative(path);
    if (relative.startsWith(u'/'))
        relative = relative.mid(1);
    const QUrl url = appendingPathSegments(server.baseURL, relative);
    if (!token)
        return url;
    QueryItems items = http::queryItems(url);
    items.append({u"X-Plex-Token"_s, *token});
    const QUrl withToken = http::withQuery(url, items);
    return withToken.isValid() ? withToken : url;
}

QUrl plexStreamURL(const QString &path, const PlexServer &server, const std::optional<QString> &token)
{
    if (isAbsoluteHttp(path))
        return parsedAbsolute(path).value_or(server.baseURL);
    return plexResolvedURL(path, server, token);
}

std::optional<QUrl> plexArtworkURL(const std::optional<QString> &path, const PlexServer &server,
                                   const std::optional<QString> &token)
{
    if (!path)
        return std::nullopt;
    if (isAbsoluteHttp(*path))
        return parsedAbsolute(*path);
    return plexResolvedURL(*path, server, token);
}

} // namespace lunavo
