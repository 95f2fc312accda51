/*
 * Finds artwork images by URL, shrinks them and keeps them in two tiers, memory in front of PNG
 * files on disk. A request goes from loadThumbnail() to the memory tier, then to thumbnail(),
 * which joins a running load or starts runLoad(); that tries the disk file, then fetch(), and
 * answers the waiters through a shared Load. File work and decoding run on workers, while the maps
 * and counters have no lock and belong to the main thread. A coroutine here can outlive its
 * object, so one that needs members after a wait checks a QPointer first. A separate map turns the
 * digests handed to QML back into URLs.
 */
#include "ArtworkThumbnailCache.h"

#include "core/Http.h"
#include "core/Log.h"
#include "core/Worker.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QStandardPaths>

#include <coroutine>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace lunavo {

// One running load; every caller for its URL waits on it.
class ArtworkThumbnailStore::Load {
public:
    // Holds a plain pointer, so the waiting coroutine must keep its own shared_ptr to the load, as
    // thumbnail() does. The result is copied out, not moved, because several waiters may read it.
    struct Awaiter {
        Load *load;
        bool await_ready() const noexcept { return load->m_done; }
        void await_suspend(std::coroutine_handle<> waiter) { load->m_waiters.push_back(waiter); }
        std::optional<QImage> await_resume() const { return load->m_result; }
    };

    // The result and the done flag are set before anyone is resumed, so a caller that arrives
    // meanwhile does not suspend. The caller of finish() must hold a reference to the load, since
    // the resumed waiters drop theirs.
    void finish(std::optional<QImage> result)
    {
        m_result = std::move(result);
        m_done = true;
        std::vector<std::coroutine_handle<>> waiters;
        // The list is emptied first because a resumed waiter runs right here and could otherwise
        // change the vector during the loop.
        waiters.swap(m_waiters);
        for (std::coroutine_handle<> waiter : waiters)
            waiter.resume();
    }

private:
    bool m_done = false;
    std::optional<QImage> m_result;
    std::vector<std::coroutine_handle<>> m_waiters;
};

namespace {

// The disk file's image; a file that does not decode is removed so that it is fetched again.
std::optional<QImage> readDiskThumbnail(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    file.close();
    QImage image = QImage::fromData(bytes, "PNG");
    // A missing file and a broken one both end as no image, which sends runLoad() on to fetch();
    // only the broken one is deleted.
    if (image.isNull()) {
        const bool removed = QFile::remove(path);
        qCWarning(lcLibrary, "Artwork thumbnail %s did not decode; %s", qUtf8Printable(QFileInfo(path).fileName()),
                  removed ? "removed, to be fetched again" : "it could not be removed");
        return std::nullopt;
    }
    return image;
}

std::optional<QImage> thumbnailOfLocalFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImage image = ArtworkThumbnailStore::makeThumbnail(file.readAll());
    return image.isNull() ? std::nullopt : std::optional<QImage>(std::move(image));
}

std::optional<QImage> thumbnailOfBytes(const QByteArray &bytes)
{
    QImage image = ArtworkThumbnailStore::makeThumbnail(bytes);
    return image.isNull() ? std::nullopt : std::optional<QImage>(std::move(image));
}

// Written whole or not at all; errors are ignored (the next run downloads again).
void writeThumbnail(const QString &path, const QImage &image)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // QSaveFile puts the new file at `path` only on commit, so a load reading the same path
    // meanwhile meets the old file or none, not a half-written one.
    QImageWriter writer(&file, "png");
    if (writer.write(image))
        file.commit();
    else
        file.cancelWriting();
}

void removeStaleThumbnails(const QString &directory, const QDateTime &cutoff)
{
    QDirIterator entries(directory, QDir::Files | QDir::NoDotAndDotDot); // hidden entries skipped
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo info = entries.fileInfo();
        // Age counts from the last write, and reading does not renew it: a thumbnail in daily use
        // also goes once it is older than the cutoff. A file without a valid time is kept.
        const QDateTime modified = info.lastModified();
        if (modified.isValid() && modified < cutoff)
            QFile::remove(info.filePath());
    }
}

// `<cache home>/<name>`, created 0700 when missing; empty when it is a link, not a folder or
// someone else's. Checked and tightened through one descriptor.
QString privateCacheFolder(const QString &name)
{
    const QString cacheHome = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cacheHome.isEmpty() || !QDir().mkpath(cacheHome))
        return {};
    const QString folder = cacheHome + u'/' + name;
    const QByteArray encoded = QFile::encodeName(folder);
    ::mkdir(encoded.constData(), 0700);
    // The result of mkdir is not looked at, because it also fails when the folder is already
    // there; this open decides. O_NOFOLLOW turns down a link and O_DIRECTORY anything that is not
    // a folder.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat info {};
    // The mask 0077 picks the group and other bits: a folder of mode 0755 leaves 0055 and is
    // changed to 0700, one of mode 0700 leaves 0 and is not touched. If the change fails, the
    // folder is not used.
    const bool usable = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid()
        && ((info.st_mode & 0077) == 0 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return usable ? folder : QString();
}

// Names both the disk file and the image id, so for one URL the id is the file name without
// ".png".
QString digestOfKey(const QString &key)
{
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace

ArtworkThumbnailStore::ArtworkThumbnailStore(QString diskCacheDirectory, Clock &clock, QObject *parent)
    : QObject(parent), m_directory(std::move(diskCacheDirectory)), m_clock(clock)
{
    if (!m_directory.isEmpty()) {
        const QDateTime cutoff = m_clock.now().addSecs(-kStaleThumbnailAgeSeconds);
        // The lambda takes copies of the folder and the cutoff and nothing of the store, so the
        // pass may go on after the store is gone.
        startOnWorker(Pool::blocking, [directory = m_directory, cutoff] { removeStaleThumbnails(directory, cutoff); });
    }
}

ArtworkThumbnailStore::~ArtworkThumbnailStore()
{
    // Waiters of loads still running get no image; their loads find the store gone.
    const auto loads = m_inFlight;
    m_inFlight.clear();
    for (const std::shared_ptr<Load> &load : loads)
        load->finish(std::nullopt);
}

QString ArtworkThumbnailStore::cacheKey(const QUrl &url)
{
    return http::strippingCredentials(url).toString(QUrl::FullyEncoded);
}

QString ArtworkThumbnailStore::diskFileName(const QUrl &url) { return digestOfKey(cacheKey(url)) + u".png"_s; }

QString ArtworkThumbnailStore::defaultDiskCacheDirectory() { return privateCacheFolder(u"LunavoArtworkThumbnails"_s); }

QImage ArtworkThumbnailStore::makeThumbnail(const QByteArray &bytes, int maxPixelSize)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // The size is known before the pixels are decoded, so a large picture can be scaled while it
    // is read: 1000x500 becomes 256x128. Smaller pictures are not enlarged. The limit is the same
    // for both sides, so a quarter turn from the orientation still fits.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > maxPixelSize || size.height() > maxPixelSize))
        reader.setScaledSize(size.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Catches images whose size the reader could not tell beforehand.
    if (image.width() > maxPixelSize || image.height() > maxPixelSize)
        image = image.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QCoro::Task<std::optional<QImage>> ArtworkThumbnailStore::thumbnail(QUrl url)
{
    const QString key = cacheKey(url);
    std::shared_ptr<Load> load = m_inFlight.value(key);
    if (!load) {
        load = std::make_shared<Load>();
        // Must come before runLoad(), which runs at once up to its first wait and may even finish
        // there. Inserted afterwards, a finished load would stay in the map and answer every later
        // request for this key.
        m_inFlight.insert(key, load);
        runLoad(url, key, load);
    }
    Load::Awaiter awaiter{load.get()};
    std::optional<QImage> result = co_await awaiter;
    co_return result;
}

// The returned task is not awaited; the outcome reaches the callers through `load` alone. Every
// way out therefore has to end in finish(), except when the store is gone.
QCoro::Task<> ArtworkThumbnailStore::runLoad(QUrl url, QString key, std::shared_ptr<Load> load)
{
    QPointer<ArtworkThumbnailStore> self(this);
    std::optional<QImage> image;
    try {
        // Worked out before the first wait, while the store is sure to exist.
        const QString path = m_directory.isEmpty() ? QString() : m_directory + u'/' + diskFileName(url);
        if (!path.isEmpty()) {
            auto read = onWorker(Pool::blocking, [path] { return readDiskThumbnail(path); });
            image = co_await std::move(read);
        }
        if (self && !image) {
            image = co_await self->fetch(url);
            if (self && image && !path.isEmpty())
                self->writeInBackground(path, *image);
        }
    } catch (...) {
        // An exception becomes "no image", so that the waiters are still answered.
        image.reset();
    }
    if (!self)
        co_return; // the destructor has answered the waiters
    // The entry goes before the waiters are resumed, so one that asks again at once starts a new
    // load and does not join this finished one. Nothing of the store is used after finish(), as a
    // waiter may delete it.
    if (m_inFlight.value(key) == load)
        m_inFlight.remove(key);
    load->finish(std::move(image));
}

QCoro::Task<std::optional<QImage>> ArtworkThumbnailStore::fetch(QUrl url)
{
    if (url.isLocalFile()) {
        auto read = onWorker(Pool::blocking, [path = url.toLocalFile()] { return thumbnailOfLocalFile(path); });
        std::optional<QImage> image = co_await std::move(read);
        co_return image;
    }
    const QString scheme = url.scheme().toLower();
    // Other schemes get no image, and no request is made.
    if (scheme != u"http"_s && scheme != u"https"_s)
        co_return std::nullopt;
    http::Response response;
    try {
        QPointer<ArtworkThumbnailStore> self(this);
        http::Options options;
        // If stripping changes the URL, it holds credentials, and the request is marked
        // accordingly.
        options.carriesCredentials = http::strippingCredentials(url) != url;
        auto reply = http::send(network(), QNetworkRequest(url), options);
        response = co_await reply;
        if (!self)
            co_return std::nullopt;
    } catch (...) {
        co_return std::nullopt;
    }
    if (!response.isSuccess())
        co_return std::nullopt;
    auto decode = onWorker(Pool::blocking, [bytes = std::move(response.body)] { return thumbnailOfBytes(bytes); });
    std::optional<QImage> image = co_await std::move(decode);
    co_return image;
}

// The write outlives the store when it must: nothing of the store is bound to it, and the
// count is kept only while the store is there.
QCoro::Task<> ArtworkThumbnailStore::writeInBackground(QString path, QImage image)
{
    QPointer<ArtworkThumbnailStore> self(this);
    // Counted before the first wait, so pendingWrites() includes this write as soon as the call
    // returns. With several writes running, writesFinished() comes only when the last has ended.
    ++m_pendingWrites;
    auto write
        = onWorker(Pool::blocking, [path = std::move(path), image = std::move(image)] { writeThumbnail(path, image); });
    co_await std::move(write);
    if (self && --self->m_pendingWrites == 0)
        Q_EMIT self->writesFinished();
}

QNetworkAccessManager *ArtworkThumbnailStore::network()
{
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    return m_network;
}

ArtworkThumbnailCache::ArtworkThumbnailCache(std::unique_ptr<ArtworkThumbnailStore> store, QObject *parent)
    : QObject(parent), m_store(std::move(store))
{
}

// The explicit reset matters because members are destroyed in reverse order: the store, declared
// first, would otherwise go after the memory tiers.
ArtworkThumbnailCache::~ArtworkThumbnailCache()
{
    // The store answers its waiters as it goes; they may still reach the memory tier.
    m_store.reset();
}

ArtworkThumbnailCache &ArtworkThumbnailCache::shared()
{
    // Allocated and not deleted, so its destructor does not run at process exit and the reference
    // stays valid until then.
    static ArtworkThumbnailCache *cache = new ArtworkThumbnailCache(
        std::make_unique<ArtworkThumbnailStore>(ArtworkThumbnailStore::defaultDiskCacheDirectory(), Clock::system()));
    return *cache;
}

ImageMemoryTier::ImageMemoryTier(int countLimit, qint64 costLimit) : m_countLimit(countLimit), m_costLimit(costLimit) {}

std::optional<QImage> ImageMemoryTier::find(const QString &key)
{
    const auto found = m_entries.find(key);
    if (found == m_entries.end())
        return std::nullopt;
    // Splicing moves the list node without copying it, so the iterator kept in the entry stays
    // valid. The front of the list is the least recently used key.
    m_recency.splice(m_recency.end(), m_recency, found->recency);
    return found->image;
}

void ImageMemoryTier::insert(const QString &key, const QImage &image, qint64 cost)
{
    // The old entry goes even when the new image turns out too dear to keep, so the key then has
    // no image at all.
    if (const auto found = m_entries.find(key); found != m_entries.end()) {
        m_cost -= found->cost;
        m_recency.erase(found->recency);
        m_entries.erase(found);
    }
    if (cost > m_costLimit)
        return;
    m_recency.push_back(key);
    m_entries.insert(key, Entry{image, cost, std::prev(m_recency.end())});
    m_cost += cost;
    // The new key is at the back and costs no more than the limit by itself, so older entries go
    // first. Map, list and total cost must change together.
    while (m_entries.size() > m_countLimit || m_cost > m_costLimit) {
        const auto oldest = m_entries.find(m_recency.front());
        m_cost -= oldest->cost;
        m_entries.erase(oldest);
        m_recency.pop_front();
    }
}

std::optional<QImage> ArtworkThumbnailCache::cachedThumbnail(const QUrl &url)
{
    return m_memory.find(ArtworkThumbnailStore::cacheKey(url));
}

QCoro::Task<std::optional<QImage>> ArtworkThumbnailCache::loadThumbnail(QUrl url)
{
    if (std::optional<QImage> hit = cachedThumbnail(url))
        co_return hit;
    QPointer<ArtworkThumbnailCache> self(this);
    auto pending = m_store->thumbnail(url);
    std::optional<QImage> image = co_await pending;
    // Only successes are kept; a failed load is tried again on the next request.
    if (self && image)
        self->storeInMemory(*image, url);
    co_return image;
}

void ArtworkThumbnailCache::storeInMemory(const QImage &image, const QUrl &url)
{
    // By this rule a 256x128 image costs 256 * 256 * 4 = 262144, so 96 images of full width fill
    // the 25165824 limit before the count limit of 256 is reached.
    const qint64 width = image.isNull() ? ArtworkThumbnailStore::kThumbnailMaxPixelSize : image.width();
    m_memory.insert(ArtworkThumbnailStore::cacheKey(url), image, width * width * 4);
}

void ArtworkThumbnailCache::storeShapedArtwork(const QString &shapedId, const QImage &image)
{
    // Here the real area counts: 320x320 costs 409600. The cast comes before the multiplication,
    // which then runs in 64 bits.
    m_shaped.insert(shapedId, image, qint64(image.width()) * image.height() * 4);
}

QImage ArtworkThumbnailCache::shapedArtwork(const QImage &thumbnail, QSize pixelSize, qreal radius)
{
    if (thumbnail.isNull() || pixelSize.isEmpty())
        return {};
    QImage shaped(pixelSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and those outside the clip are not painted later.
    shaped.fill(Qt::transparent);
    QPainter painter(&shaped);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(pixelSize)), radius, radius);
    painter.setClipPath(clip);
    // Fill the whole shape, keeping the aspect ratio: the longer side overflows evenly.
    const QSizeF filled = QSizeF(thumbnail.size()).scaled(QSizeF(pixelSize), Qt::KeepAspectRatioByExpanding);
    // A 256x128 thumbnail for 100x100 is scaled to 200x100 and drawn from x = -50, so 50 pixels
    // are cut off on each side.
    const QRectF target(QPointF((pixelSize.width() - filled.width()) / 2, (pixelSize.height() - filled.height()) / 2),
                        filled);
    painter.drawImage(target, thumbnail);
    return shaped;
}

QString ArtworkThumbnailCache::imageSource(const std::optional<QUrl> &url)
{
    if (!url || url->isEmpty())
        return {};
    // The id comes from the URL without credentials, so fresh credentials leave the source string
    // as it was.
    const QString id = digestOfKey(ArtworkThumbnailStore::cacheKey(*url));
    if (const auto found = m_sources.find(id); found != m_sources.end()) {
        found->url = *url; // the latest credentials
        m_sourceRecency.splice(m_sourceRecency.end(), m_sourceRecency, found->recency);
    } else {
        m_sourceRecency.push_back(id);
        m_sources.insert(id, Source{*url, std::prev(m_sourceRecency.end())});
        // Each call adds at most one entry, so removing one is enough. The map entry goes first
        // because the list's front supplies its key.
        if (m_sources.size() > kSourceCountLimit) {
            m_sources.remove(m_sourceRecency.front());
            m_sourceRecency.pop_front();
        }
    }
    return u"image://"_s + imageProviderId() + u'/' + id;
}

std::optional<QUrl> ArtworkThumbnailCache::urlForImageId(const QString &id) const
{
    // Takes the bare digest, not a shaped id. A lookup does not count as use; only imageSource()
    // renews an entry.
    const auto found = m_sources.constFind(id);
    if (found == m_sources.cend())
        return std::nullopt;
    return found->url;
}

void ArtworkThumbnailCache::forgetImageSources()
{
    // The entries hold iterators into the list, so both are cleared together. Ids handed out
    // earlier find no URL until imageSource() is called for it again.
    m_sources.clear();
    m_sourceRecency.clear();
}

} // namespace lunavo
