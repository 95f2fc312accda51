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

// Letters, digits and "-._~": nothing to escape.
bool isPlainSegment(QStringView segment)
{
    for (QChar c : segment) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-' || u == u'.'
              || u == u'_' || u == u'~'))
            return false;
    }
    return true;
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

PlexURLResolver::PlexURLResolver(const PlexServer &server, std::optional<QString> token)
    : m_base(server.baseURL), m_token(std::move(token))
{
    if (!m_base.hasQuery() && !m_base.hasFragment()) {
        QString prefix = m_base.path(QUrl::FullyEncoded);
        while (prefix.endsWith(u'/'))
            prefix.chop(1);
        m_prefix = prefix;
        m_pathBase = m_base;
        if (m_token)
            m_pathBase.setQuery(http::encodeQuery({{u"X-Plex-Token"_s, *m_token}}), QUrl::TolerantMode);
    }
}

QUrl PlexURLResolver::build(QStringView relative) const
{
    if (m_prefix) {
        // The common case: the base URL with a new path and the token query.
        QString text;
        text.reserve(m_prefix->size() + relative.size() + 1);
        text.append(*m_prefix);
        bool appended = false;
        for (QStringView segment : relative.split(u'/', Qt::SkipEmptyParts)) {
            text.append(u'/');
            if (isPlainSegment(segment))
                text.append(segment);
            else
                text.append(QString::fromLatin1(QUrl::toPercentEncoding(segment.toString(), kSegmentSafe)));
            appended = true;
        }
        QUrl url = m_pathBase;
        if (appended)
            url.setPath(text, QUrl::TolerantMode);
        if (url.isValid())
            return url;
    }
    const QUrl url = appendingPathSegments(m_base, relative);
    if (!m_token)
        return url;
    QueryItems items = http::queryItems(url);
    items.append({u"X-Plex-Token"_s, *m_token});
    const QUrl withToken = http::withQuery(url, items);
    return withToken.isValid() ? withToken : url;
}

QUrl PlexURLResolver::resolved(const QString &path) const
{
    if (isAbsoluteHttp(path))
        if (const auto url = parsedAbsolute(path))
            return *url;
    QStringView relative(path);
    if (relative.startsWith(u'/'))
        relative = relative.mid(1);
    return build(relative);
}

QUrl PlexURLResolver::stream(const QString &path) const
{
    if (isAbsoluteHttp(path))
        return parsedAbsolute(path).value_or(m_base);
    return resolved(path);
}

std::optional<QUrl> PlexURLResolver::artwork(const std::optional<QString> &path) const
{
    if (!path || path->isEmpty())
        return std::nullopt;
    if (isAbsoluteHttp(*path))
        return parsedAbsolute(*path);
    // Tracks of one album share their artwork.
    const auto cached = m_artworkCache.constFind(*path);
    if (cached != m_artworkCache.constEnd())
        return *cached;
    const QUrl url = resolved(*path);
    m_artworkCache.insert(*path, url);
    return url;
}

QUrl plexResolvedURL(const QString &path, const PlexServer &server, const std::optional<QString> &token)
{
    return PlexURLResolver(server, token).resolved(path);
}

QUrl plexStreamURL(const QString &path, const PlexServer &server, const std::optional<QString> &token)
{
    return PlexURLResolver(server, token).stream(path);
}

std::optional<QUrl> plexArtworkURL(const std::optional<QString> &path, const PlexServer &server,
                                   const std::optional<QString> &token)
{
    return PlexURLResolver(server, token).artwork(path);
}

} // namespace lunavo
