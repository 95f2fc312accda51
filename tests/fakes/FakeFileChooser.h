#pragma once

#include "platform/FileChooser.h"

namespace lunavo::testing {

// Answers every dialog with a prepared choice (std::nullopt: the user cancels) and keeps
// the requests it was shown.
class FakeFileChooser final : public FileChooser {
public:
    QCoro::Task<std::optional<QList<QUrl>>> choose(Request request) override
    {
        requests.append(request);
        co_return answer;
    }

    std::optional<QList<QUrl>> answer;
    QList<Request> requests;
};

} // namespace lunavo::testing
