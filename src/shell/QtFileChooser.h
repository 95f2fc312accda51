#pragma once

#include "platform/FileChooser.h"

namespace lunavo {

// The open dialog as a Qt file dialog, shown window-modal-free so the event loop keeps running:
// files (several at once, with the name filters) or one folder per dialog.
class QtFileChooser final : public FileChooser {
public:
    QCoro::Task<std::optional<QList<QUrl>>> choose(Request request) override;
};

} // namespace lunavo
