#include "FakePlexServers.h"

using namespace Qt::StringLiterals;

namespace lunavo::testing {

namespace {

std::optional<QString> tokenOf(const RecordedRequest &request)
{
    if (const auto header = request.header("X-Plex-Token"))
        return QString::fromUtf8(*header);
    return request.query(u"X-Plex-Token"_s);
}

FakeReply accountUnauthorized()
{
    return FakeReply::json(QJsonDocument(
                               QJsonObject{{u"errors"_s,
                                            QJsonArray{QJsonObject{{u"code"_s, 1001},
                                                                   {u"message"_s, u"User could not be authenticated"_s},
                                                                   {u"status"_s, 401}}}}}),
                           401);
}

} // namespace

FakePlexAccountService::FakePlexAccountService(QObject *parent, quint16 port) : FakeHttpServer(parent, port)
{
    user = QJsonObject{{u"id"_s, 13692262},
                       {u"uuid"_s, u"9a0bd5b1c2f3e4d5"_s},
                       {u"username"_s, u"listener"_s},
                       {u"title"_s, u"Listener Title"_s},
                       {u"email"_s, u"listener@example.invalid"_s},
                       {u"authToken"_s, u"account-token-1"_s}};

    route("POST", u"/api/v2/pins"_s, [this](const RecordedRequest &, const QRegularExpressionMatch &) {
        const qint64 id = m_nextPinID++;
        return FakeReply::json(QJsonDocument(pinDocument(id, QJsonValue::Null)), 201);
    });
    route("GET", u"/api/v2/pins/(\\d+)"_s,
          [this](const RecordedRequest &request, const QRegularExpressionMatch &match) {
              const qint64 id = match.captured(1).toLongLong();
              if (id >= m_nextPinID || request.query(u"code"_s) != codeForPin(id))
                  return FakeReply::json(QJsonDocument(QJsonObject{
                                             {u"errors"_s,
                                              QJsonArray{QJsonObject{{u"code"_s, 1020},
                                                                     {u"message"_s, u"Code not found or expired"_s},
                                                                     {u"status"_s, 404}}}}}),
                                         404);
              ++m_pinChecks;
              const bool authorized = pollsUntilAuthorized >= 0 && m_pinChecks >= pollsUntilAuthorized;
              return FakeReply::json(
                  QJsonDocument(pinDocument(id, authorized ? QJsonValue(issuedToken) : QJsonValue::Null)));
          });
    route("GET", u"/api/v2/user"_s, [this](const RecordedRequest &request, const QRegularExpressionMatch &) {
        const auto token = tokenOf(request);
        if (!token || !acceptedTokens.contains(*token))
            return accountUnauthorized();
        return FakeReply::json(QJsonDocument(user));
    });
    route("GET", u"/api/v2/resources"_s, [this](const RecordedRequest &request, const QRegularExpressionMatch &) {
        const auto token = tokenOf(request);
        if (!token || !acceptedTokens.contains(*token))
            return accountUnauthorized();
        return FakeReply::json(QJsonDocument(resources));
    });
}

QJsonObject FakePlexAccountService::pinDocument(qint64 id, const QJsonValue &authToken) const
{
    return QJsonObject{{u"id"_s, id},
                       {u"code"_s, codeForPin(id)},
                       {u"product"_s, u"Lunavo"_s},
                       {u"trusted"_s, false},
                       {u"qr"_s, u"https://plex.tv/api/v2/pins/qr/"_s + codeForPin(id)},
                       {u"clientIdentifier"_s, u"Lunavo"_s},
                       {u"location"_s, QJsonObject{{u"code"_s, u"NL"_s}, {u"country"_s, u"Netherlands"_s}}},
                       {u"expiresIn"_s, 1800},
                       {u"createdAt"_s, u"2026-12-14T18:00:00Z"_s},
                       {u"expiresAt"_s, u"2026-12-14T18:30:00Z"_s},
                       {u"authToken"_s, authToken},
                       {u"newRegistration"_s, QJsonValue::Null}};
}

QJsonObject FakePlexAccountService::resource(const QString &name, const QString &clientIdentifier,
                                             const QString &provides, const QJsonArray &connections,
                                             const QString &accessToken)
{
    QJsonObject object{{u"name"_s, name},
                       {u"product"_s, u"Plex Media Server"_s},
                       {u"productVersion"_s, u"1.40.2.8395"_s},
                       {u"platform"_s, u"Linux"_s},
                       {u"platformVersion"_s, u"6.1.0"_s},
                       {u"device"_s, u"PC"_s},
                       {u"clientIdentifier"_s, clientIdentifier},
                       {u"createdAt"_s, u"2024-01-01T00:00:00Z"_s},
                       {u"lastSeenAt"_s, u"2026-12-14T17:00:00Z"_s},
                       {u"provides"_s, provides},
                       {u"ownerId"_s, QJsonValue::Null},
                       {u"sourceTitle"_s, QJsonValue::Null},
                       {u"publicAddress"_s, u"203.0.113.7"_s},
                       {u"owned"_s, accessToken.isEmpty()},
                       {u"home"_s, false},
                       {u"synced"_s, false},
                       {u"relay"_s, true},
                       {u"presence"_s, true},
                       {u"httpsRequired"_s, false},
                       {u"publicAddressMatches"_s, true},
                       {u"dnsRebindingProtection"_s, false},
                       {u"natLoopbackSupported"_s, true},
                       {u"connections"_s, connections}};
    object.insert(u"accessToken"_s, accessToken.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(accessToken));
    return object;
}

QJsonObject FakePlexAccountService::connection(const QString &uri, bool local, bool relay)
{
    const QUrl url(uri);
    return QJsonObject{{u"protocol"_s, url.scheme()},
                       {u"address"_s, url.host()},
                       {u"port"_s, url.port(32400)},
                       {u"uri"_s, uri},
                       {u"local"_s, local},
                       {u"relay"_s, relay},
                       {u"IPv6"_s, false}};
}

FakePlexMediaServer::FakePlexMediaServer(QObject *parent, quint16 port) : FakeHttpServer(parent, port)
{
    setGuard([this](const RecordedRequest &request) -> std::optional<FakeReply> {
        const auto token = tokenOf(request);
        if (token && acceptedTokens.contains(*token))
            return std::nullopt;
        return FakeReply::
            html(401, "<html><head><title>Unauthorized</title></head><body><h1>401 Unauthorized</h1></body></html>");
    });
    route("GET", u".*"_s, [this](const RecordedRequest &request, const QRegularExpressionMatch &) {
        const auto it = m_replies.constFind(request.path());
        if (it == m_replies.constEnd())
            return FakeReply::
                html(404, "<html><head><title>Not Found</title></head><body><h1>404 Not Found</h1></body></html>");
        return *it;
    });
    installPlayQueueRoutes();
    route("GET", u"/library/sections/?"_s, [this](const RecordedRequest &, const QRegularExpressionMatch &) {
        return FakeReply::json(mediaContainer(u"Directory"_s, sections,
                                              QJsonObject{{u"allowSync"_s, false}, {u"title1"_s, u"Plex Library"_s}}));
    });
}

QJsonObject FakePlexMediaServer::album(const QString &ratingKey, const QString &title, const QString &artist)
{
    return QJsonObject{{u"ratingKey"_s, ratingKey},
                       {u"key"_s, u"/library/metadata/"_s + ratingKey + u"/children"_s},
                       {u"guid"_s, u"plex://album/"_s + ratingKey},
                       {u"type"_s, u"album"_s},
                       {u"title"_s, title},
                       {u"parentRatingKey"_s, u"900"_s},
                       {u"parentTitle"_s, artist},
                       {u"parentKey"_s, u"/library/metadata/900"_s},
                       {u"thumb"_s, u"/library/metadata/"_s + ratingKey + u"/thumb/1700000000"_s},
                       {u"year"_s, 2020},
                       {u"leafCount"_s, 10},
                       {u"addedAt"_s, 1700000000}};
}

QJsonObject FakePlexMediaServer::artist(const QString &ratingKey, const QString &title)
{
    return QJsonObject{{u"ratingKey"_s, ratingKey},
                       {u"key"_s, u"/library/metadata/"_s + ratingKey + u"/children"_s},
                       {u"type"_s, u"artist"_s},
                       {u"title"_s, title},
                       {u"thumb"_s, u"/library/metadata/"_s + ratingKey + u"/thumb/1700000000"_s}};
}

QJsonObject FakePlexMediaServer::track(const QString &ratingKey, const QString &title, const QString &albumRatingKey,
                                       const QString &albumTitle, const QString &artist, int index)
{
    const QJsonObject part{{u"id"_s, ratingKey.toInt() + 50000},
                           {u"key"_s, u"/library/parts/%1/1700000000/file.flac"_s.arg(ratingKey.toInt() + 50000)},
                           {u"duration"_s, 200000},
                           {u"file"_s, u"/music/"_s + title + u".flac"_s},
                           {u"container"_s, u"flac"_s}};
    return QJsonObject{{u"ratingKey"_s, ratingKey},
                       {u"key"_s, u"/library/metadata/"_s + ratingKey},
                       {u"parentRatingKey"_s, albumRatingKey},
                       {u"grandparentRatingKey"_s, u"900"_s},
                       {u"type"_s, u"track"_s},
                       {u"title"_s, title},
                       {u"grandparentTitle"_s, artist},
                       {u"parentTitle"_s, albumTitle},
                       {u"index"_s, index},
                       {u"parentIndex"_s, 1},
                       {u"parentThumb"_s, u"/library/metadata/"_s + albumRatingKey + u"/thumb/1700000000"_s},
                       {u"duration"_s, 200000},
                       {u"Media"_s,
                        QJsonArray{QJsonObject{{u"id"_s, ratingKey.toInt() + 40000},
                                               {u"duration"_s, 200000},
                                               {u"audioCodec"_s, u"flac"_s},
                                               {u"Part"_s, QJsonArray{part}}}}}};
}

QJsonObject FakePlexMediaServer::playlist(const QString &ratingKey, const QString &title, int leafCount)
{
    return QJsonObject{{u"ratingKey"_s, ratingKey},     {u"key"_s, u"/playlists/"_s + ratingKey + u"/items"_s},
                       {u"type"_s, u"playlist"_s},      {u"title"_s, title},
                       {u"playlistType"_s, u"audio"_s}, {u"smart"_s, false},
                       {u"leafCount"_s, leafCount},     {u"duration"_s, leafCount * 200000}};
}

QJsonObject FakePlexMediaServer::station(const QString &key, const QString &title)
{
    return QJsonObject{{u"key"_s, key}, {u"title"_s, title}, {u"type"_s, u"playlist"_s}, {u"radio"_s, true}};
}

namespace {
FakeReply badRequest()
{
    return FakeReply::html(400,
                           "<html><head><title>Bad Request</title></head><body><h1>400 Bad Request</h1></body></html>");
}
FakeReply notFound()
{
    return FakeReply::html(404,
                           "<html><head><title>Not Found</title></head><body><h1>404 Not Found</h1></body></html>");
}
} // namespace

PlexServer FakePlexMediaServer::plexServer(std::optional<QString> accessToken) const
{
    PlexServer server;
    server.id = machineIdentifier;
    server.name = QStringLiteral("Home");
    server.baseURL = baseURL();
    server.accessToken = std::move(accessToken);
    return server;
}

QStringList FakePlexMediaServer::queueKeys(int id) const
{
    QStringList keys;
    for (const auto &item : playQueues.value(id).items)
        keys.append(item.second);
    return keys;
}

QJsonObject FakePlexMediaServer::playQueuesState() const
{
    const auto itemsOf = [this](const QList<std::pair<int, QString>> &items) {
        QJsonArray array;
        for (const auto &[itemID, key] : items)
            array.append(QJsonObject{{u"playQueueItemID"_s, itemID},
                                     {u"ratingKey"_s, key},
                                     {u"title"_s, m_tracks.value(key).value(u"title"_s)}});
        return array;
    };
    QJsonArray queues;
    for (const PlayQueue &queue : playQueues) {
        QJsonArray added;
        for (const int itemID : queue.addedByUser)
            added.append(itemID);
        queues.append(QJsonObject{{u"playQueueID"_s, queue.id},
                                  {u"playQueueVersion"_s, queue.version},
                                  {u"playQueueShuffled"_s, queue.shuffled},
                                  {u"playQueueSelectedItemID"_s, queue.selectedItemID},
                                  {u"playQueueLastAddedItemID"_s, queue.lastAddedItemID},
                                  {u"items"_s, itemsOf(queue.items)},
                                  {u"original"_s, itemsOf(queue.original)},
                                  {u"addedByUser"_s, added}});
    }
    return QJsonObject{{u"nextQueueID"_s, m_nextQueueID}, {u"nextItemID"_s, m_nextItemID}, {u"playQueues"_s, queues}};
}

void FakePlexMediaServer::restorePlayQueues(const QJsonObject &state)
{
    const auto itemsOf = [](const QJsonValue &value) {
        QList<std::pair<int, QString>> items;
        for (const QJsonValue &item : value.toArray())
            items.append({item[u"playQueueItemID"_s].toInt(), item[u"ratingKey"_s].toString()});
        return items;
    };
    playQueues.clear();
    for (const QJsonValue &value : state.value(u"playQueues"_s).toArray()) {
        PlayQueue queue;
        queue.id = value[u"playQueueID"_s].toInt();
        queue.version = value[u"playQueueVersion"_s].toInt(1);
        queue.shuffled = value[u"playQueueShuffled"_s].toBool();
        queue.selectedItemID = value[u"playQueueSelectedItemID"_s].toInt();
        queue.lastAddedItemID = value[u"playQueueLastAddedItemID"_s].toInt();
        queue.items = itemsOf(value[u"items"_s]);
        queue.original = itemsOf(value[u"original"_s]);
        for (const QJsonValue &itemID : value[u"addedByUser"_s].toArray())
            queue.addedByUser.insert(itemID.toInt());
        playQueues.insert(queue.id, queue);
    }
    m_nextQueueID = std::max(m_nextQueueID, state.value(u"nextQueueID"_s).toInt());
    m_nextItemID = std::max(m_nextItemID, state.value(u"nextItemID"_s).toInt());
}

FakeReply FakePlexMediaServer::queueAnswer(const PlayQueue &queue, int window, std::optional<int> center,
                                           bool includeBefore, bool includeAfter) const
{
    const auto indexOf = [&](int itemID) -> std::optional<qsizetype> {
        for (qsizetype i = 0; i < queue.items.size(); ++i)
            if (queue.items[i].first == itemID)
                return i;
        return std::nullopt;
    };
    const qsizetype selectedOffset = std::max<qsizetype>(selectedIndex(queue), 0);
    const qsizetype centerIndex = center ? indexOf(*center).value_or(selectedOffset) : selectedOffset;
    const qsizetype side = std::max(window, 0);
    const qsizetype first = includeBefore ? std::max<qsizetype>(0, centerIndex - side) : centerIndex + 1;
    const qsizetype last = includeAfter ? std::min(queue.items.size() - 1, centerIndex + side) : centerIndex - 1;
    QJsonArray metadata;
    for (qsizetype i = first; i <= last; ++i) {
        QJsonObject track = m_tracks.value(queue.items[i].second);
        track.insert(u"playQueueItemID"_s, queue.items[i].first);
        metadata.append(track);
    }
    const QString selectedKey = queue.items.isEmpty() ? QString() : queue.items[selectedOffset].second;
    QJsonObject fields{{u"identifier"_s, u"com.plexapp.plugins.library"_s},
                       {u"mediaTagPrefix"_s, u"/system/bundle/media/flags/"_s},
                       {u"playQueueID"_s, queue.id},
                       {u"playQueueSelectedItemID"_s, queue.selectedItemID},
                       {u"playQueueSelectedItemOffset"_s, selectedOffset},
                       {u"playQueueSelectedMetadataItemID"_s, selectedKey},
                       {u"playQueueShuffled"_s, queue.shuffled},
                       {u"playQueueSourceURI"_s, u"library://x/directory/"_s},
                       {u"playQueueTotalCount"_s, queue.items.size()},
                       {u"playQueueVersion"_s, queue.version}};
    if (queue.lastAddedItemID)
        fields.insert(u"playQueueLastAddedItemID"_s, queue.lastAddedItemID);
    return FakeReply::json(mediaContainer(u"Metadata"_s, metadata, fields));
}

qsizetype FakePlexMediaServer::selectedIndex(const PlayQueue &queue)
{
    for (qsizetype i = 0; i < queue.items.size(); ++i)
        if (queue.items[i].first == queue.selectedItemID)
            return i;
    return -1;
}

qsizetype FakePlexMediaServer::endOfUpNext(const PlayQueue &queue)
{
    qsizetype at = selectedIndex(queue);
    if (at < 0)
        return queue.items.size() - 1;
    while (at + 1 < queue.items.size() && queue.addedByUser.contains(queue.items[at + 1].first))
        ++at;
    return at;
}

std::optional<QStringList> FakePlexMediaServer::tracksOfSource(const RecordedRequest &request) const
{
    if (const auto playlistID = request.query(u"playlistID"_s))
        return playlistTracks.contains(*playlistID) ? std::optional<QStringList>(playlistTracks.value(*playlistID))
                                                    : std::nullopt;
    const QString uri = request.query(u"uri"_s).value_or(QString());
    const QString serverPrefix = u"server://"_s + machineIdentifier + u"/com.plexapp.plugins.library"_s;
    const auto listedTracks = [this](const QString &keys) -> std::optional<QStringList> {
        QStringList list = keys.split(u',');
        for (QString &key : list) {
            key = QUrl::fromPercentEncoding(key.toUtf8());
            if (!m_tracks.contains(key))
                return std::nullopt;
        }
        return list;
    };
    if (uri.startsWith(serverPrefix)) {
        const QString rest = uri.mid(serverPrefix.size());
        if (stationTracks.contains(rest))
            return stationTracks.value(rest);
        // "server://<machine id>/com.plexapp.plugins.library/library/metadata/<keys>"
        if (rest.startsWith(u"/library/metadata/"_s))
            return listedTracks(rest.mid(QStringLiteral("/library/metadata/").size()));
        return std::nullopt;
    }
    // "library://<library uuid>/item/<escaped path>" or ".../directory/<escaped path>": the
    // uuid must name one of this server's libraries.
    static const QRegularExpression libraryURI(u"^library://([^/]*)/(item|directory)/([^/]+)$"_s);
    const QRegularExpressionMatch match = libraryURI.match(uri);
    if (!match.hasMatch())
        return std::nullopt;
    const QString uuid = match.captured(1);
    const bool knownLibrary = !uuid.isEmpty()
        && std::any_of(sections.begin(), sections.end(),
                       [&](const QJsonValue &s) { return s.toObject().value(u"uuid"_s).toString() == uuid; });
    if (!knownLibrary)
        return std::nullopt;
    const QString path = QUrl::fromPercentEncoding(match.captured(3).toUtf8());
    if (!path.startsWith(u"/library/metadata/"_s))
        return std::nullopt;
    const QString keys = path.mid(QStringLiteral("/library/metadata/").size());
    if (match.captured(2) == u"item"_s)
        return albumTracks.contains(keys) ? std::optional<QStringList>(albumTracks.value(keys)) : std::nullopt;
    return listedTracks(keys);
}

void FakePlexMediaServer::installPlayQueueRoutes()
{
    // Timeline reports and scrobbles are accepted and recorded.
    route("POST", u"/:/timeline"_s, [](const RecordedRequest &, const QRegularExpressionMatch &) {
        return FakeReply::json(QJsonDocument(QJsonObject{{u"MediaContainer"_s, QJsonObject{{u"size"_s, 0}}}}));
    });
    route("PUT", u"/:/scrobble"_s,
          [](const RecordedRequest &, const QRegularExpressionMatch &) { return FakeReply::html(200, ""); });
    route("POST", u"/playQueues"_s, [this](const RecordedRequest &request, const QRegularExpressionMatch &) {
        const std::optional<QStringList> keys = tracksOfSource(request);
        if (!keys || keys->isEmpty() || request.query(u"type"_s) != u"audio"_s)
            return badRequest();
        PlayQueue queue;
        queue.id = m_nextQueueID++;
        for (const QString &key : *keys)
            queue.items.append({m_nextItemID++, key});
        queue.original = queue.items;
        queue.selectedItemID = queue.items.first().first;
        if (const auto start = request.query(u"key"_s))
            for (const auto &item : queue.items)
                if (u"/library/metadata/"_s + item.second == *start)
                    queue.selectedItemID = item.first;
        if (request.query(u"shuffle"_s) == u"1"_s) {
            queue.shuffled = true;
            std::reverse(queue.items.begin(), queue.items.end());
        }
        playQueues.insert(queue.id, queue);
        return queueAnswer(queue);
    });
    route("GET", u"/playQueues/(\\d+)"_s, [this](const RecordedRequest &request, const QRegularExpressionMatch &match) {
        const int id = match.captured(1).toInt();
        if (!playQueues.contains(id))
            return notFound();
        const int window = request.query(u"window"_s).value_or(QString::number(kDefaultWindow)).toInt();
        std::optional<int> center;
        if (const auto value = request.query(u"center"_s))
            center = value->toInt();
        return queueAnswer(playQueues.value(id), window, center, request.query(u"includeBefore"_s) != u"0"_s,
                           request.query(u"includeAfter"_s) != u"0"_s);
    });
    route("PUT", u"/playQueues/(\\d+)"_s, [this](const RecordedRequest &request, const QRegularExpressionMatch &match) {
        const int id = match.captured(1).toInt();
        if (!playQueues.contains(id))
            return notFound();
        const std::optional<QStringList> keys = tracksOfSource(request);
        if (!keys || keys->isEmpty())
            return badRequest();
        PlayQueue &queue = playQueues[id];
        QList<std::pair<int, QString>> added;
        for (const QString &key : *keys)
            added.append({m_nextItemID++, key});
        // "next=1" puts the items right after the selected one; otherwise they go to the end
        // of the "Up Next" area, which they then join.
        const qsizetype selected = selectedIndex(queue);
        const qsizetype anchorIndex = request.query(u"next"_s) != u"1"_s ? endOfUpNext(queue)
            : selected >= 0                                              ? selected
                                                                         : queue.items.size() - 1;
        const int anchorID = anchorIndex >= 0 ? queue.items[anchorIndex].first : 0;
        const auto insertInto = [&](QList<std::pair<int, QString>> &items) {
            qsizetype at = items.size();
            for (qsizetype i = 0; i < items.size(); ++i)
                if (items[i].first == anchorID)
                    at = i + 1;
            for (qsizetype i = 0; i < added.size(); ++i)
                items.insert(at + i, added[i]);
        };
        insertInto(queue.items);
        insertInto(queue.original);
        for (const auto &item : added)
            queue.addedByUser.insert(item.first);
        queue.lastAddedItemID = added.last().first;
        ++queue.version;
        FakeReply reply = queueAnswer(queue);
        if (additionsOmitTotalCount) {
            QJsonObject document = QJsonDocument::fromJson(reply.body).object();
            QJsonObject container = document.value(u"MediaContainer"_s).toObject();
            container.remove(u"playQueueTotalCount"_s);
            document.insert(u"MediaContainer"_s, container);
            reply.body = QJsonDocument(document).toJson(QJsonDocument::Compact);
        }
        return reply;
    });
    route("DELETE", u"/playQueues/(\\d+)/items/(\\d+)"_s,
          [this](const RecordedRequest &, const QRegularExpressionMatch &match) {
              const int id = match.captured(1).toInt();
              const int itemID = match.captured(2).toInt();
              if (!playQueues.contains(id))
                  return notFound();
              PlayQueue &queue = playQueues[id];
              const auto matches = [itemID](const std::pair<int, QString> &item) { return item.first == itemID; };
              const auto it = std::find_if(queue.items.begin(), queue.items.end(), matches);
              if (it == queue.items.end())
                  return notFound();
              const qsizetype index = it - queue.items.begin();
              queue.items.erase(it);
              queue.original.removeIf(matches);
              queue.addedByUser.remove(itemID);
              if (queue.selectedItemID == itemID && !queue.items.isEmpty())
                  queue.selectedItemID = queue.items[std::min(index, queue.items.size() - 1)].first;
              ++queue.version;
              return queueAnswer(queue);
          });
    route("PUT", u"/playQueues/(\\d+)/items/(\\d+)/move"_s,
          [this](const RecordedRequest &request, const QRegularExpressionMatch &match) {
              const int id = match.captured(1).toInt();
              const int itemID = match.captured(2).toInt();
              if (!playQueues.contains(id))
                  return notFound();
              PlayQueue &queue = playQueues[id];
              const auto it = std::find_if(queue.items.begin(), queue.items.end(),
                                           [itemID](const auto &item) { return item.first == itemID; });
              if (it == queue.items.end())
                  return notFound();
              const auto moved = *it;
              queue.items.erase(it);
              qsizetype at = 0;
              if (const auto after = request.query(u"after"_s)) {
                  at = -1;
                  for (qsizetype i = 0; i < queue.items.size(); ++i)
                      if (queue.items[i].first == after->toInt())
                          at = i + 1;
                  if (at < 0)
                      return badRequest();
              }
              queue.items.insert(at, moved);
              ++queue.version;
              return queueAnswer(queue);
          });
    route("PUT", u"/playQueues/(\\d+)/(shuffle|unshuffle)"_s,
          [this](const RecordedRequest &, const QRegularExpressionMatch &match) {
              const int id = match.captured(1).toInt();
              if (!playQueues.contains(id))
                  return notFound();
              PlayQueue &queue = playQueues[id];
              const qsizetype selected = selectedIndex(queue);
              // Shuffling is not supported on a queue with an "Up Next" area.
              if (match.captured(2) == u"shuffle"_s && selected >= 0 && endOfUpNext(queue) > selected)
                  return badRequest();
              if (match.captured(2) == u"shuffle"_s) {
                  // The selected item stays first; the rest come in reverse.
                  QList<std::pair<int, QString>> shuffled;
                  for (const auto &item : queue.original)
                      if (item.first == queue.selectedItemID)
                          shuffled.append(item);
                  for (auto it = queue.original.crbegin(); it != queue.original.crend(); ++it)
                      if (it->first != queue.selectedItemID)
                          shuffled.append(*it);
                  queue.items = shuffled;
                  queue.shuffled = true;
              } else {
                  queue.items = queue.original;
                  queue.shuffled = false;
              }
              ++queue.version;
              return queueAnswer(queue);
          });
}

QJsonObject FakePlexMediaServer::section(const QString &key, const QString &title, const QString &type,
                                         const QString &uuid)
{
    QJsonObject object{{u"allowSync"_s, true},
                       {u"art"_s, u"/:/resources/artist-fanart.jpg"_s},
                       {u"composite"_s, u"/library/sections/"_s + key + u"/composite/1700000000"_s},
                       {u"filters"_s, true},
                       {u"refreshing"_s, false},
                       {u"thumb"_s, u"/:/resources/artist.png"_s},
                       {u"key"_s, key},
                       {u"type"_s, type},
                       {u"title"_s, title},
                       {u"agent"_s, u"tv.plex.agents.music"_s},
                       {u"scanner"_s, u"Plex Music"_s},
                       {u"language"_s, u"en"_s},
                       {u"updatedAt"_s, 1700000000},
                       {u"createdAt"_s, 1600000000},
                       {u"scannedAt"_s, 1700000000}};
    if (!uuid.isEmpty())
        object.insert(u"uuid"_s, uuid);
    return object;
}

QJsonDocument FakePlexMediaServer::mediaContainer(const QString &listKey, const QJsonArray &items,
                                                  const QJsonObject &fields)
{
    QJsonObject container = fields;
    container.insert(u"size"_s, items.size());
    container.insert(listKey, items);
    return QJsonDocument(QJsonObject{{u"MediaContainer"_s, container}});
}

} // namespace lunavo::testing
