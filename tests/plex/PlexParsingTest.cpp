/*
 * Checks how loosely typed JSON fields become strings, numbers, object lists and media paths, and
 * how server paths become URLs. Each reader gets an object and a list of keys, and tries the keys
 * in order until one holds a usable value. The tables for the Qt readers state the expected
 * results. The fast readers are then run on the same kind of input and compared with the Qt ones,
 * so a change to a Qt rule has to be made in both.
 */
#include "PlexParsingSupport.h"
#include "plex/PlexFastJson.h"
#include "plex/PlexJson.h"
#include "plex/PlexURLs.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

// The readers of a Plex server's JSON values, the Qt ones and the fast ones alike, and the URLs
// built from a server's paths.
using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

// Input that is not a JSON object gives an empty object and no error, so a mistyped case would
// look like one whose keys are absent.
QJsonObject object(const QByteArray &json) { return QJsonDocument::fromJson(json).object(); }

TEST(PlexReadersTest, StringTakesTrimmedTextOrNumbers)
{
    struct Case {
        QByteArray json;
        std::optional<QString> expected;
    };
    // Blank text counts as missing, so the next key is tried, and null, lists and objects are
    // passed over too. A boolean is usable, so true gives "1" and the key after it is not reached.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it has to be read as an
    // integer.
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
    // Numbers lose their fraction, but text must be a whole integer: 12.9 gives 12, while "1.5"
    // and "12 " are refused. The largest qint64 is accepted as text and one more is not. Refusing
    // a value moves on to the next key, so "x" leads to the 7 under count.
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
    // 1e300 is finite as a double but too large for a float, so it is refused like the text "inf".
    // The expected values are exact in binary, which allows a plain comparison.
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
    // Text under the first key is no list, so the second key is tried.
    EXPECT_EQ(plexjson::objectArray(object(R"({"Metadata":"x","metadata":[{"b":2}]})"), {"Metadata", "metadata"}),
              lower);
    // Here the first key does hold a list. Its entries are dropped as they are not objects, yet
    // the search ends there with an empty result.
    EXPECT_TRUE(plexjson::objectArray(object(R"({"Metadata":[1,2],"metadata":[{"b":2}]})"), {"Metadata", "metadata"})
                    .isEmpty());
    EXPECT_TRUE(plexjson::objectArray(object("{}"), {"Metadata"}).isEmpty());
}

TEST(PlexReadersTest, NestedObjectsVisitsParentsBeforeChildren)
{
    // The outer object counts as well, so the three results are the root, the hub and its nested
    // entry. The bare 5 is left out.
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
    // The path under key is preferred and file is the fallback. An empty Part in the first media
    // ends the search even if the second has one. One entry in Media that is not an object voids
    // the whole list, and key names are case-sensitive.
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
    // An empty token still adds the parameter, unlike a missing one.
    EXPECT_EQ(plexResolvedURL(u"/a"_s, server, u""_s).toString(QUrl::FullyEncoded),
              u"http://127.0.0.1:32400/a?X-Plex-Token="_s);
    EXPECT_EQ(plexResolvedURL(u"/a"_s, server, u"a+b/c"_s).toString(QUrl::FullyEncoded),
              u"http://127.0.0.1:32400/a?X-Plex-Token=a%2Bb%2Fc"_s);
    // An absolute address is returned as it is, without the token, so the token is not handed to
    // another host.
    EXPECT_EQ(plexResolvedURL(u"https://images.example.invalid/x.jpg"_s, server, u"tok"_s),
              QUrl(u"https://images.example.invalid/x.jpg"_s));
    EXPECT_EQ(plexResolvedURL(u"/thumb?x=1"_s, server, std::nullopt).toString(QUrl::FullyEncoded),
              u"http://127.0.0.1:32400/thumb%3Fx=1"_s);

    // The space makes the host invalid. A stream then falls back to the server's base address,
    // while artwork has no fallback and gives nothing.
    const QString broken = u"http://bad host/x.jpg"_s;
    EXPECT_EQ(plexStreamURL(broken, server, u"tok"_s), server.baseURL);
    EXPECT_EQ(plexArtworkURL(broken, server, u"tok"_s), std::nullopt);
    EXPECT_EQ(plexArtworkURL(std::nullopt, server, u"tok"_s), std::nullopt);
    EXPECT_EQ(plexArtworkURL(u""_s, server, u"tok"_s), std::nullopt);
    EXPECT_EQ(plexStreamURL(u"/library/parts/5/1/file.mp3"_s, server, u"tok"_s).toString(QUrl::FullyEncoded),
              u"http://127.0.0.1:32400/library/parts/5/1/file.mp3?X-Plex-Token=tok"_s);
}

// The fast readers follow the rules of the Qt readers, case by case.
TEST(PlexReadersTest, FastReadersAgreeWithTheQtReaders)
{
    // No expected results are listed, since only agreement counts. 18446744073709551615 is the
    // largest unsigned 64-bit number and lies outside qint64.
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
        // The JSON has no MediaContainer key, so the root itself is searched. Results follow the
        // order of names, which makes f[0] the value under k.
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
        // The fast reader takes the value of Media itself, the Qt reader the object around it.
        EXPECT_EQ(plexjson::fast::firstMediaPartPath(f[0]), plexjson::firstMediaPartPath(object(json)))
            << json.constData();
    }
}

} // namespace
