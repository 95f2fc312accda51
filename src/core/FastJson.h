#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <simdjson.h>
#include <string_view>

// Parsing whole server answers with simdjson's DOM reader.

namespace lunavo::fastjson {

// The parser of one document at a time. It lends the calling thread's own parser when that
// one is free: its buffers stay mapped from one answer to the next, and mapping fresh pages
// costs more than the parse itself. A thread's parser is kept while it is not larger than
// kRetainedCapacity and goes with its thread (the worker pool ends idle threads). Release a
// parser on the thread that made it.
class Parser {
public:
    static constexpr std::size_t kRetainedCapacity = std::size_t(64) << 20;

    Parser();
    ~Parser();
    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;

    simdjson::dom::parser &get() { return *m_parser; }

    struct ThreadParser;

private:
    ThreadParser *m_lender = nullptr;
    std::unique_ptr<simdjson::dom::parser> m_own;
    simdjson::dom::parser *m_parser = nullptr;
};

// The outcome of parse(): true when the body parsed.
struct ParseResult {
    simdjson::error_code error = simdjson::SUCCESS;

    explicit operator bool() const { return error == simdjson::SUCCESS; }
    // What is wrong with the body, for error details ("the body is empty", "the body is not JSON (...)").
    QString description() const;
};

// Parses `body` (after a byte-order mark, which the Qt reader skips too) into `parser`.
// The body's own buffer is grown to hold simdjson's padding instead of being copied, so
// pass a body nothing else shares. A body whose only faults are characters that cannot be
// decoded (see repairedText) is parsed again with U+FFFD in their place: one bad title never
// loses a whole answer.
ParseResult parse(Parser &parser, QByteArray &body, simdjson::dom::element &root);

// `text` with every character of its strings that cannot be decoded replaced by U+FFFD: an escaped
// UTF-16 surrogate without its pair, an escape that is not one (its backslash), a byte that is not
// UTF-8 (each maximal ill-formed sequence). A control character written raw inside a string is
// escaped instead, so it keeps its value. Nothing outside strings changes. None when nothing needed
// replacing. The result has room for simdjson's padding after its text.
std::optional<QByteArray> repairedText(QByteArrayView text);

inline QString toQString(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The entries of one list repeat most of their texts (album, artist, artwork): a text equal
// to the one the previous entry had in the same slot shares the value made from it.
template <std::size_t Slots, typename Value = QString>
class RepeatedTexts {
public:
    // The value for `raw` in `slot`: `make(raw)`, or the previous one when `raw` repeats.
    template <typename Make>
    const Value &value(std::size_t slot, std::string_view raw, Make &&make)
    {
        Last &last = m_last[slot];
        if (!last.valid || last.raw != raw) {
            last.valid = true;
            last.raw = raw;
            last.value = make(raw);
        }
        return last.value;
    }

private:
    struct Last {
        bool valid = false;
        std::string_view raw;
        Value value;
    };
    std::array<Last, Slots> m_last;
};

} // namespace lunavo::fastjson
