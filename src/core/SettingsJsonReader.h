#pragma once

#include <QString>
#include <QStringList>

#include <simdjson.h>

#include <optional>
#include <string_view>
#include <vector>

// Reading the documents the settings are stored in (the settings themselves and the saved
// queue's lists), leniently: a value of the wrong type throws Malformed, which the reader
// catches where a group, a track or a document may fall back to its defaults; keys a newer
// version wrote are ignored, and a key the writer always writes that is missing beside one
// the reader does not know is taken for that key misspelt.

namespace lunavo::settingsjson {

using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// A group or track that cannot be read; caught where reading is lenient.
struct Malformed {};

// The value under `key`: absent or null gives nothing.
std::optional<element> member(const object &o, std::string_view key);

// One object of the document as it is read, under its dotted path ("display.menuBarFormat").
// A key the object holds that the reader never asks for is ignored: a newer version wrote it.
// Only where a key the writer always writes is missing as well does it stand for that key,
// misspelt (a byte of it changed, say): the missing values are then left to restore, by their
// paths, and the rest of the object is read as it stands.
class ObjectRead {
public:
    ObjectRead(object o, QString path) : m_object(o), m_path(std::move(path)) {}

    // A key written only when it holds a value: absent or null gives nothing.
    std::optional<element> optionalKey(std::string_view key) { return lookUp(key, nullptr); }
    // A key the writer always writes; absent or null, the reader takes its default.
    std::optional<element> writtenKey(std::string_view key);
    // A key the writer always writes and the reader needs: null fails the object at once, and
    // absent it does in finish() unless a key the reader does not know stands for it.
    std::optional<element> requiredKey(std::string_view key);
    template <typename Convert>
    auto optionalKey(std::string_view key, Convert convert) -> std::optional<decltype(convert(element()))>
    {
        if (auto value = optionalKey(key))
            return convert(*value);
        return std::nullopt;
    }
    template <typename Convert>
    auto writtenKey(std::string_view key, Convert convert) -> std::optional<decltype(convert(element()))>
    {
        if (auto value = writtenKey(key))
            return convert(*value);
        return std::nullopt;
    }
    template <typename Convert>
    auto requiredKey(std::string_view key, Convert convert) -> std::optional<decltype(convert(element()))>
    {
        if (auto value = requiredKey(key))
            return convert(*value);
        return std::nullopt;
    }

    QString path(std::string_view key) const
    {
        return m_path + u'.' + QLatin1StringView(key.data(), qsizetype(key.size()));
    }

    // After every key was asked for: adds the paths of the values to restore to `unread`.
    void finish(QStringList &unread) const;

private:
    std::optional<element> lookUp(std::string_view key, bool *present);
    bool holdsKeyNotAskedFor() const;

    object m_object;
    QString m_path;
    std::vector<std::string_view> m_asked;
    std::vector<std::string_view> m_missing;
    bool m_requiredMissing = false;
};

// Typed values; each throws Malformed when the value is not of its type.
object asObject(const element &e);
simdjson::dom::array asArray(const element &e);
QString asString(const element &e);
bool asBool(const element &e);
// Whole numbers only, within the 53 bits a JSON number holds exactly.
qint64 asInteger(const element &e);
// Track and disc numbers: any whole number of 64 bits, as the server sent it.
qint64 asWideInteger(const element &e);
int asInt(const element &e);
// The text of an absolute URL.
std::string_view urlText(const element &e);
QString asURL(const element &e);

} // namespace lunavo::settingsjson
