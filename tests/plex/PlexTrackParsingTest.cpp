/*
 * Feeds JSON bodies straight to PlexContentService::parseTracks and parsePlayQueueTracks, then
 * compares the returned PlexTrack lists, or the PlexDecodingError thrown, with expected values.
 * Bodies come from trackJson and containerBody when one changed field is enough, and from raw text
 * when the case needs something a QJsonObject cannot hold, such as a repeated key, odd number
 * spelling or broken syntax. The tests keep no state between them, so they can run in any order,
 * but several take their expected defaults from what trackJson puts in an entry.
 */
#include "PlexParsingSupport.h"
#include "plex/PlexContentService.h"
#include "plex/PlexDecodingError.h"

#include <QJsonArray>
#include <gtest/gtest.h>

// Tracks read from a Plex server's answers: typed and untyped lists, play-queue entries, and the
// answers that fail to decode.
using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

// The baseline for an unchanged trackJson entry. Duration 215000, track 3, disc 1 and the artwork
// under album 20 come back as defaults in later tests, so a change to trackJson shows up here
// first.
TEST(PlexTrackParsingTest, MapsATypedTrackEntry)
{
    const QList<PlexTrack> tracks
        = PlexContentService::parseTracks(containerBody(u"Metadata"_s, QJsonArray{trackJson(u"10"_s)}), fakeServer(),
                                          u"tok"_s);
    // ASSERT rather than EXPECT, because first() on an empty list is not allowed and the test has
    // to stop here.
    ASSERT_EQ(tracks.size(), 1);
    const PlexTrack &t = tracks.first();
    EXPECT_EQ(t.id, u"10"_s);
    EXPECT_EQ(t.ratingKey, u"10"_s);
    // Without a play-queue item id the track's id is simply its rating key, as the two checks
    // above show.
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
    // The token is added as a query parameter to the server's address plus the path. FullyEncoded
    // makes the comparison see the percent-encoding exactly as it would be sent.
    EXPECT_EQ(t.artworkURL->toString(QUrl::FullyEncoded),
              u"http://127.0.0.1:32400/library/metadata/20/thumb/1700000000?X-Plex-Token=tok"_s);
    EXPECT_EQ(t.streamURL.toString(QUrl::FullyEncoded),
              u"http://127.0.0.1:32400/library/parts/9/1700000000/file.flac?X-Plex-Token=tok"_s);
}

// Separates entries that are quietly dropped from entries that are kept with gaps. Nothing here
// throws: a wrong type or missing media costs only that entry, not the list.
TEST(PlexTrackParsingTest, TypedEntriesKeepEmptyTitlesAndSkipWhatCannotPlay)
{
    QJsonObject emptyTitle = trackJson(u"1"_s, u""_s);
    emptyTitle.insert(u"thumb"_s, u""_s);
    emptyTitle.insert(u"playQueueItemID"_s, 99);
    // Dropped for its type alone, since the rest of the entry is a complete track.
    QJsonObject episode = trackJson(u"2"_s);
    episode.insert(u"type"_s, u"episode"_s);
    // Without Media there is no part to build a stream URL from, so the entry is left out.
    QJsonObject noMedia = trackJson(u"3"_s);
    noMedia.remove(u"Media"_s);
    // The type is matched without regard to case, so "Track" passes like "track".
    QJsonObject upperType = trackJson(u"4"_s);
    upperType.insert(u"type"_s, u"Track"_s);
    // A missing type counts as a track. Removing the artist and album names as well shows which
    // gaps get a placeholder and which stay empty.
    QJsonObject noType = trackJson(u"5"_s);
    noType.remove(u"type"_s);
    noType.remove(u"grandparentTitle"_s);
    noType.remove(u"parentTitle"_s);
    // Has the same rating key as upperType but another title, so the result tells which of the two
    // survives.
    const QJsonObject duplicate = trackJson(u"4"_s, u"Again"_s);

    const QList<PlexTrack> tracks
        = PlexContentService::parseTracks(containerBody(u"Metadata"_s,
                                                        QJsonArray{emptyTitle, episode, noMedia, upperType, noType,
                                                                   duplicate}),
                                          fakeServer(), u"tok"_s);
    // Six entries go in and three come out: 1, 4 and 5. Entries 2 and 3 are dropped, and so is the
    // second 4.
    ASSERT_EQ(tracks.size(), 3);
    EXPECT_EQ(tracks[0].title, u""_s);
    // An empty artwork path names no picture: the next one counts.
    EXPECT_EQ(tracks[0].artworkURL->toString(QUrl::FullyEncoded),
              u"http://127.0.0.1:32400/library/metadata/20/thumb/1700000000?X-Plex-Token=tok"_s);
    EXPECT_EQ(tracks[1].id, u"4"_s);
    // "Song" and not "Again": the first entry with an id wins and later ones are discarded.
    EXPECT_EQ(tracks[1].title, u"Song"_s);
    EXPECT_EQ(tracks[2].id, u"5"_s);
    // A missing album gets a placeholder name, while a missing artist stays nullopt.
    EXPECT_EQ(tracks[2].albumName, u"Unknown Album"_s);
    EXPECT_EQ(tracks[2].trackArtist, std::nullopt);
}

// A malformed entry is treated differently from an unplayable one: the whole call throws, and
// valid entries beside it are not returned.
TEST(PlexTrackParsingTest, OneMalformedEntryFailsTheWholeTypedList)
{
    QJsonObject noKey = trackJson(u"1"_s);
    noKey.remove(u"ratingKey"_s);
    QJsonObject numericKey = trackJson(u"1"_s);
    numericKey.insert(u"ratingKey"_s, 1);
    QJsonObject textIndex = trackJson(u"1"_s);
    textIndex.insert(u"index"_s, u"3"_s);
    // The first body puts a good entry before the bad one, so an early success does not save the
    // list. The Directory and Server bodies show that these lists are decoded and checked too,
    // though no track comes from them. A "metadata" key outside MediaContainer does not count as a
    // container.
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

    // The counterpart to the bodies above: well-formed Server and Directory lists with no Metadata
    // at all are accepted.
    EXPECT_NO_THROW(
        PlexContentService::parseTracks(R"({"MediaContainer":{"Server":[{"name":"a"}],"Directory":[{"key":"1"}]}})",
                                        fakeServer(), u"t"_s));
}

// A one-track answer whose entry carries `fields` after a valid "ratingKey" and stream part,
// so a repeated key in `fields` overrides the earlier one.
QByteArray oneTrack(const QByteArray &fields)
{
    // The text is spliced in after a comma, so `fields` must be one or more complete members with
    // no comma at either end; an empty value would leave a trailing comma and make the body
    // invalid. The entry has no title, which is why tests using it expect "Unknown Track" by
    // default.
    return R"({"MediaContainer":{"size":1,"Metadata":[{"ratingKey":"1","Media":[{"Part":[{"key":"/p"}]}],)" + fields
        + "}]}}";
}

// Checks the kind of each error, not just that one is thrown. Text that is not acceptable JSON is
// dataCorrupted, a value of the wrong type is typeMismatch, an absent required key is keyNotFound,
// and null in a required place is valueNotFound.
TEST(PlexTrackParsingTest, TypedDecodingFailuresNameWhatWentWrong)
{
    using Kind = PlexDecodingError::Kind;
    struct Case {
        // A QByteArray carries its own length, which lets one case end in a real NUL byte that the
        // parser must see.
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
        // A try block instead of EXPECT_THROW, because the caught error is needed to read its
        // kind.
        try {
            PlexContentService::parseTracks(c.body, fakeServer(), u"t"_s);
            // Reached only when nothing was thrown. The failure is recorded and the loop goes on,
            // so one run reports every wrong row.
            ADD_FAILURE() << "no error for " << c.body.constData();
        } catch (const PlexDecodingError &e) {
            EXPECT_EQ(e.kind(), c.kind) << c.body.constData();
        }
    }
}

// The accepting side of the limits in the failure table. Nesting of 1000 arrays passes here where
// 1100 fails there, and 9223372036854775807 passes where one more is a typeMismatch.
TEST(PlexTrackParsingTest, TypedDecodingAcceptsWhatTheJsonReaderTakes)
{
    // The defaults describe a bare oneTrack entry: no numbers, the placeholder title and the
    // stream at "/p". Rows are filled by position, so a row that changes only the title or stream
    // must still spell out the nullopt values before it.
    struct Case {
        QByteArray body;
        QStringList ids;
        std::optional<qint64> duration = std::nullopt;
        std::optional<qint64> trackNumber = std::nullopt;
        QString title = u"Unknown Track"_s;
        QString stream = u"http://127.0.0.1:32400/p?X-Plex-Token=t"_s;
    };
    // A number counts as whole by its value, not its spelling: 215000.0, 3e0 and 1.5e3 become
    // 215000, 3 and 1500, and -0 is zero rather than negative. For the stream, a null part key
    // falls back to "file", whose "?" becomes %3F so that it stays in the path. A key that is
    // already a full URL is used as it is, without the token.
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
        // Comparing the id lists checks count and order together. It must be an ASSERT, since the
        // checks below read tracks[0] and rely on its presence matching the row.
        ASSERT_EQ(ids, c.ids) << c.body.constData();
        // Rows that expect no tracks are finished once the id lists agree.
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
    // Ids run from 0 to 399 and then start again, so items 400 to 499 repeat ids 0 to 99 under new
    // titles. Id 0 must keep "T0" and lose "T400".
    for (int i = 0; i < 500; ++i)
        items.append(trackJson(QString::number(i % 400), u"T%1"_s.arg(i)));
    const QList<PlexTrack> tracks
        = PlexContentService::parseTracks(containerBody(u"Metadata"_s, items), fakeServer(), u"tok"_s);
    ASSERT_EQ(tracks.size(), 400);
    for (int i = 0; i < 400; ++i) {
        EXPECT_EQ(tracks[i].id, QString::number(i));
        EXPECT_EQ(tracks[i].title, u"T%1"_s.arg(i));
    }
    // The entries share one artwork path, so the first and last tracks must end up with equal
    // URLs.
    EXPECT_EQ(tracks[399].artworkURL, tracks[0].artworkURL);
}

// Guards against a text leaking from one entry into the next, which could happen if equal
// neighbouring values were shared or reused.
TEST(PlexTrackParsingTest, EachEntryKeepsItsOwnTextsWhenNeighboursRepeatThem)
{
    // The order matters: equal neighbours, a change, a null after a value, an empty text after the
    // null, and "AB" after "A", where comparing only the beginning would go wrong.
    const std::optional<QString> albums[] = {u"A"_s, u"A"_s, u"B"_s, std::nullopt, u""_s, u""_s, u"A"_s, u"AB"_s};
    QJsonArray items;
    for (const std::optional<QString> &album : albums) {
        // The running size gives ids 0 to 7, so no entry is lost as a duplicate and results line
        // up with albums by index.
        QJsonObject track = trackJson(QString::number(items.size()));
        // A default QJsonValue is null, so the key is present with a null value. That yields
        // "Unknown Album", whereas an empty text is kept as empty.
        track.insert(u"parentTitle"_s, album ? QJsonValue(*album) : QJsonValue());
        items.append(track);
    }
    const QList<PlexTrack> tracks
        = PlexContentService::parseTracks(containerBody(u"Metadata"_s, items), fakeServer(), u"t"_s);
    ASSERT_EQ(tracks.size(), std::size(albums));
    for (qsizetype i = 0; i < tracks.size(); ++i)
        EXPECT_EQ(tracks[i].albumName, albums[i].value_or(u"Unknown Album"_s)) << i;
}

// The untyped reader takes over when the container has no "Metadata" list but a lower-case
// "metadata" one. It is more lenient: values that make the typed list throw are converted here.
TEST(PlexTrackParsingTest, ReadsUntypedWhenTheTypedListIsMissing)
{
    QJsonObject untyped = trackJson(u"7"_s);
    untyped.insert(u"ratingKey"_s, 7); // a number: only the untyped reader takes it
    // Text "4" is read as track number 4; in a typed list a text index fails the whole answer.
    untyped.insert(u"index"_s, u"4"_s);
    QJsonObject episode = trackJson(u"8"_s);
    episode.insert(u"type"_s, u"episode"_s);
    QJsonObject noType = trackJson(u"9"_s);
    noType.remove(u"type"_s);
    // A title of blanks only is replaced by the placeholder here, while the typed reader keeps
    // even an empty title.
    noType.insert(u"title"_s, u"   "_s);

    const QByteArray lowerCase = containerBody(u"metadata"_s, QJsonArray{untyped, episode, noType});
    const QList<PlexTrack> tracks = PlexContentService::parseTracks(lowerCase, fakeServer(), u"tok"_s);
    ASSERT_EQ(tracks.size(), 2);
    EXPECT_EQ(tracks[0].id, u"7"_s);
    EXPECT_EQ(tracks[0].trackNumber, 4);
    EXPECT_EQ(tracks[1].id, u"9"_s);
    EXPECT_EQ(tracks[1].title, u"Unknown Track"_s);

    // A null list and an empty list both mean no tracks, not a decoding error.
    EXPECT_TRUE(
        PlexContentService::parseTracks(R"({"MediaContainer":{"Metadata":null}})", fakeServer(), u"t"_s).isEmpty());
    EXPECT_TRUE(
        PlexContentService::parseTracks(containerBody(u"Metadata"_s, QJsonArray{}), fakeServer(), u"t"_s).isEmpty());
}

// In a play queue the item id becomes the track's id, so the same song queued twice stays twice.
// Repeats are judged by 501 and 502, not by the shared rating key 10.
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
    // The item id arrives as a number and is kept as text.
    EXPECT_EQ(tracks[0].playQueueItemID, u"501"_s);
    EXPECT_EQ(tracks[0].ratingKey, u"10"_s);
    EXPECT_EQ(tracks[1].id, u"502"_s);
}

// Numbers from a server: a negative duration, track, disc or count is absent; numbers beyond
// 32 bits are kept whole. An entry with an empty key is skipped and an empty artwork path
// gives way to the next one. Both the typed track lists and the play-queue entries.
TEST(PlexTrackParsingTest, NegativeNumbersAreAbsentAndEmptyKeysNameNothing)
{
    // Each row names only what differs from a plain trackJson entry, whose values are the
    // defaults. `kept` applies to the typed list alone; the play-queue list is expected to hold
    // one track in every row.
    struct Case {
        const char *name;
        QByteArray fields;
        bool kept = true;
        std::optional<qint64> duration = 215000;
        std::optional<qint64> trackNumber = 3;
        std::optional<qint64> discNumber = 1;
        std::optional<QString> artworkPath = u"/library/metadata/20/thumb/1700000000"_s;
    };
    // 9007199254740993 is 2^53 + 1, which a double cannot hold: read through one it would come
    // back as 9007199254740992. 4294967296 is 2^32 and would become 0 if cut to 32 bits.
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
        // The fields are added as text because a QJsonObject would replace the existing key. This
        // way the key appears twice and the later value has to win, as in a body from a server.
        QByteArray item = QJsonDocument(entry).toJson(QJsonDocument::Compact);
        // Compact output ends with the closing brace, so size() - 1 is the place just before it.
        // With no fields the insert is skipped, since a lone comma would break the JSON.
        if (!c.fields.isEmpty())
            item.insert(item.size() - 1, "," + c.fields);
        const QByteArray body = R"({"MediaContainer":{"Metadata":[)" + item + "]}}";
        const QList<PlexTrack> typed = PlexContentService::parseTracks(body, fakeServer(), std::nullopt);
        QByteArray untypedItem = item;
        // Only the empty rating key row contains this text; in the other rows both parsers get the
        // same bytes.
        untypedItem.replace(R"("ratingKey":"")", R"("ratingKey":" ")");
        const QList<PlexTrack> queued
            = PlexContentService::parsePlayQueueTracks(R"({"MediaContainer":{"Metadata":[)" + untypedItem + "]}}",
                                                       fakeServer(), std::nullopt);
        // A play-queue entry without a rating key still has its item id.
        for (const QList<PlexTrack> *list : {&typed, &queued}) {
            // Adds the row's name to failures below, which otherwise would not tell which case
            // they belong to.
            SCOPED_TRACE(c.name);
            const QList<PlexTrack> &tracks = *list;
            // A bool converts to 1 or 0, so `kept` serves directly as the expected size of the
            // typed list.
            ASSERT_EQ(tracks.size(), list == &typed ? qsizetype(c.kept) : 1);
            if (tracks.isEmpty())
                continue;
            EXPECT_EQ(tracks[0].durationMilliseconds, c.duration);
            EXPECT_EQ(tracks[0].trackNumber, c.trackNumber);
            EXPECT_EQ(tracks[0].discNumber, c.discNumber);
            // Only the path is compared, so an absent URL and an absent expected path meet as
            // nullopt without any server address involved.
            EXPECT_EQ(tracks[0].artworkURL ? std::optional<QString>(tracks[0].artworkURL->path()) : std::nullopt,
                      c.artworkPath);
        }
    }
}

// A play-queue entry has its own item id, but without a rating key it names no library item: its loudness, timeline
// and listened mark would go to the wrong item (or none). It is left out like a track without an id.
TEST(PlexTrackParsingTest, PlayQueueEntryWithoutARatingKeyIsSkipped)
{
    // Both "ratingKey" and "key" are emptied, leaving the item id as the entry's only identifier.
    QJsonObject keyless = trackJson(u"10"_s);
    keyless.insert(u"ratingKey"_s, u""_s);
    keyless.insert(u"key"_s, u""_s);
    keyless.insert(u"playQueueItemID"_s, 501);
    // A complete neighbour shows that the keyless entry is skipped on its own and does not fail
    // the queue.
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
