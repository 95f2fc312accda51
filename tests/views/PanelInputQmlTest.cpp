// The panel's views as people drive them, offscreen over fake stores: mouse buttons, the audio
// controls and a screen reader here; the keyboard in PanelKeyboardQmlTest.cpp.
#include "PanelInputFixture.h"
#include "FakeSearchService.h"
#include "views/PanelAccessibility.h"

#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>

// The QML module is linked in statically, and without this line `import Lunavo.Views` in the
// fixture's QML would not find its plugin.
Q_IMPORT_QML_PLUGIN(Lunavo_ViewsPlugin)

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

// ---- mouse buttons ----------------------------------------------------------------------------

TEST_F(PanelInput, ARightOrMiddleClickOnATilePlaysNothingAndTheTilesMenuStaysOpen)
{
    fillHome();
    QQuickWindow window;
    // Declared after the window so it is destroyed first, while the window it is shown in still
    // exists.
    const auto root = showBlock(window, "home");
    ASSERT_TRUE(root);
    const struct {
        QString tile;
        QString leftClickCall;
    } tiles[] = {
        {u"Played Album 1, Artist"_s, u"playAlbum rp1 recently-played"_s},
        {u"Playlist 2"_s, u"playPlaylist p2"_s},
        {u"Station 3"_s, u"playStation s3"_s},
    };
    for (const auto &tile : tiles) {
        SCOPED_TRACE(tile.tile.toStdString());
        // Looked up again for each tile, by the name a screen reader would get, which for an album
        // joins title and artist.
        QQuickItem *button = accessible(window, QAccessible::Button, tile.tile);
        ASSERT_TRUE(button);
        // The middle click comes first: once the right click has opened the menu, another press
        // outside it could go to the popup instead of the tile.
        QTest::mouseClick(&window, Qt::MiddleButton, {}, centreOf(button));
        QTest::mouseClick(&window, Qt::RightButton, {}, centreOf(button));
        // Checked before waiting for the menu, so a call made directly by either click is caught
        // here and not mixed with the left click's.
        EXPECT_TRUE(stores.calls.isEmpty()) << stores.calls.join(u", "_s).toStdString();
        ASSERT_TRUE(waitUntil([&] { return showsText(window, u"Play Next"_s); }, 2000)) << "the tile's menu opens";
        screenshot(window, u"input-tile-menu"_s);
        // The menu is still there a while later: nothing rebuilt the tile under it.
        QTest::qWait(50);
        EXPECT_TRUE(showsText(window, u"Play Next"_s));
        QTest::keyClick(&window, Qt::Key_Escape);
        // The menu has to be gone before the left click, which might otherwise only dismiss it.
        ASSERT_TRUE(waitUntil([&] { return !showsText(window, u"Play Next"_s); }, 2000));

        QTest::mouseClick(&window, Qt::LeftButton, {}, centreOf(button));
        EXPECT_EQ(stores.calls, QStringList{tile.leftClickCall});
        // The fake keeps appending calls, so the next round's emptiness check needs a clean list.
        stores.calls.clear();
    }
}

// The left click at the end of each round proves the button was enabled and hit, so the silence
// after the other two clicks means they were ignored rather than missed.
TEST_F(PanelInput, ARightOrMiddleClickOnAButtonCallsNothing)
{
    fillPlayer();
    fillQueue();
    // The Retry button looked up below depends on an error that offers the retry action.
    stores.loadError = LibraryLoadError(std::runtime_error("x"));
    stores.loadError->message = u"The server could not be reached."_s;
    stores.loadError->recoveryActions = {LibraryLoadError::RecoveryAction::retry};
    QQuickWindow window;
    const auto root = show(window,
                           "Column { x: 12; spacing: 14;"
                           " PanelContent { views: s.views; block: \"playback\"; width: 436 }"
                           " PanelContent { views: s.views; block: \"queue\"; width: 436 } }");
    ASSERT_TRUE(root);
    const struct {
        QString button;
        QString leftClickCall;
    } buttons[] = {
        {u"Clear Upcoming Tracks"_s, u"clearUpcomingPlayQueueTracks"_s}, // an icon button
        {u"Retry"_s, u"refreshCurrentLibraryContent"_s}, // a text button
        {u"Next Track"_s, u"advanceToNextTrack"_s}, // a transport button
    };
    for (const auto &entry : buttons) {
        SCOPED_TRACE(entry.button.toStdString());
        QQuickItem *button = accessible(window, QAccessible::Button, entry.button);
        ASSERT_TRUE(button);
        QTest::mouseClick(&window, Qt::RightButton, {}, centreOf(button));
        QTest::mouseClick(&window, Qt::MiddleButton, {}, centreOf(button));
        EXPECT_TRUE(stores.calls.isEmpty()) << stores.calls.join(u", "_s).toStdString();
        QTest::mouseClick(&window, Qt::LeftButton, {}, centreOf(button));
        EXPECT_EQ(stores.calls, QStringList{entry.leftClickCall});
        stores.calls.clear();
    }
}

// Two drags over the same rows: one that began before the operation must finish, and one attempted
// during it must not begin.
TEST_F(PanelInput, ADragUnderWayIsStillDroppedWhenAQueueOperationStarts)
{
    fillQueue();
    QQuickWindow window;
    const auto root = show(window,
                           "ScrollView { width: 460; height: 700; contentWidth: availableWidth;"
                           " PanelContent { views: s.views; block: \"queue\"; width: 436 } }");
    ASSERT_TRUE(root);
    auto *rows = root->findChild<QQuickItem *>(u"queueRows"_s);
    ASSERT_TRUE(rows);
    // Maps a point 150 across and `y` down within a row to window coordinates. A row the list has
    // not created gives a null point, which the assertion on `from` catches.
    const auto rowPoint = [&](int index, qreal y) {
        QQuickItem *row = nullptr;
        QMetaObject::invokeMethod(rows, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, index));
        return row ? row->mapToScene(QPointF(150, y)).toPoint() : QPoint();
    };
    // Index 5 is t6 and index 2 is t3, so this drags upwards by three rows. The heights picked
    // inside the rows decide where the drop lands.
    const QPoint from = rowPoint(5, 24), to = rowPoint(2, 12);
    ASSERT_FALSE(from.isNull());
    QTest::mousePress(&window, Qt::LeftButton, {}, from);
    // Small moves let the drag be recognised and followed as a real one would be. Step 6 is
    // halfway, and step 12 lands exactly on `to`.
    for (int step = 1; step <= 12; ++step) {
        if (step == 6) {
            // A removal elsewhere starts a queue operation while the row is on the move.
            stores.queueOperation = true;
            // The flag is set before the signal because listeners read the store when they hear
            // it.
            Q_EMIT stores.queueChanged();
        }
        QTest::mouseMove(&window, from + (to - from) * step / 12);
        QCoreApplication::processEvents();
    }
    // Has to be asked before the release, which ends the drag.
    EXPECT_TRUE(views->queueDrag()->isDragging());
    QTest::mouseRelease(&window, Qt::LeftButton, {}, to);
    // The call names the moved track and then the one at the drop row, by id rather than by index.
    EXPECT_EQ(stores.calls, QStringList{u"movePlayQueueTrack t6 t3"_s});

    // No new drag starts while the operation runs.
    stores.calls.clear();
    // `queueOperation` is still true from the first drag. This one presses on index 6, t7, with
    // the same twelve steps, so only the running operation can account for the different outcome.
    QTest::mousePress(&window, Qt::LeftButton, {}, rowPoint(6, 24));
    for (int step = 1; step <= 12; ++step) {
        QTest::mouseMove(&window, rowPoint(6, 24) + (to - rowPoint(6, 24)) * step / 12);
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(views->queueDrag()->isDragging());
    QTest::mouseRelease(&window, Qt::LeftButton, {}, to);
    EXPECT_TRUE(stores.calls.isEmpty()) << stores.calls.join(u", "_s).toStdString();
}

// ---- the audio controls -------------------------------------------------------------------------

TEST_F(PanelInput, TheAudioControlsShowWholeInsideThePanelOnAnOpaqueFill)
{
    fillPlayer();
    QQuickWindow window;
    const auto root = showBlock(window, "playback");
    ASSERT_TRUE(root);
    // Opened through the view model, so the test does not depend on where the button that opens it
    // sits.
    views->nowPlaying()->setAudioPanelExpanded(true);
    QQuickItem *dialog = nullptr;
    // The lambda stores the found item as well as testing it, so `dialog` is set once the wait
    // succeeds. The popup may take a few event loop turns to appear.
    ASSERT_TRUE(
        waitUntil([&] { return (dialog = accessible(window, QAccessible::Dialog, u"Audio Controls"_s)); }, 2000));
    // Geometry is measured only after the fade-in ends, since a popup still in transition may not
    // have its final size or place.
    ASSERT_TRUE(waitUntil([&] { return dialog->opacity() == 1.0; }, 2000));
    screenshot(window, u"input-audio-controls"_s);
    const QRectF popup = sceneRect(dialog);
    EXPECT_GE(popup.width(), 220);
    EXPECT_GE(popup.left(), 0);
    EXPECT_LE(popup.right(), 460);
    // Both controls must lie entirely inside the popup's rectangle; merely overlapping it would
    // mean one is cut off at the edge.
    for (const auto &[role, name] :
         {std::pair{QAccessible::Slider, u"Volume"_s}, std::pair{QAccessible::ComboBox, u"Audio Output"_s}}) {
        QQuickItem *control = accessible(window, role, name);
        ASSERT_TRUE(control) << name.toStdString();
        EXPECT_TRUE(popup.contains(sceneRect(control))) << name.toStdString();
    }
    // Nothing of the card shows through: the fill under the popup's content is opaque.
    auto *fill = dialog->property("background").value<QQuickItem *>();
    ASSERT_TRUE(fill);
    // An alpha of 255 is fully opaque, and 254 would already fail.
    EXPECT_EQ(fill->property("color").value<QColor>().alpha(), 255);
}

// ---- the screen reader --------------------------------------------------------------------------

TEST_F(PanelInput, AScreenReaderHearsTheStatesAndNamesItSees)
{
    fillPlayer();
    stores.shuffle = true;
    QQuickWindow window;
    const auto root = showBlock(window, "playback");
    ASSERT_TRUE(root);

    // An on/off button: a check box to a screen reader.
    QQuickItem *shuffle = accessible(window, QAccessible::CheckBox, u"Shuffle"_s);
    ASSERT_TRUE(shuffle);
    // Checkable is tested as well as checked, because a screen reader announces an on/off state
    // only for a control that has one.
    EXPECT_TRUE(stateOf(shuffle).checkable);
    EXPECT_TRUE(stateOf(shuffle).checked);
    // Pressed, shuffle stays as the queue says until the queue says otherwise.
    QTest::mouseClick(&window, Qt::LeftButton, {}, centreOf(shuffle));
    // The fake records the request but leaves `shuffle` true, which is how a queue that has not
    // answered yet looks to the button.
    EXPECT_EQ(stores.calls, QStringList{u"toggleShuffle"_s});
    EXPECT_TRUE(stateOf(shuffle).checked);
    stores.shuffle = false;
    Q_EMIT stores.queueChanged();
    // No wait is needed: the signal is delivered directly on this thread, so the binding has
    // updated by the time the emit returns.
    EXPECT_FALSE(stateOf(shuffle).checked);

    // `fillPlayer` sets `canPrevious` to false and `canNext` to true, giving one disabled and one
    // enabled button to compare.
    for (const auto &[name, disabled] : {std::pair{u"Previous Track"_s, true}, std::pair{u"Next Track"_s, false}}) {
        QQuickItem *button = accessible(window, QAccessible::Button, name);
        ASSERT_TRUE(button) << name.toStdString();
        EXPECT_EQ(stateOf(button).disabled, disabled) << name.toStdString();
    }

    // The position in seconds of the track, not a fraction of it.
    QQuickItem *position = accessible(window, QAccessible::Slider, u"Playback Position"_s);
    ASSERT_TRUE(position);
    QAccessibleValueInterface *value = QAccessible::queryAccessibleInterface(position)->valueInterface();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->minimumValue().toDouble(), 0.0);
    // The track lasts 245 seconds. A slider working in fractions would report 1 here and about
    // 0.249 as its current value.
    EXPECT_EQ(value->maximumValue().toDouble(), 245.0);
    EXPECT_NEAR(value->currentValue().toDouble(), 61.0, 1e-6);

    views->nowPlaying()->setAudioPanelExpanded(true);
    QQuickItem *dialog = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (dialog = accessible(window, QAccessible::Dialog, u"Audio Controls"_s)); }, 2000));
    QList<QQuickItem *> inside;
    collectShown(dialog, inside);
    // Every control in it has a name (the output list shows its device as plain text, not in an
    // unnamed text field).
    for (QQuickItem *item : inside) {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(item);
        // Plain containers and static text are let through unnamed; the remaining roles are things
        // a user operates and so need a name.
        if (!face || face->role() == QAccessible::Client || face->role() == QAccessible::Pane
            || face->role() == QAccessible::StaticText)
            continue;
        EXPECT_FALSE(face->text(QAccessible::Name).isEmpty()) << item->metaObject()->className();
    }
    QQuickItem *volume = accessible(window, QAccessible::Slider, u"Volume"_s);
    ASSERT_TRUE(volume);
    // The store holds volume as 0.6, while the slider's accessible range runs to 100, so the
    // reader speaks a percentage.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(volume)->valueInterface()->maximumValue().toDouble(), 100.0);
}

TEST_F(PanelInput, TheLoudnessSwitchAndThePasswordFieldSayWhatTheyAre)
{
    // The scene comes before both windows, so its models outlive the QML items that are bound to
    // them.
    SettingsScene scene;
    FakeSettingsViewStores &settingsStores = scene.stores;
    SettingsViews &settingsViews = scene.views;
    settingsStores.current.mediaSource = ActiveMediaSource::local;
    settingsStores.current.playback.loudnessLevelingEnabled = true;

    QQuickWindow window;
    const auto root = show(window, "SettingsPanel { x: 12; model: s.settingsViews.settingsPanel }",
                           {{u"settingsViews"_s, QVariant::fromValue(&settingsViews)}});
    ASSERT_TRUE(root);
    QQuickItem *leveling = accessible(window, QAccessible::CheckBox, u"Loudness Leveling"_s);
    ASSERT_TRUE(leveling);
    EXPECT_TRUE(stateOf(leveling).checkable);
    EXPECT_TRUE(stateOf(leveling).checked);
    QTest::mouseClick(&window, Qt::LeftButton, {}, centreOf(leveling));
    // The switch writes to the settings store during the click itself, with no separate save step.
    EXPECT_FALSE(settingsStores.current.playback.loudnessLevelingEnabled);
    leveling = accessible(window, QAccessible::CheckBox, u"Loudness Leveling"_s); // the rows are built anew
    ASSERT_TRUE(leveling);
    EXPECT_FALSE(stateOf(leveling).checked);

    // The form's model comes from the settings views and is handed to a second window, leaving the
    // settings panel up in the first.
    NavidromeSignInModel *form = settingsViews.openNavidromeForm();
    QQuickWindow formWindow;
    const auto formRoot
        = show(formWindow, "NavidromeSignInForm { x: 12; model: s.form }", {{u"form"_s, QVariant::fromValue(form)}});
    ASSERT_TRUE(formRoot);
    QStringList names;
    // Items arrive depth first, so the comparison below checks the order of the fields as well as
    // their names. The suffix marks a field that reports itself as a password entry, and only one
    // should.
    for (QQuickItem *item : shownItems(formWindow)) {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(item);
        if (face && face->role() == QAccessible::EditableText)
            names.append(face->text(QAccessible::Name) + (face->state().passwordEdit ? u" (password)"_s : QString()));
    }
    EXPECT_EQ(names,
              (QStringList{u"Server Name"_s, u"Server URL"_s, u"Username"_s, u"Password (password)"_s,
                           u"Public URL (optional)"_s}));
}

TEST_F(PanelInput, ChoosingTheSelectedPickerEntryAgainKeepsItsCheckMark)
{
    SettingsScene scene;
    FakeSettingsViewStores &settingsStores = scene.stores;
    SettingsViews &settingsViews = scene.views;
    settingsStores.current.mediaSource = ActiveMediaSource::plex;
    settingsStores.plexToken = true;
    // Two servers are needed, so that one entry is checked and the other is not.
    settingsStores.servers = {{u"s1"_s, u"Den"_s, std::nullopt, QUrl(u"http://a"_s)},
                              {u"s2"_s, u"Office"_s, std::nullopt, QUrl(u"http://b"_s)}};
    settingsStores.current.server.selectedServerID = u"s2"_s;

    QQuickWindow window;
    const auto root = show(window, "SettingsPanel { x: 12; model: s.settingsViews.settingsPanel }",
                           {{u"settingsViews"_s, QVariant::fromValue(&settingsViews)}});
    ASSERT_TRUE(root);
    QQuickItem *picker = shownNamed(window, u"picker-server"_s);
    ASSERT_TRUE(picker);
    // Filters on menu items so that a checked control elsewhere in the panel is not counted. The
    // list is empty while the menu is closed.
    const auto checkedEntries = [&] {
        QStringList checked;
        for (QQuickItem *item : shownItems(window)) {
            if (item->inherits("QQuickMenuItem") && stateOf(item).checked)
                checked.append(accessibleName(item));
        }
        return checked;
    };
    // The selected server chosen again: the store has nothing new to say, the mark stays.
    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(&window, Qt::LeftButton, {}, centreOf(picker));
        // "Den" is the server not selected, so its text tells an open menu from a closed one.
        // "Office" could also be on the picker itself.
        ASSERT_TRUE(waitUntil([&] { return showsText(window, u"Den"_s); }, 2000)) << round;
        EXPECT_EQ(checkedEntries(), QStringList{u"Office"_s}) << round;
        QQuickItem *office = accessible(window, QAccessible::MenuItem, u"Office"_s);
        ASSERT_TRUE(office);
        QTest::mouseClick(&window, Qt::LeftButton, {}, centreOf(office));
        // Waits for the menu to close, so that the next round's click opens it again rather than
        // landing on the old one.
        ASSERT_TRUE(waitUntil([&] { return !showsText(window, u"Den"_s); }, 2000));
    }
}

} // namespace

// Uses its own main because the application object and the accessibility setup must exist before a
// test creates a window.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // As on a desktop with a screen reader: the controls keep their accessible state up to date.
    QAccessible::setActive(true);
    // Done once, before the tests run, so the controls they create are covered from the start.
    installPanelAccessibility();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
