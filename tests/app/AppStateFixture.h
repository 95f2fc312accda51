#pragma once

#include "PlexLibraryFixture.h"
#include "app/AppState.h"
#include "fakes/FakeMediaPlatform.h"
#include "fakes/FakeUrlOpener.h"
#include "fakes/InMemorySecretStore.h"
#include "platform/AudioDevices.h"
#include "support/WaitUntilIdle.h"

#include <QCoreApplication>
#include <QTemporaryDir>

namespace lunavo::testing {

class NoOutputDevices final : public AudioDeviceList {
public:
    std::optional<QList<AudioOutputDevice>> loadOutputDevices() override { return QList<AudioOutputDevice>(); }
};

// The whole application state over in-memory settings and keychain, the fake player, a manual
// clock and the fake Plex account service. start() builds it from what is stored; restart()
// builds a new one over the same stores, as the next launch would.
class AppStateFixture : public ::testing::Test {
protected:
    void start()
    {
        AppState::Environment environment(settingsFile ? *settingsFile : defaults,
                                          keyring ? keyring : std::shared_ptr<SecretStore>(secrets));
        environment.clock = &clock;
        environment.mediaPlatform = gstreamer ? gstreamer : std::shared_ptr<MediaPlatform>(platform);
        environment.audioDevices = audioDevices;
        environment.makeUpdateChecker = makeUpdateChecker;
        environment.urlOpener = urlOpener;
        environment.plexEndpoints.accountService = account.baseURL();
        environment.plexEndpoints.signInPage = QUrl(QStringLiteral("http://127.0.0.1:1/auth"));
        app = std::make_unique<AppState>(std::move(environment));
    }
    void restart()
    {
        app.reset();
        waitUntilIdle();
        start();
    }

    // Stores `settings` under the profile `key` and makes it the active one.
    void storeProfile(const QString &key, const AppSettings &settings)
    {
        defaults.setString(QString::fromLatin1(SettingsStore::kActiveProfileKey), key);
        defaults.setData(QString::fromLatin1(SettingsStore::kProfilePrefix) + key, settings.encode());
    }
    std::optional<AppSettings> storedProfile(const QString &key) { return SettingsStore::storedProfile(defaults, key); }
    void storeSecret(const QString &account, const QString &secret)
    {
        secrets->save(QString::fromLatin1(KeychainStore::kDefaultService), account, secret);
    }
    std::optional<QString> secret(const QString &account) const
    {
        return secrets->read(QString::fromLatin1(KeychainStore::kDefaultService), account);
    }

    // The saved queue is read on a worker thread; waits until it is installed.
    bool queueRestored()
    {
        return waitUntil([&] { return !app->queueManager().playbackQueue().isEmpty(); });
    }

    // Answers the player's preparation until the engine holds the queue's current track.
    bool previewPrepared()
    {
        return waitUntil([&] {
            platform->completePlayability();
            waitUntilIdle();
            return app->playbackEngine().currentTrack().has_value();
        });
    }

    const AppSettings &settings() const { return app->settingsStore().settings(); }
    std::optional<QString> profileKey() const { return app->settingsStore().currentProfileKey(); }
    QStringList queueIDs() const
    {
        QStringList ids;
        for (const MediaTrack &track : app->queueManager().playbackQueue())
            ids.append(track.id);
        return ids;
    }

    // A local track backed by a file in the fixture's folder.
    MediaTrack localTrack(const QString &name, bool createFile = true)
    {
        const QString path = files.filePath(name + QStringLiteral(".flac"));
        if (createFile) {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write("fLaC");
        }
        MediaTrack track;
        track.id = path;
        track.title = name;
        track.trackArtist = QStringLiteral("Artist");
        track.albumName = QStringLiteral("Album");
        track.streamURL = QUrl::fromLocalFile(path);
        return track;
    }
    static LastPlayQueueSettings savedQueue(const QList<MediaTrack> &tracks, std::optional<QString> current,
                                            bool shuffled = false)
    {
        LastPlayQueueSettings queue;
        for (const MediaTrack &track : tracks)
            queue.tracks.append(PersistedPlayQueueTrack::fromMediaTrack(track));
        // The current entry is the first with its id.
        for (qsizetype i = 0; current && i < tracks.size(); ++i) {
            if (tracks.at(i).id == *current) {
                queue.currentQueueIndex = int(i);
                break;
            }
        }
        queue.currentTrackID = std::move(current);
        queue.isShuffleEnabled = shuffled;
        return queue;
    }

    LogCapture log;
    QTemporaryDir files;
    ManualClock clock;
    InMemoryKeyValueStore defaults;
    // A settings file in place of `defaults`, when set.
    KeyValueStore *settingsFile = nullptr;
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    // Another keyring in place of `secrets`, when set.
    std::shared_ptr<SecretStore> keyring;
    std::shared_ptr<FakeMediaPlatform> platform = std::make_shared<FakeMediaPlatform>(clock);
    // When set, the program plays through real GStreamer instead of the fake player.
    std::shared_ptr<MediaPlatform> gstreamer;
    std::shared_ptr<FakeUrlOpener> urlOpener = std::make_shared<FakeUrlOpener>();
    std::shared_ptr<AudioDeviceList> audioDevices = std::make_shared<NoOutputDevices>();
    std::function<std::unique_ptr<UpdateChecking>(QUrl, QNetworkAccessManager *)> makeUpdateChecker;
    FakePlexAccountService account;
    std::unique_ptr<AppState> app;
};

} // namespace lunavo::testing
