#pragma once

#include "SecretStore.h"

#include <QString>
#include <memory>
#include <optional>

namespace lunavo {

// The keychain items of one service, by account name. Reads and deletes are silent;
// save reports whether the secret was stored.
class KeychainStore {
public:
    static constexpr const char *kDefaultService = "com.lunavo.auth";
    static constexpr const char *kPlexTokenAccount = "plex.default";
    static constexpr const char *kPlexUsernameAccount = "plex.username";
    static constexpr const char *kPlexProfileNameAccount = "plex.profile";

    KeychainStore(std::shared_ptr<SecretStore> backend, QString service = QString::fromLatin1(kDefaultService));

    const QString &service() const { return m_service; }

    std::optional<QString> read(const QString &key) const;
    bool save(const QString &value, const QString &key) const;
    void remove(const QString &key) const;

    // "navidrome." followed by the slug of the server name.
    static QString navidromeAccount(const QString &serverName);
    static QString navidromeSlug(const QString &serverName);

private:
    std::shared_ptr<SecretStore> m_backend;
    QString m_service;
};

} // namespace lunavo
