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

namespace {

// Parses `bytes` of text at `data`, followed by readable padding.
simdjson::error_code parseText(simdjson::dom::parser &p, const char *data, std::size_t bytes,
                               simdjson::dom::element &root)
{
    if (bytes >= kHugePageWorthwhileBytes && p.doc.capacity() < bytes) {
        // The document's tape and string buffer are sized for the worst case (8 and 5/3 bytes per byte of text)
        // and filled from their start: advised before the parse, their used part comes in 2 MB pages.
        if (const auto error = p.doc.allocate(bytes); error != simdjson::SUCCESS)
            return error;
        adviseHugePages(p.doc.tape.get(), SIMDJSON_ROUNDUP_N(bytes + 3, 64) * sizeof(uint64_t));
        adviseHugePages(p.doc.string_buf.get(), SIMDJSON_ROUNDUP_N(5 * bytes / 3 + simdjson::SIMDJSON_PADDING, 64));
    }
    if (bytes >= kHugePageWorthwhileBytes && p.capacity() < bytes) {
        // So is the reader's own list of structural positions (4 bytes per byte of text), filled the same way.
        if (const auto error = p.allocate(bytes, p.max_depth()); error != simdjson::SUCCESS)
            return error;
        adviseHugePages(p.implementation->structural_indexes.get(),
                        (SIMDJSON_ROUNDUP_N(bytes, 64) + 2 + 7) * sizeof(uint32_t));
    }
    return p.parse(data, bytes, false).get(root);
}

// The failures a text can have where nothing but a character inside a string is wrong.
bool mayBeBadCharacters(simdjson::error_code error)
{
    return error == simdjson::STRING_ERROR || error == simdjson::UTF8_ERROR || error == simdjson::UNESCAPED_CHARS;
}

// The value of the four hexadecimal digits at `at`, or -1.
int hexUnitAt(const unsigned char *data, qsizetype size, qsizetype at)
{
    if (at + 4 > size)
        return -1;
    int value = 0;
    for (qsizetype i = at; i < at + 4; ++i) {
        const unsigned char c = data[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

bool isHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// How many bytes from `at` form one well-formed UTF-8 character (a lead byte of 0x80 or more), as a
// positive count; else the negated length of the ill-formed sequence's longest well-formed start
// (at least 1), which one U+FFFD replaces.
qsizetype utf8CharacterAt(const unsigned char *data, qsizetype size, qsizetype at)
{
    const unsigned char lead = data[at];
    int continuation = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation = 2;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        else if (lead == 0xED)
            high = 0x9F; // no encoded surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation = 3;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F; // nothing beyond U+10FFFF
    } else {
        return -1;
    }
    qsizetype length = 1;
    for (int i = 0; i < continuation; ++i) {
        const qsizetype next = at + 1 + i;
        if (next >= size)
            return -length;
        const unsigned char byte = data[next];
        if (i == 0 ? (byte < low || byte > high) : (byte < 0x80 || byte > 0xBF))
            return -length;
        ++length;
    }
    return length;
}

} // namespace

ParseResult parse(Parser &parser, QByteArray &body, simdjson::dom::element &root)
{
    const qsizetype start = body.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    // An unshared body grows in place (realloc); the padding bytes are never part of the text.
    body.reserve(body.size() + qsizetype(simdjson::SIMDJSON_PADDING));
    simdjson::dom::parser &p = parser.get();
    ParseResult result{parseText(p, body.constData() + start, std::size_t(body.size() - start), root)};
    // Only a body that failed is looked at again, so an answer without faults costs nothing more.
    if (result || !mayBeBadCharacters(result.error))
        return result;
    std::optional<QByteArray> repaired = repairedText(QByteArrayView(body).sliced(start));
    if (!repaired)
        return result;
    body = std::move(*repaired);
    result.error = parseText(p, body.constData(), std::size_t(body.size()), root);
    return result;
}

std::optional<QByteArray> repairedText(QByteArrayView text)
{
    static constexpr QByteArrayView kReplacement("\xEF\xBF\xBD");
    static constexpr QByteArrayView kEscapedReplacement("\\ufffd");
    const auto *data = reinterpret_cast<const unsigned char *>(text.data());
    const qsizetype size = text.size();
    QByteArray out;
    qsizetype copiedTo = 0;
    const auto replace = [&](qsizetype at, qsizetype length, QByteArrayView with) {
        if (out.isNull())
            out.reserve(size + size / 64 + 16 + qsizetype(simdjson::SIMDJSON_PADDING));
        out.append(text.sliced(copiedTo, at - copiedTo));
        out.append(with);
        copiedTo = at + length;
    };

    bool inString = false;
    qsizetype at = 0;
    while (at < size) {
        const unsigned char c = data[at];
        if (!inString) {
            inString = c == '"';
            ++at;
        } else if (c == '"') {
            inString = false;
            ++at;
        } else if (c == '\\') {
            if (at + 1 >= size)
                break; // cut off: no JSON whatever we do
            switch (data[at + 1]) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't': at += 2; break;
            case 'u': {
                const int unit = hexUnitAt(data, size, at + 2);
                if (unit < 0) {
                    replace(at, 1, kReplacement);
                    ++at;
                } else if (isHighSurrogate(unit) && at + 7 < size && data[at + 6] == '\\' && data[at + 7] == 'u'
                           && isLowSurrogate(hexUnitAt(data, size, at + 8))) {
                    at += 12;
                } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
                    replace(at, 6, kEscapedReplacement);
                    at += 6;
                } else {
                    at += 6;
                }
                break;
            }
            default: // not an escape: the backslash goes, what follows stays
                replace(at, 1, kReplacement);
                ++at;
                break;
            }
        } else if (c < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            replace(at, 1, QByteArrayView(escaped, 6));
            ++at;
        } else if (c < 0x80) {
            ++at;
        } else if (const qsizetype length = utf8CharacterAt(data, size, at); length > 0) {
            at += length;
        } else {
            replace(at, -length, kReplacement);
            at += -length;
        }
    }
    if (out.isNull())
        return std::nullopt;
    out.append(text.sliced(copiedTo));
    out.reserve(out.size() + qsizetype(simdjson::SIMDJSON_PADDING));
    return out;
}

QString ParseResult::description() const
{
    switch (error) {
    case simdjson::SUCCESS: return QStringLiteral("the body is JSON");
    case simdjson::EMPTY: return QStringLiteral("the body is empty");
    case simdjson::DEPTH_ERROR: return QStringLiteral("the body nests deeper than the reader goes");
    case simdjson::CAPACITY:
    case simdjson::MEMALLOC: return QStringLiteral("the body is too large to read");
    default: return QStringLiteral("the body is not JSON (%1)").arg(QString::fromUtf8(simdjson::error_message(error)));
    }
}

} // namespace lunavo::fastjson
