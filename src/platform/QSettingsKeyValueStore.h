#pragma once

#include "core/KeyValueStore.h"

#include <QSettings>
#include <memory>

namespace lunavo {

// The user defaults on Linux: an INI file in the user's config dir, synced after every
// write and kept private to the user (mode 0600).
class QSettingsKeyValueStore final : public KeyValueStore {
public:
    // The standard file, ~/.config/Lunavo/Lunavo.conf.
    QSettingsKeyValueStore();
    // A given file (tests).
    explicit QSettingsKeyValueStore(const QString &filePath);

    std::optional<QString> string(const QString &key) const override;
    std::optional<QByteArray> data(const QString &key) const override;
    void setString(const QString &key, const QString &value) override;
    void setData(const QString &key, const QByteArray &value) override;
    void remove(const QString &key) override;

    QString fileName() const { return m_settings->fileName(); }

private:
    void syncPrivately();
    std::unique_ptr<QSettings> m_settings;
};

} // namespace lunavo
