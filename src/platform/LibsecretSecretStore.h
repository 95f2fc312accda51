#pragma once

#include "core/SecretStore.h"

#include <QHash>
#include <chrono>

namespace lunavo {

// The keychain on Linux: the Secret Service (GNOME Keyring, KWallet, KeePassXC) through
// libsecret. Every call runs libsecret's async API on a private main context with a short
// time-out, so a hung keyring daemon cannot freeze the program; after a time-out the
// service is left alone for a while. Secrets read or written are kept in memory.
// There is no plain-text fallback.
class LibsecretSecretStore final : public SecretStore {
public:
    explicit LibsecretSecretStore(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

    std::optional<QString> read(const QString &service, const QString &account) override;
    bool save(const QString &service, const QString &account, const QString &secret) override;
    void remove(const QString &service, const QString &account) override;

private:
    bool serviceIsResting() const;
    void noteTimeout();

    std::chrono::milliseconds m_timeout;
    qint64 m_restUntilMs = 0;
    // service + '\n' + account -> secret (nullopt: known to be absent after a delete).
    QHash<QString, std::optional<QString>> m_cache;
};

} // namespace lunavo
