/*
 * Builds JSON bodies as text by joining fixed literals with values computed from an item's
 * position, so the same arguments give the same bytes on each run. The item functions each make
 * one object. The two list templates call such a function for positions 0 to count - 1 and wrap
 * the results in the server's envelope, while the hubs answer writes its envelope itself. Related
 * ids come from the same position by integer division, which is how tracks share albums and
 * artists. Text is inserted without escaping, so whatever is passed in must already be valid
 * inside JSON. No state is shared, and the functions can be called in any order.
 */
#pragma once

#include <QByteArray>
#include <QString>

// Server answers shaped like real ones, for the decoding benchmarks: Plex items carry their
// nested Media, Part and Stream objects and every optional field (about 1.7 KB a track),
// Navidrome songs every OpenSubsonic field.

namespace lunavo::bench {

// Taking qint64 lets the play-queue ids through, which are larger than an int can hold. Sums of
// ints such as 200000 + i are still computed as int before they are widened here.
inline QByteArray number(qint64 value) { return QByteArray::number(value); }

// One track as a Plex Media Server lists it; `playQueueItemID` > 0 adds the play-queue id.
inline QByteArray plexTrackItem(int i, qint64 playQueueItemID = 0)
{
    // Each kind of item has its own base for its key: artists 400, albums 3000, playlists 5000,
    // tracks 200000. The ranges stay apart only while lists are small enough; album 2000, for
    // example, would get the first playlist's key, 5000.
    const QByteArray key = number(200000 + i);
    // Twelve tracks share an album and 120 share an artist. Track 125 gets key 200125, album 3010
    // and artist 401, and its index below is 125 % 12 + 1 = 6. The divisors here must match those
    // used for the titles below, or one album key would appear under two titles.
    const QByteArray album = number(3000 + i / 12);
    const QByteArray artist = number(400 + i / 120);
    const QByteArray title = "Track number " + number(i);
    QByteArray item;
    // Room for the whole item up front, so that the appends below need not keep growing the
    // buffer; a longer item would still be built correctly.
    item.reserve(1900);
    item += "{\"ratingKey\":\"" + key + "\",\"key\":\"/library/metadata/" + key + "\",\"parentRatingKey\":\"" + album
        + "\",\"grandparentRatingKey\":\"" + artist + "\",\"guid\":\"plex://track/5d07cdb6403c640290f8" + key
        + "\",\"parentGuid\":\"plex://album/5d07c194403c640290e2" + album
        + "\",\"grandparentGuid\":\"plex://artist/5d07bbfc403c6402904a" + artist
        + "\",\"parentStudio\":\"Some Label Records\",\"type\":\"track\",\"title\":\"" + title
        + "\",\"grandparentKey\":\"/library/metadata/" + artist + "\",\"parentKey\":\"/library/metadata/" + album
        + "\",\"librarySectionTitle\":\"Music\",\"librarySectionID\":3,\"librarySectionKey\":\"/library/sections/3\","
          "\"grandparentTitle\":\"Some Artist "
        + number(i / 120) + "\",\"parentTitle\":\"An Album Title " + number(i / 12)
        + "\",\"originalTitle\":\"Guest Artist\",\"summary\":\"\",\"index\":" + number(i % 12 + 1)
        + ",\"parentIndex\":1,\"ratingCount\":1234,\"userRating\":8.0,\"viewCount\":3,\"skipCount\":1,"
          "\"lastViewedAt\":1700000000,\"lastRatedAt\":1700000000,\"parentYear\":2019,\"thumb\":\"/library/metadata/"
        + album + "/thumb/1700000000\",\"art\":\"/library/metadata/" + artist
        + "/art/1700000000\",\"parentThumb\":\"/library/metadata/" + album
        + "/thumb/1700000000\",\"grandparentThumb\":\"/library/metadata/" + artist
        + "/thumb/1700000000\",\"grandparentArt\":\"/library/metadata/" + artist + "/art/1700000000\",";
    // The text before this ends with a comma and the text after it starts with a field name, so
    // the object is valid with or without this field. It has to bring its own trailing comma for
    // that reason.
    if (playQueueItemID > 0)
        item += "\"playQueueItemID\":" + number(playQueueItemID) + ",";
    // The track, its Media and its Part repeat one duration, 215000 + i, so a decoder gets the
    // same length whichever level it reads. Media, Part and Stream ids start at 800000, 900000 and
    // 1000000. The closing brackets at the end must mirror the nesting: Stream and Part close
    // first, then Media, and Genre and Mood belong to the track again.
    item += "\"duration\":" + number(215000 + i)
        + ",\"musicAnalysisVersion\":\"1\",\"addedAt\":1700000000,\"updatedAt\":1700000001,"
          "\"Media\":[{\"id\":"
        + number(800000 + i) + ",\"duration\":" + number(215000 + i)
        + ",\"bitrate\":1012,\"audioChannels\":2,\"audioCodec\":\"flac\",\"container\":\"flac\","
          "\"hasVoiceActivity\":false,\"Part\":[{\"id\":"
        + number(900000 + i) + ",\"key\":\"/library/parts/" + number(900000 + i)
        + "/1700000000/file.flac\",\"duration\":" + number(215000 + i)
        + ",\"file\":\"/music/Some Artist/An Album Title/" + number(i % 12 + 1) + " " + title
        + ".flac\",\"size\":31457280,\"container\":\"flac\",\"hasThumbnail\":\"1\",\"Stream\":[{\"id\":"
        + number(1000000 + i)
        + ",\"streamType\":2,\"selected\":true,\"codec\":\"flac\",\"index\":0,\"channels\":2,"
          "\"bitrate\":1012,\"albumGain\":\"-7.52\",\"albumPeak\":\"0.988525\",\"albumRange\":\"6.120\","
          "\"audioChannelLayout\":\"stereo\",\"bitDepth\":16,\"gain\":\"-7.52\",\"loudness\":\"-10.48\",\"lra\":\"5."
          "40\","
          "\"peak\":\"0.988525\",\"samplingRate\":44100,\"displayTitle\":\"FLAC (Stereo)\""
          "}]}]}],\"Genre\":[{\"tag\":\"Electronic\"},{\"tag\":\"Ambient\"}],"
          "\"Mood\":[{\"tag\":\"Calm\"},{\"tag\":\"Reflective\"}]}";
    return item;
}

// One album as a library section lists it.
inline QByteArray plexAlbumItem(int i)
{
    // The same base as the album key in plexTrackItem, so album i here has the key and title that
    // tracks 12 * i to 12 * i + 11 name as their parent.
    const QByteArray key = number(3000 + i);
    // Eight albums in a row share an artist: album 17 gets artist key 402 and the name "Some
    // Artist 2".
    const QByteArray artist = number(400 + i / 8);
    // Neighbouring literals with no + between them are merged by the compiler before anything is
    // added. A + needs a QByteArray on at least one side, so keep that in mind when splitting or
    // moving a piece.
    return "{\"ratingKey\":\"" + key + "\",\"key\":\"/library/metadata/" + key + "/children\",\"parentRatingKey\":\""
        + artist + "\",\"guid\":\"plex://album/5d07c194403c640290e2" + key
        + "\",\"parentGuid\":\"plex://artist/5d07bbfc403c6402904a" + artist
        + "\",\"studio\":\"Some Label Records\",\"type\":\"album\",\"title\":\"An Album Title " + number(i)
        + "\",\"parentKey\":\"/library/metadata/" + artist
        + "\",\"librarySectionTitle\":\"Music\",\"librarySectionID\":3,\"librarySectionKey\":\"/library/sections/3\","
          "\"parentTitle\":\"Some Artist "
        + number(i / 8)
        + "\",\"summary\":\"Recorded over two winters in a converted barn, the album pairs field recordings with slow "
          "synthesiser lines and a string quartet. Its reissue adds two previously unreleased pieces and new liner "
          "notes by the producer.\",\"index\":1,\"rating\":8.0,\"userRating\":9.0,\"viewCount\":12,\"skipCount\":2,"
          "\"lastViewedAt\":1700000000,\"lastRatedAt\":1700000000,\"year\":2019,\"thumb\":\"/library/metadata/"
        + key + "/thumb/1700000000\",\"art\":\"/library/metadata/" + artist
        + "/art/1700000000\",\"parentThumb\":\"/library/metadata/" + artist
        + "/thumb/1700000000\",\"originallyAvailableAt\":\"2019-03-01\",\"leafCount\":12,\"viewedLeafCount\":9,"
          "\"addedAt\":1700000000,\"updatedAt\":1700000001,\"loudnessAnalysisVersion\":\"2\","
          "\"musicAnalysisVersion\":\"1\",\"Genre\":[{\"tag\":\"Electronic\"},{\"tag\":\"Ambient\"},{\"tag\":\"Modern "
          "Classical\"}],\"Style\":[{\"tag\":\"Drone\"},{\"tag\":\"Minimalism\"}],\"Mood\":[{\"tag\":\"Calm\"},"
          "{\"tag\":\"Reflective\"},{\"tag\":\"Wistful\"}],\"Director\":[{\"tag\":\"A "
          "Producer\"}],\"Format\":[{\"tag\":"
          "\"Album\"}],\"Subformat\":[{\"tag\":\"Remaster\"}]}";
}

// Artist i has key 400 + i and the name "Some Artist i", the same pairing that the track and album
// items use for their artist.
inline QByteArray plexArtistItem(int i)
{
    const QByteArray key = number(400 + i);
    return "{\"ratingKey\":\"" + key + "\",\"key\":\"/library/metadata/" + key
        + "/children\",\"guid\":\"plex://artist/5d07bbfc403c6402904a" + key
        + "\",\"type\":\"artist\",\"title\":\"Some Artist " + number(i)
        + "\",\"librarySectionTitle\":\"Music\",\"librarySectionID\":3,\"librarySectionKey\":\"/library/sections/3\","
          "\"summary\":\"A composer and producer whose records move between ambient, modern classical and electronic "
          "music, often built from field recordings.\",\"index\":1,\"viewCount\":40,\"skipCount\":3,"
          "\"lastViewedAt\":1700000000,\"thumb\":\"/library/metadata/"
        + key
        + "/thumb/1700000000\",\"art\":"
          "\"/library/metadata/"
        + key
        + "/art/1700000000\",\"addedAt\":1700000000,\"updatedAt\":1700000001,"
          "\"Genre\":[{\"tag\":\"Electronic\"},{\"tag\":\"Ambient\"}],\"Country\":[{\"tag\":\"Iceland\"}],"
          "\"Similar\":[{\"tag\":\"Another Artist\"},{\"tag\":\"A Third Artist\"}]}";
}

// The track count cycles with the position from 20 to 319: playlist 650 gets 20 + 650 % 300 = 70.
// The duration grows by one with each playlist and does not depend on that count.
inline QByteArray plexPlaylistItem(int i)
{
    const QByteArray key = number(5000 + i);
    return "{\"ratingKey\":\"" + key + "\",\"key\":\"/playlists/" + key
        + "/items\",\"guid\":\"com.plexapp.agents.none://" + key
        + "\",\"type\":\"playlist\",\"title\":\"Playlist number " + number(i)
        + "\",\"summary\":\"Songs for the long drive north.\",\"smart\":false,\"playlistType\":\"audio\","
          "\"composite\":\"/playlists/"
        + key
        + "/composite/1700000000\",\"icon\":\"playlist://image.smart\","
          "\"viewCount\":4,\"lastViewedAt\":1700000000,\"duration\":"
        + number(3600000 + i) + ",\"leafCount\":" + number(20 + i % 300)
        + ",\"addedAt\":1700000000,\"updatedAt\":1700000001}";
}

// {"MediaContainer":{<fields>,"<listKey>":[items...]}}
template <typename Item>
QByteArray plexContainer(const QByteArray &fields, const char *listKey, int count, Item item)
{
    // A comma follows `fields` unconditionally, so `fields` must hold at least one member and must
    // not end with a comma. `item` can be anything callable with a position whose result can be
    // appended to a QByteArray.
    QByteArray body = "{\"MediaContainer\":{" + fields + ",\"" + QByteArray(listKey) + "\":[";
    for (int i = 0; i < count; ++i) {
        // JSON allows no comma after the last element, so the separator goes before each item but
        // the first. A count of zero leaves an empty, still valid array.
        if (i)
            body += ',';
        body += item(i);
    }
    // Closes the list, the MediaContainer and the outer object, in that order.
    body += "]}}";
    return body;
}

// A whole play queue, as the shuffle refetch receives it.
inline QByteArray plexPlayQueueAnswer(int count, qint64 playQueueID = 4294967296)
{
    // The selected item is the first track: its id is playQueueID * 10, its offset 0 and its key
    // 200000, all of which match what plexTrackItem(0, ...) writes. The default queue id is 2^32,
    // one more than 32 unsigned bits can hold, so ids have to be decoded as 64-bit numbers.
    const QByteArray fields = "\"size\":" + number(count)
        + ",\"identifier\":\"com.plexapp.plugins.library\","
          "\"mediaTagPrefix\":\"/system/bundle/media/flags/\",\"playQueueID\":"
        + number(playQueueID) + ",\"playQueueSelectedItemID\":" + number(playQueueID * 10)
        + ",\"playQueueSelectedItemOffset\":0,\"playQueueSelectedMetadataItemID\":\"200000\","
          "\"playQueueShuffled\":true,\"playQueueSourceURI\":\"library://x/directory/%2Flibrary\","
          "\"playQueueTotalCount\":"
        + number(count) + ",\"playQueueVersion\":3";
    // Item ids count up from playQueueID * 10, so queue 7 has 70, 71, 72 and so on. The queue id
    // must be positive, because plexTrackItem leaves out an item id that is not above zero. Ids
    // are unique within one answer, but queues with neighbouring ids overlap once they hold more
    // than ten tracks.
    return plexContainer(fields, "Metadata", count,
                         [playQueueID](int i) { return plexTrackItem(i, playQueueID * 10 + i); });
}

inline QByteArray plexTrackListAnswer(int count)
{
    // The lambda is needed because a default argument is lost when a function is passed as a
    // value; plexTrackItem itself could not be called with the position alone. Its items carry no
    // play-queue id.
    return plexContainer("\"size\":" + number(count) + ",\"allowSync\":true,\"viewGroup\":\"track\"", "Metadata", count,
                         [](int i) { return plexTrackItem(i); });
}

// The home page's hubs: `count` hubs of twelve albums, with a station hub.
inline QByteArray plexHubsAnswer(int count)
{
    // The size is count + 1 because the station hub is listed ahead of the album hubs. It is
    // written even when count is zero.
    QByteArray body = "{\"MediaContainer\":{\"size\":" + number(count + 1)
        + ",\"Hub\":[{\"key\":\"/hubs/sections/3/"
          "stations\",\"title\":\"Stations\",\"type\":\"station\",\"Metadata\":[";
    // The separator is wrapped in a QByteArray because two plain C strings cannot be joined with
    // +.
    for (int i = 0; i < 8; ++i)
        body += QByteArray(i ? "," : "") + "{\"key\":\"/library/sections/3/stations/" + number(i)
            + "\",\"title\":\"Station " + number(i) + "\",\"type\":\"playlist\",\"radio\":\"1\"}";
    body += "]}";
    for (int h = 0; h < count; ++h) {
        // The station hub always comes first, so each album hub can start with a comma without a
        // check.
        body += ",{\"key\":\"/hubs/sections/3/" + number(h) + "\",\"title\":\"Hub " + number(h)
            + "\",\"type\":\"album\",\"Metadata\":[";
        // Positions run on from one hub to the next, so no album appears twice: hub 2 lists albums
        // 24 to 35. Here plexAlbumItem returns a QByteArray, so the separator needs no wrapping.
        for (int i = 0; i < 12; ++i)
            body += (i ? "," : "") + plexAlbumItem(h * 12 + i);
        body += "]}";
    }
    body += "]}}";
    return body;
}

// One song as Navidrome sends it, with every OpenSubsonic field.
inline QByteArray subsonicSong(int i)
{
    // The position in hexadecimal, padded with zeros to 32 digits: song 255 ends in "ff" after
    // thirty zeros. The last twelve digits also complete the musicBrainzId below, which keeps both
    // ids distinct from song to song.
    const QByteArray id = QByteArray::number(i, 16).rightJustified(32, '0');
    // Grouped as in plexTrackItem: song 125 is track 6 of "al-10" by "ar-1".
    const QByteArray album = "al-" + number(i / 12);
    const QByteArray artist = "ar-" + number(i / 120);
    const QByteArray title = "Track number " + number(i);
    // The artist's id and name are repeated in the flat fields, in `artists` and in
    // `albumArtists`, and must be changed together to stay consistent. The duration cycles from
    // 178 to 277.
    return "{\"id\":\"" + id + "\",\"parent\":\"" + album + "\",\"isDir\":false,\"title\":\"" + title
        + "\",\"album\":\"An Album Title " + number(i / 12) + "\",\"artist\":\"Some Artist " + number(i / 120)
        + "\",\"track\":" + number(i % 12 + 1) + ",\"year\":2005,\"genre\":\"Electronic\",\"coverArt\":\"mf-" + id
        + "_6410b3ce\",\"size\":19866778,\"contentType\":\"audio/flac\",\"suffix\":\"flac\",\"duration\":"
        + number(178 + i % 100)
        + ",\"bitRate\":880,\"samplingRate\":44100,\"bitDepth\":16,\"channelCount\":2,"
          "\"path\":\"Some Artist/An Album Title/"
        + number(i % 12 + 1) + " - " + title
        + ".flac\",\"playCount\":7,\"played\":\"2024-01-02T10:11:12.123456789Z\",\"discNumber\":1,"
          "\"created\":\"2023-03-14T17:51:22.112827504Z\",\"albumId\":\""
        + album + "\",\"artistId\":\"" + artist
        + "\",\"type\":\"music\",\"mediaType\":\"song\",\"isVideo\":false,\"bpm\":120,\"comment\":\"\","
          "\"sortName\":\"track number "
        + number(i) + "\",\"musicBrainzId\":\"3c5f1b0e-8d5c-4d8e-9b59-" + id.right(12)
        + "\",\"genres\":[{\"name\":\"Electronic\"}],\"artists\":[{\"id\":\"" + artist + "\",\"name\":\"Some Artist "
        + number(i / 120) + "\"}],\"displayArtist\":\"Some Artist " + number(i / 120)
        + "\",\"albumArtists\":[{\"id\":\"" + artist + "\",\"name\":\"Some Artist " + number(i / 120)
        + "\"}],\"displayAlbumArtist\":\"Some Artist " + number(i / 120)
        + "\",\"contributors\":[{\"role\":\"composer\",\"artist\":{\"id\":\"ar-9\",\"name\":\"A Composer\"}}],"
          "\"displayComposer\":\"A Composer\",\"moods\":[\"calm\"],\"replayGain\":{\"trackGain\":-7.5,"
          "\"albumGain\":-6.9,\"trackPeak\":0.98,\"albumPeak\":0.99,\"baseGain\":0,\"fallbackGain\":0},"
          "\"explicitStatus\":\"\",\"userRating\":4,\"starred\":\"2024-01-02T10:11:12Z\"}";
}

inline QByteArray subsonicAlbum(int i)
{
    // The id form that subsonicSong uses for its album, and the fixed songCount of 12 matches its
    // twelve songs to an album. Artists change every eight albums here, so album 17 belongs to
    // "ar-2".
    const QByteArray id = "al-" + number(i);
    return "{\"id\":\"" + id + "\",\"parent\":\"ar-" + number(i / 8) + "\",\"isDir\":true,\"title\":\"An Album Title "
        + number(i) + "\",\"name\":\"An Album Title " + number(i) + "\",\"album\":\"An Album Title " + number(i)
        + "\",\"artist\":\"Some Artist " + number(i / 8)
        + "\",\"year\":2005,\"genre\":\"Electronic\",\"coverArt\":\"al-" + number(i)
        + "_6410b3ce\",\"duration\":2400,\"playCount\":12,\"played\":\"2024-01-02T10:11:12Z\","
          "\"created\":\"2023-03-14T17:51:22.112827504Z\",\"artistId\":\"ar-"
        + number(i / 8)
        + "\",\"songCount\":12,\"isVideo\":false,\"bpm\":0,\"comment\":\"\",\"sortName\":\"an album title\","
          "\"mediaType\":\"album\",\"musicBrainzId\":\"\",\"genres\":[{\"name\":\"Electronic\"}],\"replayGain\":"
          "{\"albumGain\":-6.9,\"albumPeak\":0.99},\"channelCount\":2,\"samplingRate\":44100,\"bitDepth\":16,"
          "\"moods\":[],\"artists\":[{\"id\":\"ar-"
        + number(i / 8) + "\",\"name\":\"Some Artist " + number(i / 8) + "\"}],\"displayArtist\":\"Some Artist "
        + number(i / 8) + "\",\"explicitStatus\":\"\",\"version\":\"\"}";
}

template <typename Item>
QByteArray subsonicList(const char *container, const char *list, int count, Item item)
{
    // The id, name and songCount precede the list whatever the container is called; songCount is
    // the number of items asked for. `container` and `list` are the JSON names of the wrapping
    // object and of the array inside it.
    QByteArray body = "{\"subsonic-response\":{\"status\":\"ok\",\"version\":\"1.16.1\",\"type\":\"navidrome\","
                      "\"serverVersion\":\"0.53.3 (13af8ed4)\",\"openSubsonic\":true,\""
        + QByteArray(container) + "\":{\"id\":\"p1\",\"name\":\"Big\",\"songCount\":" + number(count) + ",\""
        + QByteArray(list) + "\":[";
    for (int i = 0; i < count; ++i) {
        if (i)
            body += ',';
        body += item(i);
    }
    // One brace more than in plexContainer: after the list come the container, the
    // subsonic-response and the outer object.
    body += "]}}}";
    return body;
}

// subsonicSong takes nothing but the position, so it can be passed directly, without a lambda.
inline QByteArray subsonicPlaylistAnswer(int count) { return subsonicList("playlist", "entry", count, subsonicSong); }
inline QByteArray subsonicAlbumListAnswer(int count)
{
    return subsonicList("albumList2", "album", count, subsonicAlbum);
}

} // namespace lunavo::bench
