#pragma once

#include <QObject>
#include <QQuickAsyncImageProvider>
#include <QQuickImageProvider>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;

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

// Serves "image://artwork-memory/<id>" from the memory tier alone, on the GUI thread, so a
// thumbnail already in memory shows on the first frame without a placeholder in between.
class ArtworkMemoryImageProvider : public QQuickImageProvider {
public:
    explicit ArtworkMemoryImageProvider(ArtworkThumbnailCache &cache);
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

private:
    ArtworkThumbnailCache &m_cache;
};

// Lets the artwork view ask, before it loads, whether a source is already in memory.
class ArtworkSources : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    // "image://artwork-memory/<id>" when `source` ("image://artwork/<id>") is in the memory
    // tier, else `source` unchanged.
    Q_INVOKABLE QString resolve(const QString &source) const;
};

// Adds both artwork providers to `engine`.
void installArtworkImageProviders(QQmlEngine &engine, ArtworkThumbnailCache &cache);

} // namespace lunavo
