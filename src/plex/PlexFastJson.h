#pragma once

#include "PlexModels.h"
#include "core/FastJson.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <simdjson.h>
#include <string_view>

// The Plex readers over simdjson's DOM: the forgiving readers of untyped answers (the same
// rules as those in PlexJson.h) and what the typed track-list decoder shares with them.

namespace lunavo::plexjson::fast {

using Element = simdjson::dom::element;
using Object = simdjson::dom::object;
using Array = simdjson::dom::array;

// The value of one wanted key: none when the key is absent. A key given twice counts with
// its last value, as the Qt JSON reader keeps it.
using Field = std::optional<Element>;

template <std::size_t N>
using FieldNames = std::array<std::string_view, N>;

// The wanted keys of `object`, read in one pass.
template <std::size_t N>
std::array<Field, N> fieldsOf(const Object &object, const FieldNames<N> &names)
{
    std::array<Field, N> fields;
    for (const simdjson::dom::key_value_pair member : object) {
        for (std::size_t i = 0; i < N; ++i) {
            if (member.key == names[i]) {
                fields[i] = member.value;
                break;
            }
        }
    }
    return fields;
}

std::optional<Object> asObject(const Element &value);

// A parsed answer. Throws PlexDecodingError(dataCorrupted) when the body is not a JSON
// object or array.
class ParsedDocument {
public:
    explicit ParsedDocument(QByteArray body);
    ParsedDocument(const ParsedDocument &) = delete;
    ParsedDocument &operator=(const ParsedDocument &) = delete;

    const Element &root() const { return m_root; }

private:
    QByteArray m_body;
    fastjson::Parser m_parser;
    Element m_root;
};

// The "MediaContainer" object of an answer, or the top-level object when it has none;
// throws PlexAPIError(unsupportedResponseFormat) when the answer is not an object.
Object mediaContainer(const Element &root);

// Forgiving field readers: a missing key, null, or a value of a kind the reader does not take
// gives none (see plexjson::string and plexjson::integer).
std::optional<QString> string(const Field &field);
std::optional<qint64> integer(const Field &field);

// The first candidate that gives a value.
template <typename... Fields>
std::optional<QString> firstString(const Fields &...fields)
{
    std::optional<QString> result;
    (void)((result = string(fields)) || ...);
    return result;
}
template <typename... Fields>
std::optional<qint64> firstInteger(const Fields &...fields)
{
    std::optional<qint64> result;
    (void)((result = integer(fields)) || ...);
    return result;
}

// The string reader for list entries: a text repeated from the previous entry in the same
// slot (album, artist, artwork) shares one QString.
template <std::size_t Slots>
class RepeatedTexts {
public:
    std::optional<QString> string(std::size_t slot, const Field &field)
    {
        std::string_view text;
        if (!field || field->get(text) != simdjson::SUCCESS)
            return fast::string(field);
        return m_texts.value(slot, text, [&field](std::string_view) { return fast::string(field); });
    }

private:
    fastjson::RepeatedTexts<Slots, std::optional<QString>> m_texts;
};

// The array of the first candidate that holds one.
template <typename... Fields>
std::optional<Array> firstArray(const Fields &...fields)
{
    std::optional<Array> result;
    const auto take = [&result](const Field &field) {
        Array array;
        if (field && field->get(array) == simdjson::SUCCESS)
            result = array;
        return result.has_value();
    };
    (void)(take(fields) || ...);
    return result;
}

// Calls `visit(object)` for each object element of `array`, in order; other elements are skipped.
template <typename Visit>
void forEachObject(const Array &array, Visit &&visit)
{
    for (const Element element : array) {
        Object object;
        if (element.get(object) == simdjson::SUCCESS)
            visit(object);
    }
}

// Calls `visit(object)` for every object of the tree, each before the objects nested in it.
template <typename Visit>
void forEachNestedObject(const Element &value, Visit &&visit);

template <typename Visit>
void forEachNestedObject(const Object &object, Visit &&visit)
{
    visit(object);
    for (const simdjson::dom::key_value_pair member : object)
        forEachNestedObject(member.value, visit);
}

template <typename Visit>
void forEachNestedObject(const Element &value, Visit &&visit)
{
    Object object;
    Array array;
    if (value.get(object) == simdjson::SUCCESS) {
        forEachNestedObject(object, visit);
    } else if (value.get(array) == simdjson::SUCCESS) {
        for (const Element element : array)
            forEachNestedObject(element, visit);
    }
}

// The stream path of a track's "Media" value: "key", else "file", of the first part of its
// first media entry (see plexjson::firstMediaPartPath).
std::optional<QString> firstMediaPartPath(const Field &media);

} // namespace lunavo::plexjson::fast

namespace lunavo {
class PlexURLResolver;
struct PlexTrack;

// The tracks of a play-queue container, in server order and not de-duplicated: each
// entry's id is its play-queue item id when it has one.
QList<PlexTrack> playQueueTracks(const plexjson::fast::Object &container, const PlexURLResolver &urls);

// Decodes a typed track-list answer from its parsed document; throws PlexDecodingError. With
// `onTrack`, each track entry is handed over as it is read instead of being kept in the list.
PlexMediaContainerResponse<PlexTrackItem> decodeTrackContainer(const simdjson::dom::element &document,
                                                               const std::function<void(PlexTrackItem &&)> &onTrack
                                                               = {});
} // namespace lunavo
