#include "app/StartUpSource.h"

#include <gtest/gtest.h>

using namespace lunavo;
using namespace Qt::StringLiterals;

namespace {

using Backend = StartUpSource::Backend;
using FirstLoad = StartUpSource::FirstLoad;
using Source = ActiveMediaSource;

TEST(StartUpSourceTest, SourceProfileBackendAndFirstLoadFollowTheStoredSettingsAndSecrets)
{
    struct Case {
        const char *name;
        Source stored;
        bool plexToken;
        std::optional<QString> plexProfile; // set: signed in
        QString navidromeName; // with a password when not empty
        StartUpSource expected;
    };
    const Case cases[] = {
        {"nothing stored",
         Source::unspecified,
         false,
         {},
         {},
         {Source::unspecified, {}, Backend::plex, FirstLoad::none}},
        {"no source, a Plex token ahead of a Navidrome password",
         Source::unspecified,
         true,
         u"jane"_s,
         u"Home"_s,
         {Source::plex, u"plex-jane"_s, Backend::plex, FirstLoad::plexLibrary}},
        {"no source, a Navidrome password",
         Source::unspecified,
         false,
         {},
         u"Home"_s,
         {Source::navidrome, u"navidrome-home"_s, Backend::navidrome, FirstLoad::serviceLibrary}},
        {"no source, a Plex token but no account yet",
         Source::unspecified,
         true,
         {},
         {},
         {Source::plex, {}, Backend::plex, FirstLoad::plexLibrary}},
        {"local files, whatever the secrets",
         Source::local,
         true,
         u"jane"_s,
         u"Home"_s,
         {Source::local, u"local-files"_s, Backend::local, FirstLoad::savedQueue}},
        {"Navidrome with its password",
         Source::navidrome,
         true,
         u"jane"_s,
         u"Home"_s,
         {Source::navidrome, u"navidrome-home"_s, Backend::navidrome, FirstLoad::serviceLibrary}},
        {"Navidrome whose password is gone",
         Source::navidrome,
         true,
         u"jane"_s,
         {},
         {Source::unspecified, {}, Backend::plex, FirstLoad::none}},
        {"Navidrome, a name with two spaces and punctuation",
         Source::navidrome,
         false,
         {},
         u"My  Server!"_s,
         {Source::navidrome, u"navidrome-my-server"_s, Backend::navidrome, FirstLoad::serviceLibrary}},
        {"Plex signed in",
         Source::plex,
         true,
         u"Plex User"_s,
         {},
         {Source::plex, u"plex-plex-user"_s, Backend::plex, FirstLoad::plexLibrary}},
        {"Plex signed in with an empty name",
         Source::plex,
         true,
         u""_s,
         {},
         {Source::plex, u"plex-default"_s, Backend::plex, FirstLoad::plexLibrary}},
        {"Plex without a token",
         Source::plex,
         false,
         {},
         u"Home"_s,
         {Source::plex, {}, Backend::plex, FirstLoad::none}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StartUpSourceInputs inputs;
        inputs.stored = c.stored;
        inputs.hasPlexToken = c.plexToken;
        inputs.plexProfileName = c.plexProfile;
        inputs.navidromeConfig = NavidromeServerConfig{c.navidromeName.isEmpty() ? u"Home"_s : c.navidromeName,
                                                       u"http://127.0.0.1:4533"_s, std::nullopt, u"alice"_s};
        inputs.hasNavidromePassword = !c.navidromeName.isEmpty();
        const StartUpSource chosen = resolveStartUpSource(inputs);
        EXPECT_EQ(chosen.source, c.expected.source);
        EXPECT_EQ(chosen.profileKey, c.expected.profileKey);
        EXPECT_EQ(chosen.backend, c.expected.backend);
        EXPECT_EQ(chosen.firstLoad, c.expected.firstLoad);
    }
}

} // namespace
