#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace lunavo {

// Stands for the user defaults: small named values, each write saved at once.
// The Linux implementation (QSettings) lives in src/platform; tests use the in-memory fake.
class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;
    virtual std::optional<QString> string(const QString &key) const = 0;
    virtual std::optional<QByteArray> data(const QString &key) const = 0;
    virtual void setString(const QString &key, const QString &value) = 0;
    virtual void setData(const QString &key, const QByteArray &value) = 0;
    virtual void remove(const QString &key) = 0;
};

} // namespace lunavo
