// The QML root on every route, offscreen: it loads and re-routes without a single warning.
#include "PanelHarness.h"

#include <QGuiApplication>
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
        EXPECT_EQ(image.size(), QSize(460, 560) * panel.view->devicePixelRatio()) << route.name.toStdString();
        const QStringList texts = panel.visibleTexts();
        EXPECT_TRUE(texts.contains("Lunavo")) << route.name.toStdString();
        for (const QString &title : expectedTitles.value(route.name))
            EXPECT_TRUE(texts.contains(title)) << route.name.toStdString() << ": " << title.toStdString();
        EXPECT_EQ(panel.warnings, QStringList()) << route.name.toStdString();
        EXPECT_EQ(g_messages, QStringList()) << route.name.toStdString();
    }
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
