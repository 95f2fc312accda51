// The panel's views loaded offscreen over fake stores: each loads without warnings, names its
// controls, shows names from outside as plain text and takes its colours from the theme.
#include "PanelViewsQmlFixture.h"
#include "FakeSettingsViewStores.h"
#include "fakes/FakeUrlOpener.h"
#include "views/SettingsViews.h"

#include <QAccessible>
#include <QDirIterator>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QtQml/qqmlextensionplugin.h>
#include <stdexcept>

// Fills fake stores with a state, renders a QML view over the models built on them, and checks the
// warnings, texts, accessibility data and model state that result. A case writes to `stores`,
// takes a model from `views` and hands it to the view as an initial property. Before it drives a
// queue, home or player model directly, it calls `publish()`. Recursive walks over the item tree
// find buttons and texts, and the fixture's `clock` is advanced by hand so that search delays need
// no waiting. One case reads the QML sources as text instead of rendering them, and `main` sets up
// the application they all run in.
Q_IMPORT_QML_PLUGIN(Lunavo_ViewsPlugin)

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

// The exception text "load failed" is fixed, so a check that looks for `message` can't be
// satisfied by the exception's own wording. An empty `actions` list stands for an error that
// offers no way to recover.
LibraryLoadError loadError(const QString &message, QList<LibraryLoadError::RecoveryAction> actions)
{
    LibraryLoadError error{std::runtime_error("load failed")};
    error.message = message;
    error.recoveryActions = std::move(actions);
    return error;
}

// Every visible button under `item`, as the accessibility tree shows it: role and name. An on/off
// button is a check box that says whether it is on.
void expectNamedButtons(QQuickItem *item, QStringList &names)
{
    // A hidden item ends the walk for its whole subtree: in Qt Quick an item is visible only if
    // its parents are, so nothing below it could count.
    if (!item->isVisible())
        return;
    if (item->inherits("QQuickAbstractButton")) {
        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(item);
        // ASSERT needs a function that returns void, which is why the names go out through a
        // parameter. A failure leaves this call alone; the callers up the recursion carry on with
        // the other children.
        ASSERT_TRUE(button);
        const bool onOff = item->property("checkable").toBool();
        EXPECT_EQ(button->role(), onOff ? QAccessible::CheckBox : QAccessible::Button)
            << button->text(QAccessible::Name).toStdString();
        // A plain button must report itself as not checked whatever its `checked` property holds;
        // a checkable one must match that property.
        EXPECT_EQ(bool(button->state().checked), onOff && item->property("checked").toBool())
            << button->text(QAccessible::Name).toStdString();
        // A button without a name can't be identified by its name in the failure output, so its
        // class name is printed instead.
        EXPECT_FALSE(button->text(QAccessible::Name).isEmpty()) << item->metaObject()->className();
        // Names are kept in tree order with duplicates, so a caller can count how many buttons
        // share one.
        names.append(button->text(QAccessible::Name));
    }
    for (QQuickItem *child : item->childItems())
        expectNamedButtons(child, names);
}

// The visible button under `item` that shows `label`.
QQuickItem *buttonLabelled(QQuickItem *item, const QString &label)
{
    // Hidden buttons are never returned, so a caller may treat the result as something the user
    // could press. The first match in depth-first order wins, and null means there was none.
    if (!item->isVisible())
        return nullptr;
    if (item->inherits("QQuickAbstractButton") && item->property("label") == label)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *button = buttonLabelled(child, label))
            return button;
    return nullptr;
}

// Every text item under `item` whose text contains `needle`.
QList<QQuickItem *> textsShowing(QQuickItem *item, const QString &needle)
{
    QList<QQuickItem *> found;
    // This reads the source string of the text item, tags included, so "<b>Desk</b>" matches
    // "Desk" whether or not the item renders markup. Unlike the button walks, it doesn't skip
    // hidden items.
    if (item->inherits("QQuickText") && item->property("text").toString().contains(needle))
        found.append(item);
    for (QQuickItem *child : item->childItems())
        found += textsShowing(child, needle);
    return found;
}

// The window shows `needle` (open menus and popups included) and only as plain text.
void expectShownAsPlainText(QQuickView &view, const QString &needle)
{
    // The search starts at the window's content item rather than the view's root object, because
    // Qt Quick Controls puts open popups in an overlay beside the root. The list is filled anew on
    // each poll, since a popup's rows may appear some time after it is opened.
    QList<QQuickItem *> shown;
    waitUntil(
        [&] {
            shown = textsShowing(view.contentItem(), needle);
            return !shown.isEmpty();
        },
        5000);
    // Without this check the loop below would pass over an empty list, and a name that never
    // appeared would count as plain text.
    ASSERT_FALSE(shown.isEmpty()) << needle.toStdString();
    // 0 is Text.PlainText. The default of a Text item is AutoText, which renders a string as rich
    // text when it looks like markup, so a view has to set the format itself to pass.
    for (QQuickItem *text : shown)
        EXPECT_EQ(text->property("textFormat").toInt(), 0) << "not plain text: " << text->metaObject()->className();
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

TEST_F(PanelViewsQml, OnboardingCardsLoadWithoutWarnings)
{
    stores.source = ActiveMediaSource::unspecified;
    expectCleanRender(u"WelcomeCard.qml"_s, model(views->welcome()), u"welcome"_s);

    // The same welcome card goes through its sign-in states: waiting with a PIN here, then failed
    // with a message. The model must hand on the PIN unchanged, as the user has to type or compare
    // it.
    stores.source = ActiveMediaSource::plex;
    stores.auth = PlexAuthStatus::waitingForBrowserLogin(QUrl(u"https://app.plex.tv/auth#?code=x"_s), u"K7Q2"_s);
    expectCleanRender(u"WelcomeCard.qml"_s, model(views->welcome()), u"welcome-plex-pin"_s);
    EXPECT_EQ(views->welcome()->pinCode(), u"K7Q2"_s);

    stores.auth = PlexAuthStatus::failed(u"Timed out waiting for Plex login."_s);
    expectCleanRender(u"WelcomeCard.qml"_s, model(views->welcome()), u"welcome-plex-failed"_s);

    stores.auth = PlexAuthStatus::authenticated(u"Ada"_s);
    // Two servers and a load error without recovery actions give the chooser more than one row to
    // lay out.
    stores.servers = {MediaServer{u"a"_s, u"Living Room"_s, std::nullopt, QUrl()},
                      MediaServer{u"b"_s, u"Office"_s, std::nullopt, QUrl()}};
    stores.loadError = loadError(u"Select a Plex server in settings to continue."_s, {});
    expectCleanRender(u"ChooseServerCard.qml"_s, model(views->serverChooser()), u"server-chooser"_s);
}

TEST_F(PanelViewsQml, HomeTabAndBannersLoadWithoutWarnings)
{
    fillHome();
    // A pending item is named by its kind and id, here the album "rp2", and the section it was
    // started from is given separately.
    stores.pendingID = u"album-rp2"_s;
    stores.pendingSource = u"recently-played"_s;
    expectCleanRender(u"HomeContent.qml"_s, model(views->home()), u"home"_s);

    fillPlayer(PlaybackState::playing);
    stores.loadError = loadError(u"The server could not be reached."_s,
                                 {LibraryLoadError::RecoveryAction::retry, LibraryLoadError::RecoveryAction::dismiss});
    expectCleanRender(u"PlaybackSection.qml"_s, withViews(), u"banner-error"_s);
    // Checked on the model as well, because a section that showed no banner at all would also
    // render without warnings.
    EXPECT_EQ(views->banners()->connectionBanner(), LibraryBannersModel::ConnectionBanner::error);

    // The home content and the error are taken away before loading is switched on, so the loading
    // banner is rendered without leftovers of the error state.
    stores.home = {};
    stores.loadError.reset();
    stores.loading = true;
    expectCleanRender(u"PlaybackSection.qml"_s, withViews(), u"banner-loading"_s);

    // Home is still empty and the error still unset, so ending the load is what turns this state
    // into an empty library rather than one that is being fetched.
    stores.loading = false;
    expectCleanRender(u"HomeContent.qml"_s, model(views->home()), u"home-empty-library"_s);
    EXPECT_TRUE(views->home()->showsEmptyLibraryCard());
}

TEST_F(PanelViewsQml, PlayerAndQueueLoadWithoutWarnings)
{
    fillPlayer(PlaybackState::playing);
    stores.devices = {{u"a"_s, u"Speakers"_s}, {u"b"_s, u"Headphones"_s}};
    expectCleanRender(u"NowPlayingCard.qml"_s, model(views->nowPlaying()), u"now-playing"_s);
    fillPlayer(PlaybackState::buffering);
    expectCleanRender(u"NowPlayingCard.qml"_s, model(views->nowPlaying()), u"now-playing-buffering"_s);

    stores.localMode = true;
    stores.source = ActiveMediaSource::local;
    expectCleanRender(u"QueueContent.qml"_s, withViews(), u"queue-empty-local"_s);

    // The queue must be filled and published before the toggle, because `togglePlayedTracks()`
    // acts on the model and not on the stores.
    fillQueue();
    stores.canToggleContinuation = false;
    stores.publish();
    views->queueList()->togglePlayedTracks();
    expectCleanRender(u"QueueContent.qml"_s, withViews(), u"queue-played-and-upcoming"_s);

    // The import result goes straight to the model, so no file dialog or disk access is involved.
    // Three tracks and one unsupported file make the card deal with a partly successful import.
    LocalFileImportResult imported;
    imported.tracks = {track(20, u"Local"_s, 200'000), track(21, u"Local"_s, 200'000), track(22, u"Local"_s, 200'000)};
    imported.unsupportedCount = 1;
    views->queueImport()->presentImportActions(imported);
    expectCleanRender(u"QueueContent.qml"_s, withViews(), u"queue-import-card"_s);
}

TEST_F(PanelViewsQml, TheCardSaysWhyPlaybackStoppedUntilItPlaysAgain)
{
    const QString message = u"No sound output is available."_s;
    fillPlayer(PlaybackState::paused);
    // The message is set together with the paused state, so the card has to show the reason and
    // still offer play, which the symbol check after the render confirms.
    stores.errorMessage = message;
    expectCleanRender(u"NowPlayingCard.qml"_s, model(views->nowPlaying()), u"now-playing-no-sound-output"_s,
                      [&](QQuickItem *root) {
                          EXPECT_TRUE(texts(root).contains(message));
                          // `findChild` goes by `objectName`, so the item must keep the name
                          // "playbackMessage" in the QML.
                          auto *text = root->findChild<QQuickItem *>(u"playbackMessage"_s);
                          ASSERT_TRUE(text);
                          QAccessibleInterface *shown = QAccessible::queryAccessibleInterface(text);
                          ASSERT_TRUE(shown);
                          // The message must also reach a screen reader, as static text whose
                          // accessible name is the whole message.
                          EXPECT_EQ(shown->role(), QAccessible::StaticText);
                          EXPECT_EQ(shown->text(QAccessible::Name), message);
                      });
    EXPECT_EQ(views->nowPlaying()->playPauseSymbol(), u"play.fill"_s);

    fillPlayer(PlaybackState::playing);
    // The test clears the message itself; what is checked is that both the card and the model let
    // go of it.
    stores.errorMessage.clear();
    expectCleanRender(u"NowPlayingCard.qml"_s, model(views->nowPlaying()), u"now-playing"_s,
                      [&](QQuickItem *root) { EXPECT_FALSE(texts(root).contains(message)); });
    EXPECT_TRUE(views->nowPlaying()->playbackMessage().isEmpty());
}

TEST_F(PanelViewsQml, QueueSuggestionsLoadWithoutWarningsAndNameEveryControl)
{
    fillPlayer(PlaybackState::playing);
    fillQueue();
    // Six albums are more than one carousel page holds, so the checks below can tell the visible
    // page from the rest.
    for (int index = 1; index <= 6; ++index)
        stores.related.append(MediaAlbum{u"r%1"_s.arg(index), u"Related Album %1 with a long title"_s.arg(index),
                                         u"Artist %1"_s.arg(index), artwork(40 + index)});
    // The entries differ on purpose: one is complete, one has a long name and no artwork, and the
    // last has no station. The last must still show its named buttons, as the list of expected
    // names below includes "Add Album Radio to Queue".
    stores.recommendations = {
        {MediaStationRecommendationKind::artist, u"a1"_s, u"The Artist"_s, u"Artist Radio"_s, artwork(50),
         MediaStation{u"s1"_s, u"Radio"_s, u"/library/metadata/a1/station/1"_s}},
        {MediaStationRecommendationKind::artist, u"a2"_s, u"Another Artist with a Rather Long Name"_s,
         u"Artist Radio"_s, std::nullopt, MediaStation{u"s2"_s, u"Radio"_s, u"/library/metadata/a2/station/1"_s}},
        {MediaStationRecommendationKind::album, u"b1"_s, u"The Album"_s, u"Album Radio"_s, artwork(52), std::nullopt},
    };
    // This is the first recommendation above, kind artist and id "a1", so one tile is rendered as
    // pending while its name is still expected among the buttons.
    stores.pendingID = u"recommendation-artist-a1"_s;
    expectCleanRender(u"QueueContent.qml"_s, withViews(), u"queue-with-suggestions"_s, [](QQuickItem *root) {
        const QStringList shown = texts(root);
        EXPECT_TRUE(shown.contains(u"Stations"_s));
        EXPECT_TRUE(shown.contains(u"Related Albums"_s));
        // The first page ends before the fifth album, so its title must not be among the texts
        // shown.
        EXPECT_FALSE(shown.contains(u"Related Album 5 with a long title"_s));
        QStringList names;
        expectNamedButtons(root, names);
        for (const QString &name : {u"Play Album Next"_s, u"Add Album to Queue"_s, u"Add Artist Radio to Queue"_s,
                                    u"Add Album Radio to Queue"_s, u"The Artist, Artist Radio"_s,
                                    u"The Album, Album Radio"_s, u"Related Album 1 with a long title, Artist 1"_s})
            EXPECT_TRUE(names.contains(name)) << name.toStdString() << ": " << names.join(u" | "_s).toStdString();
        // One such button per visible album tile: six albums were given and four fit the page, so
        // a count of six would mean that tiles outside the page are exposed to accessibility.
        EXPECT_EQ(names.count(u"Play Album Next"_s), 4);

        // The fold over the played tracks says whether they show.
        QQuickItem *fold = buttonLabelled(root, u"Played tracks"_s);
        ASSERT_TRUE(fold);
        QAccessibleInterface *folded = QAccessible::queryAccessibleInterface(fold);
        EXPECT_EQ(folded->role(), QAccessible::CheckBox);
        EXPECT_FALSE(folded->state().checked);
        // Emitting `clicked` by name runs the button's handler without a mouse event, so the check
        // doesn't depend on where the button lies.
        QMetaObject::invokeMethod(fold, "clicked");
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(fold)->state().checked);
        // The second click folds the played tracks away again, so the shared queue model is left
        // as it was found.
        QMetaObject::invokeMethod(fold, "clicked");
    });

    // A related album loading from its tile; no station suggestions: the section is gone.
    stores.recommendations.clear();
    // The first two albums, r1 and r2, are kept, so the pending "album-r2" below still has a tile.
    stores.related = stores.related.mid(0, 2);
    stores.pendingID = u"album-r2"_s;
    stores.pendingSource = u"related-albums"_s;
    expectCleanRender(u"QueueContent.qml"_s, withViews(), u"queue-with-related-albums"_s, [](QQuickItem *root) {
        const QStringList shown = texts(root);
        EXPECT_FALSE(shown.contains(u"Stations"_s));
        EXPECT_TRUE(shown.contains(u"Related Albums"_s));
    });
}

TEST_F(PanelViewsQml, SearchTabAndAQueueInMidDragLoadWithoutWarnings)
{
    auto service = std::make_shared<FakeSearchService>();
    stores.searchService = service;
    // The fake calls this for a query, so replacing `service->answer` later changes the next
    // search without building a new service or model.
    service->answer = [this](const QString &) {
        MediaSearchResults results;
        const QStringList titles{u"Night Drive"_s, u"Nightcall"_s, u"Into the Night"_s};
        for (int n = 0; n < titles.size(); ++n) {
            // The second track (n == 1) gets no value where the others have "Kavinsky", so rows
            // with and without that name are rendered side by side.
            MediaTrack t
                = FakeSearchService::track(u"t%1"_s.arg(n), n == 1 ? std::nullopt : std::optional(u"Kavinsky"_s),
                                           u"Various Artists"_s, u"OutRun"_s);
            t.title = titles[n];
            t.artworkURL = artwork(n + 4);
            results.tracks.append(t);
        }
        results.albums = {MediaAlbum{u"a1"_s, u"Nightdrive"_s, u"Kavinsky"_s, artwork(9)},
                          MediaAlbum{u"a2"_s, u"Night Moves"_s, u"Bob Seger"_s, std::nullopt}};
        return results;
    };
    SearchViewModel *search = views->search();
    search->setQuery(u"night"_s);
    // The query runs once the debounce time has passed on the manual clock. Advancing by exactly
    // that time brings the results before the next line, which asserts them without waiting.
    clock.advance(SearchViewModel::debounceMs);
    ASSERT_TRUE(search->showsResults());
    stores.pendingID = u"track-t1"_s;
    expectCleanRender(u"SearchView.qml"_s, model(search), u"search-results"_s);
    stores.pendingID.reset();

    service->answer = [](const QString &) { return MediaSearchResults(); };
    // "&" and "+" have a meaning in markup and URLs, so the message must repeat the query with
    // both characters intact.
    search->setQuery(u"R&B and C++"_s);
    clock.advance(SearchViewModel::debounceMs);
    EXPECT_EQ(search->stateMessage(), u"No results for \"R&B and C++\"."_s);
    expectCleanRender(u"SearchView.qml"_s, model(search), u"search-no-results"_s);

    service->answer = [](const QString &) -> MediaSearchResults {
        // An exception from the service must end up as the error state of the model and not escape
        // from `clock.advance()`.
        throw LunavoError(u"Select a Plex server in settings to continue."_s);
    };
    search->setQuery(u"anything"_s);
    clock.advance(SearchViewModel::debounceMs);
    ASSERT_TRUE(search->showsError());
    expectCleanRender(u"SearchView.qml"_s, model(search), u"search-error"_s);

    // The clock isn't advanced here: the state for a query that is too short has to be there as
    // soon as the text is set, replacing the error of the search before it.
    search->setQuery(u"a"_s);
    expectCleanRender(u"SearchView.qml"_s, model(search), u"search-too-short"_s);

    // The last upcoming track held over the first upcoming row's upper half.
    fillQueue();
    // Publishing first matters, because the row count below is read from the model and gives the
    // index of the last row.
    stores.publish();
    QueueDragModel *drag = views->queueDrag();
    const int last = views->queueList()->rowCount() - 1;
    // A drag has to be started before a row can be hovered. Both calls report whether they were
    // accepted, and a refusal ends the test, since the render would otherwise show an ordinary
    // queue.
    ASSERT_TRUE(drag->startDrag(last));
    ASSERT_TRUE(drag->hoverRow(1, 10));
    expectCleanRender(u"QueueContent.qml"_s, withViews(), u"queue-mid-drag"_s);
    // Rendering the view must not end or cancel a drag that is under way.
    EXPECT_TRUE(drag->isDragging());
}

TEST_F(PanelViewsQml, OutputDeviceNamesInTheAudioPopoverAreShownAsPlainText)
{
    // A device's name is whatever the sound server (or a paired Bluetooth device) says it is.
    fillPlayer(PlaybackState::playing);
    // Read as rich text, this name would lose its tags and ask for an image called x.png. "Desk"
    // stands between the tags and is therefore found in either case.
    stores.devices = {{u"a"_s, u"<b>Desk</b> <img src=\"x.png\">Speakers"_s}, {u"b"_s, u"Headphones"_s}};
    stores.publish();
    // `shown` owns the window and has to stay in scope, as `view` is just a reference into it.
    const auto shown = load(u"NowPlayingCard.qml"_s, model(views->nowPlaying()));
    QQuickView &view = *shown;
    ASSERT_TRUE(view.rootObject());
    views->nowPlaying()->setAudioPanelExpanded(true);
    auto *picker = view.rootObject()->findChild<QQuickItem *>(u"outputPicker"_s);
    ASSERT_TRUE(picker);
    // A Controls popup is a QObject and not an item, so it is reached through the picker's `popup`
    // property and opened by method name.
    auto *menu = picker->property("popup").value<QObject *>();
    ASSERT_TRUE(menu);
    QMetaObject::invokeMethod(menu, "open");
    expectShownAsPlainText(view, u"Desk"_s);
}

TEST_F(PanelViewsQml, ServerAndLibraryNamesInTheSettingsPickersAreShownAsPlainText)
{
    // The settings have fake stores of their own, apart from the fixture's. The stores and the
    // opener are declared before `settingsViews`, which is given both, so they are destroyed after
    // it.
    FakeSettingsViewStores settingsStores;
    FakeUrlOpener opener;
    SettingsViews settingsViews(&settingsStores, opener, QLocale(QLocale::English, QLocale::UnitedStates));
    settingsStores.current.mediaSource = ActiveMediaSource::plex;
    settingsStores.plexToken = true;
    settingsStores.servers = {{u"s1"_s, u"<b>Den</b> <img src=\"x.png\">NAS"_s, std::nullopt, QUrl(u"http://a"_s)},
                              {u"s2"_s, u"Office"_s, std::nullopt, QUrl(u"http://b"_s)}};
    // The other server is selected, so the closed picker has no reason to show the name with
    // markup; it has to come from the opened list.
    settingsStores.current.server.selectedServerID = u"s2"_s;

    const auto shown = load(u"SettingsPanel.qml"_s, model(settingsViews.settingsPanel()));
    QQuickView &view = *shown;
    ASSERT_TRUE(view.rootObject());
    QQuickItem *serverPicker = itemNamed(view.rootObject(), u"picker-server"_s);
    ASSERT_TRUE(serverPicker);
    QMetaObject::invokeMethod(serverPicker, "clicked");
    expectShownAsPlainText(view, u"Den"_s);
}

TEST_F(PanelViewsQml, TheSearchTextAndResultsLiveAsLongAsTheSearchTab)
{
    auto service = std::make_shared<FakeSearchService>();
    stores.searchService = service;
    service->answer = [](const QString &) {
        MediaSearchResults results;
        results.tracks.append(FakeSearchService::track(u"t1"_s, u"Kavinsky"_s, u"Kavinsky"_s, u"OutRun"_s));
        return results;
    };
    QQmlComponent component(&engine);
    // The inline QML is given a URL inside the module's own directory, so names resolve for it as
    // they do for the files there.
    component.setData("import QtQuick\nimport Lunavo.Views\n"
                      "PanelContent { width: 436; block: \"search\" }\n",
                      QUrl(u"qrc:/qt/qml/Lunavo/Views/qml/SearchHarness.qml"_s));
    std::unique_ptr<QObject> content(component.createWithInitialProperties(withViews()));
    ASSERT_TRUE(content) << component.errorString().toStdString();
    // The model belongs to `views` and outlives the tab, so nothing is cleared just by destroying
    // the view: leaving the tab has to reset the query and the results.
    SearchViewModel *search = views->search();
    search->setQuery(u"night"_s);
    clock.advance(SearchViewModel::debounceMs);
    ASSERT_TRUE(search->showsResults());

    // Another tab (or the welcome card after a sign-out) takes the search tab's place.
    content->setProperty("block", u"home"_s);
    QCoreApplication::processEvents();
    EXPECT_EQ(search->query(), QString());
    EXPECT_FALSE(search->showsResults());
    EXPECT_EQ(search->stateMessage(), u"Waiting for input..."_s);
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

// Another tab and back builds a tab afresh: its carousels start at the first page and the queue
// starts at the current track, the played tracks folded away.
TEST_F(PanelViewsQml, ATabShownAgainStartsItsCarouselsAtTheFirstPageAndItsQueueAtTheCurrentTrack)
{
    fillHome();
    fillQueue();
    stores.publish();
    HomeContentModel *home = views->home();
    PlayQueueListModel *queue = views->queueList();
    struct Case {
        // `change` moves something away from its starting state and `isAfresh` tells whether it is
        // back there.
        const char *name;
        QString block;
        std::function<void()> change;
        std::function<bool()> isAfresh;
    };
    // The inner lambda copies the pointer because it outlives this call; a reference to the
    // parameter would dangle by the time a case uses it.
    const auto atFirstPage = [](CarouselModel *carousel) { return [carousel] { return carousel->page() == 0; }; };
    const Case cases[] = {
        {"recently played albums", u"home"_s, [&] { home->recentlyPlayed()->next(); },
         atFirstPage(home->recentlyPlayed())},
        {"playlists", u"home"_s, [&] { home->playlists()->next(); }, atFirstPage(home->playlists())},
        {"stations", u"home"_s, [&] { home->stations()->next(); }, atFirstPage(home->stations())},
        {"played tracks", u"queue"_s, [&] { queue->togglePlayedTracks(); },
         [&] { return !queue->showsPlayedTracks(); }},
    };
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Lunavo.Views\nPanelContent { width: 436 }\n",
                      QUrl(u"qrc:/qt/qml/Lunavo/Views/qml/TabHarness.qml"_s));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap properties = withViews();
        properties[u"block"_s] = c.block;
        // New content is built for each case, while the models are shared by all of them.
        std::unique_ptr<QObject> content(component.createWithInitialProperties(properties));
        ASSERT_TRUE(content) << component.errorString().toStdString();
        c.change();
        // Proves that the change took effect. A carousel with a single page would stay on page 0,
        // and the final check would then pass without testing anything.
        ASSERT_FALSE(c.isAfresh());

        content->setProperty("block", c.block == u"home"_s ? u"queue"_s : u"home"_s);
        // No event loop is running, so the deferred deletions are sent by hand. The old tab is
        // then really gone before the block is switched back.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        content->setProperty("block", c.block);
        EXPECT_TRUE(c.isAfresh());
    }
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

TEST_F(PanelViewsQml, EveryRoutedBlockLoadsThroughThePanelContent)
{
    fillHome();
    fillPlayer(PlaybackState::paused);
    fillQueue();
    // The block names are the routing keys of the panel content; a new block has to be added here
    // to be covered.
    for (const QString &block : {u"welcome"_s, u"serverChooser"_s, u"playback"_s, u"home"_s, u"queue"_s, u"search"_s}) {
        QVariantMap properties = withViews();
        properties[u"block"_s] = block;
        properties[u"width"_s] = 436;
        expectCleanRender(u"PanelContent.qml"_s, properties, u"block-"_s + block);
    }
}

// Colours come from the theme alone: no QML file of the panel writes one of its own.
TEST_F(PanelViewsQml, NoViewWritesAColourOfItsOwn)
{
    // A string that names a colour, where a colour is meant; "transparent" is no colour.
    const QRegularExpression colourContext(u"(color|Color|tint|fill|Qt\\.(darker|lighter|tint|alpha))"_s);
    const QRegularExpression quoted(u"\"([^\"]*)\""_s);
    // Matches literal components, such as Qt.rgba(0.5, ...), but not Qt.rgba(base.r, ...), which
    // derives its colour from another one.
    const QRegularExpression componentsColour(u"Qt\\.(rgba|hsla|hsva)\\(\\s*[0-9.]"_s);
    // The files are read from the resources built into the program, so the test doesn't depend on
    // the working directory or a source tree.
    QDirIterator files(u":/qt/qml/Lunavo/Views/qml"_s, {u"*.qml"_s});
    int read = 0;
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ++read;
        int number = 0;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
            ++number;
            // Everything from the first "//" on is dropped, so a colour mentioned in a comment
            // isn't reported.
            const QString code = line.section(u"//"_s, 0, 0);
            const QString where = files.fileName() + u':' + QString::number(number) + u": "_s + line.trimmed();
            EXPECT_FALSE(componentsColour.match(code).hasMatch()) << where.toStdString();
            for (auto match = quoted.globalMatch(code); match.hasNext();) {
                const QString text = match.next().captured(1);
                // A string that starts with "#" is refused on any line, whatever the context.
                EXPECT_FALSE(text.startsWith(u'#')) << where.toStdString();
                // Colour names are also ordinary words, so they count just on lines that deal with
                // colour: color: "white" fails, text: "white" passes. "transparent" needs its
                // exemption because Qt accepts it as a valid colour name.
                if (colourContext.match(code).hasMatch() && text != u"transparent"_s) {
                    EXPECT_FALSE(QColor::isValidColorName(text)) << where.toStdString();
                }
            }
        }
    }
    // Guards against a wrong resource path, where the loop would find no files and the test would
    // pass without reading a line.
    EXPECT_GT(read, 30);
}

} // namespace

int main(int argc, char **argv)
{
    // Animations on the GUI thread, where a test's ManualAnimationClock can drive them.
    qputenv("QSG_RENDER_LOOP", "basic");
    // The application object must exist before any window and outlive the tests. Qt takes its own
    // arguments out of `argv` first and GoogleTest then reads what is left.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Tests register themselves during static initialisation, so the case defined below `main` is
    // run as well.
    return RUN_ALL_TESTS();
}

TEST_F(PanelViewsQml, NavidromeFormAndSettingsTabLoadWithoutWarnings)
{
    FakeSettingsViewStores settingsStores;
    FakeUrlOpener opener;
    CheckGate gate;
    // The gate holds the connection check back, so the connecting state lasts long enough to be
    // rendered.
    settingsStores.gate = &gate;
    SettingsViews settingsViews(&settingsStores, opener, QLocale(QLocale::English, QLocale::UnitedStates));

    NavidromeSignInModel *form = settingsViews.openNavidromeForm();
    expectCleanRender(u"NavidromeSignInForm.qml"_s, model(form), u"navidrome-form"_s);
    form->setServerName(u"Home"_s);
    form->setServerURL(u"nas:4533"_s);
    form->setUsername(u"ada"_s);
    form->setPassword(u"secret"_s);
    form->connectToServer();
    EXPECT_EQ(form->errorMessage(), u"Invalid server URL."_s);
    expectCleanRender(u"NavidromeSignInForm.qml"_s, model(form), u"navidrome-form-error"_s);
    form->setServerURL(u"http://nas:4533"_s);
    form->connectToServer();
    EXPECT_TRUE(form->isConnecting());
    expectCleanRender(u"NavidromeSignInForm.qml"_s, model(form), u"navidrome-form-connecting"_s);
    // The form is left and closed while its check is still held, and the gate is opened
    // afterwards, so a late answer meets a form that is already gone.
    form->back();
    settingsViews.closeNavidromeForm();
    gate.open();

    // Through the routed content, as the panel shows them.
    QList<bool> formShown;
    // Each change is recorded as whether a form exists, so the list shows the order of events as
    // well as their number. The connection is made after the first form was closed, which keeps
    // that one out of the list.
    QObject::connect(&settingsViews, &SettingsViews::navidromeFormChanged,
                     [&] { formShown.append(settingsViews.navidromeForm() != nullptr); });
    // Puts the welcome card at the sign-in step before it is loaded, so that rendering the card is
    // what opens the form.
    views->welcome()->chooseNavidrome();
    for (const QString &block : {u"welcome"_s, u"settings"_s}) {
        QVariantMap properties = withViews();
        properties[u"settingsViews"_s] = QVariant::fromValue(&settingsViews);
        properties[u"block"_s] = block;
        properties[u"width"_s] = 436;
        expectCleanRender(u"PanelContent.qml"_s, properties, u"block-"_s + block + u"-with-settings"_s);
    }
    // The welcome card made a form and dropped it again when it went away.
    EXPECT_EQ(formShown, (QList<bool>{true, false}));
    EXPECT_EQ(settingsViews.navidromeForm(), nullptr);
    views->welcome()->back();

    settingsStores.current.mediaSource = ActiveMediaSource::plex;
    settingsStores.plexToken = true;
    settingsStores.servers = {{u"s1"_s, u"Living Room"_s, std::nullopt, QUrl(u"http://a"_s)}};
    settingsStores.current.server.selectedServerID = u"s1"_s;
    settingsStores.update.currentVersionDisplay = u"v1.4.0"_s;
    // A fixed date together with the fixed locale above keeps the displayed check time the same on
    // every run.
    settingsStores.update.lastCheckDate = QDateTime(QDate(2026, 12, 14), QTime(9, 30), Qt::LocalTime);
    settingsStores.update.state = UpdateStatus::State::updateAvailable;
    settingsStores.update.release = UpdateRelease(u"v1.5.0"_s, u"2026-12-10"_s, QUrl(u"https://example.org/x"_s));
    expectCleanRender(u"SettingsPanel.qml"_s, model(settingsViews.settingsPanel()), u"settings-plex"_s);
    // The token and the server list stay in the stores, so the local settings are rendered with
    // the data of the earlier source still present.
    settingsStores.current.mediaSource = ActiveMediaSource::local;
    settingsStores.update.state = UpdateStatus::State::failed;
    settingsStores.update.failureMessage = u"Could not check for updates. Please try again."_s;
    expectCleanRender(u"SettingsPanel.qml"_s, model(settingsViews.settingsPanel()), u"settings-local"_s);
}
