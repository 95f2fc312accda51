#include "QSettingsKeyValueStore.h"

#include "SettingsFileWriter.h"
#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace lunavo {

namespace {
// Creates the file (and its folder) with owner-only access, so that it is private from the start.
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

QString standardPath()
{
    const QSettings probe(QSettings::IniFormat, QSettings::UserScope, u"Lunavo"_s, u"Lunavo"_s);
    return probe.fileName();
}
} // namespace

QSettingsKeyValueStore::QSettingsKeyValueStore() : QSettingsKeyValueStore(standardPath(), Loading::now) {}

QSettingsKeyValueStore::QSettingsKeyValueStore(const QString &filePath) : QSettingsKeyValueStore(filePath, Loading::now)
{
}

QSettingsKeyValueStore::QSettingsKeyValueStore(const QString &filePath, Loading loading)
    : m_path(QFileInfo(filePath).absoluteFilePath())
{
    if (loading == Loading::now) {
        prepareFile(m_path);
        load();
        m_backup.reset(new QSettingsKeyValueStore(m_path + u".bak"_s, Loading::atFirstRead));
    }
    m_writer = std::make_unique<SettingsFileWriter>(m_path);
    keepForeignTextAside();
}

QSettingsKeyValueStore::~QSettingsKeyValueStore() = default;

void QSettingsKeyValueStore::keepForeignTextAside() const
{
    if (m_foreignText.isEmpty() || !m_writer)
        return;
    qCWarning(lcSettings,
              "The settings file %s held text that is no setting; it is kept aside and left out of the file",
              qPrintable(m_path));
    m_writer->keepAside(QString(), std::exchange(m_foreignText, {}));
}

void QSettingsKeyValueStore::load() const
{
    QHash<QString, QVariant> values = SettingsFileWriter::readFile(m_path, &m_foreignText);
    keepForeignTextAside();
    // Anything written before the file was read is newer than the file.
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        values.insert(it.key(), it.value());
    for (const QString &key : m_removedBeforeLoad)
        values.remove(key);
    m_values = std::move(values);
    m_loaded = true;
}

const QVariant *QSettingsKeyValueStore::find(const QString &key) const
{
    if (!m_loaded)
        load();
    const auto it = m_values.constFind(flatKey(key));
    return it == m_values.constEnd() ? nullptr : &*it;
}

std::optional<QString> QSettingsKeyValueStore::string(const QString &key) const
{
    const QVariant *value = find(key);
    if (!value || value->typeId() != QMetaType::QString)
        return std::nullopt;
    return value->toString();
}

std::optional<QByteArray> QSettingsKeyValueStore::data(const QString &key) const
{
    if (const auto lazy = m_lazy.constFind(flatKey(key)); lazy != m_lazy.constEnd()) {
        if (const QByteArray &bytes = (*lazy)->bytes(); !bytes.isEmpty())
            return bytes;
    }
    const QVariant *value = find(key);
    if (!value)
        return std::nullopt;
    if (value->typeId() == QMetaType::QByteArray)
        return value->toByteArray();
    if (value->typeId() == QMetaType::QString)
        return value->toString().toUtf8();
    // A damaged line can read as a list; its text still counts as the stored value.
    if (value->typeId() == QMetaType::QStringList)
        return value->toStringList().join(u", "_s).toUtf8();
    return std::nullopt;
}

void QSettingsKeyValueStore::setString(const QString &key, const QString &value)
{
    m_lazy.remove(flatKey(key));
    m_values.insert(flatKey(key), value);
    m_removedBeforeLoad.remove(flatKey(key));
    changed();
}

void QSettingsKeyValueStore::setData(const QString &key, const QByteArray &value)
{
    m_lazy.remove(flatKey(key));
    m_values.insert(flatKey(key), value);
    m_removedBeforeLoad.remove(flatKey(key));
    changed();
}

void QSettingsKeyValueStore::setDataEncodedLater(const QString &key, std::function<QByteArray()> encode)
{
    // The last value encoded stays as the one to keep should the new encoding give nothing.
    if (const auto previous = m_lazy.constFind(flatKey(key)); previous != m_lazy.constEnd() && (*previous)->isMade()) {
        if (const QByteArray &bytes = (*previous)->bytes(); !bytes.isEmpty())
            m_values.insert(flatKey(key), bytes);
    }
    m_lazy.insert(flatKey(key), std::make_shared<LazyBytes>(std::move(encode)));
    m_removedBeforeLoad.remove(flatKey(key));
    changed();
}

QString QSettingsKeyValueStore::apartFile(const QString &key) const { return m_path + u'.' + flatKey(key); }

void QSettingsKeyValueStore::setDataApart(const QString &key, std::function<QByteArray()> encode, ApartCheck check,
                                          CopyFollows copyFollows)
{
    m_writer->writeApart(apartFile(key), std::make_shared<LazyBytes>(std::move(encode)), std::move(check), flatKey(key),
                         std::move(copyFollows));
}

void QSettingsKeyValueStore::keepApartCopy(const QString &key, std::shared_ptr<LazyBytes> clean)
{
    m_writer->keepCopy(apartFile(key), std::move(clean));
}

std::shared_ptr<LazyBytes> QSettingsKeyValueStore::dataApart(const QString &key) const
{
    return m_writer->readApart(apartFile(key));
}

void QSettingsKeyValueStore::remove(const QString &key)
{
    m_lazy.remove(flatKey(key));
    m_values.remove(flatKey(key));
    if (!m_loaded)
        m_removedBeforeLoad.insert(flatKey(key));
    changed();
}

void QSettingsKeyValueStore::changed()
{
    // A store that has not read its file leaves that to the writer thread, which keeps the
    // values not changed here.
    if (m_loaded)
        m_writer->write(m_values, m_lazy);
    else
        m_writer->writeOver(m_values, m_lazy, m_removedBeforeLoad);
}

bool QSettingsKeyValueStore::flush()
{
    const bool backupWritten = !m_backup || m_backup->flush();
    return m_writer->flush() && backupWritten;
}

KeyValueStore *QSettingsKeyValueStore::backup() { return m_backup.get(); }

void QSettingsKeyValueStore::keepAside(const QString &key, const QByteArray &value)
{
    m_writer->keepAside(flatKey(key), value);
}

} // namespace lunavo
