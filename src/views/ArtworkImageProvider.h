#pragma once

#include <QQuickAsyncImageProvider>

namespace lunavo {

class ArtworkThumbnailCache;

// Serves "image://artwork/<id>" from the thumbnail cache: the id is one the cache handed out
// for an artwork URL, so no URL (and no token) ever passes through QML. Loads run on the
// main thread's cache; a memory hit answers without a network or disk round trip. An image
// that cannot be had answers as an empty image, which the views show as their placeholder.
class ArtworkImageProvider : public QQuickAsyncImageProvider {
public:
    explicit ArtworkImageProvider(ArtworkThumbnailCache &cache);
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

private:
    ArtworkThumbnailCache &m_cache;
};

} // namespace lunavo
