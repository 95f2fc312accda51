#pragma once

#include "core/Clock.h"

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <list>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace lunavo {

// The disk tier and the downloads of artwork thumbnails. One PNG file per artwork URL in a
// private cache folder, named by the SHA-256 of the URL without its credentials, so a
// Subsonic URL with a fresh salt finds the same file. Loads for one URL share one run;
// decoding, scaling, file reads and writes happen on worker threads.
class ArtworkThumbnailStore : public QObject {
    Q_OBJECT
public:
    static constexpr int kThumbnailMaxPixelSize = 256;
    static constexpr qint64 kStaleThumbnailAgeSeconds = 2'592'000; // 30 days

    // `diskCacheDirectory` empty: no disk tier (every load downloads). Starts the expiry pass on Pool::blocking.
    ArtworkThumbnailStore(QString diskCacheDirectory, Clock &clock, QObject *parent = nullptr);
    ~ArtworkThumbnailStore() override;

    // The thumbnail of `url` (remote or file URL): the disk file when it decodes, else a
    // download (2xx answers only) or a read of the local file, scaled to at most 256 pixels
    // and written to disk without being waited for. A file that does not decode is deleted
    // and the image fetched again. Never throws; no image when none could be had.
    QCoro::Task<std::optional<QImage>> thumbnail(QUrl url);

    // The cache key of a URL: its text without credential query items.
    static QString cacheKey(const QUrl &url);
    // "<sha256 of the key, 64 hex digits>.png"
    static QString diskFileName(const QUrl &url);
    QString diskCacheDirectory() const { return m_directory; }

    // The folder "LunavoArtworkThumbnails" in the user's cache dir, created with mode 0700;
    // empty when it cannot be made private (a link, or someone else's).
    static QString defaultDiskCacheDirectory();

    // Scales encoded image bytes to a thumbnail (orientation applied, larger side at most
    // `maxPixelSize`); null image when the bytes are not an image. Any thread.
    static QImage makeThumbnail(const QByteArray &bytes, int maxPixelSize = kThumbnailMaxPixelSize);

    // Loads running now, for tests.
    int inFlightCount() const { return int(m_inFlight.size()); }
    // Files written by this store whose write has not finished yet, for tests.
    int pendingWrites() const { return m_pendingWrites; }

Q_SIGNALS:
    void writesFinished();

private:
    class Load;
    QCoro::Task<> runLoad(QUrl url, QString key, std::shared_ptr<Load> load);
    QCoro::Task<std::optional<QImage>> fetch(QUrl url);
    QCoro::Task<> writeInBackground(QString path, QImage image);
    QNetworkAccessManager *network();

    QString m_directory;
    Clock &m_clock;
    QNetworkAccessManager *m_network = nullptr;
    QHash<QString, std::shared_ptr<Load>> m_inFlight;
    int m_pendingWrites = 0;
};

// Decoded images under a key, main thread only: beyond a count or a total cost the least
// recently used go first.
class ImageMemoryTier {
public:
    ImageMemoryTier(int countLimit, qint64 costLimit);

    // The image of `key`, which becomes the most recently used.
    std::optional<QImage> find(const QString &key);
    bool contains(const QString &key) const { return m_entries.contains(key); }
    // Keeps `image` under `key` (replacing what was there); an image dearer than the whole
    // tier is not kept.
    void insert(const QString &key, const QImage &image, qint64 cost);
    int count() const { return int(m_entries.size()); }
    qint64 cost() const { return m_cost; }

private:
    struct Entry {
        QImage image;
        qint64 cost = 0;
        std::list<QString>::iterator recency;
    };
    int m_countLimit;
    qint64 m_costLimit;
    QHash<QString, Entry> m_entries;
    std::list<QString> m_recency;
    qint64 m_cost = 0;
};

// The memory tier in front of the store, main thread only. Decoded thumbnails under the
// credential-free URL, at most 256 images and 24 MiB (each costed as a square of its width
// at four bytes a pixel). Beside it, the artwork as the views draw it: cut to a size and
// rounded (made off the main thread), so a shape shown once shows again on the first frame.
class ArtworkThumbnailCache : public QObject {
    Q_OBJECT
public:
    static constexpr int kCountLimit = 256;
    static constexpr qint64 kCostLimitBytes = 25'165'824;
    static constexpr int kShapedCountLimit = 128;
    static constexpr qint64 kShapedCostLimitBytes = 16'777'216;
    // Artwork URLs kept behind image sources; beyond it the least recently handed out go.
    static constexpr int kSourceCountLimit = 1024;

    explicit ArtworkThumbnailCache(std::unique_ptr<ArtworkThumbnailStore> store, QObject *parent = nullptr);
    ~ArtworkThumbnailCache() override;

    // The process-wide cache over the default folder; created on first use.
    static ArtworkThumbnailCache &shared();

    // A memory hit without waiting, else nothing.
    std::optional<QImage> cachedThumbnail(const QUrl &url);
    // Memory tier, then the store. The result is kept in memory even when the caller has
    // stopped waiting.
    QCoro::Task<std::optional<QImage>> loadThumbnail(QUrl url);
    void storeInMemory(const QImage &image, const QUrl &url);

    // Artwork cut to a shape, under its shaped image id (see ArtworkImageProvider.h).
    std::optional<QImage> cachedShapedArtwork(const QString &shapedId) { return m_shaped.find(shapedId); }
    bool hasShapedArtwork(const QString &shapedId) const { return m_shaped.contains(shapedId); }
    void storeShapedArtwork(const QString &shapedId, const QImage &image);
    // `thumbnail` scaled to fill `pixelSize` (the overflow cut off evenly on both sides) with
    // its corners rounded by `radius` pixels, transparent outside them. Any thread.
    static QImage shapedArtwork(const QImage &thumbnail, QSize pixelSize, qreal radius);

    // The source QML gives an Image for `url` ("image://artwork/<key digest>"). The URL
    // itself (with its credentials) stays here, among the kSourceCountLimit handed out last;
    // empty for no URL.
    QString imageSource(const std::optional<QUrl> &url);
    // The URL behind an image source id, if this cache handed it out and still keeps it.
    std::optional<QUrl> urlForImageId(const QString &id) const;
    // Lets go of every URL handed out, credentials and all: after a sign-out or a switch to
    // another music source. The thumbnails stay.
    void forgetImageSources();
    int imageSourceCount() const { return int(m_sources.size()); }

    ArtworkThumbnailStore &store() { return *m_store; }
    int memoryCount() const { return m_memory.count(); }
    qint64 memoryCost() const { return m_memory.cost(); }

    static QString imageProviderId() { return QStringLiteral("artwork"); }
    static QString memoryImageProviderId() { return QStringLiteral("artwork-memory"); }

private:
    std::unique_ptr<ArtworkThumbnailStore> m_store;
    ImageMemoryTier m_memory{kCountLimit, kCostLimitBytes};
    ImageMemoryTier m_shaped{kShapedCountLimit, kShapedCostLimitBytes};
    struct Source {
        QUrl url;
        std::list<QString>::iterator recency;
    };
    QHash<QString, Source> m_sources;
    std::list<QString> m_sourceRecency;
};

} // namespace lunavo
