#include "FastJson.h"

namespace lunavo::fastjson {

struct Parser::ThreadParser {
    std::unique_ptr<simdjson::dom::parser> parser;
    bool lent = false;
};

namespace {
thread_local Parser::ThreadParser threadParser;
} // namespace

Parser::Parser()
{
    if (threadParser.lent) {
        m_own = std::make_unique<simdjson::dom::parser>();
        m_parser = m_own.get();
        return;
    }
    if (!threadParser.parser)
        threadParser.parser = std::make_unique<simdjson::dom::parser>();
    threadParser.lent = true;
    m_lender = &threadParser;
    m_parser = threadParser.parser.get();
}

Parser::~Parser()
{
    if (!m_lender)
        return;
    m_lender->lent = false;
    if (m_lender->parser->capacity() > kRetainedCapacity)
        m_lender->parser.reset();
}

bool parse(Parser &parser, QByteArray &body, simdjson::dom::element &root)
{
    qsizetype start = body.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    const qsizetype length = body.size() - start;
    // An unshared body grows in place (realloc); the padding bytes are never part of the text.
    body.reserve(body.size() + qsizetype(simdjson::SIMDJSON_PADDING));
    return parser.get().parse(body.constData() + start, std::size_t(length), false).get(root) == simdjson::SUCCESS;
}

} // namespace lunavo::fastjson
