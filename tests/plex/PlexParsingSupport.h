/*
 * Builds fixed server descriptions and JSON answers, so that parsing tests need to vary only the
 * parts they check.
 */
#pragma once

#include "plex/PlexContentService.h"

#include <QJsonArray>
#include <QJsonDocument>

// A Plex server and the answers it sends, as the parsing tests build them.
namespace lunavo::testing {

using namespace Qt::StringLiterals;

// Sets the id, name and address; any other member of PlexServer keeps its default.
inline PlexServer fakeServer(const QString &base = u"http://127.0.0.1:32400"_s)
{
    PlexServer server;
    server.id = u"srv"_s;
    server.name = u"Server"_s;
    server.baseURL = QUrl(base);
    return server;
}

// A track entry as a Plex server sends it, with the stream part.
inline QJsonObject trackJson(const QString &ratingKey, const QString &title = u"Song"_s)
{
    // Only ratingKey, the key built from it and title vary. The parent keys 20 and 30 are fixed,
    // so tracks built here share an album and an artist, and their Part entries all name the same
    // stream path.
    return QJsonObject{{u"ratingKey"_s, ratingKey},
                       {u"key"_s, u"/library/metadata/"_s + ratingKey},
                       {u"parentRatingKey"_s, u"20"_s},
                       {u"grandparentRatingKey"_s, u"30"_s},
                       {u"type"_s, u"track"_s},
                       {u"title"_s, title},
                       {u"grandparentTitle"_s, u"Artist"_s},
                       {u"parentTitle"_s, u"Album"_s},
                       {u"index"_s, 3},
                       {u"parentIndex"_s, 1},
                       {u"parentThumb"_s, u"/library/metadata/20/thumb/1700000000"_s},
                       {u"duration"_s, 215000},
                       {u"Media"_s,
                        QJsonArray{
                            QJsonObject{{u"id"_s, 9},
                                        {u"Part"_s,
                                         QJsonArray{QJsonObject{{u"key"_s, u"/library/parts/9/1700000000/file.flac"_s},
                                                                {u"file"_s, u"/music/song.flac"_s}}}}}}}};
}

// Puts the items under listKey inside MediaContainer. The size is 1 whatever the items hold, so it
// says nothing about their count.
inline QByteArray containerBody(const QString &listKey, const QJsonValue &items)
{
    return QJsonDocument(QJsonObject{{u"MediaContainer"_s, QJsonObject{{u"size"_s, 1}, {listKey, items}}}}).toJson();
}

} // namespace lunavo::testing
