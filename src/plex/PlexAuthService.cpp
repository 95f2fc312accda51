/*
 * Signs in by requesting a PIN, opening the browser on a page that carries the PIN's code, and
 * polling that PIN until an answer holds a token. The token is stored in the keychain before it is
 * published, and the account's names are fetched afterwards. Sign-in steps share an attempt
 * generation and a cancel token: beginning, cancelling or signing out moves the generation on, and
 * a resumed sign-in or name fetch compares its own copy before it writes a status. Status and
 * token change through setStatus and setAuthToken, which store first and signal second.
 */
#include "PlexAuthService.h"

#include "PlexDecodingError.h"
#include "PlexJson.h"
#include "PlexModels.h"
#include "PlexNetworkClient.h"
#include "core/Errors.h"
#include "core/Http.h"
#include "core/Task.h"
#include "core/Worker.h"
#include "platform/UrlOpener.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

namespace lunavo {

namespace {

// Stands in while no name is known: for a stored token without a stored name, and right after a
// sign-in until the name fetch answers.
const QString kDefaultUsername = u"Plex User"_s;
const QString kTimedOutMessage = u"Timed out waiting for Plex login."_s;
const QString kTokenNotSavedMessage = u"Could not save the token in the system keyring."_s;

using Kind = PlexDecodingError::Kind;

} // namespace

PlexAuthService::PlexAuthService(QNetworkAccessManager *session, KeychainStore keychainStore,
                                 std::shared_ptr<UrlOpener> urlOpener, Clock &clock, Endpoints endpoints,
                                 QObject *parent)
    : QObject(parent), clientIdentifier(kPlexProductName), productName(kPlexProductName),
      tokenKey(QString::fromLatin1(KeychainStore::kPlexTokenAccount)),
      usernameKey(QString::fromLatin1(KeychainStore::kPlexUsernameAccount)),
      profileNameKey(QString::fromLatin1(KeychainStore::kPlexProfileNameAccount)),
      transferTimeoutMs(http::kTransferTimeoutMs), m_session(session), m_keychainStore(std::move(keychainStore)),
      m_urlOpener(std::move(urlOpener)), m_clock(clock), m_endpoints(std::move(endpoints))
{
    // Runs last because it reads the key names, the keychain and the session set up above. Nobody
    // can be connected to the signals yet, so users learn the restored account from status() or
    // observeStatus().
    restoreStoredAccount();
}

void PlexAuthService::restoreStoredAccount()
{
    // Makes repeated calls harmless. A failed status blocks the restore as well, so a late
    // keychain read does not replace a failure already on show.
    if (m_authToken || m_status.state != PlexAuthStatus::State::idle)
        return;
    std::optional<QString> token = m_keychainStore.read(tokenKey);
    if (!token)
        return;
    // The token goes in before the status, so whoever reacts to "authenticated" already finds it
    // in authToken().
    setAuthToken(std::move(token));
    // A missing profile name is passed as an empty string, which authenticated() replaces with the
    // user name.
    setStatus(PlexAuthStatus::authenticated(m_keychainStore.read(usernameKey).value_or(kDefaultUsername),
                                            m_keychainStore.read(profileNameKey).value_or(QString())));
    // The stored names show at once. The refresh replaces them when it succeeds; when the fetch
    // fails it logs a line and leaves them.
    QPointer<PlexAuthService> self(this);
    spawn(lcPlex(), u"Plex display name"_s, [self]() -> QCoro::Task<> {
        if (self)
            co_await self->refreshDisplayName();
    });
}

// Stops the requests and sleeps of a running sign-in. A display-name fetch has a cancel token of
// its own and notices the end through its QPointer instead.
PlexAuthService::~PlexAuthService() { m_attemptCancel.cancel(); }

QMetaObject::Connection PlexAuthService::observeStatus(QObject *context,
                                                       std::function<void(const PlexAuthStatus &)> observer)
{
    // The direct call has to come before the connect, which moves the observer away. The
    // connection ends with `context` or with this service, whichever goes first.
    observer(m_status);
    return connect(this, &PlexAuthService::statusChanged, context,
                   [observer = std::move(observer)](const PlexAuthStatus &status) { observer(status); });
}

void PlexAuthService::setStatus(PlexAuthStatus status)
{
    // Stored before the signal, so a slot that calls status() sees the new value.
    m_status = std::move(status);
    Q_EMIT statusChanged(m_status);
}

void PlexAuthService::setAuthToken(std::optional<QString> token)
{
    // Signals even when nothing changed: a sign-out without an account sends an empty token again.
    m_authToken = std::move(token);
    Q_EMIT authTokenChanged(m_authToken);
}

void PlexAuthService::invalidateAttempt()
{
    // The generation moves before the cancel, so work that wakes up because of the cancel already
    // finds itself stale. The fresh token keeps that cancel away from the next attempt.
    ++m_attemptGeneration;
    m_attemptCancel.cancel();
    m_attemptCancel = CancelToken();
}

QCoro::Task<> PlexAuthService::beginLogin()
{
    QPointer<PlexAuthService> self(this);
    invalidateAttempt();
    // Taken after the invalidation and kept in the coroutine. If this attempt holds 3 and
    // cancelLogin() moves the member to 4, isCurrent() is false from then on.
    const quint64 generation = m_attemptGeneration;
    const CancelToken cancel = m_attemptCancel;
    const auto isCurrent = [self, generation] { return self && self->m_attemptGeneration == generation; };

    setStatus(PlexAuthStatus::requestingPin());
    PinResponse pin;
    std::optional<QString> failure;
    try {
        pin = co_await requestPin(cancel);
    } catch (const std::exception &error) {
        // Only recorded here. A cancelled attempt lands in this catch too, and ended() decides
        // whether the error is still wanted or belongs to an abandoned sign-in.
        failure = describeError(error);
    }
    // A stale attempt stops without a word; a current one reports its failure.
    const auto ended = [&] {
        if (!isCurrent())
            return true;
        if (failure)
            setStatus(PlexAuthStatus::failed(*failure));
        return failure.has_value();
    };
    if (ended())
        co_return;

    const QUrl url = makeAuthURL(pin.code);
    // Published before the browser opens and also without an opener: the status carries the
    // address and the code, so the user can still finish by hand while polling runs.
    setStatus(PlexAuthStatus::waitingForBrowserLogin(url, pin.code));
    if (m_urlOpener)
        m_urlOpener->openUrl(url);

    std::optional<QString> token;
    try {
        token = co_await pollForToken(pin.id, pin.code, cancel);
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (ended())
        co_return;
    // Polling gives no token only when its deadline passes; cancellation and request errors arrive
    // as exceptions.
    if (!token) {
        setStatus(PlexAuthStatus::failed(kTimedOutMessage));
        co_return;
    }

    // A token the keyring would not keep is not used: the next start would find no account.
    const KeychainStore keychain = m_keychainStore;
    // Saves through a copy of the store held by this coroutine, so the wait does not lean on a
    // member of a service that may be destroyed meanwhile.
    auto saving = keychain.save(*token, tokenKey);
    const bool saved = co_await std::move(saving);
    // Undoes the save only while no token is in use; otherwise the shared key is left alone.
    if (!isCurrent()) {
        // Abandoned while the keyring stored it: the account was never taken up.
        if (saved && self && !self->m_authToken)
            keychain.remove(self->tokenKey);
        co_return;
    }
    if (!saved) {
        setStatus(PlexAuthStatus::failed(kTokenNotSavedMessage));
        co_return;
    }
    // The sign-in counts from here, under the placeholder name. A failed name fetch afterwards
    // does not undo it.
    setAuthToken(*token);
    setStatus(PlexAuthStatus::authenticated(kDefaultUsername));
    co_await refreshDisplayName();
}

void PlexAuthService::signOut()
{
    // Comes first so that a name fetch still running finds a newer generation and cannot write the
    // names back after they are removed below.
    invalidateAttempt();
    setAuthToken(std::nullopt);
    m_keychainStore.remove(tokenKey);
    m_keychainStore.remove(usernameKey);
    m_keychainStore.remove(profileNameKey);
    setStatus(PlexAuthStatus::idle());
}

void PlexAuthService::cancelLogin()
{
    // Applies when signed in too: a display-name fetch under way is then dropped, while the
    // authenticated status stays. While the keyring is storing a token the status is still
    // waiting, so it returns to idle and beginLogin() cleans up the item.
    invalidateAttempt();
    if (m_status.state == PlexAuthStatus::State::requestingPin
        || m_status.state == PlexAuthStatus::State::waitingForBrowserLogin)
        setStatus(PlexAuthStatus::idle());
}

void PlexAuthService::reopenBrowser()
{
    // Uses the address kept in the status, so the page carries the code that is being polled.
    if (m_status.state == PlexAuthStatus::State::waitingForBrowserLogin && m_urlOpener)
        m_urlOpener->openUrl(m_status.url);
}

QUrl PlexAuthService::accountURL(const QString &path) const
{
    QUrl url = m_endpoints.accountService;
    // Replaces the whole path of the configured address; scheme, host and port stay.
    url.setPath(path);
    return url;
}

QUrl PlexAuthService::makeAuthURL(const QString &code) const
{
    // Keeps a value from breaking the parameter list: "a b&c" becomes "a%20b%26c".
    const auto encoded = [](const QString &value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    // The parameters sit behind "#", in the fragment, so they are joined as text and not set as a
    // URL query.
    const QString text = m_endpoints.signInPage.toString(QUrl::FullyEncoded) + "#?clientID="_L1
        + encoded(clientIdentifier) + "&code="_L1 + encoded(code) + "&context%5Bdevice%5D%5Bproduct%5D="_L1
        + encoded(productName);
    // Should the joined text not parse strictly, the bare sign-in page is opened instead.
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() ? url : m_endpoints.signInPage;
}

// Sends one request and gives back the JSON object in its answer. Parameters come by value because
// the coroutine must own them across its suspensions.
QCoro::Task<QJsonObject> PlexAuthService::accountRequest(QUrl url, QByteArray method, std::optional<QString> token,
                                                         CancelToken cancel)
{
    // Everything the request needs is read here, before the first suspension.
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    if (token)
        request.setRawHeader("X-Plex-Token", token->toUtf8());
    applyPlexIdentificationHeaders(request, productName, clientIdentifier);
    http::Options options;
    options.method = method;
    options.transferTimeoutMs = transferTimeoutMs;
    QPointer<QNetworkAccessManager> session = m_session;
    // Null once the network manager has been destroyed; callers see that as a cancelled request.
    if (!session)
        throw NetworkError(NetworkError::Code::cancelled);

    // The status is not examined: an answer counts by what it holds.
    http::Response response = co_await http::send(session, request, options, cancel);
    // An answer that is no JSON object ends as a type mismatch whatever its status. An error
    // answer that is an object passes, and the caller judges it by its fields.
    const auto read = [](const QByteArray &body) {
        const QJsonDocument document = plexjson::parseDocument(body);
        if (!document.isObject())
            throw PlexDecodingError(Kind::typeMismatch);
        return document.object();
    };
    QJsonObject answer = co_await decodeOnWorker(std::move(response.body), read, cancel);
    co_return answer;
}

QCoro::Task<PlexAuthService::PinResponse> PlexAuthService::requestPin(CancelToken cancel)
{
    const QUrl url = http::withQuery(accountURL(u"/api/v2/pins"_s), {{u"strong"_s, u"true"_s}});
    const QJsonObject answer = co_await accountRequest(url, "POST", std::nullopt, cancel);
    // Both are needed later: the id addresses each check, and the code goes into the browser page
    // and the checks.
    co_return PinResponse{plexdecode::requiredInteger(answer, "id"), plexdecode::requiredString(answer, "code")};
}

QCoro::Task<std::optional<QString>> PlexAuthService::checkPin(qint64 pinID, QString pinCode, CancelToken cancel)
{
    // PIN 42 with code "ab" asks for /api/v2/pins/42?code=ab.
    const QUrl url = http::withQuery(accountURL(u"/api/v2/pins/"_s + QString::number(pinID)), {{u"code"_s, pinCode}});
    const QJsonObject answer = co_await accountRequest(url, "GET", std::nullopt, cancel);
    // No token is the ordinary answer while the user has not confirmed yet, so it is returned as
    // empty and the polling goes on.
    co_return plexdecode::optionalString(answer, "authToken");
}

QCoro::Task<std::optional<QString>> PlexAuthService::pollForToken(qint64 pinID, QString pinCode, CancelToken cancel)
{
    QPointer<PlexAuthService> self(this);
    Clock &clock = m_clock;
    const QDateTime deadline = clock.now().addSecs(kLoginTimeoutSeconds);
    while (clock.now() < deadline) {
        // Sleeps before each check, so the first comes after 2 seconds. With 120 seconds allowed
        // that makes at most 60 checks, fewer when requests are slow; a sleep begun before the
        // deadline still gets its check.
        if (!co_await sleepFor(clock, kPollIntervalMs, cancel) || !self)
            throw NetworkError(NetworkError::Code::cancelled);
        // The first failed check ends the sign-in; there is no retry.
        std::optional<QString> token = co_await self->checkPin(pinID, pinCode, cancel);
        // Returned even if the service is gone, since this touches no member and beginLogin()
        // checks again.
        if (token)
            co_return token;
        if (!self)
            throw NetworkError(NetworkError::Code::cancelled);
    }
    co_return std::nullopt;
}

std::optional<PlexAccountName> PlexAccountName::fromAccount(const QJsonObject &account)
{
    const auto nonEmpty = [&](const char *key) {
        // The trim serves the test only: "  " counts as absent, while a name with outer spaces is
        // returned as it came.
        std::optional<QString> value = plexdecode::optionalString(account, key);
        return value && !value->trimmed().isEmpty() ? value : std::nullopt;
    };
    const std::optional<QString> username = nonEmpty("username");
    const std::optional<QString> title = nonEmpty("title");
    if (username)
        return PlexAccountName(*username, *username);
    // A Home profile: its title is its name, but two profiles may share a title (or titles
    // that sanitize alike), so the profile key also carries the account's id.
    if (!title)
        return std::nullopt;
    const std::optional<QString> id = plexjson::string(account, {"uuid", "id"});
    // Title "Kids" with id "7" gives the shown name "Kids" and the profile name "Kids 7"; without
    // an id the title serves as both.
    return PlexAccountName(*title, id ? *title + u' ' + *id : *title);
}

QCoro::Task<std::optional<PlexAccountName>> PlexAuthService::fetchCurrentUsername(QString token)
{
    // The empty cancel token ties this to no attempt, so cancelling a sign-in lets it run on and
    // refreshDisplayName() discards the answer.
    const QJsonObject answer = co_await accountRequest(accountURL(u"/api/v2/user"_s), "GET", token, CancelToken());
    co_return PlexAccountName::fromAccount(answer);
}

QCoro::Task<> PlexAuthService::refreshDisplayName()
{
    QPointer<PlexAuthService> self(this);
    if (!m_authToken)
        co_return;
    const QString token = *m_authToken;
    // A sign-in begun, abandoned or signed out of meanwhile owns the status from then on.
    const quint64 generation = m_attemptGeneration;
    std::optional<PlexAccountName> name;
    try {
        name = co_await fetchCurrentUsername(token);
    } catch (const std::exception &error) {
        writeStandardOutputLine(u"[PlexAuthService] Failed to fetch username: "_s + describeError(error));
        co_return;
    }
    // A sign-out, another account or a new sign-in while the request ran: the answer no
    // longer applies.
    if (!self || self->m_authToken != token || self->m_attemptGeneration != generation || !name)
        co_return;
    // The keychain keeps them in the background; this run goes on with the names at once.
    self->m_keychainStore.save(name->username, self->usernameKey);
    // Removing matters when an earlier account left a profile name: the next start would pair it
    // with this user name. With none stored, the user name stands in.
    if (name->profileName == name->username)
        self->m_keychainStore.remove(self->profileNameKey);
    else
        self->m_keychainStore.save(name->profileName, self->profileNameKey);
    self->setStatus(PlexAuthStatus::authenticated(name->username, name->profileName));
}

} // namespace lunavo
