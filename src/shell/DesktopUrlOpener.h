#pragma once

#include "platform/UrlOpener.h"

namespace lunavo {

// Hands a URL to the user's default browser.
class DesktopUrlOpener final : public UrlOpener {
public:
    bool openUrl(const QUrl &url) override;
};

} // namespace lunavo
