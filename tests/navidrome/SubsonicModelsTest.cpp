/*
 * Checks how Subsonic JSON answers become typed values, and which answers are refused. Most tests
 * build a fake server body, unwrap its envelope and pass the payload to the decoder for one kind
 * of answer, while the envelope and error-report tests feed raw bodies straight in. Between them
 * they fix one contract: an absent optional member stays unset, a member of the wrong type throws
 * SubsonicDecodingError, and a failed status is read separately through errorReport. The tests
 * share no state, so their order does not matter.
 */
#include "SubsonicTestSupport.h"
#include "navidrome/NavidromeError.h"
#include "navidrome/SubsonicModels.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace lunavo::testing;

namespace {

// Goes through envelopePayload rather than building a payload by hand, so a decoder test also
// depends on the envelope being accepted. A broken envelope check would therefore fail nearly
// every test here.
subsonic::Payload payload(const QJsonObject &members)
{
    return subsonic::envelopePayload(FakeSubsonicServer::okBody(members));
}

// Puts the changed song inside an album, so a fault in it has to travel up through decodeAlbum
// instead of being met at the top level.
subsonic::Payload albumPayloadWithSong(const QJsonObject &songChanges)
{
    return payload({{"album", merged(album("a1", "Album"), {{"song", QJsonArray{song("s1", "One", songChanges)}}})}});
}

TEST(SubsonicModels, DecodesRealisticSongWithEveryField)
{
    const SubsonicTrack track = subsonic::decodeSong(payload(
        {{"song",
          song("s1", "Can I Help U?",
               {{"replayGain", QJsonObject{{"trackGain", -7.25}, {"albumGain", -6.5}, {"trackPeak", 0.98}}}})}}));
    // The artist, album, cover and number values expected below are not passed in above. They are
    // the defaults of the song() helper, so changing them there breaks this test.
    EXPECT_EQ(track.id, "s1");
    EXPECT_EQ(track.title, "Can I Help U?");
    EXPECT_EQ(track.artist, "Comfort Fit");
    EXPECT_EQ(track.album, "Forget and Remember");
    EXPECT_EQ(track.albumId, "al-1");
    EXPECT_EQ(track.coverArt, "mf-s1");
    EXPECT_EQ(track.duration, 103);
    EXPECT_EQ(track.track, 1);
    EXPECT_EQ(track.discNumber, 1);
    EXPECT_EQ(track.bitRate, 216);
    // ASSERT rather than EXPECT, because the lines below dereference the optional.
    ASSERT_TRUE(track.replayGain);
    EXPECT_EQ(track.replayGain->trackGain, -7.25);
    EXPECT_EQ(track.replayGain->albumGain, -6.5);
    EXPECT_EQ(track.replayGain->trackPeak, 0.98);
    // albumPeak was left out of the object above: a missing gain member stays unset and does not
    // become 0, even when its siblings are present.
    EXPECT_FALSE(track.replayGain->albumPeak);
}

TEST(SubsonicModels, AbsentAndNullOptionalMembersAreAbsent)
{
    const SubsonicTrack minimal = subsonic::decodeSong(payload({{"song", QJsonObject{{"id", "s1"}, {"title", "T"}}}}));
    EXPECT_FALSE(minimal.artist);
    EXPECT_FALSE(minimal.album);
    EXPECT_FALSE(minimal.duration);
    EXPECT_FALSE(minimal.replayGain);

    // An explicit null counts as absent for optional members. A required one such as title fails
    // on null, as the malformed cases show.
    const SubsonicTrack nulls = subsonic::decodeSong(
        payload({{"song", song("s1", "T", {{"coverArt", QJsonValue::Null}, {"replayGain", QJsonValue::Null}})}}));
    EXPECT_FALSE(nulls.coverArt);
    EXPECT_FALSE(nulls.replayGain);
}

TEST(SubsonicModels, LargeIntegersUpToSixtyFourBitsDecode)
{
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold: read through a
    // double it would come out as 9007199254740992. The body is raw text so that the exact digits
    // reach the parser.
    const QByteArray body
        = R"({"subsonic-response":{"status":"ok","version":"1.16.1","song":{"id":"s","title":"t","size":9007199254740993}}})";
    EXPECT_EQ(subsonic::decodeSong(subsonic::envelopePayload(body)).size, 9007199254740993LL);
}

// Every one of these fails the whole answer, used field or not.
TEST(SubsonicModels, MalformedItemsFailTheWholeAnswer)
{
    // Each entry changes a single member of the fixture song, so a throw can be put down to that
    // member. The size 1e19 is a whole number but lies above the signed 64-bit maximum of about
    // 9.22e18, so it must be refused rather than wrapped or clamped.
    const struct {
        const char *name;
        QJsonObject songChanges;
    } cases[] = {
        {"title missing", {{"title", QJsonValue::Null}}},
        {"id as a number", {{"id", 12}}},
        {"duration as text", {{"duration", "103"}}},
        {"duration not whole", {{"duration", 103.5}}},
        {"size as text", {{"size", "2811819"}}},
        {"size beyond 64 bits", {{"size", 1e19}}},
        {"bitRate as text", {{"bitRate", "216"}}},
        {"track as a bool", {{"track", true}}},
        {"replayGain gain as text", {{"replayGain", QJsonObject{{"trackGain", "-7 dB"}}}}},
        {"replayGain not an object", {{"replayGain", 3}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(subsonic::decodeAlbum(albumPayloadWithSong(c.songChanges)), SubsonicDecodingError);
    }
    // The same strictness holds for items in a list: one album with a null name fails the list
    // instead of being skipped.
    EXPECT_THROW(subsonic::decodeAlbumList2(
                     payload({{"albumList2",
                               QJsonObject{{"album", QJsonArray{album("a", "A", {{"name", QJsonValue::Null}})}}}}})),
                 SubsonicDecodingError);
    // An object where the array belongs is an error; it is not taken as a list of one.
    EXPECT_THROW(subsonic::decodePlaylists(payload({{"playlists", QJsonObject{{"playlist", QJsonObject{}}}}})),
                 SubsonicDecodingError);
}

TEST(SubsonicModels, EnvelopeMustBeAJsonObjectWithSubsonicResponse)
{
    // In order: not JSON, no bytes, an array at the top, members without the wrapper, and a
    // wrapper that is null.
    for (const QByteArray &body :
         {QByteArray("<html>502 Bad Gateway</html>"), QByteArray(""), QByteArray("[]"),
          QByteArray(R"({"status":"ok","albumList2":{}})"), QByteArray(R"({"subsonic-response":null})")}) {
        SCOPED_TRACE(body.constData());
        EXPECT_THROW(subsonic::envelopePayload(body), SubsonicDecodingError);
    }
}

TEST(SubsonicModels, EmptyContainersDecodeAsEmptyLists)
{
    EXPECT_TRUE(subsonic::decodeAlbumList2(payload({{"albumList2", QJsonObject{}}})).isEmpty());
    EXPECT_TRUE(subsonic::decodePlaylists(payload({{"playlists", QJsonObject{}}})).isEmpty());
    EXPECT_TRUE(subsonic::decodeGenres(payload({{"genres", QJsonObject{}}})).isEmpty());
    EXPECT_TRUE(subsonic::decodeSongsByGenre(payload({{"songsByGenre", QJsonObject{}}})).isEmpty());
    EXPECT_TRUE(
        subsonic::decodePlaylistEntries(payload({{"playlist", QJsonObject{{"id", "p"}, {"name", "P"}}}})).isEmpty());

    // Search differs from the lists above: each missing group stays unset instead of becoming an
    // empty list.
    const SubsonicSearchResult search = subsonic::decodeSearchResult3(payload({{"searchResult3", QJsonObject{}}}));
    EXPECT_FALSE(search.artist);
    EXPECT_FALSE(search.album);
    EXPECT_FALSE(search.song);

    // The container itself is required.
    EXPECT_THROW(subsonic::decodeAlbumList2(payload({})), SubsonicDecodingError);
}

TEST(SubsonicModels, GenreNamesComeFromStringValueOrName)
{
    // One entry for each accepted shape: a bare string, an object with both keys, one with only
    // "name", and one with neither. Where both are present, "value" wins.
    const QList<SubsonicGenre> genres = subsonic::decodeGenres(payload(
        {{"genres",
          QJsonObject{
              {"genre",
               QJsonArray{"Bare",
                          QJsonObject{{"value", "Value"}, {"name", "Name"}, {"songCount", 3}, {"albumCount", 1}},
                          QJsonObject{{"name", "OnlyName"}}, QJsonObject{{"songCount", 2}}}}}}}));
    ASSERT_EQ(genres.size(), 4);
    EXPECT_EQ(genres[0].name, "Bare");
    EXPECT_FALSE(genres[0].songCount);
    EXPECT_EQ(genres[1].name, "Value");
    EXPECT_EQ(genres[1].songCount, 3);
    EXPECT_EQ(genres[1].albumCount, 1);
    EXPECT_EQ(genres[2].name, "OnlyName");
    // A genre without a name is kept with an empty name, so the size stays 4 and its songCount
    // survives.
    EXPECT_EQ(genres[3].name, "");
    EXPECT_EQ(genres[3].songCount, 2);

    // Each bad entry follows the valid "Pop", which shows that a good entry does not save the
    // answer. The last one has a numeric "value", which must throw rather than pass as a missing
    // name.
    for (const QJsonValue &bad : {QJsonValue(QJsonObject{{"value", "Rock"}, {"songCount", "30"}}), QJsonValue(7),
                                  QJsonValue(QJsonObject{{"value", 1}})}) {
        EXPECT_THROW(subsonic::decodeGenres(payload({{"genres", QJsonObject{{"genre", QJsonArray{"Pop", bad}}}}})),
                     SubsonicDecodingError);
    }
}

TEST(SubsonicModels, PlaylistPublicFlagComesFromPublic)
{
    const QList<SubsonicPlaylist> playlists = subsonic::decodePlaylists(payload(
        {{"playlists",
          QJsonObject{{"playlist",
                       QJsonArray{QJsonObject{{"id", "p1"}, {"name", "Mix"}, {"public", true}, {"songCount", 4}},
                                  QJsonObject{{"id", "p2"}, {"name", "Other"}, {"isPublic", true}}}}}}}));
    ASSERT_EQ(playlists.size(), 2);
    EXPECT_EQ(playlists[0].isPublic, true);
    EXPECT_EQ(playlists[0].songCount, 4);
    // The second playlist carries the key "isPublic", which is ignored: only "public" sets the
    // flag, and without it the flag is unset.
    EXPECT_FALSE(playlists[1].isPublic);
    EXPECT_FALSE(playlists[1].songCount);
}

TEST(SubsonicModels, ErrorReportNeedsFailedStatusAndACompleteErrorObject)
{
    // The "ok status" entry holds a complete error object, so the status alone rules it out. The
    // match is case-sensitive, hence "Failed" is no report.
    const struct {
        const char *name;
        QByteArray body;
        bool isReport;
    } cases[] = {
        {"wrong password", FakeSubsonicServer::failedBody(40, "Wrong username or password"), true},
        {"ok status", FakeSubsonicServer::okBody({{"error", QJsonObject{{"code", 0}, {"message", "x"}}}}), false},
        {"failed without error", R"({"subsonic-response":{"status":"failed","version":"1.16.1"}})", false},
        {"code without message", R"({"subsonic-response":{"status":"failed","error":{"code":70}}})", false},
        {"code as text", R"({"subsonic-response":{"status":"failed","error":{"code":"70","message":"m"}}})", false},
        {"status case differs", R"({"subsonic-response":{"status":"Failed","error":{"code":70,"message":"m"}}})",
         false},
        {"not JSON", "not json", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A body that is not JSON gives an empty result here, whereas envelopePayload throws for
        // one; an exception would fail this test.
        const auto report = subsonic::errorReport(c.body);
        EXPECT_EQ(report.has_value(), c.isReport);
    }
    // The loop checks only whether a report exists, so its code and message are compared here.
    const auto report = subsonic::errorReport(FakeSubsonicServer::failedBody(70, "Song not found"));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->code, 70);
    EXPECT_EQ(report->message, "Song not found");
}

} // namespace
