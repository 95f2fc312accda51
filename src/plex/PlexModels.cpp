#include "PlexModels.h"

#include "PlexDecodingError.h"
#include "PlexJson.h"

#include <QJsonArray>
#include <QJsonObject>
#include <cmath>

namespace lunavo {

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
    const double d = v.toDouble();
    if (std::trunc(d) != d || !(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18))
        throw PlexDecodingError(PlexDecodingError::Kind::typeMismatch);
    return qint64(d);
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

using plexdecode::optionalInteger;
using plexdecode::optionalString;

using Kind = PlexDecodingError::Kind;

[[noreturn]] void fail(Kind kind) { throw PlexDecodingError(kind); }

bool optionalBoolOrFalse(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1StringView(key));
    if (v.isUndefined() || v.isNull())
        return false;
    if (!v.isBool())
        fail(Kind::typeMismatch);
    return v.toBool();
}

QJsonObject objectOf(const QJsonValue &v)
{
    if (!v.isObject())
        fail(Kind::typeMismatch);
    return v.toObject();
}

template <typename T, typename Decode>
std::optional<QList<T>> optionalArray(const QJsonObject &o, const char *key, Decode decode)
{
    const QJsonValue v = o.value(QLatin1StringView(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isArray())
        fail(Kind::typeMismatch);
    const QJsonArray array = v.toArray();
    QList<T> items;
    items.reserve(array.size());
    for (const QJsonValue &element : array)
        items.append(decode(objectOf(element)));
    return items;
}

PlexPartItem decodePart(const QJsonObject &o) { return {optionalString(o, "key"), optionalString(o, "file")}; }

PlexMediaItem decodeMedia(const QJsonObject &o) { return {optionalArray<PlexPartItem>(o, "Part", decodePart)}; }

PlexTrackItem decodeTrack(const QJsonObject &o)
{
    PlexTrackItem item;
    item.ratingKey = plexdecode::requiredString(o, "ratingKey");
    item.key = optionalString(o, "key");
    item.parentRatingKey = optionalString(o, "parentRatingKey");
    item.grandparentRatingKey = optionalString(o, "grandparentRatingKey");
    item.type = optionalString(o, "type");
    item.title = optionalString(o, "title");
    item.grandparentTitle = optionalString(o, "grandparentTitle");
    item.parentTitle = optionalString(o, "parentTitle");
    item.originalTitle = optionalString(o, "originalTitle");
    item.index = optionalInteger(o, "index");
    item.parentIndex = optionalInteger(o, "parentIndex");
    item.thumb = optionalString(o, "thumb");
    item.parentThumb = optionalString(o, "parentThumb");
    item.grandparentThumb = optionalString(o, "grandparentThumb");
    item.art = optionalString(o, "art");
    item.duration = optionalInteger(o, "duration");
    item.media = optionalArray<PlexMediaItem>(o, "Media", decodeMedia);
    return item;
}

PlexServerItem decodeServer(const QJsonObject &o)
{
    PlexServerItem item;
    item.name = optionalString(o, "name");
    item.address = optionalString(o, "address");
    item.port = optionalInteger(o, "port");
    item.host = optionalString(o, "host");
    item.localAddresses = optionalString(o, "localAddresses");
    item.machineIdentifier = optionalString(o, "machineIdentifier");
    item.accessToken = optionalString(o, "accessToken");
    item.owned = optionalBoolOrFalse(o, "owned");
    item.scheme = optionalString(o, "scheme");
    item.createdAt = optionalInteger(o, "createdAt");
    item.updatedAt = optionalInteger(o, "updatedAt");
    return item;
}

PlexLibraryItem decodeLibrary(const QJsonObject &o)
{
    PlexLibraryItem item;
    item.key = optionalString(o, "key");
    item.title = optionalString(o, "title");
    item.type = optionalString(o, "type");
    item.agent = optionalString(o, "agent");
    item.scanner = optionalString(o, "scanner");
    item.language = optionalString(o, "language");
    item.uuid = optionalString(o, "uuid");
    item.updatedAt = optionalInteger(o, "updatedAt");
    item.createdAt = optionalInteger(o, "createdAt");
    return item;
}

} // namespace

PlexMediaContainerResponse<PlexTrackItem> decodeTrackContainer(const QByteArray &data)
{
    const QJsonDocument document = plexjson::parseDocument(data);
    if (!document.isObject())
        fail(Kind::typeMismatch);
    const QJsonObject root = document.object();
    const QJsonValue container = root.value(QLatin1StringView("MediaContainer"));
    if (container.isUndefined())
        fail(Kind::keyNotFound);
    if (container.isNull())
        fail(Kind::valueNotFound);
    const QJsonObject c = objectOf(container);
    PlexMediaContainerResponse<PlexTrackItem> response;
    response.mediaContainer.metadata = optionalArray<PlexTrackItem>(c, "Metadata", decodeTrack);
    response.mediaContainer.directory = optionalArray<PlexLibraryItem>(c, "Directory", decodeLibrary);
    response.mediaContainer.server = optionalArray<PlexServerItem>(c, "Server", decodeServer);
    return response;
}

} // namespace lunavo
