// fake-plex-server: the Plex account service and a Plex Media Server as a program, for the
// end-to-end scenarios.
//
//   fake-plex-server [--role both|account|media] [--port N] [--media-port N]
//                    [--media-url URL] [--state FILE] [--track-seconds S]
//                    [--account-token T] [--server-token T]
//
// --port is the port of the first role (the account service, or the media server with
// --role media); 0 or none picks a free one. The first line on stdout is "listening <port>";
// with --role both a second line "media <port>" follows. --media-url is the media server the
// account service lists (with --role account). --state keeps the play queues in FILE, so a
// media server killed and started again on the same port and file still has them.
//
// Control requests (no token needed):
//   POST <account>/control/confirm-pin    the pending PIN is authorized at its next check
//   GET  <media>/control/play-queue       the newest play queue as JSON: playQueueID,
//                                         playQueueSelectedItemID, items [{playQueueItemID,
//                                         ratingKey, title}], ...
//   GET  <media>/control/play-queues      every play queue
//   GET  <media>/control/timeline         the last timeline report's query (state, key, time)
//
// The library "Music" holds the artist "The Loopbacks" with the albums "Night Signals",
// "Lanterns" and "Notes on C++" (three real FLAC tracks each), the playlist "Evening Mix",
// the station "Library Radio" (genre "Ambient") and album radio for each album.
// SIGTERM or SIGINT quits.

#include "ServerProgram.h"
#include "fakes/FakePlexServers.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

using namespace Qt::StringLiterals;
using namespace lunavo::testing;
using namespace lunavo::testing::servers;

namespace {

// Forms part of the section list entry as well as the /library/sections/ and /hubs/sections/ paths
// below, so a client that builds its URLs from the list arrives at the registered routes.
constexpr auto kSectionID = "1";
constexpr auto kLibraryUUID = "5d4a8b1e-0c7f-4f2a-9e21-lunavo-music";
constexpr auto kArtistKey = "900";
constexpr auto kArtistName = "The Loopbacks";

// Each album has exactly three tracks. The loop in buildLibrary and the leafCount of 3 rely on
// that, so a change of the array size has to reach both.
struct AlbumSpec {
    const char *key;
    const char *title;
    QColor color;
    const char *tracks[3];
};
// The order matters, because later code picks by position. Track keys run on across the albums:
// 2001 to 2003 for the first, 2004 to 2006 for the second, 2007 to 2009 for the third. The
// recently viewed list takes album 1 and the playlist takes tracks 0, 4, 8 and 2, so fewer than
// nine tracks would put an index out of range.
const AlbumSpec kAlbums[] = {
    {"1001", "Night Signals", QColor(40, 60, 140), {"Carrier Wave", "Static Bloom", "Last Relay"}},
    {"1002", "Lanterns", QColor(200, 120, 30), {"Paper Light", "Harbour Lamps", "Slow Ember"}},
    {"1003", "Notes on C++", QColor(30, 140, 90), {"Undefined Behaviour", "Move Semantics", "Template Rain"}},
};
constexpr auto kPlaylistKey = "3001";
// Contains the section number written out, so it has to change along with kSectionID.
constexpr auto kLibraryStation = "/library/sections/1/station/library-radio";

// Gives the path that is both shown in the album's Station entry and used as the key in
// stationTracks. Building both here keeps them equal.
QString albumStation(const QString &albumKey) { return u"/library/metadata/"_s + albumKey + u"/station/album-radio"_s; }

// Adds three things to the base server: a fixed library, control routes that need no token, and a
// record of the newest play queue and last timeline report. The base class answers each request
// first; handleRequest then looks at what was recorded and updates m_newestQueue, m_lastTimeline
// and the state file.
class MediaServer : public FakePlexMediaServer {
public:
    MediaServer(quint16 port, QString stateFile, double trackSeconds)
        : FakePlexMediaServer(nullptr, port), m_stateFile(std::move(stateFile)), m_trackSeconds(trackSeconds)
    {
        buildLibrary();
        // The existing guard is fetched before it is replaced and is held by value in the new one.
        // Asking for it inside the lambda would find the lambda itself. Returning nullopt lets a
        // control request through, and other paths get the token check as before.
        const Guard tokens = guard();
        setGuard([tokens](const RecordedRequest &request) -> std::optional<FakeReply> {
            if (request.path().startsWith(u"/control/"_s))
                return std::nullopt;
            return tokens(request);
        });
        route("GET", u"/control/play-queues"_s, [this](const RecordedRequest &, const QRegularExpressionMatch &) {
            return FakeReply::json(QJsonDocument(playQueuesState()));
        });
        // Looks the queue up by m_newestQueue at the time of the request. When no queue has that
        // id, as before the first one is made, the answer is an empty object with status 404.
        route("GET", u"/control/play-queue"_s, [this](const RecordedRequest &, const QRegularExpressionMatch &) {
            const QJsonArray queues = playQueuesState().value(u"playQueues"_s).toArray();
            QJsonObject newest;
            for (const QJsonValue &queue : queues)
                if (queue[u"playQueueID"_s].toInt() == m_newestQueue)
                    newest = queue.toObject();
            return FakeReply::json(QJsonDocument(newest), newest.isEmpty() ? 404 : 200);
        });
        route("GET", u"/control/timeline"_s, [this](const RecordedRequest &, const QRegularExpressionMatch &) {
            return FakeReply::json(QJsonDocument(m_lastTimeline));
        });
        // A file that does not exist yet is no error: the server then starts without saved queues.
        // The newestQueue field is the one noteQueueChange adds to the base class's state, and it
        // reads as 0 when absent.
        if (!m_stateFile.isEmpty()) {
            QFile file(m_stateFile);
            if (file.open(QIODevice::ReadOnly)) {
                const QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
                restorePlayQueues(state);
                m_newestQueue = state.value(u"newestQueue"_s).toInt();
            }
        }
    }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        // Comparing the count before and after the base call shows whether this request was
        // recorded. If it was not, the last entry belongs to an earlier request and must not be
        // noted a second time.
        const qsizetype before = requests().size();
        const bool handled = FakePlexMediaServer::handleRequest(request, socket);
        if (requests().size() == before)
            return handled;
        // The base class has already handled the request, so the play queues are in their new
        // state here. Reads of /playQueues change nothing and cause no write of the state file.
        // The entry has to be used before clearRequests empties the list.
        const RecordedRequest &recorded = requests().last();
        if (recorded.path() == u"/:/timeline"_s)
            noteTimeline(recorded);
        else if (recorded.path().startsWith(u"/playQueues"_s) && recorded.method != "GET")
            noteQueueChange();
        // A long session would otherwise keep every request.
        if (requests().size() > 1000)
            clearRequests();
        return handled;
    }

private:
    // Fills the base class's tables and registers documents and byte routes, all from kAlbums. The
    // album loop comes first because the stations, hubs, playlist and search below need the
    // complete album and track lists.
    void buildLibrary()
    {
        sections = QJsonArray{
            section(QString::fromLatin1(kSectionID), u"Music"_s, u"artist"_s, QString::fromLatin1(kLibraryUUID))};
        const QString artistName = QString::fromLatin1(kArtistName);
        QJsonArray albums;
        QJsonArray allTracks;
        QStringList allKeys;
        // Counts on across albums and serves as both key offset and tone index. The second track
        // of "Lanterns" has number 4, so its key is 2005 and its audio is flacTrack(4).
        int trackNumber = 0;
        for (const AlbumSpec &spec : kAlbums) {
            const QString albumKey = QString::fromLatin1(spec.key);
            QJsonObject albumObject = album(albumKey, QString::fromUtf8(spec.title), artistName);
            albumObject.insert(u"leafCount"_s, 3);
            albumObject.insert(u"Genre"_s, QJsonArray{QJsonObject{{u"tag"_s, u"Ambient"_s}}});
            albums.append(albumObject);
            QJsonArray tracks;
            for (int i = 0; i < 3; ++i) {
                const QString key = QString::number(2001 + trackNumber);
                QJsonObject trackObject = track(key, QString::fromUtf8(spec.tracks[i]), albumKey,
                                                QString::fromUtf8(spec.title), artistName, i + 1);
                // Plex durations are in milliseconds, so 30 seconds become 30000. The same value
                // goes into the track, its media and its part, replacing whatever the helper put
                // there.
                const int durationMs = int(m_trackSeconds * 1000);
                trackObject.insert(u"duration"_s, durationMs);
                // Qt's JSON objects are values, so media and part are copies. The changed part has
                // to be put back into media, and media back into the track, in that order, or the
                // edits would be lost.
                QJsonObject media = trackObject.value(u"Media"_s).toArray().first().toObject();
                QJsonObject part = media.value(u"Part"_s).toArray().first().toObject();
                const QByteArray audio = flacTrack(trackNumber, m_trackSeconds);
                media.insert(u"duration"_s, durationMs);
                part.insert(u"duration"_s, durationMs);
                // The size is taken from the bytes that are really served, so it agrees with the
                // totals in range answers.
                part.insert(u"size"_s, audio.size());
                media.insert(u"Part"_s, QJsonArray{part});
                trackObject.insert(u"Media"_s, QJsonArray{media});
                // The track must be complete by now, because the appends below store copies that
                // later edits would not reach.
                addTrack(trackObject);
                tracks.append(trackObject);
                allTracks.append(trackObject);
                allKeys.append(key);
                albumTracks[albumKey].append(key);
                // The audio is served under the key the part itself carries, so a client that
                // follows the metadata gets these bytes.
                serveBytes(part.value(u"key"_s).toString(), audio, "audio/flac");
                ++trackNumber;
            }
            serveBytes(u"/library/metadata/"_s + albumKey + u"/thumb/1700000000"_s, artworkPng(spec.color),
                       "image/png");
            setDocument(u"/library/metadata/"_s + albumKey + u"/children"_s,
                        mediaContainer(u"Metadata"_s, tracks, {{u"key"_s, albumKey}, {u"parentTitle"_s, artistName}}));
            // The station goes into a copy used for the album's own document. The object already
            // in the albums list stays without it, so album lists do not show a Station entry.
            QJsonObject withStation = albumObject;
            withStation.insert(u"Station"_s, QJsonArray{station(albumStation(albumKey), u"Album Radio"_s)});
            setDocument(u"/library/metadata/"_s + albumKey, mediaContainer(u"Metadata"_s, QJsonArray{withStation}));
        }
        // Tracks, albums and the artist share the /library/metadata/ path, so their keys must not
        // overlap: 900 for the artist, 1001 and up for albums, 2001 and up for tracks.
        for (const QJsonValue &value : allTracks) {
            const QJsonObject trackObject = value.toObject();
            setDocument(u"/library/metadata/"_s + trackObject.value(u"ratingKey"_s).toString(),
                        mediaContainer(u"Metadata"_s, QJsonArray{trackObject}));
        }
        // Album radio stations reach the whole library once it is known.
        for (const AlbumSpec &spec : kAlbums) {
            const QString albumKey = QString::fromLatin1(spec.key);
            // The album's own tracks come first, then the rest in library order. For "Lanterns"
            // that gives 2004, 2005, 2006, 2001, 2002, 2003, 2007, 2008, 2009. It needs a loop of
            // its own because allKeys is complete only after the first one.
            QStringList radio = albumTracks.value(albumKey);
            for (const QString &key : allKeys)
                if (!radio.contains(key))
                    radio.append(key);
            stationTracks.insert(albumStation(albumKey), radio);
        }
        stationTracks.insert(QString::fromLatin1(kLibraryStation), allKeys);

        // From here on this name is the path prefix and hides the helper function called at the
        // top of the method.
        const QString section = u"/library/sections/"_s + QString::fromLatin1(kSectionID);
        const QJsonObject albumFields{{u"viewGroup"_s, u"album"_s}, {u"librarySectionID"_s, 1}};
        setDocument(section + u"/recentlyAdded"_s, mediaContainer(u"Metadata"_s, albums, albumFields));
        // Only the second album, "Lanterns", counts as viewed, so this list differs from the
        // recently added one.
        setDocument(section + u"/recentlyViewed"_s,
                    mediaContainer(u"Metadata"_s, QJsonArray{albums.at(1)}, albumFields));
        setDocument(section + u"/all"_s, mediaContainer(u"Metadata"_s, albums, albumFields));
        const QString artistKey = QString::fromLatin1(kArtistKey);
        setDocument(u"/library/metadata/"_s + artistKey + u"/children"_s,
                    mediaContainer(u"Metadata"_s, albums, albumFields));
        serveBytes(u"/library/metadata/"_s + artistKey + u"/thumb/1700000000"_s, artworkPng(QColor(90, 90, 90)),
                   "image/png");
        // Each album is related to all the others but not to itself, so with three albums each hub
        // holds two.
        for (const AlbumSpec &spec : kAlbums) {
            QJsonArray others;
            for (const QJsonValue &other : albums)
                if (other[u"ratingKey"_s].toString() != QString::fromLatin1(spec.key))
                    others.append(other);
            const QJsonObject hub{{u"hubIdentifier"_s, u"music.album.similar"_s},
                                  {u"title"_s, u"Similar Albums"_s},
                                  {u"type"_s, u"album"_s},
                                  {u"size"_s, others.size()},
                                  {u"Metadata"_s, others}};
            setDocument(u"/hubs/metadata/"_s + QString::fromLatin1(spec.key) + u"/related"_s,
                        mediaContainer(u"Hub"_s, QJsonArray{hub}));
        }

        // The positions give keys 2001, 2005, 2009 and 2003, which mix the albums and are not in
        // ascending order. A client that sorts the playlist by key therefore shows a different
        // order. The count of 4 in the playlist entry below has to match.
        const QStringList mix{allKeys.at(0), allKeys.at(4), allKeys.at(8), allKeys.at(2)};
        playlistTracks.insert(QString::fromLatin1(kPlaylistKey), mix);
        setDocument(u"/playlists"_s,
                    mediaContainer(u"Metadata"_s,
                                   QJsonArray{playlist(QString::fromLatin1(kPlaylistKey), u"Evening Mix"_s, 4)}));
        // The outer loop runs over the playlist, which keeps its order. With the loops swapped,
        // the tracks would come out in library order: 2001, 2003, 2005, 2009.
        QJsonArray mixTracks;
        for (const QString &key : mix)
            for (const QJsonValue &value : allTracks)
                if (value[u"ratingKey"_s].toString() == key)
                    mixTracks.append(value);
        setDocument(u"/playlists/"_s + QString::fromLatin1(kPlaylistKey) + u"/items"_s,
                    mediaContainer(u"Metadata"_s, mixTracks));

        const QJsonObject stationsHub{{u"hubIdentifier"_s, u"music.stations"_s},
                                      {u"title"_s, u"Stations"_s},
                                      {u"type"_s, u"station"_s},
                                      {u"size"_s, 1},
                                      {u"Metadata"_s,
                                       QJsonArray{station(QString::fromLatin1(kLibraryStation), u"Library Radio"_s)}}};
        setDocument(u"/hubs/sections/"_s + QString::fromLatin1(kSectionID),
                    mediaContainer(u"Hub"_s, QJsonArray{stationsHub}));

        // Search matches titles (case-insensitively) of the asked type: 8 artists, 9 albums, 10 tracks.
        route("GET", section + u"/search"_s,
              [albums, allTracks, artistName, artistKey](const RecordedRequest &request,
                                                         const QRegularExpressionMatch &) {
                  const QString query = request.query(u"query"_s).value_or(QString());
                  const QString type = request.query(u"type"_s).value_or(QString());
                  // A missing or unknown type falls through to the artist, not to an error.
                  const QJsonArray candidates = type == u"9"_s ? albums
                      : type == u"10"_s                        ? allTracks
                                                               : QJsonArray{artist(artistKey, artistName)};
                  QJsonArray hits;
                  // The check for an empty query is needed because every string contains the empty
                  // one, so without it an empty search would return all candidates.
                  for (const QJsonValue &item : candidates)
                      if (!query.isEmpty() && item[u"title"_s].toString().contains(query, Qt::CaseInsensitive))
                          hits.append(item);
                  return FakeReply::json(mediaContainer(u"Metadata"_s, hits));
              });
    }

    // GET `path` answers `bytes`, with byte ranges.
    void serveBytes(const QString &path, QByteArray bytes, QByteArray contentType)
    {
        // Routes take a regular expression, so the path is escaped to match literally. The lambda
        // holds its own copy of the bytes, which keeps them alive after buildLibrary's locals are
        // gone.
        route("GET", QRegularExpression::escape(path),
              [bytes, contentType](const RecordedRequest &request, const QRegularExpressionMatch &) {
                  const RangeAnswer answer = rangeAnswer(bytes, request.header("Range"));
                  FakeReply reply;
                  reply.status = answer.status;
                  reply.body = answer.body;
                  reply.contentType = contentType;
                  reply.headers = answer.headers;
                  return reply;
              });
    }

    void noteTimeline(const RecordedRequest &request)
    {
        // Starts empty for each report, so a parameter the player leaves out is missing from the
        // result instead of keeping its earlier value.
        QJsonObject report;
        for (const char *name : {"state", "key", "ratingKey", "time", "duration", "playQueueItemID"})
            if (const auto value = request.query(QString::fromLatin1(name)))
                report.insert(QString::fromLatin1(name), *value);
        m_lastTimeline = report;
        // The server follows the player: the reported item becomes the queue's selected one.
        const int itemID = report.value(u"playQueueItemID"_s).toString().toInt();
        // A missing or non-numeric id also reads as 0. The report is still kept for
        // /control/timeline, but no queue is touched.
        if (itemID == 0)
            return;
        // The queue is taken by reference so that the new selection reaches the stored one.
        // Players report the same item again and again; when it is already selected nothing
        // changes, and the state file is not rewritten.
        for (PlayQueue &queue : playQueues)
            for (const auto &item : queue.items)
                if (item.first == itemID && queue.selectedItemID != itemID) {
                    queue.selectedItemID = itemID;
                    noteQueueChange(queue.id);
                    return;
                }
    }

    // Updates the newest queue and saves all queues. Given an id, that queue becomes the newest
    // even if others have higher ids. Without one, the result is the highest of the current value
    // and the ids present, so it does not drop when a queue disappears.
    void noteQueueChange(int queueID = 0)
    {
        if (queueID)
            m_newestQueue = queueID;
        else
            for (const PlayQueue &queue : playQueues)
                m_newestQueue = std::max(m_newestQueue, queue.id);
        if (m_stateFile.isEmpty())
            return;
        // The extra field travels with the queues so that a restarted server answers
        // /control/play-queue with the same queue.
        QJsonObject state = playQueuesState();
        state.insert(u"newestQueue"_s, m_newestQueue);
        // QSaveFile writes to a temporary file and replaces the real one at commit. A process
        // killed halfway leaves the earlier state whole, and without the commit nothing would be
        // saved.
        QSaveFile file(m_stateFile);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QJsonDocument(state).toJson(QJsonDocument::Compact));
            file.commit();
        }
    }

    // Empty means the queues live in memory alone.
    QString m_stateFile;
    double m_trackSeconds;
    // The id of the queue last created, changed or played from; 0 until there is one.
    int m_newestQueue = 0;
    // Stays empty until the first report, so /control/timeline then answers an empty object.
    QJsonObject m_lastTimeline;
};

// Signs a client in by PIN and lists the resources it may use. The media server appears with its
// own address and token, which is how a client gets from this service to MediaServer.
class AccountService : public FakePlexAccountService {
public:
    AccountService(quint16 port, const QUrl &mediaURL, const QString &machineID, const QString &accountToken,
                   const QString &serverToken)
        : FakePlexAccountService(nullptr, port)
    {
        // No PIN is authorized until the scenario confirms it, as a user would on the web page.
        pollsUntilAuthorized = -1;
        // The token handed out after the PIN, the one accepted on requests and the one in the user
        // record must be the same, or a client would be refused right after signing in.
        issuedToken = accountToken;
        acceptedTokens = {accountToken};
        user.insert(u"authToken"_s, accountToken);
        // The second resource is a player without connections, so a client has to pick the media
        // server by what a resource provides and cannot simply take whatever is listed.
        resources = QJsonArray{resource(u"Loopback Server"_s, machineID, u"server"_s,
                                        QJsonArray{connection(mediaURL.toString(), true)}, serverToken),
                               resource(u"Living Room Player"_s, u"player-1"_s, u"player"_s, QJsonArray{})};
        route("POST", u"/control/confirm-pin"_s, [this](const RecordedRequest &, const QRegularExpressionMatch &) {
            // Replaces the -1 set in the constructor, so the next check of the PIN succeeds.
            pollsUntilAuthorized = 0;
            return FakeReply::json(QJsonDocument(QJsonObject{{u"confirmed"_s, lastPinID()}}));
        });
    }
};

} // namespace

// Starts the media server before the account service, because the latter lists the former's
// address. Wrong arguments exit with 2 and a port that cannot be opened with 1, so a caller can
// tell them apart.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    quitOnTermination(app);
    const QStringList args = app.arguments();
    const QString role = argument(args, u"--role"_s, u"both"_s);
    const auto port = quint16(argument(args, u"--port"_s, u"0"_s).toUInt());
    const QString accountToken = argument(args, u"--account-token"_s, u"plex-account-token-e2e-4f9c"_s);
    const QString serverToken = argument(args, u"--server-token"_s, u"plex-server-token-e2e-b71d"_s);
    const double trackSeconds = argument(args, u"--track-seconds"_s, u"30"_s).toDouble();
    if (role != u"both"_s && role != u"account"_s && role != u"media"_s) {
        std::fputs("fake-plex-server: --role is both, account or media\n", stderr);
        return 2;
    }

    std::unique_ptr<MediaServer> media;
    QUrl mediaURL(argument(args, u"--media-url"_s));
    if (role != u"account"_s) {
        // With --role media the server is the first role, so it takes --port and --media-port is
        // not read.
        const auto mediaPort = role == u"media"_s ? port : quint16(argument(args, u"--media-port"_s, u"0"_s).toUInt());
        media = std::make_unique<MediaServer>(mediaPort, argument(args, u"--state"_s), trackSeconds);
        // Both tokens work here. They are set before the event loop starts, so no request is
        // handled without them.
        media->acceptedTokens = {serverToken, accountToken};
        // A listening server reports its real port even when 0 was asked for, so 0 here means that
        // listening failed.
        if (media->port() == 0) {
            std::fputs("fake-plex-server: the media server port is taken\n", stderr);
            return 1;
        }
        // Replaces any --media-url, since the free port is known only now.
        mediaURL = media->baseURL();
    }
    std::unique_ptr<AccountService> account;
    if (role != u"media"_s) {
        // An empty QUrl is invalid, and the block above has filled it for the other roles, so this
        // concerns --role account alone.
        if (!mediaURL.isValid()) {
            std::fputs("fake-plex-server: --role account needs --media-url\n", stderr);
            return 2;
        }
        const QString machineID = argument(args, u"--machine-id"_s, u"fake-server-1"_s);
        account = std::make_unique<AccountService>(port, mediaURL, machineID, accountToken, serverToken);
        if (account->port() == 0) {
            std::fputs("fake-plex-server: the account service port is taken\n", stderr);
            return 1;
        }
    }
    // Printed once every server has its port, so a script that waits for this line can connect at
    // once. With both roles the account port comes first.
    announce(u"listening %1"_s.arg(account ? account->port() : media->port()));
    if (account && media)
        announce(u"media %1"_s.arg(media->port()));
    return app.exec();
}
