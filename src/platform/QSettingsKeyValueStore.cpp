#include "QSettingsKeyValueStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lunavo {

namespace {
// Creates the file (and its folder) with owner-only access before QSettings writes to it.
void prepareFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0)
        ::close(fd);
    ::chmod(native.constData(), S_IRUSR | S_IWUSR);
}

// Keys are flat: a "/" would make QSettings open a group.
QString flatKey(const QString &key)
{
    QString k = key;
    return k.replace(QLatin1Char('/'), QLatin1Char('_'));
}
} // namespace

QSettingsKeyValueStore::QSettingsKeyValueStore()
{
    QSettings probe(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Lunavo"), QStringLiteral("Lunavo"));
    const QString path = probe.fileName();
    prepareFile(path);
    m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
}

QSettingsKeyValueStore::QSettingsKeyValueStore(const QString &filePath)
{
    prepareFile(filePath);
    m_settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
}

std::optional<QString> QSettingsKeyValueStore::string(const QString &key) const
{
    const QVariant value = m_settings->value(flatKey(key));
    if (!value.isValid() || value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<QByteArray> QSettingsKeyValueStore::data(const QString &key) const
{
    const QVariant value = m_settings->value(flatKey(key));
    if (!value.isValid())
        return std::nullopt;
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray();
    if (value.typeId() == QMetaType::QString)
        return value.toString().toUtf8();
    return std::nullopt;
}

void QSettingsKeyValueStore::setString(const QString &key, const QString &value)
{
    m_settings->setValue(flatKey(key), value);
    syncPrivately();
}

void QSettingsKeyValueStore::setData(const QString &key, const QByteArray &value)
{
    m_settings->setValue(flatKey(key), value);
    syncPrivately();
}

void QSettingsKeyValueStore::remove(const QString &key)
{
    m_settings->remove(flatKey(key));
    syncPrivately();
}

void QSettingsKeyValueStore::syncPrivately()
{
    m_settings->sync();
    // QSettings replaces the file on save; make sure the new one is private too.
    ::chmod(QFile::encodeName(m_settings->fileName()).constData(), S_IRUSR | S_IWUSR);
}

} // namespace lunavo
