#include "SubsonicClient.h"

#include "NavidromeError.h"
#include "core/Errors.h"
#include "core/Worker.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace lunavo {

QString SubsonicCrypto::md5(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

SubsonicClient::SubsonicClient(QUrl baseURL, QString username, QString password, QNetworkAccessManager *manager,
                               QString apiVersion, QString clientName, int transferTimeoutMs)
    : m_baseURL(std::move(baseURL)), m_username(std::move(username)), m_password(std::move(password)),
      m_manager(manager), m_apiVersion(std::move(apiVersion)), m_clientName(std::move(clientName)),
      m_transferTimeoutMs(transferTimeoutMs)
{
}

QUrl SubsonicClient::buildURL(const QString &path, const Parameters &extra, QStringList *secrets) const
{
    // The first group of a random UUID: 8 upper-case hexadecimal digits.
    const QString salt = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper();
    const QString token = SubsonicCrypto::md5(m_password + salt);
    // Hexadecimal values a server may write back in the other case.
    if (secrets)
        *secrets << token << token.toUpper() << salt << salt.toLower();

    // The endpoint path goes after the base URL's own path (a server under a sub-path).
    QUrl url = m_baseURL;
    QString basePath = url.path(QUrl::FullyEncoded);
    while (basePath.endsWith(u'/'))
        basePath.chop(1);
    url.setPath(basePath + path, QUrl::TolerantMode);
    url.setFragment(QString());

    Parameters items{{u"u"_s, m_username},   {u"t"_s, token},        {u"s"_s, salt},
                     {u"v"_s, m_apiVersion}, {u"c"_s, m_clientName}, {u"f"_s, u"json"_s}};
    items.append(extra);
    return http::withQuery(url, items);
}

QUrl SubsonicClient::streamURL(const QString &songID) const { return buildURL(u"/rest/stream"_s, {{u"id"_s, songID}}); }

QUrl SubsonicClient::coverArtURL(const QString &coverArtID) const
{
    return buildURL(u"/rest/getCoverArt"_s, {{u"id"_s, coverArtID}});
}

QCoro::Task<SubsonicClient::Answer> SubsonicClient::request(SubsonicClient client, QString path, Parameters extra)
{
    if (!client.m_manager)
        throw NetworkError(NetworkError::Code::unknown);
    // The password as it is and as the API's "enc:" form writes it (hexadecimal UTF-8, in either case).
    const QByteArray hexPassword = client.m_password.toUtf8().toHex();
    QStringList secrets{client.m_password, QString::fromLatin1(hexPassword),
                        QString::fromLatin1(hexPassword.toUpper())};
    QNetworkRequest request(client.buildURL(path, extra, &secrets));
    http::Options options;
    options.transferTimeoutMs = client.m_transferTimeoutMs;
    http::Response response = co_await http::send(client.m_manager, std::move(request), options);

    if (response.status == 401 || response.status == 403)
        throw NavidromeError::authenticationFailed();
    if (response.status != 200)
        throw NavidromeError::invalidResponse();
    co_return Answer{std::move(response.body), std::move(secrets)};
}

namespace {
// The payload of an answer, after the error it reports. A body without the envelope holds
// no error report either: the decoding error stands. The report's message goes to the log,
// the banner and the sign-in form: a server that echoes what it was sent (the password, the
// token, the salt, the whole query) has them blotted out first.
subsonic::Payload checkedPayload(QByteArray body, const QStringList &secrets)
{
    subsonic::Payload payload = subsonic::envelopePayload(std::move(body));
    if (const auto report = subsonic::errorReport(payload))
        throw NavidromeError::apiError(report->code,
                                       QString::fromUtf8(http::blottingSecrets(report->message.toUtf8(), secrets)));
    return payload;
}
} // namespace

// Requests `path` and decodes the payload with `decode`, off the main thread.
template <typename Decode>
auto SubsonicClient::fetch(const QString &path, Parameters extra, Decode decode) const
    -> QCoro::Task<std::invoke_result_t<Decode &, const subsonic::Payload &>>
{
    using Result = std::invoke_result_t<Decode &, const subsonic::Payload &>;
    return [](QCoro::Task<Answer> request, Decode decode) -> QCoro::Task<Result> {
        Answer answer = co_await std::move(request);
        const auto read = [decode, secrets = std::move(answer.secrets)](QByteArray body) {
            return decode(checkedPayload(std::move(body), secrets));
        };
        Result result = co_await decodeOnWorker(std::move(answer.body), read);
        co_return result;
    }(request(*this, path, std::move(extra)), std::move(decode));
}

QCoro::Task<SubsonicPingResponse> SubsonicClient::ping() const
{
    return fetch(u"/rest/ping"_s, {}, subsonic::decodePing);
}

QCoro::Task<QList<SubsonicAlbum>> SubsonicClient::getAlbumList(QString type, int offset, int size) const
{
    return fetch(u"/rest/getAlbumList2"_s,
                 {{u"type"_s, type}, {u"offset"_s, QString::number(offset)}, {u"size"_s, QString::number(size)}},
                 subsonic::decodeAlbumList2);
}

QCoro::Task<SubsonicAlbumDetail> SubsonicClient::getAlbum(QString id) const
{
    return fetch(u"/rest/getAlbum"_s, {{u"id"_s, id}}, subsonic::decodeAlbum);
}

QCoro::Task<QList<SubsonicPlaylist>> SubsonicClient::getPlaylists() const
{
    return fetch(u"/rest/getPlaylists"_s, {}, subsonic::decodePlaylists);
}

QCoro::Task<QList<SubsonicTrack>> SubsonicClient::getPlaylist(QString id) const
{
    return fetch(u"/rest/getPlaylist"_s, {{u"id"_s, id}}, subsonic::decodePlaylistEntries);
}

QCoro::Task<QList<SubsonicGenre>> SubsonicClient::getGenres() const
{
    return fetch(u"/rest/getGenres"_s, {}, subsonic::decodeGenres);
}

QCoro::Task<QList<SubsonicTrack>> SubsonicClient::getSongsByGenre(QString genre, int count, int offset) const
{
    return fetch(u"/rest/getSongsByGenre"_s,
                 {{u"genre"_s, genre}, {u"count"_s, QString::number(count)}, {u"offset"_s, QString::number(offset)}},
                 subsonic::decodeSongsByGenre);
}

QCoro::Task<SubsonicSearchResult> SubsonicClient::search(QString query, int limit) const
{
    const QString count = QString::number(limit);
    return fetch(u"/rest/search3"_s,
                 {{u"query"_s, query},
                  {u"artistCount"_s, count},
                  {u"artistOffset"_s, u"0"_s},
                  {u"albumCount"_s, count},
                  {u"albumOffset"_s, u"0"_s},
                  {u"songCount"_s, count},
                  {u"songOffset"_s, u"0"_s}},
                 subsonic::decodeSearchResult3);
}

QCoro::Task<SubsonicArtistDetail> SubsonicClient::getArtist(QString id) const
{
    return fetch(u"/rest/getArtist"_s, {{u"id"_s, id}}, subsonic::decodeArtist);
}

QCoro::Task<SubsonicTrack> SubsonicClient::getSong(QString id) const
{
    return fetch(u"/rest/getSong"_s, {{u"id"_s, id}}, subsonic::decodeSong);
}

QCoro::Task<> SubsonicClient::scrobble(QString id, bool submission, std::optional<QDateTime> time) const
{
    Parameters extra{{u"id"_s, id}, {u"submission"_s, submission ? u"true"_s : u"false"_s}};
    if (time)
        extra.append({u"time"_s, QString::number(time->toMSecsSinceEpoch())});
    // Only the envelope is required; its content is not read.
    return [](QCoro::Task<Answer> request) -> QCoro::Task<> {
        Answer answer = co_await std::move(request);
        const auto read
            = [secrets = std::move(answer.secrets)](QByteArray body) { checkedPayload(std::move(body), secrets); };
        co_await decodeOnWorker(std::move(answer.body), read);
    }(request(*this, u"/rest/scrobble"_s, std::move(extra)));
}

} // namespace lunavo
