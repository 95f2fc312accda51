#pragma once

#include "core/AppSettings.h"
#include "core/Records.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QUrl>
#include <optional>

namespace lunavo {

// A release named by the update manifest, as the updates section shows it.
struct UpdateRelease {
    UpdateRelease(QString tag = {}, QString releaseDate = {}, QUrl downloadURL = {})
        : tag(std::move(tag)), releaseDate(std::move(releaseDate)), downloadURL(std::move(downloadURL))
    {
    }
    QString tag;
    QString releaseDate;
    QUrl downloadURL;
    bool operator==(const UpdateRelease &) const = default;
};

// What the updates section reads of the update checker.
struct UpdateStatus {
    enum class State { idle, checking, upToDate, updateAvailable, informational, failed };
    State state = State::idle;
    std::optional<UpdateRelease> release; // the manifest of upToDate, updateAvailable and informational
    QString failureMessage; // failed
    // The release of the last successful check that could be downloaded (kept while checking).
    std::optional<UpdateRelease> retainedDownloadableRelease;
    std::optional<QDateTime> lastCheckDate;
    QString currentVersionDisplay;
};

// What the Navidrome sign-in form and the settings panel read of the application state and
// its stores (settings, sign-in token, library store, update checker) and the operations their
// controls call. The application wires it to AppState; tests and the screenshot tool use
// fakes. `changed` fires after any change of what it reads.
class SettingsViewStores : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual AppSettings settings() const = 0;
    // Writes the whole profile back (display settings are stored this way, at once).
    virtual void storeSettings(const AppSettings &settings) = 0;
    virtual bool hasPlexAccountToken() const = 0;
    virtual QList<MediaServer> availableServers() const = 0;
    virtual QList<MediaMusicLibrary> availableLibraries() const = 0;
    virtual UpdateStatus updateStatus() const = 0;

    // The sign-in form. The check throws the backend's error (its description is shown);
    // configuring gives a message when the password could not be stored.
    virtual QCoro::Task<> verifyNavidromeConnection(NavidromeServerConfig config, QString password) = 0;
    virtual QCoro::Task<std::optional<QString>> configureNavidrome(NavidromeServerConfig config, QString password) = 0;

    // The settings panel.
    virtual void selectServer(const QString &id) = 0;
    virtual void selectLibrary(const QString &id) = 0;
    virtual void refreshServersAndLibraries() = 0;
    virtual void setLoudnessLevelingEnabled(bool enabled) = 0;
    virtual void setFallbackLoudnessGainDecibels(int decibels) = 0;
    virtual void setListenedThresholdPercentage(int percent) = 0;
    virtual void signOut() = 0;
    virtual void panelPositionChanged() = 0;
    virtual void checkForUpdates() = 0;
    // Finishes what is still being written (settings, the play queue); then quit() ends the program.
    virtual void prepareForQuit() = 0;
    virtual void quit() = 0;

Q_SIGNALS:
    void changed();
};

} // namespace lunavo
