/*
 * Stands in for the shell's stores in tests: queries answer straight from public fields, and
 * actions only append to logs. A test sets the fields, hands the object to the code under test,
 * then reads the logs to see what was invoked. Actions leave the state fields alone, so toggling
 * playback does not alter the reported playback state and emits no signal. Field writes are silent
 * too, unless they go through the template that emits the change signal afterwards.
 */
#pragma once

#include "views/ShellStores.h"

#include <QStringList>

namespace lunavo::testing {

// Shell stores whose every answer is a field; calls are recorded by name.
class FakeShellStores final : public ShellStores {
public:
    using ShellStores::ShellStores;

    bool configured = false;
    bool localMode = false;
    bool promptForServer = false;
    bool signingIn = false;
    QString line = QStringLiteral("Configure connection");
    QString icon = QStringLiteral("arrow.triangle.2.circlepath");
    AppSettings appSettings = AppSettings::defaultValue();
    bool downloadableRelease = false;
    PlaybackState state = PlaybackState::stopped;
    bool canPrevious = false;
    bool canNext = false;
    bool shuffleEnabled = false;
    bool shuffleAllowed = false;
    QList<MediaStation> stationList;
    bool initialLoadFailure = false;

    // Holds action names in call order; queries leave no entry here.
    QStringList calls;
    // Arguments are kept apart from the names: the second "playLocalTracks" in calls matches index
    // 1 here.
    QList<QList<MediaTrack>> playedTrackLists;
    QList<MediaStation> playedStations;

    // Applies a change and signals it, as the real stores do.
    template <typename Change>
    void change(Change change)
    {
        // The parameter hides the method of the same name, so this runs the passed callable
        // instead of recursing. All its edits land before the single signal below.
        change(*this);
        Q_EMIT changed();
    }

    bool isConfigured() const override { return configured; }
    bool isLocalMode() const override { return localMode; }
    bool shouldPromptForServerSelection() const override { return promptForServer; }
    bool isSigningIn() const override { return signingIn; }
    QString statusLine() const override { return line; }
    QString statusIconName() const override { return icon; }
    AppSettings settings() const override { return appSettings; }
    bool hasDownloadableRelease() const override { return downloadableRelease; }
    PlaybackState playbackState() const override { return state; }
    bool canGoToPreviousTrack() const override { return canPrevious; }
    bool canGoToNextTrack() const override { return canNext; }
    bool isShuffleEnabled() const override { return shuffleEnabled; }
    bool canShuffle() const override { return shuffleAllowed; }
    QList<MediaStation> stations() const override { return stationList; }
    void togglePlayback() override { calls.append(QStringLiteral("togglePlayback")); }
    void goToPreviousTrack() override { calls.append(QStringLiteral("goToPreviousTrack")); }
    void advanceToNextTrack() override { calls.append(QStringLiteral("advanceToNextTrack")); }
    void toggleShuffle() override { calls.append(QStringLiteral("toggleShuffle")); }
    void playStation(const MediaStation &station) override
    {
        calls.append(QStringLiteral("playStation"));
        playedStations.append(station);
    }
    void playLocalTracks(const QList<MediaTrack> &tracks) override
    {
        calls.append(QStringLiteral("playLocalTracks"));
        playedTrackLists.append(tracks);
    }
    void requestFirstPanelUpdateCheckIfNeeded() override
    {
        // The logged name drops "IfNeeded", so expectations must use this shorter string.
        calls.append(QStringLiteral("requestFirstPanelUpdateCheck"));
    }
    // Reading consumes the flag: after true, the next call returns false until a test sets it
    // again.
    bool takeInitialLoadFailurePresentation() override { return std::exchange(initialLoadFailure, false); }
};

} // namespace lunavo::testing
