// The QML root on every route, offscreen: it loads and re-routes without a single warning.
#include "PanelHarness.h"

#include "QuickPointer.h"
#include "fakes/WaitUntil.h"

#include <QDir>
#include <QPointer>
#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Lunavo_ViewsPlugin)

using namespace lunavo;
using namespace lunavo::testing;

namespace {

QStringList g_messages;

void collectMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_messages.append(message);
}

class PanelRootViewTest : public ::testing::Test {
protected:
    void SetUp() override { g_messages.clear(); }
};

TEST_F(PanelRootViewTest, EveryRouteLoadsWithoutWarningsAndShowsItsContent)
{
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
        g_messages.clear();
        PanelHarness panel(route);
        ASSERT_TRUE(panel.show()) << route.name.toStdString();
        const QImage image = panel.render();
        EXPECT_EQ(image.size(), QSize(AppTheme::kPanelWidth, 520) * panel.view->devicePixelRatio()) << route.name.toStdString();
        const QStringList texts = panel.visibleTexts();
        EXPECT_TRUE(texts.contains("Lunavo")) << route.name.toStdString();
        for (const QString &title : expectedTitles.value(route.name))
            EXPECT_TRUE(texts.contains(title)) << route.name.toStdString() << ": " << title.toStdString();
        EXPECT_EQ(panel.warnings, QStringList()) << route.name.toStdString();
        EXPECT_EQ(g_messages, QStringList()) << route.name.toStdString();
    }
}

int colourDistance(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

TEST_F(PanelRootViewTest, TheBackgroundRunsFromTheTopLeadingToTheBottomTrailingCorner)
{
    PanelRoute route;
    route.name = "gradient";
    route.theme = AppThemePreference::dark;  // the darker variant spans more levels
    PanelHarness panel(route);
    ASSERT_TRUE(panel.show());
    const QImage image = panel.render();
    const qreal ratio = image.devicePixelRatio();
    const auto at = [&](int x, int y) { return image.pixelColor(int(x * ratio), int(y * ratio)); };
    // Two points on one line parallel to the bottom-leading to top-trailing diagonal share a
    // colour; along the other diagonal the colour changes. Below the placeholder cards both.
    EXPECT_LE(colourDistance(at(400, 200), at(152, 480)), 3);
    EXPECT_GE(colourDistance(at(60, 200), at(400, 480)), 9);
    EXPECT_GE(colourDistance(at(60, 200), at(400, 200)), 4);  // not a vertical gradient
}

TEST_F(PanelRootViewTest, SwitchingRoutesAndReopeningRebuildsCleanly)
{
    PanelRoute route;
    route.name = "switching";
    PanelHarness panel(route);
    ASSERT_TRUE(panel.show());
    panel.stores.change([](FakeShellStores &s) { s.configured = false; });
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
    auto *flickable = qvariant_cast<QQuickItem *>(scroller->property("contentItem"));
    ASSERT_TRUE(flickable);
    const auto scrollDown = [&] {
        QCoreApplication::processEvents();
        ASSERT_GT(flickable->property("contentHeight").toReal(), flickable->height() + 30);
        flickable->setProperty("contentY", 30);
        ASSERT_EQ(flickable->property("contentY").toReal(), 30);
    };
    scrollDown();
    panel.model->selectTab("search");
    EXPECT_EQ(flickable->property("contentY").toReal(), 0);
    scrollDown();
    panel.model->selectTab("search"); // the tab already shown keeps its place
    EXPECT_EQ(flickable->property("contentY").toReal(), 30);
    panel.model->noteOpened();
    EXPECT_EQ(flickable->property("contentY").toReal(), 0);
    EXPECT_EQ(panel.warnings, QStringList());
}

TEST_F(PanelRootViewTest, ATabButtonsHelpTextGoesAwayWhenItIsClicked)
{
    const HoverEffects hoverEffects;
    PanelRoute route;
    route.name = "tabs";
    PanelHarness panel(route);
    panel.stores.change([](FakeShellStores &s) { s.configured = true; });
    ASSERT_TRUE(panel.show());
    QQuickItem *queueTab = nullptr;
    std::function<void(QQuickItem *)> find = [&](QQuickItem *item) {
        if (item->property("Accessible.name").isValid())
            return;
        for (QQuickItem *child : item->childItems()) {
            if (child->inherits("QQuickAbstractButton") && child->property("modelData").toMap().value("tab") == "queue")
                queueTab = child;
            find(child);
        }
    };
    find(panel.view->rootObject());
    ASSERT_TRUE(queueTab);
    const QPoint centre = queueTab->mapToScene(QPointF(14, 14)).toPoint();
    const auto helpShown = [&] { return showsPopup(panel.view->contentItem()); };
    QTest::mouseMove(panel.view.get(), centre);
    EXPECT_TRUE(waitUntil(helpShown, 3000));
    const QPointer<QQuickItem> pressed(queueTab);
    QTest::mouseClick(panel.view.get(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(panel.model->selectedTab(), ContentTab::queue);
    QCoreApplication::processEvents();
    // The button stays the one that was pressed: one built anew would know nothing of the press.
    EXPECT_TRUE(pressed) << "the tab buttons were built anew";
    // The pointer rests on the button it pressed, moving a little as a hand does.
    QTest::mouseMove(panel.view.get(), centre + QPoint(1, 1));
    QTest::qWait(300);
    EXPECT_FALSE(helpShown());
    EXPECT_EQ(panel.warnings, QStringList());
}

TEST_F(PanelRootViewTest, TheThemePreferenceReachesTheViews)
{
    PanelRoute route;
    route.theme = AppThemePreference::dark;
    PanelHarness panel(route);
    ASSERT_TRUE(panel.show());
    // The panel's empty lower part shows the background in the chosen variant, without a rebuild.
    EXPECT_LT(panel.render().pixelColor(230, 500).lightness(), 100);
    AppTheme::shared().applyThemePreference(AppThemePreference::light);
    EXPECT_GT(panel.render().pixelColor(230, 500).lightness(), 200);
}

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
    EXPECT_TRUE(SymbolImages::render("../symbols/play.fill", QSize(32, 32), Qt::black).isNull());
}

// Tinting keeps only the shape of what a symbol draws, so inner details have to be holes in the
// glyph: anything drawn in another colour than black (a white arrow on a black disc) vanishes.
TEST(SymbolImages, EverySymbolIsDrawnInBlackOnlySoTintingKeepsItsDetails)
{
    const QDir folder(QStringLiteral(":/qt/qml/Lunavo/Views/symbols"));
    const QStringList files = folder.entryList({QStringLiteral("*.svg")});
    ASSERT_GT(files.size(), 20);
    for (const QString &file : files) {
        QSvgRenderer renderer(folder.filePath(file));
        ASSERT_TRUE(renderer.isValid()) << file.toStdString();
        QImage image(QSize(48, 48), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        int coloured = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() > 0 && std::max({pixel.red(), pixel.green(), pixel.blue()}) > 16)
                    ++coloured;
            }
        EXPECT_EQ(coloured, 0) << file.toStdString();
    }

    // The download symbol's arrow stays visible in a tinted disc.
    const QImage download = SymbolImages::render("arrow.down.circle.fill", QSize(48, 48), QColor(255, 255, 255));
    EXPECT_EQ(download.pixelColor(24, 6).alpha(), 255);  // the disc above the arrow
    EXPECT_EQ(download.pixelColor(24, 22).alpha(), 0);   // the arrow's shaft
    EXPECT_EQ(download.pixelColor(18, 28).alpha(), 0);   // its head
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    qInstallMessageHandler(collectMessages);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
