#pragma once

#include "core/CancelToken.h"
#include "core/Http.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <optional>

namespace lunavo {

// Product name and client identifier of every Plex request: the same on every installation.
inline const QString kPlexProductName = QStringLiteral("Lunavo");

// Sets "X-Plex-Product", "X-Plex-Client-Identifier", "X-Plex-Platform" and
// "X-Plex-Platform-Version", in this order.
void applyPlexIdentificationHeaders(QNetworkRequest &request, const QString &productName,
                                    const QString &clientIdentifier);
// The running system's version, as sent in "X-Plex-Platform-Version".
QString plexPlatformVersion();
// Writes one diagnostic line of the Plex backend to standard output.
void writeStandardOutputLine(const QString &line);

// The HTTP client of every media-server request and of the account's resource list. A plain
// value: copies share the one QNetworkAccessManager.
class PlexNetworkClient {
public:
    explicit PlexNetworkClient(QNetworkAccessManager *session, QString clientIdentifier = kPlexProductName,
                               QString productName = kPlexProductName);

    QNetworkAccessManager *session() const { return m_session; }
    const QString &clientIdentifier() const { return m_clientIdentifier; }
    const QString &productName() const { return m_productName; }

    // Sends the request with the Plex headers ("X-Plex-Token" when `token` is given) and
    // returns the body of a 2xx answer. Any other answer writes one line to standard output
    // and throws PlexAPIError(invalidResponse); transport failures, time-outs and
    // cancellation throw NetworkError.
    QCoro::Task<QByteArray> request(QUrl url, std::optional<QString> token, QByteArray method,
                                    CancelToken cancel = CancelToken()) const;

    // The "MediaContainer" object of an answer, or the top-level object when it has none.
    static QJsonObject mediaContainer(const QByteArray &body);
    // The resource list of the account service.
    static QList<QJsonObject> resourceArray(const QByteArray &body);
    // The first https address of a server's connections, else the first valid one.
    static std::optional<QUrl> bestConnectionURL(const QList<QJsonObject> &connections);

    // The line written for a refused answer; `token`, should the body echo it, is blotted out
    // like the one in the URL.
    static QString failureLine(const QByteArray &method, const QUrl &url, int status, const QByteArray &body,
                               const std::optional<QString> &token = std::nullopt);

    // Transfer time-out of each request; only tests change it.
    int transferTimeoutMs = http::kTransferTimeoutMs;

private:
    QPointer<QNetworkAccessManager> m_session;
    QString m_clientIdentifier;
    QString m_productName;
};

} // namespace lunavo
