#include "app/StatusLine.h"

#include <gtest/gtest.h>

using namespace lunavo;
using namespace Qt::StringLiterals;

namespace {

const QString sync = u"arrow.triangle.2.circlepath"_s;

TrackMetadata song()
{
    TrackMetadata track;
    track.trackName = u"Title"_s;
    track.trackArtist = u"Artist"_s;
    track.albumName = u"Album"_s;
    return track;
}

// One row: what differs from a configured source with the selection known, nothing loaded,
// no sign-in, load or error, and the engine paused.
struct Case {
    const char *name;
    std::function<void(StatusLineInputs &)> given;
    QString text;
    QString icon;
};

StatusLineInputs configured()
{
    StatusLineInputs inputs;
    inputs.isConfigured = true;
    inputs.serverName = u"Home"_s;
    inputs.libraryTitle = u"Music"_s;
    return inputs;
}

TEST(StatusLineTest, TextAndIconFollowTheFirstMatchingState)
{
    const auto playing = [](PlaybackState state) {
        return [state](StatusLineInputs &in) {
            in.nowPlaying = song();
            in.playbackState = state;
        };
    };
    const Case cases[] = {
        {"nothing configured: the icon follows the engine", [](auto &in) { in.isConfigured = false; },
         u"Configure connection"_s, u"pause.fill"_s},
        {"first sign-in asking for a PIN",
         [](auto &in) {
             in.isConfigured = false;
             in.signIn = PlexAuthStatus::requestingPin();
         },
         u"Configure connection"_s, sync},
        {"first sign-in failed",
         [](auto &in) {
             in.isConfigured = false;
             in.signIn = PlexAuthStatus::failed(u"Timed out waiting for Plex login."_s);
         },
         u"Configure connection"_s, sync},
        {"secrets still being read", [](auto &in) { in.awaitingSecrets = true; }, QString(), sync},
        {"sign-in asking for a PIN", [](auto &in) { in.signIn = PlexAuthStatus::requestingPin(); }, u"Connecting..."_s,
         sync},
        {"sign-in waiting for the browser, ahead of a load",
         [](auto &in) {
             in.signIn = PlexAuthStatus::waitingForBrowserLogin(QUrl(u"https://app.plex.tv"_s), u"ABCD"_s);
             in.isLoadingLibrary = true;
         },
         u"Waiting for login..."_s, sync},
        {"sign-in failed", [](auto &in) { in.signIn = PlexAuthStatus::failed(u"Could not sign in."_s); },
         u"Could not sign in."_s, sync},
        {"loading without a message", [](auto &in) { in.isLoadingLibrary = true; }, u"Loading library..."_s, sync},
        {"loading with a message, ahead of an error",
         [](auto &in) {
             in.isLoadingLibrary = true;
             in.loadingMessage = u"Switching server"_s;
             in.loadErrorMessage = u"No server"_s;
         },
         u"Switching server"_s, sync},
        {"a load error", [](auto &in) { in.loadErrorMessage = u"No server"_s; }, u"No server"_s, sync},
        {"a playing track outlasts a load",
         [&](auto &in) {
             playing(PlaybackState::playing)(in);
             in.isLoadingLibrary = true;
         },
         u"Artist - Title"_s, u"play.fill"_s},
        {"a buffering track outlasts an error",
         [&](auto &in) {
             playing(PlaybackState::buffering)(in);
             in.loadErrorMessage = u"No server"_s;
         },
         u"Artist - Title"_s, sync},
        {"a paused track gives way to an error",
         [&](auto &in) {
             playing(PlaybackState::paused)(in);
             in.loadErrorMessage = u"No server"_s;
         },
         u"No server"_s, sync},
        {"a playing track gives way to nothing of a sign-in in an authenticated state",
         [&](auto &in) {
             playing(PlaybackState::playing)(in);
             in.signIn = PlexAuthStatus::authenticated(u"alice"_s);
         },
         u"Artist - Title"_s, u"play.fill"_s},
        {"a stopped track", playing(PlaybackState::stopped), u"Artist - Title"_s, u"stop.fill"_s},
        {"nothing loaded: the selection", [](auto &) {}, u"Home / Music"_s, u"pause.fill"_s},
        {"nothing loaded, library unknown: the placeholder", [](auto &in) { in.libraryTitle.reset(); },
         u"Unknown Artist - Unknown Track"_s, u"pause.fill"_s},
        {"a placeholder playing counts as nothing loaded", [](auto &in) { in.playbackState = PlaybackState::playing; },
         u"Home / Music"_s, u"play.fill"_s},
        {"a placeholder buffering does not hide a load",
         [](auto &in) {
             in.playbackState = PlaybackState::buffering;
             in.isLoadingLibrary = true;
         },
         u"Loading library..."_s, sync},
        {"the menu-bar format picks the fields",
         [&](auto &in) {
             playing(PlaybackState::playing)(in);
             in.menuBarFormat = MenuBarFormat{MenuBarField::albumName, MenuBarField::trackName};
         },
         u"Album - Title"_s, u"play.fill"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StatusLineInputs inputs = configured();
        c.given(inputs);
        EXPECT_EQ(status_line::text(inputs), c.text);
        EXPECT_EQ(status_line::iconName(inputs), c.icon);
    }
}

} // namespace
