#pragma once

#include <QTemporaryDir>

namespace lunavo::testing {

// A cache folder of the test program's own: the engine keeps only the shown artwork in its
// cache folder, and other test programs publish artwork at the same time.
struct PrivateCacheHome {
    PrivateCacheHome() { qputenv("XDG_CACHE_HOME", dir.path().toUtf8()); }
    QTemporaryDir dir;
};

} // namespace lunavo::testing
