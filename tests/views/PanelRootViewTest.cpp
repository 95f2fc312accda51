// The QML root on every route, offscreen: it loads and re-routes without a single warning.
#include "PanelHarness.h"
#include "PanelPopups.h"

#include "QuickPointer.h"
#include "fakes/WaitUntil.h"

#include <QDir>
#include <QPointer>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

// Refers to the module's statically linked plugin, so the linker keeps it and the QML engine can
// find the views' types.
Q_IMPORT_QML_PLUGIN(Lunavo_ViewsPlugin)

using namespace lunavo;
using namespace lunavo::testing;

namespace {

// Process-wide because a Qt message handler is a plain function and carries no state of its own.
// Whoever judges a stretch of work has to clear it first.
QStringList g_messages;

// Takes the place of Qt's default handler, so warnings and worse are not printed: they surface
// when a test compares the list with an empty one. Debug and info messages are dropped and cannot
// fail a test.
void collectMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_messages.append(message);
}

// Clears the messages once per test. The tests that build several panels in a loop clear them
// again for each panel, so that a warning is charged to the route that raised it.
class PanelRootViewTest : public ::testing::Test {
protected:
    void SetUp() override { g_messages.clear(); }
};

// Builds a fresh panel per route, renders it and compares the texts on screen with a table keyed
// by route name. A failed ASSERT leaves the function, so the routes after it are not tried.
TEST_F(PanelRootViewTest, EveryRouteLoadsWithoutWarningsAndShowsItsContent)
{
    // Looked up with value(), which returns an empty list for a missing name: a route added
    // without an entry here is still loaded, but checked for no title of its own.
    const QHash<QString, QStringList> expectedTitles{
        {"welcome", {"Welcome to Lunavo"}},
        {"welcome-signing-in", {"Welcome to Lunavo"}},
        {"server-chooser", {"Choose a Server"}},
        {"local-queue", {"Nothing Playing", "Play Queue"}},
        {"local-settings", {"Nothing Playing", "Settings"}},
        {"home", {"Nothing Playing", "Home"}},
        {"queue", {"Nothing Playing", "Play Queue"}},
        {"search", {"Nothing Playing", "Search"}},
        {"settings-update-available", {"Nothing Playing", "Settings"}},
        {"home-dark", {"Nothing Playing", "Home"}},
    };
    for (const PanelRoute &route : panelRoutes()) {
        // Cleared before the panel is built, so that messages from loading count. Whatever the
        // previous panel said while being destroyed, after its checks, is dropped here.
        g_messages.clear();
        PanelHarness panel(route);
        ASSERT_TRUE(panel.show()) << route.name.toStdString();
        const QImage image = panel.render();
        // The image is measured in device pixels and the panel in logical ones: at a ratio of 2
        // the 520 high panel gives an image 1040 high.
        EXPECT_EQ(image.size(), QSize(AppTheme::kPanelWidth, 520) * panel.view->devicePixelRatio())
            << route.name.toStdString();
        const QStringList texts = panel.visibleTexts();
        EXPECT_TRUE(texts.contains("Lunavo")) << route.name.toStdString();
        for (const QString &title : expectedTitles.value(route.name))
            EXPECT_TRUE(texts.contains(title)) << route.name.toStdString() << ": " << title.toStdString();
        EXPECT_EQ(panel.warnings, QStringList()) << route.name.toStdString();
        EXPECT_EQ(g_messages, QStringList()) << route.name.toStdString();
    }
}

// Sums the differences of the three channels, from 0 for equal colours to 765 for black against
// white; alpha is left out. (10, 10, 10) and (11, 10, 12) are 3 apart.
int colourDistance(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Samples single pixels of one rendered image and compares them in pairs: one pair has to agree,
// the other two have to differ. Small tolerances leave room for the rounding of colours.
TEST_F(PanelRootViewTest, TheBackgroundRunsFromTheTopLeadingToTheBottomTrailingCorner)
{
    PanelRoute route;
    route.name = "gradient";
    route.theme = AppThemePreference::dark; // the darker variant spans more levels
    PanelHarness panel(route);
    ASSERT_TRUE(panel.show());
    const QImage image = panel.render();
    const qreal ratio = image.devicePixelRatio();
    // Takes logical panel coordinates and scales them to the image's pixels: at a ratio of 2,
    // (400, 200) reads pixel (800, 400).
    const auto at = [&](int x, int y) { return image.pixelColor(int(x * ratio), int(y * ratio)); };
    // Two points on one line parallel to the bottom-leading to top-trailing diagonal share a
    // colour; along the other diagonal the colour changes. Below the placeholder cards both.
    EXPECT_LE(colourDistance(at(400, 200), at(152, 480)), 3);
    // For a panel 460 wide and 520 high, take (x/460 + y/520)/2 as the way along the gradient. The
    // pair above lies at 0.63 both times, this one at 0.26 and 0.90, and the next at 0.26 and
    // 0.63, hence its lower threshold.
    EXPECT_GE(colourDistance(at(60, 200), at(400, 480)), 9);
    EXPECT_GE(colourDistance(at(60, 200), at(400, 200)), 4); // not a vertical gradient
}

// Keeps one panel alive while its stores move from the home tab to the welcome screen and on to
// local mode. Leftovers of an earlier route would show up as the welcome title still being visible
// at the end.
TEST_F(PanelRootViewTest, SwitchingRoutesAndReopeningRebuildsCleanly)
{
    PanelRoute route;
    route.name = "switching";
    PanelHarness panel(route);
    ASSERT_TRUE(panel.show());
    panel.stores.change([](FakeShellStores &s) { s.configured = false; });
    // Lets work that was posted to the event loop run before the texts are read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(panel.visibleTexts().contains("Welcome to Lunavo"));
    panel.stores.change([](FakeShellStores &s) {
        s.configured = true;
        s.localMode = true;
    });
    panel.model->selectTab("settings");
    panel.model->noteOpened();
    QCoreApplication::processEvents();
    const QStringList texts = panel.visibleTexts();
    EXPECT_TRUE(texts.contains("Settings"));
    EXPECT_TRUE(texts.contains("/ Settings"));
    EXPECT_FALSE(texts.contains("Welcome to Lunavo"));
    EXPECT_EQ(panel.warnings, QStringList());
    EXPECT_EQ(g_messages, QStringList());
}

// Scrolls by 30, then acts on the model and reads the position again: a different tab and a new
// opening go back to 0, while selecting the current tab leaves 30.
TEST_F(PanelRootViewTest, AnotherTabOrANewOpeningShowsTheContentFromItsTop)
{
    PanelRoute route;
    route.name = "scrolled";
    PanelHarness panel(route);
    panel.stores.change([](FakeShellStores &s) { s.configured = true; });
    // Short enough for the content to scroll.
    panel.view->resize(460, 110);
    ASSERT_TRUE(panel.show());
    auto *scroller = panel.view->rootObject()->findChild<QQuickItem *>("panelScroller");
    ASSERT_TRUE(scroller);
    // The scroll position belongs to the scroller's content item, which has the contentY and
    // contentHeight of a Flickable, and not to the scroller itself.
    auto *flickable = qvariant_cast<QQuickItem *>(scroller->property("contentItem"));
    ASSERT_TRUE(flickable);
    // Processes events first, so that the content of a tab just selected is laid out, then makes
    // sure there are more than 30 units to scroll; otherwise the position set would lie out of
    // range. A failed ASSERT ends the lambda, not the test.
    const auto scrollDown = [&] {
        QCoreApplication::processEvents();
        ASSERT_GT(flickable->property("contentHeight").toReal(), flickable->height() + 30);
        flickable->setProperty("contentY", 30);
        ASSERT_EQ(flickable->property("contentY").toReal(), 30);
    };
    scrollDown();
    panel.model->selectTab("search");
    // Read without processing events in between, so the reset has to happen within selectTab
    // itself and not in a later pass of the event loop.
    EXPECT_EQ(flickable->property("contentY").toReal(), 0);
    scrollDown();
    panel.model->selectTab("search"); // the tab already shown keeps its place
    EXPECT_EQ(flickable->property("contentY").toReal(), 30);
    panel.model->noteOpened();
    // The tab is unchanged since the last scroll, so going from 30 back to 0 is the work of the
    // opening alone.
    EXPECT_EQ(flickable->property("contentY").toReal(), 0);
    EXPECT_EQ(panel.warnings, QStringList());
}

// Hovers the queue tab until its help appears, clicks it, and then moves the pointer slightly on
// the same button: the help has to be gone and stay away.
TEST_F(PanelRootViewTest, ATabButtonsHelpTextGoesAwayWhenItIsClicked)
{
    // Declared before the panel and therefore destroyed after it, so it is in place for as long as
    // the panel exists.
    const HoverEffects hoverEffects;
    PanelRoute route;
    route.name = "tabs";
    PanelHarness panel(route);
    panel.stores.change([](FakeShellStores &s) { s.configured = true; });
    ASSERT_TRUE(panel.show());
    QQuickItem *queueTab = nullptr;
    // A std::function because a lambda held in an auto variable cannot call itself by name. The
    // walk follows childItems, the visual tree, since items made by a repeater need not be QObject
    // children of the item they appear in.
    std::function<void(QQuickItem *)> find = [&](QQuickItem *item) {
        if (item->property("Accessible.name").isValid())
            return;
        for (QQuickItem *child : item->childItems()) {
            // The tab is recognised by the model entry its delegate was given. An item without
            // modelData yields an empty map and so does not match.
            if (child->inherits("QQuickAbstractButton") && child->property("modelData").toMap().value("tab") == "queue")
                queueTab = child;
            find(child);
        }
    };
    find(panel.view->rootObject());
    ASSERT_TRUE(queueTab);
    // The simulated mouse works in window coordinates, so the point inside the button is first
    // mapped to the scene.
    const QPoint centre = queueTab->mapToScene(QPointF(14, 14)).toPoint();
    // Searches from the window's content item rather than from the root object, because Qt Quick
    // Controls puts popups in an overlay beside the root, where a search from the root would miss
    // them.
    const auto helpShown = [&] { return showsPopup(panel.view->contentItem()); };
    QTest::mouseMove(panel.view.get(), centre);
    EXPECT_TRUE(waitUntil(helpShown, 3000));
    // Becomes null when the item is destroyed, whereas the plain pointer would dangle. That is how
    // the check after the click can tell whether the button survived.
    const QPointer<QQuickItem> pressed(queueTab);
    QTest::mouseClick(panel.view.get(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(panel.model->selectedTab(), ContentTab::queue);
    QCoreApplication::processEvents();
    // The button stays the one that was pressed: one built anew would know nothing of the press.
    EXPECT_TRUE(pressed) << "the tab buttons were built anew";
    // The pointer rests on the button it pressed, moving a little as a hand does.
    QTest::mouseMove(panel.view.get(), centre + QPoint(1, 1));
    // Gives the moved pointer time to bring the help back. Checking at once could pass before a
    // popup had the chance to reappear.
    QTest::qWait(300);
    EXPECT_FALSE(helpShown());
    EXPECT_EQ(panel.warnings, QStringList());
}

// Starts the panel dark, then switches the theme while it is on screen. Lightness runs from 0 to
// 255, so the bounds of 100 and 200 leave a wide gap between the variants.
TEST_F(PanelRootViewTest, TheThemePreferenceReachesTheViews)
{
    PanelRoute route;
    route.theme = AppThemePreference::dark;
    PanelHarness panel(route);
    ASSERT_TRUE(panel.show());
    // The panel's empty lower part shows the background in the chosen variant, without a rebuild.
    EXPECT_LT(panel.render().pixelColor(230, 500).lightness(), 100);
    // Changes the shared theme object, not the panel: the views have to follow it on their own for
    // the next render to come out light.
    AppTheme::shared().applyThemePreference(AppThemePreference::light);
    EXPECT_GT(panel.render().pixelColor(230, 500).lightness(), 200);
}

// The QML type a QML-made item was made from, without Qt's suffix.
QString qmlType(QQuickItem *item)
{
    // "PopupSurface_QMLTYPE_42" becomes "PopupSurface"; a class name without the suffix, such as
    // "QQuickText", comes back whole.
    return QString::fromLatin1(item->metaObject()->className()).section(QStringLiteral("_QMLTYPE"), 0, 0);
}

// Walks the visual tree depth first and stops at the first match. A hidden item ends its branch,
// as its children cannot be seen either.
bool showsType(QQuickItem *item, const QString &type)
{
    if (!item->isVisible())
        return false;
    if (qmlType(item) == type)
        return true;
    // Kept in a variable because childItems returns a new list on each call: begin and end taken
    // from two calls would belong to different lists.
    const auto children = item->childItems();
    return std::any_of(children.begin(), children.end(), [&](QQuickItem *child) { return showsType(child, type); });
}

// Runs the routes with the real views in place of the placeholders, each in light and dark.
// Besides the expected texts it demands that no placeholder card and no "Nothing Playing" is
// visible.
TEST_F(PanelRootViewTest, EveryRouteOverTheViewModelsShowsItsOwnContentInBothThemes)
{
    // These texts match what PanelScene::fill puts into the stores: "Track 2" is the current
    // track, "K7Q2" the sign-in code, and "Living Room / Music" joins server and library. A change
    // there has to be repeated here.
    const QHash<QString, QStringList> expectedTexts{
        {"welcome", {"Local Files"}},
        {"welcome-signing-in", {"Code: K7Q2"}},
        {"server-chooser", {"Living Room", "Office"}},
        {"local-queue", {"Track 2", "Play Queue"}},
        {"local-settings", {"Track 2", "Updates"}},
        {"home", {"Track 2", "Living Room / Music", "Recently Played", "Playlists"}},
        {"queue", {"Track 2", "Play Queue", "Track 8"}},
        {"search", {"Track 2", "Nightcall", "Nightdrive"}},
        {"settings-update-available", {"Track 2", "Download"}},
        {"home-dark", {"Track 2", "Recently Played"}},
    };
    // Taken by value because the inner loop overwrites the theme. The route's own theme therefore
    // does not count here, and "home-dark" is also shown light.
    for (PanelRoute route : panelRoutes()) {
        for (const AppThemePreference theme : {AppThemePreference::light, AppThemePreference::dark}) {
            g_messages.clear();
            route.theme = theme;
            const std::string name = route.name.toStdString() + (theme == AppThemePreference::dark ? " (dark)" : "");
            PanelHarness panel(route, PanelHarness::Content::views);
            ASSERT_TRUE(panel.show()) << name;
            QCoreApplication::processEvents();
            const QStringList texts = panel.visibleTexts();
            for (const QString &text : expectedTexts.value(route.name))
                EXPECT_TRUE(texts.contains(text))
                    << name << ": " << text.toStdString() << " in " << texts.join(" | ").toStdString();
            EXPECT_FALSE(showsType(panel.view->rootObject(), "PlaceholderCard")) << name;
            EXPECT_FALSE(texts.contains("Nothing Playing")) << name;
            EXPECT_EQ(panel.warnings, QStringList()) << name;
            EXPECT_EQ(g_messages, QStringList()) << name;
        }
    }
}

// Blends a translucent colour over an opaque one: each channel is top times alpha plus bottom
// times the rest. Black at alpha 0.25 over white gives 0.75 per channel. The bottom's own alpha is
// ignored and the result is opaque.
QColor over(const QColor &top, const QColor &bottom)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                            float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

// Gathers the colours of the texts that can be seen, in tree order and with repeats. Empty texts
// are left out, since their colour shows nowhere. Text input fields do not derive from QQuickText
// and are not covered.
QList<QColor> textColours(QQuickItem *item)
{
    QList<QColor> colours;
    if (!item->isVisible())
        return colours;
    if (item->inherits("QQuickText") && !item->property("text").toString().isEmpty())
        colours.append(item->property("color").value<QColor>());
    for (QQuickItem *child : item->childItems())
        colours += textColours(child);
    return colours;
}

// Every popup is drawn on the panel's own surface in the panel's theme, also when the
// desktop's palette is of the other appearance.
TEST_F(PanelRootViewTest, EveryPopupIsDrawnInThePanelsThemeWhateverTheDesktopsPalette)
{
    const HoverEffects hover;
    // The palette belongs to the whole application, so it is remembered here and put back after
    // the loops for the tests that follow.
    const QPalette desktop = QGuiApplication::palette();
    for (const PanelPopupScreen &screen : panelPopupScreens()) {
        for (const bool dark : {false, true}) {
            g_messages.clear();
            // Given the opposite appearance on purpose: white with black text for a dark panel,
            // near-black with white text for a light one. A colour taken from the desktop then
            // stands out.
            QPalette other;
            other.setColor(QPalette::Window, dark ? Qt::white : QColor(0x20, 0x20, 0x24));
            other.setColor(QPalette::Base, dark ? Qt::white : QColor(0x20, 0x20, 0x24));
            other.setColor(QPalette::Text, dark ? Qt::black : Qt::white);
            other.setColor(QPalette::WindowText, dark ? Qt::black : Qt::white);
            QGuiApplication::setPalette(other);
            const std::string name = screen.name.toStdString() + (dark ? " (dark)" : " (light)");
            PanelHarness panel(routeFor(screen, dark ? AppThemePreference::dark : AppThemePreference::light),
                               PanelHarness::Content::views);
            ASSERT_TRUE(panel.show()) << name;
            QQuickItem *popup = openPopup(panel, screen);
            ASSERT_TRUE(popup) << name;
            const AppTheme &theme = AppTheme::shared();
            // The expected colours below come from the shared theme, so it first has to be in the
            // variant being tested; otherwise the comparison would be with the wrong set.
            ASSERT_EQ(theme.isDark(), dark);
            // The surface, just above its lower edge.
            const QImage image = panel.render();
            // Takes the point in the popup's own coordinates, halfway across and 3 above the
            // bottom, and maps it to the scene. A popup of 200 by 100 is sampled at (100, 97).
            const QPointF point = popup->mapToScene(QPointF(popup->width() / 2, popup->height() - 3));
            const qreal ratio = image.devicePixelRatio();
            const QColor surface = image.pixelColor(int(point.x() * ratio), int(point.y() * ratio));
            // The popup's fill may be translucent, so the pixel to expect is that fill blended
            // over the window's base colour. The limit of 6 is for all three channels together,
            // about 2 each.
            const QColor expected = over(theme.panelFillSoft(), theme.windowBase());
            EXPECT_LE(std::abs(surface.red() - expected.red()) + std::abs(surface.green() - expected.green())
                          + std::abs(surface.blue() - expected.blue()),
                      6)
                << name << ": " << surface.name().toStdString() << " for " << expected.name().toStdString();
            // What Qt Quick Controls would draw of their own takes the panel's palette too.
            auto *palette = popup->property("palette").value<QObject *>();
            // The palette is an object with a property per role. Without it the reads below would
            // go through a null pointer, hence the ASSERT.
            ASSERT_TRUE(palette) << name;
            EXPECT_EQ(palette->property("window").value<QColor>(), theme.windowBase()) << name;
            EXPECT_EQ(palette->property("text").value<QColor>(), theme.primaryText()) << name;
            EXPECT_EQ(palette->property("highlight").value<QColor>(), theme.accent()) << name;
            const QList<QColor> colours = textColours(popup);
            // Guards the loop below, which would pass without checking anything if no text were
            // found.
            EXPECT_FALSE(colours.isEmpty()) << name;
            for (const QColor &colour : colours)
                EXPECT_TRUE(colour == theme.primaryText() || colour == theme.secondaryText()
                            || colour == theme.onAccent())
                    << name << ": text in " << colour.name().toStdString();
            EXPECT_EQ(panel.warnings, QStringList()) << name;
            EXPECT_EQ(g_messages, QStringList()) << name;
        }
    }
    QGuiApplication::setPalette(desktop);
}

// Opens the popover from its button and compares both in scene coordinates: the arrow's tip
// against the button, then the popover's sides against the panel's.
TEST_F(PanelRootViewTest, TheAudioControlsPointTheirArrowAtTheButtonThatOpenedThem)
{
    const PanelPopupScreen screen = panelPopupScreens().at(2);
    // The screen is picked by position, so its name is checked: reordering the list fails here
    // instead of testing another popup.
    ASSERT_EQ(screen.name, "popup-audio-controls");
    PanelHarness panel(routeFor(screen, AppThemePreference::light), PanelHarness::Content::views);
    ASSERT_TRUE(panel.show());
    QQuickItem *popup = openPopup(panel, screen);
    ASSERT_TRUE(popup);
    QQuickItem *button = popups::buttonWithHelp(panel.view->rootObject(), "Audio Controls");
    ASSERT_TRUE(button);
    QQuickItem *surface = popups::find(popup, [](QQuickItem *item) { return qmlType(item) == "PopupSurface"; });
    ASSERT_TRUE(surface);
    ASSERT_TRUE(surface->property("hasArrow").toBool());
    // The button lies near the panel's right edge: the popover is kept inside the panel and its
    // arrow moves along to stay under the button's centre.
    const QPointF tip = surface->mapToScene(QPointF(surface->property("tip").toReal(), 0));
    const QRectF buttonArea = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
    // Across, the tip may miss the button's centre by 1. Downwards it has to lie between the
    // button's lower edge and 4 below it, so that it neither covers the button nor floats away
    // from it.
    EXPECT_NEAR(tip.x(), buttonArea.center().x(), 1);
    EXPECT_GE(tip.y(), buttonArea.bottom());
    EXPECT_LE(tip.y(), buttonArea.bottom() + 4);
    const QRectF shown = popup->mapRectToScene(QRectF(0, 0, popup->width(), popup->height()));
    EXPECT_GE(shown.left(), 0);
    EXPECT_LE(shown.right(), AppTheme::kPanelWidth);
    EXPECT_EQ(panel.warnings, QStringList());
}

// Reads single pixels of a 32 by 32 triangle tinted red: inside it red is full and green absent,
// while the corner stays transparent. Names that are not symbols have to give a null image.
TEST(SymbolImages, DrawsKnownSymbolsInTheAskedColourAndNothingForUnknownOnes)
{
    const QImage play = SymbolImages::render("play.fill", QSize(32, 32), QColor(255, 0, 0));
    ASSERT_FALSE(play.isNull());
    EXPECT_EQ(play.pixelColor(14, 16).red(), 255);
    EXPECT_EQ(play.pixelColor(14, 16).green(), 0);
    EXPECT_EQ(play.pixelColor(0, 0).alpha(), 0);
    for (const char *name : {"pause.fill", "stop.fill", "arrow.triangle.2.circlepath", "house", "list.bullet",
                             "magnifyingglass", "gearshape", "backward.fill", "forward.fill", "shuffle", "radio.fill"})
        EXPECT_TRUE(SymbolImages::contains(name)) << name;
    EXPECT_TRUE(SymbolImages::render("no.such.symbol", QSize(32, 32), Qt::black).isNull());
    // From within the symbols folder this path would lead back to an existing symbol. It still has
    // to count as unknown, because names are not paths.
    EXPECT_TRUE(SymbolImages::render("../symbols/play.fill", QSize(32, 32), Qt::black).isNull());
}

// Tinting keeps only the shape of what a symbol draws, so inner details have to be holes in the
// glyph: anything drawn in another colour than black (a white arrow on a black disc) vanishes.
TEST(SymbolImages, EverySymbolIsDrawnInBlackOnlySoTintingKeepsItsDetails)
{
    const QDir folder(QStringLiteral(":/qt/qml/Lunavo/Views/symbols"));
    const QStringList files = folder.entryList({QStringLiteral("*.svg")});
    // Without this an empty or missing resource folder would let the loop pass with nothing
    // checked.
    ASSERT_GT(files.size(), 20);
    for (const QString &file : files) {
        QSvgRenderer renderer(folder.filePath(file));
        ASSERT_TRUE(renderer.isValid()) << file.toStdString();
        QImage image(QSize(48, 48), QImage::Format_ARGB32);
        // A new QImage holds uninitialised memory, and leftover pixels would be counted as
        // coloured.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        int coloured = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Pixels read back with their full colour even where they are half transparent, so
                // a soft white edge counts as 255. The allowance of 16 is for rounding in the
                // blending.
                if (pixel.alpha() > 0 && std::max({pixel.red(), pixel.green(), pixel.blue()}) > 16)
                    ++coloured;
            }
        EXPECT_EQ(coloured, 0) << file.toStdString();
    }

    // The download symbol's arrow stays visible in a tinted disc.
    const QImage download = SymbolImages::render("arrow.down.circle.fill", QSize(48, 48), QColor(255, 255, 255));
    EXPECT_EQ(download.pixelColor(24, 6).alpha(), 255); // the disc above the arrow
    EXPECT_EQ(download.pixelColor(24, 22).alpha(), 0); // the arrow's shaft
    EXPECT_EQ(download.pixelColor(18, 28).alpha(), 0); // its head
}

} // namespace

// Sets up what the tests need from the process: a platform, the application object and the message
// handler, all before the first test runs.
int main(int argc, char **argv)
{
    // Has to come before the application object, which loads the platform plugin as it is
    // constructed. A platform chosen in the environment is kept, so the tests can also run on a
    // real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    qInstallMessageHandler(collectMessages);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
