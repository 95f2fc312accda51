#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace lunavo {

// Stands for the user defaults: small named values. Reads answer at once from memory; each
// write reaches the disk soon after, in order, and `flush` waits until it has.
// The Linux implementation (QSettings) lives in src/platform; tests use the in-memory fake.
class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;
    virtual std::optional<QString> string(const QString &key) const = 0;
    virtual std::optional<QByteArray> data(const QString &key) const = 0;
    virtual void setString(const QString &key, const QString &value) = 0;
    virtual void setData(const QString &key, const QByteArray &value) = 0;
    virtual void remove(const QString &key) = 0;

    // Returns once every earlier write is on disk; false when one of them could not be written
    // (it stays waiting and goes out with the next write or flush).
    virtual bool flush() { return true; }

    // A second store beside this one that keeps the last values found readable, or none.
    virtual KeyValueStore *backup() { return nullptr; }

    // Keeps a value that could not be read beside the store, where a person can find it,
    // before a later write replaces it.
    virtual void keepAside(const QString &key, const QByteArray &value)
    {
        Q_UNUSED(key);
        Q_UNUSED(value);
    }
};

} // namespace lunavo
