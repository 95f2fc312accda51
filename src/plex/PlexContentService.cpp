/*
 * Fetches and reads a Plex server's music: home page, search, album, playlist and artist listings,
 * and stations. A fetch builds a URL, sends it through the network client and hands the body to a
 * worker, where a parse function turns the JSON into value types using nothing but its arguments.
 * Tracks are read in two ways: through typed items, or field by field for play queues and for
 * answers in which the typed decoder finds no item list. Entries without an id, or tracks without
 * a media path, are skipped and do not fail the whole answer.
 */
#include "PlexContentService.h"

#include "ConcurrentRequests.h"
#include "core/Errors.h"
#include "core/HugePages.h"
#include "PlexFastJson.h"
#include "PlexJson.h"
#include "core/Worker.h"
#include "PlexURLs.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace lunavo {

namespace {

namespace fast = plexjson::fast;
using fast::Field;
using fast::FieldNames;
using fast::firstString;
using fast::Object;

// An absent kind matches nothing. Callers that accept entries without a type have to test for
// absence themselves.
bool kindIs(const std::optional<QString> &kind, QLatin1StringView expected)
{
    return kind && kind->compare(expected, Qt::CaseInsensitive) == 0;
}

// Chooses what identifies an entry. A play queue can hold one library track several times, so
// there the queue's own item id comes first.
enum class TrackIdKeys { track, playQueue };

// The keys of an untyped track entry.
enum TrackField {
    // The values index the name table below and the fields read with it, so both lists must keep
    // the same order and the count must stay last.
    tType,
    tPlayQueueItemID,
    tRatingKey,
    tKey,
    tId,
    tParentRatingKey,
    tGrandparentRatingKey,
    tDuration,
    tTitle,
    tOriginalTitle,
    tGrandparentTitle,
    tParentTitle,
    tThumb,
    tParentThumb,
    tGrandparentThumb,
    tArt,
    tIndex,
    tParentIndex,
    tMedia,
    kTrackFieldCount
};
// Position is the only link to TrackField: tDuration is 7 and meets "duration", the eighth name. A
// name inserted in one list alone would shift every field after it.
constexpr FieldNames<kTrackFieldCount> kTrackFieldNames{"type",
                                                        "playQueueItemID",
                                                        "ratingKey",
                                                        "key",
                                                        "id",
                                                        "parentRatingKey",
                                                        "grandparentRatingKey",
                                                        "duration",
                                                        "title",
                                                        "originalTitle",
                                                        "grandparentTitle",
                                                        "parentTitle",
                                                        "thumb",
                                                        "parentThumb",
                                                        "grandparentThumb",
                                                        "art",
                                                        "index",
                                                        "parentIndex",
                                                        "Media"};
using TrackTexts = fast::RepeatedTexts<kTrackFieldCount>;

// Builds a track from the raw fields of one entry. The tests for kind, id, rating key and media
// path come first, so a rejected entry costs no further work. `texts` is handed on from entry to
// entry by the caller, with the field as its key.
std::optional<PlexTrack> untypedTrack(const Object &item, const PlexURLResolver &urls, TrackIdKeys idKeys,
                                      TrackTexts &texts)
{
    const auto f = fast::fieldsOf(item, kTrackFieldNames);
    const std::optional<QString> kind = texts.string(tType, f[tType]);
    // An entry without a type is taken for a track; only one that names another kind is refused.
    if (kind && !kindIs(kind, "track"_L1))
        return std::nullopt;
    // An entry with queue item id 501 and rating key 77 gets the id 501 in a play queue and 77 in
    // a listing; its rating key is 77 in both.
    const std::optional<QString> id = idKeys == TrackIdKeys::playQueue
        ? firstString(f[tPlayQueueItemID], f[tRatingKey], f[tKey], f[tId])
        : firstString(f[tRatingKey], f[tKey], f[tId]);
    if (!id)
        return std::nullopt;
    // A play-queue entry without a rating key names no library item: its loudness, timeline and listened mark
    // would have nowhere to go.
    std::optional<QString> ratingKey
        = idKeys == TrackIdKeys::playQueue ? firstString(f[tRatingKey], f[tKey], f[tId]) : id;
    // Can only apply to a play-queue entry that has nothing but its queue item id. In the other
    // mode the rating key is the id, which was tested above.
    if (!ratingKey)
        return std::nullopt;
    // Without a path to a media part there is nothing to stream, so the entry is left out.
    const std::optional<QString> streamPath = fast::firstMediaPartPath(f[tMedia]);
    if (!streamPath)
        return std::nullopt;

    const auto text = [&](TrackField a) { return texts.string(a, f[a]); };
    // The order of the keys is their priority; the result is empty when none has a text.
    const auto firstText = [&](std::initializer_list<TrackField> keys) {
        for (TrackField key : keys)
            if (std::optional<QString> value = text(key))
                return value;
        return std::optional<QString>();
    };

    PlexTrack track;
    track.id = *id;
    // Read again and not copied from `id`, because `id` may have fallen back to the rating key.
    // The field then stays empty and does not pass a library key off as a queue item.
    if (idKeys == TrackIdKeys::playQueue)
        track.playQueueItemID = fast::string(f[tPlayQueueItemID]);
    track.ratingKey = std::move(ratingKey);
    track.albumRatingKey = text(tParentRatingKey);
    track.artistRatingKey = text(tGrandparentRatingKey);
    track.durationMilliseconds = nonNegative(fast::integer(f[tDuration]));
    track.title = text(tTitle).value_or(u"Unknown Track"_s);
    // On a compilation with original title "Guest" and grandparent title "Various Artists", the
    // track artist is "Guest" and the album artist "Various Artists". Without an original title
    // both are the grandparent's.
    track.trackArtist = firstText({tOriginalTitle, tGrandparentTitle});
    track.albumArtist = firstText({tGrandparentTitle, tParentTitle});
    track.albumName = text(tParentTitle).value_or(u"Unknown Album"_s);
    // Goes from the nearest picture to the most general: the track's own, its parent's, its
    // grandparent's, then the background art.
    track.artworkURL = urls.artwork(firstText({tThumb, tParentThumb, tGrandparentThumb, tArt}));
    track.trackNumber = nonNegative(fast::integer(f[tIndex]));
    track.discNumber = nonNegative(fast::integer(f[tParentIndex]));
    track.streamURL = urls.stream(*streamPath);
    return track;
}

// One album item; items of another kind or without an id give none.
enum AlbumField {
    // Indexes kAlbumFieldNames in the same way as TrackField does its table, so the two lists
    // change together.
    aType,
    aRatingKey,
    aKey,
    aId,
    aTitle,
    aParentTitle,
    aGrandparentTitle,
    aOriginalTitle,
    aThumb,
    aParentThumb,
    aGrandparentThumb,
    aArt,
    kAlbumFieldCount
};
constexpr FieldNames<kAlbumFieldCount> kAlbumFieldNames{"type",
                                                        "ratingKey",
                                                        "key",
                                                        "id",
                                                        "title",
                                                        "parentTitle",
                                                        "grandparentTitle",
                                                        "originalTitle",
                                                        "thumb",
                                                        "parentThumb",
                                                        "grandparentThumb",
                                                        "art"};

// Reads one album from raw fields. Missing titles get placeholder texts, but an entry without an
// id is dropped, as nothing could be fetched for it later.
std::optional<PlexAlbum> albumFrom(const Object &item, const PlexURLResolver &urls)
{
    const auto f = fast::fieldsOf(item, kAlbumFieldNames);
    // The type must be there, unlike for a track. parseRelatedAlbums() passes in objects from any
    // depth of the answer, and an untyped one must not become an album.
    if (!kindIs(fast::string(f[aType]), "album"_L1))
        return std::nullopt;
    const std::optional<QString> id = firstString(f[aRatingKey], f[aKey], f[aId]);
    if (!id)
        return std::nullopt;
    PlexAlbum album;
    album.id = *id;
    album.title = fast::string(f[aTitle]).value_or(u"Unknown Album"_s);
    // An album's parent is its artist, so the parent title is asked first and the others only fill
    // in.
    album.artist = firstString(f[aParentTitle], f[aGrandparentTitle], f[aOriginalTitle]).value_or(u"Unknown Artist"_s);
    album.artworkURL = urls.artwork(firstString(f[aThumb], f[aParentThumb], f[aGrandparentThumb], f[aArt]));
    return album;
}

// Calls `visit(item)` for each object of the container's item list ("Metadata", else "metadata").
template <typename Visit>
void forEachContainerItem(const Object &container, Visit &&visit)
{
    // The two spellings are alternatives: the list is taken from the first one that holds an
    // array, and the two are not joined.
    static constexpr FieldNames<2> names{"Metadata", "metadata"};
    const auto f = fast::fieldsOf(container, names);
    // Without a list `visit` is not called, so a container that has none reads as empty and not as
    // an error.
    if (const std::optional<fast::Array> items = fast::firstArray(f[0], f[1]))
        fast::forEachObject(*items, visit);
}

// How many items the container's list holds, to reserve for them.
qsizetype containerItemCount(const Object &container)
{
    static constexpr FieldNames<2> names{"Metadata", "metadata"};
    const auto f = fast::fieldsOf(container, names);
    const std::optional<fast::Array> items = fast::firstArray(f[0], f[1]);
    // Counts entries that the parsers may reject later, so the figure is an upper bound for the
    // result.
    return items ? qsizetype(items->size()) : 0;
}

// Returns a reference to one of its arguments. Given temporaries, as for the stream path in
// typedTrack(), the result must be copied within the same statement.
template <typename T>
const std::optional<T> &firstPresent(const std::optional<T> &a, const std::optional<T> &b)
{
    return a ? a : b;
}

// Tracks, in server order and not de-duplicated.
QList<PlexTrack> untypedTracks(const Object &container, const PlexURLResolver &urls, TrackIdKeys idKeys)
{
    QList<PlexTrack> tracks;
    reserveAdvised(tracks, containerItemCount(container));
    // One object for the whole list, so that texts which recur from track to track, such as album
    // and artist names, pass through the same place.
    TrackTexts texts;
    forEachContainerItem(container, [&](const Object &item) {
        if (auto t = untypedTrack(item, urls, idKeys, texts))
            tracks.append(std::move(*t));
    });
    return tracks;
}

// The counterpart of untypedTrack() for decoded items, with the same order of tests. Here only the
// rating key can identify the track, and the play-queue item id stays unset.
std::optional<PlexTrack> typedTrack(const PlexTrackItem &item, const PlexURLResolver &urls)
{
    if (item.type && item.type->toLower() != "track"_L1)
        return std::nullopt;
    if (item.ratingKey.isEmpty())
        return std::nullopt;
    if (!item.media || item.media->isEmpty())
        return std::nullopt;
    // Only the first part of the first media version is looked at; further versions or parts of
    // the track are ignored.
    const auto &parts = item.media->first().part;
    if (!parts || parts->isEmpty())
        return std::nullopt;
    // An empty key counts as missing, and the file path then takes its place.
    const std::optional<QString> streamPath = firstPresent(nonEmpty(parts->first().key), nonEmpty(parts->first().file));
    if (!streamPath)
        return std::nullopt;

    PlexTrack track;
    track.id = item.ratingKey;
    track.ratingKey = item.ratingKey;
    track.albumRatingKey = nonEmpty(item.parentRatingKey);
    track.artistRatingKey = nonEmpty(item.grandparentRatingKey);
    track.durationMilliseconds = nonNegative(item.duration);
    track.title = item.title.value_or(u"Unknown Track"_s);
    track.trackArtist = firstPresent(item.originalTitle, item.grandparentTitle);
    track.albumArtist = firstPresent(item.grandparentTitle, item.parentTitle);
    track.albumName = item.parentTitle.value_or(u"Unknown Album"_s);
    std::optional<QString> artwork;
    // Stops at the first path that is not empty. If all four are missing or empty, the last
    // assignment leaves `artwork` empty. Going through pointers avoids copying the strings into
    // the list.
    for (const std::optional<QString> *path : {&item.thumb, &item.parentThumb, &item.grandparentThumb, &item.art})
        if ((artwork = nonEmpty(*path)))
            break;
    track.artworkURL = urls.artwork(artwork);
    track.trackNumber = nonNegative(item.index);
    track.discNumber = nonNegative(item.parentIndex);
    track.streamURL = urls.stream(*streamPath);
    return track;
}

} // namespace

std::optional<PlexTrack> PlexContentService::track(const PlexTrackItem &item, const PlexServer &server,
                                                   const std::optional<QString> &token)
{
    // Builds the resolver for this one item; the list parsers make one and use it for all their
    // entries.
    return typedTrack(item, PlexURLResolver(server, token));
}

// Tries the typed decoder first and falls back to reading raw fields from the same parsed
// document, so the body is parsed once either way. Repeats are removed at the end, whichever way
// was taken.
QList<PlexTrack> PlexContentService::parseTracks(QByteArray data, const PlexServer &server,
                                                 const std::optional<QString> &token)
{
    const fast::ParsedDocument document(std::move(data));
    const PlexURLResolver urls(server, token);
    QList<PlexTrack> tracks;
    // Only a head start for memory. A root that is no object skips it and is left for the decoder
    // below to judge.
    if (document.root().is_object())
        reserveAdvised(tracks, containerItemCount(fast::mediaContainer(document.root())));
    // Each entry becomes a track as it is read: the typed entries are never all held at once.
    const PlexMediaContainerResponse<PlexTrackItem> decoded
        = decodeTrackContainer(document.root(), [&](PlexTrackItem &&item) {
              // Runs for each decoded entry in server order; an unusable one adds nothing and does
              // not stop the decoding.
              if (auto t = typedTrack(item, urls))
                  tracks.append(std::move(*t));
          });
    // Applies when the decoder found no item list, not when a list was there with no usable track.
    // The raw reading also knows the lower-case list name and accepts "key" or "id" where the
    // rating key is missing.
    if (!decoded.mediaContainer.metadata)
        tracks = untypedTracks(fast::mediaContainer(document.root()), urls, TrackIdKeys::track);
    return deduplicate(std::move(tracks));
}

QList<PlexTrack> PlexContentService::parsePlayQueueTracks(QByteArray data, const PlexServer &server,
                                                          const std::optional<QString> &token)
{
    const fast::ParsedDocument document(std::move(data));
    // Repeats are kept on purpose here: the same track may be queued twice, and each entry has its
    // own place in the queue.
    return untypedTracks(fast::mediaContainer(document.root()), PlexURLResolver(server, token), TrackIdKeys::playQueue);
}

// Gives code that already holds a parsed container the same reading as parsePlayQueueTracks(),
// without parsing the body again.
QList<PlexTrack> playQueueTracks(const fast::Object &container, const PlexURLResolver &urls)
{
    return untypedTracks(container, urls, TrackIdKeys::playQueue);
}

// Reads the flat item list only. Entries of other kinds are dropped by albumFrom(), so a mixed
// listing yields just its albums.
QList<PlexAlbum> PlexContentService::parseAlbums(QByteArray data, const PlexServer &server,
                                                 const std::optional<QString> &token)
{
    const fast::ParsedDocument document(std::move(data));
    const PlexURLResolver urls(server, token);
    const Object container = fast::mediaContainer(document.root());
    QList<PlexAlbum> albums;
    albums.reserve(containerItemCount(container));
    forEachContainerItem(container, [&](const Object &item) {
        if (auto album = albumFrom(item, urls))
            albums.append(std::move(*album));
    });
    return deduplicate(std::move(albums));
}

QList<PlexAlbum> PlexContentService::parseRelatedAlbums(QByteArray data, const PlexServer &server,
                                                        const std::optional<QString> &token)
{
    const fast::ParsedDocument document(std::move(data));
    const PlexURLResolver urls(server, token);
    static constexpr FieldNames<1> names{"ratingKey"};
    QList<PlexAlbum> albums;
    // The related albums sit inside hubs and not in the container's own list, so every nested
    // object is visited and the fields decide which ones are albums.
    fast::forEachNestedObject(fast::mediaContainer(document.root()), [&](const Object &object) {
        // Stricter than albumFrom(), which would settle for "key" or "id": in this walk an object
        // without a rating key is passed over.
        if (!fast::string(fast::fieldsOf(object, names)[0]))
            return;
        if (auto album = albumFrom(object, urls))
            albums.append(std::move(*album));
    });
    return deduplicate(albums);
}

QList<PlexPlaylist> PlexContentService::parsePlaylists(QByteArray data)
{
    const fast::ParsedDocument document(std::move(data));
    // Read by position below: 0 to 2 give the id, 3 the title, 4 and 5 the kind, 6 the number of
    // tracks.
    static constexpr FieldNames<7> names{"ratingKey", "key", "id", "title", "playlistType", "type", "leafCount"};
    QList<PlexPlaylist> playlists;
    forEachContainerItem(fast::mediaContainer(document.root()), [&](const Object &item) {
        const auto f = fast::fieldsOf(item, names);
        const std::optional<QString> id = firstString(f[0], f[1], f[2]);
        const std::optional<QString> title = fast::string(f[3]);
        // No placeholder title is made up here; a playlist without a title is left out.
        if (!id || !title)
            return;
        // The playlist type outranks the plain type. With "video" and "playlist" the kind is
        // "video" and the entry is dropped; with "playlist" as the only type it is kept, and so is
        // an entry that names neither.
        const std::optional<QString> kind = firstString(f[4], f[5]);
        if (kind && !kindIs(kind, "audio"_L1) && !kindIs(kind, "playlist"_L1))
            return;
        PlexPlaylist playlist;
        playlist.id = *id;
        playlist.title = *title;
        playlist.trackCount = nonNegative(fast::integer(f[6])).value_or(0);
        playlists.append(std::move(playlist));
    });
    playlists = deduplicate(playlists);
    // A stable sort keeps playlists whose titles compare equal in the order the server sent them,
    // so the list does not shuffle between loads.
    std::stable_sort(playlists.begin(), playlists.end(), [](const PlexPlaylist &a, const PlexPlaylist &b) {
        return plexjson::localizedCaseInsensitiveLess(a.title, b.title);
    });
    return playlists;
}

namespace {
// Shared by both station parsers, which read it by position: 0 is the key, 1 the radio mark, 2 the
// title.
constexpr FieldNames<3> kStationFieldNames{"key", "radio", "title"};
} // namespace

QList<PlexStation> PlexContentService::parseStations(QByteArray data)
{
    const fast::ParsedDocument document(std::move(data));
    QList<PlexStation> stations;
    // Stations may be nested at any depth of the hubs answer, so all objects are visited and the
    // tests below pick out the stations.
    fast::forEachNestedObject(fast::mediaContainer(document.root()), [&](const Object &object) {
        const auto f = fast::fieldsOf(object, kStationFieldNames);
        const std::optional<QString> key = fast::string(f[0]);
        if (!key)
            return;
        // Either sign is enough: a station path in the key, or a radio mark of "1". An absent mark
        // compares unequal to "1", so an object with neither is dropped.
        if (!key->contains("/station/"_L1) && fast::string(f[1]) != u"1"_s)
            return;
        const std::optional<QString> title = fast::string(f[2]);
        if (!title)
            return;
        const QString lowered = title->toLower();
        // These two entries are left out by their whole title, in any letter case; "Mood Radio 2"
        // would stay.
        if (lowered == "style radio"_L1 || lowered == "mood radio"_L1)
            return;
        stations.append(PlexStation{{*key, *title, *key}});
    });
    return deduplicate(stations);
}

std::optional<PlexStation> PlexContentService::parseMetadataStation(QByteArray data)
{
    const fast::ParsedDocument document(std::move(data));
    std::optional<PlexStation> station;
    fast::forEachNestedObject(fast::mediaContainer(document.root()), [&](const Object &object) {
        // The walk goes on after a hit, so later objects are passed over here and the first
        // station met is the one returned.
        if (station)
            return;
        const auto f = fast::fieldsOf(object, kStationFieldNames);
        const std::optional<QString> key = fast::string(f[0]);
        // Only the path counts here; unlike in parseStations(), a radio mark alone is not enough,
        // and no title is excluded.
        if (!key || !key->contains("/station/"_L1))
            return;
        // A station without a title does not end the search; a later one with a title can still be
        // taken.
        if (const std::optional<QString> title = fast::string(f[2]))
            station = PlexStation{{*key, *title, *key}};
    });
    return station;
}

QList<PlexContentService::PlexArtistSearchResult> PlexContentService::parseArtists(QByteArray data)
{
    const fast::ParsedDocument document(std::move(data));
    static constexpr FieldNames<4> names{"type", "ratingKey", "key", "id"};
    QList<PlexArtistSearchResult> artists;
    forEachContainerItem(fast::mediaContainer(document.root()), [&](const Object &item) {
        const auto f = fast::fieldsOf(item, names);
        // The type has to say "artist": an entry without a type is dropped, as with albums.
        if (!kindIs(fast::string(f[0]), "artist"_L1))
            return;
        if (const std::optional<QString> id = firstString(f[1], f[2], f[3]))
            artists.append({*id});
    });
    return deduplicate(artists);
}

// Converts each list into the media types that do not depend on Plex, keeping the order of the
// entries.
MediaHomeContent PlexHomeContent::mediaHomeContent() const
{
    MediaHomeContent content;
    for (const PlexAlbum &album : recentlyPlayedAlbums)
        content.recentlyPlayedAlbums.append(album.mediaAlbum());
    for (const PlexAlbum &album : recentlyAddedAlbums)
        content.recentlyAddedAlbums.append(album.mediaAlbum());
    for (const PlexPlaylist &playlist : playlists)
        content.playlists.append(playlist.mediaPlaylist());
    for (const PlexStation &station : stations)
        content.stations.append(station.mediaStation());
    return content;
}

namespace {

// Asks for entries 0 to limit - 1: a limit of 20 gives start "0" and size "20".
QueryItems firstPage(int limit)
{
    return {{u"X-Plex-Container-Start"_s, u"0"_s}, {u"X-Plex-Container-Size"_s, QString::number(limit)}};
}

// Loads the four parts of the home page side by side. Played albums, added albums and playlists
// are required, and the first failure among them fails the page; the stations are optional.
QCoro::Task<PlexHomeContent> homeContent(PlexNetworkClient client, PlexServer server, PlexMusicLibrary library,
                                         QString userToken, int limit, CancelToken cancel)
{
    const QString token = PlexContentService::requestToken(server, userToken);
    const QString section = u"library/sections/"_s + library.id;
    // Type 9 asks for albums, the same number search() uses for them. Both album listings share
    // these items.
    const QueryItems albums = QueryItems{{u"type"_s, u"9"_s}} + firstPage(limit);

    // All four requests are started before the first wait, so they overlap and the page takes
    // about as long as the slowest one, plus the reading.
    ConcurrentRequests requests(cancel);
    const int played
        = requests.start(client, plexEndpointURL(server.baseURL, section + u"/recentlyViewed"_s, albums), token);
    const int added
        = requests.start(client, plexEndpointURL(server.baseURL, section + u"/recentlyAdded"_s, albums), token);
    const int playlists
        = requests.start(client,
                         plexEndpointURL(server.baseURL, u"playlists"_s,
                                         QueryItems{{u"playlistType"_s, u"audio"_s}, {u"includeCollections"_s, u"0"_s}}
                                             + firstPage(limit)),
                         token);
    const int hubs
        = requests.start(client,
                         plexEndpointURL(server.baseURL, u"hubs/sections/"_s + library.id,
                                         {{u"includeStations"_s, u"1"_s}, {u"includeStationDirectories"_s, u"1"_s}}),
                         token);

    // Captures copies because it runs on a worker and should not reach back into this coroutine's
    // variables.
    const auto readAlbums
        = [server, token](QByteArray body) { return PlexContentService::parseAlbums(std::move(body), server, token); };
    PlexHomeContent home;
    std::exception_ptr failure;
    try {
        QByteArray playedBody = co_await requests.take(played);
        home.recentlyPlayedAlbums = co_await decodeOnWorker(std::move(playedBody), readAlbums, cancel);
        QByteArray addedBody = co_await requests.take(added);
        home.recentlyAddedAlbums = co_await decodeOnWorker(std::move(addedBody), readAlbums, cancel);
        QByteArray playlistsBody = co_await requests.take(playlists);
        home.playlists = co_await decodeOnWorker(std::move(playlistsBody), &PlexContentService::parsePlaylists, cancel);
    } catch (...) {
        // Kept for after the block, because C++ allows no co_await inside a catch handler and the
        // clean-up below has to wait.
        failure = std::current_exception();
    }
    if (failure) {
        // The requests not yet taken are of no use any more. Waiting for their end before throwing
        // means none is left running when `requests` goes away.
        co_await requests.cancelRemaining();
        std::rethrow_exception(failure);
    }
    // Set apart from the block above, so a server that refuses the hubs request or answers it
    // unreadably still gives a home page, only without stations.
    try {
        QByteArray hubsBody = co_await requests.take(hubs);
        home.stations = co_await decodeOnWorker(std::move(hubsBody), &PlexContentService::parseStations, cancel);
    } catch (...) {
        home.stations.clear();
    }
    co_return home;
}

// Waits for a request that the caller has already made, reads its tracks and turns an empty result
// into an error. Callers therefore never receive an empty list: an album whose entries all lack a
// media path is reported as having no tracks.
QCoro::Task<QList<PlexTrack>> requireTracks(QCoro::Task<QByteArray> request, PlexServer server, QString token,
                                            CancelToken cancel)
{
    const auto read
        = [server, token](QByteArray body) { return PlexContentService::parseTracks(std::move(body), server, token); };
    QByteArray body = co_await std::move(request);
    const QList<PlexTrack> tracks = co_await decodeOnWorker(std::move(body), read, cancel);
    if (tracks.isEmpty())
        throw PlexAPIError(PlexAPIError::Case::noTracksInLibrary);
    co_return tracks;
}

// Lists the children of an artist. An empty list is a valid result here, unlike in
// requireTracks().
QCoro::Task<QList<PlexAlbum>> artistAlbums(PlexNetworkClient client, PlexServer server, QString artistID,
                                           QString userToken, CancelToken cancel)
{
    const QString token = PlexContentService::requestToken(server, userToken);
    const QUrl url = plexEndpointURL(server.baseURL, u"library/metadata/"_s + artistID + u"/children"_s);
    const auto read
        = [server, token](QByteArray body) { return PlexContentService::parseAlbums(std::move(body), server, token); };
    QByteArray body = co_await client.request(url, token, "GET", cancel);
    QList<PlexAlbum> albums = co_await decodeOnWorker(std::move(body), read, cancel);
    co_return albums;
}

QCoro::Task<QList<PlexAlbum>> relatedAlbums(PlexNetworkClient client, PlexServer server, QString albumRatingKey,
                                            QString userToken, int limit, CancelToken cancel)
{
    const QString token = PlexContentService::requestToken(server, userToken);
    const QUrl url = plexEndpointURL(server.baseURL, u"hubs/metadata/"_s + albumRatingKey + u"/related"_s);
    const auto read = [server, token](QByteArray body) {
        return PlexContentService::parseRelatedAlbums(std::move(body), server, token);
    };
    QByteArray body = co_await client.request(url, token, "GET", cancel);
    QList<PlexAlbum> albums = co_await decodeOnWorker(std::move(body), read, cancel);
    // Servers may list the album itself among its relatives. It is removed before the cut: with
    // limit 2 and albums 5, 8, 9 related to album 5, this gives 8 and 9, while cutting first would
    // leave only 8.
    albums.removeIf([&](const PlexAlbum &album) { return album.id == albumRatingKey; });
    // The lower bound matters because QList::mid() reads a length of -1 as the whole rest of the
    // list; a negative limit gives nothing instead.
    co_return albums.mid(0, std::max(0, limit));
}

// Asks for one item together with its stations and returns the first usable one. Empty means the
// answer held none; a failed request is thrown.
QCoro::Task<std::optional<PlexStation>> metadataStation(PlexNetworkClient client, PlexServer server, QString ratingKey,
                                                        QString userToken, CancelToken cancel)
{
    const QString token = PlexContentService::requestToken(server, userToken);
    const QUrl url
        = plexEndpointURL(server.baseURL, u"library/metadata/"_s + ratingKey, {{u"includeStations"_s, u"1"_s}});
    QByteArray body = co_await client.request(url, token, "GET", cancel);
    std::optional<PlexStation> station
        = co_await decodeOnWorker(std::move(body), &PlexContentService::parseMetadataStation, cancel);
    co_return station;
}

// Searches tracks, albums and artists at once, then adds the albums of the artists found and the
// tracks of those albums. The three searches must succeed, while the additions are best effort.
// Direct hits stand first in the lists, so the final cut to `limit` drops additions before hits.
QCoro::Task<MediaSearchResults> search(PlexNetworkClient client, PlexServer server, PlexMusicLibrary library,
                                       QString userToken, QString query, int limit, CancelToken cancel)
{
    const QString token = PlexContentService::requestToken(server, userToken);
    const QString path = u"library/sections/"_s + library.id + u"/search"_s;
    const QString count = QString::number(limit);
    const QueryItems shared{{u"query"_s, query},
                            {u"limit"_s, count},
                            {u"X-Plex-Container-Start"_s, u"0"_s},
                            {u"X-Plex-Container-Size"_s, count}};
    // The three searches differ only in their type: 10 for tracks, 9 for albums and 8 for artists.
    const auto searchURL = [&](const char *type) {
        return plexEndpointURL(server.baseURL, path, QueryItems{{u"type"_s, QString::fromLatin1(type)}} + shared);
    };

    ConcurrentRequests requests(cancel);
    const int trackHits = requests.start(client, searchURL("10"), token);
    const int albumHits = requests.start(client, searchURL("9"), token);
    const int artistHits = requests.start(client, searchURL("8"), token);

    const auto readTracks
        = [server, token](QByteArray body) { return PlexContentService::parseTracks(std::move(body), server, token); };
    const auto readAlbums
        = [server, token](QByteArray body) { return PlexContentService::parseAlbums(std::move(body), server, token); };
    QList<PlexTrack> tracks;
    QList<PlexAlbum> albums;
    QList<PlexContentService::PlexArtistSearchResult> artists;
    std::exception_ptr failure;
    try {
        // The answers are taken in a fixed order whichever arrives first. A failure in any of them
        // ends the search, as further down nothing could make up for it.
        QByteArray trackBody = co_await requests.take(trackHits);
        tracks = co_await decodeOnWorker(std::move(trackBody), readTracks, cancel);
        QByteArray albumBody = co_await requests.take(albumHits);
        albums = co_await decodeOnWorker(std::move(albumBody), readAlbums, cancel);
        QByteArray artistBody = co_await requests.take(artistHits);
        artists = co_await decodeOnWorker(std::move(artistBody), &PlexContentService::parseArtists, cancel);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await requests.cancelRemaining();
        std::rethrow_exception(failure);
    }

    // Widen the hits through the artists, one request at a time; a failed request adds nothing.
    const PlexContentService content(client);
    for (const auto &artist : artists) {
        // Needed at each turn because the catch blocks below swallow every error, a cancellation
        // included. Without it a cancelled search would still walk through all remaining artists.
        cancel.throwIfCancelled();
        QList<PlexAlbum> artistAlbums;
        try {
            artistAlbums = co_await content.fetchArtistAlbums(server, artist.id, userToken, cancel);
        } catch (...) {
        }
        // Added without regard to the limit, since repeats are removed and the list is cut only at
        // the end.
        albums.append(artistAlbums);
        for (const PlexAlbum &album : artistAlbums) {
            // Stops fetching tracks but lets the outer loop go on collecting albums. With limit 20
            // and 18 hits, an album of 12 tracks brings the list to 30 and no further album is
            // fetched; the end cuts it to 20.
            if (tracks.size() >= limit)
                continue;
            cancel.throwIfCancelled();
            try {
                // An album without playable tracks arrives here as an exception from
                // requireTracks() and is skipped like a failed request.
                tracks.append(co_await content.fetchAlbumTracks(server, album, userToken, cancel));
            } catch (...) {
            }
        }
    }

    // A request given up as it ran added nothing: the search was given up with it.
    cancel.throwIfCancelled();
    MediaSearchResults results;
    // Repeats go before the cut. A track found both directly and through its artist would
    // otherwise take up two of the places.
    for (const PlexTrack &track : deduplicate(tracks).mid(0, std::max(0, limit)))
        results.tracks.append(track.mediaTrack());
    for (const PlexAlbum &album : deduplicate(albums).mid(0, std::max(0, limit)))
        results.albums.append(album.mediaAlbum());
    co_return results;
}

} // namespace

// Like the other fetch methods this is no coroutine: it passes on a copy of the client and its own
// arguments, so the returned task does not depend on this object staying alive.
QCoro::Task<MediaSearchResults> PlexContentService::searchLibrary(PlexServer server, PlexMusicLibrary library,
                                                                  QString userToken, QString query, int limit,
                                                                  CancelToken cancel) const
{
    return search(m_client, std::move(server), std::move(library), std::move(userToken), std::move(query), limit,
                  std::move(cancel));
}

QCoro::Task<PlexHomeContent> PlexContentService::fetchHomeContent(PlexServer server, PlexMusicLibrary library,
                                                                  QString userToken, int limit,
                                                                  CancelToken cancel) const
{
    return homeContent(m_client, std::move(server), std::move(library), std::move(userToken), limit, std::move(cancel));
}

// search() uses this for each artist it finds, with the id that parseArtists() read.
QCoro::Task<QList<PlexAlbum>> PlexContentService::fetchArtistAlbums(PlexServer server, QString artistID,
                                                                    QString userToken, CancelToken cancel) const
{
    return artistAlbums(m_client, std::move(server), std::move(artistID), std::move(userToken), std::move(cancel));
}

QCoro::Task<QList<PlexTrack>> PlexContentService::fetchAlbumTracks(PlexServer server, PlexAlbum album,
                                                                   QString userToken, CancelToken cancel) const
{
    // Token and URL are made first because `server` is moved away in the return statement, where
    // the order in which arguments are evaluated is not fixed. `cancel` is copied for the same
    // reason, as two arguments use it.
    const QString token = requestToken(server, userToken);
    const QUrl url = plexEndpointURL(server.baseURL, u"library/metadata/"_s + album.id + u"/children"_s);
    return requireTracks(m_client.request(url, token, "GET", cancel), std::move(server), token, cancel);
}

QCoro::Task<QList<PlexTrack>> PlexContentService::fetchPlaylistTracks(PlexServer server, PlexPlaylist playlist,
                                                                      QString userToken, CancelToken cancel) const
{
    const QString token = requestToken(server, userToken);
    // Asks for a single page of kPlaylistTrackLimit entries, so a longer playlist is cut there.
    const QUrl url = plexEndpointURL(server.baseURL, u"playlists/"_s + playlist.id + u"/items"_s,
                                     QueryItems{{u"playlistType"_s, u"audio"_s}, {u"includeCollections"_s, u"0"_s}}
                                         + firstPage(kPlaylistTrackLimit));
    return requireTracks(m_client.request(url, token, "GET", cancel), std::move(server), token, cancel);
}

// `limit` is not sent to the server; it is applied to the list after the album itself has been
// taken out.
QCoro::Task<QList<PlexAlbum>> PlexContentService::fetchRelatedAlbums(PlexServer server, QString albumRatingKey,
                                                                     QString userToken, int limit,
                                                                     CancelToken cancel) const
{
    return relatedAlbums(m_client, std::move(server), std::move(albumRatingKey), std::move(userToken), limit,
                         std::move(cancel));
}

QCoro::Task<std::optional<PlexStation>> PlexContentService::fetchMetadataStation(PlexServer server, QString ratingKey,
                                                                                 QString userToken,
                                                                                 CancelToken cancel) const
{
    return metadataStation(m_client, std::move(server), std::move(ratingKey), std::move(userToken), std::move(cancel));
}

} // namespace lunavo
