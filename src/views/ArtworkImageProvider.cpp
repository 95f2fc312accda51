#include "ArtworkImageProvider.h"

#include "ArtworkThumbnailCache.h"
#include "core/Task.h"

#include <QCoroTask>
#include <QMutex>
#include <QQmlEngine>
#include <QPointer>
#include <memory>

namespace lunavo {

namespace {

// What the response shares with the load on the main thread. cancel() and the delivery take
// the same lock, so nothing is delivered to a response the image reader has given up.
struct ArtworkDelivery {
    QMutex mutex;
    bool cancelled = false;
    QImage image;
    QQuickImageResponse *response = nullptr;
};

class ArtworkImageResponse final : public QQuickImageResponse {
public:
    explicit ArtworkImageResponse(std::shared_ptr<ArtworkDelivery> delivery)
        : m_delivery(std::move(delivery))
    {
        m_delivery->response = this;
    }

    QQuickTextureFactory *textureFactory() const override
    {
        QMutexLocker lock(&m_delivery->mutex);
        return QQuickTextureFactory::textureFactoryForImage(m_delivery->image);
    }

    void cancel() override
    {
        QMutexLocker lock(&m_delivery->mutex);
        m_delivery->cancelled = true;
    }

private:
    std::shared_ptr<ArtworkDelivery> m_delivery;
};

void deliver(const std::shared_ptr<ArtworkDelivery> &delivery, QImage image)
{
    QMutexLocker lock(&delivery->mutex);
    if (delivery->cancelled)
        return;
    delivery->image = std::move(image);
    Q_EMIT delivery->response->finished();
}

} // namespace

ArtworkImageProvider::ArtworkImageProvider(ArtworkThumbnailCache &cache)
    : m_cache(cache)
{
}

QQuickImageResponse *ArtworkImageProvider::requestImageResponse(const QString &id, const QSize &)
{
    auto delivery = std::make_shared<ArtworkDelivery>();
    auto *response = new ArtworkImageResponse(delivery);
    QPointer<ArtworkThumbnailCache> cache(&m_cache);
    QMetaObject::invokeMethod(&m_cache, [cache, delivery, id] {
        const std::optional<QUrl> url = cache ? cache->urlForImageId(id) : std::nullopt;
        if (!url) {
            deliver(delivery, QImage());
            return;
        }
        if (std::optional<QImage> hit = cache->cachedThumbnail(*url)) {
            deliver(delivery, *hit);
            return;
        }
        spawn(PlexLog::LogCategory::library, QStringLiteral("Artwork load"), [cache, delivery, url]() -> QCoro::Task<> {
            std::optional<QImage> image;
            if (cache) {
                auto load = cache->loadThumbnail(*url);
                image = co_await load;
            }
            deliver(delivery, image.value_or(QImage()));
        });
    }, Qt::QueuedConnection);
    return response;
}

ArtworkMemoryImageProvider::ArtworkMemoryImageProvider(ArtworkThumbnailCache &cache)
    : QQuickImageProvider(QQuickImageProvider::Image)
    , m_cache(cache)
{
}

QImage ArtworkMemoryImageProvider::requestImage(const QString &id, QSize *size, const QSize &)
{
    QImage image;
    if (const std::optional<QUrl> url = m_cache.urlForImageId(id))
        image = m_cache.cachedThumbnail(*url).value_or(QImage());
    if (size)
        *size = image.size();
    return image;
}

QString ArtworkSources::resolve(const QString &source) const
{
    const QString prefix = QStringLiteral("image://") + ArtworkThumbnailCache::imageProviderId() + QLatin1Char('/');
    if (!source.startsWith(prefix))
        return source;
    ArtworkThumbnailCache &cache = ArtworkThumbnailCache::shared();
    const QString id = source.mid(prefix.size());
    const std::optional<QUrl> url = cache.urlForImageId(id);
    if (!url || !cache.cachedThumbnail(*url))
        return source;
    return QStringLiteral("image://") + ArtworkThumbnailCache::memoryImageProviderId() + QLatin1Char('/') + id;
}

void installArtworkImageProviders(QQmlEngine &engine, ArtworkThumbnailCache &cache)
{
    engine.addImageProvider(ArtworkThumbnailCache::imageProviderId(), new ArtworkImageProvider(cache));
    engine.addImageProvider(ArtworkThumbnailCache::memoryImageProviderId(), new ArtworkMemoryImageProvider(cache));
}

} // namespace lunavo
