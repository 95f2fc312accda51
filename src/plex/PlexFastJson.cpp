/*
 * Reads loosely typed Plex answers through simdjson's DOM. A ParsedDocument holds the body and its
 * parser, mediaContainer chooses the object to read from, and the field readers turn its values
 * into Qt strings and integers. Objects and elements refer to the parsed document, so it must
 * outlive them, while the strings and integers returned stand on their own. A field that cannot be
 * read gives none; a body that is no document, or an answer that is no object, throws.
 */
#include "PlexFastJson.h"

#include "PlexDecodingError.h"
#include "core/Errors.h"

#include <QLocale>
#include <charconv>
#include <cmath>

namespace lunavo::plexjson::fast {

namespace {

using simdjson::dom::element_type;

// The bounds of the doubles that convert to qint64 without overflow (the upper one excluded).
constexpr double kInt64Upper = 9223372036854775808.0;
// This bound is itself a valid qint64, so it is included.
constexpr double kInt64Lower = -9223372036854775808.0;

// A double that is a whole number in 64 bits, as the Qt reader gives it back exactly.
std::optional<qint64> exactInteger(double d)
{
    // NaN fails the first test because it equals nothing, itself included; the infinities pass it
    // and fail the range.
    if (std::trunc(d) != d || !(d >= kInt64Lower && d < kInt64Upper))
        return std::nullopt;
    return qint64(d);
}

// An optional sign and decimal digits, within 64 bits.
std::optional<qint64> integerFromText(std::string_view text)
{
    std::size_t start = 0;
    if (!text.empty() && text.front() == '+')
        start = 1;
    else if (!text.empty() && text.front() == '-')
        start = 1;
    // Rejects empty text and a lone sign, which also guarantees that front() below has a character
    // to read.
    if (start == text.size())
        return std::nullopt;
    for (std::size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
    // from_chars accepts a leading minus but no plus, so "+42" goes in as "42".
    if (text.front() == '+')
        text.remove_prefix(1);
    qint64 value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // Digits beyond 64 bits give none rather than a clamped value.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Whole numbers print without a fraction or exponent: 5.0 gives "5" and 0.5 gives "0.5". The
// lowest qint64 and whole numbers out of range take the shortest form, so 2^63 gives
// "9.223372036854776e+18".
QString doubleText(double d)
{
    if (const auto exact = exactInteger(d); exact && *exact != std::numeric_limits<qint64>::min())
        return QString::number(*exact);
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

} // namespace

std::optional<Object> asObject(const Element &value)
{
    Object object;
    if (value.get(object) != simdjson::SUCCESS)
        return std::nullopt;
    return object;
}

ParsedDocument::ParsedDocument(QByteArray body) : m_body(std::move(body))
{
    // A bare value at the top level is not a document.
    if (!fastjson::parse(m_parser, m_body, m_root) || (!m_root.is_object() && !m_root.is_array()))
        throw PlexDecodingError(PlexDecodingError::Kind::dataCorrupted);
}

Object mediaContainer(const Element &root)
{
    const std::optional<Object> object = asObject(root);
    if (!object)
        throw PlexAPIError(PlexAPIError::Case::unsupportedResponseFormat);
    static constexpr FieldNames<1> names{"MediaContainer"};
    const Field inner = fieldsOf(*object, names)[0];
    // A MediaContainer that is null or otherwise not an object counts as absent, and the top-level
    // object is used.
    if (inner)
        if (const std::optional<Object> container = asObject(*inner))
            return *container;
    return *object;
}

std::optional<QString> string(const Field &field)
{
    if (!field)
        return std::nullopt;
    switch (field->type()) {
    case element_type::STRING: {
        QString trimmed = fastjson::toQString(field->get_string().value_unsafe()).trimmed();
        // Blank text counts as missing, so firstString moves on to its next candidate.
        if (trimmed.isEmpty())
            return std::nullopt;
        return trimmed;
    }
    case element_type::INT64: return QString::number(field->get_int64().value_unsafe());
    case element_type::UINT64:
        // Beyond the signed range the Qt reader keeps a double.
        return doubleText(double(field->get_uint64().value_unsafe()));
    case element_type::DOUBLE: return doubleText(field->get_double().value_unsafe());
    case element_type::BOOL: return field->get_bool().value_unsafe() ? QStringLiteral("1") : QStringLiteral("0");
    default: return std::nullopt;
    }
}

std::optional<qint64> integer(const Field &field)
{
    if (!field)
        return std::nullopt;
    switch (field->type()) {
    // Text is taken strictly and untrimmed: " 7" and "3.9" give none, although the number 3.9
    // gives 3.
    case element_type::STRING: return integerFromText(field->get_string().value_unsafe());
    case element_type::INT64: return field->get_int64().value_unsafe();
    case element_type::DOUBLE: {
        // Truncates toward zero before the range check, so -3.9 gives -3.
        const double d = std::trunc(field->get_double().value_unsafe());
        if (!(d >= kInt64Lower && d < kInt64Upper))
            return std::nullopt;
        return qint64(d);
    }
    case element_type::BOOL: return field->get_bool().value_unsafe() ? 1 : 0;
    default: // null, containers, and whole numbers beyond the signed 64-bit range
        return std::nullopt;
    }
}

namespace {
// The first element of an array whose elements are all objects.
std::optional<Object> firstOfObjects(const Field &field)
{
    Array array;
    if (!field || field->get(array) != simdjson::SUCCESS)
        return std::nullopt;
    std::optional<Object> first;
    // The loop runs on after the first object is found, since one later element of another kind
    // rejects the whole array.
    for (const Element element : array) {
        const std::optional<Object> object = asObject(element);
        if (!object)
            return std::nullopt;
        if (!first)
            first = object;
    }
    // Still none here when the array is empty.
    return first;
}
} // namespace

std::optional<QString> firstMediaPartPath(const Field &mediaField)
{
    static constexpr FieldNames<1> mediaNames{"Part"};
    static constexpr FieldNames<2> partNames{"key", "file"};
    const std::optional<Object> media = firstOfObjects(mediaField);
    if (!media)
        return std::nullopt;
    // Only the first media entry is tried; when it has no usable part, later entries are not
    // searched.
    const std::optional<Object> part = firstOfObjects(fieldsOf(*media, mediaNames)[0]);
    if (!part)
        return std::nullopt;
    const auto f = fieldsOf(*part, partNames);
    return firstString(f[0], f[1]);
}

} // namespace lunavo::plexjson::fast
