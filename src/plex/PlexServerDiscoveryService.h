#pragma once

#include "PlexNetworkClient.h"
#include "core/PlexRecords.h"

#include <QCoroTask>
#include <QList>
#include <QUrl>

namespace lunavo {

// The account's Plex Media Servers and a server's music libraries. A plain value that
// keeps nothing between calls.
class PlexServerDiscoveryService {
public:
    explicit PlexServerDiscoveryService(PlexNetworkClient client,
                                        QUrl accountService = QUrl(QStringLiteral("https://plex.tv")))
        : m_client(std::move(client)), m_accountService(std::move(accountService))
    {
    }

    const PlexNetworkClient &client() const { return m_client; }

    // One server per id (the first in the answer), each with its best connection, sorted by name.
    QCoro::Task<QList<PlexServer>> fetchServers(QString userToken, CancelToken cancel = CancelToken()) const;
    // The server's music sections, sorted by title; asked with the server's own access token
    // when it has one, else the account token.
    QCoro::Task<QList<PlexMusicLibrary>> fetchMusicLibraries(PlexServer server, QString userToken,
                                                             CancelToken cancel = CancelToken()) const;

    // The readers of the two answers.
    static QList<PlexServer> serversFromResources(const QByteArray &body);
    static QList<PlexMusicLibrary> musicLibrariesFromSections(const QByteArray &body);

private:
    PlexNetworkClient m_client;
    QUrl m_accountService;
};

} // namespace lunavo
