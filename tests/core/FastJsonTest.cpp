#include "core/FastJson.h"
#include "core/HugePages.h"

#include <gtest/gtest.h>

using namespace lunavo;

namespace {

// {"items":[{"id":"0","name":"item \"0\" [a]"},...]}: texts with escapes and brackets, as names have them.
QByteArray itemList(int count)
{
    QByteArray body = "{\"items\":[";
    for (int i = 0; i < count; ++i) {
        if (i)
            body += ',';
        body += "{\"id\":\"" + QByteArray::number(i) + "\",\"name\":\"item \\\"" + QByteArray::number(i) +
                "\\\" [a]\",\"size\":" + QByteArray::number(i * 7) + "}";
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
