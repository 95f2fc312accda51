#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// The typed view of a Plex track-list answer. Decoding is strict: a value of the wrong
// JSON type anywhere fails the whole document with PlexDecodingError.

namespace lunavo {

struct PlexPartItem {
    std::optional<QString> key;
    std::optional<QString> file;
};

struct PlexMediaItem {
    std::optional<QList<PlexPartItem>> part;
};

struct PlexTrackItem {
    QString ratingKey;
    std::optional<QString> key;
    std::optional<QString> parentRatingKey;
    std::optional<QString> grandparentRatingKey;
    std::optional<QString> type;
    std::optional<QString> title;
    std::optional<QString> grandparentTitle;
    std::optional<QString> parentTitle;
    std::optional<QString> originalTitle;
    std::optional<qint64> index;
    std::optional<qint64> parentIndex;
    std::optional<QString> thumb;
    std::optional<QString> parentThumb;
    std::optional<QString> grandparentThumb;
    std::optional<QString> art;
    std::optional<qint64> duration;
    std::optional<QList<PlexMediaItem>> media;
};

struct PlexServerItem {
    std::optional<QString> name;
    std::optional<QString> address;
    std::optional<qint64> port;
    std::optional<QString> host;
    std::optional<QString> localAddresses;
    std::optional<QString> machineIdentifier;
    std::optional<QString> accessToken;
    bool owned = false;
    std::optional<QString> scheme;
    std::optional<qint64> createdAt;
    std::optional<qint64> updatedAt;
};

struct PlexLibraryItem {
    std::optional<QString> key;
    std::optional<QString> title;
    std::optional<QString> type;
    std::optional<QString> agent;
    std::optional<QString> scanner;
    std::optional<QString> language;
    std::optional<QString> uuid;
    std::optional<qint64> updatedAt;
    std::optional<qint64> createdAt;
};

template <typename Item>
struct PlexContainer {
    std::optional<QList<Item>> metadata;
    std::optional<QList<PlexLibraryItem>> directory;
    std::optional<QList<PlexServerItem>> server;
};

template <typename Item>
struct PlexMediaContainerResponse {
    PlexContainer<Item> mediaContainer;
};

// Decodes a track-list answer; throws PlexDecodingError.
PlexMediaContainerResponse<PlexTrackItem> decodeTrackContainer(const QByteArray &data);

// Strict field readers of typed answers: absent or null gives nothing, a value of another
// JSON type throws PlexDecodingError(typeMismatch).
namespace plexdecode {
std::optional<QString> optionalString(const QJsonObject &object, const char *key);
std::optional<qint64> optionalInteger(const QJsonObject &object, const char *key);
// Throws keyNotFound / valueNotFound when the key is absent / null.
QString requiredString(const QJsonObject &object, const char *key);
qint64 requiredInteger(const QJsonObject &object, const char *key);
} // namespace plexdecode

} // namespace lunavo
