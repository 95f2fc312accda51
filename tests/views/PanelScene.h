/*
 * Puts a panel's worth of sample data into fake stores. The first part of fill handles source,
 * servers, settings and update state for any route; a route that is not configured stops there,
 * and the others go on to home lists, queue, playback, devices and search. Cover images are made
 * on demand in a temporary folder owned by the scene, so the scene has to outlive the stores that
 * refer to them.
 */
#pragma once

#include "FakePanelViewStores.h"
#include "FakeSearchService.h"
#include "FakeSettingsViewStores.h"
#include "PanelRoutes.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

namespace lunavo::testing {

// What a person sees in a panel that is in use: a library with its home lists, a track
// playing from a queue, output devices, search results, servers and settings; as the route
// has it (not signed in, choosing a server, local files).
class PanelScene {
public:
    // Writes the cover the first time an index is asked for and afterwards returns the same file,
    // so albums and tracks can share one.
    QUrl artwork(int index)
    {
        const QString path = m_files.filePath(QStringLiteral("cover%1.png").arg(index));
        if (!QFile::exists(path)) {
            QImage image(120, 120, QImage::Format_RGB32);
            // Steps the hue by 37 degrees and wraps at 360, which keeps neighbouring covers apart:
            // index 3 gives 111, index 10 gives 370 and so 10.
            image.fill(QColor::fromHsv((index * 37) % 360, 120, 190));
            image.save(path);
        }
        return QUrl::fromLocalFile(path);
    }

    // Appends to the lists instead of replacing them, so it expects fresh stores: a second call
    // would double the queue and the home lists.
    void fill(const PanelRoute &route, FakePanelViewStores &stores, FakeSettingsViewStores &settings)
    {
        stores.localMode = route.localMode;
        // Being unconfigured is decided first and outweighs local mode. While signing in the
        // source is already Plex, and therefore the token flag below is set as well.
        stores.source = !route.configured ? (route.signingIn ? ActiveMediaSource::plex : ActiveMediaSource::unspecified)
            : route.localMode             ? ActiveMediaSource::local
                                          : ActiveMediaSource::plex;
        settings.current.mediaSource = stores.source;
        settings.current.display.themePreference = route.theme;
        settings.plexToken = stores.source == ActiveMediaSource::plex;
        stores.servers = {MediaServer{QStringLiteral("s1"), QStringLiteral("Living Room"), std::nullopt, QUrl()},
                          MediaServer{QStringLiteral("s2"), QStringLiteral("Office"), std::nullopt, QUrl()}};
        settings.servers
            = {{QStringLiteral("s1"), QStringLiteral("Living Room"), std::nullopt, QUrl(QStringLiteral("http://a"))},
               {QStringLiteral("s2"), QStringLiteral("Office"), std::nullopt, QUrl(QStringLiteral("http://b"))}};
        settings.libraries = {MediaMusicLibrary{QStringLiteral("l1"), QStringLiteral("Music"), std::nullopt}};
        // When the panel is to ask for a server, the servers are listed but none is selected and
        // the names stay unset.
        if (!route.promptForServer) {
            settings.current.server.selectedServerID = QStringLiteral("s1");
            settings.current.server.selectedLibraryID = QStringLiteral("l1");
            stores.serverName = QStringLiteral("Living Room");
            stores.libraryTitle = QStringLiteral("Music");
        }
        settings.update.currentVersionDisplay = QStringLiteral("v1.4.0");
        if (route.updateAvailable) {
            settings.update.state = UpdateStatus::State::updateAvailable;
            settings.update.release = UpdateRelease(QStringLiteral("v1.5.0"), QStringLiteral("2026-12-10"),
                                                    QUrl(QStringLiteral("https://example.org/v1.5.0")));
        }
        if (route.signingIn)
            stores.auth
                = PlexAuthStatus::waitingForBrowserLogin(QUrl(QStringLiteral("https://app.plex.tv/auth#?code=x")),
                                                         QStringLiteral("K7Q2"));
        // Signed out there is no library and nothing playing, so the lists, the queue and the
        // player keep their initial state.
        if (!route.configured)
            return;

        for (int index = 1; index <= 8; ++index) {
            const QString n = QString::number(index);
            stores.home.recentlyPlayedAlbums.append(MediaAlbum{QStringLiteral("rp") + n,
                                                               QStringLiteral("Played Album ") + n,
                                                               QStringLiteral("Artist ") + n, artwork(index)});
            // The offset of 20 gives the added albums other cover files than the played ones.
            stores.home.recentlyAddedAlbums.append(MediaAlbum{QStringLiteral("ra") + n,
                                                              QStringLiteral("New Album ") + n,
                                                              QStringLiteral("Band ") + n, artwork(index + 20)});
            stores.home.playlists.append(
                MediaPlaylist{QStringLiteral("p") + n, QStringLiteral("Playlist ") + n, index * 3});
            stores.home.stations.append(
                MediaStation{QStringLiteral("st") + n, QStringLiteral("Station ") + n, QStringLiteral("/k")});
        }
        for (int index = 1; index <= 8; ++index) {
            MediaTrack track;
            track.id = QStringLiteral("t%1").arg(index);
            track.title = QStringLiteral("Track %1").arg(index);
            track.trackArtist = QStringLiteral("The Artist");
            track.albumName = QStringLiteral("The Album");
            // Grows by 7 seconds a track. Track 2 gets 180,000 + 14,000 = 194,000 ms, the 194
            // seconds set as the player's duration below, so the two have to change together.
            track.durationMilliseconds = 180'000 + index * 7'000;
            track.artworkURL = artwork(3);
            stores.queue.append(track);
        }
        // Index 1 is the second track, "Track 2", which the metadata below repeats.
        stores.current = stores.queue.at(1);
        stores.metadata = TrackMetadata{QStringLiteral("Track 2"),
                                        QStringLiteral("The Artist"),
                                        std::nullopt,
                                        QStringLiteral("The Album"),
                                        artwork(3),
                                        2,
                                        1};
        stores.state = PlaybackState::playing;
        stores.duration = 194;
        stores.position = 61;
        // Position over duration, about 0.31. The decimal point matters: with whole numbers the
        // division would give 0.
        stores.progress = 61.0 / 194;
        stores.seekable = true;
        stores.canPrevious = stores.canNext = stores.canShuffleQueue = true;
        stores.volume = 0.6;
        stores.devices
            = {{QStringLiteral("a"), QStringLiteral("Speakers")}, {QStringLiteral("b"), QStringLiteral("Headphones")}};
        stores.selectedDevice = QStringLiteral("b");
        auto search = std::make_shared<FakeSearchService>();
        // Gives the same results whatever the query. It captures the scene to make covers when a
        // search runs, so the scene must still exist then.
        search->answer = [this](const QString &) {
            MediaSearchResults results;
            for (int n = 0; n < 2; ++n) {
                MediaTrack t = FakeSearchService::track(QStringLiteral("n%1").arg(n), QStringLiteral("Kavinsky"),
                                                        QStringLiteral("Kavinsky"), QStringLiteral("OutRun"));
                // Spelled apart from the album "Nightdrive" below, so a test that looks for the
                // album's title cannot be satisfied by this track.
                t.title = n == 0 ? QStringLiteral("Nightcall") : QStringLiteral("Night Drive");
                t.artworkURL = artwork(n + 4);
                results.tracks.append(t);
            }
            results.albums = {
                MediaAlbum{QStringLiteral("a1"), QStringLiteral("Nightdrive"), QStringLiteral("Kavinsky"), artwork(9)}};
            return results;
        };
        stores.searchService = search;
    }

private:
    // Deletes the folder and its covers when the scene is destroyed; URLs handed out earlier then
    // lead nowhere.
    QTemporaryDir m_files;
};

} // namespace lunavo::testing
