#include "core/PlexRecords.h"

#include <QJsonObject>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace Qt::StringLiterals;

namespace {

MediaTrack sampleTrack()
{
    MediaTrack t;
    t.id = u"101"_s;
    t.playQueueItemID = u"9001"_s;
    t.ratingKey = u"101"_s;
    t.title = u"Song"_s;
    t.albumName = u"Album"_s;
    t.streamURL = QUrl(u"https://example.test/stream/101"_s);
    return t;
}

} // namespace

TEST(Records, EqualityComparesEveryField)
{
    MediaTrack a = sampleTrack();
    MediaTrack b = a;
    EXPECT_EQ(a, b);
    b.playQueueItemID = u"9002"_s;
    EXPECT_NE(a, b);

    MediaAlbum album{u"1"_s, u"T"_s, u"A"_s, QUrl(u"https://example.test/a.jpg"_s)};
    MediaAlbum otherArt = album;
    otherArt.artworkURL = QUrl(u"https://example.test/b.jpg"_s);
    EXPECT_NE(album, otherArt);
    EXPECT_NE(qHash(album), qHash(otherArt));
}

TEST(Records, StationRecommendationIdIsKindAndSeed)
{
    MediaStationRecommendation album{MediaStationRecommendationKind::album, u"123"_s, u"T"_s, u"Album Radio"_s, {}, {}};
    MediaStationRecommendation artist = album;
    artist.kind = MediaStationRecommendationKind::artist;
    EXPECT_EQ(album.id(), u"album-123"_s);
    EXPECT_EQ(artist.id(), u"artist-123"_s);
}

TEST(Records, ClientSnapshotSelectsFirstTrack)
{
    QList<MediaTrack> tracks;
    for (const char *id : {"a", "b", "c"}) {
        MediaTrack t = sampleTrack();
        t.id = QString::fromLatin1(id);
        tracks.append(t);
    }
    const PlayQueueSnapshot snapshot = PlayQueueSnapshot::clientSnapshot(tracks);
    EXPECT_EQ(snapshot.id, 0);
    EXPECT_EQ(snapshot.totalCount, 3);
    EXPECT_EQ(snapshot.selectedTrackID, u"a"_s);
    EXPECT_FALSE(snapshot.version.has_value());
    EXPECT_FALSE(snapshot.isShuffled);
    EXPECT_EQ(snapshot.tracks, tracks);

    EXPECT_FALSE(PlayQueueSnapshot::clientSnapshot({}).selectedTrackID.has_value());
}

TEST(Records, DeduplicateKeepsFirstOfEachId)
{
    const QList<MediaStation> stations{{u"1"_s, u"first"_s, u"k1"_s},
                                       {u"2"_s, u"two"_s, u"k2"_s},
                                       {u"1"_s, u"again"_s, u"k3"_s}};
    const QList<MediaStation> unique = deduplicate(stations);
    ASSERT_EQ(unique.size(), 2);
    EXPECT_EQ(unique[0].title, u"first"_s);
    EXPECT_EQ(unique[1].id, u"2"_s);
}

TEST(Records, PlexTrackFromMediaTrackFillsMissingRatingKey)
{
    MediaTrack withoutKey = sampleTrack();
    withoutKey.ratingKey.reset();
    EXPECT_EQ(PlexTrack::fromMediaTrack(withoutKey).ratingKey, u"101"_s);

    MediaTrack withKey = sampleTrack();
    withKey.ratingKey = u"555"_s;
    const PlexTrack plex = PlexTrack::fromMediaTrack(withKey);
    EXPECT_EQ(plex.ratingKey, u"555"_s);
    EXPECT_EQ(plex.mediaTrack(), withKey);
}

struct ArtistCase {
    std::optional<QString> trackArtist;
    std::optional<QString> albumArtist;
    QString expected;
};

TEST(TrackMetadata, ResolvedTrackArtistFallsBackInOrder)
{
    const ArtistCase cases[] = {
        {u"   "_s, u"  Band  "_s, u"Band"_s},
        {std::nullopt, u""_s, u"Unknown Artist"_s},
        {u"  Solo  "_s, u"Band"_s, u"Solo"_s},
        {u"\n"_s, std::nullopt, u"Unknown Artist"_s},
    };
    for (const ArtistCase &c : cases) {
        TrackMetadata m = TrackMetadata::placeholder();
        m.trackArtist = c.trackArtist;
        m.albumArtist = c.albumArtist;
        EXPECT_EQ(m.resolvedTrackArtist(), c.expected) << c.trackArtist.value_or(u"<none>"_s).toStdString();
    }
    EXPECT_EQ(TrackMetadata::placeholder().resolvedTrackArtist(), u"Unknown Artist"_s);
    EXPECT_EQ(TrackMetadata::placeholder().trackName, u"Unknown Track"_s);
    EXPECT_EQ(TrackMetadata::placeholder().albumName, u"Unknown Album"_s);
}

TEST(PlexRecordsJson, OptionalFieldsMayBeAbsentOrNull)
{
    const QJsonObject base{{"id"_L1, u"srv"_s}, {"name"_L1, u"Home"_s}, {"baseURL"_L1, u"https://10.0.0.2:32400"_s}};
    const auto server = PlexServer::fromJson(base);
    ASSERT_TRUE(server);
    EXPECT_FALSE(server->accessToken.has_value());

    QJsonObject withNull = base;
    withNull.insert("accessToken"_L1, QJsonValue::Null);
    ASSERT_TRUE(PlexServer::fromJson(withNull));

    QJsonObject withoutURL = base;
    withoutURL.remove("baseURL"_L1);
    EXPECT_FALSE(PlexServer::fromJson(withoutURL));

    PlexServer full = *server;
    full.accessToken = u"tok"_s;
    // The JSON form leaves the token out; everything else comes back.
    EXPECT_FALSE(full.toJson().contains("accessToken"_L1));
    PlexServer withoutToken = full;
    withoutToken.accessToken.reset();
    EXPECT_EQ(PlexServer::fromJson(full.toJson()), withoutToken);

    TrackMetadata m = TrackMetadata::placeholder();
    m.trackNumber = 3;
    m.artworkURL = QUrl(u"https://example.test/art.png"_s);
    EXPECT_EQ(TrackMetadata::fromJson(m.toJson()), m);
    EXPECT_FALSE(m.toJson().contains("discNumber"_L1));
}

TEST(PlaybackStateText, OnlyExactCaseNames)
{
    for (PlaybackState s :
         {PlaybackState::playing, PlaybackState::paused, PlaybackState::buffering, PlaybackState::stopped})
        EXPECT_EQ(playbackStateFromString(toString(s)), s);
    EXPECT_FALSE(playbackStateFromString(u"Playing"_s));
    EXPECT_FALSE(playbackStateFromString(u""_s));
}
