#include "PlexServerDiscoveryService.h"

#include "PlexJson.h"
#include "PlexURLs.h"
#include "core/Errors.h"
#include "core/Worker.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace lunavo {

namespace {

template <typename T, typename Name>
void sortByName(QList<T> &items, Name name)
{
    std::stable_sort(items.begin(), items.end(), [&name](const T &a, const T &b) {
        return plexjson::localizedCaseInsensitiveLess(name(a), name(b));
    });
}

QCoro::Task<QList<PlexServer>> fetchServersFrom(PlexNetworkClient client, QUrl accountService, QString userToken,
                                                CancelToken cancel)
{
    QUrl url = accountService;
    url.setPath(u"/api/v2/resources"_s);
    url = http::withQuery(url, {{u"includeHttps"_s, u"1"_s}, {u"includeRelay"_s, u"1"_s}});
    if (!url.isValid())
        throw NetworkError(NetworkError::Code::badURL);
    QByteArray body = co_await client.request(url, userToken, "GET", cancel);
    QList<PlexServer> servers
        = co_await decodeOnWorker(std::move(body), &PlexServerDiscoveryService::serversFromResources, cancel);
    co_return servers;
}

QCoro::Task<QList<PlexMusicLibrary>> fetchLibrariesFrom(PlexNetworkClient client, PlexServer server, QString userToken,
                                                        CancelToken cancel)
{
    const QString token = server.accessToken.value_or(userToken);
    const QUrl url = plexEndpointURL(server.baseURL, u"library/sections"_s);
    QByteArray body = co_await client.request(url, token, "GET", cancel);
    QList<PlexMusicLibrary> libraries
        = co_await decodeOnWorker(std::move(body), &PlexServerDiscoveryService::musicLibrariesFromSections, cancel);
    co_return libraries;
}

} // namespace

QCoro::Task<QList<PlexServer>> PlexServerDiscoveryService::fetchServers(QString userToken, CancelToken cancel) const
{
    return fetchServersFrom(m_client, m_accountService, std::move(userToken), std::move(cancel));
}

QCoro::Task<QList<PlexMusicLibrary>> PlexServerDiscoveryService::fetchMusicLibraries(PlexServer server,
                                                                                     QString userToken,
                                                                                     CancelToken cancel) const
{
    return fetchLibrariesFrom(m_client, std::move(server), std::move(userToken), std::move(cancel));
}

QList<PlexServer> PlexServerDiscoveryService::serversFromResources(const QByteArray &body)
{
    QList<PlexServer> servers;
    for (const QJsonObject &resource : PlexNetworkClient::resourceArray(body)) {
        const std::optional<QString> provides = plexjson::string(resource, {"provides"});
        if (!provides || !provides->contains("server"_L1, Qt::CaseSensitive))
            continue;
        const std::optional<QString> id
            = plexjson::string(resource, {"clientIdentifier", "machineIdentifier", "identifier"});
        if (!id)
            continue;
        const std::optional<QString> name = plexjson::string(resource, {"name", "device", "sourceTitle"});
        if (!name)
            continue;
        const std::optional<QUrl> baseURL
            = PlexNetworkClient::bestConnectionURL(plexjson::objectArray(resource, {"connections", "Connection"}));
        if (!baseURL)
            continue;
        PlexServer server;
        server.id = *id;
        server.name = *name;
        server.accessToken = plexjson::string(resource, {"accessToken"});
        server.baseURL = *baseURL;
        servers.append(std::move(server));
    }
    // The first resource of each id wins, whatever follows it.
    servers = deduplicate(servers);
    sortByName(servers, [](const PlexServer &server) -> const QString & { return server.name; });
    return servers;
}

QList<PlexMusicLibrary> PlexServerDiscoveryService::musicLibrariesFromSections(const QByteArray &body)
{
    QList<PlexMusicLibrary> libraries;
    const QJsonObject container = PlexNetworkClient::mediaContainer(body);
    for (const QJsonObject &section : plexjson::objectArray(container, {"Directory", "directory"})) {
        const std::optional<QString> type = plexjson::string(section, {"type"});
        if (!type || type->toLower() != "artist"_L1)
            continue;
        const std::optional<QString> key = plexjson::string(section, {"key"});
        const std::optional<QString> title = plexjson::string(section, {"title"});
        if (!key || !title)
            continue;
        PlexMusicLibrary library;
        library.id = *key;
        library.title = *title;
        library.uuid = plexjson::string(section, {"uuid"});
        libraries.append(std::move(library));
    }
    sortByName(libraries, [](const PlexMusicLibrary &library) -> const QString & { return library.title; });
    return libraries;
}

} // namespace lunavo
