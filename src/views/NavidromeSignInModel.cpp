#include "NavidromeSignInModel.h"

#include "SettingsViewStores.h"
#include "core/Errors.h"
#include "core/Task.h"
#include "navidrome/NavidromeService.h"

namespace lunavo {

namespace {
QCoro::Task<> runSignInAttempt(QPointer<NavidromeSignInModel> form, QPointer<SettingsViewStores> stores,
                               std::function<bool()> isCurrent, NavidromeServerConfig config, QString password,
                               std::function<QCoro::Task<>(NavidromeServerConfig, QString, std::optional<QString>)> finish)
{
    std::optional<QString> error;
    try {
        if (!stores)
            co_return;
        auto check = stores->verifyNavidromeConnection(config, password);
        co_await std::move(check);
    } catch (const std::exception &failure) {
        error = describeError(failure);
    }
    // Left with "Back", overtaken by another source, or the form is gone: nothing is applied.
    if (!form || !stores || !isCurrent())
        co_return;
    auto finishing = finish(std::move(config), std::move(password), std::move(error));
    co_await std::move(finishing);
}
} // namespace

NavidromeSignInModel::NavidromeSignInModel(SettingsViewStores *stores, const NavidromeServerConfig &initialConfig,
                                           QObject *parent)
    : QObject(parent)
    , m_stores(stores)
    , m_serverName(initialConfig.name)
    , m_serverURL(initialConfig.url)
    , m_username(initialConfig.username)
    , m_publicURL(initialConfig.publicUrl.value_or(QString()))
{
}

void NavidromeSignInModel::setField(QString &field, const QString &text)
{
    if (field == text)
        return;
    field = text;
    Q_EMIT fieldsChanged();
}

void NavidromeSignInModel::setServerName(const QString &text) { setField(m_serverName, text); }
void NavidromeSignInModel::setServerURL(const QString &text) { setField(m_serverURL, text); }
void NavidromeSignInModel::setUsername(const QString &text) { setField(m_username, text); }
void NavidromeSignInModel::setPublicURL(const QString &text) { setField(m_publicURL, text); }
void NavidromeSignInModel::setPassword(const QString &text) { setField(m_password, text); }

bool NavidromeSignInModel::isValid() const
{
    return !m_serverName.trimmed().isEmpty() && !m_serverURL.trimmed().isEmpty() && !m_username.trimmed().isEmpty()
        && !m_password.isEmpty();
}

void NavidromeSignInModel::connectToServer()
{
    if (!isValid() || m_isConnecting)
        return;
    m_errorMessage.reset();
    const QString url = m_serverURL.trimmed();
    // An absolute http or https address with a host, without user:password@.
    if (!NavidromeService::parseServerURL(url)) {
        m_errorMessage = NavidromeService::kInvalidServerURLMessage;
        Q_EMIT stateChanged();
        return;
    }
    NavidromeServerConfig config;
    config.name = m_serverName.trimmed();
    config.url = url;
    config.username = m_username.trimmed();
    const QString publicURL = m_publicURL.trimmed();
    if (!publicURL.isEmpty())
        config.publicUrl = publicURL;
    // The password of this press is the one checked and, when it passes, the one stored.
    const QString password = m_password;
    m_isConnecting = true;
    const quint64 attempt = ++m_attempt;
    Q_EMIT stateChanged();

    QPointer<NavidromeSignInModel> self(this);
    auto isCurrent = [self, attempt] { return self && self->m_attempt == attempt; };
    // Called only while the form lives (runSignInAttempt checks).
    auto finish = [self](NavidromeServerConfig checked, QString checkedPassword, std::optional<QString> error) {
        return self->finishAttempt(std::move(checked), std::move(checkedPassword), std::move(error));
    };
    spawn(PlexLog::LogCategory::library, QStringLiteral("Navidrome sign-in"),
          [self, stores = m_stores, isCurrent, config, password, finish]() {
              return runSignInAttempt(self, stores, isCurrent, config, password, finish);
          });
}

QCoro::Task<> NavidromeSignInModel::finishAttempt(NavidromeServerConfig config, QString password,
                                                  std::optional<QString> error)
{
    QPointer<NavidromeSignInModel> self(this);
    if (!error && m_stores) {
        // Applying (the keyring, then the switch of source) is this attempt's own change, not
        // one that overtakes it.
        m_isApplying = true;
        auto applying = m_stores->configureNavidrome(std::move(config), std::move(password));
        error = co_await std::move(applying);
        if (!self)
            co_return;
        m_isApplying = false;
    }
    endAttempt(std::move(error));
}

void NavidromeSignInModel::endAttempt(std::optional<QString> error)
{
    m_isConnecting = false;
    m_errorMessage = std::move(error);
    // A failed check keeps every field, the password included, for the user to correct.
    if (!m_errorMessage) {
        m_password.clear();
        Q_EMIT passwordCleared();
        Q_EMIT fieldsChanged();
    }
    Q_EMIT stateChanged();
    if (!m_errorMessage)
        Q_EMIT connected();
}

void NavidromeSignInModel::abandonAttempt()
{
    if (!m_isConnecting || m_isApplying)
        return;
    ++m_attempt;
    m_isConnecting = false;
    m_password.clear();
    Q_EMIT passwordCleared();
    Q_EMIT fieldsChanged();
    Q_EMIT stateChanged();
}

void NavidromeSignInModel::back()
{
    abandonAttempt();
    Q_EMIT backRequested();
}

} // namespace lunavo
