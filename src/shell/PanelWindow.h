#pragma once

#include "views/AppTheme.h"

#include <QParallelAnimationGroup>
#include <QPointer>
#include <QQuickView>

namespace lunavo {

class PanelRootModel;
class PanelViews;
class SettingsViews;

// The floating panel: one frameless, always-on-top tool window holding the QML root view.
// Showing slides the root item 10 px down into place while it fades in; hiding slides it up
// while it fades out. Without a compositor the window is opaque with square corners.
class PanelWindow : public QQuickView {
    Q_OBJECT
public:
    static constexpr int kWidth = AppTheme::kPanelWidth;
    static constexpr int kPreferredHeight = 520;
    static constexpr int kMinimumHeight = 400;
    static constexpr int kAnimationMs = 160;
    static constexpr int kSlide = 10;

    // Without `views` the content blocks show placeholder cards; without `settingsViews` the
    // settings tab and the Navidrome form do.
    PanelWindow(QQmlEngine *engine, PanelRootModel *model, PanelViews *views, bool compositing,
                SettingsViews *settingsViews = nullptr);

    // Moves the window to `origin`, orders it front, activates it and animates the root in.
    void presentAt(QPoint origin);
    // Animates the root out; hideAnimationFinished(generation) follows when it completes.
    void dismiss(quint64 generation);
    // Takes the window off screen and resets the root for the next opening.
    void orderOut();
    // While a file dialog of the panel is up: invisible and click-through.
    void setFileDialogMode(bool presented, std::optional<QPoint> origin);

    QQuickItem *rootItem() const { return rootObject(); }
    // Errors and warnings of the QML root, if it failed to load.
    QStringList loadErrors() const { return m_loadErrors; }

Q_SIGNALS:
    void deactivated();
    void hideAnimationFinished(quint64 generation);

private:
    void animateRoot(qreal opacity, qreal y, int durationMs);

    QPointer<QParallelAnimationGroup> m_animation;
    QStringList m_loadErrors;
    bool m_compositing = false;
    // Without a compositor a transparent root still leaves the window's opaque background on
    // screen, so the window itself is taken away while the dialog is up.
    bool m_hiddenForFileDialog = false;
};

// True when a compositing manager runs, so the panel may be transparent.
bool hasCompositingManager();

} // namespace lunavo
