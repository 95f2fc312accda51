#pragma once

#include <QObject>
#include <QPointer>

namespace lunavo {

// Who holds the queue's busy flag up: each serialized operation while it runs and a shuffle
// flip of a server queue until its answer is in. The flag is up while any hold lives, so one
// that ends never lowers another's. A reset (a new queue) forgets the holds taken before it:
// they end without lowering the holds taken after. Main thread only.
class OperationCount : public QObject {
    Q_OBJECT
public:
    // One operation in flight; released by its end or by going out of scope, whichever comes
    // first. Moving hands the hold on.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold &&other) noexcept;
        Hold &operator=(Hold &&other) noexcept;
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
        ~Hold() { release(); }

        void release();

    private:
        friend class OperationCount;
        Hold(OperationCount *count, quint64 generation) : m_count(count), m_generation(generation) {}

        QPointer<OperationCount> m_count;
        quint64 m_generation = 0;
    };

    using QObject::QObject;

    [[nodiscard]] Hold begin();
    void reset();
    bool isBusy() const { return m_running > 0; }

Q_SIGNALS:
    // Every begin, release and reset announces, changed or not.
    void changed();

private:
    void end(quint64 generation);

    int m_running = 0;
    quint64 m_generation = 0;
};

} // namespace lunavo
