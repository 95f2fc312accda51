/*
 * Signs a track's addresses with current credentials: the constructor settles once whether a Plex
 * token applies, and each address then takes either that token or the backend's own signing.
 */
#include "QueueCredentials.h"

#include "core/Http.h"
#include "core/MediaService.h"

namespace lunavo {

QueueCredentials::QueueCredentials(MediaService *service, std::optional<PlexServer> plexServer)
    : m_service(service), m_plexServer(std::move(plexServer))
{
    // Both a server-library home and a selected server are required, so a set token implies
    // m_plexServer has a value, which appliedTo relies on. The server's own token goes before the
    // account's.
    if (const ServerLibraryHome *home = service ? service->serverLibraryHome() : nullptr; home && m_plexServer) {
        m_plexToken = m_plexServer->accessToken;
        if (!m_plexToken)
            m_plexToken = home->accountToken();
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
        if (!http::sameOrigin(url, m_plexServer->baseURL))
            return url;
        QList<std::pair<QString, QString>> items = http::queryItems(http::strippingCredentials(url));
        items.append({QStringLiteral("X-Plex-Token"), *m_plexToken});
        return http::withQuery(url, items);
    }
    return m_service ? m_service->withCurrentCredentials(url) : url;
}

} // namespace lunavo
