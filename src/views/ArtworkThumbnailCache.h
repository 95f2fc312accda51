#pragma once

#include "core/Clock.h"

#include <QCoroTask>
#include <QFuture>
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
    static constexpr qint64 kStaleThumbnailAgeSeconds = 2'592'000;  // 30 days

    // `diskCacheDirectory` empty: no disk tier (every load downloads). Starts the expiry pass.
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
    // The expiry pass started by the constructor, for tests.
    QFuture<void> cleanUpPass() const { return m_cleanup; }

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
    QFuture<void> m_cleanup;
};

// The memory tier in front of the store, main thread only. Decoded thumbnails under the
// credential-free URL, at most 256 images and 24 MiB (each costed as a square of its width
// at four bytes a pixel).
class ArtworkThumbnailCache : public QObject {
    Q_OBJECT
public:
    static constexpr int kCountLimit = 256;
    static constexpr qint64 kCostLimitBytes = 25'165'824;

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

    // The source QML gives an Image for `url` ("image://artwork/<key digest>"). The URL
    // itself (with its credentials) stays here; empty for no URL.
    QString imageSource(const std::optional<QUrl> &url);
    // The URL behind an image source id, if this cache handed it out.
    std::optional<QUrl> urlForImageId(const QString &id) const;

    ArtworkThumbnailStore &store() { return *m_store; }
    int memoryCount() const { return int(m_memory.size()); }
    qint64 memoryCost() const { return m_memoryCost; }

    static QString imageProviderId() { return QStringLiteral("artwork"); }
    static QString memoryImageProviderId() { return QStringLiteral("artwork-memory"); }

private:
    std::unique_ptr<ArtworkThumbnailStore> m_store;
    // Least recently used first; evicted from the front beyond either limit.
    struct MemoryEntry {
        QImage image;
        qint64 cost = 0;
        std::list<QString>::iterator recency;
    };
    QHash<QString, MemoryEntry> m_memory;
    std::list<QString> m_recency;
    qint64 m_memoryCost = 0;
    QHash<QString, QUrl> m_sources;
};

} // namespace lunavo
