#pragma once

#include "core/PlexRecords.h"

#include <QUrl>

namespace lunavo::bench {

// A Plex server as sign-in lists one: a plex.direct address and its own access token.
inline PlexServer benchServer()
{
    using namespace Qt::StringLiterals;
    PlexServer server;
    server.id = u"4f1c2d9e8a7b6c5d"_s;
    server.name = u"Home"_s;
    server.baseURL = QUrl(u"https://192-168-1-20.4f1c2d9e8a7b6c5d.plex.direct:32400"_s);
    server.accessToken = u"server-access-token"_s;
    return server;
}

} // namespace lunavo::bench
