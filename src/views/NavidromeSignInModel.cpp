#include "NavidromeSignInModel.h"

#include "SettingsViewStores.h"
#include "core/Errors.h"
#include "core/Task.h"
#include "navidrome/NavidromeService.h"

namespace lunavo {

namespace {
// One attempt: the check, then, when it passes, the configuration is applied. It belongs to no
// form: a form left with "Back" or closed meanwhile still has its configuration applied. Only a
// source chosen elsewhere in the meantime (not Navidrome) overtakes it. The form, while it lives
// and has not been overtaken, hears how the attempt ended.
QCoro::Task<> runSignInAttempt(QPointer<NavidromeSignInModel> form, quint64 generation,
                               QPointer<SettingsViewStores> stores, NavidromeServerConfig config, QString password)
{
    if (!stores)
        co_return;
    const ActiveMediaSource sourceAtStart = stores->settings().mediaSource;
    std::optional<QString> error;
    try {
        auto check = stores->verifyNavidromeConnection(config, password);
        co_await std::move(check);
    } catch (const std::exception &failure) {
        error = describeError(failure);
    }
    if (!stores)
        co_return;
    if (!error) {
        const ActiveMediaSource source = stores->settings().mediaSource;
        if (source != sourceAtStart && source != ActiveMediaSource::navidrome)
            co_return;
        auto applying = stores->configureNavidrome(std::move(config), std::move(password));
        error = co_await std::move(applying);
    }
    if (form)
        form->attemptEnded(generation, std::move(error));
}
} // namespace

NavidromeSignInModel::NavidromeSignInModel(SettingsViewStores *stores, const NavidromeServerConfig &initialConfig,
                                           QObject *parent)
    : QObject(parent), m_stores(stores), m_serverName(initialConfig.name), m_serverURL(initialConfig.url),
      m_username(initialConfig.username), m_publicURL(initialConfig.publicUrl.value_or(QString()))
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
    if (!isValid())
        return;
    m_errorMessage.reset();
    const QString url = m_serverURL.trimmed();
    // An absolute http or https address with a host, without user:password@.
    if (!NavidromeService::parseServerURL(url)) {
        m_errorMessage = NavidromeService::kInvalidServerURLMessage;
        m_isConnecting = false;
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
    Q_EMIT stateChanged();

    // A second press while one attempt runs starts its own, with the values of that press.
    spawn(lcNavidrome(), QStringLiteral("Navidrome sign-in"),
          [form = QPointer<NavidromeSignInModel>(this), generation = m_generation, stores = m_stores, config,
           password]() { return runSignInAttempt(form, generation, stores, config, password); });
}

void NavidromeSignInModel::attemptEnded(quint64 generation, std::optional<QString> error)
{
    if (generation != m_generation)
        return;
    // Whichever attempt ends first hides the progress indicator.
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

void NavidromeSignInModel::abandonAttempts()
{
    ++m_generation;
    if (!m_isConnecting)
        return;
    m_isConnecting = false;
    m_password.clear();
    Q_EMIT passwordCleared();
    Q_EMIT fieldsChanged();
    Q_EMIT stateChanged();
}

void NavidromeSignInModel::back() { Q_EMIT backRequested(); }

} // namespace lunavo
