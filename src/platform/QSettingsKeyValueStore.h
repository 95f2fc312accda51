#pragma once

#include "core/KeyValueStore.h"
#include "core/LazyBytes.h"

#include <QHash>
#include <QSet>
#include <QVariant>
#include <memory>

namespace lunavo {

class SettingsFileWriter;

// The user defaults on Linux: an INI file in the user's config dir (the format QSettings
// reads and writes), private to the user (mode 0600). The file is read once when the store
// is made; reads answer from memory, and every change is written from a thread of its own,
// coalesced and atomically replacing the file, so the caller never waits on the disk.
//
// Beside it lie "<file>.bak", the backup store, "<file>.<key>" for each value kept apart,
// "<file>.<key>.bak" for the clean copy of one, the "<file>.<key>.unreadable-<time>" files
// that keep values the reader could not read, the "<file>.<key>.replaced-<time>" files that keep
// values that read but whose clean copy was taken in their stead, and "<file>.unreadable-<time>"
// for text in the file that is no setting.
class QSettingsKeyValueStore final : public KeyValueStore {
public:
    // The standard file, ~/.config/Lunavo/Lunavo.ini.
    QSettingsKeyValueStore();
    // A given file (tests).
    explicit QSettingsKeyValueStore(const QString &filePath);
    // Writes what is still waiting.
    ~QSettingsKeyValueStore() override;

    std::optional<QString> string(const QString &key) const override;
    std::optional<QByteArray> data(const QString &key) const override;
    void setString(const QString &key, const QString &value) override;
    void setData(const QString &key, const QByteArray &value) override;
    void remove(const QString &key) override;
    // Encodes on the writer thread; a read of the key before that encodes here.
    void setDataEncodedLater(const QString &key, std::function<QByteArray()> encode) override;
    // The value it replaces is read and checked on the writer thread.
    void setDataApart(const QString &key, std::function<QByteArray()> encode, ApartCheck check = {},
                      CopyFollows copyFollows = {}) override;
    // Made, compared and written on the writer thread.
    void keepApartCopy(const QString &key, std::shared_ptr<LazyBytes> clean) override;
    std::shared_ptr<LazyBytes> dataApart(const QString &key) const override;
    bool flush() override;
    KeyValueStore *backup() override;
    void keepAside(const QString &key, const QByteArray &value) override;

    const QString &fileName() const { return m_path; }

private:
    enum class Loading { now, atFirstRead };
    QSettingsKeyValueStore(const QString &filePath, Loading loading);
    const QVariant *find(const QString &key) const;
    void load() const;
    void keepForeignTextAside() const;
    void changed();
    QString apartFile(const QString &key) const;

    QString m_path;
    // The backup is read only when a value has to be restored from it.
    mutable bool m_loaded = false;
    mutable QHash<QString, QVariant> m_values;
    // Values still to be encoded; each stands in for its key's plain value, which is kept in
    // case encoding gives nothing.
    QHash<QString, std::shared_ptr<LazyBytes>> m_lazy;
    QSet<QString> m_removedBeforeLoad;
    // The file's text, when it held lines that are no settings: kept aside once the writer is there.
    mutable QByteArray m_foreignText;
    std::unique_ptr<SettingsFileWriter> m_writer;
    std::unique_ptr<QSettingsKeyValueStore> m_backup;
};

} // namespace lunavo
