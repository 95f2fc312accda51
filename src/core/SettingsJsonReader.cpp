#include "SettingsJsonReader.h"

#include "Http.h"

#include <algorithm>
#include <limits>

namespace lunavo::settingsjson {

std::optional<element> member(const object &o, std::string_view key)
{
    for (const simdjson::dom::key_value_pair field : o) {
        if (field.key != key)
            continue;
        if (field.value.is_null())
            return std::nullopt;
        return field.value;
    }
    return std::nullopt;
}

std::optional<element> ObjectRead::writtenKey(std::string_view key)
{
    bool present = false;
    auto value = lookUp(key, &present);
    if (!present)
        m_missing.push_back(key);
    return value;
}

std::optional<element> ObjectRead::requiredKey(std::string_view key)
{
    bool present = false;
    auto value = lookUp(key, &present);
    if (present && !value)
        throw Malformed{};
    if (!present) {
        m_missing.push_back(key);
        m_requiredMissing = true;
    }
    return value;
}

void ObjectRead::finish(QStringList &unread) const
{
    if (!m_missing.empty() && holdsKeyNotAskedFor()) {
        for (const std::string_view key : m_missing)
            unread.append(path(key));
        return;
    }
    if (m_requiredMissing)
        throw Malformed{};
}

std::optional<element> ObjectRead::lookUp(std::string_view key, bool *present)
{
    m_asked.push_back(key);
    for (const simdjson::dom::key_value_pair field : m_object) {
        if (field.key != key)
            continue;
        if (present)
            *present = true;
        if (field.value.is_null())
            return std::nullopt;
        return field.value;
    }
    return std::nullopt;
}

bool ObjectRead::holdsKeyNotAskedFor() const
{
    for (const simdjson::dom::key_value_pair field : m_object) {
        if (std::find(m_asked.begin(), m_asked.end(), field.key) == m_asked.end())
            return true;
    }
    return false;
}

object asObject(const element &e)
{
    object o;
    if (e.get(o) != simdjson::SUCCESS)
        throw Malformed{};
    return o;
}

simdjson::dom::array asArray(const element &e)
{
    simdjson::dom::array a;
    if (e.get(a) != simdjson::SUCCESS)
        throw Malformed{};
    return a;
}

QString asString(const element &e)
{
    std::string_view text;
    if (e.get(text) != simdjson::SUCCESS)
        throw Malformed{};
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

bool asBool(const element &e)
{
    bool flag = false;
    if (e.get(flag) != simdjson::SUCCESS)
        throw Malformed{};
    return flag;
}

qint64 asInteger(const element &e)
{
    constexpr qint64 kLimit = qint64(1) << 53;
    switch (e.type()) {
    case element_type::INT64: {
        const qint64 v = qint64(e.get_int64().value_unsafe());
        if (v >= -kLimit && v <= kLimit)
            return v;
        break;
    }
    case element_type::UINT64: {
        const quint64 v = e.get_uint64().value_unsafe();
        if (v <= quint64(kLimit))
            return qint64(v);
        break;
    }
    case element_type::DOUBLE: {
        const double d = e.get_double().value_unsafe();
        if (d >= -double(kLimit) && d <= double(kLimit) && double(qint64(d)) == d)
            return qint64(d);
        break;
    }
    default: break;
    }
    throw Malformed{};
}

qint64 asWideInteger(const element &e)
{
    if (e.type() == element_type::INT64)
        return qint64(e.get_int64().value_unsafe());
    return asInteger(e);
}

int asInt(const element &e)
{
    const qint64 v = asInteger(e);
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw Malformed{};
    return int(v);
}

std::string_view urlText(const element &e)
{
    std::string_view text;
    if (e.get(text) != simdjson::SUCCESS || !http::isAbsoluteURLText(text))
        throw Malformed{};
    return text;
}

QString asURL(const element &e)
{
    const std::string_view text = urlText(e);
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

} // namespace lunavo::settingsjson
