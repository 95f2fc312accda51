#pragma once

#include <QColor>
#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>

namespace lunavo {

// Our own icon set, keyed by the symbol names the views use ("play.fill", "house", ...).
namespace SymbolImages {

// True when the set has an image for `name`.
bool contains(const QString &name);
// The symbol drawn in `colour` at `size` (device pixels); a null image for an unknown name.
QImage render(const QString &name, QSize size, const QColor &colour);

} // namespace SymbolImages

// Serves "image://symbol/<name>/<colour>" to QML, the colour as hex digits without "#"
// (rrggbb or aarrggbb). An unknown name gives an empty image.
class SymbolImageProvider : public QQuickImageProvider {
public:
    SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace lunavo
