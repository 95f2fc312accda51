#pragma once

#include <QObject>
#include <QQuickAsyncImageProvider>
#include <QQuickImageProvider>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <utility>

class QQmlEngine;

namespace lunavo {

class ArtworkThumbnailCache;

// How a view draws a piece of artwork: cut to a size in pixels, its corners rounded.
struct ArtworkShape {
    QSize pixelSize;
    qreal radius = 0;
    bool operator==(const ArtworkShape &) const = default;
};

// The image id of the artwork `digest` (an id the cache handed out) in `shape`:
// "<digest>/<width>x<height>/<radius>".
QString shapedArtworkId(const QString &digest, const ArtworkShape &shape);
// The digest of an image id and, when it has one, its shape.
std::pair<QString, std::optional<ArtworkShape>> parseArtworkId(const QString &id);

// Serves "image://artwork/<id>" from the thumbnail cache: the id is one the cache handed out
// for an artwork URL, so no URL (and no token) ever passes through QML. Loads run on the
// main thread's cache; a memory hit answers without a network or disk round trip. A shaped
// id is cut and rounded on a worker thread and kept beside the memory tier. An image that
// cannot be had answers as an empty image, which the views show as their placeholder; the
// views keep it out of Qt's image cache, so the next appearance asks again.
class ArtworkImageProvider : public QQuickAsyncImageProvider {
public:
    explicit ArtworkImageProvider(ArtworkThumbnailCache &cache);
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

private:
    ArtworkThumbnailCache &m_cache;
};

// Serves "image://artwork-memory/<id>" from memory alone, on the GUI thread, so artwork
// already in memory (in its shape, for a shaped id) shows on the first frame without a
// placeholder in between. It makes nothing: a miss is an empty image.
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
    // The source of `source` ("image://artwork/<digest>") drawn `width` by `height` points
    // with corners of `radius` points on a screen of `devicePixelRatio`: the shaped id under
    // "image://artwork-memory/" when that shape is in memory, else under "image://artwork/".
    // Anything else comes back unchanged; an empty size gives an empty source.
    Q_INVOKABLE QString resolve(const QString &source, qreal width, qreal height, qreal radius,
                                qreal devicePixelRatio) const;
    // True for a source the memory provider answers (synchronously).
    Q_INVOKABLE bool isInMemory(const QString &source) const;
};

// Adds both artwork providers to `engine`.
void installArtworkImageProviders(QQmlEngine &engine, ArtworkThumbnailCache &cache);

} // namespace lunavo
