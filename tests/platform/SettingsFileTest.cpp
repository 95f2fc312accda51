#include "core/SettingsStore.h"
#include "platform/QSettingsKeyValueStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace lunavo;
using namespace Qt::StringLiterals;

TEST(SettingsFile, SettingsWrittenByOneRunAreReadByTheNext)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"config/Lunavo/Lunavo.conf"_s);

    AppSettings written;
    {
        QSettingsKeyValueStore defaults(path);
        SettingsStore store(defaults);
        store.switchProfile(u"navidrome-Home Server"_s);
        store.update([](AppSettings &s) {
            s.mediaSource = ActiveMediaSource::navidrome;
            s.navidromeConfig = {u"Home Server"_s, u"http://n.test:4533/sub/path"_s, std::nullopt, u"a+b"_s};
            s.display.themePreference = AppThemePreference::dark;
            MediaTrack t;
            t.id = u"tr-1"_s;
            t.title = u"Grüße / ♫ = \"quoted\""_s;
            t.albumName = u"A;B,C"_s;
            t.streamURL = QUrl(u"http://n.test:4533/rest/stream?u=a%2Bb&t=x&s=y&id=tr-1"_s);
            s.lastPlayQueue.tracks = {PersistedPlayQueueTrack::fromMediaTrack(t)};
            s.lastPlayQueue.currentTrackID = u"tr-1"_s;
        });
        written = store.settings();
    }

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    QSettingsKeyValueStore defaults(path);
    SettingsStore next(defaults);
    EXPECT_EQ(next.currentProfileKey(), u"navidrome-home-server"_s);
    EXPECT_EQ(next.settings(), written);
    EXPECT_EQ(next.settings().lastPlayQueue.tracks.at(0).mediaTrack().streamURL.query(), u"id=tr-1"_s);
}

TEST(SettingsFile, KeysWithSlashesStayFlat)
{
    QTemporaryDir dir;
    QSettingsKeyValueStore defaults(dir.filePath(u"s.conf"_s));
    defaults.setString(u"a/b"_s, u"v"_s);
    EXPECT_EQ(defaults.string(u"a/b"_s), u"v"_s);
    EXPECT_FALSE(defaults.data(u"missing"_s));
    defaults.remove(u"a/b"_s);
    EXPECT_FALSE(defaults.string(u"a/b"_s));
}
