#pragma once

#include <QString>
#include <optional>

namespace lunavo {

// Stands for the keychain: secrets by service and account. The Linux implementation
// (libsecret) lives in src/platform; tests use the in-memory fake.
//
// The calls may wait on the keyring: KeychainStore makes them on the keyring's own thread.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // True when the calls answer from memory at once, so that any thread may make them.
    virtual bool answersAtOnce() const { return false; }
    // The secret, or nothing (no item, a locked or absent keyring, any failure).
    virtual std::optional<QString> read(const QString &service, const QString &account) = 0;
    // Replaces the item in one step; false when it could not be stored (the old value stays).
    virtual bool save(const QString &service, const QString &account, const QString &secret) = 0;
    virtual void remove(const QString &service, const QString &account) = 0;
};

} // namespace lunavo
