// The panel's views driven from the keyboard: Tab, Space, Return and Escape, the sliders' keys,
// a queue row moved from the keyboard, and what a screen reader's walk through the panel finds.
#include "PanelInputFixture.h"
#include "FakeSearchService.h"
#include "fakes/FakeShellStores.h"
#include "support/RefusingPort.h"
#include "views/PanelRootModel.h"

#include <QSignalSpy>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

// ---- the keyboard ---------------------------------------------------------------------------------

struct PanelKeyboard : PanelInput {
    FakeShellStores shell;
    SettingsScene settings;
    std::unique_ptr<PanelRootModel> rootModel;
    QQuickView view{&engine, nullptr};

    bool showRoot(const QString &tab = u"home"_s)
    {
        shell.configured = true;
        rootModel = std::make_unique<PanelRootModel>(&shell);
        rootModel->selectTab(tab);
        stores.publish();
        view.setInitialProperties({{u"model"_s, QVariant::fromValue(rootModel.get())},
                                   {u"views"_s, QVariant::fromValue(views.get())},
                                   {u"settingsViews"_s, QVariant::fromValue(&settings.views)}});
        view.setSource(QUrl(u"qrc:/qt/qml/Lunavo/Views/qml/PanelRootView.qml"_s));
        if (!view.rootObject())
            return false;
        view.resize(460, 700);
        rootModel->noteOpened();
        view.show();
        view.requestActivate();
        return QTest::qWaitForWindowActive(&view);
    }
    QQuickItem *focused() const { return view.activeFocusItem(); }
    // Tabs until the control named `name` has the focus; null when a whole round never reaches it.
    QQuickItem *tabTo(const QString &name)
    {
        for (int presses = 0; presses < 80; ++presses) {
            QTest::keyClick(&view, Qt::Key_Tab);
            if (focused() && accessibleName(focused()) == name)
                return focused();
        }
        return nullptr;
    }
};

// The visible focus ring of a control: a child item named so, shown.
bool showsFocusRing(QQuickItem *control)
{
    const auto children = control->childItems();
    return std::any_of(children.begin(), children.end(), [](QQuickItem *child) {
        return child->objectName() == u"focusRing"_s && child->isVisible() && child->opacity() > 0;
    });
}

// Every route of the panel with its controls: Tab reaches each one, and each shows its ring.
TEST_F(PanelKeyboard, TabReachesEveryControlWithAVisibleRing)
{
    fillHome();
    fillPlayer();
    fillQueue();
    stores.related = {MediaAlbum{u"r1"_s, u"Related One"_s, u"Artist"_s, std::nullopt}};
    stores.recommendations = {
        {MediaStationRecommendationKind::album, u"b1"_s, u"The Album"_s, u"Album Radio"_s, std::nullopt, std::nullopt}};
    auto service = std::make_shared<FakeSearchService>();
    stores.searchService = service;
    views->search()->setQuery(u"night"_s);
    clock.advance(SearchViewModel::debounceMs);
    settings.stores.current.mediaSource = ActiveMediaSource::plex;
    settings.stores.plexToken = true;
    settings.stores.servers = {{u"s1"_s, u"Den"_s, std::nullopt, QUrl(u"http://a"_s)}};
    stores.servers = settings.stores.servers;
    const struct {
        QString tab;
        bool configured;
        bool promptForServer;
    } routes[] = {
        {u"home"_s, true, false},     {u"queue"_s, true, false}, {u"search"_s, true, false},
        {u"settings"_s, true, false}, {u"home"_s, false, false}, {u"home"_s, true, true},
    };
    bool shown = false;
    for (const auto &route : routes) {
        SCOPED_TRACE((route.tab + (route.configured ? u""_s : u" (welcome)"_s)
                      + (route.promptForServer ? u" (server chooser)"_s : u""_s))
                         .toStdString());
        shell.promptForServer = route.promptForServer;
        if (!shown) {
            ASSERT_TRUE(showRoot(route.tab));
            shown = true;
        }
        shell.change([&](FakeShellStores &s) { s.configured = route.configured; });
        rootModel->selectTab(route.tab);
        rootModel->noteOpened();
        QSet<QQuickItem *> reached;
        for (int presses = 0; presses < 200; ++presses) {
            QTest::keyClick(&view, Qt::Key_Tab);
            if (QQuickItem *item = focused(); item && item != view.contentItem() && item != view.rootObject()) {
                EXPECT_TRUE(showsFocusRing(item)) << accessibleName(item).toStdString();
                reached.insert(item);
            }
        }
        QStringList missed;
        for (QQuickItem *item : shownItems(view)) {
            if (!item->isEnabled() || item->inherits("QQuickScrollBar"))
                continue;
            const bool control = item->activeFocusOnTab() || item->inherits("QQuickAbstractButton")
                || item->inherits("QQuickSlider") || item->inherits("QQuickTextField")
                || item->inherits("QQuickComboBox");
            if (control && !reached.contains(item))
                missed.append(accessibleName(item) + u" ("_s + QString::fromLatin1(item->metaObject()->className())
                              + u")"_s);
        }
        EXPECT_TRUE(missed.isEmpty()) << missed.join(u" | "_s).toStdString();
        EXPECT_GE(reached.size(), 3);
    }
}

TEST_F(PanelKeyboard, SpaceAndReturnPressEscapeClosesThePopupThenThePanel)
{
    fillPlayer();
    ASSERT_TRUE(showRoot());
    QSignalSpy closes(rootModel.get(), &PanelRootModel::closeRequested);

    ASSERT_TRUE(tabTo(u"Next Track"_s));
    screenshot(view, u"input-focus-ring"_s);
    QTest::keyClick(&view, Qt::Key_Space);
    QTest::keyClick(&view, Qt::Key_Return);
    QTest::keyClick(&view, Qt::Key_Enter);
    EXPECT_EQ(stores.calls, (QStringList{u"advanceToNextTrack"_s, u"advanceToNextTrack"_s, u"advanceToNextTrack"_s}));
    stores.calls.clear();

    ASSERT_TRUE(tabTo(u"Shuffle"_s));
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_EQ(stores.calls, QStringList{u"toggleShuffle"_s});
    stores.calls.clear();

    ASSERT_TRUE(tabTo(u"Audio Controls"_s));
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_TRUE(views->nowPlaying()->isAudioPanelExpanded());
    ASSERT_TRUE(waitUntil([&] { return accessible(view, QAccessible::Dialog, u"Audio Controls"_s) != nullptr; }, 2000));
    EXPECT_EQ(stores.calls, QStringList{u"refreshAvailableOutputDevices"_s});
    stores.calls.clear();
    // The keyboard goes on inside the popup: its volume slider takes the arrow keys.
    ASSERT_TRUE(tabTo(u"Volume"_s));
    QTest::keyClick(&view, Qt::Key_Left);
    EXPECT_EQ(stores.calls, QStringList{u"setPlaybackVolume 0.5"_s});

    QTest::keyClick(&view, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !views->nowPlaying()->isAudioPanelExpanded(); }, 2000));
    EXPECT_EQ(closes.size(), 0) << "the first Escape closes only the popup";
    // The keyboard is back on the button that opened it.
    EXPECT_EQ(accessibleName(focused()), u"Audio Controls"_s);
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_EQ(closes.size(), 1);

    // After a popup opened and closed with the mouse, Escape still closes the panel.
    const QPoint audio = centreOf(accessible(view, QAccessible::Button, u"Audio Controls"_s));
    QTest::mouseClick(&view, Qt::LeftButton, {}, audio);
    ASSERT_TRUE(waitUntil([&] { return accessible(view, QAccessible::Dialog, u"Audio Controls"_s) != nullptr; }, 2000));
    QTest::mouseClick(&view, Qt::LeftButton, {}, audio);
    ASSERT_TRUE(waitUntil([&] { return !views->nowPlaying()->isAudioPanelExpanded(); }, 2000));
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_EQ(closes.size(), 2);
}

TEST_F(PanelKeyboard, TheKeyboardStaysOnAControlItsModelBuildsAnewAndComesBackFromAMenu)
{
    fillHome();
    settings.stores.current.mediaSource = ActiveMediaSource::plex;
    ASSERT_TRUE(showRoot(u"settings"_s));
    // A switch flipped from the keyboard: its card is built anew, the focus stays on it.
    ASSERT_TRUE(tabTo(u"Stations"_s));
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_FALSE(settings.stores.current.display.sectionVisibility.showStations);
    ASSERT_TRUE(waitUntil([&] { return focused() && accessibleName(focused()) == u"Stations"_s; }, 2000));
    EXPECT_FALSE(stateOf(focused()).checked);
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_TRUE(settings.stores.current.display.sectionVisibility.showStations);

    // A tile's menu from the menu key; Escape brings the keyboard back to the tile.
    rootModel->selectTab(u"home"_s);
    ASSERT_TRUE(tabTo(u"Playlist 2"_s));
    QTest::keyClick(&view, Qt::Key_Menu);
    ASSERT_TRUE(waitUntil([&] { return showsText(view, u"Play Next"_s); }, 2000));
    QTest::keyClick(&view, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !showsText(view, u"Play Next"_s); }, 2000));
    ASSERT_TRUE(waitUntil([&] { return focused() && accessibleName(focused()) == u"Playlist 2"_s; }, 2000));
    EXPECT_TRUE(stores.calls.isEmpty()) << stores.calls.join(u", "_s).toStdString();
}

// The panel opened many times over the same view models: a click asks its store once.
TEST_F(PanelKeyboard, AClickAfterManyOpeningsAsksItsStoreOnce)
{
    fillHome();
    fillPlayer();
    fillQueue();
    ASSERT_TRUE(showRoot());
    const struct {
        QString tab;
        QString button;
        QString call;
    } clicks[] = {
        {u"home"_s, u"Next Track"_s, u"advanceToNextTrack"_s},
        {u"home"_s, u"Playlist 2"_s, u"playPlaylist p2"_s},
        {u"queue"_s, u"Clear Upcoming Tracks"_s, u"clearUpcomingPlayQueueTracks"_s},
    };
    for (const auto &click : clicks) {
        SCOPED_TRACE(click.button.toStdString());
        rootModel->selectTab(click.tab);
        for (int opening = 0; opening < 4; ++opening) {
            views->resetViewState();
            rootModel->noteOpened();
            QCoreApplication::processEvents();
        }
        QQuickItem *button = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (button = accessible(view, QAccessible::Button, click.button)); }, 2000));
        stores.calls.clear();
        QTest::mouseClick(&view, Qt::LeftButton, {}, centreOf(button));
        EXPECT_EQ(stores.calls, QStringList{click.call});
    }
}

// The panel's items stay from one opening to the next and show their state afresh: the search
// field empty, the carousel at its first page, no menu left open; the keyboard stays where it was.
TEST_F(PanelKeyboard, AnOpeningKeepsTheItemsAndShowsTheirStateAfresh)
{
    fillHome();
    ASSERT_TRUE(showRoot(u"search"_s));
    const auto reopen = [&] {
        view.hide();
        views->resetViewState();
        rootModel->noteOpened();
        view.show();
        view.requestActivate();
        return QTest::qWaitForWindowActive(&view);
    };

    QQuickItem *field = shownNamed(view, u"searchField"_s);
    ASSERT_TRUE(field);
    field->forceActiveFocus(Qt::TabFocusReason);
    typeInto(view, "ni");
    ASSERT_EQ(views->search()->query(), u"ni"_s);
    ASSERT_TRUE(reopen());
    EXPECT_EQ(shownNamed(view, u"searchField"_s), field);
    EXPECT_EQ(field->property("text").toString(), QString());

    rootModel->selectTab(u"home"_s);
    QQuickItem *firstTile = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (firstTile = accessible(view, QAccessible::Button, u"Played Album 1, Artist"_s)); },
                  2000));
    views->home()->recentlyPlayed()->next();
    clock.advance(1000); // the page animation
    ASSERT_EQ(accessibleName(firstTile), u"Played Album 5, Artist"_s);
    ASSERT_TRUE(tabTo(u"Playlist 2"_s));
    QTest::keyClick(&view, Qt::Key_Menu);
    ASSERT_TRUE(waitUntil([&] { return showsText(view, u"Play Next"_s); }, 2000));
    ASSERT_TRUE(reopen());
    EXPECT_TRUE(waitUntil([&] { return !showsText(view, u"Play Next"_s); }, 2000)) << "the menu went with the panel";
    EXPECT_EQ(accessibleName(firstTile), u"Played Album 1, Artist"_s);
    EXPECT_TRUE(waitUntil([&] { return focused() && accessibleName(focused()) == u"Playlist 2"_s; }, 2000));
    EXPECT_TRUE(stores.calls.isEmpty()) << stores.calls.join(u", "_s).toStdString();

    // A carousel off screen at an opening shows the albums of the moment it comes on screen: the
    // list reordered after the opening (an album played moves to the front) shows in its new order.
    rootModel->selectTab(u"search"_s);
    ASSERT_TRUE(waitUntil([&] { return !accessible(view, QAccessible::Button, u"Played Album 1, Artist"_s); }, 2000));
    ASSERT_TRUE(reopen());
    stores.home.recentlyPlayedAlbums.move(5, 0);
    Q_EMIT stores.libraryChanged();
    rootModel->selectTab(u"home"_s);
    EXPECT_TRUE(waitUntil([&] { return accessible(view, QAccessible::Button, u"Played Album 6, Artist"_s); }, 2000));
    EXPECT_FALSE(accessible(view, QAccessible::Button, u"Played Album 4, Artist"_s));
}

// The position slider counts seconds and the volume slider percent, so a screen reader reads a
// time and a percentage, with the words beside them as the description; Home, End, Page Up and
// Page Down move them as the arrows do.
TEST_F(PanelKeyboard, TheSlidersSpeakTimeAndPercentAndTakeHomeEndAndThePageKeys)
{
    fillPlayer(); // 1:01 of a 4:05 track, volume 60%
    ASSERT_TRUE(showRoot());
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        double target;
    };
    const auto expectSlider = [&](const QString &name, double value, double maximum, const QString &words) {
        QQuickItem *slider = tabTo(name);
        ASSERT_TRUE(slider) << name.toStdString();
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(slider);
        ASSERT_TRUE(face->valueInterface());
        EXPECT_NEAR(face->valueInterface()->currentValue().toDouble(), value, 1e-6);
        EXPECT_EQ(face->valueInterface()->minimumValue().toDouble(), 0.0);
        EXPECT_EQ(face->valueInterface()->maximumValue().toDouble(), maximum);
        EXPECT_EQ(face->text(QAccessible::Description), words);
    };
    expectSlider(u"Playback Position"_s, 61, 245, u"1:01 of 4:05"_s);
    const Key positionKeys[] = {
        {Qt::Key_Home, {}, 0},
        {Qt::Key_End, {}, 1},
        {Qt::Key_PageUp, {}, (61 + 24.5) / 245},
        {Qt::Key_PageDown, {}, (61 - 24.5) / 245},
        {Qt::Key_Right, {}, (61 + 5.0) / 245},
    };
    for (const Key &key : positionKeys) {
        stores.calls.clear();
        QTest::keyClick(&view, key.key, key.modifiers);
        ASSERT_EQ(stores.calls.size(), 1) << key.key;
        EXPECT_EQ(stores.calls.first(), u"seekToProgress "_s + QString::number(key.target)) << key.key;
        // The engine has not moved: the slider shows where playback is.
        stores.publish();
    }

    views->nowPlaying()->setAudioPanelExpanded(true);
    ASSERT_TRUE(waitUntil([&] { return accessible(view, QAccessible::Dialog, u"Audio Controls"_s) != nullptr; }, 2000));
    expectSlider(u"Volume"_s, 60, 100, u"60%"_s);
    const Key volumeKeys[] = {
        {Qt::Key_Home, {}, 0},
        {Qt::Key_End, {}, 1},
        {Qt::Key_PageUp, {}, 0.8},
        {Qt::Key_PageDown, {}, 0.4},
    };
    for (const Key &key : volumeKeys) {
        stores.calls.clear();
        QTest::keyClick(&view, key.key, key.modifiers);
        EXPECT_EQ(stores.calls, QStringList{u"setPlaybackVolume "_s + QString::number(key.target)}) << key.key;
    }
}

// A queue row moves from the keyboard as a drag would move it; after the queue publishes the
// move, the screen reader's list and the Tab order follow the list's new order. The playing
// row says so.
TEST_F(PanelKeyboard, AQueueRowMovesFromTheKeyboardAndTheTreeFollowsTheList)
{
    fillQueue(); // Track 1 plays; Tracks 2 to 8 are upcoming
    ASSERT_TRUE(showRoot(u"queue"_s));
    QQuickItem *rows = shownNamed(view, u"queueRows"_s);
    ASSERT_TRUE(rows);
    const auto treeOrder = [&] {
        QStringList names;
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(rows);
        for (int i = 0; list && i < list->childCount(); ++i) {
            QAccessibleInterface *child = list->child(i);
            if (child && child->role() == QAccessible::ListItem && !child->state().invisible)
                names.append(child->text(QAccessible::Name));
        }
        return names;
    };
    ASSERT_TRUE(waitUntil([&] { return treeOrder().size() == 8; }, 2000)) << treeOrder().join(u", "_s).toStdString();
    for (int i = 0; i < 2; ++i) {
        QAccessibleInterface *row = QAccessible::queryAccessibleInterface(rows)->child(i);
        EXPECT_EQ(row->text(QAccessible::Description), i == 0 ? u"Now Playing"_s : QString()) << i;
    }

    struct Move {
        QString row;
        Qt::Key key;
        QString call; // empty: the row cannot move that way
    };
    const Move moves[] = {
        {u"Track 3"_s, Qt::Key_Down, u"movePlayQueueTrack t3 t5"_s},
        {u"Track 3"_s, Qt::Key_Up, u"movePlayQueueTrack t3 t2"_s},
        {u"Track 2"_s, Qt::Key_Up, QString()}, // the first upcoming place
        {u"Track 8"_s, Qt::Key_Down, QString()},
        {u"Track 1"_s, Qt::Key_Down, QString()}, // the playing track stays
    };
    for (const Move &move : moves) {
        SCOPED_TRACE((move.row + u" "_s + (move.key == Qt::Key_Up ? u"up"_s : u"down"_s)).toStdString());
        ASSERT_TRUE(tabTo(move.row));
        stores.calls.clear();
        QTest::keyClick(&view, move.key, Qt::AltModifier);
        EXPECT_EQ(stores.calls, move.call.isEmpty() ? QStringList() : QStringList{move.call});
    }

    // Alt+Down on Track 3, and the queue publishes the move.
    ASSERT_TRUE(tabTo(u"Track 3"_s));
    QTest::keyClick(&view, Qt::Key_Down, Qt::AltModifier);
    stores.queue.move(2, 3);
    Q_EMIT stores.queueChanged();
    const QStringList moved{u"Track 1"_s, u"Track 2"_s, u"Track 4"_s, u"Track 3"_s,
                            u"Track 5"_s, u"Track 6"_s, u"Track 7"_s, u"Track 8"_s};
    ASSERT_TRUE(waitUntil([&] { return treeOrder() == moved; }, 2000)) << treeOrder().join(u", "_s).toStdString();
    ASSERT_EQ(accessibleName(focused()), u"Track 3"_s) << "the keyboard stays on the moved row";
    const auto nextTitle = [&](Qt::KeyboardModifiers modifiers) {
        do
            QTest::keyClick(&view, Qt::Key_Tab, modifiers);
        while (focused() && accessibleName(focused()).startsWith(u"Remove"_s));
        return focused() ? accessibleName(focused()) : QString();
    };
    EXPECT_EQ(nextTitle({}), u"Track 5"_s);
    EXPECT_EQ(nextTitle(Qt::ShiftModifier), u"Track 3"_s);
    EXPECT_EQ(nextTitle(Qt::ShiftModifier), u"Track 4"_s);

    // The queue goes on and the played row folds away: the row the list keeps aside for reuse
    // is neither read nor visited by Tab (Return there would act on a row no longer shown).
    stores.current = stores.queue.at(1);
    Q_EMIT stores.queueChanged();
    const QStringList folded{u"Track 2"_s, u"Track 4"_s, u"Track 3"_s, u"Track 5"_s,
                             u"Track 6"_s, u"Track 7"_s, u"Track 8"_s};
    ASSERT_TRUE(waitUntil([&] { return treeOrder() == folded; }, 2000)) << treeOrder().join(u", "_s).toStdString();
    QStringList unseenFocused;
    for (int presses = 0; presses < 80; ++presses) {
        QTest::keyClick(&view, Qt::Key_Tab);
        QAccessibleInterface *face = focused() ? QAccessible::queryAccessibleInterface(focused()) : nullptr;
        if (face && face->state().invisible)
            unseenFocused << face->text(QAccessible::Name);
    }
    EXPECT_TRUE(unseenFocused.isEmpty()) << unseenFocused.join(u", "_s).toStdString();
    // A move counts the rows shown, the folded one no longer among them.
    ASSERT_TRUE(tabTo(u"Track 3"_s));
    stores.calls.clear();
    QTest::keyClick(&view, Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(stores.calls, QStringList{u"movePlayQueueTrack t3 t4"_s});
}

// A screen reader's walk through the panel: a label is read, not focused; a scroll bar says
// which way it scrolls and how far; the sign-in's spinner is a busy indicator with a name.
TEST_F(PanelKeyboard, LabelsScrollBarsAndTheSignInSpinnerSayWhatTheyAre)
{
    fillHome();
    fillPlayer();
    ASSERT_TRUE(showRoot());
    // A screen reader starting up: Qt Quick's controls make their accessible items, also those
    // the panel's QML says nothing about (the scroll bars).
    QAccessible::setActive(true);
    int labels = 0, scrollBars = 0;
    // Scroll bars fade out when the view rests: every item counts, shown or not.
    QList<QQuickItem *> items{view.contentItem()};
    for (qsizetype i = 0; i < items.size(); ++i)
        items.append(items.at(i)->childItems());
    for (QQuickItem *item : items) {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(item);
        if (!face)
            continue;
        const QString what
            = face->text(QAccessible::Name) + u" ("_s + QString::fromLatin1(item->metaObject()->className()) + u")"_s;
        if ((face->role() == QAccessible::StaticText || face->role() == QAccessible::Heading) && item->isVisible()) {
            ++labels;
            EXPECT_FALSE(face->state().focusable) << what.toStdString();
        }
        if (face->role() == QAccessible::ScrollBar) {
            ++scrollBars;
            EXPECT_FALSE(face->text(QAccessible::Name).isEmpty()) << what.toStdString();
            ASSERT_TRUE(face->valueInterface());
            EXPECT_EQ(face->valueInterface()->maximumValue().toDouble(), 100.0) << what.toStdString();
        }
        // Every control Tab visits says it can take the focus.
        if (item->activeFocusOnTab() && item->isEnabled()) {
            EXPECT_TRUE(face->state().focusable) << what.toStdString();
        }
    }
    EXPECT_GT(labels, 5);
    EXPECT_GE(scrollBars, 1);

    SettingsScene scene;
    RefusingPort closed;
    NavidromeSignInModel *form = scene.views.openNavidromeForm();
    form->setServerName(u"Home"_s);
    form->setServerURL(closed.url().toString());
    form->setUsername(u"ada"_s);
    form->setPassword(u"secret"_s);
    QQuickWindow window;
    const auto root
        = show(window, "NavidromeSignInForm { x: 12; model: s.form }", {{u"form"_s, QVariant::fromValue(form)}});
    ASSERT_TRUE(root);
    form->connectToServer();
    QQuickItem *spinner = accessible(window, QAccessible::ProgressBar, u"Connecting"_s);
    EXPECT_TRUE(spinner);

    ASSERT_TRUE(waitUntil([&] { return !form->isConnecting(); }, 10000));
    EXPECT_FALSE(accessible(window, QAccessible::ProgressBar, u"Connecting"_s));
}

TEST_F(PanelInput, ReturnSubmitsTheNavidromeFormAndTheSearch)
{
    SettingsScene scene;
    NavidromeSignInModel *form = scene.views.openNavidromeForm();
    form->setServerName(u"Home"_s);
    form->setServerURL(u"nas:4533"_s); // refused at once, without a check
    form->setUsername(u"ada"_s);

    QQuickWindow window;
    const auto root
        = show(window, "NavidromeSignInForm { x: 12; model: s.form }", {{u"form"_s, QVariant::fromValue(form)}});
    ASSERT_TRUE(root);
    window.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QQuickItem *password = accessible(window, QAccessible::EditableText, u"Password"_s);
    ASSERT_TRUE(password);
    password->forceActiveFocus(Qt::TabFocusReason);
    typeInto(window, "secret");
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(form->errorMessage(), u"Invalid server URL."_s);

    auto service = std::make_shared<FakeSearchService>();
    stores.searchService = service;
    QQuickWindow searchWindow;
    const auto search = showBlock(searchWindow, "search");
    ASSERT_TRUE(search);
    searchWindow.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&searchWindow));
    QQuickItem *field = accessible(searchWindow, QAccessible::EditableText, u"Search tracks and albums"_s);
    ASSERT_TRUE(field);
    field->forceActiveFocus(Qt::TabFocusReason);
    typeInto(searchWindow, "night");
    QTest::keyClick(&searchWindow, Qt::Key_Return);
    // Return searches at once: no wait for the typing pause.
    EXPECT_TRUE(waitUntil([&] { return views->search()->showsResults(); }, 2000));
}

} // namespace
