#include "FastJson.h"

#include "HugePages.h"

namespace lunavo::fastjson {

static_assert(kAnswerSpareBytes >= qsizetype(simdjson::SIMDJSON_PADDING), "large answers leave room for the padding");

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
    simdjson::dom::parser &p = parser.get();
    const std::size_t bytes = std::size_t(length);
    if (bytes >= kHugePageWorthwhileBytes && p.doc.capacity() < bytes) {
        // The document's tape and string buffer are sized for the worst case (8 and 5/3 bytes per byte of text)
        // and filled from their start: advised before the parse, their used part comes in 2 MB pages.
        if (p.doc.allocate(bytes) != simdjson::SUCCESS)
            return false;
        adviseHugePages(p.doc.tape.get(), SIMDJSON_ROUNDUP_N(bytes + 3, 64) * sizeof(uint64_t));
        adviseHugePages(p.doc.string_buf.get(), SIMDJSON_ROUNDUP_N(5 * bytes / 3 + simdjson::SIMDJSON_PADDING, 64));
    }
    if (bytes >= kHugePageWorthwhileBytes && p.capacity() < bytes) {
        // So is the reader's own list of structural positions (4 bytes per byte of text), filled the same way.
        if (p.allocate(bytes, p.max_depth()) != simdjson::SUCCESS)
            return false;
        adviseHugePages(p.implementation->structural_indexes.get(), (SIMDJSON_ROUNDUP_N(bytes, 64) + 2 + 7) * sizeof(uint32_t));
    }
    return p.parse(body.constData() + start, bytes, false).get(root) == simdjson::SUCCESS;
}

} // namespace lunavo::fastjson
