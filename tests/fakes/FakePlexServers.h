#pragma once

#include "FakeHttpServer.h"

#include <QJsonArray>
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>

// Fakes of the two Plex peers, answering like the real ones: JSON documents shaped like
// the public Plex API description, "X-Plex-Token" checks, 401 answers for wrong tokens.

namespace lunavo::testing {

// The Plex account service: PINs, the signed-in user and the account's resources.
class FakePlexAccountService : public FakeHttpServer {
public:
    explicit FakePlexAccountService(QObject *parent = nullptr);

    // PIN checks answer without a token until a PIN has been checked this many times;
    // a negative value never authorizes.
    int pollsUntilAuthorized = 2;
    // The token handed out for an authorized PIN; it is accepted by /api/v2/user and
    // /api/v2/resources.
    QString issuedToken = QStringLiteral("account-token-1");
    QSet<QString> acceptedTokens{QStringLiteral("account-token-1")};
    // The user document; remove "username" or "title" to test the fallbacks.
    QJsonObject user;
    // The resource list answered by /api/v2/resources.
    QJsonArray resources;

    int pinChecks() const { return m_pinChecks; }
    qint64 lastPinID() const { return m_nextPinID - 1; }
    static QString codeForPin(qint64 id) { return QStringLiteral("PIN%1").arg(id); }

    // A resource entry as the account service lists it.
    static QJsonObject resource(const QString &name, const QString &clientIdentifier, const QString &provides,
                                const QJsonArray &connections, const QString &accessToken = QString());
    static QJsonObject connection(const QString &uri, bool local = false, bool relay = false);

private:
    QJsonObject pinDocument(qint64 id, const QJsonValue &authToken) const;

    qint64 m_nextPinID = 1001;
    int m_pinChecks = 0;
};

// A Plex Media Server. Every route checks "X-Plex-Token" (header or query) against
// acceptedTokens and answers a wrong or missing one with 401 and an HTML page.
class FakePlexMediaServer : public FakeHttpServer {
public:
    explicit FakePlexMediaServer(QObject *parent = nullptr);

    QString machineIdentifier = QStringLiteral("fake-server-1");
    QSet<QString> acceptedTokens{QStringLiteral("server-token-1")};
    // The "Directory" entries of /library/sections.
    QJsonArray sections;

    // Answers GET `path` with `reply` (or the document) until replaced.
    void setReply(const QString &path, FakeReply reply) { m_replies.insert(path, std::move(reply)); }
    void setDocument(const QString &path, const QJsonDocument &document) { setReply(path, FakeReply::json(document)); }

    // Library items as the server lists them.
    static QJsonObject album(const QString &ratingKey, const QString &title, const QString &artist);
    static QJsonObject artist(const QString &ratingKey, const QString &title);
    static QJsonObject track(const QString &ratingKey, const QString &title, const QString &albumRatingKey,
                             const QString &albumTitle, const QString &artist, int index);
    static QJsonObject playlist(const QString &ratingKey, const QString &title, int leafCount);
    static QJsonObject station(const QString &key, const QString &title);

    static QJsonObject section(const QString &key, const QString &title, const QString &type,
                               const QString &uuid = QString());
    // {"MediaContainer": {size, ...fields}} with `items` under `listKey`.
    static QJsonDocument mediaContainer(const QString &listKey, const QJsonArray &items,
                                        const QJsonObject &fields = {});

private:
    QHash<QString, FakeReply> m_replies;
};

} // namespace lunavo::testing
