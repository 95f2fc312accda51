#pragma once

#include <QObject>

class QSocketNotifier;

namespace lunavo {

// Turns SIGTERM and SIGINT (a desktop logout, Ctrl-C) into a signal on the event loop, so
// the program quits through it and saves on the way out. One instance per process.
class UnixSignals : public QObject {
    Q_OBJECT
public:
    explicit UnixSignals(QObject *parent = nullptr);
    ~UnixSignals() override;

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace lunavo
