/*
 * Holds the state behind two onboarding cards: one for choosing a source and signing in, one for
 * picking a server. The welcome card derives its content from the media source, the sign-in status
 * and a local flag for the Navidrome form. Choices leave as signals, and a chosen source counts
 * here only once setMediaSource delivers it. The server card offers its list as rows and answers a
 * picked row with that server's id.
 */
#include "OnboardingModels.h"

#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace lunavo {

WelcomeCardModel::WelcomeCardModel(QObject *parent) : QObject(parent) {}

void WelcomeCardModel::setMediaSource(ActiveMediaSource source)
{
    if (source == m_mediaSource)
        return;
    m_mediaSource = source;
    Q_EMIT changed();
}

void WelcomeCardModel::setAuthStatus(const PlexAuthStatus &status)
{
    if (status == m_authStatus)
        return;
    m_authStatus = status;
    Q_EMIT changed();
}

// The form flag is tested first, so an open form covers the Plex sign-in too. Navidrome as the
// source with the form closed gives the source picker.
WelcomeCardModel::Content WelcomeCardModel::content() const
{
    if (m_showNavidromeForm)
        return Content::navidromeForm;
    if (m_mediaSource == ActiveMediaSource::plex)
        return Content::plexSignIn;
    return Content::sourcePicker;
}

QString WelcomeCardModel::contentName() const
{
    switch (content()) {
    case Content::navidromeForm: return u"navidromeForm"_s;
    case Content::plexSignIn: return u"plexSignIn"_s;
    case Content::sourcePicker: break;
    }
    return u"sourcePicker"_s;
}

// Both idle and authenticated end at the log-in button.
WelcomeCardModel::SignInBlock WelcomeCardModel::signInBlock() const
{
    switch (m_authStatus.state) {
    case PlexAuthStatus::State::requestingPin: return SignInBlock::requestingPin;
    case PlexAuthStatus::State::waitingForBrowserLogin: return SignInBlock::waitingForBrowser;
    case PlexAuthStatus::State::failed: return SignInBlock::failed;
    case PlexAuthStatus::State::idle:
    case PlexAuthStatus::State::authenticated: break;
    }
    return SignInBlock::logInButton;
}

QString WelcomeCardModel::signInStateName() const
{
    switch (signInBlock()) {
    case SignInBlock::requestingPin: return u"requestingPin"_s;
    case SignInBlock::waitingForBrowser: return u"waitingForBrowser"_s;
    case SignInBlock::failed: return u"failed"_s;
    case SignInBlock::logInButton: break;
    }
    return u"logInButton"_s;
}

QString WelcomeCardModel::pinCode() const
{
    // A code still held in the status is hidden as soon as the sign-in leaves the waiting state.
    return signInBlock() == SignInBlock::waitingForBrowser ? m_authStatus.code : QString();
}

QString WelcomeCardModel::failureMessage() const
{
    return signInBlock() == SignInBlock::failed ? m_authStatus.message : QString();
}

void WelcomeCardModel::choosePlex()
{
    // The source is requested before the login, so directly connected handlers have handled it
    // when the login begins.
    Q_EMIT mediaSourceWriteRequested(ActiveMediaSource::plex);
    Q_EMIT beginPlexLoginRequested();
}

void WelcomeCardModel::chooseNavidrome()
{
    // No source is requested here: opening the form is purely local, and the pin requested with it
    // is given up by leaveNavidromeForm or disappear.
    m_showNavidromeForm = true;
    Q_EMIT changed();
    Q_EMIT pinChangeRequested(true);
}

void WelcomeCardModel::leaveNavidromeForm()
{
    m_showNavidromeForm = false;
    Q_EMIT changed();
    Q_EMIT pinChangeRequested(false);
}

void WelcomeCardModel::back()
{
    // Only the source: a sign-in under way goes on and completes if the user approves it.
    Q_EMIT mediaSourceWriteRequested(ActiveMediaSource::unspecified);
    // m_mediaSource is still the old value at this point, unless a handler of the request above
    // has already called setMediaSource.
    Q_EMIT changed();
}

void WelcomeCardModel::disappear()
{
    // The flag tells whether this card still has a pin to give up. After leaveNavidromeForm it is
    // false, so no second release goes out.
    if (m_showNavidromeForm) {
        m_showNavidromeForm = false;
        Q_EMIT pinChangeRequested(false);
    }
}

// Server chooser

ChooseServerCardModel::ChooseServerCardModel(QObject *parent) : QObject(parent) {}

void ChooseServerCardModel::setAuthStatus(const PlexAuthStatus &status)
{
    // Unlike the welcome card, the setters of this card announce every call, equal values
    // included.
    m_authStatus = status;
    Q_EMIT changed();
}

void ChooseServerCardModel::setServers(QList<MediaServer> servers)
{
    m_servers = std::move(servers);
    Q_EMIT changed();
}

void ChooseServerCardModel::setLoading(bool isLoadingLibrary)
{
    m_isLoading = isLoadingLibrary;
    Q_EMIT changed();
}

void ChooseServerCardModel::setLoadErrorMessage(std::optional<QString> message)
{
    m_errorMessage = std::move(message);
    Q_EMIT changed();
}

QString ChooseServerCardModel::greetingTitle() const
{
    if (m_authStatus.state == PlexAuthStatus::State::authenticated) {
        // A name made only of spaces becomes empty here and gets the general greeting.
        const QString name = m_authStatus.username.trimmed();
        if (!name.isEmpty())
            return u"Welcome, "_s + name;
    }
    return u"Welcome to Lunavo"_s;
}

QVariantList ChooseServerCardModel::serverRows() const
{
    QVariantList rows;
    // Rows keep the order of m_servers, because selectServer uses the row number as an index into
    // that list.
    for (const MediaServer &server : m_servers)
        rows.append(QVariantMap{{u"id"_s, server.id}, {u"name"_s, server.name}});
    return rows;
}

void ChooseServerCardModel::selectServer(int row)
{
    // Picks are ignored during a load. The bounds check also covers an empty list, where row 0 is
    // already out of range, and a row number from a longer, earlier list.
    if (m_isLoading || row < 0 || row >= m_servers.size())
        return;
    Q_EMIT selectServerRequested(m_servers.at(row).id);
}

} // namespace lunavo
