#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <memory>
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

// Parses `body` (after a byte-order mark, which the Qt reader skips too) into `parser`.
// The body's own buffer is grown to hold simdjson's padding instead of being copied, so
// pass a body nothing else shares. False when it is not JSON.
bool parse(Parser &parser, QByteArray &body, simdjson::dom::element &root);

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
