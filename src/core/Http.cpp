#include "Http.h"

#include "Worker.h"

#include "Errors.h"
#include "HugePages.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

using namespace Qt::StringLiterals;

namespace lunavo::http {

QByteArray Response::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

namespace {

NetworkError::Code transportCode(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError: return NetworkError::Code::cannotConnectToHost;
    case QNetworkReply::HostNotFoundError: return NetworkError::Code::cannotFindHost;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return NetworkError::Code::networkConnectionLost;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
    // A transfer time-out shows up as a cancelled operation; our own cancellation is
    // told apart by the token before we get here.
    case QNetworkReply::OperationCanceledError: return NetworkError::Code::timedOut;
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::UnknownNetworkError:
        return error == QNetworkReply::SslHandshakeFailedError ? NetworkError::Code::secureConnectionFailed
                                                               : NetworkError::Code::unknown;
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError: return NetworkError::Code::badURL;
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError: return NetworkError::Code::badServerResponse;
    default: return NetworkError::Code::unknown;
    }
}

// HTTP-level errors (4xx/5xx) are answers, not transport failures. Qt files most of them
// under its content and server ranges, but reports 400 and 418 as an invalid operation and
// 407 as a proxy error.
bool isHttpLevelError(QNetworkReply::NetworkError error, const QVariant &status)
{
    if (!status.isValid())
        return false;
    const int code = int(error);
    if ((code >= 201 && code <= 299) || (code >= 401 && code <= 499))
        return true;
    return status.toInt() >= 400
        && (error == QNetworkReply::ProtocolInvalidOperationError
            || error == QNetworkReply::ProxyAuthenticationRequiredError);
}

// A 3xx answer whose redirect we do not follow (to another origin, or without a usable
// Location) is still the server's answer: the caller maps its status.
bool isUnfollowedRedirect(QNetworkReply::NetworkError error, const QVariant &status)
{
    const int code = status.toInt();
    return (error == QNetworkReply::InsecureRedirectError || error == QNetworkReply::ProtocolUnknownError)
        && status.isValid() && code >= 300 && code <= 399;
}

bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

QByteArray percentEncode(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() * 3);
    static const char hex[] = "0123456789ABCDEF";
    for (char c : utf8) {
        if (isUnreserved(c)) {
            out.append(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out.append('%');
            out.append(hex[byte >> 4]);
            out.append(hex[byte & 0xF]);
        }
    }
    return out;
}

} // namespace

bool redirectKeepsCredentials(const QUrl &from, const QUrl &to)
{
    const QString fromScheme = from.scheme().toLower();
    const QString toScheme = to.scheme().toLower();
    const auto isWeb = [](const QString &scheme) { return scheme == "http"_L1 || scheme == "https"_L1; };
    if (!isWeb(fromScheme) || !isWeb(toScheme) || from.host().isEmpty()
        || from.host().compare(to.host(), Qt::CaseInsensitive) != 0)
        return false;
    const auto portOf
        = [](const QUrl &url, const QString &scheme) { return url.port(scheme == "https"_L1 ? 443 : 80); };
    const int fromPort = portOf(from, fromScheme);
    const int toPort = portOf(to, toScheme);
    if (fromScheme == toScheme)
        return fromPort == toPort;
    // An upgrade to https, as reverse proxies answer: on the same port, or from 80 to 443.
    return fromScheme == "http"_L1 && (toPort == fromPort || (fromPort == 80 && toPort == 443));
}

namespace {

constexpr int kMaximumRedirects = 20;

// The method a followed redirect uses: a 303 turns anything but HEAD into GET, and a
// 301 or 302 turns POST into GET, as browsers do; 307 and 308 keep the method.
QByteArray methodAfterRedirect(const QByteArray &method, int status)
{
    if (status == 303 && method != "HEAD")
        return "GET";
    if ((status == 301 || status == 302) && method == "POST")
        return "GET";
    return method;
}

} // namespace

namespace {

// The largest answer the network thread writes into one shared buffer.
constexpr qint64 kLargestSharedBody = qint64(1) << 30;
// Smaller answers are copied out on the main thread: it costs less than the hand-over.
constexpr qint64 kSmallestBodyCopiedOnWorker = qint64(256) << 10;

} // namespace

bool requestCarriesCredentials(const QNetworkRequest &request)
{
    if (request.hasRawHeader("X-Plex-Token") || request.hasRawHeader("Authorization"))
        return true;
    const QUrl url = request.url();
    if (!url.password().isEmpty())
        return true;
    for (const auto &[name, value] : queryItems(url))
        if (isCredentialQueryItem(name))
            return true;
    return false;
}

QCoro::Task<Response> send(QNetworkAccessManager *manager, QNetworkRequest request, Options options, CancelToken token)
{
    token.throwIfCancelled();
    if (!request.url().isValid() || request.url().host().isEmpty())
        throw NetworkError(NetworkError::Code::badURL);
    // A secret in the request keeps it on the credential path, however the caller marked it.
    options.carriesCredentials = options.carriesCredentials || requestCarriesCredentials(request);
    request.setTransferTimeout(options.transferTimeoutMs);
    // Requests with credentials follow their redirects here, one hop at a time, so that
    // each hop is checked against the address it leaves.
    request.setAttribute(QNetworkRequest::MaximumDownloadBufferSizeAttribute, kLargestSharedBody);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         options.carriesCredentials ? QNetworkRequest::ManualRedirectPolicy
                                                    : QNetworkRequest::NoLessSafeRedirectPolicy);

    QByteArray method = options.method;
    QByteArray body = options.body;
    for (int hop = 0;; ++hop) {
        QNetworkReply *reply = nullptr;
        if (body.isEmpty() && (method == "GET" || method == "DELETE" || method == "HEAD"))
            reply = manager->sendCustomRequest(request, method);
        else
            reply = manager->sendCustomRequest(request, method, body);
        std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply,
                                                                        [](QNetworkReply *r) { r->deleteLater(); });
        token.track(reply);

        if (!reply->isFinished())
            co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));

        if (token.isCancelled())
            throw NetworkError(NetworkError::Code::cancelled);

        const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QNetworkReply::NetworkError error = reply->error();
        if (error != QNetworkReply::NoError && !isHttpLevelError(error, statusAttribute)
            && !isUnfollowedRedirect(error, statusAttribute))
            throw NetworkError(transportCode(error));
        if (!statusAttribute.isValid())
            throw NetworkError(NetworkError::Code::badServerResponse);

        const int status = statusAttribute.toInt();
        if (options.carriesCredentials && status >= 300 && status <= 399 && status != 304) {
            const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
            const QUrl target = location.isEmpty() ? QUrl() : request.url().resolved(location);
            if (target.isValid() && redirectKeepsCredentials(request.url(), target)) {
                if (hop + 1 >= kMaximumRedirects)
                    throw NetworkError(NetworkError::Code::badServerResponse);
                method = methodAfterRedirect(method, status);
                if (method == "GET" || method == "HEAD") {
                    body.clear();
                    request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
                }
                request.setUrl(target);
                continue;
            }
        }

        Response response;
        response.status = status;
        // An answer of known length is written by the network thread straight into one shared
        // buffer; a large one is copied out on a worker, so the main thread never touches its pages.
        for (const auto &pair : reply->rawHeaderPairs())
            response.headers.append({pair.first, pair.second});
        auto shared = reply->attribute(QNetworkRequest::DownloadBufferAttribute).value<QSharedPointer<char>>();
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (shared && length >= kSmallestBodyCopiedOnWorker && reply->bytesAvailable() == length) {
            auto copy
                = [shared, length] { return copyOfLargeBuffer(shared.data(), qsizetype(length), kAnswerSpareBytes); };
            response.body = co_await onWorker(Pool::worker, std::move(copy));
            // The reply is done with (this runs from the worker's hand-back, not inside one of its signals), and
            // its buffer is as large as the answer: unmapping tens of megabytes takes the main thread
            // milliseconds, so the last reference goes to the worker pool.
            delete owner.release();
            releaseOnWorker(std::move(shared));
        } else {
            response.body = reply->readAll();
        }
        co_return response;
    }
}

QString encodeQuery(const QList<std::pair<QString, QString>> &items)
{
    QByteArray out;
    for (const auto &[name, value] : items) {
        if (!out.isEmpty())
            out.append('&');
        out.append(percentEncode(name));
        out.append('=');
        out.append(percentEncode(value));
    }
    return QString::fromLatin1(out);
}

QUrl withQuery(QUrl url, const QList<std::pair<QString, QString>> &items)
{
    if (items.isEmpty()) {
        url.setQuery(QString());
        return url;
    }
    url.setQuery(encodeQuery(items), QUrl::StrictMode);
    return url;
}

QList<std::pair<QString, QString>> queryItems(const QUrl &url)
{
    QList<std::pair<QString, QString>> items;
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    if (query.isEmpty())
        return items;
    for (const QByteArray &part : query.split('&')) {
        if (part.isEmpty())
            continue;
        const qsizetype eq = part.indexOf('=');
        const QByteArray name = eq < 0 ? part : part.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
        items.append({QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                      QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return items;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(-1) == b.port(-1);
}

bool isCredentialQueryItem(const QString &name)
{
    return name.compare("X-Plex-Token"_L1, Qt::CaseInsensitive) == 0 || name == "u"_L1 || name == "t"_L1
        || name == "s"_L1 || name == "p"_L1;
}

namespace {
// Rewrites the raw query parts, keeping everything else byte for byte.
template <typename Fn>
QUrl rewriteQuery(const QUrl &url, Fn keepOrReplace)
{
    if (!url.hasQuery())
        return url;
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray out;
    bool changed = false;
    for (const QByteArray &part : query.split('&')) {
        const qsizetype eq = part.indexOf('=');
        const QByteArray rawName = eq < 0 ? part : part.left(eq);
        const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(rawName));
        std::optional<QByteArray> replaced = part;
        if (isCredentialQueryItem(name)) {
            replaced = keepOrReplace(rawName);
            changed = true;
        }
        if (!replaced)
            continue;
        if (!out.isEmpty())
            out.append('&');
        out.append(*replaced);
    }
    if (!changed)
        return url;
    QUrl result = url;
    if (out.isEmpty())
        result.setQuery(QString());
    else
        result.setQuery(QString::fromLatin1(out), QUrl::StrictMode);
    return result;
}
} // namespace

namespace {
// The query parts of `query` that are not credentials, joined again; nullopt when nothing was dropped.
std::optional<QString> withoutCredentialItems(QStringView query)
{
    QString kept;
    bool changed = false;
    for (const QStringView part : query.tokenize(u'&')) {
        const qsizetype eq = part.indexOf(u'=');
        const QStringView rawName = eq < 0 ? part : part.first(eq);
        const QString name = rawName.contains(u'%')
            ? QString::fromUtf8(QByteArray::fromPercentEncoding(rawName.toLatin1()))
            : rawName.toString();
        if (isCredentialQueryItem(name)) {
            changed = true;
            continue;
        }
        if (!kept.isEmpty())
            kept.append(u'&');
        kept.append(part);
    }
    if (!changed)
        return std::nullopt;
    return kept;
}

// `text` with the credential items after its first '?' removed (and the '?' with them when none is left).
QString strippingQueryPart(QStringView text)
{
    const qsizetype mark = text.indexOf(u'?');
    if (mark < 0)
        return text.toString();
    const std::optional<QString> kept = withoutCredentialItems(text.sliced(mark + 1));
    if (!kept)
        return text.toString();
    QString result = text.first(mark).toString();
    if (!kept->isEmpty())
        result += u'?' + *kept;
    return result;
}
} // namespace

QString strippingCredentials(const QString &encodedURL)
{
    // The query ends at the first '#'; a '?' inside the fragment belongs to the fragment. A fragment that carries
    // its own query items (client-side routes do) loses its credentials as well, so a second save changes nothing.
    const qsizetype hash = encodedURL.indexOf(u'#');
    const QStringView whole(encodedURL);
    if (hash < 0)
        return encodedURL.contains(u'?') ? strippingQueryPart(whole) : encodedURL;
    return strippingQueryPart(whole.first(hash)) + u'#' + strippingQueryPart(whole.sliced(hash + 1));
}

namespace {
inline unsigned codeOf(QChar c) { return c.unicode(); }
inline unsigned codeOf(char c) { return static_cast<unsigned char>(c); }

template <typename Text>
bool absoluteURLText(const Text &text)
{
    // 1: may appear anywhere after the scheme; 2: may also appear in the scheme; 4: hex digit.
    static constexpr auto table = [] {
        std::array<unsigned char, 128> t{};
        for (char c = 'a'; c <= 'z'; ++c)
            t[size_t(c)] = 1 | 2;
        for (char c = 'A'; c <= 'Z'; ++c)
            t[size_t(c)] = 1 | 2;
        for (char c = '0'; c <= '9'; ++c)
            t[size_t(c)] = 1 | 2 | 4;
        for (char c = 'a'; c <= 'f'; ++c)
            t[size_t(c)] |= 4;
        for (char c = 'A'; c <= 'F'; ++c)
            t[size_t(c)] |= 4;
        for (char c : std::string_view("-._~:/?#[]@!$&'()*+,;="))
            t[size_t(c)] |= 1;
        for (char c : std::string_view("+-."))
            t[size_t(c)] |= 2;
        return t;
    }();
    const auto flags = [&](size_t i) -> unsigned char {
        const unsigned c = codeOf(text[i]);
        return c < 128 ? table[c] : 0;
    };
    const size_t size = size_t(text.size());
    size_t colon = 0;
    while (colon < size && codeOf(text[colon]) != ':')
        ++colon;
    const unsigned first = size ? codeOf(text[0]) : 0;
    const bool startsWithLetter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
    if (colon == 0 || colon == size || !startsWithLetter)
        return false;
    for (size_t i = 1; i < colon; ++i)
        if (!(flags(i) & 2))
            return false;
    for (size_t i = colon + 1; i < size; ++i) {
        if (flags(i) & 1)
            continue;
        if (codeOf(text[i]) == '%' && i + 2 < size && (flags(i + 1) & 4) && (flags(i + 2) & 4)) {
            i += 2;
            continue;
        }
        return false;
    }
    return true;
}
} // namespace

bool isAbsoluteURLText(QStringView text) { return absoluteURLText(text); }
bool isAbsoluteURLText(std::string_view utf8) { return absoluteURLText(utf8); }

QUrl strippingCredentials(const QUrl &url)
{
    QUrl result = rewriteQuery(url, [](const QByteArray &) -> std::optional<QByteArray> { return std::nullopt; });
    if (result.hasFragment()) {
        const QString fragment = result.fragment(QUrl::FullyEncoded);
        const QString kept = strippingQueryPart(fragment);
        if (kept.size() != fragment.size())
            result.setFragment(kept, QUrl::StrictMode);
    }
    return result;
}

QString withoutUserInfo(const QString &address)
{
    const qsizetype schemeEnd = address.indexOf("://"_L1);
    const qsizetype start = schemeEnd < 0 ? 0 : schemeEnd + 3;
    qsizetype end = start;
    while (end < address.size() && address[end] != u'/' && address[end] != u'?' && address[end] != u'#')
        ++end;
    if (end == start)
        return address;
    const qsizetype at = address.lastIndexOf(u'@', end - 1);
    if (at < start)
        return address;
    return address.left(start) + address.mid(at + 1);
}

QString redactedURLString(const QUrl &url)
{
    const QUrl redacted = rewriteQuery(url, [](const QByteArray &rawName) -> std::optional<QByteArray> {
        return rawName + "=%3Credacted%3E";
    });
    return redacted.toString(QUrl::FullyEncoded | QUrl::RemoveUserInfo).replace("%3Credacted%3E"_L1, "<redacted>"_L1);
}

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The value of the `digits` hex digits at `at`, or -1.
int hexAt(const QByteArray &text, qsizetype at, int digits)
{
    if (at + digits > text.size())
        return -1;
    int value = 0;
    for (int i = 0; i < digits; ++i) {
        const int digit = hexValue(text.at(at + i));
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Adds to `ends` where the UTF-8 bytes `utf8` from index `i` on end when they stand at `at`,
// each as it is or as "%XX" ("%" itself may stand either way, so both are tried).
void bytesEndAt(const QByteArray &text, qsizetype at, const QByteArray &utf8, qsizetype i, std::vector<qsizetype> &ends)
{
    if (i == utf8.size()) {
        ends.push_back(at);
        return;
    }
    if (at >= text.size())
        return;
    const auto byte = static_cast<unsigned char>(utf8.at(i));
    if (static_cast<unsigned char>(text.at(at)) == byte)
        bytesEndAt(text, at + 1, utf8, i + 1, ends);
    if (text.at(at) == '%' && hexAt(text, at + 1, 2) == byte)
        bytesEndAt(text, at + 3, utf8, i + 1, ends);
}

// Where the JSON string escape of `codePoint` at `at` ends; -1 when none stands there.
qsizetype escapeEndsAt(const QByteArray &text, qsizetype at, char32_t codePoint)
{
    if (at + 1 >= text.size() || text.at(at) != '\\')
        return -1;
    char shortForm = 0;
    switch (codePoint) {
    case U'/': shortForm = '/'; break;
    case U'"': shortForm = '"'; break;
    case U'\\': shortForm = '\\'; break;
    case U'\b': shortForm = 'b'; break;
    case U'\f': shortForm = 'f'; break;
    case U'\n': shortForm = 'n'; break;
    case U'\r': shortForm = 'r'; break;
    case U'\t': shortForm = 't'; break;
    default: break;
    }
    if (shortForm && text.at(at + 1) == shortForm)
        return at + 2;
    if (text.at(at + 1) != 'u')
        return -1;
    if (codePoint < 0x10000)
        return hexAt(text, at + 2, 4) == int(codePoint) ? at + 6 : -1;
    const int high = int(0xD800 + ((codePoint - 0x10000) >> 10));
    const int low = int(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    if (hexAt(text, at + 2, 4) != high || at + 7 >= text.size() || text.at(at + 6) != '\\' || text.at(at + 7) != 'u'
        || hexAt(text, at + 8, 4) != low)
        return -1;
    return at + 12;
}

// One character of a secret, with its UTF-8 bytes worked out once.
struct SecretCharacter {
    char32_t codePoint = 0;
    QByteArray utf8;
};

// Where the longest form of the secret `characters` that stands at `at` ends; -1 when none does.
// Each character may stand in several forms of different lengths: every place a form of the
// characters so far can end is carried along once, so a secret of many backslashes costs no more
// than a few passes over its own length.
qsizetype secretEndsAt(const QByteArray &text, qsizetype at, const QList<SecretCharacter> &characters,
                       std::vector<qsizetype> &ends, std::vector<qsizetype> &nextEnds)
{
    ends.assign(1, at);
    for (const SecretCharacter &character : characters) {
        nextEnds.clear();
        for (const qsizetype from : ends) {
            if (const qsizetype escaped = escapeEndsAt(text, from, character.codePoint); escaped >= 0)
                nextEnds.push_back(escaped);
            bytesEndAt(text, from, character.utf8, 0, nextEnds);
            // A form-encoded query writes a space as "+".
            if (character.codePoint == U' ' && from < text.size() && text.at(from) == '+')
                nextEnds.push_back(from + 1);
        }
        if (nextEnds.empty())
            return -1;
        std::sort(nextEnds.begin(), nextEnds.end());
        nextEnds.erase(std::unique(nextEnds.begin(), nextEnds.end()), nextEnds.end());
        std::swap(ends, nextEnds);
    }
    return ends.back();
}

} // namespace

QByteArray blottingSecrets(const QByteArray &text, const QStringList &secrets)
{
    QByteArray blotted = text;
    std::vector<qsizetype> ends;
    std::vector<qsizetype> nextEnds;
    for (const QString &secret : secrets) {
        if (secret.isEmpty())
            continue;
        QList<SecretCharacter> characters;
        for (const uint codePoint : secret.toUcs4()) {
            const char32_t character = char32_t(codePoint);
            characters.append({character, QString::fromUcs4(&character, 1).toUtf8()});
        }
        // Every form of the secret begins with its first byte, a "%", a backslash or (for a space)
        // a "+": other places are passed by at once.
        const char first = characters.first().utf8.at(0);
        const char plus = characters.first().codePoint == U' ' ? '+' : first;
        QByteArray out;
        qsizetype copiedTo = 0;
        for (qsizetype at = 0; at < blotted.size();) {
            const char c = blotted.at(at);
            if (c != first && c != plus && c != '%' && c != '\\') {
                ++at;
                continue;
            }
            const qsizetype end = secretEndsAt(blotted, at, characters, ends, nextEnds);
            if (end > at) {
                out.append(blotted.constData() + copiedTo, at - copiedTo);
                out.append("<redacted>");
                copiedTo = at = end;
            } else {
                ++at;
            }
        }
        if (copiedTo > 0) {
            out.append(blotted.constData() + copiedTo, blotted.size() - copiedTo);
            blotted = std::move(out);
        }
    }
    return blotted;
}

} // namespace lunavo::http
