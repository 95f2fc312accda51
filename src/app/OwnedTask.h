#pragma once

#include "core/Task.h"

#include <QPointer>
#include <functional>

namespace lunavo {

// Starts a fire-and-forget task on `owner`: nothing happens when the owner is gone by the time
// the task runs; `work` checks it again after each of its own awaits.
template <typename Owner>
void spawnOn(Owner *owner, const QLoggingCategory &category, QString label,
             std::function<QCoro::Task<>(Owner &)> work)
{
    spawn(category, std::move(label), [self = QPointer<Owner>(owner), work = std::move(work)]() -> QCoro::Task<> {
        if (!self)
            co_return;
        auto task = work(*self);
        co_await std::move(task);
    });
}

} // namespace lunavo
