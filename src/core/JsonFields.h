#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>
#include <optional>
#include <stdexcept>

// Strict readers for our own JSON documents: a value of the wrong type throws
// JsonFieldError; a missing or null optional field gives nullopt.

namespace lunavo::json {

struct JsonFieldError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline bool isMissing(const QJsonObject &o, QLatin1StringView key)
{
    const auto it = o.constFind(key);
    return it == o.constEnd() || it->isNull();
}

inline QJsonValue requiredValue(const QJsonObject &o, QLatin1StringView key)
{
    if (isMissing(o, key))
        throw JsonFieldError("missing key");
    return o.value(key);
}

inline QString toStringStrict(const QJsonValue &v)
{
    if (!v.isString())
        throw JsonFieldError("not a string");
    return v.toString();
}

inline bool toBoolStrict(const QJsonValue &v)
{
    if (!v.isBool())
        throw JsonFieldError("not a bool");
    return v.toBool();
}

// Integers must be whole numbers that fit in 53 bits.
inline qint64 toIntegerStrict(const QJsonValue &v)
{
    if (!v.isDouble())
        throw JsonFieldError("not a number");
    const double d = v.toDouble();
    if (!(d >= -9007199254740992.0 && d <= 9007199254740992.0) || double(qint64(d)) != d)
        throw JsonFieldError("not an integer");
    return qint64(d);
}

inline int toIntStrict(const QJsonValue &v)
{
    const qint64 value = toIntegerStrict(v);
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw JsonFieldError("integer out of range");
    return int(value);
}

inline QUrl toUrlStrict(const QJsonValue &v)
{
    const QUrl url(toStringStrict(v), QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        throw JsonFieldError("not a URL");
    return url;
}

inline QString requiredString(const QJsonObject &o, QLatin1StringView key)
{
    return toStringStrict(requiredValue(o, key));
}
inline bool requiredBool(const QJsonObject &o, QLatin1StringView key) { return toBoolStrict(requiredValue(o, key)); }
inline int requiredInt(const QJsonObject &o, QLatin1StringView key) { return toIntStrict(requiredValue(o, key)); }
inline QUrl requiredUrl(const QJsonObject &o, QLatin1StringView key) { return toUrlStrict(requiredValue(o, key)); }

inline std::optional<QString> optionalString(const QJsonObject &o, QLatin1StringView key)
{
    if (isMissing(o, key))
        return std::nullopt;
    return toStringStrict(o.value(key));
}
inline std::optional<bool> optionalBool(const QJsonObject &o, QLatin1StringView key)
{
    if (isMissing(o, key))
        return std::nullopt;
    return toBoolStrict(o.value(key));
}
inline std::optional<int> optionalInt(const QJsonObject &o, QLatin1StringView key)
{
    if (isMissing(o, key))
        return std::nullopt;
    return toIntStrict(o.value(key));
}
inline std::optional<qint64> optionalInteger(const QJsonObject &o, QLatin1StringView key)
{
    if (isMissing(o, key))
        return std::nullopt;
    return toIntegerStrict(o.value(key));
}
inline std::optional<QUrl> optionalUrl(const QJsonObject &o, QLatin1StringView key)
{
    if (isMissing(o, key))
        return std::nullopt;
    return toUrlStrict(o.value(key));
}

inline QJsonObject objectStrict(const QJsonValue &v)
{
    if (!v.isObject())
        throw JsonFieldError("not an object");
    return v.toObject();
}

template <typename T>
void putOptional(QJsonObject &o, QLatin1StringView key, const std::optional<T> &value)
{
    if (!value)
        return;
    if constexpr (std::is_same_v<T, QUrl>)
        o.insert(key, value->toString(QUrl::FullyEncoded));
    else if constexpr (std::is_same_v<T, qint64>)
        o.insert(key, double(*value));
    else
        o.insert(key, *value);
}

} // namespace lunavo::json
