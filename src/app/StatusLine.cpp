#include "StatusLine.h"

namespace lunavo::status_line {

namespace {

const QString kSyncIcon = QStringLiteral("arrow.triangle.2.circlepath");

// A playing or buffering track keeps its title even while a load runs or an error is shown.
bool preservesNowPlaying(const StatusLineInputs &inputs)
{
    if (inputs.nowPlaying == TrackMetadata::placeholder())
        return false;
    return inputs.playbackState == PlaybackState::playing || inputs.playbackState == PlaybackState::buffering;
}

// What the application is doing, first match wins: the Plex sign-in (whatever the source),
// then a library load, then a load error.
std::optional<QString> transientLine(const StatusLineInputs &inputs)
{
    switch (inputs.signIn.state) {
    case PlexAuthStatus::State::waitingForBrowserLogin: return QStringLiteral("Waiting for login...");
    case PlexAuthStatus::State::failed: return inputs.signIn.message;
    case PlexAuthStatus::State::requestingPin: return QStringLiteral("Connecting...");
    case PlexAuthStatus::State::authenticated:
    case PlexAuthStatus::State::idle: break;
    }
    if (inputs.isLoadingLibrary)
        return inputs.loadingMessage.value_or(QStringLiteral("Loading library..."));
    return inputs.loadErrorMessage;
}

std::optional<QString> shownTransientLine(const StatusLineInputs &inputs)
{
    return preservesNowPlaying(inputs) ? std::nullopt : transientLine(inputs);
}

} // namespace

QString text(const StatusLineInputs &inputs)
{
    if (inputs.awaitingSecrets)
        return QString();
    if (!inputs.isConfigured)
        return QStringLiteral("Configure connection");
    if (std::optional<QString> transient = shownTransientLine(inputs))
        return *transient;
    const TrackMetadata &nowPlaying = inputs.nowPlaying;
    if (nowPlaying == TrackMetadata::placeholder() && inputs.serverName && inputs.libraryTitle)
        return *inputs.serverName + QStringLiteral(" / ") + *inputs.libraryTitle;
    const MenuBarFormat &format = inputs.menuBarFormat;
    return menuBarFieldValue(format.firstField, nowPlaying) + QStringLiteral(" - ")
        + menuBarFieldValue(format.secondField, nowPlaying);
}

QString iconName(const StatusLineInputs &inputs)
{
    if (inputs.awaitingSecrets || shownTransientLine(inputs))
        return kSyncIcon;
    switch (inputs.playbackState) {
    case PlaybackState::playing: return QStringLiteral("play.fill");
    case PlaybackState::paused: return QStringLiteral("pause.fill");
    case PlaybackState::buffering: return kSyncIcon;
    case PlaybackState::stopped: return QStringLiteral("stop.fill");
    }
    return QStringLiteral("stop.fill");
}

} // namespace lunavo::status_line
