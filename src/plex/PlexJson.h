#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <initializer_list>
#include <optional>

// Forgiving readers of untyped Plex JSON. Each reader tries an ordered list of candidate
// keys and returns at the first key whose value it accepts; a missing key, null, or a value
// of a kind the reader does not take passes the key over.

namespace lunavo::plexjson {

using Keys = std::initializer_list<const char *>;

// A string that is not blank after trimming (returned trimmed), or a number as text
// (integers as digits, true/false as "1"/"0").
std::optional<QString> string(const QJsonObject &object, Keys keys);
// A number (fraction dropped toward zero; true/false as 1/0) or a text of an optional sign
// and decimal digits. Values outside 64 bits and non-finite values pass the key over.
std::optional<qint64> integer(const QJsonObject &object, Keys keys);
// A number or a decimal text, as a 32-bit float; non-finite results pass the key over.
std::optional<float> floatValue(const QJsonObject &object, Keys keys);
// The objects of the first key that holds an array (other elements dropped); empty when
// no key holds an array.
QList<QJsonObject> objectArray(const QJsonObject &object, Keys keys);

// Every object of the tree, each before the objects nested in it.
QList<QJsonObject> nestedObjects(const QJsonValue &value);
// The stream path of a track object: "key", else "file", of the first part of its first
// media entry.
std::optional<QString> firstMediaPartPath(const QJsonObject &track);

// Parses a whole answer; throws PlexDecodingError(dataCorrupted) when it is not JSON (an
// empty body and a bare top-level value included).
QJsonDocument parseDocument(const QByteArray &body);

// The order of names shown to the user: case-insensitive, by the user's locale.
bool localizedCaseInsensitiveLess(const QString &a, const QString &b);

} // namespace lunavo::plexjson
