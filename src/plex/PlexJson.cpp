/*
 * Turns loosely typed JSON values into strings, 64-bit integers, floats and lists of objects. The
 * keyed readers try their candidates in order and go on when a value cannot be used, so the order
 * of the keys is an order of preference. Numbers are first asked for as exact 64-bit values and go
 * through a double when there is none. Whole bodies are repaired before they are parsed, and the
 * tree helpers work on values that have been parsed already.
 */
#include "PlexJson.h"

#include "PlexDecodingError.h"
#include "core/FastJson.h"

#include <QCollator>
#include <QLocale>
#include <cmath>

namespace lunavo::plexjson {

namespace {

// The largest doubles that still convert to qint64 without overflow.
constexpr double kInt64Upper = 9223372036854775808.0; // 2^63, excluded
// -2^63 is itself a valid qint64, so this bound is included while the upper one is not.
constexpr double kInt64Lower = -9223372036854775808.0;

std::optional<qint64> integerFromNumber(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    // Whole numbers that fit in 64 bits are kept exactly by the JSON reader.
    constexpr qint64 sentinel = std::numeric_limits<qint64>::min();
    // The smallest qint64 marks "no exact value". A JSON number that really is -2^63 therefore
    // takes the double path below and still comes out right, because that double is exact and lies
    // on the included bound.
    const qint64 exact = value.toInteger(sentinel);
    if (exact != sentinel)
        return exact;
    const double d = value.toDouble();
    if (!std::isfinite(d))
        return std::nullopt;
    const double truncated = std::trunc(d);
    // The range is tested before the cast, since converting a double outside it is undefined in
    // C++. 3.9 gives 3 and -3.9 gives -3, while 1e19 gives none.
    if (truncated < kInt64Lower || truncated >= kInt64Upper)
        return std::nullopt;
    return qint64(truncated);
}

std::optional<qint64> integerFromText(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    qsizetype start = (text.front() == u'+' || text.front() == u'-') ? 1 : 0;
    if (start == text.size())
        return std::nullopt;
    // The digits are checked by hand because toLongLong also skips surrounding white space. " 12"
    // and "1.5" are refused here, "+7" goes through as 7.
    for (qsizetype i = start; i < text.size(); ++i)
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
    bool ok = false;
    // QString::toLongLong accepts a leading "+" and rejects values beyond 64 bits.
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QString numberText(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    constexpr qint64 sentinel = std::numeric_limits<qint64>::min();
    const qint64 exact = value.toInteger(sentinel);
    if (exact != sentinel)
        return QString::number(exact);
    // Fractions get the shortest text that reads back as the same double, so 4.50 becomes "4.5".
    return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
}

// Counting booleans as numbers sends true and false down the numeric path of string() and
// integer().
bool isNumber(const QJsonValue &value) { return value.isDouble() || value.isBool(); }

} // namespace

std::optional<QString> string(const QJsonObject &object, Keys keys)
{
    for (const char *key : keys) {
        const QJsonValue value = object.value(QLatin1StringView(key));
        if (value.isString()) {
            // A blank string does not end the search: with "a" holding spaces and "b" holding 5,
            // the keys a, b give "5".
            QString trimmed = value.toString().trimmed();
            if (!trimmed.isEmpty())
                return trimmed;
        } else if (isNumber(value)) {
            return numberText(value);
        }
    }
    return std::nullopt;
}

std::optional<qint64> integer(const QJsonObject &object, Keys keys)
{
    for (const char *key : keys) {
        const QJsonValue value = object.value(QLatin1StringView(key));
        // Stays empty for a fraction out of range or a text with other characters, and the next
        // key is tried. Text is not trimmed here, unlike in string().
        std::optional<qint64> result;
        if (isNumber(value))
            result = integerFromNumber(value);
        else if (value.isString())
            result = integerFromText(value.toString());
        if (result)
            return result;
    }
    return std::nullopt;
}

std::optional<float> floatValue(const QJsonObject &object, Keys keys)
{
    for (const char *key : keys) {
        const QJsonValue value = object.value(QLatin1StringView(key));
        std::optional<double> number;
        if (value.isBool()) {
            number = value.toBool() ? 1.0 : 0.0;
        } else if (value.isDouble()) {
            number = value.toDouble();
        } else if (value.isString()) {
            bool ok = false;
            // The C locale keeps "1.5" readable where the user's own locale writes a decimal
            // comma.
            const double parsed = QLocale::c().toDouble(value.toString(), &ok);
            if (ok)
                number = parsed;
        }
        if (number) {
            // Finiteness is tested after narrowing, because a finite double can exceed the range
            // of a float: 1e39 turns into infinity and the key is passed over.
            const float narrowed = float(*number);
            if (std::isfinite(narrowed))
                return narrowed;
        }
    }
    return std::nullopt;
}

QList<QJsonObject> objectArray(const QJsonObject &object, Keys keys)
{
    for (const char *key : keys) {
        const QJsonValue value = object.value(QLatin1StringView(key));
        if (!value.isArray())
            continue;
        const QJsonArray array = value.toArray();
        QList<QJsonObject> objects;
        objects.reserve(array.size());
        for (const QJsonValue &element : array)
            if (element.isObject())
                objects.append(element.toObject());
        // The first array ends the search even when it is empty or holds no objects, so it hides
        // the arrays under later keys.
        return objects;
    }
    return {};
}

namespace {
// Depth-first walk that appends an object before descending into its values. Arrays are passed
// through without an entry of their own, and the recursion is as deep as the JSON is nested.
void collectObjects(const QJsonValue &value, QList<QJsonObject> &out)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        out.append(object);
        for (auto it = object.begin(); it != object.end(); ++it)
            collectObjects(it.value(), out);
    } else if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            collectObjects(element, out);
    }
}

std::optional<QJsonObject> firstObject(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    if (array.isEmpty())
        return std::nullopt;
    // Stricter than objectArray(): one element that is not an object rejects the whole array, so
    // an object followed by null gives none.
    for (const QJsonValue &element : array)
        if (!element.isObject())
            return std::nullopt;
    return array.first().toObject();
}
} // namespace

QList<QJsonObject> nestedObjects(const QJsonValue &value)
{
    QList<QJsonObject> out;
    collectObjects(value, out);
    return out;
}

// Follows only the first media entry and its first part. When that part has no path, later parts
// are not tried.
std::optional<QString> firstMediaPartPath(const QJsonObject &track)
{
    const std::optional<QJsonObject> media = firstObject(track.value(QLatin1StringView("Media")));
    if (!media)
        return std::nullopt;
    const std::optional<QJsonObject> part = firstObject(media->value(QLatin1StringView("Part")));
    if (!part)
        return std::nullopt;
    return string(*part, {"key", "file"});
}

QJsonDocument parseDocument(const QByteArray &body)
{
    // Qt's reader keeps an escaped surrogate without its pair as it is and refuses a byte that is
    // not UTF-8: both become U+FFFD, as in the simdjson readers.
    const std::optional<QByteArray> repaired = fastjson::repairedText(body);
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(repaired ? *repaired : body, &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        throw PlexDecodingError(PlexDecodingError::Kind::dataCorrupted);
    return document;
}

bool localizedCaseInsensitiveLess(const QString &a, const QString &b)
{
    // Built once per thread at the first call, so threads share no collator and sorting does not
    // rebuild it for each comparison. A default locale set after that is not picked up by the
    // thread.
    static thread_local QCollator collator = [] {
        QCollator c{QLocale()};
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator.compare(a, b) < 0;
}

} // namespace lunavo::plexjson
