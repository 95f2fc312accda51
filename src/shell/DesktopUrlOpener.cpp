/*
 * Passes URLs to the desktop through QDesktopServices and returns its verdict.
 */
#include "DesktopUrlOpener.h"

#include <QDesktopServices>

namespace lunavo {

bool DesktopUrlOpener::openUrl(const QUrl &url) { return QDesktopServices::openUrl(url); }

} // namespace lunavo
