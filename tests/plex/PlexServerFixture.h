#pragma once

#include "PlexTestSupport.h"
#include "fakes/FakePlexServers.h"

#include <QNetworkAccessManager>
#include <gtest/gtest.h>

namespace lunavo::testing {

// A fake Plex Media Server, the server record that points at it (with its own access token)
// and its music library "3". The server also accepts the account token.
class PlexServerFixture : public ::testing::Test {
protected:
    PlexServerFixture()
    {
        library.id = QStringLiteral("3");
        library.title = QStringLiteral("Music");
        library.uuid = QStringLiteral("u1");
        media.acceptedTokens.insert(QStringLiteral("account-token-1"));
        media.sections.append(
            FakePlexMediaServer::section(library.id, library.title, QStringLiteral("artist"), *library.uuid));
    }

    QNetworkAccessManager manager;
    FakePlexMediaServer media;
    PlexServer server = media.plexServer();
    PlexMusicLibrary library;
};

} // namespace lunavo::testing
