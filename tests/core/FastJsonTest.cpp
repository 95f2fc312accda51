#include "core/FastJson.h"
#include "core/HugePages.h"

#include <gtest/gtest.h>

using namespace lunavo;
using namespace Qt::StringLiterals;

namespace {

// {"items":[{"id":"0","name":"item \"0\" [a]"},...]}: texts with escapes and brackets, as names have them.
QByteArray itemList(int count)
{
    QByteArray body = "{\"items\":[";
    for (int i = 0; i < count; ++i) {
        if (i)
            body += ',';
        body += "{\"id\":\"" + QByteArray::number(i) + "\",\"name\":\"item \\\"" + QByteArray::number(i)
            + "\\\" [a]\",\"size\":" + QByteArray::number(i * 7) + "}";
    }
    body += "]}";
    return body;
}

// The body as the network hands a large answer over: a buffer of its own with room for the padding.
QByteArray asReceived(const QByteArray &answer)
{
    return copyOfLargeBuffer(answer.constData(), answer.size(), kAnswerSpareBytes);
}

} // namespace

// One thread parses answers of every size in turn with the parser it keeps: small ones, large ones (whose buffers
// are set up before the parse) and a larger one after a large one.
TEST(FastJson, AnswersOfEverySizeParseInTurnOnOneThread)
{
    const int counts[] = {10, 200'000, 500'000, 200'000, 10};
    for (const int count : counts) {
        SCOPED_TRACE(count);
        QByteArray body = asReceived(itemList(count));
        if (count > 1000) {
            ASSERT_GE(std::size_t(body.size()), kHugePageWorthwhileBytes);
        }
        fastjson::Parser parser;
        simdjson::dom::element root;
        ASSERT_TRUE(fastjson::parse(parser, body, root));
        simdjson::dom::array items;
        ASSERT_EQ(root["items"].get(items), simdjson::SUCCESS);
        EXPECT_EQ(items.size(), std::size_t(count));
        simdjson::dom::element last = items.at(std::size_t(count - 1));
        EXPECT_EQ(std::string_view(last["id"]), std::to_string(count - 1));
        EXPECT_EQ(std::string_view(last["name"]), "item \"" + std::to_string(count - 1) + "\" [a]");
        EXPECT_EQ(int64_t(last["size"]), int64_t(count - 1) * 7);
    }
}

TEST(FastJson, LargeAnswersThatAreNotWholeDocumentsAreRefused)
{
    const QByteArray whole = itemList(200'000);
    const struct {
        const char *name;
        QByteArray answer;
    } cases[] = {
        {"cut off", whole.left(whole.size() - 5)},
        {"a stray byte", whole.left(whole.size() / 2) + '\x01' + whole.mid(whole.size() / 2)},
        {"a second document", whole + whole},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray body = asReceived(c.answer);
        fastjson::Parser parser;
        simdjson::dom::element root;
        EXPECT_FALSE(fastjson::parse(parser, body, root));
    }
    // The parser is still good for the next answer.
    QByteArray body = asReceived(whole);
    fastjson::Parser parser;
    simdjson::dom::element root;
    EXPECT_TRUE(fastjson::parse(parser, body, root));
}

namespace {

// The text of the "t" member of `body` once parsed; the parse's failure as a test failure.
std::optional<QString> parsedTitle(const QByteArray &answer)
{
    QByteArray body = answer;
    fastjson::Parser parser;
    simdjson::dom::element root;
    const fastjson::ParseResult result = fastjson::parse(parser, body, root);
    if (!result) {
        ADD_FAILURE() << result.description().toStdString();
        return std::nullopt;
    }
    std::string_view title;
    if (root["t"].get(title) != simdjson::SUCCESS) {
        ADD_FAILURE() << "no title";
        return std::nullopt;
    }
    return fastjson::toQString(title);
}

} // namespace

// A character that cannot be decoded becomes U+FFFD and the rest of the answer stays as it was;
// what can be decoded (a surrogate pair, an escaped backslash before a "u") is left alone.
TEST(FastJson, CharactersThatCannotBeDecodedBecomeReplacementCharacters)
{
    const struct {
        const char *name;
        QByteArray text; // inside the quotes of "t"
        QString expected;
    } cases[] = {
        {"low surrogate alone, in the middle", R"(a\udfffb)", u"a\uFFFDb"_s},
        {"low surrogate alone, at the end", R"(ab\udfff)", u"ab\uFFFD"_s},
        {"high surrogate without its pair, in the middle", R"(a\ud83cb)", u"a\uFFFDb"_s},
        {"high surrogate without its pair, at the end", R"(ab\ud83c)", u"ab\uFFFD"_s},
        {"high surrogate followed by another escape", R"(\ud83c\u0041)", u"\uFFFDA"_s},
        {"high surrogate before a whole pair", R"(\ud83c\ud83c\udf89)", u"\uFFFD\U0001F389"_s},
        {"pair in the wrong order", R"(\udc00\ud800)", u"\uFFFD\uFFFD"_s},
        {"upper-case digits", R"(a\uDFFFb)", u"a\uFFFDb"_s},
        {"escaped backslash before u stays text", R"(\\udfff \udfff)", u"\\udfff \uFFFD"_s},
        {"escaped quote before a bad escape", R"(\"\udfff\")", u"\"\uFFFD\""_s},
        {"a byte that is not UTF-8",
         "a\xFF"
         "b",
         u"a\uFFFDb"_s},
        {"a cut-off sequence is one character",
         "a\xE2\x82"
         "b",
         u"a\uFFFDb"_s},
        {"an encoded surrogate",
         "a\xED\xA0\x80"
         "b",
         u"a\uFFFD\uFFFD\uFFFDb"_s},
        {"an overlong form",
         "a\xC0\xAF"
         "b",
         u"a\uFFFD\uFFFDb"_s},
        {"not an escape: the backslash goes", R"(AC\DC)", u"AC\uFFFDDC"_s},
        {"a \\u without four digits", R"(a\u12g4)", u"a\uFFFDu12g4"_s},
        {"a raw control character keeps its value", "a\tb\x01", u"a\tb\x01"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray body
            = "{\"other\":\"\xC3\xA9\\ud83c\\udf89\",\"t\":\"" + c.text + "\",\"n\":[1,2,{\"k\":\"v\"}]}";
        EXPECT_EQ(parsedTitle(body), c.expected);

        QByteArray again = body;
        fastjson::Parser parser;
        simdjson::dom::element root;
        ASSERT_TRUE(fastjson::parse(parser, again, root));
        EXPECT_EQ(std::string_view(root["other"]), "\xC3\xA9\xF0\x9F\x8E\x89");
        EXPECT_EQ(int64_t(root["n"].at(1)), 2);
        EXPECT_EQ(std::string_view(root["n"].at(2)["k"]), "v");
    }
    // In a key too, after a byte-order mark.
    QByteArray body = "\xEF\xBB\xBF{\"k\\udfff\":1}";
    fastjson::Parser parser;
    simdjson::dom::element root;
    ASSERT_TRUE(fastjson::parse(parser, body, root));
    EXPECT_EQ(int64_t(root["k\xEF\xBF\xBD"]), 1);
    // A text without faults needs no repair.
    EXPECT_EQ(fastjson::repairedText(R"({"t":"\ud83c\udf89 \\ud800 \u00e9"})"), std::nullopt);
}

// A body that is not a document stays refused after the repair, and says what is wrong with it.
TEST(FastJson, BodiesThatAreNotDocumentsSayWhy)
{
    const struct {
        const char *name;
        QByteArray body;
        QString description;
    } cases[] = {
        {"empty", "", u"the body is empty"_s},
        {"blank", " \n", u"the body is empty"_s},
        {"html", "<html>502 Bad Gateway</html>", u"the body is not JSON"_s},
        {"cut off after a bad character", R"({"t":"a\udfff)", u"the body is not JSON"_s},
        {"a bad character and a missing comma", R"({"t":"a\udfff" "u":1})", u"the body is not JSON"_s},
        {"a raw quote in a title", R"({"t":"say "hi""})", u"the body is not JSON"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray body = c.body;
        fastjson::Parser parser;
        simdjson::dom::element root;
        const fastjson::ParseResult result = fastjson::parse(parser, body, root);
        EXPECT_FALSE(result);
        EXPECT_TRUE(result.description().startsWith(c.description)) << result.description().toStdString();
    }
}

// A large answer with a bad character goes through the repair with the parser it keeps, and the
// next answer parses on the fast path as before.
TEST(FastJson, ALargeAnswerWithABadCharacterIsReadWhole)
{
    QByteArray whole = itemList(200'000);
    const qsizetype at = whole.indexOf("item \\\"100000\\\"");
    ASSERT_GT(at, 0);
    whole.insert(at, "\\ud83c");
    QByteArray body = asReceived(whole);
    fastjson::Parser parser;
    simdjson::dom::element root;
    ASSERT_TRUE(fastjson::parse(parser, body, root));
    simdjson::dom::array items;
    ASSERT_EQ(root["items"].get(items), simdjson::SUCCESS);
    EXPECT_EQ(items.size(), std::size_t(200'000));
    EXPECT_EQ(std::string_view(items.at(100'000)["name"]), "\xEF\xBF\xBDitem \"100000\" [a]");
    EXPECT_EQ(std::string_view(items.at(199'999)["name"]), "item \"199999\" [a]");

    QByteArray next = asReceived(itemList(10));
    EXPECT_TRUE(fastjson::parse(parser, next, root));
}
