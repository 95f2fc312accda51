/*
 * Checks a PanelRootModel against fake stores: which blocks, tabs and breadcrumb a state leads to,
 * what clicks and openings emit, and when a notice ends. The model takes a pointer to the stores,
 * so they are declared first and outlive it. State set before construction decides the starting
 * tab; later state goes through stores.change, and the model is read right after it without a turn
 * of the event loop. Signal spies are created after the model, so their counts cover only what the
 * test itself causes.
 */
#include "views/PanelRootModel.h"

#include "core/Clock.h"

#include "fakes/FakeShellStores.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace lunavo::testing;

namespace {

TEST(PanelRootModel, RoutesByConfigurationServerPromptModeAndTab)
{
    struct Case {
        const char *label;
        bool configured;
        bool local;
        bool prompt;
        const char *tab;
        QStringList blocks;
        QStringList tabs;
        const char *breadcrumb;
    };
    const QStringList allTabs{"home", "queue", "search", "settings"};
    const QStringList localTabs{"queue", "settings"};
    // The rows fix an order of precedence: a missing configuration wins over the server prompt,
    // and the prompt wins over the tab. The breadcrumb follows the selected tab even where the
    // blocks do not: local search shows the queue block under "/ Search".
    const Case cases[] = {
        {"not configured", false, false, false, "home", {"welcome"}, {}, ""},
        {"not configured keeps the breadcrumb", false, false, true, "search", {"welcome"}, {}, "/ Search"},
        {"server prompt hides everything else", true, false, true, "queue", {"serverChooser"}, allTabs, "/ Queue"},
        {"home", true, false, false, "home", {"playback", "home"}, allTabs, ""},
        {"queue", true, false, false, "queue", {"playback", "queue"}, allTabs, "/ Queue"},
        {"search", true, false, false, "search", {"playback", "search"}, allTabs, "/ Search"},
        {"settings", true, false, false, "settings", {"playback", "settings"}, allTabs, "/ Settings"},
        {"local home shows the queue", true, true, false, "home", {"playback", "queue"}, localTabs, ""},
        {"local search shows the queue", true, true, false, "search", {"playback", "queue"}, localTabs, "/ Search"},
        {"local settings", true, true, false, "settings", {"playback", "settings"}, localTabs, "/ Settings"},
    };
    for (const Case &c : cases) {
        FakeShellStores stores;
        PanelRootModel model(&stores);
        // Selected before local mode is switched on, so the local rows also cover a tab that was
        // picked first and is then no longer offered.
        model.selectTab(c.tab);
        stores.change([&](FakeShellStores &s) {
            s.configured = c.configured;
            s.localMode = c.local;
            s.promptForServer = c.prompt;
        });
        EXPECT_EQ(model.blocks(), c.blocks) << c.label;
        EXPECT_EQ(model.tabNames(), c.tabs) << c.label;
        EXPECT_EQ(model.breadcrumb(), QString::fromLatin1(c.breadcrumb)) << c.label;
        // In local mode with home or search selected no visible tab button is highlighted.
        QStringList offered;
        for (const QVariant &tab : model.tabs())
            offered.append(tab.toMap().value("tab").toString());
        EXPECT_EQ(offered, c.tabs) << c.label;
        // Compares two answers instead of expecting a highlight: local "queue" or "settings" would
        // give true on both sides, while an unconfigured row has no tabs and gives false on both.
        EXPECT_EQ(offered.contains(model.selectedTabName()), c.tabs.contains(c.tab)) << c.label;
    }
}

TEST(PanelRootModel, StartsOnTheQueueInLocalModeAndKeepsTheTabAcrossSourceChanges)
{
    FakeShellStores local;
    // Set directly, without change, because no model is listening yet and the constructor picks
    // the tab from these values.
    local.configured = true;
    local.localMode = true;
    EXPECT_EQ(PanelRootModel(&local).selectedTab(), ContentTab::queue);

    FakeShellStores stores;
    stores.configured = true;
    PanelRootModel model(&stores);
    EXPECT_EQ(model.selectedTab(), ContentTab::home);
    model.selectTab("search");
    // Turning local mode on later leaves the selection at search; only the blocks fall back to the
    // queue.
    stores.change([](FakeShellStores &s) { s.localMode = true; });
    EXPECT_EQ(model.selectedTab(), ContentTab::search);
    EXPECT_EQ(model.blocks(), (QStringList{"playback", "queue"}));
}

TEST(PanelRootModel, EveryTabClickUnpinsAndOpeningsAreCounted)
{
    FakeShellStores stores;
    stores.configured = true;
    PanelRootModel model(&stores);
    QSignalSpy pins(&model, &PanelRootModel::pinChangeRequested);
    QSignalSpy tabChanges(&model, &PanelRootModel::selectedTabChanged);
    QSignalSpy scrollsToTop(&model, &PanelRootModel::scrollToTopRequested);
    model.selectTab("home"); // the selected one
    model.selectTab("queue");
    model.selectTab("nonsense");
    // Home, queue and the unknown name each ask for an unpin, but only queue changes the tab and
    // scrolls to the top.
    EXPECT_EQ(pins.size(), 3);
    for (const auto &call : pins)
        EXPECT_FALSE(call.at(0).toBool());
    EXPECT_EQ(tabChanges.size(), 1);
    EXPECT_EQ(scrollsToTop.size(), 1); // another tab shows from its top
    // The tab buttons stay as they are: the pressed one is not built anew under the pointer.
    const QVariantList tabsBefore = model.tabs();
    model.selectTab("settings");
    EXPECT_EQ(model.tabs(), tabsBefore);
    model.selectTab("queue");
    EXPECT_EQ(model.selectedTab(), ContentTab::queue);

    QSignalSpy opened(&model, &PanelRootModel::openCountChanged);
    model.noteOpened();
    model.noteOpened();
    EXPECT_EQ(model.openCount(), 2);
    EXPECT_EQ(opened.size(), 2);
    // One from the first move to queue, two from settings and back, two from the openings: 1 + 2 +
    // 2 = 5.
    EXPECT_EQ(scrollsToTop.size(), 5);
}

TEST(PanelRootModel, SignInSpinnerAndUpdateDotFollowTheStores)
{
    FakeShellStores stores;
    PanelRootModel model(&stores);
    QSignalSpy routes(&model, &PanelRootModel::routeChanged);
    stores.change([](FakeShellStores &s) { s.signingIn = true; });
    EXPECT_TRUE(model.showsSignInActivity()); // also while the welcome card shows
    stores.change([](FakeShellStores &s) {
        s.signingIn = false;
        s.configured = true;
        s.downloadableRelease = true;
    });
    EXPECT_FALSE(model.showsSignInActivity());
    EXPECT_TRUE(model.showsUpdateDot());
    stores.change([](FakeShellStores &s) { s.downloadableRelease = false; });
    EXPECT_FALSE(model.showsUpdateDot());
    // One signal per change call, though the last one alters only the update dot.
    EXPECT_EQ(routes.size(), 3);
}

TEST(PanelRootModel, ANoticeOutlivesTheOpeningThatShowsItForFiveSeconds)
{
    FakeShellStores stores;
    ManualClock clock;
    // The manual clock moves only through advance, so the notice's end is tested to the
    // millisecond without waiting.
    PanelRootModel model(&stores, clock);
    QSignalSpy changed(&model, &PanelRootModel::noticeChanged);
    model.showNotice("Nothing to play: notes.txt is not an audio file.");
    model.noteOpened();
    EXPECT_EQ(model.notice(), "Nothing to play: notes.txt is not an audio file.");
    clock.advance(PanelRootModel::kNoticeDurationMs - 1);
    EXPECT_FALSE(model.notice().isEmpty());
    clock.advance(1);
    EXPECT_TRUE(model.notice().isEmpty());
    // One signal for showing and one for expiring; the opening in between adds none.
    EXPECT_EQ(changed.size(), 2);
}

} // namespace
