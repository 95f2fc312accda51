#include "support/Await.h"
#include "AudioFixtures.h"
#include "local/LocalTrackMetadata.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <functional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;
using audio::Format;

namespace {

const QList<Format> kTaggableFormats{Format::wav, Format::aiff, Format::flac, Format::mp3,
                                     Format::ogg, Format::wv,   Format::m4a};

class LocalTrackMetadataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // Each test gets its own cache dir, so artwork folder checks start from nothing.
        previousCache = qgetenv("XDG_CACHE_HOME");
        cacheHome = root.filePath(u"cache"_s);
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome));
    }
    void TearDown() override { qputenv("XDG_CACHE_HOME", previousCache); }

    QString makeFile(Format format, const QString &relativePath, const audio::Tags &tags = {})
    {
        const QString path = root.filePath(relativePath);
        EXPECT_TRUE(audio::make(format, path)) << relativePath.toStdString();
        if (!tags.properties.isEmpty() || !tags.pictures.isEmpty()) {
            EXPECT_TRUE(audio::tag(path, tags)) << relativePath.toStdString();
        }
        return path;
    }

    static QList<LocalTrackMetadata> read(const QList<QUrl> &urls)
    {
        return lunavo::testing::awaitTask(LocalTrackMetadataLoader::readMetadata(urls));
    }
    static LocalTrackMetadata read(const QString &path) { return read({QUrl::fromLocalFile(path)}).value(0); }

    QString artworkFolder() const { return cacheHome + u"/LunavoLocalArtwork"_s; }

    QTemporaryDir root;
    QString cacheHome;
    QByteArray previousCache;
};

// scripts/setup installs an encoder for every format: one that is missing is a machine to
// fix, not a format to leave out quietly.
::testing::AssertionResult canMake(Format format)
{
    if (audio::available(format))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no encoder for " << audio::name(format).toStdString()
                                         << " on this machine (scripts/setup installs one)";
}

QByteArray contents(const QUrl &url)
{
    QFile file(url.toLocalFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(LocalTrackMetadataTest, ReadsTagsDurationAndEmbeddedPictureOfEachFormat)
{
    for (const Format format : kTaggableFormats) {
        SCOPED_TRACE(audio::name(format).toStdString());
        ASSERT_TRUE(canMake(format));
        const QByteArray picture = audio::pictureBytes(char(format) + 'a');
        const QString path = makeFile(format, u"Tagged/song."_s + audio::extension(format),
                                      {{{u"TITLE"_s, {u"Título ✓"_s}},
                                        {u"ARTIST"_s, {u"The Artist"_s}},
                                        {u"ALBUM"_s, {u"The Album"_s}},
                                        {u"ALBUMARTIST"_s, {u"Various"_s}},
                                        {u"TRACKNUMBER"_s, {u"3/12"_s}},
                                        {u"DISCNUMBER"_s, {u"2/2"_s}}},
                                       {picture}});
        const LocalTrackMetadata metadata = read(path);
        EXPECT_EQ(metadata.title, u"Título ✓"_s);
        EXPECT_EQ(metadata.artist, u"The Artist"_s);
        EXPECT_EQ(metadata.albumArtist, u"Various"_s);
        EXPECT_EQ(metadata.albumName, u"The Album"_s);
        EXPECT_EQ(metadata.trackNumber, 3);
        EXPECT_EQ(metadata.discNumber, 2);
        ASSERT_TRUE(metadata.durationMs);
        EXPECT_GE(*metadata.durationMs, 400);
        EXPECT_LE(*metadata.durationMs, 700);
        ASSERT_TRUE(metadata.artworkURL);
        const QString expectedName
            = QString::fromLatin1(QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex())
            + u".artwork"_s;
        EXPECT_EQ(metadata.artworkURL->toLocalFile(), artworkFolder() + u"/"_s + expectedName);
        EXPECT_EQ(contents(*metadata.artworkURL), picture);
    }
}

TEST_F(LocalTrackMetadataTest, UntaggedFilesFallBackToFileAndFolderNames)
{
    for (const Format format : kTaggableFormats) {
        SCOPED_TRACE(audio::name(format).toStdString());
        ASSERT_TRUE(canMake(format));
        const LocalTrackMetadata metadata = read(makeFile(format, u"Album/Song."_s + audio::extension(format)));
        EXPECT_EQ(metadata.title, u"Song"_s);
        EXPECT_EQ(metadata.artist, u"Unknown Artist"_s);
        EXPECT_EQ(metadata.albumArtist, u"Unknown Artist"_s);
        EXPECT_EQ(metadata.albumName, u"Album"_s);
        EXPECT_EQ(metadata.trackNumber, std::nullopt);
        EXPECT_EQ(metadata.discNumber, std::nullopt);
        EXPECT_EQ(metadata.artworkURL, std::nullopt);
        EXPECT_TRUE(metadata.durationMs);
    }
}

TEST(LocalTrackMetadataNumbers, ParsesTrackAndDiscTexts)
{
    const std::vector<std::pair<QString, std::optional<int>>> cases{
        {u"3/12"_s, 3},
        {u"/12"_s, 12},
        {u"07"_s, 7},
        {u"+5"_s, 5},
        {u"-2"_s, -2},
        {u"12//"_s, 12},
        {u"1 of 12"_s, std::nullopt},
        {u" 3"_s, std::nullopt},
        {u"3 "_s, std::nullopt},
        {u""_s, std::nullopt},
        {u"/"_s, std::nullopt},
        {u"+"_s, std::nullopt},
        {u"3a"_s, std::nullopt},
        {u"٣"_s, std::nullopt},
        {u"2147483647"_s, 2147483647},
        {u"-2147483648"_s, std::numeric_limits<int>::min()},
        {u"2147483648"_s, std::nullopt},
        {u"99999999999999999999999"_s, std::nullopt},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(LocalTrackMetadataLoader::integerMetadataValue(text), expected) << text.toStdString();
}

TEST(LocalTrackMetadataNumbers, ConvertsDiscovererDurations)
{
    EXPECT_EQ(LocalTrackMetadataLoader::durationFromNanoseconds(999'900'000), 999);
    EXPECT_EQ(LocalTrackMetadataLoader::durationFromNanoseconds(0), std::nullopt);
    EXPECT_EQ(LocalTrackMetadataLoader::durationFromNanoseconds(999'999), std::nullopt);
    EXPECT_EQ(LocalTrackMetadataLoader::durationFromNanoseconds(std::numeric_limits<quint64>::max()), std::nullopt);
    EXPECT_EQ(LocalTrackMetadataLoader::durationFromNanoseconds(std::numeric_limits<quint64>::max() - 1),
              qint64((std::numeric_limits<quint64>::max() - 1) / 1'000'000));
}

TEST_F(LocalTrackMetadataTest, AppliesTheFieldRulesToOddTags)
{
    struct Case {
        const char *name;
        Format format;
        QMap<QString, QStringList> properties;
        std::function<void(const LocalTrackMetadata &)> check;
    };
    const std::vector<Case> cases{
        {"empty title gives the file name",
         Format::flac,
         {{u"TITLE"_s, {u""_s}}},
         [](const auto &m) { EXPECT_EQ(m.title, u"Song"_s); }},
        {"a title of one space stays",
         Format::flac,
         {{u"TITLE"_s, {u" "_s}}},
         [](const auto &m) { EXPECT_EQ(m.title, u" "_s); }},
        {"the later of two titles wins",
         Format::ogg,
         {{u"TITLE"_s, {u"First"_s, u"Second"_s}}},
         [](const auto &m) { EXPECT_EQ(m.title, u"Second"_s); }},
        {"no album artist takes the artist",
         Format::mp3,
         {{u"ARTIST"_s, {u"Solo"_s}}},
         [](const auto &m) { EXPECT_EQ(m.albumArtist, u"Solo"_s); }},
        {"empty album gives the folder",
         Format::flac,
         {{u"ALBUM"_s, {u""_s}}},
         [](const auto &m) { EXPECT_EQ(m.albumName, u"Album"_s); }},
        {"slash-only and signed numbers",
         Format::flac,
         {{u"TRACKNUMBER"_s, {u"/12"_s}}, {u"DISCNUMBER"_s, {u"+5"_s}}},
         [](const auto &m) {
             EXPECT_EQ(m.trackNumber, 12);
             EXPECT_EQ(m.discNumber, 5);
         }},
        {"vorbis slash-only track",
         Format::ogg,
         {{u"TRACKNUMBER"_s, {u"/12"_s}}, {u"DISCNUMBER"_s, {u"1/1"_s}}},
         [](const auto &m) {
             EXPECT_EQ(m.trackNumber, 12);
             EXPECT_EQ(m.discNumber, 1);
         }},
        {"the first number that parses wins",
         Format::flac,
         {{u"TRACKNUMBER"_s, {u"1 of 12"_s, u"4"_s, u"5"_s}}},
         [](const auto &m) { EXPECT_EQ(m.trackNumber, 4); }},
        {"numbers out of range are absent",
         Format::flac,
         {{u"TRACKNUMBER"_s, {u"99999999999"_s}}, {u"DISCNUMBER"_s, {u" 1"_s}}},
         [](const auto &m) {
             EXPECT_EQ(m.trackNumber, std::nullopt);
             EXPECT_EQ(m.discNumber, std::nullopt);
         }},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(canMake(c.format));
        const QString path = makeFile(c.format, u"%1/Album/Song.%2"_s.arg(index++).arg(audio::extension(c.format)),
                                      {c.properties, {}});
        c.check(read(path));
    }
}

TEST_F(LocalTrackMetadataTest, OnlyTheFirstEmbeddedPictureCounts)
{
    struct Case {
        const char *name;
        QList<QByteArray> pictures;
        std::optional<QByteArray> expected;
    };
    const std::vector<Case> cases{
        {"two pictures", {audio::pictureBytes('1'), audio::pictureBytes('2')}, audio::pictureBytes('1')},
        // An empty first picture is no artwork, whatever the second one holds.
        {"empty first picture", {QByteArray(), audio::pictureBytes('2')}, std::nullopt},
    };
    for (const Format format : {Format::flac, Format::mp3, Format::ogg, Format::wv, Format::m4a}) {
        ASSERT_TRUE(canMake(format));
        for (const Case &c : cases) {
            SCOPED_TRACE(audio::name(format).toStdString() + ": " + c.name);
            const QString path
                = makeFile(format, u"%1/song.%2"_s.arg(QString::fromLatin1(c.name), audio::extension(format)),
                           {{}, c.pictures});
            const LocalTrackMetadata metadata = read(path);
            EXPECT_EQ(metadata.artworkURL.has_value(), c.expected.has_value());
            if (c.expected && metadata.artworkURL) {
                EXPECT_EQ(contents(*metadata.artworkURL), *c.expected);
            }
        }
    }
}

TEST_F(LocalTrackMetadataTest, WritesEachURLsArtworkOncePerRun)
{
    const QString path = makeFile(Format::flac, u"Album/Song.flac"_s, {{}, {audio::pictureBytes('x')}});
    const QUrl url = QUrl::fromLocalFile(path);
    const QUrl first = read({url}).value(0).artworkURL.value_or(QUrl());
    ASSERT_TRUE(QFile::exists(first.toLocalFile()));

    // Removed behind our back: a second read of the same URL trusts the record and writes nothing.
    QFile::remove(first.toLocalFile());
    EXPECT_EQ(read({url}).value(0).artworkURL, first);
    EXPECT_FALSE(QFile::exists(first.toLocalFile()));

    // The same file through another spelling is another URL: same file name, written again.
    const QUrl dotted = QUrl::fromLocalFile(root.filePath(u"Album/./Song.flac"_s));
    EXPECT_EQ(read({dotted}).value(0).artworkURL, first);
    EXPECT_TRUE(QFile::exists(first.toLocalFile()));

    // Given twice in one batch: one file, both tracks point at it.
    const QString other = makeFile(Format::flac, u"Album/Other.flac"_s, {{}, {audio::pictureBytes('y')}});
    const QList<LocalTrackMetadata> both = read({QUrl::fromLocalFile(other), QUrl::fromLocalFile(other)});
    ASSERT_EQ(both.size(), 2);
    EXPECT_TRUE(both[0].artworkURL);
    EXPECT_EQ(both[0].artworkURL, both[1].artworkURL);
}

TEST_F(LocalTrackMetadataTest, KeepsArtworkOfTracksInOneDeepFolderApart)
{
    // Paths that agree in far more than their first 90 bytes.
    const QString folder = u"a-rather-long-folder-name-for-an-artist/"_s.repeated(4) + u"Album"_s;
    const QString first = makeFile(Format::mp3, folder + u"/01 First.mp3"_s, {{}, {audio::pictureBytes('A')}});
    const QString second = makeFile(Format::mp3, folder + u"/02 Second.mp3"_s, {{}, {audio::pictureBytes('B')}});
    const QList<LocalTrackMetadata> read2 = read({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
    ASSERT_TRUE(read2[0].artworkURL && read2[1].artworkURL);
    EXPECT_NE(read2[0].artworkURL, read2[1].artworkURL);
    EXPECT_EQ(contents(*read2[0].artworkURL), audio::pictureBytes('A'));
    EXPECT_EQ(contents(*read2[1].artworkURL), audio::pictureBytes('B'));
}

mode_t modeOf(const QString &path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

TEST_F(LocalTrackMetadataTest, KeepsTheArtworkFolderPrivate)
{
    const QString path = makeFile(Format::flac, u"Album/Song.flac"_s, {{}, {audio::pictureBytes('p')}});

    // Made on demand with mode 0700; the files themselves are 0600.
    const LocalTrackMetadata made = read(path);
    ASSERT_TRUE(made.artworkURL);
    EXPECT_EQ(modeOf(artworkFolder()), mode_t(0700));
    EXPECT_EQ(modeOf(made.artworkURL->toLocalFile()), mode_t(0600));

    // An existing folder that others can read is tightened.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root.filePath(u"cache-open"_s)));
    ASSERT_TRUE(QDir().mkpath(root.filePath(u"cache-open/LunavoLocalArtwork"_s)));
    ::chmod(QFile::encodeName(root.filePath(u"cache-open/LunavoLocalArtwork"_s)).constData(), 0755);
    const QString copy1 = makeFile(Format::flac, u"Album/Copy1.flac"_s, {{}, {audio::pictureBytes('p')}});
    EXPECT_TRUE(read(copy1).artworkURL);
    EXPECT_EQ(modeOf(root.filePath(u"cache-open/LunavoLocalArtwork"_s)), mode_t(0700));

    // A symbolic link in its place is refused: no artwork, the tags are still read.
    ASSERT_TRUE(QDir().mkpath(root.filePath(u"elsewhere"_s)));
    ASSERT_TRUE(QDir().mkpath(root.filePath(u"cache-link"_s)));
    ASSERT_TRUE(QFile::link(root.filePath(u"elsewhere"_s), root.filePath(u"cache-link/LunavoLocalArtwork"_s)));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root.filePath(u"cache-link"_s)));
    const QString copy2 = makeFile(Format::flac, u"Album/Copy2.flac"_s,
                                   {{{u"TITLE"_s, {u"Still read"_s}}}, {audio::pictureBytes('p')}});
    const LocalTrackMetadata linked = read(copy2);
    EXPECT_EQ(linked.title, u"Still read"_s);
    EXPECT_EQ(linked.artworkURL, std::nullopt);
    EXPECT_TRUE(QDir(root.filePath(u"elsewhere"_s)).isEmpty());

    // So is a plain file of that name, and it is left as it was.
    ASSERT_TRUE(QDir().mkpath(root.filePath(u"cache-file"_s)));
    QFile plain(root.filePath(u"cache-file/LunavoLocalArtwork"_s));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("mine");
    plain.close();
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root.filePath(u"cache-file"_s)));
    EXPECT_EQ(read(copy2).artworkURL, std::nullopt);
    EXPECT_EQ(contents(QUrl::fromLocalFile(plain.fileName())), QByteArray("mine"));

    // Nothing was recorded for the refused writes: with a usable folder the next read writes.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome));
    const LocalTrackMetadata retried = read(copy2);
    ASSERT_TRUE(retried.artworkURL);
    EXPECT_EQ(contents(*retried.artworkURL), audio::pictureBytes('p'));

    // A folder of someone else's is refused too (needs root to set up).
    if (::geteuid() == 0) {
        const QString foreign = root.filePath(u"cache-foreign/LunavoLocalArtwork"_s);
        ASSERT_TRUE(QDir().mkpath(foreign));
        ::chmod(QFile::encodeName(foreign).constData(), 0700);
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        qputenv("XDG_CACHE_HOME", QFile::encodeName(root.filePath(u"cache-foreign"_s)));
        const QString copy3 = makeFile(Format::flac, u"Album/Copy3.flac"_s, {{}, {audio::pictureBytes('p')}});
        EXPECT_EQ(read(copy3).artworkURL, std::nullopt);
    }
}

TEST_F(LocalTrackMetadataTest, TakesTheDurationFromGStreamerWhenTagLibHasNone)
{
    ASSERT_TRUE(canMake(Format::adts));
    const LocalTrackMetadata metadata = read(makeFile(Format::adts, u"Raw/Song.aac"_s));
    EXPECT_EQ(metadata.title, u"Song"_s);
    ASSERT_TRUE(metadata.durationMs);
    EXPECT_GE(*metadata.durationMs, 400);
    EXPECT_LE(*metadata.durationMs, 700);
}

TEST_F(LocalTrackMetadataTest, ReadsFilesWithoutOpeningThemForWriting)
{
    // Folder watchers (library scanners, indexers) take a file closed after writing for a
    // changed one; reading tags must not look like that.
    QList<QString> paths;
    for (const Format format : kTaggableFormats) {
        ASSERT_TRUE(canMake(format));
        paths.append(makeFile(format, u"Watched/song."_s + audio::extension(format),
                              {{{u"TITLE"_s, {u"Watched"_s}}}, {audio::pictureBytes('w')}}));
    }
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    ASSERT_GE(::inotify_add_watch(watcher, QFile::encodeName(root.filePath(u"Watched"_s)).constData(),
                                  IN_OPEN | IN_CLOSE_WRITE),
              0);
    QList<QUrl> urls;
    for (const QString &path : std::as_const(paths))
        urls.append(QUrl::fromLocalFile(path));
    for (const LocalTrackMetadata &metadata : read(urls))
        EXPECT_EQ(metadata.title, u"Watched"_s);

    alignas(inotify_event) char buffer[16384];
    int opened = 0;
    QStringList writtenAndClosed;
    for (ssize_t length; (length = ::read(watcher, buffer, sizeof buffer)) > 0;) {
        for (char *at = buffer; at < buffer + length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            if (event->mask & IN_OPEN)
                ++opened;
            if (event->mask & IN_CLOSE_WRITE)
                writtenAndClosed.append(QString::fromLocal8Bit(event->name));
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watcher);
    EXPECT_GE(opened, paths.size());
    EXPECT_TRUE(writtenAndClosed.isEmpty()) << writtenAndClosed.join(u", "_s).toStdString();
}

TEST_F(LocalTrackMetadataTest, FilesThatCannotBeReadKeepTheirFallbacks)
{
    // Not audio at all, under an audio name.
    const QString corrupt = root.filePath(u"Broken/Noise.mp3"_s);
    QDir().mkpath(root.filePath(u"Broken"_s));
    QFile file(corrupt);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, '\x5a'));
    file.close();
    // Missing, directly in the root folder.
    const QString missing = u"/lunavo-missing-%1.flac"_s.arg(QUuid::createUuid().toString(QUuid::WithoutBraces));

    const QList<LocalTrackMetadata> read2 = read({QUrl::fromLocalFile(corrupt), QUrl::fromLocalFile(missing)});
    ASSERT_EQ(read2.size(), 2);
    EXPECT_EQ(read2[0].title, u"Noise"_s);
    EXPECT_EQ(read2[0].albumName, u"Broken"_s);
    EXPECT_EQ(read2[0].durationMs, std::nullopt);
    EXPECT_EQ(read2[0].artworkURL, std::nullopt);
    EXPECT_EQ(read2[1].title, QFileInfo(missing).completeBaseName());
    EXPECT_EQ(read2[1].artist, u"Unknown Artist"_s);
    EXPECT_EQ(read2[1].albumName, u"Unknown Album"_s);
    EXPECT_EQ(read2[1].durationMs, std::nullopt);

    if (::geteuid() == 0)
        return; // root reads files whatever their mode
    const QString locked = makeFile(Format::flac, u"Locked/Song.flac"_s, {{{u"TITLE"_s, {u"Hidden"_s}}}, {}});
    ::chmod(QFile::encodeName(locked).constData(), 0);
    const LocalTrackMetadata denied = read(locked);
    EXPECT_EQ(denied.title, u"Song"_s);
    EXPECT_EQ(denied.durationMs, std::nullopt);
}

} // namespace
