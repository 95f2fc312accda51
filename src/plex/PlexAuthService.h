#pragma once

#include "core/CancelToken.h"
#include "core/Clock.h"
#include "core/KeychainStore.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace lunavo {

class UrlOpener;

// The Plex sign-in state. `url` and `code` belong to waitingForBrowserLogin, `username` and
// `profileName` to authenticated and `message` to failed; they are empty otherwise.
struct PlexAuthStatus {
    enum class State { idle, requestingPin, waitingForBrowserLogin, authenticated, failed };

    State state = State::idle;
    QUrl url;
    QString code;
    // The name shown for the account.
    QString username;
    QString message;
    // The name the account's settings profile is keyed by ("plex-" followed by its sanitized
    // form): the user name of an ordinary account; for a Plex Home profile, which has no user
    // name and whose shown name need not be unique, the shown name and the account's id.
    QString profileName;

    bool operator==(const PlexAuthStatus &) const = default;

    static PlexAuthStatus idle() { return {}; }
    static PlexAuthStatus requestingPin() { return {State::requestingPin, {}, {}, {}, {}, {}}; }
    static PlexAuthStatus waitingForBrowserLogin(QUrl url, QString code)
    {
        return {State::waitingForBrowserLogin, std::move(url), std::move(code), {}, {}, {}};
    }
    // `profileName` defaults to `username`.
    static PlexAuthStatus authenticated(QString username, QString profileName = {})
    {
        if (profileName.isEmpty())
            profileName = username;
        return {State::authenticated, {}, {}, std::move(username), {}, std::move(profileName)};
    }
    static PlexAuthStatus failed(QString message) { return {State::failed, {}, {}, {}, std::move(message), {}}; }
};

// The names of the signed-in account, as the account service reports them.
struct PlexAccountName {
    PlexAccountName(QString username, QString profileName)
        : username(std::move(username)), profileName(std::move(profileName))
    {
    }
    QString username;
    QString profileName;

    // A user name that is empty counts as absent (Plex Home profiles answer "username": ""
    // and carry their name in "title"). Nothing when neither is there: the name stays
    // what it was ("Plex User" right after a sign-in).
    static std::optional<PlexAccountName> fromAccount(const QJsonObject &account);
};

// Where the Plex account service and the browser sign-in page live.
struct PlexAccountEndpoints {
    QUrl accountService = QUrl(QStringLiteral("https://plex.tv"));
    QUrl signInPage = QUrl(QStringLiteral("https://app.plex.tv/auth"));
};

// What the Plex service needs of the sign-in: the account token.
class PlexAuthProviding {
public:
    virtual ~PlexAuthProviding() = default;
    virtual std::optional<QString> authToken() const = 0;
};

// Signs in to a Plex account with a PIN confirmed in the browser, and keeps the account
// token and display name in the keychain. Main thread only.
class PlexAuthService final : public QObject, public PlexAuthProviding {
    Q_OBJECT

public:
    static constexpr qint64 kPollIntervalMs = 2'000;
    static constexpr qint64 kLoginTimeoutSeconds = 120;

    using Endpoints = PlexAccountEndpoints;

    // Takes the stored account as far as the keychain knows it yet (restoreStoredAccount).
    PlexAuthService(QNetworkAccessManager *session, KeychainStore keychainStore, std::shared_ptr<UrlOpener> urlOpener,
                    Clock &clock = Clock::system(), Endpoints endpoints = Endpoints(), QObject *parent = nullptr);
    ~PlexAuthService() override;

    const PlexAuthStatus &status() const { return m_status; }
    std::optional<QString> authToken() const override { return m_authToken; }
    // Calls `observer` with the current status now and with every later one.
    QMetaObject::Connection observeStatus(QObject *context, std::function<void(const PlexAuthStatus &)> observer);

    const QString clientIdentifier;
    const QString productName;
    const QString tokenKey;
    const QString usernameKey;
    const QString profileNameKey;

    // With a stored token and no account in use or sign-in under way: the status becomes
    // authenticated with the stored name and the display name is refreshed in the background.
    // Called again once the keychain has read the stored items.
    void restoreStoredAccount();

    // Runs one whole sign-in; the outcome is in status() and authToken(). A later attempt,
    // signOut() or cancelLogin() makes this one stale: it then ends without writing anything.
    QCoro::Task<> beginLogin();
    // Forgets the account: token, keychain items, status; a sign-in under way goes stale.
    void signOut();
    // Abandons a sign-in under way (the user went back): it goes stale and a
    // requesting/waiting status returns to idle.
    void cancelLogin();
    // Opens the sign-in page again while waiting for the browser; does nothing otherwise.
    void reopenBrowser();

    // Transfer time-out of each account-service request; only tests change it.
    int transferTimeoutMs;

Q_SIGNALS:
    void statusChanged(const lunavo::PlexAuthStatus &status);
    void authTokenChanged(const std::optional<QString> &token);

private:
    struct PinResponse {
        qint64 id = 0;
        QString code;
    };

    QCoro::Task<> refreshDisplayName();
    QCoro::Task<PinResponse> requestPin(CancelToken cancel);
    QUrl makeAuthURL(const QString &code) const;
    QCoro::Task<std::optional<QString>> pollForToken(qint64 pinID, QString pinCode, CancelToken cancel);
    QCoro::Task<std::optional<QString>> checkPin(qint64 pinID, QString pinCode, CancelToken cancel);
    QCoro::Task<std::optional<PlexAccountName>> fetchCurrentUsername(QString token);
    QCoro::Task<QJsonObject> accountRequest(QUrl url, QByteArray method, std::optional<QString> token,
                                            CancelToken cancel);
    QUrl accountURL(const QString &path) const;

    void setStatus(PlexAuthStatus status);
    void setAuthToken(std::optional<QString> token);
    // Makes any running attempt stale and stops its requests and sleeps.
    void invalidateAttempt();

    PlexAuthStatus m_status;
    std::optional<QString> m_authToken;
    QPointer<QNetworkAccessManager> m_session;
    KeychainStore m_keychainStore;
    std::shared_ptr<UrlOpener> m_urlOpener;
    Clock &m_clock;
    Endpoints m_endpoints;
    quint64 m_attemptGeneration = 0;
    CancelToken m_attemptCancel;
};

} // namespace lunavo

Q_DECLARE_METATYPE(lunavo::PlexAuthStatus)
