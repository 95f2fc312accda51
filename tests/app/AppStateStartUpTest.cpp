/*
 * Starts an AppState over stored settings, stored secrets and fake servers, then checks which
 * media source, profile and backend it settles on and whether the saved play queue comes back. A
 * test first fills the fixture's storage and then calls start(), because start-up decides from
 * what it finds there. Source and profile can be checked right after start(), at least when the
 * secrets answer at once, while library loads and queue restores finish later and have to be
 * waited for. Tests that start the app several times share one storage between rounds, so they put
 * back or clear what the round before left behind.
 */
#include "AppStateFixture.h"
#include "core/Errors.h"
#include "fakes/FakeSubsonicServer.h"
#include "local/LocalService.h"
#include "navidrome/NavidromeService.h"
#include "plex/PlexService.h"
#include "support/Await.h"

#include <QUrlQuery>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

using StartUpTest = AppStateFixture;

TEST_F(StartUpTest, NothingStoredLeavesTheSourceOpenAndTheBackendPlex)
{
    start();
    EXPECT_EQ(settings().mediaSource, ActiveMediaSource::unspecified);
    EXPECT_EQ(profileKey(), std::nullopt);
    // An open source still has a service object behind it, so code calling mediaService() gets a
    // Plex backend, while isConfigured() tells that there is no usable connection yet.
    EXPECT_NE(qobject_cast<PlexService *>(app->mediaService().get()), nullptr);
    EXPECT_EQ(app->context().mediaService(), app->mediaService());
    EXPECT_FALSE(app->isConfigured());
    EXPECT_EQ(app->statusLine(), u"Configure connection"_s);
    EXPECT_EQ(app->statusIconName(), u"pause.fill"_s);
    // Absence can only be checked once pending work has run out; without this wait a request sent
    // a moment later would go unnoticed.
    waitUntilIdle();
    EXPECT_TRUE(account.requests().isEmpty());
    EXPECT_TRUE(app->queueManager().playbackQueue().isEmpty());
}

TEST_F(StartUpTest, LocalSourceRestoresTheSavedQueueAsAPausedPreviewWithoutItsVanishedFiles)
{
    // The false leaves "gone" without a file on disk. It sits between two tracks that exist and is
    // also saved as the current one, so the restore must both close the gap and choose another
    // current track.
    const MediaTrack one = localTrack(u"one"_s), gone = localTrack(u"gone"_s, false), three = localTrack(u"three"_s);
    AppSettings stored;
    stored.mediaSource = ActiveMediaSource::local;
    stored.lastPlayQueue = savedQueue({one, gone, three}, gone.id, true);
    storeProfile(u"local-files"_s, stored);

    start();
    EXPECT_EQ(profileKey(), u"local-files"_s);
    EXPECT_NE(qobject_cast<LocalService *>(app->mediaService().get()), nullptr);
    // This has to be an ASSERT, since the checks below dereference the current track.
    ASSERT_TRUE(queueRestored());
    EXPECT_EQ(queueIDs(), (QStringList{one.id, three.id}));
    ASSERT_TRUE(app->queueManager().currentTrack());
    EXPECT_EQ(app->queueManager().currentTrack()->id, one.id); // the saved current file is gone
    EXPECT_TRUE(app->queueManager().isShuffleEnabled());
    EXPECT_EQ(app->playbackEngine().nowPlaying().trackName, u"one"_s);

    // The preview is waited for separately from the queue: the queue being back does not yet mean
    // that the engine holds a track.
    ASSERT_TRUE(previewPrepared());
    EXPECT_EQ(app->playbackEngine().currentTrack()->id, one.id);
    EXPECT_EQ(app->playbackEngine().playbackState(), PlaybackState::paused);
    // A paused preview may be reached without any platform player, or with one that was never told
    // to play; both count as silent.
    EXPECT_TRUE(!platform->player || platform->player->playCalls == 0);

    // Saved again without the vanished file, in both forms.
    EXPECT_EQ(settings().lastPlayQueue, savedQueue({one, three}, one.id, true));
    // The stored settings above left this path list unset, so both entries were written by the
    // save that followed the restore.
    EXPECT_EQ(settings().localQueue.filePaths, (QStringList{one.id, three.id}));
    EXPECT_EQ(app->statusLine(), u"Artist - one"_s);
}

// The user plays something while the saved queue is still being read: that queue is saved, in
// place of the old one, and from then on an emptied queue is saved too.
TEST_F(StartUpTest, AQueueStartedBeforeTheRestoreIsSavedAsUsual)
{
    const MediaTrack one = localTrack(u"one"_s), two = localTrack(u"two"_s);
    AppSettings stored;
    stored.mediaSource = ActiveMediaSource::local;
    stored.lastPlayQueue = savedQueue({one}, one.id);
    storeProfile(u"local-files"_s, stored);

    start();
    // The rest of the test depends on the restore still being pending here. If the queue were
    // already filled, Next would act on it and the special case would not be reached.
    ASSERT_TRUE(app->queueManager().playbackQueue().isEmpty()) << "the saved queue is read on a worker";
    // Next on a queue that is empty only because it has not been read yet must leave the saved
    // {one} as it is.
    app->advanceToNextTrack();
    EXPECT_EQ(storedProfile(u"local-files"_s)->lastPlayQueue, stored.lastPlayQueue);
    app->playLocalTracks({two});
    EXPECT_EQ(storedProfile(u"local-files"_s)->lastPlayQueue, savedQueue({two}, two.id));
    // This removes the only track. The queue is empty again, as it was at Next, but now by the
    // user's own doing, so this time the emptiness is stored.
    app->removePlayQueueTrack(two.id);
    EXPECT_TRUE(storedProfile(u"local-files"_s)->lastPlayQueue.tracks.isEmpty());
}

TEST_F(StartUpTest, EveryFileGoneEmptiesTheSavedQueueButKeepsTheOlderPathList)
{
    const MediaTrack gone = localTrack(u"gone"_s, false);
    AppSettings stored;
    stored.mediaSource = ActiveMediaSource::local;
    stored.lastPlayQueue = savedQueue({gone}, gone.id);
    stored.localQueue.filePaths = QStringList{gone.id};
    storeProfile(u"local-files"_s, stored);

    start();
    // The playback queue is empty both before and after this restore, so the saved settings are
    // what shows that it has run.
    ASSERT_TRUE(waitUntil([&] { return settings().lastPlayQueue.tracks.isEmpty(); }));
    EXPECT_TRUE(app->queueManager().playbackQueue().isEmpty());
    // When some files survive, the path list is rewritten to the survivors; when none do, it keeps
    // its old entry although the newer saved queue is emptied.
    EXPECT_EQ(settings().localQueue.filePaths, QStringList{gone.id});
    EXPECT_EQ(app->statusLine(), u"Local Files / Files"_s);
}

// A signed-in Plex account with one server, "srv-a". The constructor runs before the test body, so
// a test can still change the account's answers or remove a secret before it calls start().
class PlexStartUpTest : public AppStateFixture {
protected:
    PlexStartUpTest()
    {
        account.resources = QJsonArray{home.resource()};
        account.user = QJsonObject{{"id", 7}, {"username", "alice"}, {"title", "Alice"}};
        storeSecret(QString::fromLatin1(KeychainStore::kPlexTokenAccount), u"account-token-1"_s);
        storeSecret(QString::fromLatin1(KeychainStore::kPlexUsernameAccount), u"alice"_s);
    }
    // Declared after the constructor but initialised before its body runs, which is why
    // home.resource() can be used there.
    FakePlexHome home{u"srv-a"_s, u"Attic"_s};
};

TEST_F(PlexStartUpTest, StoredTokenPicksPlexAndTheAccountProfileLoadsTheLibraryAndRestoresTheQueue)
{
    MediaTrack onServer;
    onServer.id = u"501"_s;
    onServer.title = u"Song"_s;
    onServer.albumName = u"Album"_s;
    // The path is on the fake server, but the token differs from the stored account token, so a
    // restored address that was merely copied back would be noticed.
    onServer.streamURL = QUrl(home.media.baseURL().toString() + u"/library/parts/9/file.flac?X-Plex-Token=old-token"_s);
    // This host is not the Plex server. Adding the account's token here would hand it to an
    // outsider, so the address must come back unchanged.
    onServer.artworkURL = QUrl(u"https://images.example.invalid/cover.jpg"_s);
    AppSettings stored; // an older profile: no source recorded
    stored.server.selectedServerID = u"srv-a"_s;
    stored.lastPlayQueue = savedQueue({onServer}, onServer.id);
    // Stored under "old" on purpose: start-up is expected to end in "plex-alice", named after the
    // stored user name, and to bring the selected server and the queue along.
    storeProfile(u"old"_s, stored);

    start();
    EXPECT_EQ(settings().mediaSource, ActiveMediaSource::plex);
    EXPECT_EQ(profileKey(), u"plex-alice"_s);
    EXPECT_TRUE(app->isConfigured());
    ASSERT_TRUE(queueRestored());
    EXPECT_FALSE(app->libraryStore().libraryLoadError());
    // The title carries the name of the server that answered, so it proves that the library came
    // from "Attic".
    EXPECT_EQ(app->libraryStore().recentlyPlayedAlbums().first().title, u"Played Attic"_s);

    // The restored stream carries the current token again; the outside artwork gets none.
    const MediaTrack restored = app->queueManager().playbackQueue().first();
    EXPECT_EQ(restored.streamURL.query(), u"X-Plex-Token=account-token-1"_s);
    EXPECT_EQ(restored.artworkURL, onServer.artworkURL);
    // What is stored never holds a token.
    const QString savedStream = storedProfile(u"plex-alice"_s)->lastPlayQueue.tracks.first().streamURL;
    EXPECT_FALSE(savedStream.contains(u"X-Plex-Token"_s)) << savedStream.toStdString();
    EXPECT_TRUE(previewPrepared());
}

// A command before the saved queue is back (a media key's Next during the start-up library
// load) finds the queue empty; saving that would leave the restore nothing to bring back.
TEST_F(PlexStartUpTest, CommandsDuringTheStartUpLoadKeepTheSavedQueue)
{
    MediaTrack onServer;
    onServer.id = u"501"_s;
    onServer.title = u"Song"_s;
    onServer.streamURL = QUrl(home.media.baseURL().toString() + u"/library/parts/9/file.flac"_s);
    AppSettings stored;
    stored.mediaSource = ActiveMediaSource::plex;
    stored.server.selectedServerID = u"srv-a"_s;
    stored.lastPlayQueue = savedQueue({onServer}, onServer.id);

    // One command to run in the gap between start() and the restore, with the name that a failure
    // is reported under.
    struct Case {
        const char *name;
        std::function<void(AppState &)> command;
    };
    // The first four call what a user can trigger; the last two enter through the callbacks that
    // take the playback engine, so saving has to be held back on that path too.
    const QList<Case> cases{
        {"Next", [](AppState &app) { app.advanceToNextTrack(); }},
        {"Previous", [](AppState &app) { app.goToPreviousTrack(); }},
        {"Shuffle", [](AppState &app) { app.toggleShuffle(); }},
        {"clear upcoming", [](AppState &app) { app.clearUpcomingPlayQueueTracks(); }},
        {"a track ended", [](AppState &app) { app.playbackEngineDidFinishTrack(&app.playbackEngine()); }},
        {"Next from the desktop", [](AppState &app) { app.playbackEngineDidRequestNextTrack(&app.playbackEngine()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Stored afresh in each round, because the round before ended by saving an empty queue
        // under this same key.
        storeProfile(u"plex-alice"_s, stored);
        start();
        ASSERT_EQ(profileKey(), u"plex-alice"_s);
        // Guards the precondition: with the queue already back, the command would work on a real
        // track and the check after it would mean nothing.
        ASSERT_TRUE(app->queueManager().playbackQueue().isEmpty());
        c.command(*app);
        EXPECT_EQ(storedProfile(u"plex-alice"_s)->lastPlayQueue, stored.lastPlayQueue);
        ASSERT_TRUE(queueRestored());
        EXPECT_EQ(queueIDs(), QStringList{onServer.id});

        // Once the queue is back, an emptied queue is saved as such.
        app->removePlayQueueTrack(onServer.id);
        EXPECT_TRUE(storedProfile(u"plex-alice"_s)->lastPlayQueue.tracks.isEmpty());
        // The app goes first and its leftover work is drained after it, so nothing from this round
        // can touch the profile stored for the next one.
        app.reset();
        waitUntilIdle();
    }
}

// Without a stored user name the start-up load runs in the placeholder profile; the account's
// name arrives while it waits and brings in that account's profile, whose server is then loaded.
TEST_F(PlexStartUpTest, TheAccountNameArrivingDuringTheFirstLoadLoadsThatAccountsChoice)
{
    FakePlexHome basement{u"srv-b"_s, u"Basement"_s};
    account.resources = QJsonArray{home.resource(), basement.resource()};
    // Undoes the user name stored by the constructor but leaves the token: still signed in, only
    // without a name to pick the profile by.
    secrets->remove(QString::fromLatin1(KeychainStore::kDefaultService),
                    QString::fromLatin1(KeychainStore::kPlexUsernameAccount));
    AppSettings named;
    named.mediaSource = ActiveMediaSource::plex;
    named.server.selectedServerID = u"srv-b"_s;
    storeProfile(u"plex-alice"_s, named);
    // The two profiles differ only in the selected server: "srv-b" for alice, "srv-a" for the
    // placeholder. The server that ends up loaded therefore tells whose profile was followed.
    AppSettings placeholder = named;
    placeholder.server.selectedServerID = u"srv-a"_s;
    storeProfile(u"plex-plex-user"_s, placeholder);
    // Two replies are held to fix the order of events: the account's user reply, which brings the
    // name, and a library page of the first server, which keeps the first load unfinished.
    account.holdRequestsTo(u"/api/v2/user"_s);
    const QString homePage = u"/library/sections/3/recentlyViewed"_s;
    home.media.holdRequestsTo(homePage);

    start();
    ASSERT_EQ(profileKey(), u"plex-plex-user"_s);
    // With one request held on each side, the load of "srv-a" is under way and the name has not
    // arrived, which is the moment this test is about.
    ASSERT_TRUE(waitUntil([&] { return home.media.heldCount() == 1 && account.heldCount() == 1; }));
    // The name is released first, so the profile changes while the load of the old server is still
    // waiting for its page.
    account.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return profileKey() == u"plex-alice"_s; }));
    // Holding is switched off before the waiting request is let go; otherwise a later request for
    // the same page would be held again and the load could stall.
    home.media.holdRequestsTo(homePage, false);
    home.media.releaseHeld();

    ASSERT_TRUE(waitUntil([&] { return !app->libraryStore().isLoadingLibrary(); }));
    EXPECT_FALSE(app->libraryStore().libraryLoadError());
    ASSERT_FALSE(app->libraryStore().recentlyPlayedAlbums().isEmpty());
    // The page from "Attic" is answered after the profile change, so a late result of the first
    // load must not replace or stand in for that of "Basement".
    EXPECT_EQ(app->libraryStore().recentlyPlayedAlbums().first().title, u"Played Basement"_s);
    EXPECT_EQ(settings().server.selectedServerID, u"srv-b"_s);
    EXPECT_EQ(app->libraryStore().selectedServerName(), u"Basement"_s);
}

TEST_F(PlexStartUpTest, AFailedLibraryLoadRestoresNothing)
{
    MediaTrack track;
    track.id = u"1"_s;
    track.streamURL = QUrl(u"http://127.0.0.1:1/a.flac"_s);
    AppSettings stored;
    stored.mediaSource = ActiveMediaSource::plex;
    // The account offers only "srv-a", so this selection cannot be resolved and the library load
    // fails.
    stored.server.selectedServerID = u"missing"_s;
    stored.lastPlayQueue = savedQueue({track}, track.id);
    storeProfile(u"plex-alice"_s, stored);

    start();
    ASSERT_TRUE(waitUntil([&] { return app->libraryStore().libraryLoadError().has_value(); }));
    // The error alone does not show that the restore was skipped; letting all work finish first
    // would reveal one that came afterwards.
    waitUntilIdle();
    EXPECT_TRUE(app->queueManager().playbackQueue().isEmpty());
    EXPECT_TRUE(app->libraryStore().shouldPresentInitialLoadFailure());
    EXPECT_EQ(app->statusLine(), u"Select a Plex server in settings to continue."_s);
    EXPECT_EQ(app->statusIconName(), u"arrow.triangle.2.circlepath"_s);
}

TEST_F(StartUpTest, StoredNavidromePasswordPicksNavidromeAndRestoresTheQueueWithFreshSignatures)
{
    FakeSubsonicServer server(u"alice"_s, u"s3cret"_s);
    // Answers the lists that the library load asks for. The single album here is the one counted
    // after the restore.
    server.onOk(u"getAlbumList2"_s,
                {{"albumList2", QJsonObject{{"album", QJsonArray{QJsonObject{{"id", "a1"}, {"name", "First"}}}}}}});
    server.onOk(u"getPlaylists"_s, {{"playlists", QJsonObject{}}});
    server.onOk(u"getGenres"_s, {{"genres", QJsonObject{}}});
    // The two spaces and the exclamation mark are deliberate: they make the secret's key and the
    // profile's key come out differently.
    const NavidromeServerConfig config{u"My Home  Server!"_s, server.baseURL().toString(), std::nullopt, u"alice"_s};
    // In the secret's key both spaces survive as dashes, so "My Home  Server!" gives
    // "my-home--server". The profile key expected below has a single dash there, "my-home-server".
    // The two forms are not interchangeable: a password looked up under the profile's form would
    // not be found.
    storeSecret(u"navidrome.my-home--server"_s, u"s3cret"_s);

    MediaTrack song;
    song.id = u"s1"_s;
    song.title = u"Song"_s;
    song.streamURL
        = QUrl(server.baseURL().toString() + u"/rest/stream?u=alice&t=stale&s=old&v=1.16.1&c=Lunavo&f=json&id=s1"_s);
    AppSettings stored;
    // The server is recorded but no source is, so the choice of Navidrome has to come from finding
    // its password.
    stored.navidromeConfig = config;
    stored.lastPlayQueue = savedQueue({song}, song.id);
    storeProfile(u"old"_s, stored);

    start();
    EXPECT_EQ(settings().mediaSource, ActiveMediaSource::navidrome);
    EXPECT_EQ(profileKey(), u"navidrome-my-home-server"_s);
    EXPECT_EQ(settings().navidromeConfig, config);
    EXPECT_NE(qobject_cast<NavidromeService *>(app->mediaService().get()), nullptr);
    ASSERT_TRUE(queueRestored());
    EXPECT_EQ(app->libraryStore().recentlyAddedAlbums().size(), 1);

    const QUrl restored = app->queueManager().playbackQueue().first().streamURL;
    const QUrlQuery query(restored);
    EXPECT_EQ(query.queryItemValue(u"id"_s), u"s1"_s);
    EXPECT_EQ(query.queryItemValue(u"u"_s), u"alice"_s);
    // The token "stale" and salt "old" belong to an earlier signature. The restored address keeps
    // the song id but must be signed anew from the stored password.
    EXPECT_NE(query.queryItemValue(u"t"_s), u"stale"_s);
    EXPECT_FALSE(query.queryItemValue(u"s"_s).isEmpty());
    EXPECT_FALSE(settings().lastPlayQueue.tracks.first().streamURL.contains(u"t="_s));

    // The password removed outside the program: back to no source, nothing loads.
    server.clearRequests();
    secrets->items.clear();
    // The settings survive the restart and by now name Navidrome as the source; even so, the
    // missing password sends the choice back to unspecified.
    restart();
    EXPECT_EQ(settings().mediaSource, ActiveMediaSource::unspecified);
    EXPECT_NE(qobject_cast<PlexService *>(app->mediaService().get()), nullptr);
    EXPECT_FALSE(app->isConfigured());
    waitUntilIdle();
    EXPECT_TRUE(server.requests().isEmpty());
}

// A Navidrome server that echoes the credentials in its error message (the password as it is or
// percent-encoded, the token and the salt of the request, the whole query): the banner, the status
// line, the log and the sign-in form's check show the message without them.
TEST_F(StartUpTest, AServersMessageEchoingTheCredentialsShowsThemNowhere)
{
    // The space and the slash make the encoded form differ from the plain one:
    // "open%20sesame%2F42". A password of letters alone would make the first two echoes the same.
    const QString password = u"open sesame/42"_s;
    FakeSubsonicServer server(u"alice"_s, password);
    const NavidromeServerConfig config{u"Home"_s, server.baseURL().toString(), std::nullopt, u"alice"_s};
    storeSecret(u"navidrome.home"_s, password);
    AppSettings stored;
    stored.navidromeConfig = config;
    stored.mediaSource = ActiveMediaSource::navidrome;
    storeProfile(u"navidrome-home"_s, stored);

    using Echo = std::function<QString(const FakeSubsonicServer::Request &)>;
    // These are functions of the request because token and salt are known only once the request
    // has arrived.
    const QList<std::pair<const char *, Echo>> echoes{
        {"as it is", [&](const auto &) { return password; }},
        {"percent-encoded", [&](const auto &) { return QString::fromLatin1(QUrl::toPercentEncoding(password)); }},
        {"token and salt",
         [](const FakeSubsonicServer::Request &r) { return r.value(u"t"_s) + u" "_s + r.value(u"s"_s); }},
        {"the whole query", [](const FakeSubsonicServer::Request &r) { return r.rawQuery; }},
    };
    for (const auto &[name, echo] : echoes) {
        SCOPED_TRACE(name);
        // The handler gets its own copy of the echo function, so it does not depend on the loop's
        // variable. The failure travels in the body of a 200 reply, as the Subsonic protocol
        // reports errors, so it is not an HTTP error.
        const auto answer = [echo = echo](const FakeSubsonicServer::Request &r) {
            return FakeSubsonicServer::Reply{200, FakeSubsonicServer::failedBody(40, u"Wrong password "_s + echo(r))};
        };
        // All of these give the same answer, so whichever the library load or the sign-in check
        // asks first meets the echo.
        for (const QString endpoint : {u"getAlbumList2"_s, u"getPlaylists"_s, u"getGenres"_s, u"ping"_s})
            server.on(endpoint, answer);
        // Log and requests are emptied before the restart, so the single "Load failed" line and
        // the tokens gathered below belong to this round alone.
        LogCapture::clear();
        server.clearRequests();
        restart();
        ASSERT_EQ(settings().mediaSource, ActiveMediaSource::navidrome);
        ASSERT_TRUE(waitUntil([&] { return app->libraryStore().libraryLoadError().has_value(); }));
        waitUntilIdle();

        // Stays empty if the check wrongly succeeds, and the test for "Wrong password " then
        // fails.
        QString signInError;
        try {
            awaitTask(app->verifyNavidromeConnection(config, password));
        } catch (const std::exception &error) {
            signInError = describeError(error);
        }
        // "sesame" is listed by itself to catch a redaction that removes only part of the
        // password.
        QStringList secrets{password, QString::fromLatin1(QUrl::toPercentEncoding(password)), u"sesame"_s};
        for (const FakeSubsonicServer::Request &request : server.requests())
            secrets << request.value(u"t"_s) << request.value(u"s"_s);
        // Three fixed entries plus a token and a salt per request: 3 + 2 * 2 = 7, so at least two
        // requests must have been recorded. Without this, the search below could pass with no
        // token or salt to look for.
        ASSERT_GE(secrets.size(), 7);
        const QString banner = app->libraryStore().libraryLoadError()->message;
        for (const QString &shown : {banner, signInError}) {
            EXPECT_TRUE(shown.startsWith(u"Wrong password "_s)) << shown.toStdString();
            // The marker shows that something was cut out of the server's text, rather than the
            // whole text being replaced by a general message.
            EXPECT_TRUE(shown.contains(u"<redacted>"_s)) << shown.toStdString();
        }
        const QStringList lines = LogCapture::lines();
        EXPECT_EQ(LogCapture::matching(u"Load failed: "_s), QStringList{u"Load failed: "_s + banner});
        EXPECT_EQ(app->statusLine(), banner);
        // Case is ignored so that an encoded password is found with lower-case digits too, as in
        // "%2f" for "%2F".
        for (const QString &secret : secrets) {
            EXPECT_FALSE(banner.contains(secret, Qt::CaseInsensitive)) << banner.toStdString();
            EXPECT_FALSE(app->statusLine().contains(secret, Qt::CaseInsensitive)) << app->statusLine().toStdString();
            EXPECT_FALSE(signInError.contains(secret, Qt::CaseInsensitive)) << signInError.toStdString();
            for (const QString &line : lines)
                EXPECT_FALSE(line.contains(secret, Qt::CaseInsensitive)) << line.toStdString();
        }
    }
}

// The keychain read off the main thread (as with a real keyring) settles the same source,
// profile and backend as one that answers at once; until then the tray shows
// "Initializing..." and the stored source stands. Local files wait for nothing.
TEST_F(StartUpTest, SecretsReadOffTheMainThreadSettleAsSecretsReadAtOnce)
{
    const NavidromeServerConfig navidrome{u"Home"_s, u"http://127.0.0.1:1"_s, std::nullopt, u"alice"_s};
    struct Case {
        const char *name;
        ActiveMediaSource storedSource;
        QHash<QString, QString> secrets;
    };
    // No expected result is written here: the run with immediate answers supplies it, and the
    // delayed run has to reach the same. The stored source and the secrets vary; the Navidrome
    // server is recorded in every case, including those for Plex and local files.
    const Case cases[] = {
        {"older profile, Plex token",
         ActiveMediaSource::unspecified,
         {{u"plex.default"_s, u"token-1"_s}, {u"plex.username"_s, u"alice"_s}}},
        {"older profile, Navidrome password", ActiveMediaSource::unspecified, {{u"navidrome.home"_s, u"pw"_s}}},
        {"Navidrome with its password", ActiveMediaSource::navidrome, {{u"navidrome.home"_s, u"pw"_s}}},
        {"Navidrome without a password", ActiveMediaSource::navidrome, {}},
        {"Plex without a token", ActiveMediaSource::plex, {}},
        {"nothing stored", ActiveMediaSource::unspecified, {}},
        {"local files", ActiveMediaSource::local, {{u"plex.default"_s, u"token-1"_s}}},
    };
    // What start-up settles, without anything a library load would add. The backend is kept as a
    // class name because each start may have a different service object, and the defaulted
    // comparison covers all five fields.
    struct Outcome {
        ActiveMediaSource source;
        std::optional<QString> profile;
        QString backend;
        bool configured;
        bool signedIn;
        bool operator==(const Outcome &) const = default;
    };
    // Reads the app as it is at the moment of the call, so the same lambda serves both runs and
    // can be polled while the second one settles.
    const auto outcome = [&] {
        return Outcome{settings().mediaSource, profileKey(),
                       QString::fromLatin1(app->mediaService()->metaObject()->className()), app->isConfigured(),
                       app->authService().authToken().has_value()};
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Outcome> atOnce;
        // The immediate run must come first, since its outcome is what the delayed run is compared
        // with.
        for (const bool answersAtOnce : {true, false}) {
            // The old app is destroyed and its work drained before the storage is replaced, so
            // that it cannot write its settings into the new run's storage.
            app.reset();
            waitUntilIdle();
            defaults = InMemoryKeyValueStore();
            secrets->items.clear();
            for (auto it = c.secrets.begin(); it != c.secrets.end(); ++it)
                storeSecret(it.key(), it.value());
            // Has to be set before start(), which is when the secrets are asked for.
            secrets->atOnce = answersAtOnce;
            AppSettings stored;
            stored.mediaSource = c.storedSource;
            stored.navidromeConfig = navidrome;
            storeProfile(u"old"_s, stored);

            start();
            if (answersAtOnce) {
                // Taken without any waiting: with immediate answers, the source, profile and
                // backend are settled when start() returns.
                atOnce = outcome();
                continue;
            }
            if (c.storedSource == ActiveMediaSource::local) {
                EXPECT_EQ(outcome().source, ActiveMediaSource::local) << "local files wait for nothing";
                EXPECT_NE(app->statusLine(), QString());
            } else {
                EXPECT_EQ(app->statusLine(), QString());
                EXPECT_EQ(app->statusIconName(), u"arrow.triangle.2.circlepath"_s);
                // Until the secrets arrive, only the stored source counts. "Plex without a token"
                // therefore passes as configured for the moment, while an unspecified source does
                // not.
                EXPECT_EQ(app->isConfigured(), c.storedSource != ActiveMediaSource::unspecified);
                EXPECT_EQ(profileKey(), u"old"_s);
            }
            // The status line must be filled as well, because the outcome alone could match while
            // the secrets are still being read and the line is empty.
            EXPECT_TRUE(waitUntil([&] { return outcome() == *atOnce && !app->statusLine().isEmpty(); }))
                << "settled as " << int(outcome().source) << " " << outcome().backend.toStdString();
        }
    }
}

} // namespace
