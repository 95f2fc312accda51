#pragma once

#include <QAnimationDriver>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickWindow>
#include <functional>

namespace lunavo::testing {

// Qt Quick's animations on a clock the test moves instead of the wall clock: while it lives,
// an animation (a Behavior, a Transition) advances only in frame(), 16 ms at a time, and each
// frame then draws every shown Quick window, which lays out its positioners as a real frame
// would. However loaded the machine, a 0.25 s motion takes 16 frames and each can be looked at.
// Needs the render loop that animates on the GUI thread: the test program sets
// QSG_RENDER_LOOP=basic before it makes its QGuiApplication.
class ManualAnimationClock : public QAnimationDriver {
public:
    static constexpr int frameMs = 16;

    ManualAnimationClock() { install(); }
    ~ManualAnimationClock() override { uninstall(); }
    ManualAnimationClock(const ManualAnimationClock &) = delete;
    ManualAnimationClock &operator=(const ManualAnimationClock &) = delete;

    qint64 elapsed() const override { return m_elapsed; }

    // One frame: what the last one queued runs (an animation that starts registers itself with
    // a queued call), the running animations move 16 ms on, and the windows are drawn.
    void frame()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        // Not running: no animation is registered, and the animation timer would read the wall
        // clock.
        if (isRunning()) {
            m_elapsed += frameMs;
            advance();
        }
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (auto *quick = qobject_cast<QQuickWindow *>(window); quick && quick->isExposed())
                quick->grabWindow();
        }
    }

    // Frames for `ms` of animation time.
    void frames(int ms)
    {
        for (int passed = 0; passed < ms; passed += frameMs)
            frame();
    }

    // Frames until `condition` holds, for at most `ms` of animation time; answers the condition.
    bool framesUntil(const std::function<bool()> &condition, int ms)
    {
        for (int passed = 0; !condition() && passed < ms; passed += frameMs)
            frame();
        return condition();
    }

protected:
    // The animation timer adds elapsed() to the time it started the driver at.
    void start() override
    {
        m_elapsed = 0;
        QAnimationDriver::start();
    }

private:
    qint64 m_elapsed = 0;
};

} // namespace lunavo::testing
