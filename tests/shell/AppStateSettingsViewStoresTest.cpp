// The settings tab and the Navidrome sign-in form over the real application state: the view
// models drive AppState through the adapter, as the running program does.
#include "app/AppStateFixture.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeSubsonicServer.h"
#include "navidrome/NavidromeService.h"
#include "shell/AppStatePanelViewStores.h"
#include "shell/AppStateSettingsViewStores.h"
#include "shell/UpdateChecker.h"
#include "support/RefusingPort.h"
#include "views/SettingsViews.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <cmath>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

// Fixed list of two outputs, so the tests never depend on the sound devices of the machine. The
// output-device case below selects the second entry by its id, "sink.usb".
class TwoOutputDevices final : public AudioDeviceList {
public:
    std::optional<QList<AudioOutputDevice>> loadOutputDevices() override
    {
        return QList<AudioOutputDevice>{{u"sink.desk"_s, u"Desk Speakers"_s}, {u"sink.usb"_s, u"USB Headset"_s}};
    }
};

// Runs the settings views over a real AppState, with loopback servers in place of Navidrome and
// the update host. A test may prepare stored settings and secrets first, then calls startViews()
// once; the panel and the form are only usable after that. A setting changed through panel() goes
// through the adapter into AppState, and the tests read it back from the live settings, the stored
// profile and the fake player.
class SettingsAdapterTest : public AppStateFixture {
protected:
    // Both replacements have to be in place before start() runs, which is why they are set here
    // and not in startViews().
    SettingsAdapterTest()
    {
        audioDevices = std::make_shared<TwoOutputDevices>();
        // Ignores the URL it is handed and points the checker at the loopback manifest server
        // instead. Ownership goes to the caller with the returned pointer; the raw copy in
        // `checker` is kept because the settings adapter needs the concrete object.
        makeUpdateChecker = [this](QUrl, QNetworkAccessManager *network) {
            QUrl manifest = manifestServer.baseURL();
            manifest.setPath(u"/release.json"_s);
            auto made = std::make_unique<UpdateChecker>(manifest, network, u"1.2"_s, defaults, clock);
            checker = made.get();
            return std::unique_ptr<UpdateChecking>(std::move(made));
        };
    }

    // The order matters: start() creates the application state, the adapter is built over that
    // state and the checker, and the views are built over the adapter.
    void startViews()
    {
        start();
        // Stands in for ending the program. It looks at the profile at the very moment of the
        // call, so only what was saved before quitting is counted. The count is -1 when no profile
        // is stored, which keeps that apart from a stored but empty queue (0).
        stores = std::make_unique<AppStateSettingsViewStores>(*app, checker, [this] {
            const auto stored = storedProfile(profileKey().value_or(QString()));
            savedTracksAtQuit = stored ? int(stored->lastPlayQueue.tracks.size()) : -1;
            ++quits;
        });
        // A fixed US English locale keeps the date text independent of the machine's own settings.
        views = std::make_unique<SettingsViews>(stores.get(), *urlOpener,
                                                QLocale(QLocale::English, QLocale::UnitedStates));
    }
    SettingsPanelModel &panel() { return *views->settingsPanel(); }

    // A Navidrome server signed in from an earlier run, playing one 100 s song.
    void startPlayingFromNavidrome()
    {
        navidrome.onOk(u"ping"_s);
        navidrome.onOk(u"scrobble"_s);
        AppSettings stored;
        stored.mediaSource = ActiveMediaSource::navidrome;
        // The server name, the profile key "navidrome-home" and the secret's account
        // "navidrome.home" belong together. Change one without the others and the start no longer
        // finds a complete sign-in, so the isConfigured() check below fails.
        stored.navidromeConfig = {u"Home"_s, navidrome.baseURL().toString(), std::nullopt, u"ada"_s};
        storeProfile(kProfile, stored);
        storeSecret(u"navidrome.home"_s, u"pw"_s);
        startViews();
        ASSERT_TRUE(app->isConfigured());
        MediaTrack track;
        track.id = u"song-1"_s;
        track.title = u"one"_s;
        track.trackArtist = u"Artist"_s;
        track.albumName = u"Album"_s;
        // 100 s makes percentages easy to read: a tick at 60 is 60 % of the song.
        track.durationMilliseconds = 100'000;
        track.streamURL = QUrl(navidrome.baseURL().toString() + u"/rest/stream?id=song-1"_s);
        app->queueManager().playTracks({track}, std::nullopt);
        // The playability request may come only after some turns of the event loop, so it is
        // answered again on each pass until a player has been made.
        ASSERT_TRUE(waitUntil([&] {
            platform->completePlayability();
            waitUntilIdle();
            return platform->player != nullptr;
        }));
        platform->lastItem()->setStatus(PlayerItemStatus::readyToPlay);
        waitUntilIdle();
    }

    // The player reaches this volume (the loudness of a song is looked up first).
    bool playsAt(float volume)
    {
        // Polls instead of comparing once, because the volume changes only after the lookup. The
        // tolerance of 0.001 absorbs float rounding and still separates the expected levels of
        // about 0.316, 0.501 and 1.
        return waitUntil([&] { return std::abs(platform->player->volume() - volume) < 1e-3f; });
    }

    // The row of `key` in the settings cards, as QML gets it.
    QVariantMap row(const QString &key)
    {
        for (const QVariant &card : panel().cards())
            for (const QVariant &entry : card.toMap().value(u"rows"_s).toList())
                if (entry.toMap().value(u"key"_s) == key)
                    return entry.toMap();
        // An unknown key gives an empty map, so a test can check with isEmpty() that a row is
        // absent.
        return {};
    }
    int itemIndex(const QString &key, const QString &title)
    {
        // Gives -1 when the title is not offered, and also when the row itself is missing, since
        // its list of items is then empty.
        return int(row(key).value(u"items"_s).toStringList().indexOf(title));
    }

    void serveManifest(int status, const QString &version)
    {
        const QJsonObject manifest{{"appName", "Lunavo"},
                                   {"version", version},
                                   {"tag", "v" + version},
                                   {"releaseDate", "2026-12-01"},
                                   {"downloadURL", "https://example.org/lunavo-" + version + ".tar.gz"},
                                   {"pageURL", "https://example.org/releases/" + version}};
        // The handler runs long after this function has returned, so it captures the manifest and
        // the status by value.
        manifestServer.route("GET", "/release.json", [=](const RecordedRequest &, const QRegularExpressionMatch &) {
            return FakeReply::json(QJsonDocument(manifest), status);
        });
    }
    // Runs an update check from the settings panel up to the moment its result would show.
    void runCheckUntilItEnds()
    {
        // The clock moves only by hand. Advancing it before the checker has set its timer would
        // leave that timer waiting forever, so this first waits for a pending timer, or for a
        // check that has already ended.
        ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() > 0 || !panel().isCheckingForUpdates(); }));
        clock.advance(UpdateChecker::kMinimumVisibleCheckDurationMs);
        ASSERT_TRUE(waitUntil([&] { return !panel().isCheckingForUpdates(); }));
    }

    static inline const QString kProfile = u"navidrome-home"_s;
    FakeSubsonicServer navidrome{u"ada"_s, u"pw"_s};
    FakeHttpServer manifestServer;
    // Not owned; null until the factory set in the constructor has run.
    UpdateChecker *checker = nullptr;
    std::unique_ptr<AppStateSettingsViewStores> stores;
    // Declared after `stores`, which it points into, so it is destroyed first.
    std::unique_ptr<SettingsViews> views;
    int quits = 0;
    int savedTracksAtQuit = -1;
};

// The cases share one playing track and run in table order. Some build on the one before: the
// fallback gain is audible only while leveling is still on, and the third case switches it off
// again.
TEST_F(SettingsAdapterTest, EverySettingIsStoredInTheActiveProfileAndActsOnTheRunningTrack)
{
    startPlayingFromNavidrome();
    // A second adapter over the same application state. It makes one of the changes and observes
    // another, so settings have to travel between the two adapters through AppState.
    AppStatePanelViewStores nowPlayingStores(*app);
    // Lives through all the cases, so the single request expected in the panel-position case also
    // shows that no earlier case asked for a new placement.
    QSignalSpy replaced(stores.get(), &AppStateSettingsViewStores::panelPositionChangeRequested);
    // Decibels to linear gain is 10^(dB/20): -6 dB gives about 0.501 and -10 dB about 0.316.
    const float fallback6 = std::pow(10.0f, -6.0f / 20.0f), fallback10 = std::pow(10.0f, -10.0f / 20.0f);

    struct Case {
        const char *name;
        std::function<void()> act;
        // Takes the settings as an argument because it is applied twice, to the live settings and
        // to the profile read back from the user defaults.
        std::function<bool(const AppSettings &)> stored;
        std::function<void()> takesEffect;
    };
    const Case cases[] = {
        {"leveling on: a song without loudness analysis plays at the fallback gain",
         [&] { panel().toggle(u"loudnessLeveling"_s); },
         [](const AppSettings &s) { return s.playback.loudnessLevelingEnabled; },
         [&] { EXPECT_TRUE(playsAt(fallback6)) << platform->player->volume(); }},
        {"fallback gain -10 dB", [&] { panel().choose(u"fallbackGain"_s, itemIndex(u"fallbackGain"_s, u"-10 dB"_s)); },
         [](const AppSettings &s) { return s.playback.fallbackLoudnessGainDecibels == -10; },
         [&] { EXPECT_TRUE(playsAt(fallback10)) << platform->player->volume(); }},
        {"leveling off again: full volume", [&] { panel().toggle(u"loudnessLeveling"_s); },
         [](const AppSettings &s) { return !s.playback.loudnessLevelingEnabled; },
         [&] { EXPECT_TRUE(playsAt(1.0f)) << platform->player->volume(); }},
        {"scrobble threshold 50%: the song played to 60% is scrobbled at once",
         [&] {
             // 60 s of 100 s is still below the threshold in force here. Lowering it to 50 % must
             // then count the song as listened without a further tick.
             platform->player->tick(60);
             waitUntilIdle();
             // A failed ASSERT inside a lambda leaves only the lambda: the threshold would stay
             // unchanged and the loop would go on to the checks of this case.
             ASSERT_FALSE(app->timelineTracker().hasMarkedTrackedTrackListened());
             panel().choose(u"listenedThreshold"_s, itemIndex(u"listenedThreshold"_s, u"50%"_s));
         },
         [](const AppSettings &s) { return s.playback.listenedThresholdPercentage == 50; },
         [&] {
             EXPECT_TRUE(app->timelineTracker().hasMarkedTrackedTrackListened());
             // The mark is set at once, but the request travels over the loopback connection, so
             // its arrival is waited for.
             EXPECT_TRUE(waitUntil([&] { return navidrome.endpointsCalled().contains(u"scrobble"_s); }));
         }},
        {"output device from the now-playing card: switched on the running player",
         [&] { nowPlayingStores.selectAudioOutputDevice(u"sink.usb"_s); },
         [](const AppSettings &s) { return s.playback.selectedAudioOutputDeviceUID == u"sink.usb"_s; },
         [&] {
             EXPECT_EQ(platform->player->audioOutputDeviceUID(), u"sink.usb"_s);
             EXPECT_EQ(platform->playersMade, 1); // the same stream, not a restart
         }},
        {"theme", [&] { panel().choose(u"theme"_s, itemIndex(u"theme"_s, u"Dark"_s)); },
         [](const AppSettings &s) { return s.display.themePreference == AppThemePreference::dark; },
         [&] { EXPECT_EQ(row(u"theme"_s).value(u"label"_s), u"Dark"_s); }},
        {"panel position: stored, then the panel is placed again",
         [&] { panel().choose(u"panelPosition"_s, itemIndex(u"panelPosition"_s, u"Menu Bar Item"_s)); },
         [](const AppSettings &s) { return s.display.panelPosition == PanelPositionPreference::menuBarItem; },
         [&] { EXPECT_EQ(replaced.size(), 1); }},
        {"menu-bar format", [&] { panel().choose(u"secondField"_s, itemIndex(u"secondField"_s, u"Album Name"_s)); },
         [](const AppSettings &s) { return s.display.menuBarFormat.secondField == MenuBarField::albumName; },
         [&] { EXPECT_EQ(app->statusLine(), u"Artist - Album"_s); }},
        {"visible sections", [&] { panel().toggle(u"showPlaylists"_s); },
         [](const AppSettings &s) { return !s.display.sectionVisibility.showPlaylists; },
         [&] { EXPECT_FALSE(nowPlayingStores.sectionVisibility().showPlaylists); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case, so it counts only the announcements this case causes.
        QSignalSpy changed(stores.get(), &SettingsViewStores::changed);
        c.act();
        waitUntilIdle();
        EXPECT_TRUE(c.stored(settings()));
        // Written at once into the profile in the user defaults.
        ASSERT_TRUE(storedProfile(kProfile));
        EXPECT_TRUE(c.stored(*storedProfile(kProfile)));
        // At least one announcement is required; the exact number is left open.
        EXPECT_GT(changed.size(), 0);
        c.takesEffect();
    }
}

TEST_F(SettingsAdapterTest, QuitSavesTheQueueAndTheSettingsBeforeEndingTheProgram)
{
    startPlayingFromNavidrome();
    // A queue change that has not reached the profile yet.
    app->settingsStore().update([](AppSettings &s) { s.lastPlayQueue = LastPlayQueueSettings(); });
    // Shows that the stored queue is really empty before quitting, so the one track counted below
    // can only come from the save that quit() makes.
    ASSERT_TRUE(storedProfile(kProfile)->lastPlayQueue.tracks.isEmpty());
    panel().quit();
    EXPECT_EQ(quits, 1);
    // Recorded inside the quit callback. A save made after the callback would leave 0 here.
    EXPECT_EQ(savedTracksAtQuit, 1);
}

// Attempts run against one application state that starts without a server. The successful one has
// to stay last: after it the application remains configured, and a later failure would no longer
// match the expectation of an unconfigured state.
TEST_F(SettingsAdapterTest, NavidromeFormVerifiesAgainstTheServerAndAppliesTheCheckedPasswordOnce)
{
    FakeSubsonicServer server(u"ada"_s, u"right pass"_s, u"/music"_s);
    server.onOk(u"ping"_s);
    RefusingPort closed;
    startViews();
    // Spans all attempts, unlike the spy on the form, which is made anew for each one.
    QSignalSpy switches(app.get(), &AppState::mediaServiceChanged);

    struct Attempt {
        const char *name;
        QUrl url;
        QString password;
        bool keyringRefuses;
        std::optional<QString> shown; // none: an error of the platform, whatever its words
        bool applied;
    };
    const Attempt attempts[] = {
        {"wrong password: the server's message", server.baseURL(), u"wrong"_s, false, u"Wrong username or password"_s,
         false},
        {"unreachable server", closed.url(), u"right pass"_s, false, std::nullopt, false},
        {"the keyring refuses the password", server.baseURL(), u"right pass"_s, true,
         u"Could not save the password in the system keyring."_s, false},
        {"right password", server.baseURL(), u"right pass"_s, false, u""_s, true},
    };
    for (const Attempt &a : attempts) {
        SCOPED_TRACE(a.name);
        // Set on each pass, so the refusal of the third attempt does not carry over to the fourth.
        secrets->failSaves = a.keyringRefuses;
        NavidromeSignInModel *form = views->openNavidromeForm();
        // The blanks around the name and after the URL below are deliberate: the stored
        // configuration is expected without them.
        form->setServerName(u" Home "_s);
        form->setServerURL(a.url.toString() + u"  "_s);
        form->setUsername(u"ada"_s);
        form->setPassword(a.password);
        QSignalSpy cleared(form, &NavidromeSignInModel::passwordCleared);
        form->connectToServer();
        // Connecting is asynchronous; the form reports it as soon as the press returns, which
        // leaves time to change the password field during the check.
        ASSERT_TRUE(form->isConnecting());
        form->setPassword(u"typed during the check"_s); // the attempt keeps the password of its press
        ASSERT_TRUE(waitUntil([&] { return !form->isConnecting(); }));
        if (a.shown)
            EXPECT_EQ(form->errorMessage(), *a.shown);
        else
            EXPECT_FALSE(form->errorMessage().isEmpty());
        // A failed attempt leaves the password in the field to correct; a success takes it away.
        EXPECT_EQ(cleared.size(), a.applied ? 1 : 0);
        EXPECT_EQ(app->isConfigured(), a.applied);
        // The source stays unspecified after a refused keyring too, although the server had
        // accepted the password by then.
        EXPECT_EQ(settings().mediaSource, a.applied ? ActiveMediaSource::navidrome : ActiveMediaSource::unspecified);
        views->closeNavidromeForm();
    }
    // One ping per attempt that reached the server, each signed with the password of its press.
    EXPECT_EQ(server.endpointsCalled().count(u"ping"_s), 3);
    // Only the successful attempt may replace the media service; the three failures must leave it
    // alone.
    EXPECT_EQ(switches.size(), 1);
    EXPECT_EQ(profileKey(), u"navidrome-home"_s);
    EXPECT_EQ(settings().navidromeConfig,
              (NavidromeServerConfig{u"Home"_s, server.baseURL().toString(), std::nullopt, u"ada"_s}));
    // Neither the text typed during the check nor the wrong password of the first attempt may end
    // up in the keyring.
    EXPECT_EQ(secret(u"navidrome.home"_s), u"right pass"_s);
    EXPECT_NE(qobject_cast<NavidromeService *>(app->mediaService().get()), nullptr);
}

TEST_F(SettingsAdapterTest, SigningOutOfNavidromeKeepsTheServerForTheFormButNotItsPassword)
{
    FakeSubsonicServer server(u"ada"_s, u"pw"_s);
    server.onOk(u"ping"_s);
    startViews();
    const NavidromeServerConfig config{u"Home"_s, server.baseURL().toString(), u"https://music.example.org"_s,
                                       u"ada"_s};
    // waitFor() runs the event loop until the coroutine ends. The result is an optional error, so
    // an empty one means success.
    ASSERT_EQ(QCoro::waitFor(app->configureNavidrome(config, u"pw"_s)), std::nullopt);
    EXPECT_EQ(panel().signOutTitle(), u"Log Out"_s);
    EXPECT_TRUE(panel().canRefreshLibrary());
    EXPECT_TRUE(row(u"server"_s).isEmpty()); // no "Library" card for Navidrome

    panel().signOut();
    EXPECT_FALSE(app->isConfigured());
    EXPECT_EQ(settings().mediaSource, ActiveMediaSource::unspecified);
    // Only the password is deleted. The next check finds the server's configuration still in its
    // profile, and the form opened below is filled from there.
    EXPECT_EQ(secret(u"navidrome.home"_s), std::nullopt);
    EXPECT_EQ(storedProfile(u"navidrome-home"_s)->navidromeConfig, config);

    NavidromeSignInModel *form = views->openNavidromeForm();
    EXPECT_EQ(form->serverName(), config.name);
    EXPECT_EQ(form->serverURL(), config.url);
    EXPECT_EQ(form->publicURL(), *config.publicUrl);
    EXPECT_EQ(form->username(), config.username);
    EXPECT_FALSE(form->isValid()); // the password has to be typed again

    // Local files: the way back to the choice of source.
    app->configureLocalFiles();
    // With local files the same button has another title, and signOut() again ends in the
    // unconfigured state.
    EXPECT_EQ(panel().signOutTitle(), u"Connect Other Services"_s);
    EXPECT_FALSE(panel().showsRefreshButton());
    panel().signOut();
    EXPECT_FALSE(app->isConfigured());
}

TEST_F(SettingsAdapterTest, UpdatesSectionFollowsTheCheckerThroughEachState)
{
    // Has to be stored before the views start, because it plays the part of a date left by an
    // earlier run.
    defaults.setString(QString::fromLatin1(UpdateChecker::kLastCheckDateKey), u"2026-12-14T15:05:00.000Z"_s);
    startViews();
    // A date of an earlier run shows at once, with nothing else.
    EXPECT_EQ(panel().currentVersionDisplay(), u"v1.2"_s);
    // Checks the shape and not the values, so the time zone of the machine does not matter. "Last
    // checked Dec 14, 2026, 3:05 PM" would match.
    const QRegularExpression englishDate(u"^Last checked [A-Z][a-z]{2} \\d{1,2}, \\d{4}, \\d{1,2}:\\d{2}\\s?[AP]M$"_s);
    EXPECT_TRUE(englishDate.match(panel().lastUpdateCheckText()).hasMatch())
        << panel().lastUpdateCheckText().toStdString();
    EXPECT_FALSE(panel().shouldShowUpdateDetails());

    struct Step {
        const char *name;
        int status;
        const char *version;
        bool startFromButton;
        QString checkingText;
        QString resultText;
        bool failure;
        bool download;
    };
    // The order counts: 1.2 equals the running version, 1.3 then becomes the known release, and
    // the failing step expects that release in its checking text.
    const Step steps[] = {
        {"same version", 200, "1.2", true, u"Checking for updates..."_s,
         u"You're up to date with v1.2, released 2026-12-01."_s, false, false},
        {"newer version", 200, "1.3", true, u"Checking for updates..."_s,
         u"Version v1.3 is available, released 2026-12-01."_s, false, true},
        // The button is "Download" now; the next check comes from elsewhere and keeps the release known.
        {"server error after a found update", 500, "1.3", false,
         u"Checking for updates. Latest known release is v1.3."_s, u"Update check failed with HTTP 500."_s, true,
         false},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        serveManifest(step.status, QString::fromLatin1(step.version));
        if (step.startFromButton)
            panel().pressUpdateButton();
        else
            stores->checkForUpdates();
        // The check may not have begun when the call returns, so the texts are read only once it
        // is reported as running.
        ASSERT_TRUE(waitUntil([&] { return panel().isCheckingForUpdates(); }));
        EXPECT_EQ(panel().updateStatusText(), step.checkingText);
        EXPECT_TRUE(panel().shouldShowUpdateDetails());
        // Without a known release the button waits for the check; with one it stays "Download".
        EXPECT_EQ(panel().updateButtonEnabled(), panel().showsDownloadButton());
        runCheckUntilItEnds();
        EXPECT_EQ(panel().updateStatusText(), step.resultText);
        EXPECT_EQ(panel().updateStatusIsFailure(), step.failure);
        // After the server error the download button is gone, even though it was still shown while
        // that check was running.
        EXPECT_EQ(panel().showsDownloadButton(), step.download);
        EXPECT_TRUE(panel().updateButtonEnabled());
        EXPECT_TRUE(englishDate.match(panel().lastUpdateCheckText()).hasMatch());
        if (step.download) {
            panel().pressUpdateButton();
            // The list must hold exactly this one address: pressing the button now opens the
            // download and does not start another check.
            EXPECT_EQ(urlOpener->opened, QList<QUrl>{QUrl(u"https://example.org/lunavo-1.3.tar.gz"_s)});
        }
    }

    // Another locale formats the date its own way.
    SettingsViews german(stores.get(), *urlOpener, QLocale(QLocale::German, QLocale::Germany));
    // The second set of views reads the same last check from the shared adapter; only the locale
    // differs. The pattern expects the day first and a 24-hour time without AM or PM.
    const QString text = german.settingsPanel()->lastUpdateCheckText();
    EXPECT_TRUE(QRegularExpression(u"^Last checked \\d{1,2}\\. \\S+ \\d{4}, \\d{2}:\\d{2}$"_s).match(text).hasMatch())
        << text.toStdString();
}

} // namespace
