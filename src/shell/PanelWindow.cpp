/*
 * Holds the QML root in a frameless window and moves it on and off screen by animating the root
 * item's opacity and y. Opening and dismissing share animateRoot(), which replaces a running
 * animation with the new one. A dismissal reports its end with the generation it was given, and
 * orderOut() then really hides the window. File dialog mode is a separate detour that makes the
 * panel invisible and click-through until the dialog closes.
 */
#include "PanelWindow.h"

#include "core/Log.h"
#include "views/PanelRootModel.h"
#include "views/PanelViews.h"
#include "views/SettingsViews.h"

#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QQuickItem>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
#include <utility>

namespace lunavo {

PanelWindow::PanelWindow(QQmlEngine *engine, PanelRootModel *model, PanelViews *views, bool compositing,
                         SettingsViews *settingsViews)
    : QQuickView(engine, nullptr), m_compositing(compositing)
{
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setTitle(QStringLiteral("Lunavo"));
    setResizeMode(QQuickView::SizeRootObjectToView);
    setColor(compositing ? QColor(Qt::transparent) : QColor(0x2b, 0x2a, 0x30));
    if (compositing) {
        // The alpha channel has to be in the requested format before the native window is created.
        QSurfaceFormat surface = format();
        surface.setAlphaBufferSize(8);
        setFormat(surface);
    }
    // Initial properties must be set before setSource(), which creates the root object and applies
    // them.
    setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(model)},
                          {QStringLiteral("views"), QVariant::fromValue(views)},
                          {QStringLiteral("settingsViews"), QVariant::fromValue(settingsViews)},
                          {QStringLiteral("compositing"), compositing}});
    setSource(QUrl(QStringLiteral("qrc:/qt/qml/Lunavo/Views/qml/PanelRootView.qml")));
    for (const QQmlError &error : errors())
        m_loadErrors.append(error.toString());
    resize(kWidth, kPreferredHeight);
    setMinimumSize(QSize(kWidth, kMinimumHeight));
    // One line when the panel is first drawn: how long the first opening takes shows in the log.
    auto *firstFrame = new QMetaObject::Connection;
    *firstFrame = connect(this, &QQuickWindow::frameSwapped, this, [firstFrame] {
        // The signal comes with each frame. The connection sits on the heap so that the handler
        // can cut it and free it on the first one.
        QObject::disconnect(*firstFrame);
        delete firstFrame;
        qCDebug(lcShell, "Panel first drawn");
    });
    // Losing activation is reported only while the window is on screen; a window that is already
    // hidden stays quiet.
    connect(this, &QWindow::activeChanged, this, [this] {
        if (!isActive() && isVisible())
            Q_EMIT deactivated();
    });
}

void PanelWindow::animateRoot(qreal opacity, qreal y, int durationMs)
{
    // Stopping early does not emit `finished`, so a dismissal interrupted by a new opening never
    // reports its end.
    if (m_animation)
        m_animation->stop();
    QQuickItem *root = rootObject();
    if (!root)
        return;
    auto *group = new QParallelAnimationGroup(this);
    // No start value is set, so the fade begins at the current opacity and an interrupted
    // animation continues without a jump. The slide works the same way.
    auto *fade = new QPropertyAnimation(root, "opacity", group);
    fade->setEndValue(opacity);
    fade->setDuration(durationMs);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    auto *slide = new QPropertyAnimation(root, "y", group);
    slide->setEndValue(y);
    slide->setDuration(durationMs);
    slide->setEasingCurve(QEasingCurve::InOutQuad);
    group->addAnimation(fade);
    group->addAnimation(slide);
    m_animation = group;
    // The group deletes itself once stopped; m_animation is a QPointer and becomes null with it.
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void PanelWindow::presentAt(QPoint origin)
{
    setPosition(origin);
    if (QQuickItem *root = rootObject()) {
        root->setOpacity(0);
        root->setY(-kSlide);
    }
    // Clears the click-through flag, which an earlier file dialog may have left set.
    setFlag(Qt::WindowTransparentForInput, false);
    show();
    raise();
    requestActivate();
    animateRoot(1, 0, kAnimationMs);
}

void PanelWindow::dismiss(quint64 generation)
{
    animateRoot(0, -kSlide, kAnimationMs);
    // Without a root item there is no animation to wait for, so the end is reported at once;
    // otherwise the panel would stay in its hiding state.
    if (m_animation)
        connect(m_animation, &QAbstractAnimation::finished, this,
                [this, generation] { Q_EMIT hideAnimationFinished(generation); });
    else
        Q_EMIT hideAnimationFinished(generation);
}

void PanelWindow::orderOut()
{
    // Forgets the dialog detour, so a dialog closing later does not bring a dismissed panel back.
    m_hiddenForFileDialog = false;
    // A running animation would overwrite the opacity and position reset below.
    if (m_animation)
        m_animation->stop();
    hide();
    if (QQuickItem *root = rootObject()) {
        root->setOpacity(1);
        root->setY(0);
    }
}

void PanelWindow::setFileDialogMode(bool presented, std::optional<QPoint> origin)
{
    if (presented) {
        setFlag(Qt::WindowStaysOnTopHint, false);
        setFlag(Qt::WindowTransparentForInput, true);
        if (!m_compositing && isVisible()) {
            m_hiddenForFileDialog = true;
            hide();
            return;
        }
        animateRoot(0, 0, 100);
        return;
    }
    setFlag(Qt::WindowTransparentForInput, false);
    setFlag(Qt::WindowStaysOnTopHint, true);
    // The exchange clears the mark on each close, and the window is shown again only if the dialog
    // was what hid it.
    if (std::exchange(m_hiddenForFileDialog, false) && !isVisible()) {
        if (QQuickItem *root = rootObject())
            root->setOpacity(0);
        show();
    }
    // The panel was closed while the dialog was up: the flags are restored, but nothing is shown
    // or activated.
    if (!isVisible())
        return;
    if (origin)
        setPosition(*origin);
    raise();
    requestActivate();
    animateRoot(1, 0, 140);
}

// Wayland sessions are always composited. Under X11 a compositing manager announces itself by
// owning the selection _NET_WM_CM_S0, so the owner is looked up; other platforms, and a failure at
// any step, answer false, which leads to the opaque window.
bool hasCompositingManager()
{
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland")))
        return true;
    if (platform != QLatin1String("xcb"))
        return false;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    const int screen = 0;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    // The argument 1 means "only if it exists": the atom is not created by asking, and
    // XCB_ATOM_NONE shows that no client has ever named it.
    xcb_intern_atom_reply_t *atom
        = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, quint16(name.size()), name.constData()),
                                nullptr);
    if (!atom)
        return false;
    // xcb replies belong to the caller and are released with free(), so the value is copied out
    // first.
    const xcb_atom_t selection = atom->atom;
    free(atom);
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t *owner
        = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (!owner)
        return false;
    const bool owned = owner->owner != XCB_NONE;
    free(owner);
    return owned;
}

} // namespace lunavo
