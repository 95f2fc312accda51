#pragma once

#include <QCoreApplication>
#include <QEvent>

namespace lunavo::testing {

// A list view hands the rows it lets go to deleteLater(), also when the view itself goes, and an
// animation running on such a row goes on writing to it until it is deleted. Once the engine
// that made the row is gone, the next frame's write crashes whatever test runs then. Declared
// right after the engine, this deletes what is waiting to be deleted while the engine still lives.
class DeferredDeletesBeforeEngine {
public:
    DeferredDeletesBeforeEngine() = default;
    ~DeferredDeletesBeforeEngine() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    DeferredDeletesBeforeEngine(const DeferredDeletesBeforeEngine &) = delete;
    DeferredDeletesBeforeEngine &operator=(const DeferredDeletesBeforeEngine &) = delete;
};

} // namespace lunavo::testing
