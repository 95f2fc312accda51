#include "plex/PlexContentService.h"
#include "plex/PlexDecodingError.h"
#include "plex/PlexJson.h"
#include "plex/PlexNetworkClient.h"
#include "plex/PlexURLs.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace Qt::StringLiterals;

namespace {

QJsonObject object(const QByteArray &json) { return QJsonDocument::fromJson(json).object(); }

PlexServer fakeServer(const QString &base = u"http://127.0.0.1:32400"_s)
{
    PlexServer server;
    server.id = u"srv"_s;
    server.name = u"Server"_s;
    server.baseURL = QUrl(base);
    return server;
}

TEST(PlexReadersTest, StringTakesTrimmedTextOrNumbers)
{
    struct Case {
        QByteArray json;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {R"({"ratingKey":"   ","key":"/library/metadata/7"})", u"/library/metadata/7"_s},
        {R"({"ratingKey":42})", u"42"_s},
        {R"({"ratingKey":" 42 \n"})", u"42"_s},
        {R"({"ratingKey":12.5})", u"12.5"_s},
        {R"({"ratingKey":true,"key":"x"})", u"1"_s},
        {R"({"ratingKey":false})", u"0"_s},
        {R"({"ratingKey":null,"key":["a"],"id":{"a":1}})", std::nullopt},
        {R"({"other":"x"})", std::nullopt},
        {R"({"ratingKey":9007199254740993})", u"9007199254740993"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(plexjson::string(object(c.json), {"ratingKey", "key", "id"}), c.expected) << c.json.constData();
}

TEST(PlexReadersTest, IntegerTruncatesTowardZeroAndSkipsWhatDoesNotFit)
{
    struct Case {
        QByteArray json;
        std::optional<qint64> expected;
    };
    const Case cases[] = {
        {R"({"leafCount":"12"})", 12},
        {R"({"leafCount":12.9})", 12},
        {R"({"leafCount":-12.9})", -12},
        {R"({"leafCount":"12 "})", std::nullopt},
        {R"({"leafCount":"-3"})", -3},
        {R"({"leafCount":"+3"})", 3},
        {R"({"leafCount":"+"})", std::nullopt},
        {R"({"leafCount":"1.5"})", std::nullopt},
        {R"({"leafCount":true})", 1},
        {R"({"leafCount":"9223372036854775807"})", Q_INT64_C(9223372036854775807)},
        {R"({"leafCount":"9223372036854775808"})", std::nullopt},
        {R"({"leafCount":1e300})", std::nullopt},
        {R"({"leafCount":"x","count":"7"})", 7},
        {R"({"leafCount":null})", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(plexjson::integer(object(c.json), {"leafCount", "count"}), c.expected) << c.json.constData();
}

TEST(PlexReadersTest, FloatReadsNumbersAndDecimalTextButNotNonFiniteValues)
{
    struct Case {
        QByteArray json;
        std::optional<float> expected;
    };
    const Case cases[] = {
        {R"({"gain":-7.25})", -7.25f},
        {R"({"gain":"-7.25"})", -7.25f},
        {R"({"gain":"loud","alt":"3"})", 3.0f},
        {R"({"gain":"nan"})", std::nullopt},
        {R"({"gain":"inf"})", std::nullopt},
        {R"({"gain":1e300})", std::nullopt},
        {R"({"gain":false})", 0.0f},
    };
    for (const Case &c : cases)
        EXPECT_EQ(plexjson::floatValue(object(c.json), {"gain", "alt"}), c.expected) << c.json.constData();
}

TEST(PlexReadersTest, ObjectArrayStopsAtTheFirstArray)
{
    const QList<QJsonObject> first{QJsonObject{{u"a"_s, 1}}};
    const QList<QJsonObject> lower{QJsonObject{{u"b"_s, 2}}};
    EXPECT_EQ(plexjson::objectArray(object(R"({"Metadata":[1,{"a":1}],"metadata":[{"b":2}]})"),
                                    {"Metadata", "metadata"}),
              first);
    EXPECT_EQ(plexjson::objectArray(object(R"({"Metadata":"x","metadata":[{"b":2}]})"), {"Metadata", "metadata"}),
              lower);
    EXPECT_TRUE(plexjson::objectArray(object(R"({"Metadata":[1,2],"metadata":[{"b":2}]})"), {"Metadata", "metadata"})
                    .isEmpty());
    EXPECT_TRUE(plexjson::objectArray(object("{}"), {"Metadata"}).isEmpty());
}

TEST(PlexReadersTest, NestedObjectsVisitsParentsBeforeChildren)
{
    const QList<QJsonObject> all = plexjson::nestedObjects(
        QJsonDocument::fromJson(R"({"Hub":[{"key":"a","Metadata":[{"key":"b"}]}, 5]})").object());
    ASSERT_EQ(all.size(), 3);
    EXPECT_TRUE(all[0].contains(u"Hub"_s));
    EXPECT_EQ(all[1].value(u"key"_s), u"a"_s);
    EXPECT_EQ(all[2].value(u"key"_s), u"b"_s);
    EXPECT_TRUE(plexjson::nestedObjects(QJsonValue(3)).isEmpty());
}

TEST(PlexReadersTest, FirstMediaPartPathLooksOnlyAtTheFirstPartOfTheFirstMedia)
{
    struct Case {
        QByteArray json;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {R"({"Media":[{"Part":[{"key":"/library/parts/1/file.flac","file":"/music/a.flac"}]}]})",
         u"/library/parts/1/file.flac"_s},
        {R"({"Media":[{"Part":[{"file":"/music/a.flac"}]}]})", u"/music/a.flac"_s},
        {R"({"Media":[{"Part":[]}, {"Part":[{"key":"x"}]}]})", std::nullopt},
        {R"({"Media":[]})", std::nullopt},
        {R"({"Media":[{"Part":[{"key":"x"}]}, 3]})", std::nullopt},
        {R"({"media":[{"part":[{"key":"x"}]}]})", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(plexjson::firstMediaPartPath(object(c.json)), c.expected) << c.json.constData();
}

TEST(PlexURLBuildersTest, ResolveServerPathsWithTheToken)
{
    const PlexServer server = fakeServer();
    EXPECT_EQ(plexResolvedURL(u"/library/metadata/7"_s, server, u"tok"_s).toString(QUrl::FullyEncoded),
              u"http://127.0.0.1:32400/library/metadata/7?X-Plex-Token=tok"_s);
    EXPECT_EQ(plexResolvedURL(u"/library/metadata/7"_s, server, std::nullopt).toString(QUrl::FullyEncoded),
              u"http://127.0.0.1:32400/library/metadata/7"_s);
    EXPECT_EQ(plexResolvedURL(u"/a"_s, server, u""_s).toString(QUrl::FullyEncoded),
              u"http://127.0.0.1:32400/a?X-Plex-Token="_s);
    EXPECT_EQ(plexResolvedURL(u"/a"_s, server, u"a+b/c"_s).toString(QUrl::FullyEncoded),
              u"http://127.0.0.1:32400/a?X-Plex-Token=a%2Bb%2Fc"_s);
    EXPECT_EQ(plexResolvedURL(u"https://images.example.invalid/x.jpg"_s, server, u"tok"_s),
              QUrl(u"https://images.example.invalid/x.jpg"_s));
    EXPECT_EQ(plexResolvedURL(u"/thumb?x=1"_s, server, std::nullopt).toString(QUrl::FullyEncoded),
              u"http://127.0.0.1:32400/thumb%3Fx=1"_s);

    const QString broken = u"http://bad host/x.jpg"_s;
    EXPECT_EQ(plexStreamURL(broken, server, u"tok"_s), server.baseURL);
    EXPECT_EQ(plexArtworkURL(broken, server, u"tok"_s), std::nullopt);
    EXPECT_EQ(plexArtworkURL(std::nullopt, server, u"tok"_s), std::nullopt);
    EXPECT_EQ(plexArtworkURL(u""_s, server, u"tok"_s), std::nullopt);
    EXPECT_EQ(plexStreamURL(u"/library/parts/5/1/file.mp3"_s, server, u"tok"_s).toString(QUrl::FullyEncoded),
              u"http://127.0.0.1:32400/library/parts/5/1/file.mp3?X-Plex-Token=tok"_s);
}

// A track entry as a Plex server sends it, with the stream part.
QJsonObject trackJson(const QString &ratingKey, const QString &title = u"Song"_s)
{
    return QJsonObject{{u"ratingKey"_s, ratingKey},
                       {u"key"_s, u"/library/metadata/"_s + ratingKey},
                       {u"parentRatingKey"_s, u"20"_s},
                       {u"grandparentRatingKey"_s, u"30"_s},
                       {u"type"_s, u"track"_s},
                       {u"title"_s, title},
                       {u"grandparentTitle"_s, u"Artist"_s},
                       {u"parentTitle"_s, u"Album"_s},
                       {u"index"_s, 3},
                       {u"parentIndex"_s, 1},
                       {u"parentThumb"_s, u"/library/metadata/20/thumb/1700000000"_s},
                       {u"duration"_s, 215000},
                       {u"Media"_s,
                        QJsonArray{
                            QJsonObject{{u"id"_s, 9},
                                        {u"Part"_s,
                                         QJsonArray{QJsonObject{{u"key"_s, u"/library/parts/9/1700000000/file.flac"_s},
                                                                {u"file"_s, u"/music/song.flac"_s}}}}}}}};
}

QByteArray containerBody(const QString &listKey, const QJsonValue &items)
{
    return QJsonDocument(QJsonObject{{u"MediaContainer"_s, QJsonObject{{u"size"_s, 1}, {listKey, items}}}}).toJson();
}

TEST(PlexTrackParsingTest, MapsATypedTrackEntry)
{
    const QList<PlexTrack> tracks
        = PlexContentService::parseTracks(containerBody(u"Metadata"_s, QJsonArray{trackJson(u"10"_s)}), fakeServer(),
                                          u"tok"_s);
    ASSERT_EQ(tracks.size(), 1);
    const PlexTrack &t = tracks.first();
    EXPECT_EQ(t.id, u"10"_s);
    EXPECT_EQ(t.ratingKey, u"10"_s);
    EXPECT_EQ(t.playQueueItemID, std::nullopt);
    EXPECT_EQ(t.albumRatingKey, u"20"_s);
    EXPECT_EQ(t.artistRatingKey, u"30"_s);
    EXPECT_EQ(t.durationMilliseconds, 215000);
    EXPECT_EQ(t.title, u"Song"_s);
    EXPECT_EQ(t.trackArtist, u"Artist"_s);
    EXPECT_EQ(t.albumArtist, u"Artist"_s);
    EXPECT_EQ(t.albumName, u"Album"_s);
    EXPECT_EQ(t.trackNumber, 3);
    EXPECT_EQ(t.discNumber, 1);
    EXPECT_EQ(t.artworkURL->toString(QUrl::FullyEncoded),
              u"http://127.0.0.1:32400/library/metadata/20/thumb/1700000000?X-Plex-Token=tok"_s);
    EXPECT_EQ(t.streamURL.toString(QUrl::FullyEncoded),
              u"http://127.0.0.1:32400/library/parts/9/1700000000/file.flac?X-Plex-Token=tok"_s);
}

TEST(PlexTrackParsingTest, TypedEntriesKeepEmptyTitlesAndSkipWhatCannotPlay)
{
    QJsonObject emptyTitle = trackJson(u"1"_s, u""_s);
    emptyTitle.insert(u"thumb"_s, u""_s);
    emptyTitle.insert(u"playQueueItemID"_s, 99);
    QJsonObject episode = trackJson(u"2"_s);
    episode.insert(u"type"_s, u"episode"_s);
    QJsonObject noMedia = trackJson(u"3"_s);
    noMedia.remove(u"Media"_s);
    QJsonObject upperType = trackJson(u"4"_s);
    upperType.insert(u"type"_s, u"Track"_s);
    QJsonObject noType = trackJson(u"5"_s);
    noType.remove(u"type"_s);
    noType.remove(u"grandparentTitle"_s);
    noType.remove(u"parentTitle"_s);
    const QJsonObject duplicate = trackJson(u"4"_s, u"Again"_s);

    const QList<PlexTrack> tracks
        = PlexContentService::parseTracks(containerBody(u"Metadata"_s,
                                                        QJsonArray{emptyTitle, episode, noMedia, upperType, noType,
                                                                   duplicate}),
                                          fakeServer(), u"tok"_s);
    ASSERT_EQ(tracks.size(), 3);
    EXPECT_EQ(tracks[0].title, u""_s);
    // An empty artwork path names no picture: the next one counts.
    EXPECT_EQ(tracks[0].artworkURL->toString(QUrl::FullyEncoded),
              u"http://127.0.0.1:32400/library/metadata/20/thumb/1700000000?X-Plex-Token=tok"_s);
    EXPECT_EQ(tracks[1].id, u"4"_s);
    EXPECT_EQ(tracks[1].title, u"Song"_s);
    EXPECT_EQ(tracks[2].id, u"5"_s);
    EXPECT_EQ(tracks[2].albumName, u"Unknown Album"_s);
    EXPECT_EQ(tracks[2].trackArtist, std::nullopt);
}

TEST(PlexTrackParsingTest, OneMalformedEntryFailsTheWholeTypedList)
{
    QJsonObject noKey = trackJson(u"1"_s);
    noKey.remove(u"ratingKey"_s);
    QJsonObject numericKey = trackJson(u"1"_s);
    numericKey.insert(u"ratingKey"_s, 1);
    QJsonObject textIndex = trackJson(u"1"_s);
    textIndex.insert(u"index"_s, u"3"_s);
    const QByteArray bodies[] = {
        containerBody(u"Metadata"_s, QJsonArray{trackJson(u"2"_s), noKey}),
        containerBody(u"Metadata"_s, QJsonArray{numericKey}),
        containerBody(u"Metadata"_s, QJsonArray{textIndex}),
        R"({"MediaContainer":{"Metadata":[],"Directory":[{"createdAt":"yesterday"}]}})",
        R"({"MediaContainer":{"Server":[{"owned":1}]}})",
        R"({"metadata":[]})",
        R"({"MediaContainer":{"Metadata":[)",
        "",
    };
    for (const QByteArray &body : bodies)
        EXPECT_THROW(PlexContentService::parseTracks(body, fakeServer(), u"t"_s), PlexDecodingError)
            << body.constData();

    EXPECT_NO_THROW(
        PlexContentService::parseTracks(R"({"MediaContainer":{"Server":[{"name":"a"}],"Directory":[{"key":"1"}]}})",
                                        fakeServer(), u"t"_s));
}

// A one-track answer whose entry carries `fields` after a valid "ratingKey" and stream part,
// so a repeated key in `fields` overrides the earlier one.
QByteArray oneTrack(const QByteArray &fields)
{
    return R"({"MediaContainer":{"size":1,"Metadata":[{"ratingKey":"1","Media":[{"Part":[{"key":"/p"}]}],)" + fields
        + "}]}}";
}

TEST(PlexTrackParsingTest, TypedDecodingFailuresNameWhatWentWrong)
{
    using Kind = PlexDecodingError::Kind;
    struct Case {
        QByteArray body;
        Kind kind;
    };
    const Case cases[] = {
        {"", Kind::dataCorrupted},
        {" \n ", Kind::dataCorrupted},
        {"3", Kind::dataCorrupted},
        {R"("MediaContainer")", Kind::dataCorrupted},
        {"null", Kind::dataCorrupted},
        {R"({"MediaContainer":{"Metadata":[)", Kind::dataCorrupted},
        {R"({"MediaContainer":{}} {})", Kind::dataCorrupted},
        {R"({"MediaContainer":{},})", Kind::dataCorrupted},
        {QByteArray(R"({"MediaContainer":{}})") + '\0', Kind::dataCorrupted},
        {R"({"MediaContainer":{"size":1e400}})", Kind::dataCorrupted},
        {R"({"MediaContainer":{"size":NaN}})", Kind::dataCorrupted},
        {R"({"MediaContainer":{"size":01}})", Kind::dataCorrupted},
        // Whole numbers beyond 64 bits are refused, even under unread keys. (A character that cannot be
        // decoded is not: see ABadCharacterInATextLosesNothingElse.)
        {R"({"MediaContainer":{"size":123456789012345678901234}})", Kind::dataCorrupted},
        // A bad character does not hide a body that is no JSON.
        {R"({"MediaContainer":{"title":"\ud800"})", Kind::dataCorrupted},
        {R"({"MediaContainer":{"x":)" + QByteArray(1100, '[') + QByteArray(1100, ']') + "}}", Kind::dataCorrupted},
        {"[]", Kind::typeMismatch},
        {R"([{"MediaContainer":{}}])", Kind::typeMismatch},
        {"{}", Kind::keyNotFound},
        {R"({"mediaContainer":{}})", Kind::keyNotFound},
        {R"({"MediaContainer":null})", Kind::valueNotFound},
        {R"({"MediaContainer":{},"MediaContainer":null})", Kind::valueNotFound},
        {R"({"MediaContainer":[]})", Kind::typeMismatch},
        {R"({"MediaContainer":{"Metadata":{}}})", Kind::typeMismatch},
        {R"({"MediaContainer":{"Metadata":[1]}})", Kind::typeMismatch},
        {R"({"MediaContainer":{"Metadata":[null]}})", Kind::typeMismatch},
        {R"({"MediaContainer":{"Metadata":[{}]}})", Kind::keyNotFound},
        {R"({"MediaContainer":{"Metadata":[{"ratingKey":null}]}})", Kind::valueNotFound},
        {oneTrack(R"("ratingKey":null)"), Kind::valueNotFound},
        {oneTrack(R"("ratingKey":42)"), Kind::typeMismatch},
        {oneTrack(R"("rating\u004bey":42)"), Kind::typeMismatch},
        {oneTrack(R"("key":7)"), Kind::typeMismatch},
        {oneTrack(R"("type":["track"])"), Kind::typeMismatch},
        {oneTrack(R"("title":5)"), Kind::typeMismatch},
        {oneTrack(R"("art":false)"), Kind::typeMismatch},
        {oneTrack(R"("index":"3")"), Kind::typeMismatch},
        {oneTrack(R"("index":3.5)"), Kind::typeMismatch},
        {oneTrack(R"("index":true)"), Kind::typeMismatch},
        {oneTrack(R"("duration":9223372036854775808)"), Kind::typeMismatch},
        {oneTrack(R"("duration":18446744073709551615)"), Kind::typeMismatch},
        {oneTrack(R"("duration":1e19)"), Kind::typeMismatch},
        {oneTrack(R"("duration":-1e19)"), Kind::typeMismatch},
        {oneTrack(R"("Media":{})"), Kind::typeMismatch},
        {oneTrack(R"("Media":[3])"), Kind::typeMismatch},
        {oneTrack(R"("Media":[{"Part":{}}])"), Kind::typeMismatch},
        {oneTrack(R"("Media":[{"Part":[{"key":"/p"}]},{"Part":[{"file":5}]}])"), Kind::typeMismatch},
        {R"({"MediaContainer":{"Metadata":[],"Directory":[{"updatedAt":1.5}]}})", Kind::typeMismatch},
        {R"({"MediaContainer":{"Directory":[{"title":1}]}})", Kind::typeMismatch},
        {R"({"MediaContainer":{"Directory":{}}})", Kind::typeMismatch},
        {R"({"MediaContainer":{"Server":[{"owned":"true"}]}})", Kind::typeMismatch},
        {R"({"MediaContainer":{"Server":[{"port":"32400"}]}})", Kind::typeMismatch},
        {R"({"MediaContainer":{"Server":[3]}})", Kind::typeMismatch},
    };
    for (const Case &c : cases) {
        try {
            PlexContentService::parseTracks(c.body, fakeServer(), u"t"_s);
            ADD_FAILURE() << "no error for " << c.body.constData();
        } catch (const PlexDecodingError &e) {
            EXPECT_EQ(e.kind(), c.kind) << c.body.constData();
        }
    }
}

TEST(PlexTrackParsingTest, TypedDecodingAcceptsWhatTheJsonReaderTakes)
{
    struct Case {
        QByteArray body;
        QStringList ids;
        std::optional<qint64> duration = std::nullopt;
        std::optional<qint64> trackNumber = std::nullopt;
        QString title = u"Unknown Track"_s;
        QString stream = u"http://127.0.0.1:32400/p?X-Plex-Token=t"_s;
    };
    const Case cases[] = {
        {oneTrack(R"("duration":215000.0,"index":3e0)"), {u"1"_s}, 215000, 3},
        {oneTrack(R"("duration":1.5e3,"index":-0)"), {u"1"_s}, 1500, 0},
        // A negative duration is absent.
        {oneTrack(R"("duration":-9223372036854775808)"), {u"1"_s}, std::nullopt},
        {oneTrack(R"("duration":9223372036854775807)"), {u"1"_s}, std::numeric_limits<qint64>::max()},
        {oneTrack(R"("index":4294967296,"parentIndex":1)"), {u"1"_s}, std::nullopt, 4294967296LL},
        // The last of repeated keys counts, as the JSON reader keeps it.
        {oneTrack(R"("index":"x","index":2,"ratingKey":"9")"), {u"9"_s}, std::nullopt, 2},
        {R"({"MediaContainer":{"Metadata":"x","Metadata":[]}})", {}},
        {oneTrack(R"("rating\u004bey":"6","title":"Caf\u00e9 \ud83c\udfb5 \"live\"")"),
         {u"6"_s},
         std::nullopt,
         std::nullopt,
         u"Caf\u00e9 \U0001F3B5 \"live\""_s},
        {oneTrack(R"("title":null,"type":null,"index":null,"thumb":null,"Extra":{"deep":[1e300,"x",null]})"), {u"1"_s}},
        {"\xef\xbb\xbf" + oneTrack(R"("title":"  padded ")"), {u"1"_s}, std::nullopt, std::nullopt, u"  padded "_s},
        {" \r\n\t" + oneTrack(R"("type":"TRACK")") + " \n", {u"1"_s}},
        {oneTrack(R"("Media":[{"Part":[{"key":null,"file":"/music/a b?.flac"}]}])"),
         {u"1"_s},
         std::nullopt,
         std::nullopt,
         u"Unknown Track"_s,
         u"http://127.0.0.1:32400/music/a%20b%3F.flac?X-Plex-Token=t"_s},
        {oneTrack(R"("Media":[{"Part":[{"key":"http://127.0.0.1:9/s.mp3?x=1"}]}])"),
         {u"1"_s},
         std::nullopt,
         std::nullopt,
         u"Unknown Track"_s,
         u"http://127.0.0.1:9/s.mp3?x=1"_s},
        {oneTrack(R"("Media":null)"), {}},
        {oneTrack(R"("Media":[{"Part":[]}])"), {}},
        {oneTrack(R"("Media":[{"Part":[{"file":null}]}])"), {}},
        {oneTrack(R"("type":"album")"), {}},
        {R"({"MediaContainer":{"Metadata":[],"Directory":[{"key":"1","createdAt":null}],"Server":[{"owned":null,"port":32400}]}})",
         {}},
        {R"({"MediaContainer":{"Metadata":[],"x":)" + QByteArray(1000, '[') + QByteArray(1000, ']') + "}}", {}},
    };
    for (const Case &c : cases) {
        const QList<PlexTrack> tracks = PlexContentService::parseTracks(c.body, fakeServer(), u"t"_s);
        QStringList ids;
        for (const PlexTrack &t : tracks)
            ids.append(t.id);
        ASSERT_EQ(ids, c.ids) << c.body.constData();
        if (tracks.isEmpty())
            continue;
        EXPECT_EQ(tracks[0].durationMilliseconds, c.duration) << c.body.constData();
        EXPECT_EQ(tracks[0].trackNumber, c.trackNumber) << c.body.constData();
        EXPECT_EQ(tracks[0].title, c.title) << c.body.constData();
        EXPECT_EQ(tracks[0].streamURL.toString(QUrl::FullyEncoded), c.stream) << c.body.constData();
    }
}

TEST(PlexTrackParsingTest, ManyTracksKeepTheirOrderAndLoseOnlyRepeatedIDs)
{
    QJsonArray items;
    for (int i = 0; i < 500; ++i)
        items.append(trackJson(QString::number(i % 400), u"T%1"_s.arg(i)));
    const QList<PlexTrack> tracks
        = PlexContentService::parseTracks(containerBody(u"Metadata"_s, items), fakeServer(), u"tok"_s);
    ASSERT_EQ(tracks.size(), 400);
    for (int i = 0; i < 400; ++i) {
        EXPECT_EQ(tracks[i].id, QString::number(i));
        EXPECT_EQ(tracks[i].title, u"T%1"_s.arg(i));
    }
    EXPECT_EQ(tracks[399].artworkURL, tracks[0].artworkURL);
}

TEST(PlexTrackParsingTest, EachEntryKeepsItsOwnTextsWhenNeighboursRepeatThem)
{
    const std::optional<QString> albums[] = {u"A"_s, u"A"_s, u"B"_s, std::nullopt, u""_s, u""_s, u"A"_s, u"AB"_s};
    QJsonArray items;
    for (const std::optional<QString> &album : albums) {
        QJsonObject track = trackJson(QString::number(items.size()));
        track.insert(u"parentTitle"_s, album ? QJsonValue(*album) : QJsonValue());
        items.append(track);
    }
    const QList<PlexTrack> tracks
        = PlexContentService::parseTracks(containerBody(u"Metadata"_s, items), fakeServer(), u"t"_s);
    ASSERT_EQ(tracks.size(), std::size(albums));
    for (qsizetype i = 0; i < tracks.size(); ++i)
        EXPECT_EQ(tracks[i].albumName, albums[i].value_or(u"Unknown Album"_s)) << i;
}

TEST(PlexTrackParsingTest, ReadsUntypedWhenTheTypedListIsMissing)
{
    QJsonObject untyped = trackJson(u"7"_s);
    untyped.insert(u"ratingKey"_s, 7); // a number: only the untyped reader takes it
    untyped.insert(u"index"_s, u"4"_s);
    QJsonObject episode = trackJson(u"8"_s);
    episode.insert(u"type"_s, u"episode"_s);
    QJsonObject noType = trackJson(u"9"_s);
    noType.remove(u"type"_s);
    noType.insert(u"title"_s, u"   "_s);

    const QByteArray lowerCase = containerBody(u"metadata"_s, QJsonArray{untyped, episode, noType});
    const QList<PlexTrack> tracks = PlexContentService::parseTracks(lowerCase, fakeServer(), u"tok"_s);
    ASSERT_EQ(tracks.size(), 2);
    EXPECT_EQ(tracks[0].id, u"7"_s);
    EXPECT_EQ(tracks[0].trackNumber, 4);
    EXPECT_EQ(tracks[1].id, u"9"_s);
    EXPECT_EQ(tracks[1].title, u"Unknown Track"_s);

    EXPECT_TRUE(
        PlexContentService::parseTracks(R"({"MediaContainer":{"Metadata":null}})", fakeServer(), u"t"_s).isEmpty());
    EXPECT_TRUE(
        PlexContentService::parseTracks(containerBody(u"Metadata"_s, QJsonArray{}), fakeServer(), u"t"_s).isEmpty());
}

TEST(PlexTrackParsingTest, PlayQueueEntriesKeepRepeatsUnderTheirItemIDs)
{
    QJsonObject first = trackJson(u"10"_s);
    first.insert(u"playQueueItemID"_s, 501);
    QJsonObject second = trackJson(u"10"_s);
    second.insert(u"playQueueItemID"_s, 502);
    const QByteArray body = containerBody(u"Metadata"_s, QJsonArray{first, second});
    const QList<PlexTrack> tracks = PlexContentService::parsePlayQueueTracks(body, fakeServer(), u"t"_s);
    ASSERT_EQ(tracks.size(), 2);
    EXPECT_EQ(tracks[0].id, u"501"_s);
    EXPECT_EQ(tracks[0].playQueueItemID, u"501"_s);
    EXPECT_EQ(tracks[0].ratingKey, u"10"_s);
    EXPECT_EQ(tracks[1].id, u"502"_s);
}

TEST(PlexContentParsingTest, AlbumsNeedTheAlbumKind)
{
    const QByteArray body = containerBody(u"Metadata"_s,
                                          QJsonArray{QJsonObject{{u"type"_s, u"Album"_s},
                                                                 {u"ratingKey"_s, u"1"_s},
                                                                 {u"thumb"_s, u"/t/1"_s}},
                                                     QJsonObject{{u"type"_s, u"artist"_s}, {u"ratingKey"_s, u"2"_s}},
                                                     QJsonObject{{u"ratingKey"_s, u"3"_s}},
                                                     QJsonObject{{u"type"_s, u"album"_s},
                                                                 {u"ratingKey"_s, u"1"_s},
                                                                 {u"title"_s, u"Dup"_s}},
                                                     QJsonObject{{u"type"_s, u"album"_s},
                                                                 {u"key"_s, u"/k/4"_s},
                                                                 {u"title"_s, u"T"_s},
                                                                 {u"grandparentTitle"_s, u"G"_s}}});
    const QList<PlexAlbum> albums = PlexContentService::parseAlbums(body, fakeServer(), u"tok"_s);
    ASSERT_EQ(albums.size(), 2);
    EXPECT_EQ(albums[0].id, u"1"_s);
    EXPECT_EQ(albums[0].title, u"Unknown Album"_s);
    EXPECT_EQ(albums[0].artist, u"Unknown Artist"_s);
    EXPECT_EQ(albums[0].artworkURL->toString(QUrl::FullyEncoded), u"http://127.0.0.1:32400/t/1?X-Plex-Token=tok"_s);
    EXPECT_EQ(albums[1].id, u"/k/4"_s);
    EXPECT_EQ(albums[1].artist, u"G"_s);
    EXPECT_EQ(albums[1].artworkURL, std::nullopt);
}

TEST(PlexContentParsingTest, PlaylistsAreFilteredAndSortedByTitle)
{
    const QByteArray body = containerBody(u"Metadata"_s,
                                          QJsonArray{QJsonObject{{u"ratingKey"_s, u"1"_s},
                                                                 {u"title"_s, u"beta"_s},
                                                                 {u"playlistType"_s, u"audio"_s},
                                                                 {u"leafCount"_s, 5}},
                                                     QJsonObject{{u"ratingKey"_s, u"2"_s},
                                                                 {u"title"_s, u"Alpha"_s},
                                                                 {u"type"_s, u"playlist"_s}},
                                                     QJsonObject{{u"ratingKey"_s, u"3"_s},
                                                                 {u"title"_s, u"alpha"_s},
                                                                 {u"leafCount"_s, u"7"_s}},
                                                     QJsonObject{{u"ratingKey"_s, u"4"_s},
                                                                 {u"title"_s, u"Films"_s},
                                                                 {u"playlistType"_s, u"video"_s}},
                                                     QJsonObject{{u"ratingKey"_s, u"5"_s}}});
    const QList<PlexPlaylist> playlists = PlexContentService::parsePlaylists(body);
    ASSERT_EQ(playlists.size(), 3);
    EXPECT_EQ(playlists[0].title, u"Alpha"_s);
    EXPECT_EQ(playlists[0].trackCount, 0);
    EXPECT_EQ(playlists[1].title, u"alpha"_s);
    EXPECT_EQ(playlists[1].trackCount, 7);
    EXPECT_EQ(playlists[2].title, u"beta"_s);
    EXPECT_EQ(playlists[2].trackCount, 5);
}

TEST(PlexContentParsingTest, StationsAreFoundAtAnyDepthOnce)
{
    const QByteArray body = R"({"MediaContainer":{"Hub":[
        {"key":"/hubs/1","title":"Hub","Metadata":[
            {"key":"/library/metadata/5/station/abc","title":"Artist Radio"},
            {"key":"/library/x","radio":"0","title":"Not a station"},
            {"key":"/library/y","radio":true,"title":"Flagged"},
            {"key":"/library/metadata/6/station/def","title":"Style Radio"}]},
        {"key":"/hubs/2","Metadata":[{"key":"/library/metadata/5/station/abc","title":"Again"},
            {"key":"/station/z"}]}]}})";
    const QList<PlexStation> stations = PlexContentService::parseStations(body);
    ASSERT_EQ(stations.size(), 2);
    EXPECT_EQ(stations[0].key, u"/library/metadata/5/station/abc"_s);
    EXPECT_EQ(stations[0].title, u"Artist Radio"_s);
    EXPECT_EQ(stations[0].id, stations[0].key);
    EXPECT_EQ(stations[1].title, u"Flagged"_s);
}

TEST(PlexContentParsingTest, ArtistsNeedTheArtistKindAndAnID)
{
    const QByteArray body = containerBody(u"Metadata"_s,
                                          QJsonArray{QJsonObject{{u"type"_s, u"Artist"_s}, {u"ratingKey"_s, 40}},
                                                     QJsonObject{{u"type"_s, u"artist"_s}},
                                                     QJsonObject{{u"type"_s, u"album"_s}, {u"ratingKey"_s, u"41"_s}},
                                                     QJsonObject{{u"type"_s, u"artist"_s}, {u"id"_s, u"40"_s}}});
    EXPECT_EQ(PlexContentService::parseArtists(body), (QList<PlexContentService::PlexArtistSearchResult>{{u"40"_s}}));
    EXPECT_THROW(PlexContentService::parseArtists("[1]"), PlexAPIError);
    EXPECT_THROW(PlexContentService::parseAlbums("nope", fakeServer(), std::nullopt), PlexDecodingError);
}

TEST(PlexContentParsingTest, DeduplicateKeepsTheFirstOfEachIDInOrder)
{
    QList<MediaAlbum> albums;
    for (const char *id : {"b", "a", "b", "c", "a"}) {
        MediaAlbum album;
        album.id = QString::fromLatin1(id);
        album.title = QString::number(albums.size());
        albums.append(album);
    }
    const QList<MediaAlbum> unique = deduplicate(albums);
    ASSERT_EQ(unique.size(), 3);
    EXPECT_EQ(unique[0].title, u"0"_s);
    EXPECT_EQ(unique[1].title, u"1"_s);
    EXPECT_EQ(unique[2].id, u"c"_s);
    EXPECT_TRUE(deduplicate(QList<MediaAlbum>{}).isEmpty());
}

} // namespace

#include "plex/PlexFastJson.h"

namespace {

// The fast readers follow the rules of the Qt readers, case by case.
TEST(PlexReadersTest, FastReadersAgreeWithTheQtReaders)
{
    const QByteArray values[] = {
        R"("  x ")",
        R"("")",
        R"("   ")",
        "42",
        "-7",
        "12.5",
        "12.0",
        "-12.9",
        "1e300",
        "9223372036854775807",
        "18446744073709551615",
        "true",
        "false",
        "null",
        "[1]",
        R"({"a":1})",
        R"("12")",
        R"("-3")",
        R"("+3")",
        R"("+")",
        R"("1.5")",
        R"("12 ")",
        R"("9223372036854775808")",
        R"("Caf\u00e9")",
        "0.1",
        "1e2",
        "-0",
    };
    for (const QByteArray &value : values) {
        const QByteArray json = R"({"k":)" + value + "}";
        const QJsonObject qt = object(json);
        const plexjson::fast::ParsedDocument document(json);
        static constexpr plexjson::fast::FieldNames<1> names{"k"};
        const auto f = plexjson::fast::fieldsOf(plexjson::fast::mediaContainer(document.root()), names);
        EXPECT_EQ(plexjson::fast::string(f[0]), plexjson::string(qt, {"k"})) << json.constData();
        EXPECT_EQ(plexjson::fast::integer(f[0]), plexjson::integer(qt, {"k"})) << json.constData();
    }
    const QByteArray media[] = {
        R"([{"Part":[{"key":"/p","file":"/f"}]}])",
        R"([{"Part":[{"key":" ","file":"/f"}]}])",
        R"([{"Part":[]},{"Part":[{"key":"x"}]}])",
        "[]",
        R"([{"Part":[{"key":"x"}]},3])",
        R"([{"Part":[{"key":7}]}])",
        R"({"Part":[{"key":"x"}]})",
    };
    for (const QByteArray &value : media) {
        const QByteArray json = R"({"Media":)" + value + "}";
        const plexjson::fast::ParsedDocument document(json);
        static constexpr plexjson::fast::FieldNames<1> names{"Media"};
        const auto f = plexjson::fast::fieldsOf(plexjson::fast::mediaContainer(document.root()), names);
        EXPECT_EQ(plexjson::fast::firstMediaPartPath(f[0]), plexjson::firstMediaPartPath(object(json)))
            << json.constData();
    }
}

// Numbers from a server: a negative duration, track, disc or count is absent; numbers beyond
// 32 bits are kept whole. An entry with an empty key is skipped and an empty artwork path
// gives way to the next one. Both the typed track lists and the play-queue entries.
TEST(PlexTrackParsingTest, NegativeNumbersAreAbsentAndEmptyKeysNameNothing)
{
    struct Case {
        const char *name;
        QByteArray fields;
        bool kept = true;
        std::optional<qint64> duration = 215000;
        std::optional<qint64> trackNumber = 3;
        std::optional<qint64> discNumber = 1;
        std::optional<QString> artworkPath = u"/library/metadata/20/thumb/1700000000"_s;
    };
    const Case cases[] = {
        {"as sent", ""},
        {"negative duration", R"("duration":-1)", true, std::nullopt},
        {"negative track", R"("index":-3)", true, 215000, std::nullopt},
        {"negative disc", R"("parentIndex":-1)", true, 215000, 3, std::nullopt},
        {"numbers beyond 32 bits", R"("index":4294967296,"parentIndex":8589934592,"duration":9007199254740993)", true,
         9007199254740993, 4294967296, 8589934592},
        {"empty thumb", R"("thumb":"")"},
        {"every artwork path empty", R"("thumb":"","parentThumb":"","grandparentThumb":"","art":"")", true, 215000, 3,
         1, std::nullopt},
        {"empty rating key", R"("ratingKey":"")", false},
    };
    for (const Case &c : cases) {
        QJsonObject entry = trackJson(u"10"_s);
        entry.insert(u"playQueueItemID"_s, 501);
        QByteArray item = QJsonDocument(entry).toJson(QJsonDocument::Compact);
        if (!c.fields.isEmpty())
            item.insert(item.size() - 1, "," + c.fields);
        const QByteArray body = R"({"MediaContainer":{"Metadata":[)" + item + "]}}";
        const QList<PlexTrack> typed = PlexContentService::parseTracks(body, fakeServer(), std::nullopt);
        QByteArray untypedItem = item;
        untypedItem.replace(R"("ratingKey":"")", R"("ratingKey":" ")");
        const QList<PlexTrack> queued
            = PlexContentService::parsePlayQueueTracks(R"({"MediaContainer":{"Metadata":[)" + untypedItem + "]}}",
                                                       fakeServer(), std::nullopt);
        // A play-queue entry without a rating key still has its item id.
        for (const QList<PlexTrack> *list : {&typed, &queued}) {
            SCOPED_TRACE(c.name);
            const QList<PlexTrack> &tracks = *list;
            ASSERT_EQ(tracks.size(), list == &typed ? qsizetype(c.kept) : 1);
            if (tracks.isEmpty())
                continue;
            EXPECT_EQ(tracks[0].durationMilliseconds, c.duration);
            EXPECT_EQ(tracks[0].trackNumber, c.trackNumber);
            EXPECT_EQ(tracks[0].discNumber, c.discNumber);
            EXPECT_EQ(tracks[0].artworkURL ? std::optional<QString>(tracks[0].artworkURL->path()) : std::nullopt,
                      c.artworkPath);
        }
    }
}

TEST(PlexContentParsingTest, PlaylistCountsAreNeverNegativeNorNarrowed)
{
    const QByteArray body
        = containerBody(u"Metadata"_s,
                        QJsonArray{QJsonObject{{u"ratingKey"_s, u"1"_s}, {u"title"_s, u"a"_s}, {u"leafCount"_s, -5}},
                                   QJsonObject{{u"ratingKey"_s, u"2"_s},
                                               {u"title"_s, u"b"_s},
                                               {u"leafCount"_s, 5000000000.0}}});
    const QList<PlexPlaylist> playlists = PlexContentService::parsePlaylists(body);
    ASSERT_EQ(playlists.size(), 2);
    EXPECT_EQ(playlists[0].trackCount, 0);
    EXPECT_EQ(playlists[1].trackCount, 5000000000LL);
}

} // namespace

namespace {

// Albums and playlists whose every id key is empty or blank name nothing to open and are left out of the lists.
TEST(PlexContentParsingTest, AlbumsAndPlaylistsWithoutAnIdAreSkipped)
{
    const QJsonArray albums{QJsonObject{{u"type"_s, u"album"_s},
                                        {u"ratingKey"_s, u""_s},
                                        {u"key"_s, u" "_s},
                                        {u"title"_s, u"None"_s}},
                            QJsonObject{{u"type"_s, u"album"_s}, {u"ratingKey"_s, u"7"_s}, {u"title"_s, u"Kept"_s}}};
    const QList<PlexAlbum> parsedAlbums
        = PlexContentService::parseAlbums(containerBody(u"Metadata"_s, albums), fakeServer(), u"t"_s);
    ASSERT_EQ(parsedAlbums.size(), 1);
    EXPECT_EQ(parsedAlbums[0].id, u"7"_s);

    const QJsonArray playlists{QJsonObject{{u"ratingKey"_s, u""_s}, {u"key"_s, u""_s}, {u"title"_s, u"None"_s}},
                               QJsonObject{{u"ratingKey"_s, u"8"_s}, {u"title"_s, u"Kept"_s}}};
    const QList<PlexPlaylist> parsedPlaylists
        = PlexContentService::parsePlaylists(containerBody(u"Metadata"_s, playlists));
    ASSERT_EQ(parsedPlaylists.size(), 1);
    EXPECT_EQ(parsedPlaylists[0].id, u"8"_s);
}

// A play-queue entry has its own item id, but without a rating key it names no library item: its loudness, timeline
// and listened mark would go to the wrong item (or none). It is left out like a track without an id.
TEST(PlexTrackParsingTest, PlayQueueEntryWithoutARatingKeyIsSkipped)
{
    QJsonObject keyless = trackJson(u"10"_s);
    keyless.insert(u"ratingKey"_s, u""_s);
    keyless.insert(u"key"_s, u""_s);
    keyless.insert(u"playQueueItemID"_s, 501);
    QJsonObject kept = trackJson(u"11"_s);
    kept.insert(u"playQueueItemID"_s, 502);
    const QList<PlexTrack> queued
        = PlexContentService::parsePlayQueueTracks(containerBody(u"Metadata"_s, QJsonArray{keyless, kept}),
                                                   fakeServer(), std::nullopt);
    ASSERT_EQ(queued.size(), 1);
    EXPECT_EQ(queued[0].id, u"502"_s);
    EXPECT_EQ(queued[0].ratingKey, u"11"_s);
}

} // namespace

namespace {

// The texts of one bad character's cases: what the answer holds inside the quotes, and what is read.
struct BadCharacter {
    const char *name;
    QByteArray written;
    QString read;
};

const QList<BadCharacter> &badCharacters()
{
    static const QList<BadCharacter> cases{
        {"low surrogate alone, in the middle", R"(Caf\udfff Noir)", u"Caf\uFFFD Noir"_s},
        {"low surrogate alone, at the end", R"(Caf\udfff)", u"Caf\uFFFD"_s},
        {"high surrogate without its pair, in the middle", R"(Caf\ud83c Noir)", u"Caf\uFFFD Noir"_s},
        {"high surrogate without its pair, at the end", R"(Caf\ud83c)", u"Caf\uFFFD"_s},
        {"a byte that is not UTF-8", "Caf\xE9 Noir", u"Caf\uFFFD Noir"_s},
    };
    return cases;
}

} // namespace

// One bad character in a title never loses the answer: it reads as U+FFFD and every other entry and
// field is as the server sent it, in the typed track list, the album list, the play queue and the
// answers read with Qt's reader.
TEST(PlexContentParsingTest, ABadCharacterInATextLosesNothingElse)
{
    for (const BadCharacter &c : badCharacters()) {
        SCOPED_TRACE(c.name);
        const QByteArray tracks = R"({"MediaContainer":{"size":3,"Metadata":[)"
                                  R"({"ratingKey":"1","title":"Before","Media":[{"Part":[{"key":"/p1"}]}]},)"
                                  R"({"ratingKey":"2","title":")"
            + c.written
            + R"(","parentTitle":"Album \ud83c\udfb5",)"
              R"("Media":[{"Part":[{"key":"/p2"}]}]},)"
              R"({"ratingKey":"3","title":"After","Media":[{"Part":[{"key":"/p3"}]}]}]}})";
        const QList<PlexTrack> parsed = PlexContentService::parseTracks(tracks, fakeServer(), u"t"_s);
        ASSERT_EQ(parsed.size(), 3);
        EXPECT_EQ(parsed[0].title, u"Before"_s);
        EXPECT_EQ(parsed[1].title, c.read);
        EXPECT_EQ(parsed[1].albumName, u"Album \U0001F3B5"_s);
        EXPECT_EQ(parsed[1].streamURL.path(), u"/p2"_s);
        EXPECT_EQ(parsed[2].title, u"After"_s);

        const QByteArray albums = R"({"MediaContainer":{"Metadata":[{"type":"album","ratingKey":"7","title":")"
            + c.written + R"(","parentTitle":"Artist"},{"type":"album","ratingKey":"8","title":"B"}]}})";
        const QList<PlexAlbum> parsedAlbums = PlexContentService::parseAlbums(albums, fakeServer(), u"t"_s);
        ASSERT_EQ(parsedAlbums.size(), 2);
        EXPECT_EQ(parsedAlbums[0].title, c.read);
        EXPECT_EQ(parsedAlbums[0].artist, u"Artist"_s);

        const plexjson::fast::ParsedDocument queue(
            R"({"MediaContainer":{"Metadata":[{"playQueueItemID":5,"ratingKey":"1","title":")" + c.written
            + R"(","Media":[{"Part":[{"key":"/p"}]}]}]}})");
        const QList<PlexTrack> queued
            = playQueueTracks(plexjson::fast::mediaContainer(queue.root()), PlexURLResolver(fakeServer(), u"t"_s));
        ASSERT_EQ(queued.size(), 1);
        EXPECT_EQ(queued[0].title, c.read);

        const QJsonObject container = PlexNetworkClient::mediaContainer(R"({"MediaContainer":{"friendlyName":")"
                                                                        + c.written + R"(","size":2}})");
        EXPECT_EQ(container.value(u"friendlyName"_s).toString(), c.read);
        EXPECT_EQ(container.value(u"size"_s).toInt(), 2);
    }
}
