/*
 * Gives the settings and sign-in views an in-memory back end that a test can fill, steer and
 * inspect. Setters write `current` before they emit changed(), so a listener that reads settings()
 * in its slot sees the new value. Plain requests such as selecting a server are only logged in
 * `calls`, while Navidrome checks and configurations have logs of their own. A check sends its
 * ping through a real network manager, so it needs a server to answer it and a running event loop.
 */
#pragma once

#include "navidrome/SubsonicClient.h"
#include "navidrome/NavidromeError.h"
#include "navidrome/NavidromeService.h"
#include "views/SettingsViewStores.h"

#include <QCoroSignal>
#include <QNetworkAccessManager>
#include <QStringList>

namespace lunavo::testing {

// Holds a Navidrome check until the test opens it.
class CheckGate : public QObject {
    Q_OBJECT
public:
    // The signal is not remembered: a check that starts waiting after this call waits for the next
    // one, so open the gate only once the check has reached it.
    void open() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

// The settings and sign-in stores over plain values. The Navidrome check pings the server
// the configuration names, as the application does; every operation is recorded in `calls`.
class FakeSettingsViewStores final : public SettingsViewStores {
public:
    AppSettings current;
    bool plexToken = false;
    QList<MediaServer> servers;
    QList<MediaMusicLibrary> libraries;
    UpdateStatus update;
    QStringList calls;
    QList<std::pair<NavidromeServerConfig, QString>> configured;
    QList<QString> checkedPasswords;
    int checksEnded = 0;
    std::optional<QString> configureFailure;
    CheckGate *gate = nullptr;
    QNetworkAccessManager network;

    // Changes settings as if from outside the views: listeners are told, but nothing is added to
    // `calls`.
    void set(const std::function<void(AppSettings &)> &edit)
    {
        edit(current);
        Q_EMIT changed();
    }

    AppSettings settings() const override { return current; }
    void storeSettings(const AppSettings &settings) override
    {
        calls.append(QStringLiteral("store"));
        current = settings;
        Q_EMIT changed();
    }
    bool hasPlexAccountToken() const override { return plexToken; }
    QList<MediaServer> availableServers() const override { return servers; }
    QList<MediaMusicLibrary> availableLibraries() const override { return libraries; }
    UpdateStatus updateStatus() const override { return update; }

    QCoro::Task<> verifyNavidromeConnection(NavidromeServerConfig config, QString password) override
    {
        checkedPasswords.append(password);
        // Counts the check as ended on every way out, a throw included, because the destructor
        // runs when the coroutine's locals go. It holds a reference into the fake, which therefore
        // has to outlive the check.
        struct Ended {
            int &count;
            ~Ended() { ++count; }
        } ended{checksEnded};
        if (gate) {
            auto opened = qCoro(gate, &CheckGate::opened);
            co_await std::move(opened);
        }
        QUrl base(config.url);
        // A public URL that parses replaces the plain one; a missing or unparsable one leaves
        // `config.url` in use.
        if (config.publicUrl) {
            if (auto parsed = NavidromeService::parseServerURL(*config.publicUrl))
                base = *parsed;
        }
        const SubsonicClient client(base, config.username, password, &network);
        auto ping = client.ping();
        const SubsonicPingResponse response = co_await std::move(ping);
        // A reply that arrives with another status counts as a failed sign-in; what the ping
        // itself throws passes through unchanged.
        if (response.status != QStringLiteral("ok"))
            throw NavidromeError::authenticationFailed();
    }
    QCoro::Task<std::optional<QString>> configureNavidrome(NavidromeServerConfig config, QString password) override
    {
        // The failure is returned as text rather than thrown, and leaves `configured` and
        // `current` untouched.
        if (configureFailure)
            co_return std::optional<QString>(configureFailure); // a copy: the fake keeps its own
        configured.append({config, password});
        current.mediaSource = ActiveMediaSource::navidrome;
        current.navidromeConfig = config;
        Q_EMIT changed();
        co_return std::nullopt;
    }

    void selectServer(const QString &id) override { calls.append(QStringLiteral("selectServer ") + id); }
    void selectLibrary(const QString &id) override { calls.append(QStringLiteral("selectLibrary ") + id); }
    void refreshServersAndLibraries() override { calls.append(QStringLiteral("refresh")); }
    void setLoudnessLevelingEnabled(bool enabled) override
    {
        // A bool is formatted as a number: true is logged as "leveling 1".
        calls.append(QStringLiteral("leveling %1").arg(enabled));
        current.playback.loudnessLevelingEnabled = enabled;
        Q_EMIT changed();
    }
    void setFallbackLoudnessGainDecibels(int decibels) override
    {
        calls.append(QStringLiteral("fallback %1").arg(decibels));
        current.playback.fallbackLoudnessGainDecibels = decibels;
        Q_EMIT changed();
    }
    void setListenedThresholdPercentage(int percent) override
    {
        calls.append(QStringLiteral("threshold %1").arg(percent));
        current.playback.listenedThresholdPercentage = percent;
        Q_EMIT changed();
    }
    void signOut() override
    {
        calls.append(QStringLiteral("signOut"));
        // Only the source is reset; `navidromeConfig` keeps its last value.
        current.mediaSource = ActiveMediaSource::unspecified;
        Q_EMIT changed();
    }
    void panelPositionChanged() override { calls.append(QStringLiteral("panelPositionChanged")); }
    void checkForUpdates() override { calls.append(QStringLiteral("checkForUpdates")); }
    void prepareForQuit() override { calls.append(QStringLiteral("prepareForQuit")); }
    void quit() override { calls.append(QStringLiteral("quit")); }
};

} // namespace lunavo::testing
