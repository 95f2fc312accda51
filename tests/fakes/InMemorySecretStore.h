#pragma once

#include "core/SecretStore.h"

#include <QHash>
#include <atomic>

namespace lunavo::testing {

// Answers from memory at once, so the keychain asks it on the spot, unless `atOnce` is
// cleared: then it is asked on the keychain's own thread like a keyring.
class InMemorySecretStore final : public SecretStore {
public:
    bool answersAtOnce() const override { return atOnce; }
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
    bool atOnce = true;
    bool failSaves = false;
    std::atomic<int> reads = 0;
};

} // namespace lunavo::testing
