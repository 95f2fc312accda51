#pragma once

#include "DeferredDeletes.h"
#include "PanelRoutes.h"
#include "views/AppTheme.h"
#include "views/PanelRootModel.h"
#include "views/SymbolImages.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <memory>

namespace lunavo::testing {

// The panel's root view on fake stores, in a window of the panel's size.
class PanelHarness {
public:
    explicit PanelHarness(const PanelRoute &route)
    {
        route.apply(stores);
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
        view->setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(model.get())},
                                    {QStringLiteral("compositing"), true}});
        view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Lunavo/Views/qml/MenuBarRootView.qml")));
        for (const QQmlError &error : view->errors())
            warnings.append(error.toString());
        view->resize(AppTheme::kPanelWidth, 520);
        model->noteOpened();
    }

    bool show()
    {
        view->show();
        return QTest::qWaitForWindowExposed(view.get());
    }

    QImage render() { return view->grabWindow(); }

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
    std::unique_ptr<PanelRootModel> model;
    QQmlEngine engine;
    DeferredDeletesBeforeEngine deferredDeletes;
    std::unique_ptr<QQuickView> view;
    QStringList warnings;
};

} // namespace lunavo::testing
