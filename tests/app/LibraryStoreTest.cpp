/*
 * Runs LibraryStore against two fake Plex servers, and against stub, Navidrome and local backends,
 * to check what a load publishes, saves and logs. A load takes the saved server and library ids
 * from the settings, asks the account for its servers, then the chosen server for its libraries
 * and home page, and publishes the outcome together with a loading flag and message. Many tests
 * hold one of these requests, change the choice, the source or the store itself while the load
 * waits, and then release the answer. They expect a load overtaken in this way to publish nothing
 * stale and still to end its loading state.
 */
#include "PlexLibraryFixture.h"
#include "core/Errors.h"
#include "fakes/StubMediaService.h"
#include "local/LocalService.h"
#include "navidrome/NavidromeService.h"
#include "playback/Completion.h"
#include "support/Await.h"

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

// The store, the settings and the Plex service share state: the store reads the active service and
// the settings through the context, so a test changes either one and the next call on the store
// sees it. The constructor makes Plex the active service but starts no load.
class LibraryStoreTest : public ::testing::Test {
protected:
    LibraryStoreTest()
    {
        settings->switchProfile(u"plex-alice"_s);
        // The order counts for nothing in the choice of server: without a saved id the store asks
        // for one instead of taking the first listed.
        account.resources = QJsonArray{first.resource(), second.resource()};
        context.setMediaService(plex);
    }

    // Writes both ids in one update, so a load never sees the new server paired with the old
    // library. Passing nullopt clears that id.
    void saveSelection(std::optional<QString> server, std::optional<QString> library)
    {
        settings->update([&](AppSettings &s) {
            s.server.selectedServerID = server;
            s.server.selectedLibraryID = library;
        });
    }
    const ServerSettings &saved() const { return settings->settings().server; }
    // Follows the loading flag alone. A finished load may have failed, so tests that wait on it
    // also check the content or the error.
    bool idle() const { return !store.isLoadingLibrary(); }

    LogCapture log;
    QNetworkAccessManager manager;
    FakePlexAccountService account;
    FakePlexHome first{u"srv-a"_s, u"Attic"_s};
    FakePlexHome second{u"srv-b"_s, u"Basement"_s};
    // The members from here on depend on their order: the settings keep using the key-value store,
    // the Plex service takes the manager, the token and the account's address, and the store takes
    // the context. The store comes last so that it is built after all of them and destroyed before
    // them.
    InMemoryKeyValueStore defaults;
    std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>(defaults);
    std::shared_ptr<FixedPlexToken> token = std::make_shared<FixedPlexToken>();
    std::shared_ptr<PlexService> plex = std::make_shared<PlexService>(&manager, token, account.baseURL());
    StoreContext context{nullptr, settings};
    LibraryStore store{context};
};

TEST_F(LibraryStoreTest, StartUpLoadResolvesTheSavedServerAndLibraryAndPublishesTheHomePage)
{
    saveSelection(u"srv-b"_s, u"3"_s);
    QStringList messages;
    QObject::connect(&store, &LibraryStore::currentLoadingMessageChanged,
                     [&] { messages.append(store.currentLoadingMessageText()); });

    awaitTask(store.reloadPlexData());

    // The whole load shows one message and then clears it; a step that set its own text would add
    // an entry here.
    EXPECT_EQ(messages, (QStringList{u"Reloading Plex data"_s, QString()}));
    EXPECT_TRUE(idle());
    EXPECT_FALSE(store.libraryLoadError());
    EXPECT_EQ(store.availableServers().size(), 2);
    EXPECT_EQ(store.availableLibraries().size(), 2);
    EXPECT_EQ(store.selectedServerName(), u"Basement"_s);
    EXPECT_EQ(store.selectedLibraryTitle(), u"Music"_s);
    EXPECT_EQ(plex->selectedServer()->id, u"srv-b"_s);
    EXPECT_EQ(plex->selectedLibrary()->id, u"3"_s);
    ASSERT_EQ(store.recentlyPlayedAlbums().size(), 1);
    EXPECT_EQ(store.recentlyPlayedAlbums().first().title, u"Played Basement"_s);
    EXPECT_EQ(store.stations().size(), 2);
    EXPECT_TRUE(store.hasExistingContent());
    EXPECT_FALSE(store.shouldPromptForServerSelection());
    EXPECT_EQ(LogCapture::matching(u"Loaded"_s),
              QStringList{u"Loaded 1 recent played, 1 recent added, 2 playlists, 2 stations"_s});
    EXPECT_EQ(LogCapture::matching(u"Library load completed"_s).size(), 1);
    // The choice is Basement, so Attic must not be asked for anything, although the account lists
    // it too.
    EXPECT_TRUE(first.media.requests().isEmpty());
}

TEST_F(LibraryStoreTest, MissingSavedServerAsksForAChoiceAndAFirstFailureOpensThePanel)
{
    // A saved server the account no longer lists, and no choice at all: both end the same way.
    for (const std::optional<QString> &savedServer : {std::optional<QString>(u"gone"_s), std::optional<QString>()}) {
        SCOPED_TRACE(savedServer.value_or(u"none"_s).toStdString());
        saveSelection(savedServer, u"3"_s);
        // The first pass leaves this flag set, so it is cleared here; otherwise the second pass
        // would find it true without the load having done anything.
        store.setShouldPresentInitialLoadFailure(false);
        awaitTask(store.reloadPlexData());
        ASSERT_TRUE(store.libraryLoadError());
        EXPECT_EQ(store.libraryLoadError()->message, u"Select a Plex server in settings to continue."_s);
        EXPECT_EQ(store.libraryLoadError()->recoveryActions,
                  (QList{LibraryLoadError::RecoveryAction::serverSelection,
                         LibraryLoadError::RecoveryAction::dismiss}));
        // The library id goes along with the server id: "3" was saved for a server that is no
        // longer chosen and means nothing without it.
        EXPECT_EQ(saved(), ServerSettings());
        EXPECT_EQ(store.availableServers().size(), 2);
        EXPECT_TRUE(store.availableLibraries().isEmpty());
        EXPECT_TRUE(store.shouldPresentInitialLoadFailure());
        EXPECT_TRUE(store.shouldPromptForServerSelection());
        EXPECT_EQ(store.selectedServerName(), std::nullopt);
        EXPECT_TRUE(idle());
    }

    // Choosing a server loads its libraries and the first one's home page.
    store.selectServer(u"srv-a"_s);
    // The id is saved before selectServer() returns. The library id follows later, once the
    // server's list has arrived and its first entry has been taken.
    EXPECT_EQ(saved().selectedServerID, u"srv-a"_s);
    ASSERT_TRUE(waitUntil([&] { return idle() && store.hasExistingContent(); }));
    EXPECT_EQ(saved().selectedLibraryID, u"3"_s);
    EXPECT_FALSE(store.libraryLoadError());
    EXPECT_FALSE(store.shouldPromptForServerSelection());
    EXPECT_EQ(store.recentlyPlayedAlbums().first().title, u"Played Attic"_s);

    // A refresh that succeeds clears the initial-failure flag.
    store.setShouldPresentInitialLoadFailure(true);
    store.refreshServersAndLibraries();
    ASSERT_TRUE(waitUntil([&] { return idle() && !store.shouldPresentInitialLoadFailure(); }));
}

TEST_F(LibraryStoreTest, AServerSwitchOvertakenByANewerChoicePublishesNothingAndStillEndsTheLoadingLine)
{
    saveSelection(u"srv-a"_s, u"3"_s);
    awaitTask(store.reloadPlexData());
    ASSERT_TRUE(idle());

    // Basement's library list is held; Attic is chosen again before it arrives.
    second.media.holdRequestsTo(u"/library/sections"_s);
    store.selectServer(u"srv-b"_s);
    // Waiting for the held request proves that the switch has got as far as the library list, so
    // the next choice overtakes it in the middle and not before it began.
    ASSERT_TRUE(waitUntil([&] { return second.media.heldCount() == 1; }));
    EXPECT_EQ(store.currentLoadingMessageText(), u"Switching server"_s);
    first.media.holdRequestsTo(u"/library/sections"_s);
    store.selectServer(u"srv-a"_s);
    ASSERT_TRUE(waitUntil([&] { return first.media.heldCount() == 1; }));

    // The stale answer arrives while the newer switch runs: it changes nothing.
    second.media.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return second.media.requestsTo(u"/library/sections"_s).size() == 1; }));
    // The request being recorded does not mean its answer has been handled, so the event loop runs
    // once more to let the stale switch go on before the checks.
    QCoreApplication::processEvents();
    EXPECT_TRUE(store.isLoadingLibrary());
    EXPECT_TRUE(store.availableLibraries().isEmpty());

    first.media.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_EQ(saved().selectedServerID, u"srv-a"_s);
    EXPECT_EQ(store.availableLibraries().size(), 2);
    // Two switches ran and one line was logged: the overtaken one reports no completion.
    EXPECT_EQ(LogCapture::matching(u"Server switch completed"_s).size(), 1);

    // A switch whose choice is cleared while it waits, with no newer load to end the frame.
    second.media.holdRequestsTo(u"/library/sections"_s);
    store.selectServer(u"srv-b"_s);
    ASSERT_TRUE(waitUntil([&] { return second.media.heldCount() == 1; }));
    // The settings are changed directly, not through selectServer(), so no newer load starts. The
    // waiting switch has to notice that its choice is gone and lower the flag itself.
    saveSelection(std::nullopt, std::nullopt);
    second.media.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_EQ(store.currentLoadingMessage(), std::nullopt);
    EXPECT_TRUE(store.availableLibraries().isEmpty());
}

// Another settings profile comes in while a load waits (the account's name arrived after the
// sign-in): its saved choice is loaded, or its lack of one reported, instead of nothing at all.
TEST_F(LibraryStoreTest, ALoadWhoseChoiceAnotherProfileReplacesStartsOverOnTheNewChoice)
{
    struct Case {
        QString heldPath;
        std::optional<QString> profileServer;
    };
    // The first two cases stop the load at its home page and at its library list, to show that
    // both waits are followed by a check of the choice. The third brings in a profile without a
    // server, which has to end in the error and not in silence.
    const QList<Case> cases{{u"/library/sections/3/recentlyViewed"_s, u"srv-b"_s},
                            {u"/library/sections"_s, u"srv-b"_s},
                            {u"/library/sections/3/recentlyViewed"_s, std::nullopt}};
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.heldPath.toStdString() + " / " + c.profileServer.value_or(u"none"_s).toStdString());
        // Each pass begins from the same profile, choice and empty content, since the store and
        // settings are shared and the pass before left another profile active.
        settings->switchProfile(u"plex-alice"_s);
        saveSelection(u"srv-a"_s, u"3"_s);
        store.resetContent();
        first.media.holdRequestsTo(c.heldPath);
        bool done = false;
        // The lambda captures nothing and takes pointers instead: parameters are copied into the
        // coroutine's frame, while captures would stay in the lambda object, which the coroutine
        // may outlive. The flag tells when the load has really returned, which the loading flag
        // alone would not show.
        auto runner = [](LibraryStore *s, bool *flag) -> QCoro::Task<> {
            co_await s->reloadPlexData();
            *flag = true;
        };
        runner(&store, &done);
        ASSERT_TRUE(waitUntil([&] { return first.media.heldCount() == 1; }));

        AppSettings seed = settings->settings();
        // The new profile differs from the old one in its server choice alone, so whatever the
        // load does next comes from that choice. The library is left open and has to be resolved
        // to "3" from Basement's list.
        seed.server = ServerSettings{c.profileServer, std::nullopt};
        settings->switchProfile(u"plex-account-%1"_s.arg(i), seed);
        first.media.releaseHeld();
        // Held answers are let go first and holding is switched off after. A hold on the library
        // list left over from the second case would stop the third one there, before it reached
        // its own held path.
        first.media.holdRequestsTo(c.heldPath, false);
        ASSERT_TRUE(waitUntil([&] { return done; }));

        EXPECT_TRUE(idle());
        EXPECT_EQ(store.currentLoadingMessage(), std::nullopt);
        if (c.profileServer) {
            EXPECT_FALSE(store.libraryLoadError());
            ASSERT_EQ(store.recentlyPlayedAlbums().size(), 1);
            EXPECT_EQ(store.recentlyPlayedAlbums().first().title, u"Played Basement"_s);
            EXPECT_EQ(saved().selectedServerID, u"srv-b"_s);
            EXPECT_EQ(saved().selectedLibraryID, u"3"_s);
        } else {
            ASSERT_TRUE(store.libraryLoadError());
            EXPECT_EQ(store.libraryLoadError()->message, u"Select a Plex server in settings to continue."_s);
            EXPECT_TRUE(store.shouldPresentInitialLoadFailure());
            EXPECT_FALSE(store.hasExistingContent());
        }
    }
}

TEST_F(LibraryStoreTest, ALoadOvertakenByAnotherSourcePublishesAndSavesNothing)
{
    struct Case {
        QString heldPath;
        std::optional<QString> savedLibrary;
    };
    // The first case has no saved library, so a late answer that still saved one would show up as
    // "3" in place of nothing. The second has the library settled and waits for the home page.
    const QList<Case> cases{{u"/library/sections"_s, std::nullopt}, {u"/library/sections/3/recentlyViewed"_s, u"3"_s}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.heldPath.toStdString());
        context.setMediaService(plex);
        store.resetContent();
        saveSelection(u"srv-b"_s, c.savedLibrary);
        // The log is kept across the cases, so the count is taken before the load and compared
        // after it, not checked against zero.
        const qsizetype completed = LogCapture::matching(u"Library load completed"_s).size();
        second.media.holdRequestsTo(c.heldPath);
        bool done = false;
        auto runner = [](LibraryStore *s, bool *flag) -> QCoro::Task<> {
            co_await s->reloadPlexData();
            *flag = true;
        };
        runner(&store, &done);
        ASSERT_TRUE(waitUntil([&] { return second.media.heldCount() == 1; }));

        // Local files are chosen while the answer is on its way.
        context.setMediaService(std::make_shared<LocalService>());
        // The source is changed before the content is reset, so the waiting load finds both done
        // when its answer arrives. The empty lists checked below then show that it wrote nothing
        // back.
        store.resetContent();
        second.media.releaseHeld();
        second.media.holdRequestsTo(c.heldPath, false);
        ASSERT_TRUE(waitUntil([&] { return done; }));

        EXPECT_TRUE(idle());
        EXPECT_EQ(store.currentLoadingMessage(), std::nullopt);
        EXPECT_FALSE(store.libraryLoadError());
        EXPECT_TRUE(store.availableServers().isEmpty());
        EXPECT_TRUE(store.availableLibraries().isEmpty());
        EXPECT_FALSE(store.hasExistingContent());
        EXPECT_EQ(saved().selectedLibraryID, c.savedLibrary);
        EXPECT_EQ(LogCapture::matching(u"Library load completed"_s).size(), completed);
    }
}

TEST_F(LibraryStoreTest, AStoreClosedWhileALoadWaitsLetsTheLoadEndAndTouchesNothingMore)
{
    // Gathers the lines a load logs as it moves along. They are compared before and after the
    // store is closed, so a load that carried on past its wait would add to them.
    const auto progress = [] {
        return LogCapture::matching(u"Found"_s) + LogCapture::matching(u"Using"_s) + LogCapture::matching(u"Loaded"_s)
            + LogCapture::matching(u"Library load completed"_s);
    };
    // Waiting for the server's sections, then for the section's home page.
    for (const QString &heldPath : {u"/library/sections"_s, u"/library/sections/3/recentlyViewed"_s}) {
        SCOPED_TRACE(heldPath.toStdString());
        saveSelection(u"srv-a"_s, std::nullopt);
        // A store of its own, because the test has to destroy it while the fixture's store,
        // settings and servers live on.
        auto closing = std::make_unique<LibraryStore>(context);
        first.media.holdRequestsTo(heldPath);
        bool done = false;
        auto runner = [](LibraryStore *s, bool *flag) -> QCoro::Task<> {
            co_await s->reloadPlexData();
            *flag = true;
        };
        runner(closing.get(), &done);
        ASSERT_TRUE(waitUntil([&] { return first.media.heldCount() == 1; }));
        const QStringList logged = progress();
        // Read while the request is held, not before the load: by the time the home page is asked
        // for, the library may already have been resolved and saved, and that is not what this
        // test rules out.
        const auto savedLibrary = saved().selectedLibraryID;

        // The store goes while its coroutine is still suspended, so when the answer resumes it,
        // the coroutine must not touch the store's members.
        closing.reset();
        first.media.releaseHeld();
        first.media.holdRequestsTo(heldPath, false);
        ASSERT_TRUE(waitUntil([&] { return done; }));
        EXPECT_EQ(progress(), logged);
        EXPECT_EQ(saved().selectedLibraryID, savedLibrary);
    }
}

TEST_F(LibraryStoreTest, FailuresKeepWhatIsShownAndPublishTheError)
{
    saveSelection(u"srv-a"_s, std::nullopt);
    awaitTask(store.reloadPlexData());
    ASSERT_TRUE(store.hasExistingContent());

    // The home page fails after the selection was resolved: the choice is saved, the old page stays.
    first.media.setReply(u"/library/sections/3/recentlyAdded"_s, FakeReply::html(500, "<html>oops</html>"));
    store.refreshCurrentLibraryContent();
    ASSERT_TRUE(waitUntil([&] { return idle() && store.libraryLoadError().has_value(); }));
    EXPECT_EQ(store.libraryLoadError()->message, u"Plex returned an invalid response."_s);
    // A failed refresh with a page on show reports its error but leaves this flag down; the failed
    // reload further below raises it.
    EXPECT_FALSE(store.shouldPresentInitialLoadFailure());
    EXPECT_EQ(store.recentlyPlayedAlbums().first().title, u"Played Attic"_s);
    EXPECT_EQ(saved().selectedLibraryID, u"3"_s);

    // A server without music libraries.
    second.media.sections = QJsonArray{};
    saveSelection(u"srv-b"_s, u"3"_s);
    awaitTask(store.reloadPlexData());
    ASSERT_TRUE(store.libraryLoadError());
    EXPECT_EQ(store.libraryLoadError()->message, u"Plex returned an invalid response."_s);
    EXPECT_EQ(LogCapture::matching(u"Found 0 library/libraries"_s).size(), 1);
    EXPECT_TRUE(store.shouldPresentInitialLoadFailure());
}

TEST_F(LibraryStoreTest, SelectingALibraryTheServerLacksLoadsAndSavesItsFirstLibrary)
{
    // Library "4" has no recently played albums, so albums appearing later can only come from
    // another library's page.
    saveSelection(u"srv-a"_s, u"4"_s);
    awaitTask(store.reloadPlexData());
    ASSERT_EQ(store.selectedLibraryTitle(), u"Spoken Word"_s);
    EXPECT_TRUE(store.recentlyPlayedAlbums().isEmpty());

    store.selectLibrary(u"404"_s);
    // The flag alone could be read too early or after a failure. Waiting for albums as well shows
    // that the fallback to library "3" has been loaded.
    ASSERT_TRUE(waitUntil([&] { return idle() && !store.recentlyPlayedAlbums().isEmpty(); }));
    EXPECT_EQ(saved().selectedLibraryID, u"3"_s);

    // Choosing the saved server or library again does nothing.
    const int writes = defaults.writes;
    store.selectServer(u"srv-a"_s);
    store.selectLibrary(u"3"_s);
    EXPECT_EQ(defaults.writes, writes);
    EXPECT_FALSE(store.isLoadingLibrary());
}

TEST_F(LibraryStoreTest, WithoutAnAccountTokenNothingLoads)
{
    // Without a token the load returns before its first request and first log line, and sets no
    // error.
    token->token.reset();
    awaitTask(store.reloadPlexData());
    EXPECT_TRUE(account.requests().isEmpty());
    EXPECT_TRUE(LogCapture::lines().isEmpty());
    EXPECT_FALSE(store.isLoadingLibrary());
}

// A backend with fixed lists whose home page fails.
class FailingHome final : public StubMediaService {
public:
    FailingHome()
    {
        // The lists are set at construction, so they can be published without a request, whatever
        // becomes of the home page.
        setAvailableServers({MediaServer{u"nav"_s, u"Navi"_s, std::nullopt, QUrl(u"http://127.0.0.1:1"_s)}});
        setAvailableLibraries({MediaMusicLibrary{u"all"_s, u"Everything"_s, std::nullopt}});
    }
};

TEST_F(LibraryStoreTest, GenericLoadPublishesTheServiceListsEvenWhenTheHomePageFails)
{
    context.setMediaService(std::make_shared<FailingHome>());
    awaitTask(store.reloadData());
    EXPECT_EQ(store.availableServers().size(), 1);
    EXPECT_EQ(store.availableLibraries().first().title, u"Everything"_s);
    EXPECT_TRUE(store.libraryLoadError());
    EXPECT_TRUE(store.shouldPresentInitialLoadFailure());
    EXPECT_TRUE(idle());
    EXPECT_EQ(store.currentLoadingMessage(), std::nullopt);

    // Resetting empties the lists and the error but leaves a running load's flag alone.
    store.setIsLoadingLibrary(true);
    store.resetContent();
    EXPECT_TRUE(store.availableServers().isEmpty());
    EXPECT_FALSE(store.libraryLoadError());
    EXPECT_FALSE(store.shouldPresentInitialLoadFailure());
    EXPECT_TRUE(store.isLoadingLibrary());
}

// A backend whose home page answers when the test opens its gate, one gate a request.
class HeldHome final : public StubMediaService {
public:
    QCoro::Task<MediaHomeContent> fetchHomeContent(int) override
    {
        const Completion<bool> gate;
        // The gate is stored before the wait, so the test finds it as soon as the call that
        // started the load returns. The copy in the list and the awaited one share their state:
        // resolving the first resumes the second.
        gates.append(gate);
        co_await gate;
        co_return MediaHomeContent{};
    }
    QList<Completion<bool>> gates;
};

TEST_F(LibraryStoreTest, TheLoadingFlagStaysUpUntilTheLastLoadOrPlayRequestEnds)
{
    auto home = std::make_shared<HeldHome>();
    context.setMediaService(home);

    // A load that ends while a play request runs takes its message along, not the flag.
    store.beginPlaybackLoad();
    // The task is kept so the load can be followed to its end; inside this test the names first
    // and second hide the fixture's two servers. The load runs up to its gate before reloadData()
    // returns, which is why the gate is there on the next line.
    auto first = store.reloadData();
    ASSERT_EQ(home->gates.size(), 1);
    EXPECT_EQ(store.currentLoadingMessage(), u"Loading content"_s);
    home->gates[0].resolve(true);
    EXPECT_TRUE(store.isLoadingLibrary());
    EXPECT_EQ(store.currentLoadingMessage(), std::nullopt);
    store.endPlaybackLoad();
    EXPECT_FALSE(store.isLoadingLibrary());

    // An end without a running play request counts against none that begins later.
    store.endPlaybackLoad();
    store.beginPlaybackLoad();
    EXPECT_TRUE(store.isLoadingLibrary());
    store.endPlaybackLoad();
    EXPECT_FALSE(store.isLoadingLibrary());

    // Of two loads the older ends first: the newer keeps the flag and the message.
    auto second = store.reloadData();
    auto third = store.reloadData();
    ASSERT_EQ(home->gates.size(), 3);
    // Gate 0 was used by the load above, so gate 1 belongs to the older of these two loads and
    // gate 2 to the newer.
    home->gates[1].resolve(true);
    EXPECT_TRUE(store.isLoadingLibrary());
    EXPECT_EQ(store.currentLoadingMessage(), u"Loading content"_s);
    home->gates[2].resolve(true);
    EXPECT_FALSE(store.isLoadingLibrary());
    EXPECT_EQ(store.currentLoadingMessage(), std::nullopt);
}

TEST_F(LibraryStoreTest, SelectionNamesFollowTheActiveSource)
{
    // Navidrome: the first published server and library, none before the first load.
    auto navidrome = std::make_shared<NavidromeService>(NavidromeServerConfig{u"Home"_s, u"http://127.0.0.1:1"_s,
                                                                              std::nullopt, u"alice"_s},
                                                        u"pw"_s, &manager);
    context.setMediaService(navidrome);
    EXPECT_EQ(store.selectedServerName(), std::nullopt);
    EXPECT_EQ(store.selectedLibraryTitle(), std::nullopt);
    // The lists are filled by hand, so the names are checked without a request to a Navidrome
    // server.
    store.setAvailableServers({MediaServer{u"n"_s, u"Home"_s, std::nullopt, QUrl()}});
    store.setAvailableLibraries({MediaMusicLibrary{u"l"_s, u"All Music"_s, std::nullopt}});
    EXPECT_EQ(store.selectedServerName(), u"Home"_s);
    EXPECT_EQ(store.selectedLibraryTitle(), u"All Music"_s);

    // Local files: fixed names whatever the lists hold; refreshes do nothing.
    context.setMediaService(std::make_shared<LocalService>());
    EXPECT_EQ(store.selectedServerName(), u"Local Files"_s);
    EXPECT_EQ(store.selectedLibraryTitle(), u"Files"_s);
    store.refreshCurrentLibraryContent();
    store.refreshServersAndLibraries();
    // Gives a load that was wrongly queued the chance to start before the flag is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(store.isLoadingLibrary());

    // Plex with a chosen server but no libraries yet.
    context.setMediaService(plex);
    plex->setPlexServers({first.media.plexServer()});
    // The saved id has to equal that of the server handed to the service, since the name is looked
    // up by id. The library stays open and no list is loaded, so both library getters have to
    // return nothing instead of reading an empty list.
    saveSelection(first.media.machineIdentifier, std::nullopt);
    EXPECT_EQ(store.selectedServerName(), first.media.plexServer().name);
    EXPECT_EQ(store.selectedPlexLibrary(), std::nullopt);
    EXPECT_EQ(store.selectedLibraryTitle(), std::nullopt);
}

} // namespace
