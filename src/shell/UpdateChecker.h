#pragma once

#include "app/AppState.h"
#include "core/CancelToken.h"
#include "core/Clock.h"
#include "core/KeyValueStore.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QUrl>
#include <compare>
#include <optional>

class QNetworkAccessManager;

namespace lunavo {

// The decoded release manifest.
struct ReleaseManifest {
    QString appName;
    QString version;
    QString tag;
    QString releaseDate;
    QUrl downloadURL;
    QUrl pageURL;
    bool operator==(const ReleaseManifest &) const = default;

    // The manifest in `body`, or none when it is not JSON, lacks a key, has a key of the wrong
    // type, or names a download or page address that is not an absolute https URL.
    static std::optional<ReleaseManifest> decode(const QByteArray &body);
};

struct UpdateCheckState {
    enum class Kind { idle, checking, upToDate, updateAvailable, informational, failed };

    Kind kind = Kind::idle;
    std::optional<ReleaseManifest> manifest; // upToDate, updateAvailable, informational
    QString message; // failed
    bool operator==(const UpdateCheckState &) const = default;

    static UpdateCheckState idle() { return {}; }
    static UpdateCheckState checking() { return make(Kind::checking, std::nullopt, {}); }
    static UpdateCheckState upToDate(ReleaseManifest m) { return make(Kind::upToDate, std::move(m), {}); }
    static UpdateCheckState updateAvailable(ReleaseManifest m) { return make(Kind::updateAvailable, std::move(m), {}); }
    static UpdateCheckState informational(ReleaseManifest m) { return make(Kind::informational, std::move(m), {}); }
    static UpdateCheckState failed(QString text) { return make(Kind::failed, std::nullopt, std::move(text)); }

    // The release that can be downloaded: the manifest of updateAvailable and informational.
    std::optional<ReleaseManifest> downloadableRelease() const;
    // "idle", "checking", "upToDate", ...
    QString kindName() const;

private:
    static UpdateCheckState make(Kind kind, std::optional<ReleaseManifest> manifest, QString message)
    {
        UpdateCheckState s;
        s.kind = kind;
        s.manifest = std::move(manifest);
        s.message = std::move(message);
        return s;
    }
};

// Learns whether a newer release exists: fetches the release manifest, compares its version
// with the running one and publishes the outcome. Main thread only.
class UpdateChecker : public QObject, public UpdateChecking {
    Q_OBJECT
    Q_PROPERTY(QString stateName READ stateName NOTIFY stateChanged)
    Q_PROPERTY(bool hasDownloadableRelease READ hasDownloadableRelease NOTIFY stateChanged)
    Q_PROPERTY(QString currentVersionDisplay READ currentVersionDisplay CONSTANT)
public:
    static constexpr const char *kLastCheckDateKey = "app.updateChecker.lastCheckDate";
    static constexpr qint64 kAutomaticCheckIntervalMs = 86'400'000;
    static constexpr qint64 kMinimumVisibleCheckDurationMs = 600;
    static constexpr int kRequestTimeoutMs = 30'000;
    static inline const QString kGenericFailure = QStringLiteral("Could not check for updates. Please try again.");

    // `currentVersion` is the running release's version; none (or blank) for a development build.
    UpdateChecker(QUrl manifestURL, QNetworkAccessManager *network, std::optional<QString> currentVersion,
                  KeyValueStore &defaults, Clock &clock, QObject *parent = nullptr);
    ~UpdateChecker() override;

    const UpdateCheckState &state() const { return m_state; }
    const std::optional<UpdateCheckState> &lastSuccessfulState() const { return m_lastSuccessfulState; }
    const std::optional<QDateTime> &lastCheckDate() const { return m_lastCheckDate; }

    // Runs one check; returns when it has finished, or at once when one is already running.
    QCoro::Task<> checkForUpdates() override;
    // The launch check: runs only when the last check is missing or at least 24 hours old.
    QCoro::Task<> checkForUpdatesIfNeeded() override;
    bool shouldRunAutomaticCheck() const;

    const std::optional<QString> &currentVersion() const { return m_currentVersion; }
    QString currentVersionDisplay() const;
    std::optional<ReleaseManifest> retainedDownloadableRelease() const;
    bool hasDownloadableRelease() const { return retainedDownloadableRelease().has_value(); }
    QString stateName() const { return m_state.kindName(); }

    static std::strong_ordering compareVersions(const QString &lhs, const QString &rhs);
    static QList<qint64> versionParts(const QString &version);

    // The manifest address with exactly one "check" item holding the current time in seconds.
    QUrl cacheBustedManifestURL() const;

Q_SIGNALS:
    void stateChanged();
    void lastSuccessfulStateChanged();
    void lastCheckDateChanged();

private:
    QCoro::Task<UpdateCheckState> resolveUpdateState();
    void setState(UpdateCheckState state);
    void markLastCheckDate();

    QUrl m_manifestURL;
    QNetworkAccessManager *m_network;
    std::optional<QString> m_currentVersion;
    KeyValueStore &m_defaults;
    Clock &m_clock;
    CancelToken m_token;
    UpdateCheckState m_state;
    std::optional<UpdateCheckState> m_lastSuccessfulState;
    std::optional<QDateTime> m_lastCheckDate;
};

} // namespace lunavo
