#include "support/Await.h"
#include "AudioFixtures.h"
#include "fakes/FakeFileChooser.h"
#include "local/LocalFileImporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;
using audio::Format;

namespace {

class LocalFileImporterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        previousCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(root.filePath(u"cache"_s)));
    }
    void TearDown() override { qputenv("XDG_CACHE_HOME", previousCache); }

    // Creates files under the root: audio by extension (flac, mp3), anything else as a few bytes.
    void create(const QStringList &relativePaths)
    {
        for (const QString &relative : relativePaths) {
            const QString path = root.filePath(relative);
            QDir().mkpath(QFileInfo(path).path());
            if (relative.endsWith(u".flac"_s, Qt::CaseInsensitive))
                ASSERT_TRUE(audio::make(Format::flac, path));
            else if (relative.endsWith(u".mp3"_s, Qt::CaseInsensitive))
                ASSERT_TRUE(audio::make(Format::mp3, path));
            else {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write("not audio");
            }
        }
    }

    QUrl url(const QString &relative) const { return QUrl::fromLocalFile(root.filePath(relative)); }
    QString path(const QString &relative) const { return QDir::cleanPath(root.filePath(relative)); }

    // The track ids relative to the root, in order.
    QStringList ids(const LocalFileImportResult &result) const
    {
        QStringList names;
        for (const MediaTrack &track : result.tracks)
            names.append(QDir(root.path()).relativeFilePath(track.id));
        return names;
    }

    static LocalFileImportResult import(const QList<QUrl> &urls)
    {
        return lunavo::testing::awaitTask(LocalFileImporter::buildTracks(urls));
    }

    QTemporaryDir root;
    QByteArray previousCache;
};

TEST_F(LocalFileImporterTest, JudgesGivenFilesByTheirExtension)
{
    create({u"Song.MP3"_s, u"cover.jpg"_s, u"notes.txt"_s, u"README"_s, u"Mix.Flac"_s});
    const LocalFileImportResult result
        = import({url(u"Song.MP3"_s), url(u"cover.jpg"_s), url(u"notes.txt"_s), url(u"README"_s), url(u"Mix.Flac"_s)});
    EXPECT_EQ(ids(result), (QStringList{u"Song.MP3"_s, u"Mix.Flac"_s}));
    EXPECT_EQ(result.unsupportedCount, 2);

    // What a file holds is not looked at: text under an audio name is taken, with no problem
    // named; it fails only when it is played.
    QFile text(root.filePath(u"notes.mp3"_s));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("just some text");
    text.close();
    const LocalFileImportResult named = import({url(u"notes.mp3"_s)});
    EXPECT_EQ(ids(named), QStringList{u"notes.mp3"_s});
    EXPECT_EQ(named.unsupportedCount, 0);
    EXPECT_TRUE(named.problems.isEmpty());

    EXPECT_EQ(import({}), LocalFileImportResult::empty());
}

TEST_F(LocalFileImporterTest, KeepsTheGivenOrderAndSortsEachFolder)
{
    create({u"B.flac"_s, u"A.flac"_s, u"F/10 ten.flac"_s, u"F/2 two.flac"_s, u"F/b.flac"_s, u"F/A.mp3"_s});
    const LocalFileImportResult result = import({url(u"B.flac"_s), url(u"F"_s), url(u"A.flac"_s)});
    EXPECT_EQ(ids(result),
              (QStringList{u"B.flac"_s, u"F/2 two.flac"_s, u"F/10 ten.flac"_s, u"F/A.mp3"_s, u"F/b.flac"_s,
                           u"A.flac"_s}));
    EXPECT_EQ(result.unsupportedCount, 0);
}

TEST_F(LocalFileImporterTest, OrdersSubfoldersNumericallyWithTheirOwnArtwork)
{
    create({u"Artist/Album 10/01.flac"_s, u"Artist/Album 10/02.flac"_s, u"Artist/Album 10/front.png"_s,
            u"Artist/Album 2/01.flac"_s, u"Artist/Album 2/02.flac"_s, u"Artist/Album 2/folder.jpg"_s,
            u"Artist/artist.jpg"_s});
    const LocalFileImportResult result = import({url(u"Artist"_s)});
    EXPECT_EQ(ids(result),
              (QStringList{u"Artist/Album 2/01.flac"_s, u"Artist/Album 2/02.flac"_s, u"Artist/Album 10/01.flac"_s,
                           u"Artist/Album 10/02.flac"_s}));
    ASSERT_EQ(result.tracks.size(), 4);
    EXPECT_EQ(result.tracks[0].artworkURL, url(u"Artist/Album 2/folder.jpg"_s));
    EXPECT_EQ(result.tracks[1].artworkURL, url(u"Artist/Album 2/folder.jpg"_s));
    EXPECT_EQ(result.tracks[2].artworkURL, url(u"Artist/Album 10/front.png"_s));
    EXPECT_EQ(result.tracks[0].albumName, u"Album 2"_s);
}

TEST_F(LocalFileImporterTest, ChoosesFolderArtworkByName)
{
    struct Case {
        QStringList images;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases{
        {{u"Cover.PNG"_s, u"back.jpg"_s}, u"Cover.PNG"_s},
        {{u"a.jpg"_s, u"folder.jpg"_s, u"front.jpg"_s}, u"folder.jpg"_s},
        {{u"front.jpg"_s, u"Folder.gif"_s, u"COVER.webp"_s}, u"COVER.webp"_s},
        {{u"b.png"_s, u"a.png"_s}, u"a.png"_s},
        {{u"cover.back.jpg"_s, u"z.jpg"_s}, u"cover.back.jpg"_s},
        {{u"only.tiff"_s}, u"only.tiff"_s},
        {{}, std::nullopt},
    };
    int index = 0;
    for (const Case &c : cases) {
        const QString folder = u"Case%1"_s.arg(index++);
        SCOPED_TRACE(c.images.join(u", "_s).toStdString());
        QStringList files{folder + u"/01.flac"_s, folder + u"/02.flac"_s};
        for (const QString &image : c.images)
            files.append(folder + u"/"_s + image);
        create(files);
        const LocalFileImportResult result = import({url(folder)});
        ASSERT_EQ(result.tracks.size(), 2);
        const std::optional<QUrl> expected
            = c.expected ? std::optional(url(folder + u"/"_s + *c.expected)) : std::nullopt;
        EXPECT_EQ(result.tracks[0].artworkURL, expected);
        EXPECT_EQ(result.tracks[1].artworkURL, expected);
    }
}

TEST_F(LocalFileImporterTest, CountsUnsupportedFilesAndSkipsImagesInAFolder)
{
    create({u"F/01.flac"_s, u"F/02.flac"_s, u"F/Cover.PNG"_s, u"F/back.jpg"_s, u"F/notes.pdf"_s, u"F/sub/info.nfo"_s});
    const LocalFileImportResult result = import({url(u"F"_s)});
    EXPECT_EQ(ids(result), (QStringList{u"F/01.flac"_s, u"F/02.flac"_s}));
    EXPECT_EQ(result.unsupportedCount, 2);
    EXPECT_EQ(result.tracks[0].artworkURL, url(u"F/Cover.PNG"_s));
}

// A folder lists its entries in no set order (newest first on tmpfs, by hash on ext4, oldest
// first on others): files that are neither audio nor images, written both before and after the
// audio and many, come before its first audio file on every disk. Each track is listed once.
TEST_F(LocalFileImporterTest, ListsEachTrackOnceWhereverOtherFilesComeInTheFolder)
{
    QStringList audioFiles;
    QStringList otherFiles;
    QStringList firstFiles;
    for (const QString &folder : {u"A"_s, u"B"_s, u"C"_s}) {
        firstFiles << folder + u"/folder.nfo"_s;
        audioFiles << folder + u"/01.flac"_s << folder + u"/02.flac"_s;
        for (const QString &other : {u"album.cue"_s, u"rip.log"_s, u"album.m3u"_s, u"notes.txt"_s, u"info.nfo"_s,
                                     u"readme"_s, u"lyrics.lrc"_s, u"album.sfv"_s})
            otherFiles << folder + u"/"_s + other;
    }
    create(firstFiles);
    create(audioFiles);
    create(otherFiles);
    const LocalFileImportResult result = import({url(u"A"_s), url(u"B"_s), url(u"C"_s)});
    EXPECT_EQ(ids(result), audioFiles);
    EXPECT_EQ(result.unsupportedCount, firstFiles.size() + otherFiles.size());
}

TEST_F(LocalFileImporterTest, GivesNoFolderArtworkToLoneOrDirectlyGivenFiles)
{
    create({u"Single/only.flac"_s, u"Single/cover.jpg"_s, u"Pair/01.flac"_s, u"Pair/02.flac"_s, u"Pair/cover.jpg"_s});
    const LocalFileImportResult result = import({url(u"Single"_s), url(u"Pair/01.flac"_s)});
    ASSERT_EQ(result.tracks.size(), 2);
    EXPECT_EQ(result.tracks[0].artworkURL, std::nullopt);
    EXPECT_EQ(result.tracks[1].artworkURL, std::nullopt);
}

TEST_F(LocalFileImporterTest, PrefersEmbeddedArtworkOverFolderArtwork)
{
    create({u"F/01.flac"_s, u"F/02.flac"_s, u"F/cover.jpg"_s});
    ASSERT_TRUE(audio::tag(root.filePath(u"F/02.flac"_s), {{}, {audio::pictureBytes('e')}}));
    const LocalFileImportResult result = import({url(u"F"_s)});
    ASSERT_EQ(result.tracks.size(), 2);
    EXPECT_EQ(result.tracks[0].artworkURL, url(u"F/cover.jpg"_s));
    ASSERT_TRUE(result.tracks[1].artworkURL);
    EXPECT_TRUE(result.tracks[1].artworkURL->toLocalFile().endsWith(u".artwork"_s));
}

TEST_F(LocalFileImporterTest, SkipsHiddenEntriesInScansButNotWhenGiven)
{
    create({u"F/01.flac"_s, u"F/.hidden.flac"_s, u"F/.secret/02.flac"_s, u"F/.junk.txt"_s});
    const LocalFileImportResult scanned = import({url(u"F"_s)});
    EXPECT_EQ(ids(scanned), QStringList{u"F/01.flac"_s});
    EXPECT_EQ(scanned.unsupportedCount, 0);

    EXPECT_EQ(ids(import({url(u"F/.hidden.flac"_s)})), QStringList{u"F/.hidden.flac"_s});
}

TEST_F(LocalFileImporterTest, SurvivesSymbolicLinkLoopsAndSkipsLinksAndSpecialFiles)
{
    create({u"Loop/01.flac"_s, u"Loop/Inner/02.flac"_s, u"Elsewhere/03.flac"_s});
    ASSERT_TRUE(QFile::link(root.filePath(u"Loop"_s), root.filePath(u"Loop/Inner/back-to-top"_s)));
    ASSERT_TRUE(QFile::link(root.filePath(u"Elsewhere/03.flac"_s), root.filePath(u"Loop/linked.flac"_s)));
    ASSERT_TRUE(QFile::link(root.filePath(u"nowhere.flac"_s), root.filePath(u"Loop/dangling.flac"_s)));
    ASSERT_EQ(::mkfifo(QFile::encodeName(root.filePath(u"Loop/pipe.flac"_s)).constData(), 0600), 0);

    const LocalFileImportResult result = import({url(u"Loop"_s), url(u"Loop/pipe.flac"_s)});
    EXPECT_EQ(ids(result), (QStringList{u"Loop/01.flac"_s, u"Loop/Inner/02.flac"_s}));
    EXPECT_EQ(result.unsupportedCount, 0);

    // A link the user picks is followed: it names what they meant.
    EXPECT_EQ(import({url(u"Loop/linked.flac"_s)}).tracks.size(), 1);
}

TEST_F(LocalFileImporterTest, ImportsUnreadableFilesWithFallbacks)
{
    create({u"F/01.flac"_s, u"F/02.mp3"_s});
    QFile noise(root.filePath(u"F/02.mp3"_s));
    ASSERT_TRUE(noise.open(QIODevice::WriteOnly | QIODevice::Truncate));
    noise.write(QByteArray(2048, '\x7f'));
    noise.close();
    if (::geteuid() != 0)
        ::chmod(QFile::encodeName(root.filePath(u"F/01.flac"_s)).constData(), 0);

    const LocalFileImportResult result = import({url(u"F"_s)});
    EXPECT_EQ(ids(result), (QStringList{u"F/01.flac"_s, u"F/02.mp3"_s}));
    ASSERT_EQ(result.tracks.size(), 2);
    EXPECT_EQ(result.tracks[1].title, u"02"_s);
    EXPECT_EQ(result.tracks[1].durationMilliseconds, std::nullopt);
    EXPECT_EQ(result.tracks[1].trackArtist, u"Unknown Artist"_s);
    EXPECT_TRUE(result.problems.isEmpty());
}

TEST_F(LocalFileImporterTest, NamesEveryGivenLocationThatYieldsNoTrack)
{
    using Reason = LocalImportProblem::Reason;
    create({u"notes.txt"_s, u"cover.jpg"_s, u"NoAudio/readme.txt"_s, u"NoAudio/cover.jpg"_s, u"Music/01.flac"_s,
            u"Music/notes.txt"_s});
    QDir(root.path()).mkpath(u"Empty"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(root.filePath(u"pipe.flac"_s)).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(root.filePath(u"nowhere.flac"_s), root.filePath(u"dangling.flac"_s)));

    struct Case {
        const char *given;
        std::optional<Reason> reason; // none: it yields tracks
        int unsupported;
    };
    const Case cases[] = {
        {"does-not-exist.mp3", Reason::notFound, 0},
        {"Gone/nothing/", Reason::notFound, 0},
        {"dangling.flac", Reason::notFound, 0},
        {"notes.txt", Reason::notAudioFile, 1},
        {"cover.jpg", Reason::notAudioFile, 0},
        {"pipe.flac", Reason::notAudioFile, 0},
        {"Empty", Reason::noAudioFiles, 0},
        {"NoAudio", Reason::noAudioFiles, 1},
        {"Music", std::nullopt, 1},
    };
    for (const Case &c : cases) {
        const QString given = QString::fromLatin1(c.given);
        QUrl location = url(given);
        if (given.endsWith(u'/'))
            location = QUrl::fromLocalFile(root.path() + u'/' + given);
        const LocalFileImportResult result = import({location});
        EXPECT_EQ(result.tracks.isEmpty(), c.reason.has_value()) << c.given;
        EXPECT_EQ(result.unsupportedCount, c.unsupported) << c.given;
        if (c.reason) {
            ASSERT_EQ(result.problems.size(), 1) << c.given;
            EXPECT_EQ(result.problems[0].reason, *c.reason) << c.given;
            EXPECT_EQ(QDir::cleanPath(result.problems[0].path), path(given)) << c.given;
        } else {
            EXPECT_TRUE(result.problems.isEmpty()) << c.given;
        }
    }

    // In a mixed list the problems come in the given order, beside the tracks of the rest.
    const LocalFileImportResult mixed
        = import({url(u"notes.txt"_s), url(u"Music"_s), url(u"does-not-exist.mp3"_s), url(u"Empty"_s)});
    EXPECT_EQ(ids(mixed), QStringList{u"Music/01.flac"_s});
    EXPECT_EQ(mixed.problems,
              (QList<LocalImportProblem>{{path(u"notes.txt"_s), Reason::notAudioFile},
                                         {path(u"does-not-exist.mp3"_s), Reason::notFound},
                                         {path(u"Empty"_s), Reason::noAudioFiles}}));
    EXPECT_EQ(mixed.problems[1].description(), u"no such file or folder"_s);
}

TEST_F(LocalFileImporterTest, BuildsTracksWithStandardizedIdsAndUnchangedStreamURLs)
{
    create({u"Album/Song.flac"_s});
    ASSERT_TRUE(
        audio::tag(root.filePath(u"Album/Song.flac"_s),
                   {{{u"TITLE"_s, {u"Song Title"_s}}, {u"ARTIST"_s, {u"Artist"_s}}, {u"TRACKNUMBER"_s, {u"5"_s}}},
                    {}}));
    const QUrl dotted = QUrl::fromLocalFile(root.path() + u"/Album/../Album/./Song.flac"_s);
    const LocalFileImportResult result = import({dotted, url(u"Album/Song.flac"_s)});
    ASSERT_EQ(result.tracks.size(), 2);
    const MediaTrack &track = result.tracks[0];
    EXPECT_EQ(track.id, path(u"Album/Song.flac"_s));
    EXPECT_EQ(track.streamURL, dotted);
    EXPECT_EQ(track.title, u"Song Title"_s);
    EXPECT_EQ(track.trackArtist, u"Artist"_s);
    EXPECT_EQ(track.albumArtist, u"Artist"_s);
    EXPECT_EQ(track.albumName, u"Album"_s);
    EXPECT_EQ(track.trackNumber, 5);
    EXPECT_TRUE(track.durationMilliseconds);
    EXPECT_EQ(track.playQueueItemID, std::nullopt);
    EXPECT_EQ(track.ratingKey, std::nullopt);
    EXPECT_EQ(track.albumRatingKey, std::nullopt);
    EXPECT_EQ(track.artistRatingKey, std::nullopt);
    // The same file twice: two tracks, one id.
    EXPECT_EQ(result.tracks[1].id, track.id);
}

TEST_F(LocalFileImporterTest, AcceptsOnlyLocalFiles)
{
    create({u"Song.flac"_s});
    ASSERT_TRUE(audio::tag(root.filePath(u"Song.flac"_s), {{{u"TITLE"_s, {u"Tagged"_s}}}, {}}));
    QUrl onLocalhost = url(u"Song.flac"_s);
    onLocalhost.setHost(u"localhost"_s);
    QUrl onThisMachine = url(u"Song.flac"_s);
    onThisMachine.setHost(QSysInfo::machineHostName());
    QUrl onOtherHost = url(u"Song.flac"_s);
    onOtherHost.setHost(u"otherhost.invalid"_s);
    const LocalFileImportResult result = import({QUrl(u"http://127.0.0.1:9/Song.flac"_s), QUrl(u"Song.flac"_s),
                                                 onOtherHost, url(u"Song.flac"_s), onLocalhost, onThisMachine});
    EXPECT_EQ(ids(result), (QStringList{u"Song.flac"_s, u"Song.flac"_s, u"Song.flac"_s}));
    EXPECT_EQ(result.unsupportedCount, 0);
    // The others are no file of this computer: not found, named as given.
    EXPECT_EQ(result.problems,
              (QList<LocalImportProblem>{{u"http://127.0.0.1:9/Song.flac"_s, LocalImportProblem::Reason::notFound},
                                         {u"Song.flac"_s, LocalImportProblem::Reason::notFound},
                                         {onOtherHost.toString(), LocalImportProblem::Reason::notFound}}));
    // A host naming this machine: the file itself is read, and played (and saved with the queue)
    // by its path.
    ASSERT_EQ(result.tracks.size(), 3);
    for (qsizetype i = 1; i < 3; ++i) {
        EXPECT_EQ(result.tracks[i].title, u"Tagged"_s);
        EXPECT_TRUE(result.tracks[i].durationMilliseconds);
        EXPECT_EQ(result.tracks[i].streamURL, url(u"Song.flac"_s));
        EXPECT_EQ(result.tracks[i].streamURL.toLocalFile(), path(u"Song.flac"_s));
    }
}

TEST_F(LocalFileImporterTest, ImportsWhatTheDialogReturns)
{
    create({u"F/01.flac"_s, u"F/02.flac"_s, u"notes.txt"_s});
    auto chooser = std::make_shared<FakeFileChooser>();

    chooser->answer = std::nullopt;
    EXPECT_EQ(lunavo::testing::awaitTask(
                  LocalFileImporter::selectFilesAndFolders(chooser, FileChooser::Selection::files)),
              LocalFileImportResult::empty());
    ASSERT_EQ(chooser->requests.size(), 1);
    const FileChooser::Request &request = chooser->requests.first();
    EXPECT_EQ(request.selection, FileChooser::Selection::files);
    EXPECT_EQ(request.message, u"Choose audio files or folders containing music"_s);
    EXPECT_EQ(request.acceptLabel, u"Choose"_s);
    EXPECT_TRUE(request.allowsMultipleSelection);
    ASSERT_EQ(request.nameFilters.size(), 2);
    EXPECT_TRUE(request.nameFilters[0].contains(u"*.flac"_s));
    EXPECT_EQ(request.nameFilters[1], u"All files (*)"_s);

    chooser->answer = QList<QUrl>{url(u"F"_s), url(u"notes.txt"_s)};
    const LocalFileImportResult result = lunavo::testing::awaitTask(
        LocalFileImporter::selectFilesAndFolders(chooser, FileChooser::Selection::folders));
    EXPECT_EQ(ids(result), (QStringList{u"F/01.flac"_s, u"F/02.flac"_s}));
    EXPECT_EQ(result.unsupportedCount, 1);
    EXPECT_EQ(chooser->requests.last().selection, FileChooser::Selection::folders);
    EXPECT_TRUE(chooser->requests.last().nameFilters.isEmpty());

    chooser->answer = QList<QUrl>{};
    EXPECT_EQ(lunavo::testing::awaitTask(
                  LocalFileImporter::selectFilesAndFolders(chooser, FileChooser::Selection::files)),
              LocalFileImportResult::empty());
}

} // namespace
