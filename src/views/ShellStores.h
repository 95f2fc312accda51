#pragma once

#include "core/AppSettings.h"
#include "core/Records.h"

#include <QList>
#include <QObject>

namespace lunavo {

// What the tray shell and the panel's root read of the application state and its stores,
// and the operations they call. The application wires it to AppState; tests and the
// screenshot tool use fakes. `changed` fires after any change of the sign-in state, the
// settings, the library or the player (the queue alone does not signal it).
class ShellStores : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Routing and status line.
    virtual bool isConfigured() const = 0;
    virtual bool isLocalMode() const = 0;
    virtual bool shouldPromptForServerSelection() const = 0;
    // A Plex sign-in is requesting its PIN or waiting for the browser.
    virtual bool isSigningIn() const = 0;
    virtual QString statusLine() const = 0;
    virtual QString statusIconName() const = 0;
    virtual AppSettings settings() const = 0;
    virtual bool hasDownloadableRelease() const = 0;

    // The status menu.
    virtual PlaybackState playbackState() const = 0;
    virtual bool canGoToPreviousTrack() const = 0;
    virtual bool canGoToNextTrack() const = 0;
    virtual bool isShuffleEnabled() const = 0;
    virtual bool canShuffle() const = 0;
    virtual QList<MediaStation> stations() const = 0;
    virtual void togglePlayback() = 0;
    virtual void goToPreviousTrack() = 0;
    virtual void advanceToNextTrack() = 0;
    virtual void toggleShuffle() = 0;
    virtual void playStation(const MediaStation &station) = 0;

    // Opened files: replaces the queue by these tracks and plays the first.
    virtual void playLocalTracks(const QList<MediaTrack> &tracks) = 0;
    // The first opening of the panel in a run checks for updates.
    virtual void requestFirstPanelUpdateCheckIfNeeded() = 0;
    // A failed first library load asks for the panel once; reading the request clears it.
    virtual bool takeInitialLoadFailurePresentation() = 0;
    // The program is about to quit: anything still being written is finished.
    virtual void prepareForQuit() {}

Q_SIGNALS:
    void changed();
    void initialLoadFailureRaised();
};

} // namespace lunavo
