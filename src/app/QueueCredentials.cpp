#include "QueueCredentials.h"

#include "core/Http.h"
#include "navidrome/NavidromeService.h"
#include "plex/PlexService.h"

namespace lunavo {

namespace {

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(-1) == b.port(-1);
}

} // namespace

QueueCredentials::QueueCredentials(const MediaService *service, std::optional<PlexServer> plexServer)
    : m_service(service), m_plexServer(std::move(plexServer))
{
    if (const auto *plex = qobject_cast<const PlexService *>(service); plex && m_plexServer) {
        m_plexToken = m_plexServer->accessToken;
        if (!m_plexToken && plex->authService())
            m_plexToken = plex->authService()->authToken();
    }
}

MediaTrack QueueCredentials::applied(MediaTrack track) const
{
    track.streamURL = appliedTo(track.streamURL);
    if (track.artworkURL)
        track.artworkURL = appliedTo(*track.artworkURL);
    return track;
}

QUrl QueueCredentials::appliedTo(const QUrl &url) const
{
    if (url.isLocalFile() || !url.isValid())
        return url;
    if (m_plexToken) {
        if (!sameOrigin(url, m_plexServer->baseURL))
            return url;
        QList<std::pair<QString, QString>> items = http::queryItems(http::strippingCredentials(url));
        items.append({QStringLiteral("X-Plex-Token"), *m_plexToken});
        return http::withQuery(url, items);
    }
    if (const auto *navidrome = qobject_cast<const NavidromeService *>(m_service)) {
        const SubsonicClient &client = navidrome->client();
        if (!sameOrigin(url, client.baseURL()))
            return url;
        QString endpoint = url.path().section(QLatin1Char('/'), -1);
        if (endpoint.endsWith(QLatin1String(".view")))
            endpoint.chop(5);
        QString id;
        for (const auto &[name, value] : http::queryItems(url)) {
            if (name == QLatin1String("id"))
                id = value;
        }
        if (id.isEmpty())
            return url;
        if (endpoint == QLatin1String("stream"))
            return client.streamURL(id);
        if (endpoint == QLatin1String("getCoverArt"))
            return client.coverArtURL(id);
    }
    return url;
}

} // namespace lunavo
