/*
 * Checks the way of a cover picture from its URL to the rounded image that QML draws. A load is
 * answered from memory, else from a folder of PNG thumbnails, else from the network or a local
 * file, and the result is scaled to fit 256 by 256 and kept for the next load. The fixture's tests
 * run against a fake HTTP server whose request counter tells a cache hit from a download. A disk
 * write may end after its load has answered, so tests wait for pending writes before they look at
 * the folder. The plain tests cover shaping, image ids and the limits on what is kept, and need no
 * server.
 */
#include "core/Worker.h"
#include "views/ArtworkImageProvider.h"
#include "views/ArtworkThumbnailCache.h"

#include "fakes/FakeHttpServer.h"
#include "fakes/LogCapture.h"
#include "fakes/WaitUntil.h"
#include "support/Await.h"
#include "support/WaitUntilIdle.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

// Makes a picture of one flat colour, encoded in memory, so no test needs an image file beside it.
// Only the size matters to the callers: the expected thumbnail sizes are worked out from it.
QByteArray encodedImage(int width, int height, const char *format = "png")
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

// Test bodies hold their caches and stores as locals, which go before these members do, so the
// folder, the clock and the server outlast whatever a test builds on them.
struct ArtworkFixture : ::testing::Test {
    QTemporaryDir folder;
    ManualClock clock;
    FakeHttpServer server;
    // Goes up in every art route, also for the failing ones, so it counts the downloads that
    // reached the server. A load answered from memory or disk leaves it alone.
    int artRequests = 0;

    void SetUp() override
    {
        // 600 by 400 is larger than a thumbnail and not square, so a load has to scale it and keep
        // its proportions.
        server.route("GET", u"/art/big"_s, [this](const RecordedRequest &, const QRegularExpressionMatch &) {
            ++artRequests;
            FakeReply reply;
            reply.body = encodedImage(600, 400, "jpeg");
            reply.contentType = "image/jpeg";
            return reply;
        });
        // The status code is taken from the path: /art/404 answers 404 and /art/500 answers 500.
        server.route("GET", u"/art/(404|500)"_s, [this](const RecordedRequest &, const QRegularExpressionMatch &match) {
            ++artRequests;
            return FakeReply::html(match.captured(1).toInt(), "<html>gone</html>");
        });
        // A success status with a page instead of a picture, as a sign-in page would come: the
        // status alone must not make an answer count as artwork.
        server.route("GET", u"/art/html"_s, [this](const RecordedRequest &, const QRegularExpressionMatch &) {
            ++artRequests;
            return FakeReply::html(200, "<html><body>Sign in</body></html>");
        });
    }

    // Joins plain strings, so the path may bring its own query, such as /art/big?c=1.
    QUrl art(const QString &path) const { return QUrl(server.baseURL().toString() + path); }
    // Each store made here works on the same folder and clock, so a second one finds the files the
    // first one wrote.
    std::unique_ptr<ArtworkThumbnailStore> makeStore()
    {
        return std::make_unique<ArtworkThumbnailStore>(folder.path(), clock);
    }
    // Asks the store for the name instead of repeating its rule, so the tests follow along if the
    // naming changes.
    QString diskFile(const QUrl &url) const { return folder.path() + u'/' + ArtworkThumbnailStore::diskFileName(url); }
    // Waits until the store counts no write as pending. A failed ASSERT leaves only this helper,
    // not the test that called it, so the test goes on and fails at its next check of the folder.
    static void waitForWrites(ArtworkThumbnailStore &store)
    {
        ASSERT_TRUE(waitUntil([&] { return store.pendingWrites() == 0; }));
    }
};

TEST_F(ArtworkFixture, DownloadsScalesStoresOnDiskAndServesLaterLoadsFromMemory)
{
    ArtworkThumbnailCache cache(makeStore());
    const QUrl url = art(u"/art/big"_s);

    const std::optional<QImage> image = awaitTask(cache.loadThumbnail(url));
    ASSERT_TRUE(image);
    // The longer side becomes 256 and the other follows, rounded down: 400 * 256 / 600 = 170.67
    // gives 170.
    EXPECT_EQ(image->size(), QSize(256, 170));
    EXPECT_EQ(artRequests, 1);
    ASSERT_TRUE(cache.cachedThumbnail(url));
    // The picture is charged as a full square of 256 by 256 pixels at four bytes each, 262144
    // bytes, although it has only 170 rows.
    EXPECT_EQ(cache.memoryCost(), 256 * 256 * 4);

    waitForWrites(cache.store());
    const QImage onDisk(diskFile(url), "PNG");
    EXPECT_EQ(onDisk.size(), QSize(256, 170));
    // The name has a fixed length of 64 characters and a four-character ending, however long the
    // URL is.
    EXPECT_EQ(QFileInfo(diskFile(url)).fileName().size(), 64 + 4);

    // The counter stays at 1, so the second load did not go back to the server.
    EXPECT_TRUE(awaitTask(cache.loadThumbnail(url)));
    EXPECT_EQ(artRequests, 1);
}

TEST_F(ArtworkFixture, ANewCacheOverTheSameFolderReadsTheDiskWithoutTheNetwork)
{
    const QUrl url = art(u"/art/big"_s);
    {
        // The inner scope ends the first cache, and its memory with it. Its write must be done
        // before that, or the second cache might find no file and download again.
        ArtworkThumbnailCache first(makeStore());
        ASSERT_TRUE(awaitTask(first.loadThumbnail(url)));
        waitForWrites(first.store());
    }
    ArtworkThumbnailCache second(makeStore());
    // A new cache starts with empty memory and does not read the folder ahead: only the load below
    // brings the picture in. The counter staying at 1 then shows that it came from the disk.
    EXPECT_FALSE(second.cachedThumbnail(url));
    const std::optional<QImage> image = awaitTask(second.loadThumbnail(url));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(256, 170));
    EXPECT_EQ(artRequests, 1);
}

TEST_F(ArtworkFixture, OnlySuccessfulImageAnswersAreKeptAndFailuresAreAskedAgain)
{
    // Both loads of a path must reach the server: a remembered failure would leave the counter at
    // 1, and the artwork would stay missing after the server had recovered.
    for (const QString &path : {u"/art/404"_s, u"/art/500"_s, u"/art/html"_s}) {
        SCOPED_TRACE(path.toStdString());
        ArtworkThumbnailCache cache(makeStore());
        const QUrl url = art(path);
        artRequests = 0;
        EXPECT_FALSE(awaitTask(cache.loadThumbnail(url)));
        EXPECT_FALSE(awaitTask(cache.loadThumbnail(url)));
        EXPECT_EQ(artRequests, 2);
        EXPECT_FALSE(QFile::exists(diskFile(url)));
        EXPECT_EQ(cache.memoryCount(), 0);
    }
    // Here no HTTP answer comes at all, since nothing is expected to listen on port 1. The load
    // must still end, with nothing, instead of waiting for good.
    ArtworkThumbnailCache cache(makeStore());
    QUrl unreachable = art(u"/art/big"_s);
    unreachable.setPort(1);
    EXPECT_FALSE(awaitTask(cache.loadThumbnail(unreachable)));
}

TEST_F(ArtworkFixture, ConcurrentRequestsForOneUrlShareOneDownloadAndOneWrite)
{
    // Uses the store without a cache around it, so it is the store itself that has to join the two
    // requests.
    ArtworkThumbnailStore store(folder.path(), clock);
    const QUrl url = art(u"/art/big"_s);
    // Holding the answer keeps the first download open while the second request comes in. Without
    // it the second could be answered from a finished file and the test would prove nothing.
    server.holdRequestsTo(u"/art/big"_s);

    auto first = store.thumbnail(url);
    auto second = store.thumbnail(url);
    ASSERT_TRUE(waitUntil([&] { return server.heldCount() == 1; }));
    EXPECT_EQ(store.inFlightCount(), 1);
    server.releaseHeld();

    const std::optional<QImage> a = awaitTask(std::move(first));
    const std::optional<QImage> b = awaitTask(std::move(second));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(artRequests, 1);
    // The entry for the URL must be gone once the download ends, or later requests would go on
    // waiting for a finished one.
    EXPECT_EQ(store.inFlightCount(), 0);
    waitForWrites(store);
    // One file is left in the folder, so no second name or temporary file stays behind.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 1);
}

TEST_F(ArtworkFixture, ACacheDestroyedDuringALoadAnswersItsWaitersWithNothing)
{
    server.holdRequestsTo(u"/art/big"_s);
    auto cache = std::make_unique<ArtworkThumbnailCache>(makeStore());
    auto pending = cache->loadThumbnail(art(u"/art/big"_s));
    // Waits until the request has reached the server, so the cache goes in the middle of a
    // download and not before it.
    ASSERT_TRUE(waitUntil([&] { return server.heldCount() == 1; }));
    cache.reset();
    EXPECT_FALSE(awaitTask(std::move(pending)));
    // Released only after the waiter has its answer, so that answer cannot have come from the
    // download.
    server.releaseHeld();
}

// The store gone while its background write still runs: the write ends on its own and nothing
// of the store is touched afterwards (a continuation bound to the dead store tripped Qt's
// assertion). One pool thread, so that the write queues behind a task the test holds; the
// picture is a named pipe, so the test sees when the store reads it.
TEST_F(ArtworkFixture, AStoreGoneBeforeItsBackgroundWriteEndsLetsTheWriteFinish)
{
    // The pool is shared with the rest of the process. It is emptied before its size changes, and
    // the guard gives it its old thread count back however the test ends.
    QThreadPool &pool = threadPool(Pool::blocking);
    pool.waitForDone();
    const int threads = pool.maxThreadCount();
    pool.setMaxThreadCount(1);
    const auto restore = qScopeGuard([&] {
        pool.waitForDone();
        pool.setMaxThreadCount(threads);
    });
    QTemporaryDir pictures;
    const QString picture = pictures.filePath(u"cover"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(picture).constData(), 0600), 0);
    const QUrl url = QUrl::fromLocalFile(picture);

    auto store = makeStore();
    auto pending = store->thumbnail(url);
    int writer = -1;
    // Opening a pipe for writing with O_NONBLOCK fails as long as nobody has it open for reading.
    // The first open that succeeds therefore shows that the store's read has begun and occupies
    // the only thread.
    ASSERT_TRUE(waitUntil([&] {
        if (writer < 0)
            writer = ::open(QFile::encodeName(picture).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return writer >= 0;
    }));
    QSemaphore held;
    pool.start([&held] { held.acquire(); }); // takes the thread once the picture is read
    // The flat picture encodes to few bytes, so a single write is meant to fit into the pipe. The
    // check on the count catches a partial write. Closing the writer afterwards gives the reader
    // its end of file.
    const QByteArray bytes = encodedImage(600, 400);
    ASSERT_EQ(::write(writer, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(writer);
    ASSERT_TRUE(awaitTask(std::move(pending)));
    // The picture has been delivered while its write still stands in the queue behind the held
    // task: exactly the state in which the store has to go.
    EXPECT_EQ(store->pendingWrites(), 1);

    store.reset();
    held.release();
    pool.waitForDone();
    // Delivers whatever the finished write posted to this thread. A continuation that still
    // reached for the dead store would run here.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(QImage(diskFile(url), "PNG").size(), QSize(256, 170));
}

TEST_F(ArtworkFixture, AFileThatDoesNotDecodeIsDeletedAndFetchedAgain)
{
    // The broken file is put under the very name the store looks up for this URL, so the load
    // finds it before it thinks of the network.
    const QUrl url = art(u"/art/big"_s);
    {
        QFile corrupt(diskFile(url));
        ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
        // Starts with the PNG signature but no valid data follows, so the file is found and then
        // fails to decode.
        corrupt.write("\x89PNG\r\n\x1a\n truncated");
    }
    // Must exist before the load, since it has to catch the line logged when the broken file is
    // met.
    const LogCapture log;
    ArtworkThumbnailCache cache(makeStore());
    const std::optional<QImage> image = awaitTask(cache.loadThumbnail(url));
    ASSERT_TRUE(image);
    EXPECT_EQ(artRequests, 1);
    const QStringList logged = LogCapture::matching(u"Artwork thumbnail "_s);
    ASSERT_EQ(logged.size(), 1) << LogCapture::lines().join(u'\n').toStdString();
    EXPECT_TRUE(logged[0].contains(QFileInfo(diskFile(url)).fileName()));
    EXPECT_FALSE(logged[0].contains(url.path())) << "the file's name only, not its address";
    // The file has to be whole again after the write. If the broken one stayed, each new cache
    // would download the picture once more.
    waitForWrites(cache.store());
    EXPECT_FALSE(QImage(diskFile(url), "PNG").isNull());
}

TEST_F(ArtworkFixture, StaleFilesExpireWhenTheStoreStartsButHiddenOnesStay)
{
    // Ages count from the manual clock that the store is given too, not from the system's time.
    const QDateTime now = clock.now();
    const auto place = [&](const QString &name, QDateTime modified) {
        QFile file(folder.path() + u'/' + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.flush(); // a later flush would set the time again
        EXPECT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    };
    // The limit lies between 29 and 31 days. The hidden file is far older and stays, so its
    // leading dot protects it and not its age.
    place(u"old.png"_s, now.addDays(-31));
    place(u"recent.png"_s, now.addDays(-29));
    place(u".hidden.png"_s, now.addDays(-90));

    ArtworkThumbnailStore store(folder.path(), clock);
    // The test asks the store for nothing: the clean-up has to come from its construction alone
    // and is given time to end here.
    waitUntilIdle();

    EXPECT_FALSE(QFile::exists(folder.filePath(u"old.png"_s)));
    EXPECT_TRUE(QFile::exists(folder.filePath(u"recent.png"_s)));
    EXPECT_TRUE(QFile::exists(folder.filePath(u".hidden.png"_s)));
}

TEST_F(ArtworkFixture, CredentialsAreLeftOutOfTheKeySoAFreshSaltStillHits)
{
    // Two addresses, and whether they must lead to the same file on disk.
    struct Case {
        QString first;
        QString second;
        bool sameKey;
    };
    // A changed token, a new salt with its hash, or a password present in only one address must
    // not change the key, since each sign-in or request may bring others. The picture's id must,
    // or two albums would share one cover.
    const Case cases[] = {
        {u"/art/big?X-Plex-Token=abc"_s, u"/art/big?X-Plex-Token=def"_s, true},
        {u"/rest/getCoverArt?id=7&u=me&t=aaa&s=salt1&v=1.16"_s, u"/rest/getCoverArt?id=7&u=me&t=bbb&s=salt2&v=1.16"_s,
         true},
        {u"/rest/getCoverArt?id=7&p=secret"_s, u"/rest/getCoverArt?id=7"_s, true},
        {u"/rest/getCoverArt?id=7&s=salt"_s, u"/rest/getCoverArt?id=8&s=salt"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first.toStdString());
        EXPECT_EQ(ArtworkThumbnailStore::diskFileName(art(c.first))
                      == ArtworkThumbnailStore::diskFileName(art(c.second)),
                  c.sameKey);
    }

    ArtworkThumbnailCache cache(makeStore());
    ASSERT_TRUE(awaitTask(cache.loadThumbnail(art(u"/art/big?X-Plex-Token=abc"_s))));
    EXPECT_TRUE(cache.cachedThumbnail(art(u"/art/big?X-Plex-Token=fresh"_s)));
    EXPECT_EQ(artRequests, 1);
    // Credentials are dropped from the key only: the request itself still carries the token.
    EXPECT_EQ(server.requests().constLast().query(u"X-Plex-Token"_s), u"abc"_s);

    // QML sees an opaque id; the URL with its token stays in the cache.
    const QString source = cache.imageSource(art(u"/art/big?X-Plex-Token=secret-token"_s));
    EXPECT_TRUE(source.startsWith(u"image://artwork/"_s));
    EXPECT_FALSE(source.contains(u"secret-token"_s));
    EXPECT_EQ(cache.urlForImageId(source.mid(16)), art(u"/art/big?X-Plex-Token=secret-token"_s));
    EXPECT_TRUE(cache.imageSource(std::nullopt).isEmpty());
}

TEST_F(ArtworkFixture, ALocalImageFileIsScaledAndWrittenLikeADownload)
{
    const QString imagePath = folder.path() + u"/cover-source.jpg"_s;
    {
        QFile file(imagePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(encodedImage(300, 500, "jpeg"));
    }
    // The thumbnails get a folder of their own, apart from the one that holds the source picture.
    QTemporaryDir thumbnails;
    ArtworkThumbnailCache cache(std::make_unique<ArtworkThumbnailStore>(thumbnails.path(), clock));
    const QUrl url = QUrl::fromLocalFile(imagePath);
    const std::optional<QImage> image = awaitTask(cache.loadThumbnail(url));
    ASSERT_TRUE(image);
    // Here the height is the longer side: 300 * 256 / 500 = 153.6 gives 153.
    EXPECT_EQ(image->size(), QSize(153, 256));
    waitForWrites(cache.store());
    EXPECT_TRUE(QFile::exists(thumbnails.path() + u'/' + ArtworkThumbnailStore::diskFileName(url)));
    // A missing local file ends like a failed download, with nothing.
    EXPECT_FALSE(awaitTask(cache.loadThumbnail(QUrl::fromLocalFile(folder.path() + u"/missing.jpg"_s))));
}

TEST_F(ArtworkFixture, WithoutADiskFolderEveryNewCacheDownloadsAgain)
{
    const QUrl url = art(u"/art/big"_s);
    for (int run = 0; run < 2; ++run) {
        // An empty folder name turns the disk off. Each run has a fresh memory as well, so both
        // have to download and the counter reaches 2.
        ArtworkThumbnailCache cache(std::make_unique<ArtworkThumbnailStore>(QString(), clock));
        EXPECT_TRUE(awaitTask(cache.loadThumbnail(url)));
    }
    EXPECT_EQ(artRequests, 2);
}

// Left half red, right half blue.
QImage halves(int width, int height)
{
    // Starts all blue and paints columns 0 to width / 2 - 1 red, so an odd width leaves its middle
    // column blue.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    return image;
}

TEST(ShapedArtwork, FillsItsSizeCutsTheOverflowEvenlyAndRoundsItsCorners)
{
    // The thumbnail is what the shaping starts from, the shape is what it must fill, in pixels.
    struct Case {
        const char *name;
        QSize thumbnail;
        QSize shape;
        qreal radius;
    };
    // The wide one is already high enough and loses 100 columns on each side. The tall one grows
    // by 1.28 to 128 by 384 and loses 128 rows at the top and at the bottom.
    const Case cases[] = {
        {"wide thumbnail, album tile", {300, 100}, {100, 100}, 10},
        {"tall thumbnail, now playing", {100, 300}, {128, 128}, 8},
        {"square thumbnail, search row at 2x", {256, 256}, {76, 76}, 16},
        {"no rounding", {200, 200}, {38, 38}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage shaped = ArtworkThumbnailCache::shapedArtwork(halves(c.thumbnail.width(), c.thumbnail.height()),
                                                                   c.shape, c.radius);
        ASSERT_EQ(shaped.size(), c.shape);
        const int w = c.shape.width(), h = c.shape.height();
        // The corners are cut away (or kept whole without a radius); the edges' middles stay.
        for (const QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
            EXPECT_EQ(qAlpha(shaped.pixel(corner)), c.radius > 0 ? 0 : 255) << corner.x() << "," << corner.y();
        for (const QPoint edge : {QPoint(w / 2, 0), QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, h - 1)})
            EXPECT_EQ(qAlpha(shaped.pixel(edge)), 255) << edge.x() << "," << edge.y();
        // The overflow is cut evenly: the halves meet in the middle.
        EXPECT_EQ(QColor(shaped.pixel(w / 4, h / 2)), QColor(Qt::red));
        // With 300 by 100 cut to 100 by 100 the colours meet at column 50, so columns 25 and 75
        // differ. Cut from one side only, both would show the same colour.
        EXPECT_EQ(QColor(shaped.pixel(w * 3 / 4, h / 2)), QColor(Qt::blue));
    }
    // A null picture gives a null result, so there is nothing to draw instead of an empty tile.
    EXPECT_TRUE(ArtworkThumbnailCache::shapedArtwork(QImage(), {100, 100}, 10).isNull());
}

TEST(ArtworkImageIds, CarryTheShapeAndOnlyAWellFormedShape)
{
    // An id is the source's id, the size and the radius, with slashes between them. Writing and
    // parsing must mirror each other, since the shape reaches the providers only through this
    // text.
    const ArtworkShape shape{QSize(200, 200), 20};
    const QString id = shapedArtworkId(u"0123abcd"_s, shape);
    EXPECT_EQ(id, u"0123abcd/200x200/20"_s);
    EXPECT_EQ(parseArtworkId(id), std::pair(u"0123abcd"_s, std::optional(shape)));
    // The radius may be a fraction and must come back unrounded.
    EXPECT_EQ(parseArtworkId(shapedArtworkId(u"d"_s, {QSize(38, 38), 7.5})).second->radius, 7.5);
    // No shape, a zero width, a negative radius, a size without its x, and letters for numbers:
    // each parses to no shape but keeps the id before the first slash, so the source can still be
    // found.
    for (const QString &plain :
         {u"0123abcd"_s, u"0123abcd/0x200/20"_s, u"0123abcd/200x200/-1"_s, u"0123abcd/200/20"_s, u"0123abcd/axb/c"_s}) {
        EXPECT_EQ(parseArtworkId(plain).second, std::nullopt) << plain.toStdString();
        EXPECT_EQ(parseArtworkId(plain).first, plain.section(u'/', 0, 0)) << plain.toStdString();
    }
}

TEST_F(ArtworkFixture, AShapedRequestIsCutAndRoundedOnceAndThenAnsweredFromMemory)
{
    ArtworkThumbnailCache cache(makeStore());
    ArtworkImageProvider provider(cache);
    ArtworkMemoryImageProvider memory(cache);
    const QString source = cache.imageSource(art(u"/art/big"_s));
    // The last part of the image source is the opaque id, and the shape is added behind it.
    const QString id = shapedArtworkId(source.section(u'/', -1), {QSize(100, 100), 10});

    // Nothing in memory yet: the memory provider makes nothing.
    QSize size;
    EXPECT_TRUE(memory.requestImage(id, &size, {}).isNull());

    std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, {}));
    // The spy is connected after the request was made, so the response must not finish inside
    // requestImageResponse. This holds for the second request below too, which memory can answer
    // at once.
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    ASSERT_TRUE(finished.wait(5000));
    // What was delivered is kept in its shape, and the memory provider answers with it.
    ASSERT_TRUE(cache.hasShapedArtwork(id));
    const QImage kept = memory.requestImage(id, &size, {});
    EXPECT_EQ(size, QSize(100, 100));
    // The corner is transparent and the centre opaque, so what is kept is the cut and rounded
    // picture, not the plain thumbnail.
    EXPECT_EQ(qAlpha(kept.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(kept.pixel(50, 50)), 255);

    // A second request of the same shape is answered without another load.
    std::unique_ptr<QQuickImageResponse> again(provider.requestImageResponse(id, {}));
    QSignalSpy finishedAgain(again.get(), &QQuickImageResponse::finished);
    EXPECT_TRUE(finishedAgain.wait(5000));
    EXPECT_EQ(artRequests, 1);
}

// The image reader cancels the response of an Image that went (a page turned, a tab left) and
// deletes a response only once it has finished: a cancelled one that never finishes stays for
// good. Here the reader's part is played by a deleteLater on finished.
TEST_F(ArtworkFixture, ACancelledResponseStillFinishesAndItsLoadStillFillsTheCache)
{
    // Each round has a cache of its own, but all share the disk folder. The differing c in the
    // query gives each picture its own key, otherwise the second round would read the first one's
    // file and hold no download.
    struct Case {
        const char *name;
        QString path;
        bool heldInDownload; // cancelled while the server holds the download
        bool fillsMemory;
    };
    const Case cases[] = {
        {"cancelled before its load starts", u"/art/big?c=1"_s, false, true},
        {"cancelled during its download", u"/art/big?c=2"_s, true, true},
        {"cancelled, its download failing", u"/art/500"_s, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ArtworkThumbnailCache cache(makeStore());
        ArtworkImageProvider provider(cache);
        const QUrl url = art(c.path);
        const QString id = shapedArtworkId(cache.imageSource(url).section(u'/', -1), {QSize(100, 100), 10});
        if (c.heldInDownload)
            server.holdRequestsTo(url.path());

        // A QPointer turns null when its object is deleted, which is how the test sees that the
        // response has gone.
        QPointer<QQuickImageResponse> response = provider.requestImageResponse(id, {});
        int finished = 0;
        QObject::connect(response, &QQuickImageResponse::finished, [&] {
            ++finished;
            response->deleteLater();
        });
        if (c.heldInDownload) {
            ASSERT_TRUE(waitUntil([&] { return server.heldCount() == 1; }));
        }
        // Without a held download this runs before the event loop has had a turn since the
        // request, so the load has had no chance to answer.
        response->cancel();
        server.releaseHeld();
        // Ends the holding for this path, so it does not reach into the next round.
        server.holdRequestsTo(url.path(), false);

        ASSERT_TRUE(waitUntil([&] { return response.isNull(); }, 5000)) << "a cancelled response is never deleted";
        // Finishing once is part of the rule: cancelling and the end of the load must not both
        // report it.
        EXPECT_EQ(finished, 1);
        // The cancel concerns only the response. The load goes on and its picture is kept for
        // whoever asks next, unless the download itself failed.
        EXPECT_EQ(cache.cachedThumbnail(url).has_value(), c.fillsMemory);
    }
}

// Each image source keeps its URL, credentials included: only the ones handed out last, and
// none once the cache is told to let go of them (a sign-out, another music source).
TEST(ArtworkImageSources, KeepTheLatestHandedOutUntilForgotten)
{
    ManualClock clock;
    // No disk folder, and nothing is downloaded: the test only hands out ids and looks them up
    // again.
    ArtworkThumbnailCache cache(std::make_unique<ArtworkThumbnailStore>(QString(), clock));
    const auto url = [](int index) { return QUrl(u"https://example.invalid/art/%1?X-Plex-Token=secret"_s.arg(index)); };
    const auto idOf = [&](int index) { return cache.imageSource(url(index)).section(u'/', -1); };
    const QString first = idOf(0), second = idOf(1), third = idOf(2);
    for (int index = 3; index < ArtworkThumbnailCache::kSourceCountLimit; ++index) {
        // Moves source 0 from the oldest place to the newest without adding an entry. The limit
        // has to be above 500 for this line to run at all, and without it source 0 would be the
        // first to go.
        if (index == 500)
            idOf(0); // handed out again: the latest once more
        idOf(index);
    }
    EXPECT_EQ(cache.imageSourceCount(), ArtworkThumbnailCache::kSourceCountLimit);
    // The table is full, so these two push out the two oldest. Those are now 1 and 2, as 0 was
    // renewed.
    idOf(ArtworkThumbnailCache::kSourceCountLimit);
    idOf(ArtworkThumbnailCache::kSourceCountLimit + 1);
    EXPECT_EQ(cache.imageSourceCount(), ArtworkThumbnailCache::kSourceCountLimit);
    EXPECT_EQ(cache.urlForImageId(first), url(0));
    EXPECT_EQ(cache.urlForImageId(second), std::nullopt);
    EXPECT_EQ(cache.urlForImageId(third), std::nullopt);

    // Ids already given to QML stop resolving at once, and the URLs with their tokens are gone
    // with them.
    cache.forgetImageSources();
    EXPECT_EQ(cache.imageSourceCount(), 0);
    EXPECT_EQ(cache.urlForImageId(first), std::nullopt);
    // Handed out again, it is known again.
    EXPECT_EQ(cache.urlForImageId(idOf(0)), url(0));
}

TEST(ArtworkMemoryTier, KeepsAtMost256ImagesWithinItsCostLimit)
{
    ManualClock clock;
    ArtworkThumbnailCache cache(std::make_unique<ArtworkThumbnailStore>(QString(), clock));
    QImage small(16, 16, QImage::Format_RGB32);
    // The small pictures are cheap, so it is the count that ends their stay: of 300, the first
    // stored are dropped and the last remains.
    for (int index = 0; index < 300; ++index)
        cache.storeInMemory(small, QUrl(u"https://example.invalid/a/%1"_s.arg(index)));
    EXPECT_EQ(cache.memoryCount(), ArtworkThumbnailCache::kCountLimit);
    EXPECT_TRUE(cache.cachedThumbnail(QUrl(u"https://example.invalid/a/299"_s)));
    EXPECT_FALSE(cache.cachedThumbnail(QUrl(u"https://example.invalid/a/0"_s)));

    QImage full(256, 256, QImage::Format_RGB32);
    // Now the cost decides. 120 pictures of 262144 bytes come to 30 MiB, and the exact count
    // expected below leaves no room for small ones: the older entries have all made way.
    for (int index = 0; index < 120; ++index)
        cache.storeInMemory(full, QUrl(u"https://example.invalid/b/%1"_s.arg(index)));
    EXPECT_LE(cache.memoryCost(), ArtworkThumbnailCache::kCostLimitBytes);
    EXPECT_EQ(cache.memoryCount(), int(ArtworkThumbnailCache::kCostLimitBytes / (256 * 256 * 4)));
}

} // namespace
