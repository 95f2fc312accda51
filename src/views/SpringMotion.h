#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace lunavo {

// A value that follows its target like a unit mass on a damped spring, given as a designer
// gives it: the response (the period of the undamped spring, in seconds) and the damping
// fraction (1 comes to rest without overshooting, less swings past the target). The motion is
// solved in closed form from where the value was and how fast it moved when the target last
// changed, so a new target mid-way carries the motion on without a jerk. `time`, the
// milliseconds since that change, is driven by an animation on the window's animation clock.
class SpringMotion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double response READ response WRITE setResponse NOTIFY parametersChanged)
    Q_PROPERTY(double dampingFraction READ dampingFraction WRITE setDampingFraction NOTIFY parametersChanged)
    // The same spring as Qt's physics names it: stiffness k and damping c of x'' + c x' + k x = 0.
    Q_PROPERTY(double stiffness READ stiffness NOTIFY parametersChanged)
    Q_PROPERTY(double damping READ damping NOTIFY parametersChanged)
    // How long a motion runs before the value rests on its target, in milliseconds.
    Q_PROPERTY(int settleMs READ settleMs NOTIFY parametersChanged)
    Q_PROPERTY(double target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(double time READ time WRITE setTime NOTIFY valueChanged)
    Q_PROPERTY(double value READ value NOTIFY valueChanged)
public:
    using QObject::QObject;

    static double stiffnessFor(double response);
    static double dampingFor(double response, double dampingFraction);

    double response() const { return m_response; }
    void setResponse(double response);
    double dampingFraction() const { return m_dampingFraction; }
    void setDampingFraction(double fraction);
    double stiffness() const { return stiffnessFor(m_response); }
    double damping() const { return dampingFor(m_response, m_dampingFraction); }
    int settleMs() const;

    double target() const { return m_target; }
    // The first target is taken at once; every later one starts a motion from where the value
    // is, at the speed it has.
    void setTarget(double target);
    double time() const { return m_timeMs; }
    void setTime(double ms);
    double value() const;
    double velocity() const;

    // Rests on the target at once.
    Q_INVOKABLE void snap();

Q_SIGNALS:
    void parametersChanged();
    void targetChanged();
    void valueChanged();

private:
    // Offset from the target and its rate of change `seconds` into the motion.
    std::pair<double, double> stateAt(double seconds) const;

    double m_response = 0.5;
    double m_dampingFraction = 1;
    double m_target = 0;
    bool m_hasTarget = false;
    double m_startOffset = 0;
    double m_startVelocity = 0;
    double m_timeMs = 0;
};

} // namespace lunavo
