#pragma once

#include "SubsonicModels.h"
#include "core/Http.h"

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QUrl>
#include <optional>
#include <type_traits>

class QNetworkAccessManager;

namespace lunavo {

namespace SubsonicCrypto {
// MD5 of the UTF-8 bytes of `text`, as 32 lower-case hexadecimal digits.
QString md5(const QString &text);
} // namespace SubsonicCrypto

// The link to a Subsonic server (Navidrome). Every call is one GET whose query carries the
// user name and a token made from the password and a fresh salt; the password itself is
// never sent and the client keeps no state between calls, so copies are interchangeable.
//
// Failures: NetworkError for transport problems and time-outs; NavidromeError for HTTP
// 401/403 (authenticationFailed), other non-200 statuses (invalidResponse) and errors the
// server reports under HTTP 200 (apiError, its message with the password, the token and the
// salt blotted out in whatever form the server echoed them); SubsonicDecodingError for a body
// that is not the expected JSON.
class SubsonicClient {
public:
    static constexpr auto kAPIVersion = "1.16.1";
    static constexpr auto kClientName = "Lunavo";

    using Parameters = QList<std::pair<QString, QString>>;

    SubsonicClient(QUrl baseURL, QString username, QString password, QNetworkAccessManager *manager,
                   QString apiVersion = QString::fromLatin1(kAPIVersion),
                   QString clientName = QString::fromLatin1(kClientName),
                   int transferTimeoutMs = http::kTransferTimeoutMs);

    const QUrl &baseURL() const { return m_baseURL; }
    const QString &username() const { return m_username; }

    QCoro::Task<SubsonicPingResponse> ping() const;
    QCoro::Task<QList<SubsonicAlbum>> getAlbumList(QString type, int offset, int size) const;
    QCoro::Task<SubsonicAlbumDetail> getAlbum(QString id) const;
    QCoro::Task<QList<SubsonicPlaylist>> getPlaylists() const;
    // The playlist's songs.
    QCoro::Task<QList<SubsonicTrack>> getPlaylist(QString id) const;
    QCoro::Task<QList<SubsonicGenre>> getGenres() const;
    QCoro::Task<QList<SubsonicTrack>> getSongsByGenre(QString genre, int count, int offset) const;
    // Asks for up to `limit` artists, albums and songs.
    QCoro::Task<SubsonicSearchResult> search(QString query, int limit) const;
    QCoro::Task<SubsonicArtistDetail> getArtist(QString id) const;
    QCoro::Task<SubsonicTrack> getSong(QString id) const;
    // submission false: a now-playing notice; true: the play counts as listened.
    QCoro::Task<> scrobble(QString id, bool submission, std::optional<QDateTime> time = std::nullopt) const;

    // Signed URLs, built without a request. Each carries its own salt, so never key a cache
    // on one unchanged: http::strippingCredentials gives the stable form.
    QUrl streamURL(const QString &songID) const;
    QUrl coverArtURL(const QString &coverArtID) const;

private:
    // The body of an HTTP 200 answer, and the secrets its request carried or was made from
    // (the password, the token and the salt): none of them may leave in a server's message.
    struct Answer {
        QByteArray body;
        QStringList secrets;
    };

    // `secrets`, when given, receives the token and the salt the URL is signed with.
    QUrl buildURL(const QString &path, const Parameters &extra, QStringList *secrets = nullptr) const;
    // Performs the request. Takes the client by value so a call outlives the object it was made on.
    static QCoro::Task<Answer> request(SubsonicClient client, QString path, Parameters extra);
    template <typename Decode>
    auto fetch(const QString &path, Parameters extra, Decode decode) const
        -> QCoro::Task<std::invoke_result_t<Decode &, const subsonic::Payload &>>;

    QUrl m_baseURL;
    QString m_username;
    QString m_password;
    QPointer<QNetworkAccessManager> m_manager;
    QString m_apiVersion;
    QString m_clientName;
    int m_transferTimeoutMs;
};

} // namespace lunavo
