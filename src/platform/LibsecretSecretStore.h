#pragma once

#include "core/KeyValueStore.h"
#include "core/SecretStore.h"

#include <QHash>
#include <QStringList>
#include <chrono>
#include <mutex>

class QThread;

namespace lunavo {

// The keychain on Linux: the Secret Service (GNOME Keyring, KWallet, KeePassXC) through
// libsecret. Every call runs libsecret's async API on a private main context of the calling
// thread with a short time-out, so a hung keyring daemon holds a call for that long at most;
// after a time-out the service is left alone for a while (reads and saves; a delete is always
// sent). Calls wait on the keyring: KeychainStore makes them off the main thread, one at a
// time (they are safe from any thread). Secrets read or written are kept in memory. There is
// no plain-text fallback.
//
// A delete the keyring did not confirm is remembered in `settings` (never the secret, only
// which item), with a copy in their backup that a value missing or cut short is restored from,
// and sent again by the next store made with them, that is at the next start, before its first
// call; until it goes through, the item reads as absent. Nothing pending is stored too, never
// left to a missing key. The settings are read when the store is made and written on the thread
// that made it.
class LibsecretSecretStore final : public SecretStore {
public:
    explicit LibsecretSecretStore(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000),
                                  KeyValueStore *settings = nullptr);

    // The settings key of the deletes still to be sent.
    static inline const QString pendingDeletesKey = QStringLiteral("pendingKeychainDeletes");

    std::optional<QString> read(const QString &service, const QString &account) override;
    bool save(const QString &service, const QString &account, const QString &secret) override;
    void remove(const QString &service, const QString &account) override;

private:
    bool serviceIsResting() const;
    void noteTimeout();
    bool sendDelete(const QString &service, const QString &account);
    void sendLeftOverDeletes();
    void setPending(const QString &key, bool pending);

    std::chrono::milliseconds m_timeout;
    KeyValueStore *m_settings = nullptr;
    QThread *m_settingsThread = nullptr;
    std::mutex m_mutex; // one call at a time
    QStringList m_pendingDeletes;
    bool m_leftOverDeletesSent = false;
    qint64 m_restUntilMs = 0;
    // service + '\n' + account -> secret (nullopt: known to be absent after a delete).
    QHash<QString, std::optional<QString>> m_cache;
};

} // namespace lunavo
