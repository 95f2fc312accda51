/*
 * Sets up canned Plex replies and the account token that goes with them. Constructing a
 * FakePlexHome fills its media server with library sections, album lists, playlists and station
 * hubs, each stored under the request path it answers. Its resource() then describes that same
 * server as an account entry, so the identifier and address a client discovers lead back to those
 * documents. FixedPlexToken supplies the credential, and its default matches the one the server is
 * told to accept.
 */
#pragma once

#include "app/LibraryStore.h"
#include "core/SettingsStore.h"
#include "core/StoreContext.h"
#include "fakes/FakePlexServers.h"
#include "fakes/InMemoryKeyValueStore.h"
#include "fakes/LogCapture.h"
#include "fakes/WaitUntil.h"
#include "plex/PlexService.h"

#include <QNetworkAccessManager>
#include <gtest/gtest.h>

namespace lunavo::testing {

// The account token the fake Plex peers accept.
class FixedPlexToken final : public PlexAuthProviding {
public:
    std::optional<QString> authToken() const override { return token; }
    // Public and optional so a test can change it or reset it to nullopt, which authToken() then
    // reports as no token. Keep the default equal to the literal in acceptedTokens below.
    std::optional<QString> token = QStringLiteral("account-token-1");
};

// A Plex media server as the account lists it, with one music library "3" and its home page.
struct FakePlexHome {
    explicit FakePlexHome(const QString &id, const QString &name)
    {
        media.machineIdentifier = id;
        media.acceptedTokens.insert(QStringLiteral("account-token-1"));
        media.sections = QJsonArray{FakePlexMediaServer::section(QStringLiteral("3"), QStringLiteral("Music"),
                                                                 QStringLiteral("artist"), QStringLiteral("u3")),
                                    FakePlexMediaServer::section(QStringLiteral("4"), QStringLiteral("Spoken Word"),
                                                                 QStringLiteral("artist"), QStringLiteral("u4"))};
        using Fake = FakePlexMediaServer;
        const auto list = [this](const QString &path, const QJsonArray &items) {
            media.setDocument(path, Fake::mediaContainer(QStringLiteral("Metadata"), items));
        };
        // The name goes into this title, so a home named "Den" lists "Played Den" and can be told
        // from another home; the other titles are the same for each.
        list(QStringLiteral("/library/sections/3/recentlyViewed"), {Fake::album("11", "Played " + name, "A")});
        list(QStringLiteral("/library/sections/3/recentlyAdded"), {Fake::album("12", "Added", "B")});
        // Section 4 answers the same paths as section 3 but with empty lists, so it exists without
        // adding items.
        list(QStringLiteral("/library/sections/4/recentlyViewed"), {});
        list(QStringLiteral("/library/sections/4/recentlyAdded"), {});
        list(QStringLiteral("/playlists"), {Fake::playlist("21", "Road", 30), Fake::playlist("22", "Chill", 12)});
        // Stations sit one level deeper than albums: inside the Metadata of a single hub.
        const QJsonArray hub{QJsonObject{{"key", "/hubs/sections/3/stations"},
                                         {"Metadata",
                                          QJsonArray{Fake::station("/library/sections/3/stations/1", "Radio"),
                                                     Fake::station("/library/sections/3/stations/2", "Deep")}}}};
        media.setDocument(QStringLiteral("/hubs/sections/3"), Fake::mediaContainer(QStringLiteral("Hub"), hub));
        media.setDocument(QStringLiteral("/hubs/sections/4"), Fake::mediaContainer(QStringLiteral("Hub"), {}));
        resourceName = name;
    }
    // Built afresh on each call, so a later change to resourceName shows here but not in the album
    // title already stored.
    QJsonObject resource() const
    {
        return FakePlexAccountService::resource(resourceName, media.machineIdentifier, QStringLiteral("server"),
                                                QJsonArray{
                                                    FakePlexAccountService::connection(media.baseURL().toString(),
                                                                                       true)});
    }

    FakePlexMediaServer media;
    QString resourceName;
};

} // namespace lunavo::testing
