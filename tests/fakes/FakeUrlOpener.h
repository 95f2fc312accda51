#pragma once

#include "platform/UrlOpener.h"

#include <QList>

namespace lunavo::testing {

// Records the URLs that would have gone to the browser.
class FakeUrlOpener final : public UrlOpener {
public:
    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }
    QList<QUrl> opened;
};

} // namespace lunavo::testing
