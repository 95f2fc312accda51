#pragma once

#include "DeferredDeletes.h"
#include "PanelRoutes.h"
#include "PanelScene.h"
#include "fakes/FakeUrlOpener.h"
#include "fakes/WaitUntil.h"
#include "views/AppTheme.h"
#include "views/ArtworkImageProvider.h"
#include "views/ArtworkThumbnailCache.h"
#include "views/PanelRootModel.h"
#include "views/PanelViews.h"
#include "views/SearchViewModel.h"
#include "views/SettingsViews.h"
#include "views/SymbolImages.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace lunavo::testing {

// The panel's root view on fake stores, in a window of the panel's size: with placeholder
// blocks, or with the view models the program gives it over a panel in use.
class PanelHarness {
public:
    enum class Content { placeholders, views };

    explicit PanelHarness(const PanelRoute &route, Content content = Content::placeholders)
    {
        route.apply(stores);
        QVariantMap properties{{QStringLiteral("compositing"), true}};
        if (content == Content::views) {
            scene.fill(route, viewStores, settingsStores);
            views = std::make_unique<PanelViews>(&viewStores, LocalImportSource(), clock);
            settingsViews = std::make_unique<SettingsViews>(&settingsStores, opener,
                                                            QLocale(QLocale::English, QLocale::UnitedStates));
            if (route.configured && !route.localMode) {
                views->search()->setQuery(QStringLiteral("night"));
                clock.advance(SearchViewModel::debounceMs);
            }
            properties.insert(QStringLiteral("views"), QVariant::fromValue(views.get()));
            properties.insert(QStringLiteral("settingsViews"), QVariant::fromValue(settingsViews.get()));
            installArtworkImageProviders(engine, ArtworkThumbnailCache::shared());
        }
        model = std::make_unique<PanelRootModel>(&stores);
        model->selectTab(route.tab);
        AppTheme::shared().applyThemePreference(route.theme);
        engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError> &list) {
            for (const QQmlError &error : list)
                warnings.append(error.toString());
        });
        view = std::make_unique<QQuickView>(&engine, nullptr);
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setColor(Qt::transparent);
        properties.insert(QStringLiteral("model"), QVariant::fromValue(model.get()));
        view->setInitialProperties(properties);
        view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Lunavo/Views/qml/PanelRootView.qml")));
        for (const QQmlError &error : view->errors())
            warnings.append(error.toString());
        view->resize(AppTheme::kPanelWidth, 520);
        model->noteOpened();
    }

    // A view torn down while Qt's image reader thread still loads its artwork can leave that
    // thread posting to a request Qt has already freed: the program then crashes, or hangs for
    // good on the reader's lock. The harness waits for the artwork first, and a wait that runs
    // out ends the program with a message instead of tearing the view down into that.
    ~PanelHarness()
    {
        if (!view || waitForImages())
            return;
        std::fprintf(stderr, "PanelHarness: artwork still loading %d ms after the test; not tearing the view down\n",
                     kImageWaitMs);
        std::abort();
    }
    PanelHarness(const PanelHarness &) = delete;
    PanelHarness &operator=(const PanelHarness &) = delete;

    bool show()
    {
        view->show();
        return QTest::qWaitForWindowExposed(view.get());
    }

    QImage render() { return view->grabWindow(); }

    // Whether an image of the window (the panel and its popups) is still loading.
    bool imagesLoading() const
    {
        std::function<bool(QQuickItem *)> loading = [&](QQuickItem *item) {
            if (item->inherits("QQuickImage") && item->property("status").toInt() == 2)
                return true;
            const auto children = item->childItems();
            return std::any_of(children.begin(), children.end(), loading);
        };
        return loading(view->contentItem());
    }

    // Waits until every image of the window has loaded or failed, for `timeoutMs` at most;
    // answers whether they all have.
    bool waitForImages(int timeoutMs = kImageWaitMs)
    {
        return waitUntil([&] { return !imagesLoading(); }, timeoutMs);
    }
    static constexpr int kImageWaitMs = 20000;

    // The texts the root currently shows, in item order.
    QStringList visibleTexts() const
    {
        QStringList texts;
        if (view->rootObject())
            collectTexts(view->rootObject(), texts);
        return texts;
    }

    static void collectTexts(QQuickItem *item, QStringList &texts)
    {
        if (!item->isVisible())
            return;
        if (item->inherits("QQuickText"))
            texts.append(item->property("text").toString());
        for (QQuickItem *child : item->childItems())
            collectTexts(child, texts);
    }

    FakeShellStores stores;
    PanelScene scene;
    FakePanelViewStores viewStores;
    FakeSettingsViewStores settingsStores;
    FakeUrlOpener opener;
    ManualClock clock;
    std::unique_ptr<PanelViews> views;
    std::unique_ptr<SettingsViews> settingsViews;
    std::unique_ptr<PanelRootModel> model;
    QQmlEngine engine;
    DeferredDeletesBeforeEngine deferredDeletes;
    std::unique_ptr<QQuickView> view;
    QStringList warnings;
};

} // namespace lunavo::testing
