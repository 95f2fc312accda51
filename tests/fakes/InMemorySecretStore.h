#pragma once

#include "core/SecretStore.h"

#include <QHash>

namespace lunavo::testing {

class InMemorySecretStore final : public SecretStore {
public:
    std::optional<QString> read(const QString &service, const QString &account) override
    {
        ++reads;
        const auto it = items.constFind(key(service, account));
        if (it == items.constEnd())
            return std::nullopt;
        return *it;
    }
    bool save(const QString &service, const QString &account, const QString &secret) override
    {
        if (failSaves)
            return false;
        items.insert(key(service, account), secret);
        return true;
    }
    void remove(const QString &service, const QString &account) override { items.remove(key(service, account)); }

    static QString key(const QString &service, const QString &account) { return service + QLatin1Char('\n') + account; }

    QHash<QString, QString> items;
    bool failSaves = false;
    int reads = 0;
};

} // namespace lunavo::testing
