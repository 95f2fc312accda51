#pragma once

#include "core/KeyValueStore.h"

#include <QHash>
#include <QList>
#include <QVariant>

namespace lunavo::testing {

class InMemoryKeyValueStore final : public KeyValueStore {
public:
    std::optional<QString> string(const QString &key) const override
    {
        ++reads;
        const auto it = values.constFind(key);
        if (it == values.constEnd() || it->typeId() != QMetaType::QString)
            return std::nullopt;
        return it->toString();
    }
    std::optional<QByteArray> data(const QString &key) const override
    {
        ++reads;
        const auto it = values.constFind(key);
        if (it == values.constEnd() || it->typeId() != QMetaType::QByteArray)
            return std::nullopt;
        return it->toByteArray();
    }
    void setString(const QString &key, const QString &value) override
    {
        values.insert(key, value);
        ++writes;
    }
    void setData(const QString &key, const QByteArray &value) override
    {
        values.insert(key, value);
        ++writes;
    }
    void remove(const QString &key) override
    {
        values.remove(key);
        ++writes;
    }
    bool flush() override
    {
        ++flushes;
        return true;
    }
    KeyValueStore *backup() override { return backupStore; }
    void keepAside(const QString &key, const QByteArray &value) override { keptAside.append({key, value}); }

    QHash<QString, QVariant> values;
    // Reads of single values (string and data), as a test that wants none counts them.
    mutable int reads = 0;
    int writes = 0;
    int flushes = 0;
    // Given by a test that wants the store to have a backup.
    InMemoryKeyValueStore *backupStore = nullptr;
    QList<std::pair<QString, QByteArray>> keptAside;
};

} // namespace lunavo::testing
