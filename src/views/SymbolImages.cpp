/*
 * Draws an SVG resource, chosen by symbol name, as an image in one colour. The image provider
 * splits its id into name and colour and passes them to the renderer, which returns a null image
 * on failure; the provider replaces that with a transparent one of the target size.
 */
#include "SymbolImages.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace lunavo {

namespace {
QString symbolPath(const QString &name)
{
    return QStringLiteral(":/qt/qml/Lunavo/Views/symbols/") + name + QStringLiteral(".svg");
}

bool isSymbolName(const QString &name)
{
    if (name.isEmpty())
        return false;
    // A slash is refused here, so a name cannot point into another resource folder.
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('.')))
            return false;
    return true;
}
} // namespace

bool SymbolImages::contains(const QString &name) { return isSymbolName(name) && QFile::exists(symbolPath(name)); }

QImage SymbolImages::render(const QString &name, QSize size, const QColor &colour)
{
    if (!contains(name) || size.isEmpty())
        return {};
    QSvgRenderer renderer(symbolPath(name));
    if (!renderer.isValid())
        return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    // The glyphs are drawn in black; keep their shape and paint them in the requested colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn multiplies the colour by the alpha already drawn, so smooth edges survive.
    painter.fillRect(image.rect(), colour);
    painter.end();
    return image;
}

QImage SymbolImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // "play.fill/ff0000" splits into "play.fill" and "#ff0000"; without a slash the whole id is
    // the name and the colour is black.
    const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? id : id.left(slash);
    QColor colour = slash < 0 ? QColor(Qt::black) : QColor(QLatin1Char('#') + id.mid(slash + 1));
    if (!colour.isValid())
        colour = Qt::black;
    const QSize target = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(48, 48);
    QImage image = SymbolImages::render(name, target, colour);
    if (image.isNull()) {
        image = QImage(target, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    }
    if (size)
        *size = image.size();
    return image;
}

} // namespace lunavo
