#pragma once

#include "CancelToken.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <string_view>
#include <type_traits>
#include <utility>

class QNetworkAccessManager;

namespace lunavo::http {

constexpr int kTransferTimeoutMs = 60'000;

struct Response {
    int status = 0; // HTTP status code
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;

    bool isSuccess() const { return status >= 200 && status <= 299; }
    QByteArray header(const QByteArray &name) const;
};

struct Options {
    // Declared so that Options is not an aggregate: g++ 12 destroys an aggregate temporary
    // (`{}`, `Options{}`, the default argument) passed to a coroutine inside `co_await` twice.
    Options() = default;

    QByteArray method = "GET";
    QByteArray body;
    // Requests that carry a credential follow a redirect only when it keeps the credential
    // at home (see redirectKeepsCredentials); any other redirect is returned as the answer.
    // A request with a credential of its own (see requestCarriesCredentials) is one whatever
    // this says.
    bool carriesCredentials = true;
    int transferTimeoutMs = kTransferTimeoutMs;
};
static_assert(!std::is_aggregate_v<Options>);

// True when a request with credentials may follow a redirect from `from` to `to`: the same
// host, and either the same scheme and port or an upgrade from http to https on the same
// port or from port 80 to 443. Another host, another port or https to http is refused.
bool redirectKeepsCredentials(const QUrl &from, const QUrl &to);

// True for a request that carries a secret: an "X-Plex-Token" or "Authorization" header, a
// credential query item, or a password in its address.
bool requestCarriesCredentials(const QNetworkRequest &request);

// Sends `request` and waits for the whole answer. Any HTTP answer (2xx to 5xx) is returned
// with its status; callers map statuses to their own errors. A transport failure, a
// time-out or a server that goes away mid-answer throws NetworkError; cancelling `token`
// aborts the request and throws NetworkError(cancelled).
QCoro::Task<Response> send(QNetworkAccessManager *manager, QNetworkRequest request, Options options = {},
                           CancelToken token = CancelToken());

// Percent-encodes every byte outside the unreserved set, so "+", "&", "=", "#", "%" and
// spaces survive as data. Items keep their order.
QString encodeQuery(const QList<std::pair<QString, QString>> &items);
// Replaces `url`'s query by `items`, encoded as above.
QUrl withQuery(QUrl url, const QList<std::pair<QString, QString>> &items);
// Query items of `url`, decoded, in order.
QList<std::pair<QString, QString>> queryItems(const QUrl &url);

// True when both have the same scheme and host (any case) and port.
bool sameOrigin(const QUrl &a, const QUrl &b);
// True for the query items that carry credentials: "X-Plex-Token" (any case) and the
// Subsonic "u", "t", "s", "p".
bool isCredentialQueryItem(const QString &name);
// `url` without its credential query items (other items unchanged, in order).
QUrl strippingCredentials(const QUrl &url);
// The same on a URL's encoded text, without parsing it into a QUrl.
QString strippingCredentials(const QString &encodedURL);
// True for the encoded text of an absolute URL: a scheme, ":", and only characters a URL
// may hold (percent escapes complete).
bool isAbsoluteURLText(QStringView text);
bool isAbsoluteURLText(std::string_view utf8);
// `address` (a URL as typed, which need not parse) without the "user:password@" part of its
// authority; unchanged when it has none.
QString withoutUserInfo(const QString &address);
// The text to print for `url`: credential values replaced by "<redacted>".
QString redactedURLString(const QUrl &url);
// `text` with every appearance of each of `secrets` replaced by "<redacted>", in every form a
// body may echo it: as it is, percent-encoded (hex digits of either case), form-encoded (a space
// as "+") or escaped as in a JSON string ("\/", "\uXXXX"), any of these for each of its
// characters. Letters must match in case: a password "wrong" leaves "Wrong username" alone.
QByteArray blottingSecrets(const QByteArray &text, const QStringList &secrets);

} // namespace lunavo::http
