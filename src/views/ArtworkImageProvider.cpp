#include "ArtworkImageProvider.h"

#include "ArtworkThumbnailCache.h"
#include "core/Task.h"
#include "core/Worker.h"

#include <QCoroTask>
#include <QMutex>
#include <QQmlEngine>
#include <QPointer>
#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace lunavo {

namespace {

// What the response shares with the load on the main thread. cancel() and the delivery take
// the same lock, so no image is handed to a response the image reader has given up. Either way
// the response finishes once its load has ended: the engine deletes a response only when it
// has finished, cancelled or not.
struct ArtworkDelivery {
    QMutex mutex;
    bool cancelled = false;
    QImage image;
    QQuickImageResponse *response = nullptr;
};

class ArtworkImageResponse final : public QQuickImageResponse {
public:
    explicit ArtworkImageResponse(std::shared_ptr<ArtworkDelivery> delivery) : m_delivery(std::move(delivery))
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
    if (!delivery->cancelled)
        delivery->image = std::move(image);
    Q_EMIT delivery->response->finished();
}

} // namespace

ArtworkImageProvider::ArtworkImageProvider(ArtworkThumbnailCache &cache) : m_cache(cache) {}

QString shapedArtworkId(const QString &digest, const ArtworkShape &shape)
{
    return digest + u'/' + QString::number(shape.pixelSize.width()) + u'x' + QString::number(shape.pixelSize.height())
        + u'/' + QString::number(shape.radius, 'g', 6);
}

std::pair<QString, std::optional<ArtworkShape>> parseArtworkId(const QString &id)
{
    const QStringList parts = id.split(u'/');
    if (parts.size() != 3)
        return {id, std::nullopt};
    const QStringList size = parts.at(1).split(u'x');
    bool widthOk = false, heightOk = false, radiusOk = false;
    ArtworkShape shape;
    if (size.size() == 2)
        shape.pixelSize = QSize(size.at(0).toInt(&widthOk), size.at(1).toInt(&heightOk));
    shape.radius = parts.at(2).toDouble(&radiusOk);
    if (!widthOk || !heightOk || !radiusOk || shape.pixelSize.isEmpty() || shape.radius < 0)
        return {parts.at(0), std::nullopt};
    return {parts.at(0), shape};
}

QQuickImageResponse *ArtworkImageProvider::requestImageResponse(const QString &id, const QSize &)
{
    auto delivery = std::make_shared<ArtworkDelivery>();
    auto *response = new ArtworkImageResponse(delivery);
    // It finishes on the cache's thread, and Qt deletes a cancelled one as soon as it hears of
    // that: living there, it cannot be deleted while it still sends that signal.
    response->moveToThread(m_cache.thread());
    QPointer<ArtworkThumbnailCache> cache(&m_cache);
    QMetaObject::invokeMethod(
        &m_cache,
        [cache, delivery, id] {
            const auto [digest, shape] = parseArtworkId(id);
            const std::optional<QUrl> url = cache ? cache->urlForImageId(digest) : std::nullopt;
            if (!url) {
                deliver(delivery, QImage());
                return;
            }
            if (shape) {
                if (std::optional<QImage> shaped = cache->cachedShapedArtwork(id)) {
                    deliver(delivery, *shaped);
                    return;
                }
            } else if (std::optional<QImage> hit = cache->cachedThumbnail(*url)) {
                deliver(delivery, *hit);
                return;
            }
            spawn(lcLibrary(), QStringLiteral("Artwork load"),
                  [cache, delivery, url = *url, id, shape = shape]() -> QCoro::Task<> {
                      std::optional<QImage> image;
                      if (cache) {
                          auto load = cache->loadThumbnail(url);
                          image = co_await load;
                      }
                      if (image && shape) {
                          // Cutting and rounding is image work: a worker thread does it.
                          auto cut = onWorker(Pool::blocking,
                                              [thumbnail = *image, size = shape->pixelSize, radius = shape->radius] {
                                                  return ArtworkThumbnailCache::shapedArtwork(thumbnail, size, radius);
                                              });
                          image = co_await std::move(cut);
                          if (cache && !image->isNull())
                              cache->storeShapedArtwork(id, *image);
                      }
                      deliver(delivery, image.value_or(QImage()));
                  });
        },
        Qt::QueuedConnection);
    return response;
}

ArtworkMemoryImageProvider::ArtworkMemoryImageProvider(ArtworkThumbnailCache &cache)
    : QQuickImageProvider(QQuickImageProvider::Image), m_cache(cache)
{
}

QImage ArtworkMemoryImageProvider::requestImage(const QString &id, QSize *size, const QSize &)
{
    QImage image;
    const auto [digest, shape] = parseArtworkId(id);
    if (shape)
        image = m_cache.cachedShapedArtwork(id).value_or(QImage());
    else if (const std::optional<QUrl> url = m_cache.urlForImageId(digest))
        image = m_cache.cachedThumbnail(*url).value_or(QImage());
    if (size)
        *size = image.size();
    return image;
}

namespace {

QString providerPrefix(const QString &providerId) { return u"image://"_s + providerId + u'/'; }

} // namespace

QString ArtworkSources::resolve(const QString &source, qreal width, qreal height, qreal radius,
                                qreal devicePixelRatio) const
{
    const QString prefix = providerPrefix(ArtworkThumbnailCache::imageProviderId());
    if (!source.startsWith(prefix))
        return source;
    const qreal scale = devicePixelRatio > 0 ? devicePixelRatio : 1;
    const ArtworkShape shape{QSize(qRound(width * scale), qRound(height * scale)), std::max<qreal>(radius, 0) * scale};
    if (shape.pixelSize.isEmpty())
        return {};
    const QString id = shapedArtworkId(source.mid(prefix.size()), shape);
    if (ArtworkThumbnailCache::shared().hasShapedArtwork(id))
        return providerPrefix(ArtworkThumbnailCache::memoryImageProviderId()) + id;
    return prefix + id;
}

bool ArtworkSources::isInMemory(const QString &source) const
{
    return source.startsWith(providerPrefix(ArtworkThumbnailCache::memoryImageProviderId()));
}

void installArtworkImageProviders(QQmlEngine &engine, ArtworkThumbnailCache &cache)
{
    engine.addImageProvider(ArtworkThumbnailCache::imageProviderId(), new ArtworkImageProvider(cache));
    engine.addImageProvider(ArtworkThumbnailCache::memoryImageProviderId(), new ArtworkMemoryImageProvider(cache));
}

} // namespace lunavo
