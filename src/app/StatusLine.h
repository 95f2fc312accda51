#pragma once

#include "core/AppSettings.h"
#include "core/PlexRecords.h"
#include "plex/PlexAuthService.h"

#include <QString>
#include <optional>

namespace lunavo {

// Everything the status item's text and icon depend on, read from the stores at one moment.
struct StatusLineInputs {
    // The keychain has not yet read the secrets the stored source depends on.
    bool awaitingSecrets = false;
    bool isConfigured = false;
    PlexAuthStatus signIn;
    bool isLoadingLibrary = false;
    std::optional<QString> loadingMessage;
    // The message of the library's load error, when one is shown.
    std::optional<QString> loadErrorMessage;
    PlaybackState playbackState = PlaybackState::paused;
    TrackMetadata nowPlaying = TrackMetadata::placeholder();
    std::optional<QString> serverName;
    std::optional<QString> libraryTitle;
    MenuBarFormat menuBarFormat;
};

namespace status_line {

// The one line the status item shows: an empty line while the secrets are read (the item
// shows "Initializing..."), "Configure connection" without a source, what the application is
// doing unless a track plays, the selection while nothing is loaded, else the track.
QString text(const StatusLineInputs &inputs);
// The symbol beside it: the sync arrows while a transient line shows, else by playback state.
QString iconName(const StatusLineInputs &inputs);

} // namespace status_line

} // namespace lunavo
