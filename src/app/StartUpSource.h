#pragma once

#include "core/AppSettings.h"

#include <QString>
#include <optional>

namespace lunavo {

// The settings profile of each source.
namespace profile_key {
inline const QString localFiles = QStringLiteral("local-files");
// "plex-" and the sanitized profile name of the account.
QString plex(const QString &profileName);
// "navidrome-" and the sanitized name of the server.
QString navidrome(const NavidromeServerConfig &config);
} // namespace profile_key

// What the stored settings and secrets say at start-up.
struct StartUpSourceInputs {
    ActiveMediaSource stored = ActiveMediaSource::unspecified;
    bool hasPlexToken = false;
    // The profile name of the Plex account; none unless it is signed in.
    std::optional<QString> plexProfileName;
    NavidromeServerConfig navidromeConfig;
    // The configuration is complete and the keychain holds a password for it.
    bool hasNavidromePassword = false;
};

// The source the program starts with, its settings profile, its backend and its first load.
struct StartUpSource {
    enum class Backend { plex, navidrome, local };
    enum class FirstLoad { none, plexLibrary, serviceLibrary, savedQueue };

    ActiveMediaSource source = ActiveMediaSource::unspecified;
    // The profile to make active, seeded with the settings in force; none: the active one stays.
    std::optional<QString> profileKey;
    Backend backend = Backend::plex;
    FirstLoad firstLoad = FirstLoad::none;

    bool operator==(const StartUpSource &) const = default;
};

// A profile written before the source was recorded takes it from the secrets (a Plex token
// ahead of a Navidrome password); a Navidrome source without its password falls back to none.
// Without a source, or with Plex and no token, nothing loads, on the Plex backend.
StartUpSource resolveStartUpSource(const StartUpSourceInputs &inputs);

} // namespace lunavo
