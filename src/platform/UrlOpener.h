#pragma once

#include <QUrl>

namespace lunavo {

// Opens a URL in the user's default browser. The desktop shell supplies the real one
// (QDesktopServices); everything below the shell only sees this interface.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // True when the URL was handed to the browser.
    virtual bool openUrl(const QUrl &url) = 0;
};

} // namespace lunavo
