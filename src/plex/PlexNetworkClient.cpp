#include "PlexNetworkClient.h"

#include "PlexDecodingError.h"
#include "PlexJson.h"
#include "core/Errors.h"

#include <QJsonArray>
#include <QStringDecoder>
#include <QSysInfo>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace lunavo {

QString plexPlatformVersion()
{
    const QString version = QSysInfo::productVersion();
    return version.isEmpty() || version == "unknown"_L1 ? QSysInfo::kernelVersion() : version;
}

void writeStandardOutputLine(const QString &line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

void applyPlexIdentificationHeaders(QNetworkRequest &request, const QString &productName,
                                    const QString &clientIdentifier)
{
    request.setRawHeader("X-Plex-Product", productName.toUtf8());
    request.setRawHeader("X-Plex-Client-Identifier", clientIdentifier.toUtf8());
    request.setRawHeader("X-Plex-Platform", "Linux");
    request.setRawHeader("X-Plex-Platform-Version", plexPlatformVersion().toUtf8());
}

PlexNetworkClient::PlexNetworkClient(QNetworkAccessManager *session, QString clientIdentifier, QString productName)
    : m_session(session), m_clientIdentifier(std::move(clientIdentifier)), m_productName(std::move(productName))
{
}

namespace {

constexpr qsizetype kFailureBodyLimit = 500;

QCoro::Task<QByteArray> sendPlexRequest(QPointer<QNetworkAccessManager> session, QString clientIdentifier,
                                        QString productName, int timeoutMs, QUrl url, std::optional<QString> token,
                                        QByteArray method, CancelToken cancel)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    applyPlexIdentificationHeaders(request, productName, clientIdentifier);
    if (token) {
        // A non-null value, so that an empty token is still sent.
        QByteArray value = token->toUtf8();
        if (value.isNull())
            value = QByteArray("", 0);
        request.setRawHeader("X-Plex-Token", value);
    }
    if (!session)
        throw NetworkError(NetworkError::Code::cancelled);

    http::Options options;
    options.method = method;
    // Plex requests never follow a redirect to another origin: the token may ride in the URL.
    options.carriesCredentials = true;
    options.transferTimeoutMs = timeoutMs;
    const http::Response response = co_await http::send(session, request, options, cancel);
    if (response.isSuccess())
        co_return response.body;

    writeStandardOutputLine(PlexNetworkClient::failureLine(method, url, response.status, response.body, token));
    throw PlexAPIError(PlexAPIError::Case::invalidResponse);
}

} // namespace

QCoro::Task<QByteArray> PlexNetworkClient::request(QUrl url, std::optional<QString> token, QByteArray method,
                                                   CancelToken cancel) const
{
    return sendPlexRequest(m_session, m_clientIdentifier, m_productName, transferTimeoutMs, std::move(url),
                           std::move(token), std::move(method), std::move(cancel));
}

QString PlexNetworkClient::failureLine(const QByteArray &method, const QUrl &url, int status, const QByteArray &body,
                                       const std::optional<QString> &token)
{
    // The secrets go before the body is cut, so that a token crossing the cut is not
    // printed in part.
    QStringList secrets;
    if (token && !token->isEmpty())
        secrets.append(*token);
    for (const auto &[name, value] : http::queryItems(url))
        if (name.compare("X-Plex-Token"_L1, Qt::CaseInsensitive) == 0 && !value.isEmpty())
            secrets.append(value);
    const QByteArray redacted = http::blottingSecrets(body, secrets);
    const QByteArray head = redacted.left(kFailureBodyLimit);
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(head);
    if (decoder.hasError())
        text = u"<non-UTF8 response>"_s;
    return u"[PlexNetworkClient] %1 %2 failed with status %3: %4"_s.arg(QString::fromUtf8(method),
                                                                        http::redactedURLString(url),
                                                                        QString::number(status), text);
}

QJsonObject PlexNetworkClient::mediaContainer(const QByteArray &body)
{
    const QJsonDocument document = plexjson::parseDocument(body);
    if (!document.isObject())
        throw PlexAPIError(PlexAPIError::Case::unsupportedResponseFormat);
    const QJsonObject object = document.object();
    const QJsonValue inner = object.value("MediaContainer"_L1);
    return inner.isObject() ? inner.toObject() : object;
}

QList<QJsonObject> PlexNetworkClient::resourceArray(const QByteArray &body)
{
    const QJsonDocument document = plexjson::parseDocument(body);
    if (document.isArray()) {
        QList<QJsonObject> resources;
        for (const QJsonValue &element : document.array()) {
            if (!element.isObject())
                throw PlexAPIError(PlexAPIError::Case::unsupportedResponseFormat);
            resources.append(element.toObject());
        }
        return resources;
    }
    if (!document.isObject())
        throw PlexAPIError(PlexAPIError::Case::unsupportedResponseFormat);
    QJsonObject object = document.object();
    const QJsonValue inner = object.value("MediaContainer"_L1);
    if (inner.isObject())
        object = inner.toObject();
    return plexjson::objectArray(object, {"Resource", "resources"});
}

std::optional<QUrl> PlexNetworkClient::bestConnectionURL(const QList<QJsonObject> &connections)
{
    std::optional<QUrl> first;
    for (const QJsonObject &connection : connections) {
        const std::optional<QString> address = plexjson::string(connection, {"uri", "URL"});
        if (!address)
            continue;
        const QUrl url(*address, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
            continue;
        if (url.scheme().toLower() == "https"_L1)
            return url;
        if (!first)
            first = url;
    }
    return first;
}

} // namespace lunavo
