#include "UpdateChecker.h"

#include "core/Http.h"
#include "core/SettingsStore.h"
#include "core/Worker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>

namespace lunavo {

namespace {

std::optional<QString> stringField(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// The date of the last check as it is stored: in full, to the millisecond and with its zone, so
// that a date cut short (which would still read as a day) never counts.
std::optional<QDateTime> storedDate(const QString &text)
{
    static const QRegularExpression full(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(Z|[+-]\d{2}:\d{2})$)"));
    if (!full.match(text).hasMatch())
        return std::nullopt;
    const QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    return date.isValid() ? std::optional(date) : std::nullopt;
}

// Anything opened from the manifest goes to the browser, so only absolute https addresses count.
std::optional<QUrl> httpsField(const QJsonObject &object, const char *key)
{
    const auto text = stringField(object, key);
    if (!text)
        return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QString trimmedVersion(const std::optional<QString> &version) { return version ? version->trimmed() : QString(); }

} // namespace

std::optional<ReleaseManifest> ReleaseManifest::decode(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    auto appName = stringField(object, "appName");
    auto version = stringField(object, "version");
    auto tag = stringField(object, "tag");
    auto releaseDate = stringField(object, "releaseDate");
    auto downloadURL = httpsField(object, "downloadURL");
    auto pageURL = httpsField(object, "pageURL");
    if (!appName || !version || !tag || !releaseDate || !downloadURL || !pageURL)
        return std::nullopt;
    return ReleaseManifest{*appName, *version, *tag, *releaseDate, *downloadURL, *pageURL};
}

std::optional<ReleaseManifest> UpdateCheckState::downloadableRelease() const
{
    if (kind == Kind::updateAvailable || kind == Kind::informational)
        return manifest;
    return std::nullopt;
}

QString UpdateCheckState::kindName() const
{
    switch (kind) {
    case Kind::idle: return QStringLiteral("idle");
    case Kind::checking: return QStringLiteral("checking");
    case Kind::upToDate: return QStringLiteral("upToDate");
    case Kind::updateAvailable: return QStringLiteral("updateAvailable");
    case Kind::informational: return QStringLiteral("informational");
    case Kind::failed: return QStringLiteral("failed");
    }
    return {};
}

UpdateChecker::UpdateChecker(QUrl manifestURL, QNetworkAccessManager *network, std::optional<QString> currentVersion,
                             KeyValueStore &defaults, Clock &clock, QObject *parent)
    : QObject(parent), m_manifestURL(std::move(manifestURL)), m_network(network),
      m_currentVersion(std::move(currentVersion)), m_defaults(defaults), m_clock(clock)
{
    const QString key = QString::fromLatin1(kLastCheckDateKey);
    const auto reads = [](const QString &text) {
        return storedDate(text) ? SettingsStore::StoredReads::clean : SettingsStore::StoredReads::no;
    };
    if (const auto stored = SettingsStore::backedUpString(m_defaults, key, reads))
        m_lastCheckDate = storedDate(*stored);
}

UpdateChecker::~UpdateChecker() { m_token.cancel(); }

QCoro::Task<> UpdateChecker::checkForUpdates()
{
    if (m_state.kind == UpdateCheckState::Kind::checking)
        co_return;
    setState(UpdateCheckState::checking());

    QPointer<UpdateChecker> self(this);
    Clock &clock = m_clock;
    const CancelToken token = m_token;
    const qint64 start = clock.monotonicMs();
    std::optional<UpdateCheckState> result;
    try {
        result = co_await resolveUpdateState();
    } catch (...) {
        result.reset();
    }
    if (!self || token.isCancelled())
        co_return;
    // The checking state stays visible for a minimum time, so a fast answer does not flicker.
    const qint64 remaining = kMinimumVisibleCheckDurationMs - (clock.monotonicMs() - start);
    if (remaining > 0) {
        const bool slept = co_await sleepFor(clock, remaining, token);
        Q_UNUSED(slept);
        if (!self || token.isCancelled())
            co_return;
    }

    if (result) {
        const bool successful = result->kind != UpdateCheckState::Kind::failed;
        setState(*result);
        if (successful) {
            m_lastSuccessfulState = *result;
            Q_EMIT lastSuccessfulStateChanged();
        }
    } else {
        setState(UpdateCheckState::failed(kGenericFailure));
    }
    markLastCheckDate();
}

QCoro::Task<> UpdateChecker::checkForUpdatesIfNeeded()
{
    if (!shouldRunAutomaticCheck())
        co_return;
    co_await checkForUpdates();
}

bool UpdateChecker::shouldRunAutomaticCheck() const
{
    return !m_lastCheckDate || m_lastCheckDate->msecsTo(m_clock.now()) >= kAutomaticCheckIntervalMs;
}

QCoro::Task<UpdateCheckState> UpdateChecker::resolveUpdateState()
{
    QNetworkRequest request(cacheBustedManifestURL());
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Pragma", "no-cache");
    http::Options options;
    options.carriesCredentials = false;
    options.transferTimeoutMs = kRequestTimeoutMs;

    http::Response response = co_await http::send(m_network, request, options, m_token);
    if (!response.isSuccess())
        co_return UpdateCheckState::failed(QStringLiteral("Update check failed with HTTP %1.").arg(response.status));
    auto manifest = co_await decodeOnWorker(std::move(response.body), &ReleaseManifest::decode, m_token);
    if (!manifest)
        co_return UpdateCheckState::failed(kGenericFailure);
    const QString running = trimmedVersion(m_currentVersion);
    if (running.isEmpty())
        co_return UpdateCheckState::informational(std::move(*manifest));
    if (compareVersions(manifest->version, running) == std::strong_ordering::greater)
        co_return UpdateCheckState::updateAvailable(std::move(*manifest));
    co_return UpdateCheckState::upToDate(std::move(*manifest));
}

QUrl UpdateChecker::cacheBustedManifestURL() const
{
    if (!m_manifestURL.isValid())
        return m_manifestURL;
    auto items = http::queryItems(m_manifestURL);
    items.erase(std::remove_if(items.begin(), items.end(),
                               [](const auto &item) { return item.first == QLatin1String("check"); }),
                items.end());
    items.append({QStringLiteral("check"), QString::number(m_clock.now().toSecsSinceEpoch())});
    return http::withQuery(m_manifestURL, items);
}

QString UpdateChecker::currentVersionDisplay() const
{
    QString version = trimmedVersion(m_currentVersion);
    if (version.isEmpty())
        return QStringLiteral("Development");
    if (version.startsWith(QLatin1Char('v'), Qt::CaseInsensitive))
        version.remove(0, 1);
    return QLatin1Char('v') + version;
}

std::optional<ReleaseManifest> UpdateChecker::retainedDownloadableRelease() const
{
    if (m_state.kind == UpdateCheckState::Kind::checking)
        return m_lastSuccessfulState ? m_lastSuccessfulState->downloadableRelease() : std::nullopt;
    return m_state.downloadableRelease();
}

QList<qint64> UpdateChecker::versionParts(const QString &version)
{
    QString text = version.trimmed();
    if (text.startsWith(QLatin1Char('v'), Qt::CaseInsensitive))
        text.remove(0, 1);
    QList<qint64> parts;
    QString piece;
    auto flush = [&] {
        if (piece.isEmpty())
            return;
        bool ascii = true;
        for (const QChar c : piece)
            ascii = ascii && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        bool ok = false;
        const qint64 value = ascii ? piece.toLongLong(&ok) : 0;
        if (ok)
            parts.append(value);
        piece.clear();
    };
    for (const QChar c : text) {
        if (c.isNumber())
            piece.append(c);
        else
            flush();
    }
    flush();
    return parts;
}

std::strong_ordering UpdateChecker::compareVersions(const QString &lhs, const QString &rhs)
{
    const QList<qint64> a = versionParts(lhs);
    const QList<qint64> b = versionParts(rhs);
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const qint64 left = i < a.size() ? a[i] : 0;
        const qint64 right = i < b.size() ? b[i] : 0;
        if (left != right)
            return left <=> right;
    }
    return std::strong_ordering::equal;
}

void UpdateChecker::setState(UpdateCheckState state)
{
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

void UpdateChecker::markLastCheckDate()
{
    const QDateTime now = m_clock.now().toUTC();
    m_lastCheckDate = now;
    SettingsStore::setBackedUpString(m_defaults, QString::fromLatin1(kLastCheckDateKey),
                                     now.toString(Qt::ISODateWithMs));
    Q_EMIT lastCheckDateChanged();
}

} // namespace lunavo
