// The queue and the panel under the pointer: a long queue in its viewport, drags, row actions
// pressed while the list moves, and help texts that a click puts away.
#include "PanelViewsQmlFixture.h"
#include "QuickPointer.h"

#include <cmath>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

TEST_F(PanelViewsQml, ALongQueueBuildsOnlyTheRowsInTheScrolledViewport)
{
    for (int index = 1; index <= 500; ++index)
        stores.queue.append(track(index, u"Artist"_s, 200'000));
    stores.current = stores.queue.first();
    stores.publish();
    QQuickWindow window;
    const std::unique_ptr<QQuickItem> flickable
        = showQueueIn("Flickable { id: s; required property PanelViews views; width: 460; height: 560;"
                      " contentWidth: 436; contentHeight: content.height;"
                      " PanelContent { id: content; views: s.views; block: \"queue\"; width: 436 } }\n",
                      window);
    ASSERT_TRUE(flickable);
    auto *rows = flickable->findChild<QQuickItem *>(u"queueRows"_s);
    ASSERT_TRUE(rows);
    const auto rowShown = [&](int index) { return queueRow(rows, index) != nullptr; };
    const auto visibleRowsCheck = [&](qreal contentY) {
        flickable->setProperty("contentY", contentY);
        window.grabWindow();
        const int first = int(std::max<qreal>(0, contentY - 60) / 48);
        EXPECT_TRUE(rowShown(first) && rowShown(first + 10)) << contentY;
        EXPECT_FALSE(rowShown(first + 40)) << contentY;
        EXPECT_EQ(rows->property("contentY").toReal(), rows->y());
    };
    visibleRowsCheck(0);
    visibleRowsCheck(9000);
    // The queue changes while scrolled: the rows stay in step with the viewport.
    stores.queue.removeLast();
    Q_EMIT stores.queueChanged();
    visibleRowsCheck(9000);
    if (const QByteArray dir = qgetenv("LUNAVO_SCREENSHOT_DIR"); !dir.isEmpty())
        window.grabWindow().save(QString::fromLocal8Bit(dir) + u"/queue-long-scrolled.png"_s);
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

TEST_F(PanelViewsQml, AMouseDragOnAnUpcomingRowMovesTheTrackInsteadOfScrollingThePanel)
{
    QQuickWindow window;
    QQuickItem *rows = nullptr;
    const std::unique_ptr<QQuickItem> scrollView = showQueueInScrollView(20, window, rows);
    ASSERT_TRUE(scrollView && rows);
    const auto rowPoint = [&](int index, qreal y) {
        QQuickItem *row = queueRow(rows, index);
        // Over the title, the widest part of a row.
        return row ? row->mapToScene(QPointF(150, y)).toPoint() : QPoint();
    };
    auto *flickable = qobject_cast<QQuickItem *>(scrollView->property("contentItem").value<QObject *>());
    ASSERT_TRUE(flickable);

    // Row 4 (track 5) taken by its title and let go over the upper half of row 1 (track 2).
    const QPoint from = rowPoint(4, 24), to = rowPoint(1, 12);
    ASSERT_FALSE(from.isNull());
    QTest::mousePress(&window, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 12; ++step) {
        QTest::mouseMove(&window, from + (to - from) * step / 12);
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(views->queueDrag()->isDragging());
    EXPECT_EQ(flickable->property("contentY").toReal(), 0.0);
    QTest::mouseRelease(&window, Qt::LeftButton, {}, to);
    EXPECT_TRUE(stores.calls.contains(u"movePlayQueueTrack t5 t2"_s)) << stores.calls.join(u", "_s).toStdString();

    // A plain click on a title still selects its track. The dropped order stays on screen until
    // the queue publishes it, each row's content springing to its new place: the click goes
    // where the third track shows once its content is there.
    stores.calls.clear();
    QQuickItem *third = queueRow(rows, 2);
    ASSERT_TRUE(third);
    const qreal shownAt = (third->property("previewSlot").toInt() - 2) * third->height();
    QQuickItem *content = nullptr;
    for (QQuickItem *child : third->childItems()) {
        if (child->width() == third->width() && child->height() == third->height())
            content = child;
    }
    ASSERT_TRUE(content);
    EXPECT_TRUE(waitUntil([&] { return std::abs(content->y() - shownAt) < 0.5; }, 5000)) << content->y();
    QTest::mouseClick(&window, Qt::LeftButton, {}, third->mapToScene(QPointF(150, shownAt + 24)).toPoint());
    EXPECT_EQ(stores.calls, QStringList{u"selectPlayQueueTrack t3"_s});
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

TEST_F(PanelViewsQml, ADragGoesOnWhenTheTrackEndsMidway)
{
    QQuickWindow window;
    QQuickItem *rows = nullptr;
    const std::unique_ptr<QQuickItem> scrollView = showQueueInScrollView(20, window, rows);
    ASSERT_TRUE(scrollView && rows);
    stores.current = stores.queue.at(1);
    stores.publish();
    views->queueList()->togglePlayedTracks();
    window.grabWindow();
    const auto rowPoint = [&](int index, qreal y) { return titlePoint(rows, index, y); };

    // Row 6 (track 7) taken by its title towards the upper half of row 4 (track 5); half-way
    // the playing track ends and the next one plays.
    const QPoint from = rowPoint(6, 24), to = rowPoint(4, 12);
    ASSERT_FALSE(from.isNull());
    QQuickItem *draggedRow = queueRow(rows, 6);
    QTest::mousePress(&window, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 12; ++step) {
        QTest::mouseMove(&window, from + (to - from) * step / 12);
        QCoreApplication::processEvents();
        if (step == 6) {
            stores.current = stores.queue.at(2);
            stores.publish();
            QCoreApplication::processEvents();
        }
    }
    EXPECT_EQ(queueRow(rows, 6), draggedRow);
    EXPECT_TRUE(views->queueDrag()->isDragging());
    QTest::mouseRelease(&window, Qt::LeftButton, {}, to);
    EXPECT_TRUE(stores.calls.contains(u"movePlayQueueTrack t7 t5"_s)) << stores.calls.join(u", "_s).toStdString();
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

TEST_F(PanelViewsQml, ARowActionActsOnTheTrackPressedEvenWhenTheListMovesBeforeTheRelease)
{
    QQuickWindow window;
    QQuickItem *rows = nullptr;
    const std::unique_ptr<QQuickItem> scrollView = showQueueInScrollView(6, window, rows);
    ASSERT_TRUE(scrollView && rows);
    const auto pointIn = [&](int index, qreal x) {
        QQuickItem *row = queueRow(rows, index);
        return row ? row->mapToScene(QPointF(x, 24)).toPoint() : QPoint();
    };
    // The remove button sits at the row's right end, the title left of the middle.
    struct Case {
        const char *control;
        qreal x;
        QString call;
    };
    const Case cases[] = {
        {"remove button", 417, u"removePlayQueueTrack t3"_s},
        {"title", 150, u"selectPlayQueueTrack t3"_s},
    };
    for (const Case &c : cases) {
        stores.current = stores.queue.first();
        stores.publish();
        window.grabWindow();
        stores.calls.clear();
        // Pressed on track 3's row; the playing track ends before the button is let go, so the
        // played track folds away and track 4 comes to lie under the pointer.
        const QPoint point = pointIn(2, c.x);
        ASSERT_FALSE(point.isNull());
        QTest::mousePress(&window, Qt::LeftButton, {}, point);
        stores.current = stores.queue.at(1);
        stores.publish();
        window.grabWindow();
        QTest::mouseRelease(&window, Qt::LeftButton, {}, point);
        EXPECT_TRUE(stores.calls.isEmpty() || stores.calls == QStringList{c.call})
            << c.control << ": " << stores.calls.join(u", "_s).toStdString();
        EXPECT_FALSE(stores.calls.join(u' ').contains(u"t4"_s)) << c.control;
    }
    // Qt's own word when a pressed row goes back to the list's pool of rows.
    capturedWarnings().removeAll(u"QObject::disconnect: Unexpected nullptr parameter"_s);
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

TEST_F(PanelViewsQml, AButtonsHelpTextGoesAwayOnAClickAndComesBackOnTheNextVisit)
{
    const HoverEffects hoverEffects;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Lunavo.Views\n"
                      "Item { width: 200; height: 100; IconButton { x: 80; y: 30; help: \"Clear Upcoming Tracks\";"
                      " symbol: \"trash\" } }\n",
                      QUrl(u"qrc:/qt/qml/Lunavo/Views/qml/HelpHarness.qml"_s));
    std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
    ASSERT_TRUE(root) << component.errorString().toStdString();
    QQuickWindow window;
    window.resize(200, 100);
    root->setParentItem(window.contentItem());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The help text is the one tooltip popup of the window.
    const auto helpShown = [&] { return showsPopup(window.contentItem()); };
    const QPoint button(90, 40);
    QTest::mouseMove(&window, button);
    EXPECT_TRUE(waitUntil(helpShown, 3000));
    QTest::mouseClick(&window, Qt::LeftButton, {}, button);
    EXPECT_TRUE(waitUntil([&] { return !helpShown(); }, 1000));
    QTest::qWait(700); // longer than the tooltip's delay: it stays away while the pointer rests
    EXPECT_FALSE(helpShown());
    QTest::mouseMove(&window, QPoint(10, 10));
    QTest::mouseMove(&window, button);
    EXPECT_TRUE(waitUntil(helpShown, 3000));
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

} // namespace
