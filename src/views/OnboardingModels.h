#pragma once

#include "core/AppSettings.h"
#include "core/Records.h"
#include "plex/PlexAuthService.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QVariantList>
#include <optional>

namespace lunavo {

// The welcome card: the source picker, the Plex sign-in with its PIN, or the Navidrome form.
// "Back" leaves the sign-in content; an attempt under way goes on, so an approval in the browser
// still signs in and a later failure shows once the source is Plex again.
class WelcomeCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the panel's views")
    Q_PROPERTY(QString content READ contentName NOTIFY changed)
    Q_PROPERTY(QString signInState READ signInStateName NOTIFY changed)
    Q_PROPERTY(QString pinCode READ pinCode NOTIFY changed)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY changed)
    Q_PROPERTY(bool showNavidromeForm READ showNavidromeForm NOTIFY changed)
public:
    enum class Content { sourcePicker, plexSignIn, navidromeForm };
    // What the Plex sign-in content shows under its header.
    enum class SignInBlock { logInButton, requestingPin, waitingForBrowser, failed };

    explicit WelcomeCardModel(QObject *parent = nullptr);

    // The settings' source and the sign-in service's status.
    void setMediaSource(ActiveMediaSource source);
    void setAuthStatus(const PlexAuthStatus &status);
    ActiveMediaSource mediaSource() const { return m_mediaSource; }

    Content content() const;
    QString contentName() const;
    SignInBlock signInBlock() const;
    QString signInStateName() const;
    QString pinCode() const;
    QString failureMessage() const;
    bool showNavidromeForm() const { return m_showNavidromeForm; }

    Q_INVOKABLE void choosePlex();
    Q_INVOKABLE void chooseNavidrome();
    Q_INVOKABLE void chooseLocalFiles() { Q_EMIT configureLocalFilesRequested(); }
    Q_INVOKABLE void back();
    Q_INVOKABLE void openBrowserAgain() { Q_EMIT openBrowserRequested(); }
    Q_INVOKABLE void logInWithPlex() { Q_EMIT beginPlexLoginRequested(); }
    Q_INVOKABLE void leaveNavidromeForm();
    // The card leaves the screen (the panel closed or the source is configured).
    Q_INVOKABLE void disappear();

Q_SIGNALS:
    void changed();
    // Write the source into the settings (the card's binding to the settings' media source).
    void mediaSourceWriteRequested(lunavo::ActiveMediaSource source);
    void beginPlexLoginRequested();
    void openBrowserRequested();
    void configureLocalFilesRequested();
    void pinChangeRequested(bool pinned);

private:
    ActiveMediaSource m_mediaSource = ActiveMediaSource::unspecified;
    PlexAuthStatus m_authStatus;
    bool m_showNavidromeForm = false;
};

// The server chooser shown to a signed-in Plex user with no saved server.
class ChooseServerCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the panel's views")
    Q_PROPERTY(QString greetingTitle READ greetingTitle NOTIFY changed)
    Q_PROPERTY(QVariantList servers READ serverRows NOTIFY changed)
    Q_PROPERTY(bool rowsEnabled READ rowsEnabled NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
public:
    explicit ChooseServerCardModel(QObject *parent = nullptr);

    void setAuthStatus(const PlexAuthStatus &status);
    void setServers(QList<MediaServer> servers);
    void setLoading(bool isLoadingLibrary);
    void setLoadErrorMessage(std::optional<QString> message);

    // "Welcome, <name>" for a signed-in account with a name, else "Welcome to Lunavo".
    QString greetingTitle() const;
    QVariantList serverRows() const;
    bool rowsEnabled() const { return !m_isLoading; }
    QString errorMessage() const { return m_errorMessage.value_or(QString()); }

    Q_INVOKABLE void selectServer(int row);

Q_SIGNALS:
    void changed();
    void selectServerRequested(const QString &id);

private:
    PlexAuthStatus m_authStatus;
    QList<MediaServer> m_servers;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
};

} // namespace lunavo
