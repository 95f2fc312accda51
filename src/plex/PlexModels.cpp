#include "PlexModels.h"

#include "PlexDecodingError.h"
#include "PlexFastJson.h"

#include <QByteArrayView>
#include <QJsonValue>
#include <array>
#include <cmath>
#include <simdjson.h>
#include <string_view>

namespace lunavo {

namespace {

using Kind = PlexDecodingError::Kind;

[[noreturn]] void fail(Kind kind) { throw PlexDecodingError(kind); }

// A JSON number read as a double is an integer when it has no fraction and fits in 64 bits.
qint64 wholeNumber(double d)
{
    if (std::trunc(d) != d || !(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        fail(Kind::typeMismatch);
    return qint64(d);
}

} // namespace

namespace plexdecode {

namespace {
QJsonValue present(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1StringView(key));
    if (v.isUndefined())
        throw PlexDecodingError(PlexDecodingError::Kind::keyNotFound);
    if (v.isNull())
        throw PlexDecodingError(PlexDecodingError::Kind::valueNotFound);
    return v;
}

QString stringOf(const QJsonValue &v)
{
    if (!v.isString())
        throw PlexDecodingError(PlexDecodingError::Kind::typeMismatch);
    return v.toString();
}

// Integers are JSON numbers without a fraction that fit in 64 bits.
qint64 integerOf(const QJsonValue &v)
{
    if (!v.isDouble())
        throw PlexDecodingError(PlexDecodingError::Kind::typeMismatch);
    constexpr qint64 sentinel = std::numeric_limits<qint64>::min();
    const qint64 exact = v.toInteger(sentinel);
    if (exact != sentinel)
        return exact;
    return wholeNumber(v.toDouble());
}

bool isAbsent(const QJsonValue &v) { return v.isUndefined() || v.isNull(); }
} // namespace

std::optional<QString> optionalString(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1StringView(key));
    return isAbsent(v) ? std::nullopt : std::optional<QString>(stringOf(v));
}

std::optional<qint64> optionalInteger(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1StringView(key));
    return isAbsent(v) ? std::nullopt : std::optional<qint64>(integerOf(v));
}

QString requiredString(const QJsonObject &o, const char *key) { return stringOf(present(o, key)); }
qint64 requiredInteger(const QJsonObject &o, const char *key) { return integerOf(present(o, key)); }

} // namespace plexdecode

namespace {

using plexjson::fast::Field;
using plexjson::fast::FieldNames;
using simdjson::dom::element;
using simdjson::dom::element_type;

// The wanted keys of an object; any other value fails the document.
template <std::size_t N>
std::array<Field, N> fieldsOf(const element &value, const FieldNames<N> &names)
{
    simdjson::dom::object object;
    if (value.get(object) != simdjson::SUCCESS)
        fail(Kind::typeMismatch);
    return plexjson::fast::fieldsOf(object, names);
}

bool isAbsent(const Field &field) { return !field || field->is_null(); }

std::string_view textOf(const element &value)
{
    std::string_view text;
    if (value.get(text) != simdjson::SUCCESS)
        fail(Kind::typeMismatch);
    return text;
}

using fastjson::toQString;

std::optional<QString> optionalString(const Field &field)
{
    if (isAbsent(field))
        return std::nullopt;
    return toQString(textOf(*field));
}

QString requiredString(const Field &field)
{
    if (!field)
        fail(Kind::keyNotFound);
    if (field->is_null())
        fail(Kind::valueNotFound);
    return *optionalString(field);
}

// Integers are JSON numbers without a fraction that fit in 64 bits ("3.0" and "3e0" included).
std::optional<qint64> optionalInteger(const Field &field)
{
    if (isAbsent(field))
        return std::nullopt;
    switch (field->type()) {
    case element_type::INT64: return qint64(field->get_int64().value_unsafe());
    case element_type::DOUBLE: return wholeNumber(field->get_double().value_unsafe());
    default: // strings, booleans, and whole numbers above the signed 64-bit range
        fail(Kind::typeMismatch);
    }
}

bool optionalBoolOrFalse(const Field &field)
{
    if (isAbsent(field))
        return false;
    bool value = false;
    if (field->get(value) != simdjson::SUCCESS)
        fail(Kind::typeMismatch);
    return value;
}

template <typename T, typename Decode>
std::optional<QList<T>> optionalArray(const Field &field, Decode decode)
{
    if (isAbsent(field))
        return std::nullopt;
    simdjson::dom::array array;
    if (field->get(array) != simdjson::SUCCESS)
        fail(Kind::typeMismatch);
    QList<T> items;
    items.reserve(qsizetype(array.size()));
    for (const element item : array)
        items.append(decode(item));
    return items;
}

PlexPartItem decodePart(const element &value)
{
    static constexpr FieldNames<2> names{"key", "file"};
    const auto f = fieldsOf(value, names);
    return {optionalString(f[0]), optionalString(f[1])};
}

PlexMediaItem decodeMedia(const element &value)
{
    static constexpr FieldNames<1> names{"Part"};
    return {optionalArray<PlexPartItem>(fieldsOf(value, names)[0], decodePart)};
}

// The entries of one track list repeat most of their texts (album, artists, artwork), so a
// text equal to the one the previous entry had under the same key shares its QString.
class RepeatedTexts {
public:
    std::optional<QString> optionalString(std::size_t slot, const Field &field)
    {
        if (isAbsent(field))
            return std::nullopt;
        return m_texts.value(slot, textOf(*field), toQString);
    }

private:
    fastjson::RepeatedTexts<17> m_texts;
};

PlexTrackItem decodeTrack(const element &value, RepeatedTexts &texts)
{
    static constexpr FieldNames<17> names{"ratingKey",
                                          "key",
                                          "parentRatingKey",
                                          "grandparentRatingKey",
                                          "type",
                                          "title",
                                          "grandparentTitle",
                                          "parentTitle",
                                          "originalTitle",
                                          "index",
                                          "parentIndex",
                                          "thumb",
                                          "parentThumb",
                                          "grandparentThumb",
                                          "art",
                                          "duration",
                                          "Media"};
    const auto f = fieldsOf(value, names);
    PlexTrackItem item;
    item.ratingKey = requiredString(f[0]);
    item.key = texts.optionalString(1, f[1]);
    item.parentRatingKey = texts.optionalString(2, f[2]);
    item.grandparentRatingKey = texts.optionalString(3, f[3]);
    item.type = texts.optionalString(4, f[4]);
    item.title = texts.optionalString(5, f[5]);
    item.grandparentTitle = texts.optionalString(6, f[6]);
    item.parentTitle = texts.optionalString(7, f[7]);
    item.originalTitle = texts.optionalString(8, f[8]);
    item.index = optionalInteger(f[9]);
    item.parentIndex = optionalInteger(f[10]);
    item.thumb = texts.optionalString(11, f[11]);
    item.parentThumb = texts.optionalString(12, f[12]);
    item.grandparentThumb = texts.optionalString(13, f[13]);
    item.art = texts.optionalString(14, f[14]);
    item.duration = optionalInteger(f[15]);
    item.media = optionalArray<PlexMediaItem>(f[16], decodeMedia);
    return item;
}

PlexServerItem decodeServer(const element &value)
{
    static constexpr FieldNames<11> names{"name",           "address",           "port",        "host",
                                          "localAddresses", "machineIdentifier", "accessToken", "owned",
                                          "scheme",         "createdAt",         "updatedAt"};
    const auto f = fieldsOf(value, names);
    PlexServerItem item;
    item.name = optionalString(f[0]);
    item.address = optionalString(f[1]);
    item.port = optionalInteger(f[2]);
    item.host = optionalString(f[3]);
    item.localAddresses = optionalString(f[4]);
    item.machineIdentifier = optionalString(f[5]);
    item.accessToken = optionalString(f[6]);
    item.owned = optionalBoolOrFalse(f[7]);
    item.scheme = optionalString(f[8]);
    item.createdAt = optionalInteger(f[9]);
    item.updatedAt = optionalInteger(f[10]);
    return item;
}

PlexLibraryItem decodeLibrary(const element &value)
{
    static constexpr FieldNames<9> names{"key",      "title", "type",      "agent",    "scanner",
                                         "language", "uuid",  "updatedAt", "createdAt"};
    const auto f = fieldsOf(value, names);
    PlexLibraryItem item;
    item.key = optionalString(f[0]);
    item.title = optionalString(f[1]);
    item.type = optionalString(f[2]);
    item.agent = optionalString(f[3]);
    item.scanner = optionalString(f[4]);
    item.language = optionalString(f[5]);
    item.uuid = optionalString(f[6]);
    item.updatedAt = optionalInteger(f[7]);
    item.createdAt = optionalInteger(f[8]);
    return item;
}

} // namespace

PlexMediaContainerResponse<PlexTrackItem> decodeTrackContainer(const QByteArray &data)
{
    const plexjson::fast::ParsedDocument document(data);
    return decodeTrackContainer(document.root());
}

PlexMediaContainerResponse<PlexTrackItem> decodeTrackContainer(const simdjson::dom::element &document,
                                                               const std::function<void(PlexTrackItem &&)> &onTrack)
{
    static constexpr FieldNames<1> rootNames{"MediaContainer"};
    const Field container = fieldsOf(document, rootNames)[0];
    if (!container)
        fail(Kind::keyNotFound);
    if (container->is_null())
        fail(Kind::valueNotFound);
    static constexpr FieldNames<3> containerNames{"Metadata", "Directory", "Server"};
    const auto f = fieldsOf(*container, containerNames);
    PlexMediaContainerResponse<PlexTrackItem> response;
    RepeatedTexts texts;
    if (onTrack && !isAbsent(f[0])) {
        // Each entry goes to `onTrack` as it is read; the list stays empty but present.
        simdjson::dom::array array;
        if (f[0]->get(array) != simdjson::SUCCESS)
            fail(Kind::typeMismatch);
        for (const element track : array)
            onTrack(decodeTrack(track, texts));
        response.mediaContainer.metadata.emplace();
    } else {
        response.mediaContainer.metadata
            = optionalArray<PlexTrackItem>(f[0], [&texts](const element &track) { return decodeTrack(track, texts); });
    }
    response.mediaContainer.directory = optionalArray<PlexLibraryItem>(f[1], decodeLibrary);
    response.mediaContainer.server = optionalArray<PlexServerItem>(f[2], decodeServer);
    return response;
}

} // namespace lunavo
