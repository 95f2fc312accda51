#pragma once

#include "SecretStore.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace lunavo {

// The keychain items of one service, by account name.
//
// A keyring can be slow, locked or not answer at all, so the main thread never waits on one:
// the calls to it run on the keyring's own thread, one after another in the order they were
// made (the end of a store waits for its own calls still to run), and what was read, written
// or deleted in this run is kept here, where `read` answers at once. A backend that answers
// from memory itself is asked directly. Copies share one store. Reads and deletes are silent;
// a save says whether the secret was kept.
class KeychainStore {
public:
    static constexpr const char *kDefaultService = "com.lunavo.auth";
    static constexpr const char *kPlexTokenAccount = "plex.default";
    static constexpr const char *kPlexUsernameAccount = "plex.username";
    static constexpr const char *kPlexProfileNameAccount = "plex.profile";

    KeychainStore(std::shared_ptr<SecretStore> backend, QString service = QString::fromLatin1(kDefaultService));

    const QString &service() const;

    // The secret as known in this run: nothing when the item is absent or not read yet.
    std::optional<QString> read(const QString &key) const;
    // Whether `read` can answer for every one of `keys`.
    bool knows(const QStringList &keys) const;
    // Reads the items not known yet; afterwards `read` answers for them. An item the keyring
    // does not give (absent, locked, no answer in time) reads as absent.
    QCoro::Task<> load(QStringList keys) const;
    // Stores `value` under `key`; true once the keyring has kept it, and `read` gives it.
    QCoro::Task<bool> save(QString value, QString key) const;
    // Deletes the item; it reads as absent from now on.
    void remove(const QString &key) const;

    // "navidrome." followed by the slug of the server name.
    static QString navidromeAccount(const QString &serverName);
    static QString navidromeSlug(const QString &serverName);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace lunavo
