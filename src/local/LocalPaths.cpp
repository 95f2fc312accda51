#include "LocalPaths.h"

#include <QCollator>
#include <QDir>
#include <QSysInfo>

namespace lunavo::localpaths {

std::optional<QString> localFilePath(const QUrl &url)
{
    if (!url.isLocalFile())
        return std::nullopt;
    const QString host = url.host();
    if (host.isEmpty())
        return url.toLocalFile();
    // QUrl reads any host as a network share ("//host/a.flac"), which Linux resolves as
    // "/host/a.flac": strip a host that names this machine, refuse the rest.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0
        && host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    QUrl withoutHost = url;
    withoutHost.setHost(QString());
    return withoutHost.toLocalFile();
}

QString standardizedPath(const QUrl &url) { return QDir::cleanPath(localFilePath(url).value_or(QString())); }

namespace {
// Index of the dot that starts the extension, or -1. A leading dot names a hidden file.
qsizetype extensionDot(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? dot : -1;
}
} // namespace

QString pathExtension(const QString &fileName)
{
    const qsizetype dot = extensionDot(fileName);
    return dot < 0 ? QString() : fileName.mid(dot + 1);
}

QString deletingPathExtension(const QString &fileName)
{
    const qsizetype dot = extensionDot(fileName);
    return dot < 0 ? fileName : fileName.left(dot);
}

QString lastComponent(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

PathOrder::PathOrder()
    // Qt collates the C locale by code point, without numeric runs or case folding: fall
    // back to English there.
    : m_collator(
        std::make_unique<QCollator>(QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale()))
{
    m_collator->setCaseSensitivity(Qt::CaseInsensitive);
    m_collator->setNumericMode(true);
}

PathOrder::~PathOrder() = default;

bool PathOrder::lessThan(const QString &a, const QString &b) const { return m_collator->compare(a, b) < 0; }

QCollatorSortKey PathOrder::sortKey(const QString &path) const { return m_collator->sortKey(path); }

} // namespace lunavo::localpaths
