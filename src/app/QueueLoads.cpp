/*
 * Turns play and enqueue choices into requests that carry their log texts and closures, and holds
 * the coroutines those closures start. A play request's load brings back a server snapshot or a
 * plain track list in a LoadedQueue; no value means the load was abandoned, while a backend error
 * leaves as an exception. An enqueue request offers a server way and a local way, and runEnqueue
 * picks one after the request's optional lookup. The coroutines take their arguments by value and
 * the closures copy what they need, because both can go on after the call that made them has
 * returned.
 */
#include "QueueLoads.h"

#include "UnlessCancelled.h"
#include "core/Errors.h"
#include "core/Worker.h"

#include <algorithm>

namespace lunavo::queueloads {

namespace {

// An empty list gives no id, which spares the callers a first() on an empty list.
std::optional<QString> firstID(const QList<MediaTrack> &tracks)
{
    return tracks.isEmpty() ? std::nullopt : std::optional<QString>(tracks.first().id);
}

LoadedQueue clientQueue(QList<MediaTrack> tracks, std::optional<QString> keepID)
{
    LoadedQueue loaded;
    // The count is read before the list is moved into the result; after the move it could read as
    // 0.
    loaded.logLine = QStringLiteral("Loaded %1 track(s) for playback").arg(tracks.size());
    loaded.tracks = std::move(tracks);
    loaded.keepID = std::move(keepID);
    return loaded;
}

// The server's entries carry ids of their own: the start track of `asked` is found among
// `entries` by its library item.
KeptEntry entryFor(const QString &startID, const QList<MediaTrack> &asked, const QList<MediaTrack> &entries)
{
    // Two lookups lead from the id to the server's entry. With startID "b" and an asked track "b"
    // whose reporting key is "502", the answer is the first entry with key "502", whatever its own
    // id. If the list holds the same item twice, the first entry wins. When either lookup fails,
    // the plain startID is kept.
    const auto start = std::find_if(asked.begin(), asked.end(), [&](const MediaTrack &t) { return t.id == startID; });
    if (start == asked.end())
        return KeptEntry(startID);
    const QString key = start->reportingKey();
    const auto entry
        = std::find_if(entries.begin(), entries.end(), [&](const MediaTrack &t) { return t.reportingKey() == key; });
    return entry == entries.end() ? KeptEntry(startID) : KeptEntry::of(*entry);
}

LoadedQueue serverQueue(PlayQueueSnapshot snapshot)
{
    LoadedQueue loaded;
    // As in clientQueue, the text is built while the snapshot still has its id and tracks.
    loaded.logLine
        = QStringLiteral("Loaded server play queue %1 with %2 track(s)").arg(snapshot.id).arg(snapshot.tracks.size());
    loaded.snapshot = std::move(snapshot);
    return loaded;
}

QCoro::Task<QList<MediaTrack>> stationTracks(std::shared_ptr<MediaService> service, QString key)
{
    // A station's tracks are only available here as a queue the backend creates; the local path
    // keeps the tracks and drops the rest of the snapshot.
    const PlayQueueSnapshot snapshot = co_await stationsOf(*service).createStationPlayQueue(key);
    co_return snapshot.tracks;
}

// The station goes into the shared box and the task answers only whether there is one, as the
// request's prepare step expects. The context is held by value, so the service behind home() stays
// alive during the wait.
QCoro::Task<bool> lookUpStation(PlexContext context, QString albumRatingKey,
                                std::shared_ptr<std::optional<PlexStation>> found)
{
    *found = co_await context.home().fetchItemStation(context.server, albumRatingKey, context.userToken);
    co_return found->has_value();
}

QCoro::Task<PlayQueueSnapshot> addAlbumStation(PlexContext context, PlexStation station, qint64 playQueueID,
                                               bool playNext, QStringList knownItemIDs, QString anchorItemID)
{
    PlayQueueSnapshot snapshot
        = co_await context.home().addItemStationToQueue(context.server, playQueueID, station.key, playNext,
                                                        context.userToken, knownItemIDs, anchorItemID);
    co_return snapshot;
}

QCoro::Task<QList<MediaTrack>> albumStationTracks(PlexContext context, PlexStation station)
{
    PlayQueueSnapshot created
        = co_await context.home().createItemStationPlayQueue(context.server, station, context.userToken);
    co_return created.tracks;
}

EnqueueRequest request(QString addedWhat, QString fromWhat, QString failurePrefix)
{
    EnqueueRequest request;
    request.addedWhat = std::move(addedWhat);
    request.fromWhat = std::move(fromWhat);
    request.failurePrefix = std::move(failurePrefix);
    return request;
}

// An album or a playlist by its id: the backend's add for a server queue, its tracks otherwise.
EnqueueRequest itemRequest(EnqueueRequest request, QString id,
                           QCoro::Task<PlayQueueSnapshot> (ServerPlayQueue::*add)(QString, qint64, bool),
                           QCoro::Task<QList<MediaTrack>> (MediaService::*fetch)(QString))
{
    // The two member pointers are what lets albums and playlists share this builder. The known
    // item ids and the anchor are accepted to fit the ServerCall signature and are not passed on.
    request.serverCall = [id, add](std::shared_ptr<MediaService> service, qint64 queueID, bool next, QStringList,
                                   QString) { return (serverPlayQueueOf(*service).*add)(id, queueID, next); };
    request.localTracks = [id, fetch](std::shared_ptr<MediaService> service) { return ((*service).*fetch)(id); };
    return request;
}

// A station by its key, through the backend's own calls.
EnqueueRequest stationRequest(EnqueueRequest request, QString key)
{
    request.serverMode = QueueContinuationMode::plexArtistStation;
    request.serverCall = [key](std::shared_ptr<MediaService> service, qint64 id, bool next, QStringList, QString) {
        return serverPlayQueueOf(*service).addStationToQueue(key, id, next);
    };
    request.localTracks = [key](std::shared_ptr<MediaService> service) { return stationTracks(service, key); };
    return request;
}

} // namespace

QCoro::Task<std::optional<LoadedQueue>> loadAlbum(std::shared_ptr<MediaService> service, MediaAlbum album,
                                                  LoadQuestions questions)
{
    // This plain pointer is used again after a wait; the coroutine's own shared_ptr to the service
    // keeps the backend alive meanwhile.
    ServerPlayQueue *const onServer = service->serverPlayQueue();
    QList<MediaTrack> tracks = co_await service->fetchAlbumTracks(album.id);
    if (!questions.sourceStillActive())
        co_return std::nullopt;
    // The list is passed as a copy on purpose of order: arguments are evaluated in no fixed order,
    // so moving it here could leave firstID with an empty list. The copy is cheap, as QList shares
    // its data.
    if (!onServer)
        co_return clientQueue(tracks, firstID(tracks));
    // This must come before first() below, which needs at least one track. The result has a value,
    // unlike an abandoned load: it tells the caller to install an empty queue and not to start
    // playback.
    if (tracks.isEmpty()) {
        LoadedQueue emptied;
        emptied.play = false;
        co_return emptied;
    }
    // Copied out before the list is released. A track with rating key "77" gives "77"; one without
    // a rating key gives its id.
    const QString startKey = tracks.first().ratingKey.value_or(tracks.first().id);
    // The server makes the queue: the album's tracks (tens of thousands in a box set) are not needed any more.
    releaseOnWorker(std::move(tracks));
    PlayQueueSnapshot snapshot
        = co_await onServer->createAlbumPlayQueue(album.id, startKey, questions.isShuffleEnabled());
    co_return serverQueue(std::move(snapshot));
}

QCoro::Task<std::optional<LoadedQueue>> loadPlaylist(std::shared_ptr<MediaService> service, MediaPlaylist playlist,
                                                     LoadQuestions questions)
{
    // Each way makes a single request, so there is no point between two requests at which to ask
    // whether the source is still active. Unlike an album, a playlist needs no start key, so its
    // tracks are not fetched first.
    if (ServerPlayQueue *onServer = service->serverPlayQueue()) {
        PlayQueueSnapshot snapshot
            = co_await onServer->createPlaylistPlayQueue(playlist.id, questions.isShuffleEnabled());
        co_return serverQueue(std::move(snapshot));
    }
    QList<MediaTrack> tracks = co_await service->fetchPlaylistTracks(playlist.id);
    co_return clientQueue(tracks, firstID(tracks));
}

QCoro::Task<std::optional<LoadedQueue>> loadStation(std::shared_ptr<MediaService> service, MediaStation station)
{
    PlayQueueSnapshot snapshot = co_await stationsOf(*service).createStationPlayQueue(station.key);
    LoadedQueue loaded;
    loaded.logLine = QStringLiteral("Loaded %1 track(s) from station").arg(snapshot.tracks.size());
    // The snapshot is kept in both cases, but the continuation mode depends on the backend:
    // without a server play queue the station's tracks are treated as a finite list.
    loaded.mode = service->serverPlayQueue() ? QueueContinuationMode::plexArtistStation : QueueContinuationMode::finite;
    loaded.snapshot = std::move(snapshot);
    co_return loaded;
}

QCoro::Task<std::optional<LoadedQueue>> loadTrackList(std::shared_ptr<MediaService> service, QList<MediaTrack> tracks,
                                                      QString startID)
{
    ServerPlayQueue *const onServer = service->serverPlayQueue();
    if (!onServer)
        co_return clientQueue(std::move(tracks), startID);
    // The list is passed as a copy because entryFor still needs the asked tracks to translate the
    // start id.
    PlayQueueSnapshot snapshot = co_await onServer->createTrackListPlayQueue(tracks);
    // Worked out before the snapshot is moved into the result, since the search runs over its
    // tracks.
    const KeptEntry start = entryFor(startID, tracks, snapshot.tracks);
    LoadedQueue loaded = serverQueue(std::move(snapshot));
    loaded.startAt = start;
    co_return loaded;
}

QCoro::Task<std::optional<LoadedQueue>> loadAlbumRadio(PlexContext context, QString albumRatingKey,
                                                       LoadQuestions questions)
{
    const std::optional<PlexStation> station
        = co_await context.home().fetchItemStation(context.server, albumRatingKey, context.userToken);
    // Asked before the station is tested, so a lookup that came back empty after a change of
    // source ends quietly instead of as an error.
    if (!questions.sourceStillActive())
        co_return std::nullopt;
    // Thrown rather than answered with no value, because no value stands for an abandoned load and
    // a missing station has to reach the caller as a failure.
    if (!station)
        throw PlexAPIError(PlexAPIError::Case::invalidResponse);
    PlayQueueSnapshot snapshot
        = co_await context.home().createItemStationPlayQueue(context.server, *station, context.userToken);
    LoadedQueue loaded;
    loaded.logLine = QStringLiteral("Loaded %1 track(s) from album station").arg(snapshot.tracks.size());
    loaded.snapshot = std::move(snapshot);
    loaded.mode = QueueContinuationMode::plexAlbumStation;
    co_return loaded;
}

PlayRequest playRequestFor(const MediaAlbum &album)
{
    // The prefix keeps items of different kinds apart: an album and a playlist that both have the
    // id 12 become "album-12" and "playlist-12". The lambda owns a copy of the album, because the
    // load may start after the caller's reference is gone.
    return {QStringLiteral("album-") + album.id, QStringLiteral("Starting playback for ") + album.title,
            QStringLiteral("Playback load failed: "),
            [album](std::shared_ptr<MediaService> service, LoadQuestions questions) {
                return loadAlbum(std::move(service), album, std::move(questions));
            }};
}

PlayRequest playRequestFor(const MediaPlaylist &playlist)
{
    return {QStringLiteral("playlist-") + playlist.id, QStringLiteral("Starting playback for ") + playlist.title,
            QStringLiteral("Playback load failed: "),
            [playlist](std::shared_ptr<MediaService> service, LoadQuestions questions) {
                return loadPlaylist(std::move(service), playlist, std::move(questions));
            }};
}

PlayRequest playRequestFor(const MediaStation &station)
{
    return {QStringLiteral("station-") + station.id, QStringLiteral("Starting playback for station ") + station.title,
            QStringLiteral("Station playback failed: "),
            [station](std::shared_ptr<MediaService> service, LoadQuestions) {
                return loadStation(std::move(service), station);
            }};
}

PlayRequest playRequestFor(const QList<MediaTrack> &tracks, QString startID)
{
    return {QStringLiteral("track-") + startID, QStringLiteral("Starting playback from search results"),
            QStringLiteral("Track-list playback failed: "),
            [tracks, startID](std::shared_ptr<MediaService> service, LoadQuestions) {
                // The captured list is handed over as a copy, so the request keeps its own and its
                // load can be called more than once.
                return loadTrackList(std::move(service), tracks, startID);
            }};
}

std::optional<PlayRequest> playRequestFor(const PlexContext &context, const MediaStationRecommendation &recommendation)
{
    std::optional<PlayRequest> request;
    if (recommendation.kind == MediaStationRecommendationKind::album) {
        // The pending id is left empty here and filled in below. The load ignores the service it
        // is given and works through the context, which has its own service, server and token.
        request = PlayRequest{{},
                              QStringLiteral("Starting album station for ") + recommendation.title,
                              QStringLiteral("Album station failed: "),
                              [context, seed = recommendation.seedID](std::shared_ptr<MediaService>,
                                                                      LoadQuestions questions) {
                                  return loadAlbumRadio(context, seed, std::move(questions));
                              }};
    } else if (recommendation.station) {
        request = playRequestFor(*recommendation.station);
    }
    // Both branches get the suggestion's own id; for an artist's station this replaces the
    // "station-" id set by playRequestFor, so the suggestion shows as pending and not the station
    // behind it.
    if (request)
        request->pendingID = QStringLiteral("recommendation-") + recommendation.id();
    return request;
}

EnqueueRequest enqueueRequestFor(const MediaAlbum &album)
{
    return itemRequest(request(album.title, QStringLiteral(" from ") + album.title,
                               QStringLiteral("Enqueue album failed: ")),
                       album.id, &ServerPlayQueue::addAlbumToQueue, &MediaService::fetchAlbumTracks);
}

EnqueueRequest enqueueRequestFor(const MediaPlaylist &playlist)
{
    return itemRequest(request(playlist.title, QStringLiteral(" from ") + playlist.title,
                               QStringLiteral("Enqueue playlist failed: ")),
                       playlist.id, &ServerPlayQueue::addPlaylistToQueue, &MediaService::fetchPlaylistTracks);
}

EnqueueRequest enqueueRequestFor(const MediaStation &station)
{
    return stationRequest(request(QStringLiteral("station ") + station.title,
                                  QStringLiteral(" from station ") + station.title,
                                  QStringLiteral("Enqueue station failed: ")),
                          station.key);
}

EnqueueRequest enqueueRequestFor(const QList<MediaTrack> &tracks)
{
    // Three tracks give "3 track(s)". The source text stays empty because the list has no title to
    // name.
    EnqueueRequest enqueue = request(QStringLiteral("%1 track(s)").arg(tracks.size()), QString(),
                                     QStringLiteral("Enqueue tracks failed: "));
    enqueue.showsBanner = true;
    enqueue.serverCall
        = [tracks](std::shared_ptr<MediaService> service, qint64 queueID, bool next, QStringList, QString) {
              return serverPlayQueueOf(*service).addTracksToQueue(tracks, queueID, next);
          };
    // Unlike the other closures here, this lambda is itself a coroutine and reads the list from
    // its capture. A QCoro task starts at once and nothing is awaited before co_return, so the
    // list is copied before the call returns. With an await ahead of it, the closure would have to
    // stay alive until the task ends.
    enqueue.localTracks
        = [tracks](std::shared_ptr<MediaService>) -> QCoro::Task<QList<MediaTrack>> { co_return tracks; };
    return enqueue;
}

EnqueueRequest enqueueRequestForRecommendation(const MediaStation &artistStation)
{
    return stationRequest(request(QStringLiteral("station recommendation"),
                                  QStringLiteral(" from station recommendation"),
                                  QStringLiteral("Enqueue station recommendation failed: ")),
                          artistStation.key);
}

EnqueueRequest enqueueRequestForAlbumRadio(PlexContext context, QString albumRatingKey)
{
    EnqueueRequest enqueue = request(QStringLiteral("album station"), QStringLiteral(" from album station"),
                                     QStringLiteral("Enqueue album station failed: "));
    enqueue.serverMode = QueueContinuationMode::plexAlbumStation;
    // Filled by the lookup, read by whichever path follows it.
    const auto station = std::make_shared<std::optional<PlexStation>>();
    // The closures share one box through the shared_ptr, so what the lookup writes is seen by the
    // others even when the request is copied.
    enqueue.prepare = [context, albumRatingKey, station] { return lookUpStation(context, albumRatingKey, station); };
    // The double dereference goes through the shared_ptr and then the optional, so it needs a
    // found station. runEnqueue ensures this by returning before either path when prepare answers
    // false.
    enqueue.serverCall = [context, station](std::shared_ptr<MediaService>, qint64 queueID, bool next, QStringList known,
                                            QString anchor) {
        return addAlbumStation(context, **station, queueID, next, std::move(known), std::move(anchor));
    };
    enqueue.localTracks
        = [context, station](std::shared_ptr<MediaService>) { return albumStationTracks(context, **station); };
    return enqueue;
}

std::optional<EnqueueRequest> enqueueRequestFor(const PlexContext &context,
                                                const MediaStationRecommendation &recommendation)
{
    // The kind is tested first, so an album suggestion takes the album path even if it also
    // carries a station.
    if (recommendation.kind == MediaStationRecommendationKind::album)
        return enqueueRequestForAlbumRadio(context, recommendation.seedID);
    if (recommendation.station)
        return enqueueRequestForRecommendation(*recommendation.station);
    return std::nullopt;
}

QCoro::Task<std::optional<EnqueueAnswer>> runEnqueue(std::shared_ptr<MediaService> service, EnqueueRequest request,
                                                     bool playNext,
                                                     std::function<std::optional<qint64>()> serverQueueID,
                                                     QStringList knownItemIDs, QString anchorItemID,
                                                     std::function<bool()> stillCurrent)
{
    // The lookup is optional, and calling an empty std::function would throw. stillCurrent is
    // asked only here because without a lookup nothing has been awaited since the request came in.
    if (request.prepare) {
        const bool found = co_await request.prepare();
        if (!found || !stillCurrent())
            co_return std::nullopt;
    }
    EnqueueAnswer answer;
    // The id is asked for only when the backend has a server play queue, so serverCall never runs
    // on a backend without one.
    const std::optional<qint64> queueID = service->serverPlayQueue() ? serverQueueID() : std::nullopt;
    // Just one half of the answer is filled, and a set snapshot tells the caller which. playNext
    // reaches the server call only; with local tracks the caller has to place them itself.
    if (queueID)
        answer.snapshot = co_await request.serverCall(service, *queueID, playNext, knownItemIDs, anchorItemID);
    else
        answer.tracks = co_await request.localTracks(service);
    co_return answer;
}

QCoro::Task<std::optional<PlayQueueSnapshot>> removeQueueItems(std::shared_ptr<MediaService> service,
                                                               qint64 playQueueID, QStringList items, int window,
                                                               CancelToken token)
{
    PlayQueueSnapshot last;
    // The index is signed, so counting down below 0 ends the loop: three items are removed at 2, 1
    // and 0. Each answer replaces the one before. An empty list sends no request and gives a
    // default-made snapshot, so a meaningful answer needs at least one item.
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        try {
            last = co_await unlessCancelled(serverPlayQueueOf(*service).removeQueueItem(playQueueID, items.at(i),
                                                                                        window),
                                            token);
        } catch (const NetworkError &) {
            // After a cancellation a NetworkError is swallowed, and the test below turns it into
            // an empty answer. Without one it is a real failure and goes to the caller, leaving
            // the remaining items in place. Other kinds of exception are not caught here.
            if (!token.isCancelled())
                throw;
        }
        // A queue replaced meanwhile: the rest belongs to a queue that is gone.
        if (token.isCancelled())
            co_return std::nullopt;
    }
    co_return last;
}

} // namespace lunavo::queueloads
