#include "PlexTestSupport.h"
#include "core/SettingsStore.h"
#include "fakes/FakePlexServers.h"
#include "fakes/FakeUrlOpener.h"
#include "fakes/InMemorySecretStore.h"
#include "plex/PlexAuthService.h"
#include "plex/PlexDecodingError.h"
#include "plex/PlexNetworkClient.h"
#include "support/RefusingPort.h"
#include "support/WaitUntilIdle.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

const QString kService = u"com.lunavo.auth"_s;

class PlexAuthServiceTest : public ::testing::Test {
protected:
    QNetworkAccessManager manager;
    FakePlexAccountService account;
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    std::shared_ptr<FakeUrlOpener> opener = std::make_shared<FakeUrlOpener>();
    ManualClock clock;
    QList<PlexAuthStatus> statuses;
    int finishedReplies = 0;

    PlexAuthServiceTest()
    {
        QObject::connect(&manager, &QNetworkAccessManager::finished, [this](QNetworkReply *) { ++finishedReplies; });
    }

    std::unique_ptr<PlexAuthService> makeService() { return makeService(account); }
    std::unique_ptr<PlexAuthService> makeService(FakePlexAccountService &server)
    {
        PlexAccountEndpoints endpoints;
        endpoints.accountService = server.baseURL();
        endpoints.signInPage = QUrl(server.baseURL().toString() + u"/auth"_s);
        auto service = std::make_unique<PlexAuthService>(&manager, KeychainStore(secrets), opener, clock, endpoints);
        QObject::connect(service.get(), &PlexAuthService::statusChanged,
                         [this](const PlexAuthStatus &status) { statuses.append(status); });
        return service;
    }

    std::optional<QString> stored(const char *account) const
    {
        const auto it = secrets->items.constFind(InMemorySecretStore::key(kService, QString::fromLatin1(account)));
        return it == secrets->items.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }

    // Starts a sign-in and reports when it has ended.
    std::shared_ptr<bool> start(PlexAuthService &service)
    {
        auto done = std::make_shared<bool>(false);
        auto runner = [](PlexAuthService *s, std::shared_ptr<bool> flag) -> QCoro::Task<> {
            co_await s->beginLogin();
            *flag = true;
        };
        runner(&service, done);
        return done;
    }

    // Lets the sign-in run, moving the clock one poll interval whenever it sleeps.
    void drive(const std::shared_ptr<bool> &done)
    {
        while (!*done) {
            ASSERT_TRUE(waitUntil([&] { return *done || clock.pendingTimers() > 0; }));
            if (*done)
                break;
            clock.advance(PlexAuthService::kPollIntervalMs);
        }
    }

    // Waits until the sign-in sleeps before its next poll.
    void untilSleeping()
    {
        ASSERT_TRUE(waitUntil([&] { return clock.pendingTimers() > 0; }));
    }
};

QList<QByteArray> plexHeaderOrder(const RecordedRequest &request)
{
    const QList<QByteArray> ours{"accept",          "x-plex-token",
                                 "x-plex-product",  "x-plex-client-identifier",
                                 "x-plex-platform", "x-plex-platform-version"};
    QList<QByteArray> order;
    for (const QByteArray &name : request.headerNames())
        if (ours.contains(name.toLower()))
            order.append(name.toLower());
    return order;
}

TEST_F(PlexAuthServiceTest, SignsInOnceTheBrowserApprovesThePin)
{
    account.pollsUntilAuthorized = 3;
    auto service = makeService();
    EXPECT_EQ(service->status(), PlexAuthStatus::idle());
    auto done = start(*service);
    drive(done);

    const QString code = FakePlexAccountService::codeForPin(1001);
    ASSERT_EQ(opener->opened.size(), 1);
    const QUrl page = opener->opened.first();
    EXPECT_EQ(page.path(), u"/auth"_s);
    EXPECT_FALSE(page.hasQuery());
    EXPECT_EQ(page.fragment(QUrl::FullyEncoded),
              u"?clientID=Lunavo&code="_s + code + u"&context%5Bdevice%5D%5Bproduct%5D=Lunavo"_s);
    EXPECT_EQ(page.toString(QUrl::FullyEncoded),
              account.baseURL().toString() + u"/auth#?clientID=Lunavo&code="_s + code
                  + u"&context%5Bdevice%5D%5Bproduct%5D=Lunavo"_s);

    const QList<PlexAuthStatus> expected{PlexAuthStatus::requestingPin(),
                                         PlexAuthStatus::waitingForBrowserLogin(page, code),
                                         PlexAuthStatus::authenticated(u"Plex User"_s),
                                         PlexAuthStatus::authenticated(u"listener"_s)};
    EXPECT_EQ(statuses, expected);
    EXPECT_EQ(service->authToken(), u"account-token-1"_s);
    EXPECT_EQ(stored("plex.default"), u"account-token-1"_s);
    EXPECT_EQ(stored("plex.username"), u"listener"_s);
    // One check every two seconds, the first two seconds after the page opened.
    EXPECT_EQ(account.pinChecks(), 3);
    EXPECT_EQ(clock.monotonicMs(), 3 * PlexAuthService::kPollIntervalMs);

    const auto pins = account.requestsTo(u"/api/v2/pins"_s);
    ASSERT_EQ(pins.size(), 1);
    EXPECT_EQ(pins.first().method, "POST");
    EXPECT_EQ(pins.first().target, "/api/v2/pins?strong=true");
    EXPECT_EQ(plexHeaderOrder(pins.first()),
              (QList<QByteArray>{"accept", "x-plex-product", "x-plex-client-identifier", "x-plex-platform",
                                 "x-plex-platform-version"}));
    EXPECT_EQ(pins.first().header("X-Plex-Platform"), QByteArray("Linux"));
    const auto checks = account.requestsTo(u"/api/v2/pins/1001"_s);
    ASSERT_EQ(checks.size(), 3);
    EXPECT_EQ(checks.first().target, "/api/v2/pins/1001?code=" + code.toUtf8());
    const auto users = account.requestsTo(u"/api/v2/user"_s);
    ASSERT_EQ(users.size(), 1);
    EXPECT_EQ(plexHeaderOrder(users.first()),
              (QList<QByteArray>{"accept", "x-plex-token", "x-plex-product", "x-plex-client-identifier",
                                 "x-plex-platform", "x-plex-platform-version"}));
}

TEST_F(PlexAuthServiceTest, GivesUpAfterTwoMinutesWithoutApproval)
{
    account.pollsUntilAuthorized = -1;
    auto service = makeService();
    auto done = start(*service);
    drive(done);
    EXPECT_EQ(service->status(), PlexAuthStatus::failed(u"Timed out waiting for Plex login."_s));
    EXPECT_EQ(account.pinChecks(), 60);
    EXPECT_EQ(clock.monotonicMs(), 120'000);
    EXPECT_EQ(service->authToken(), std::nullopt);
    EXPECT_TRUE(secrets->items.isEmpty());
}

TEST_F(PlexAuthServiceTest, ATokenTheKeyringRefusesEndsTheSignInAsFailed)
{
    account.pollsUntilAuthorized = 1;
    secrets->failSaves = true;
    auto service = makeService();
    QList<std::optional<QString>> tokens;
    QObject::connect(service.get(), &PlexAuthService::authTokenChanged,
                     [&](const std::optional<QString> &token) { tokens.append(token); });
    auto done = start(*service);
    drive(done);

    EXPECT_EQ(service->status(), PlexAuthStatus::failed(u"Could not save the token in the system keyring."_s));
    ASSERT_FALSE(statuses.isEmpty());
    for (const PlexAuthStatus &status : statuses)
        EXPECT_NE(status.state, PlexAuthStatus::State::authenticated);
    EXPECT_EQ(service->authToken(), std::nullopt);
    EXPECT_TRUE(tokens.isEmpty());
    EXPECT_TRUE(secrets->items.isEmpty());
    EXPECT_TRUE(account.requestsTo(u"/api/v2/user"_s).isEmpty());
}

TEST_F(PlexAuthServiceTest, EndsAsFailedOnTheFirstBadAnswer)
{
    struct Case {
        const char *name;
        QByteArray method;
        QString path;
        FakeReply reply;
        QString message;
    };
    const auto reply = [](int status, QByteArray body) {
        FakeReply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    };
    const QString corrupt = PlexDecodingError::message(PlexDecodingError::Kind::dataCorrupted);
    const QString missing = PlexDecodingError::message(PlexDecodingError::Kind::keyNotFound);
    const QString mismatch = PlexDecodingError::message(PlexDecodingError::Kind::typeMismatch);
    const Case cases[] = {
        {"pin error answer", "POST", u"/api/v2/pins"_s,
         reply(429, R"({"errors":[{"code":1003,"message":"Too many requests"}]})"), missing},
        {"pin html", "POST", u"/api/v2/pins"_s, FakeReply::html(503, "<html>down</html>"), corrupt},
        {"pin id as text", "POST", u"/api/v2/pins"_s, reply(201, R"({"id":"7","code":"C"})"), mismatch},
        {"check html", "GET", u"/api/v2/pins/\\d+"_s, FakeReply::html(200, "<html>maintenance</html>"), corrupt},
        {"check token not text", "GET", u"/api/v2/pins/\\d+"_s, reply(200, R"({"id":1,"authToken":42})"), mismatch},
        {"check truncated", "GET", u"/api/v2/pins/\\d+"_s, reply(200, R"({"id":1,"authTo)"), corrupt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakePlexAccountService fresh;
        fresh.route(c.method, c.path,
                    [c](const RecordedRequest &, const QRegularExpressionMatch &) { return c.reply; });
        auto service = makeService(fresh);
        auto done = start(*service);
        drive(done);
        EXPECT_EQ(service->status(), PlexAuthStatus::failed(c.message));
        EXPECT_EQ(service->authToken(), std::nullopt);
        EXPECT_TRUE(secrets->items.isEmpty());
    }
}

TEST_F(PlexAuthServiceTest, KeepsPollingWhileTheCheckHasNoToken)
{
    int answered = 0;
    account.route("GET", u"/api/v2/pins/(\\d+)"_s, [&](const RecordedRequest &, const QRegularExpressionMatch &) {
        ++answered;
        // No "authToken" key at all, then a 404 that still decodes, then the token.
        if (answered == 1)
            return FakeReply::json(QJsonDocument(QJsonObject{{u"id"_s, 1001}}));
        if (answered == 2)
            return FakeReply::json(QJsonDocument(QJsonObject{{u"errors"_s, QJsonArray{}}}), 404);
        return FakeReply::json(QJsonDocument(QJsonObject{{u"authToken"_s, u"account-token-1"_s}}));
    });
    auto service = makeService();
    auto done = start(*service);
    drive(done);
    EXPECT_EQ(answered, 3);
    EXPECT_EQ(service->status(), PlexAuthStatus::authenticated(u"listener"_s));
}

TEST_F(PlexAuthServiceTest, FailsWithAFixedTextWhenTheAccountServiceIsGone)
{
    const RefusingPort closed;
    PlexAccountEndpoints endpoints;
    endpoints.accountService = closed.url();
    PlexAuthService service(&manager, KeychainStore(secrets), opener, clock, endpoints);
    auto done = start(service);
    drive(done);
    EXPECT_EQ(service.status(), PlexAuthStatus::failed(NetworkError::message(NetworkError::Code::cannotConnectToHost)));
    EXPECT_TRUE(opener->opened.isEmpty());
}

TEST_F(PlexAuthServiceTest, StartsSignedInFromTheKeychainAndRefreshesTheName)
{
    struct Case {
        const char *name;
        std::optional<QString> storedName;
        std::optional<QString> storedProfile;
        QJsonObject user;
        PlexAuthStatus initial;
        PlexAuthStatus final;
        std::optional<QString> finalStoredProfile;
    };
    const QJsonObject titleOnly{{u"title"_s, u"Only Title"_s}};
    // What the account service answers for a Plex Home profile.
    const QJsonObject homeProfile{{u"id"_s, 4242},
                                  {u"uuid"_s, u"a1b2c3d4"_s},
                                  {u"username"_s, u""_s},
                                  {u"title"_s, u"Kids"_s},
                                  {u"email"_s, QJsonValue()}};
    const Case cases[] = {
        {"account", std::nullopt, std::nullopt,
         QJsonObject{{u"username"_s, u"listener"_s}, {u"title"_s, u"T"_s}, {u"uuid"_s, u"ffee"_s}},
         PlexAuthStatus::authenticated(u"Plex User"_s), PlexAuthStatus::authenticated(u"listener"_s), std::nullopt},
        {"title only", u"Saved"_s, std::nullopt, titleOnly, PlexAuthStatus::authenticated(u"Saved"_s),
         PlexAuthStatus::authenticated(u"Only Title"_s), std::nullopt},
        {"no name", u"Saved"_s, std::nullopt, QJsonObject{{u"id"_s, 1}}, PlexAuthStatus::authenticated(u"Saved"_s),
         PlexAuthStatus::authenticated(u"Saved"_s), std::nullopt},
        {"home profile", std::nullopt, std::nullopt, homeProfile, PlexAuthStatus::authenticated(u"Plex User"_s),
         PlexAuthStatus::authenticated(u"Kids"_s, u"Kids a1b2c3d4"_s), u"Kids a1b2c3d4"_s},
        {"home profile without uuid", std::nullopt, std::nullopt,
         QJsonObject{{u"id"_s, 4243}, {u"username"_s, u""_s}, {u"title"_s, u"Kids"_s}},
         PlexAuthStatus::authenticated(u"Plex User"_s), PlexAuthStatus::authenticated(u"Kids"_s, u"Kids 4243"_s),
         u"Kids 4243"_s},
        {"home profile, known", u"Kids"_s, u"Kids a1b2c3d4"_s, homeProfile,
         PlexAuthStatus::authenticated(u"Kids"_s, u"Kids a1b2c3d4"_s),
         PlexAuthStatus::authenticated(u"Kids"_s, u"Kids a1b2c3d4"_s), u"Kids a1b2c3d4"_s},
        {"empty names", std::nullopt, std::nullopt, QJsonObject{{u"username"_s, u""_s}, {u"title"_s, u""_s}},
         PlexAuthStatus::authenticated(u"Plex User"_s), PlexAuthStatus::authenticated(u"Plex User"_s), std::nullopt},
        // The account behind the token turned from a Home profile into an ordinary one.
        {"no longer a home profile", u"Kids"_s, u"Kids a1b2c3d4"_s, QJsonObject{{u"username"_s, u"kid2"_s}},
         PlexAuthStatus::authenticated(u"Kids"_s, u"Kids a1b2c3d4"_s), PlexAuthStatus::authenticated(u"kid2"_s),
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        secrets->items.clear();
        secrets->items.insert(InMemorySecretStore::key(kService, u"plex.default"_s), u"account-token-1"_s);
        if (c.storedName)
            secrets->items.insert(InMemorySecretStore::key(kService, u"plex.username"_s), *c.storedName);
        if (c.storedProfile)
            secrets->items.insert(InMemorySecretStore::key(kService, u"plex.profile"_s), *c.storedProfile);
        account.user = c.user;
        account.clearRequests();
        finishedReplies = 0;

        auto service = makeService();
        EXPECT_EQ(service->status(), c.initial);
        EXPECT_EQ(service->status().profileName, c.initial.profileName);
        EXPECT_EQ(service->authToken(), u"account-token-1"_s);
        ASSERT_TRUE(waitUntil([&] { return finishedReplies == 1; }));
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(service->status(), c.final);
        EXPECT_EQ(service->status().username, c.final.username);
        EXPECT_EQ(service->status().profileName, c.final.profileName);
        EXPECT_EQ(stored("plex.username"),
                  c.final.username == u"Plex User"_s ? c.storedName : std::optional<QString>(c.final.username));
        EXPECT_EQ(stored("plex.profile"), c.finalStoredProfile);
        EXPECT_EQ(account.requestsTo(u"/api/v2/user"_s).size(), 1);
    }
}

// Two Home profiles of one account may carry the same name, or names that make the same
// settings profile key: their settings must still stay apart.
TEST(PlexAccountNameTest, HomeProfilesGetSettingsProfilesOfTheirOwn)
{
    const auto profileKey = [](const QJsonObject &user) {
        const std::optional<PlexAccountName> name = PlexAccountName::fromAccount(user);
        return name ? SettingsStore::sanitizedProfileKey(u"plex-"_s + name->profileName) : QString();
    };
    const QJsonObject first{{u"id"_s, 1}, {u"uuid"_s, u"aa11"_s}, {u"username"_s, u""_s}, {u"title"_s, u"Kids"_s}};
    const QJsonObject second{{u"id"_s, 2}, {u"uuid"_s, u"bb22"_s}, {u"username"_s, u""_s}, {u"title"_s, u"kids!"_s}};
    const QJsonObject cyrillic{{u"id"_s, 3}, {u"uuid"_s, u"cc33"_s}, {u"username"_s, u""_s}, {u"title"_s, u"Анна"_s}};
    const QJsonObject greek{{u"id"_s, 4}, {u"uuid"_s, u"dd44"_s}, {u"username"_s, u""_s}, {u"title"_s, u"Άννα"_s}};
    const QStringList keys{profileKey(first), profileKey(second), profileKey(cyrillic), profileKey(greek)};
    EXPECT_EQ(keys, (QStringList{u"plex-kids-aa11"_s, u"plex-kids-bb22"_s, u"plex-cc33"_s, u"plex-dd44"_s}));
    // An ordinary account keeps the key of its user name.
    EXPECT_EQ(profileKey(QJsonObject{{u"uuid"_s, u"ee55"_s}, {u"username"_s, u"Listener"_s}}), u"plex-listener"_s);
}

TEST_F(PlexAuthServiceTest, StartsIdleWithoutAStoredTokenAndAsksNothing)
{
    auto service = makeService();
    QCoreApplication::processEvents();
    EXPECT_EQ(service->status(), PlexAuthStatus::idle());
    EXPECT_EQ(service->authToken(), std::nullopt);
    EXPECT_TRUE(account.requests().isEmpty());
}

TEST_F(PlexAuthServiceTest, AFailedNameLookupPrintsOneLineAndChangesNothing)
{
    secrets->items.insert(InMemorySecretStore::key(kService, u"plex.default"_s), u"account-token-1"_s);
    account.route("GET", u"/api/v2/user"_s, [](const RecordedRequest &, const QRegularExpressionMatch &) {
        return FakeReply::html(502, "<html>bad gateway account-token-1</html>");
    });
    ::testing::internal::CaptureStdout();
    auto service = makeService();
    ASSERT_TRUE(waitUntil([&] { return finishedReplies == 1; }));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[PlexAuthService] Failed to fetch username: "
                  + PlexDecodingError::message(PlexDecodingError::Kind::dataCorrupted).toStdString() + "\n");
    EXPECT_EQ(service->status(), PlexAuthStatus::authenticated(u"Plex User"_s));
    EXPECT_EQ(stored("plex.username"), std::nullopt);
}

// The account request carries the token in a header: a redirect to another origin is not
// followed, so the token never reaches it.
TEST_F(PlexAuthServiceTest, TheAccountRequestFollowsNoRedirectElsewhere)
{
    FakePlexAccountService elsewhere;
    secrets->items.insert(InMemorySecretStore::key(kService, u"plex.default"_s), u"account-token-1"_s);
    account.route("GET", u"/api/v2/user"_s, [&elsewhere](const RecordedRequest &, const QRegularExpressionMatch &) {
        return FakeReply::redirect(QUrl(elsewhere.baseURL().toString() + u"/api/v2/user"_s));
    });
    ::testing::internal::CaptureStdout();
    auto service = makeService();
    ASSERT_TRUE(waitUntil([&] { return finishedReplies == 1; }));
    ASSERT_TRUE(waitUntilIdle());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(account.requestsTo(u"/api/v2/user"_s).size(), 1);
    EXPECT_TRUE(elsewhere.requestsTo(u"/api/v2/user"_s).isEmpty());
    EXPECT_EQ(service->status(), PlexAuthStatus::authenticated(u"Plex User"_s));
}

TEST_F(PlexAuthServiceTest, ANameThatArrivesAfterSignOutIsDropped)
{
    secrets->items.insert(InMemorySecretStore::key(kService, u"plex.default"_s), u"account-token-1"_s);
    account.holdRequestsTo(u"/api/v2/user"_s);
    auto service = makeService();
    ASSERT_TRUE(waitUntil([&] { return account.heldCount() == 1; }));
    service->signOut();
    statuses.clear();
    account.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return finishedReplies == 1; }));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(service->status(), PlexAuthStatus::idle());
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_EQ(service->authToken(), std::nullopt);
    EXPECT_TRUE(secrets->items.isEmpty());
}

TEST_F(PlexAuthServiceTest, ANameThatArrivesDuringANewSignInIsDropped)
{
    // The name lookup of the start-up and the one that ends a sign-in both belong to what was
    // current when they began; a sign-in begun meanwhile owns the status and the keychain.
    for (bool atStartUp : {true, false}) {
        SCOPED_TRACE(atStartUp ? "start-up" : "after a sign-in");
        secrets->items.clear();
        if (atStartUp)
            secrets->items.insert(InMemorySecretStore::key(kService, u"plex.default"_s), u"account-token-1"_s);
        account.clearRequests();
        account.holdRequestsTo(u"/api/v2/user"_s);
        account.pollsUntilAuthorized = 1;
        auto service = makeService();
        if (!atStartUp) {
            start(*service);
            untilSleeping();
            clock.advance(PlexAuthService::kPollIntervalMs);
        }
        ASSERT_TRUE(waitUntil([&] { return account.heldCount() == 1; }));
        EXPECT_EQ(service->status().state, PlexAuthStatus::State::authenticated);

        account.pollsUntilAuthorized = -1;
        auto second = start(*service);
        untilSleeping();
        const PlexAuthStatus waiting = service->status();
        ASSERT_EQ(waiting.state, PlexAuthStatus::State::waitingForBrowserLogin);
        statuses.clear();
        account.holdRequestsTo(u"/api/v2/user"_s, false);
        const int finishedBefore = finishedReplies;
        account.releaseHeld();
        ASSERT_TRUE(waitUntil([&] { return finishedReplies > finishedBefore; }));
        ASSERT_TRUE(waitUntilIdle());

        EXPECT_TRUE(statuses.isEmpty());
        EXPECT_EQ(service->status(), waiting);
        EXPECT_EQ(stored("plex.username"), std::nullopt);
        service->cancelLogin();
        ASSERT_TRUE(waitUntil([&] { return *second; }));
    }
}

TEST_F(PlexAuthServiceTest, SignOutAndBackMakeARunningSignInStale)
{
    for (bool viaSignOut : {true, false}) {
        SCOPED_TRACE(viaSignOut ? "sign-out" : "back");
        secrets->items.clear();
        account.pollsUntilAuthorized = 0; // the very next check would hand out the token
        auto service = makeService();
        auto done = start(*service);
        untilSleeping();
        const int checksBefore = account.pinChecks();
        if (viaSignOut)
            service->signOut();
        else
            service->cancelLogin();
        EXPECT_EQ(service->status(), PlexAuthStatus::idle());
        statuses.clear();
        ASSERT_TRUE(waitUntil([&] { return *done; }));
        clock.advance(10 * PlexAuthService::kPollIntervalMs);
        QCoreApplication::processEvents();
        EXPECT_TRUE(statuses.isEmpty());
        EXPECT_EQ(account.pinChecks(), checksBefore);
        EXPECT_EQ(service->authToken(), std::nullopt);
        EXPECT_TRUE(secrets->items.isEmpty());
        service->reopenBrowser();
        EXPECT_EQ(opener->opened.size(), 1);
        opener->opened.clear();
    }
}

TEST_F(PlexAuthServiceTest, ASignInOutlivedByItsServiceEndsSilently)
{
    struct Case {
        const char *name;
        bool holdPinRequest;
    };
    for (const Case c : {Case{"while the PIN is requested", true}, Case{"while polling", false}}) {
        SCOPED_TRACE(c.name);
        account.holdRequestsTo(u"/api/v2/pins"_s, c.holdPinRequest);
        auto service = makeService();
        auto done = start(*service);
        if (c.holdPinRequest)
            ASSERT_TRUE(waitUntil([&] { return account.heldCount() == 1; }));
        else
            untilSleeping();
        statuses.clear();
        service.reset();
        ASSERT_TRUE(waitUntil([&] { return *done; }));
        EXPECT_TRUE(statuses.isEmpty());
        EXPECT_TRUE(secrets->items.isEmpty());
        account.holdRequestsTo(u"/api/v2/pins"_s, false);
        account.releaseHeld();
    }
}

TEST_F(PlexAuthServiceTest, ANewSignInSupersedesTheRunningOne)
{
    account.pollsUntilAuthorized = 2;
    auto service = makeService();
    auto first = start(*service);
    untilSleeping();
    auto second = start(*service);
    ASSERT_TRUE(waitUntil([&] { return *first; }));
    drive(second);

    ASSERT_EQ(opener->opened.size(), 2);
    EXPECT_TRUE(opener->opened[1].fragment().contains(FakePlexAccountService::codeForPin(1002)));
    // After the second attempt began, only its own steps were published.
    const qsizetype firstOwn = statuses.indexOf(
        PlexAuthStatus::waitingForBrowserLogin(opener->opened[0], FakePlexAccountService::codeForPin(1001)));
    ASSERT_EQ(firstOwn, 1);
    const QList<PlexAuthStatus> rest = statuses.mid(2);
    const QList<PlexAuthStatus> expected{PlexAuthStatus::requestingPin(),
                                         PlexAuthStatus::waitingForBrowserLogin(opener->opened[1],
                                                                                FakePlexAccountService::codeForPin(
                                                                                    1002)),
                                         PlexAuthStatus::authenticated(u"Plex User"_s),
                                         PlexAuthStatus::authenticated(u"listener"_s)};
    EXPECT_EQ(rest, expected);
    for (const RecordedRequest &request : account.requests())
        EXPECT_NE(request.path(), u"/api/v2/pins/1001"_s);
}

TEST_F(PlexAuthServiceTest, ReopensTheBrowserOnlyWhileWaiting)
{
    auto service = makeService();
    service->reopenBrowser();
    EXPECT_TRUE(opener->opened.isEmpty());

    account.holdRequestsTo(u"/api/v2/pins"_s);
    auto done = start(*service);
    ASSERT_TRUE(waitUntil([&] { return account.heldCount() == 1; }));
    EXPECT_EQ(service->status(), PlexAuthStatus::requestingPin());
    service->reopenBrowser();
    EXPECT_TRUE(opener->opened.isEmpty());

    account.releaseHeld();
    untilSleeping();
    ASSERT_EQ(opener->opened.size(), 1);
    service->reopenBrowser();
    ASSERT_EQ(opener->opened.size(), 2);
    EXPECT_EQ(opener->opened[1], opener->opened[0]);
    drive(done);
    EXPECT_EQ(service->status().state, PlexAuthStatus::State::authenticated);
    service->reopenBrowser();
    EXPECT_EQ(opener->opened.size(), 2);
}

TEST_F(PlexAuthServiceTest, SignOutForgetsEverythingEvenWhenSignedOut)
{
    secrets->items.insert(InMemorySecretStore::key(kService, u"plex.username"_s), u"Leftover"_s);
    secrets->items.insert(InMemorySecretStore::key(kService, u"plex.default"_s), u"account-token-1"_s);
    auto service = makeService();
    QList<PlexAuthStatus> observed;
    QObject context;
    service->observeStatus(&context, [&](const PlexAuthStatus &status) { observed.append(status); });
    service->signOut();
    EXPECT_EQ(observed, (QList<PlexAuthStatus>{PlexAuthStatus::authenticated(u"Leftover"_s), PlexAuthStatus::idle()}));
    statuses.clear();
    service->signOut();
    EXPECT_TRUE(secrets->items.isEmpty());
    EXPECT_EQ(service->status(), PlexAuthStatus::idle());
    EXPECT_EQ(statuses, QList<PlexAuthStatus>{PlexAuthStatus::idle()});
}

} // namespace
