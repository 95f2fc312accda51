// How the panel's views are drawn: artwork, the sliders' fill, the small progress indicator,
// dashed outlines, cursors, and where rows and cards place their parts.
#include "PanelViewsQmlFixture.h"

#include <cmath>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

// The artwork images under `item` that show, as they stand now, from memory.
int artworkReadyFromMemory(QQuickItem *item)
{
    int ready = 0;
    if (item->inherits("QQuickImage")
        && item->property("source").toUrl().toString().startsWith(u"image://artwork-memory/"_s)
        && item->property("status").toInt() == 1)
        ++ready;
    for (QQuickItem *child : item->childItems())
        ready += artworkReadyFromMemory(child);
    return ready;
}

TEST_F(PanelViewsQml, ArtworkIsRoundedAndShowsOnTheFirstFrameOnceItsShapeIsInMemory)
{
    fillPlayer(PlaybackState::playing);
    stores.metadata.artworkURL = artwork(60);
    stores.publish();
    const QImage first = render(u"NowPlayingCard.qml"_s, model(views->nowPlaying()), u"now-playing-artwork"_s);
    // The card is inset 12 and its artwork has corners of 8: the corner pixel is the card's
    // fill, a pixel inside is the artwork's colour.
    const QColor cover = QImage(stores.metadata.artworkURL->toLocalFile()).pixelColor(150, 150);
    const QColor corner = first.pixelColor(12, 12), inside = first.pixelColor(12 + 64, 12 + 64);
    EXPECT_NE(corner.rgb(), cover.rgb());
    EXPECT_LE(std::abs(inside.red() - cover.red()) + std::abs(inside.green() - cover.green())
                  + std::abs(inside.blue() - cover.blue()),
              6)
        << inside.name().toStdString();

    // The same artwork in the same shape again: drawn at once, without a placeholder.
    const auto shown = load(u"NowPlayingCard.qml"_s, model(views->nowPlaying()), false);
    ASSERT_TRUE(shown->rootObject());
    EXPECT_EQ(artworkReadyFromMemory(shown->rootObject()), 1); // no event loop has run yet
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

// The artwork's own image (not its placeholder's symbol).
QQuickItem *imageIn(QQuickItem *artwork)
{
    const auto children = artwork->childItems();
    const auto image = std::find_if(children.begin(), children.end(),
                                    [](QQuickItem *child) { return child->inherits("QQuickImage"); });
    return image == children.end() ? nullptr : *image;
}

// Artwork that could not be had (the server down, the file not there yet) shows the placeholder;
// when the same artwork appears again, it is asked for again.
TEST_F(PanelViewsQml, ArtworkThatFailedIsAskedForAgainWhenItAppearsAgain)
{
    const QString path = artworkFiles.filePath(u"late-cover.png"_s);
    const QVariantMap properties{{u"source"_s, ArtworkThumbnailCache::shared().imageSource(QUrl::fromLocalFile(path))}};
    QQuickWindow window;
    const auto appearOnce = [&] {
        const std::unique_ptr<QQuickItem> artwork
            = showInline("ArtworkImage { width: 100; height: 100; radius: 10 }\n", window, QSize(120, 120), properties);
        QQuickItem *image = artwork ? imageIn(artwork.get()) : nullptr;
        if (!image)
            return -1.0;
        waitUntil([&] { return !artwork->property("isLoading").toBool(); }, 5000);
        return image->property("implicitWidth").toReal();
    };

    EXPECT_EQ(appearOnce(), 0); // the placeholder
    QImage cover(300, 300, QImage::Format_RGB32);
    cover.fill(Qt::darkMagenta);
    ASSERT_TRUE(cover.save(path));
    EXPECT_GT(appearOnce(), 0);
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

// Going from artwork still loading to artwork whose shape is in memory, the image is read from
// memory on this thread at once: never on the image reader's thread, where the memory tier may
// not be touched.
TEST_F(PanelViewsQml, ArtworkInMemoryIsReadAtOnceAlsoAfterArtworkThatLoadedInTheBackground)
{
    QQuickWindow window;
    const std::unique_ptr<QQuickItem> view
        = showInline("ArtworkImage { width: 100; height: 100; radius: 10 }\n", window, QSize(120, 120),
                     {{u"source"_s, ArtworkThumbnailCache::shared().imageSource(artwork(61))}});
    ASSERT_TRUE(view);
    QQuickItem *image = imageIn(view.get());
    ASSERT_TRUE(image);
    EXPECT_FALSE(image->property("source").toUrl().toString().startsWith(u"image://artwork-memory/"_s));

    const QString next = ArtworkThumbnailCache::shared().imageSource(artwork(62));
    const QString loading = ArtworkSources().resolve(next, 100, 100, 10, window.devicePixelRatio());
    QImage shaped(QSize(100, 100) * window.devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    shaped.fill(Qt::darkGreen);
    ArtworkThumbnailCache::shared().storeShapedArtwork(loading.section(u'/', 3), shaped);

    view->setProperty("source", next);
    // No event loop has run: a synchronous read is done, a read on the reader's thread is not.
    EXPECT_TRUE(image->property("source").toUrl().toString().startsWith(u"image://artwork-memory/"_s));
    EXPECT_EQ(image->property("status").toInt(), 1);
    EXPECT_FALSE(image->property("asynchronous").toBool());
    waitUntil([&] { return !view->property("isLoading").toBool(); }, 5000);
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

// The colour drawn at `fraction` of `slider`'s width, on its centre line.
QColor colourAlong(QQuickWindow &window, QQuickItem *slider, qreal fraction)
{
    const QPointF point = slider->mapToScene(QPointF(slider->width() * fraction, slider->height() / 2));
    const QImage image = window.grabWindow();
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(int(point.x() * ratio), int(point.y() * ratio));
}

TEST_F(PanelViewsQml, TheSeekAndVolumeSlidersFillWithTheAccent)
{
    fillPlayer(PlaybackState::playing);
    stores.progress = 0.5;
    stores.volume = 0.8;
    stores.publish();
    const auto shown = load(u"NowPlayingCard.qml"_s, model(views->nowPlaying()));
    QQuickView &view = *shown;
    ASSERT_TRUE(view.rootObject());
    views->nowPlaying()->setAudioPanelExpanded(true);
    const QColor accent = AppTheme::shared().accent();
    for (const QString &name : {u"seekSlider"_s, u"volumeSlider"_s}) {
        QQuickItem *slider = nullptr;
        waitUntil(
            [&] {
                return (slider = itemNamed(view.contentItem(), name)) && slider->isVisible() && slider->width() > 0;
            },
            5000);
        ASSERT_TRUE(slider) << name.toStdString();
        const QColor filled = colourAlong(view, slider, 0.1);
        EXPECT_LE(std::abs(filled.red() - accent.red()) + std::abs(filled.green() - accent.green())
                      + std::abs(filled.blue() - accent.blue()),
                  12)
            << name.toStdString() << ": " << filled.name().toStdString();
    }
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

// The bounding box of the pixels of `image` that differ from its top-left pixel.
QRect drawnArea(const QImage &image)
{
    const QRgb background = image.pixel(0, 0);
    QRect area;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background)
                area |= QRect(x, y, 1, 1);
        }
    }
    return area;
}

TEST_F(PanelViewsQml, TheSmallProgressIndicatorFillsItsSizeInsteadOfDrawingADot)
{
    // The sizes the panel uses: the queue's activity and the banners (14), the sign-in (16).
    for (const int side : {14, 16, 18}) {
        QQuickWindow window;
        const auto root = showInline(QByteArray("Rectangle { width: 40; height: 40; color: \"white\";"
                                                " Spinner { x: 10; y: 10; width: ")
                                         + QByteArray::number(side) + "; height: " + QByteArray::number(side)
                                         + "; running: true; tint: \"black\" } }",
                                     window, QSize(40, 40));
        ASSERT_TRUE(root);
        const QRect area = drawnArea(window.grabWindow());
        EXPECT_GE(area.width(), side - 3) << side;
        EXPECT_GE(area.height(), side - 3) << side;
        EXPECT_TRUE(QRect(10, 10, side, side).adjusted(-1, -1, 1, 1).contains(area)) << side;
    }
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

TEST_F(PanelViewsQml, TheDropOutlineIsDashed)
{
    stores.localMode = true;
    stores.source = ActiveMediaSource::local;
    views->queueImport()->setDropTargeted(true);
    ASSERT_TRUE(views->queueImport()->showsDropHighlight());
    const QImage image = render(u"QueueContent.qml"_s, withViews(), u"queue-drop-target"_s);
    ASSERT_FALSE(image.isNull());
    // Along the top edge, between the rounded corners: runs of the accent and gaps, 7 and 5
    // points long.
    const qreal ratio = image.devicePixelRatio();
    const QColor accent = AppTheme::shared().accent();
    QList<std::pair<bool, int>> runs; // (accent, length)
    for (int x = 14; x < 420; ++x) {
        const QColor c = image.pixelColor(int(x * ratio), int(1 * ratio));
        const bool dash = std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green())
                + std::abs(c.blue() - accent.blue())
            < 80;
        if (runs.isEmpty() || dash != runs.last().first)
            runs.append({dash, 0});
        ++runs.last().second;
    }
    ASSERT_GE(runs.size(), 20);
    // The inner runs (the first and last are cut by the range), give or take a pixel of
    // anti-aliasing at each end.
    for (int index = 1; index + 1 < runs.size(); ++index)
        EXPECT_NEAR(runs[index].second, runs[index].first ? 7 : 5, 1) << index;
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

TEST_F(PanelViewsQml, TheCursorIsTheNotAllowedOneOverADisabledControlAndThePointingHandOverAnEnabledOne)
{
    QQuickWindow window;
    const auto root
        = showInline("Item { width: 300; height: 60\n"
                     "  CursorScope { anchors.fill: parent }\n"
                     "  Row { y: 10; spacing: 20\n"
                     "    IconButton { objectName: \"off\"; symbol: \"trash\"; help: \"Off\"; enabled: false;"
                     "                 symbolSize: 20 }\n"
                     "    IconButton { objectName: \"on\"; symbol: \"trash\"; help: \"On\"; symbolSize: 20 }\n"
                     "    TextButton { objectName: \"addNext\"; label: \"Add Next\"; enabled: false;"
                     "                 cursorDisabled: false } } }",
                     window, QSize(300, 60));
    ASSERT_TRUE(root);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto centreOf = [&](const QString &name) {
        QQuickItem *button = itemNamed(root.get(), name);
        return button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
    };
    const struct {
        const char *where;
        QPoint point;
        Qt::CursorShape shape;
    } moves[] = {
        {"over the disabled button", centreOf(u"off"_s), Qt::ForbiddenCursor},
        {"over the enabled button", centreOf(u"on"_s), Qt::PointingHandCursor},
        {"over nothing", QPoint(290, 55), Qt::ArrowCursor},
        {"back over the disabled button", centreOf(u"off"_s), Qt::ForbiddenCursor},
        {"over a disabled button that keeps the pointing hand", centreOf(u"addNext"_s), Qt::PointingHandCursor},
    };
    for (const auto &move : moves) {
        QTest::mouseMove(&window, move.point);
        QCoreApplication::processEvents();
        EXPECT_EQ(window.cursor().shape(), move.shape) << move.where;
    }
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join(u"\n"_s).toStdString();
}

TEST_F(PanelViewsQml, ASearchRowEndsItsActionsAsFarFromTheCardsEdgeAsItsArtworkStarts)
{
    auto service = std::make_shared<FakeSearchService>();
    SearchViewModel *search = searched(service, u"night"_s);
    ASSERT_TRUE(search->showsResults());
    expectCleanRender(u"SearchView.qml"_s, model(search), u"search-row-insets"_s, [](QQuickItem *root) {
        const QList<QQuickItem *> actionRows = itemsNamed(root, u"resultActions"_s);
        ASSERT_FALSE(actionRows.isEmpty());
        for (QQuickItem *actions : actionRows) {
            // The rounded card the rows lie on: the first ancestor as wide as the column.
            QQuickItem *card = actions->parentItem();
            while (card && card->width() < 436)
                card = card->parentItem();
            ASSERT_TRUE(card);
            const QRectF shown = actions->mapRectToItem(card, QRectF(0, 0, actions->width(), actions->height()));
            const QQuickItem *artwork = itemsOfType(actions->parentItem(), "ArtworkImage").value(0);
            ASSERT_TRUE(artwork);
            EXPECT_DOUBLE_EQ(artwork->mapToItem(card, QPointF()).x(), 10);
            EXPECT_DOUBLE_EQ(card->width() - shown.right(), 10);
            const QList<QQuickItem *> symbols = itemsOfType(actions, "SymbolImage");
            ASSERT_EQ(symbols.size(), 3);
            for (QQuickItem *symbol : symbols) {
                EXPECT_EQ(symbol->width(), 11);
                EXPECT_EQ(symbol->parentItem()->parentItem()->width(), 24); // 14 and 5 either side
            }
        }
    });

    // An error: the state's symbol in the secondary colour at 0.72, like every state's.
    service->answer
        = [](const QString &) -> MediaSearchResults { throw LunavoError(u"The server could not be reached."_s); };
    for (const bool dark : {false, true}) {
        AppTheme::shared().applyThemePreference(dark ? AppThemePreference::dark : AppThemePreference::light);
        // The tab that went away took its search along: searched again for each.
        search->setQuery(dark ? u"nightcall"_s : u"nightdrive"_s);
        clock.advance(SearchViewModel::debounceMs);
        ASSERT_TRUE(search->showsError());
        expectCleanRender(u"SearchView.qml"_s, model(search), u"search-error-symbol"_s, [](QQuickItem *root) {
            EXPECT_TRUE(texts(root).contains(u"The server could not be reached."_s));
            QQuickItem *symbol = itemNamed(root, u"searchStateSymbol"_s);
            ASSERT_TRUE(symbol);
            EXPECT_EQ(symbol->property("symbol").toString(), u"exclamationmark.triangle.fill"_s);
            EXPECT_EQ(symbol->property("tint").value<QColor>(), AppTheme::shared().secondaryText());
            EXPECT_DOUBLE_EQ(symbol->opacity(), 0.72);
        });
    }
    AppTheme::shared().applyThemePreference(AppThemePreference::light);
}

TEST_F(PanelViewsQml, TheImportCardsActionsCentreTheirLabelsInButtonsOfEqualWidth)
{
    stores.localMode = true;
    stores.source = ActiveMediaSource::local;
    fillQueue();
    LocalFileImportResult imported;
    imported.tracks = {track(20, u"Local"_s, 200'000), track(21, u"Local"_s, 200'000)};
    views->queueImport()->presentImportActions(imported);
    expectCleanRender(u"QueueContent.qml"_s, withViews(), u"queue-import-card-actions"_s, [](QQuickItem *root) {
        QQuickItem *card = itemNamed(root, u"importCard"_s);
        ASSERT_TRUE(card);
        const QList<QQuickItem *> labels = itemsNamed(card, u"textButtonLabel"_s);
        ASSERT_EQ(labels.size(), 3);
        for (QQuickItem *label : labels) {
            QQuickItem *button = label->parentItem();
            const QPointF centre = label->mapToItem(button, QPointF(label->width() / 2, label->height() / 2));
            EXPECT_NEAR(centre.x(), button->width() / 2, 1) << label->property("width").toReal();
            EXPECT_NEAR(button->width(), (436 - 28 - 16) / 3.0, 0.01);
        }
    });
}

} // namespace
