// The panel's views in motion, frame by frame: pending pulses, cards that move in, rows and
// sections that slide, and the springs of a drag's preview.
#include "PanelViewsQmlFixture.h"
#include "FakeSettingsViewStores.h"
#include "ManualAnimationClock.h"
#include "fakes/FakeUrlOpener.h"
#include "views/SettingsViews.h"

#include <QPointer>
#include <cmath>
#include <numbers>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

TEST_F(PanelViewsQml, APendingSearchRowShrinksAndFadesLikeEveryPendingElement)
{
    auto service = std::make_shared<FakeSearchService>();
    SearchViewModel *search = searched(service, u"night"_s);
    ASSERT_TRUE(search->showsResults());
    stores.pendingID = u"track-night-1"_s;
    stores.publish();

    const auto shown = load(u"SearchView.qml"_s, model(search));
    QQuickView &view = *shown;
    ASSERT_TRUE(view.rootObject());
    QQuickItem *title = itemNamed(view.rootObject(), u"resultTitle-night-1"_s);
    ASSERT_TRUE(title);
    // Over two swings: down towards 96 % and 0.68 opacity (a busy machine may cut a swing a
    // little short), never smaller or fainter than that.
    double smallest = 1;
    double faintest = 1;
    waitUntil(
        [&] {
            smallest = std::min(smallest, title->scale());
            faintest = std::min(faintest, title->opacity());
            return false;
        },
        1500);
    EXPECT_GE(smallest, 0.96 - 1e-9);
    EXPECT_LT(smallest, 0.98);
    EXPECT_GE(faintest, 0.68 - 1e-9);
    EXPECT_LT(faintest, 0.85);
}

TEST_F(PanelViewsQml, AHomeTileLivesThroughItsPulseAndPageChangesWithItsMenuOpen)
{
    fillHome();
    stores.publish();
    const auto shown = load(u"HomeContent.qml"_s, model(views->home()));
    ASSERT_TRUE(shown->rootObject());
    const QList<QQuickItem *> slots = itemsOfType(shown->rootObject(), "CarouselSlot");
    ASSERT_GE(slots.size(), 4);
    const QPointer<QQuickItem> slot = slots.at(1); // "Played Album 2"
    auto *tile = slot->findChild<QQuickItem *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(tile);
    QObject *menu = nullptr;
    for (QObject *child : tile->children())
        if (QString::fromLatin1(child->metaObject()->className()).startsWith(u"PlayMenu_QMLTYPE"_s))
            menu = child;
    ASSERT_TRUE(menu);
    QMetaObject::invokeMethod(menu, "open");
    ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }, 2000));

    // Its album starts loading: the tile shrinks and fades where it is.
    stores.pendingID = u"album-rp2"_s;
    stores.pendingSource = u"recently-played"_s;
    stores.publish();
    ASSERT_TRUE(waitUntil([&] { return slot && tile->scale() < 0.961; }, 3000));
    EXPECT_LT(tile->opacity(), 0.69);
    EXPECT_TRUE(menu->property("opened").toBool());

    // The request ends: the same tile eases back from where it is, it does not snap.
    stores.pendingID.reset();
    stores.pendingSource.reset();
    stores.publish();
    ASSERT_TRUE(slot);
    EXPECT_LT(tile->scale(), 0.97);
    EXPECT_TRUE(waitUntil([&] { return tile->scale() == 1.0; }, 3000));
    EXPECT_TRUE(menu->property("opened").toBool());

    // Another page: the slots stay, each showing its new album.
    QMetaObject::invokeMethod(menu, "close");
    views->home()->recentlyPlayed()->next();
    clock.advance(200);
    EXPECT_EQ(itemsOfType(shown->rootObject(), "CarouselSlot").at(1), slot.data());
    EXPECT_EQ(slot->property("title").toString(), u"Played Album 6"_s);
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

TEST_F(PanelViewsQml, TheImportCardTheNoticeAndTheUpdateDetailsMoveInFromTheirStartStates)
{
    stores.localMode = true;
    stores.source = ActiveMediaSource::local;
    fillQueue();
    stores.publish();
    const auto queue = load(u"QueueContent.qml"_s, withViews());
    ASSERT_TRUE(queue->rootObject());
    QQuickItem *card = itemNamed(queue->rootObject(), u"importCard"_s);
    QQuickItem *notice = itemNamed(queue->rootObject(), u"importNotice"_s);
    ASSERT_TRUE(card && notice);
    EXPECT_FALSE(card->isVisible());

    // The import card scales up from 0.98 as it fades in.
    LocalFileImportResult imported;
    imported.tracks = {track(20, u"Local"_s, 200'000)};
    views->queueImport()->presentImportActions(imported);
    EXPECT_DOUBLE_EQ(card->scale(), 0.98);
    EXPECT_DOUBLE_EQ(card->opacity(), 0);
    EXPECT_TRUE(waitUntil([&] { return card->scale() == 1 && card->opacity() == 1; }, 3000));
    views->queueImport()->clearPendingImport();
    EXPECT_TRUE(waitUntil([&] { return !card->isVisible(); }, 3000));

    // A notice rises from the bottom edge and, its time up, goes back down with its text.
    const qreal below = notice->y();
    EXPECT_GT(below, 0);
    views->queueImport()->showImportFeedback(u"Unsupported audio files skipped."_s);
    EXPECT_EQ(notice->y(), below);
    EXPECT_TRUE(waitUntil([&] { return notice->y() == 0 && notice->opacity() == 1; }, 3000));
    clock.advance(2500);
    EXPECT_FALSE(views->queueImport()->hasImportFeedback());
    EXPECT_TRUE(texts(queue->rootObject()).contains(u"Unsupported audio files skipped."_s));
    EXPECT_TRUE(waitUntil([&] { return notice->y() == below && notice->opacity() == 0; }, 3000));

    // The settings' details row opens from nothing when a check starts.
    FakeSettingsViewStores settingsStores;
    FakeUrlOpener opener;
    SettingsViews settingsViews(&settingsStores, opener, QLocale(QLocale::English, QLocale::UnitedStates));
    const auto settings = load(u"SettingsPanel.qml"_s, model(settingsViews.settingsPanel()));
    ASSERT_TRUE(settings->rootObject());
    QQuickItem *details = itemNamed(settings->rootObject(), u"updateDetails"_s);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->height(), 0);
    settingsStores.update.state = UpdateStatus::State::checking;
    Q_EMIT settingsStores.changed();
    EXPECT_EQ(details->height(), 0);
    EXPECT_TRUE(waitUntil([&] { return details->height() > 30 && details->opacity() == 1; }, 3000));

    // The check's answer: the new sentence fades in, the row staying open.
    QQuickItem *status = itemNamed(settings->rootObject(), u"updateStatus"_s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->opacity(), 1);
    settingsStores.update.state = UpdateStatus::State::upToDate;
    settingsStores.update.release = UpdateRelease("v1.2", "2026-12-01", QUrl(u"https://example.com/v1.2"_s));
    Q_EMIT settingsStores.changed();
    EXPECT_LT(status->opacity(), 1);
    EXPECT_TRUE(waitUntil([&] { return status->opacity() == 1; }, 3000));
    EXPECT_GT(details->height(), 30);
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

TEST_F(PanelViewsQml, TheQueueListSlidesWhileASuggestionSectionFadesInOrOut)
{
    ManualAnimationClock animations;
    fillPlayer(PlaybackState::playing);
    fillQueue();
    stores.publish();
    const auto queue = load(u"QueueContent.qml"_s, withViews());
    ASSERT_TRUE(queue->rootObject());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(queue.get()));
    QQuickItem *root = queue->rootObject();
    const QList<QQuickItem *> lists = itemsOfType(root, "PlayQueueView");
    const QList<QQuickItem *> sections = itemsOfType(root, "QueueStationRecommendationsSection");
    ASSERT_EQ(lists.size(), 1);
    ASSERT_EQ(sections.size(), 1);
    QQuickItem *list = lists.first();
    QQuickItem *section = sections.first();
    const auto listY = [&] { return list->mapToItem(root, QPointF()).y(); };
    // What the section shows of itself: its opacity times its ancestors', nothing when hidden.
    const auto shownOpacity = [&] {
        qreal opacity = 1;
        for (QQuickItem *item = section; item; item = item->parentItem())
            opacity *= item->isVisible() ? item->opacity() : 0;
        return opacity;
    };
    const qreal without = listY();
    EXPECT_EQ(shownOpacity(), 0);

    // Two station suggestions come: the section fades in while the list slides down to make
    // room, neither jumping.
    stores.recommendations = {
        {MediaStationRecommendationKind::artist, u"a1"_s, u"The Artist"_s, u"Artist Radio"_s, std::nullopt,
         MediaStation{u"s1"_s, u"Radio"_s, u"/library/metadata/a1/station/1"_s}},
        {MediaStationRecommendationKind::album, u"b1"_s, u"The Album"_s, u"Album Radio"_s, std::nullopt, std::nullopt},
    };
    stores.publish();
    EXPECT_EQ(listY(), without);
    EXPECT_TRUE(
        animations.framesUntil([&] { return listY() > without + 1 && shownOpacity() > 0 && shownOpacity() < 1; }, 1000))
        << listY() << " " << shownOpacity();
    animations.frames(600); // longer than the 0.25 s of the motion
    const qreal with = listY();
    EXPECT_GT(with, without + 50);
    EXPECT_EQ(shownOpacity(), 1);

    // A third suggestion starts a second row of cards: the list slides further down.
    stores.recommendations.append({MediaStationRecommendationKind::album, u"b2"_s, u"Another Album"_s, u"Album Radio"_s,
                                   std::nullopt, std::nullopt});
    stores.publish();
    EXPECT_TRUE(animations.framesUntil([&] { return listY() > with + 1 && listY() < with + 60; }, 1000)) << listY();
    animations.frames(600);
    const qreal withTwoRows = listY();
    EXPECT_GT(withTwoRows, with + 50);

    // They go: the list slides back up while the section fades out, and is in place when the
    // fade ends, not a slide later.
    stores.recommendations.clear();
    stores.publish();
    EXPECT_TRUE(animations.framesUntil([&] { return listY() < withTwoRows - 1 && shownOpacity() > 0; }, 1000))
        << listY() << " " << shownOpacity();
    EXPECT_TRUE(animations.framesUntil([&] { return shownOpacity() == 0; }, 1000));
    EXPECT_NEAR(listY(), without, 2);
    EXPECT_TRUE(animations.framesUntil([&] { return listY() == without; }, 1000)) << listY();

    // A queue tab opened with the suggestions there moves nothing: they are in place at once.
    stores.recommendations = {
        {MediaStationRecommendationKind::album, u"b1"_s, u"The Album"_s, u"Album Radio"_s, std::nullopt, std::nullopt}};
    stores.publish();
    const auto reopened = load(u"QueueContent.qml"_s, withViews());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(reopened.get()));
    reopened->grabWindow();
    QQuickItem *reopenedList = itemsOfType(reopened->rootObject(), "PlayQueueView").value(0);
    ASSERT_TRUE(reopenedList);
    const qreal first = reopenedList->mapToItem(reopened->rootObject(), QPointF()).y();
    animations.frames(400);
    EXPECT_EQ(reopenedList->mapToItem(reopened->rootObject(), QPointF()).y(), first);
    EXPECT_NEAR(first, with, 0.5);
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

TEST_F(PanelViewsQml, TheHomeSectionsBelowAFadingOneSlideInsteadOfJumping)
{
    ManualAnimationClock animations;
    fillHome();
    stores.publish();
    const auto home = load(u"HomeContent.qml"_s, model(views->home()));
    ASSERT_TRUE(home->rootObject());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(home.get()));
    QQuickItem *root = home->rootObject();
    const QList<QQuickItem *> grids = itemsOfType(root, "GridCarouselSection");
    ASSERT_EQ(grids.size(), 2);
    QQuickItem *playlists = grids.at(0), *stations = grids.at(1);
    const auto stationsY = [&] { return stations->mapToItem(root, QPointF()).y(); };
    const auto shownOpacity = [](QQuickItem *section) {
        qreal opacity = 1;
        for (QQuickItem *item = section; item; item = item->parentItem())
            opacity *= item->isVisible() ? item->opacity() : 0;
        return opacity;
    };
    animations.frame();
    const qreal before = stationsY();
    const qreal height = root->height();

    // The playlists go: they fade out while the stations slide up into their place, frame by
    // frame, never more than a sixth of the way at once.
    stores.home.playlists.clear();
    stores.publish();
    EXPECT_EQ(stationsY(), before);
    const qreal distance = playlists->height() + 14;
    qreal last = before;
    int moving = 0;
    for (int frame = 0; frame < 30; ++frame) {
        animations.frame();
        const qreal y = stationsY();
        EXPECT_LE(y, last) << frame;
        EXPECT_LE(last - y, distance / 6) << frame;
        if (y < last && y > before - distance) {
            ++moving;
            EXPECT_GT(shownOpacity(playlists), 0) << frame;
        }
        last = y;
    }
    EXPECT_GE(moving, 10);
    EXPECT_NEAR(stationsY(), before - distance, 0.01);
    EXPECT_EQ(shownOpacity(playlists), 0);
    EXPECT_NEAR(root->height(), height - distance, 0.01);

    // They come back: the stations slide down again while the playlists fade in.
    fillHome();
    stores.publish();
    EXPECT_TRUE(animations.framesUntil(
        [&] {
            return stationsY() > before - distance + 1 && shownOpacity(playlists) > 0 && shownOpacity(playlists) < 1;
        },
        1000));
    animations.frames(400);
    EXPECT_NEAR(stationsY(), before, 0.01);
    EXPECT_EQ(shownOpacity(playlists), 1);
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

TEST_F(PanelViewsQml, RowsSlideAsideOnTheDragPreviewsSpringFrameByFrame)
{
    ManualAnimationClock animations;
    fillQueue();
    stores.publish();
    const auto queue = load(u"QueueContent.qml"_s, withViews());
    ASSERT_TRUE(queue->rootObject());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(queue.get()));
    auto *rows = queue->rootObject()->findChild<QQuickItem *>(u"queueRows"_s);
    ASSERT_TRUE(rows);
    animations.frame();
    // Row 5 (the second upcoming) is what the last row's drag pushes down a place.
    QQuickItem *pushed = queueRow(rows, 5);
    ASSERT_TRUE(pushed);
    QObject *spring = pushed->findChild<QObject *>(u"rowSlide"_s);
    ASSERT_TRUE(spring);
    QQuickItem *content = nullptr;
    for (QQuickItem *child : pushed->childItems()) {
        if (child->width() == pushed->width() && child->height() == pushed->height())
            content = child;
    }
    ASSERT_TRUE(content);
    EXPECT_EQ(content->y(), 0);

    QueueDragModel *drag = views->queueDrag();
    ASSERT_TRUE(drag->startDrag(views->queueList()->rowCount() - 1));
    ASSERT_TRUE(drag->hoverRow(4, 10));
    // x'' + c x' + k x = 0 with k = (2 pi / 0.16)^2 and c = 4 pi 0.85 / 0.16, from rest one
    // row (48 points) short of the new place.
    const double omega = 2 * std::numbers::pi / 0.16, zeta = 0.85;
    const double a = zeta * omega, omegaD = omega * std::sqrt(1 - zeta * zeta);
    const auto expected = [&](double ms) {
        const double t = ms / 1000;
        return 48 - 48 * std::exp(-a * t) * (std::cos(omegaD * t) + a / omegaD * std::sin(omegaD * t));
    };
    QList<double> times;
    double highest = 0;
    for (int frame = 0; frame < 30; ++frame) {
        animations.frame();
        const double time = spring->property("time").toDouble();
        times.append(time);
        EXPECT_NEAR(content->y(), expected(time), 0.01) << "frame " << frame << " at " << time << " ms";
        highest = std::max(highest, content->y());
    }
    // The spring's time is the animation clock's, one frame a step.
    for (int index = 1; index < times.size() && times[index] < spring->property("settleMs").toDouble(); ++index)
        EXPECT_NEAR(times[index] - times[index - 1], ManualAnimationClock::frameMs, 1e-6) << index;
    // A swing a little past the place, then the rest on it.
    EXPECT_GT(highest, 48);
    EXPECT_LT(highest, 48.5);
    EXPECT_EQ(content->y(), 48);
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

// A row's spring and the animation that drives it belong to the row: a view torn down
// mid-motion leaves nothing that runs on and writes into its rows.
TEST_F(PanelViewsQml, ARowsSpringGoesWithItsRowWhenTheViewGoesMidMotion)
{
    ManualAnimationClock animations;
    fillQueue();
    stores.publish();
    auto queue = load(u"QueueContent.qml"_s, withViews());
    ASSERT_TRUE(queue->rootObject());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(queue.get()));
    auto *rows = queue->rootObject()->findChild<QQuickItem *>(u"queueRows"_s);
    ASSERT_TRUE(rows);
    animations.frame();
    const auto springs = [&] {
        QList<QPointer<QObject>> found;
        for (int index = 0; index < views->queueList()->rowCount(); ++index) {
            if (QQuickItem *row = queueRow(rows, index))
                found.append(row->findChild<QObject *>(u"rowSlide"_s));
        }
        return found;
    };
    const auto inMotion = [](const QList<QPointer<QObject>> &list) {
        return std::count_if(list.begin(), list.end(), [](const QPointer<QObject> &spring) {
            return spring && std::abs(spring->property("value").toDouble() - spring->property("target").toDouble()) > 1;
        });
    };
    QueueDragModel *drag = views->queueDrag();
    ASSERT_TRUE(drag->startDrag(views->queueList()->rowCount() - 1));
    ASSERT_TRUE(drag->hoverRow(4, 10));
    animations.frames(3 * ManualAnimationClock::frameMs);
    const QList<QPointer<QObject>> moving = springs();
    EXPECT_GT(inMotion(moving), 0);
    drag->abandonDrag();
    queue.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    animations.frames(500);
    for (const QPointer<QObject> &spring : moving)
        EXPECT_FALSE(spring);
    EXPECT_FALSE(animations.isRunning());
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

} // namespace
