#include "StartUpSource.h"

#include "core/SettingsStore.h"

namespace lunavo {

QString profile_key::plex(const QString &profileName)
{
    return QStringLiteral("plex-") + SettingsStore::sanitizedProfileKey(profileName);
}

QString profile_key::navidrome(const NavidromeServerConfig &config)
{
    return QStringLiteral("navidrome-") + SettingsStore::sanitizedProfileKey(config.name);
}

StartUpSource resolveStartUpSource(const StartUpSourceInputs &inputs)
{
    using Backend = StartUpSource::Backend;
    using FirstLoad = StartUpSource::FirstLoad;
    ActiveMediaSource source = inputs.stored;
    if (source == ActiveMediaSource::unspecified) {
        if (inputs.hasPlexToken)
            source = ActiveMediaSource::plex;
        else if (inputs.hasNavidromePassword)
            source = ActiveMediaSource::navidrome;
    }

    switch (source) {
    case ActiveMediaSource::local: return {source, profile_key::localFiles, Backend::local, FirstLoad::savedQueue};
    case ActiveMediaSource::navidrome:
        if (!inputs.hasNavidromePassword)
            return {ActiveMediaSource::unspecified, std::nullopt, Backend::plex, FirstLoad::none};
        return {source, profile_key::navidrome(inputs.navidromeConfig), Backend::navidrome, FirstLoad::serviceLibrary};
    case ActiveMediaSource::plex: {
        std::optional<QString> key;
        if (inputs.plexProfileName)
            key = profile_key::plex(*inputs.plexProfileName);
        return {source, key, Backend::plex, inputs.hasPlexToken ? FirstLoad::plexLibrary : FirstLoad::none};
    }
    case ActiveMediaSource::unspecified: break;
    }
    return {};
}

} // namespace lunavo
