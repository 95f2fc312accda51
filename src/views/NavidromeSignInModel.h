#pragma once

#include "core/AppSettings.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace lunavo {

class SettingsViewStores;

// The Navidrome sign-in form: five fields, "Connect" and "Back". "Connect" trims the fields,
// refuses an address that is not an absolute http or https URL (or carries user:password@),
// checks the server and the credentials and, when the check passes, applies the configuration
// with the password that was checked. Each press on a valid form starts its own attempt, and an
// attempt runs on when the form goes away ("Back" hides the form, it does not cancel). The
// password is taken once at the press; a failed check keeps every field for the user to correct,
// a successful attempt clears it. It is never readable from QML.
class NavidromeSignInModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the panel's views")
    Q_PROPERTY(QString serverName READ serverName WRITE setServerName NOTIFY fieldsChanged)
    Q_PROPERTY(QString serverURL READ serverURL WRITE setServerURL NOTIFY fieldsChanged)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY fieldsChanged)
    Q_PROPERTY(QString publicURL READ publicURL WRITE setPublicURL NOTIFY fieldsChanged)
    Q_PROPERTY(bool isValid READ isValid NOTIFY fieldsChanged)
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
public:
    NavidromeSignInModel(SettingsViewStores *stores, const NavidromeServerConfig &initialConfig,
                         QObject *parent = nullptr);

    QString serverName() const { return m_serverName; }
    QString serverURL() const { return m_serverURL; }
    QString username() const { return m_username; }
    QString publicURL() const { return m_publicURL; }
    void setServerName(const QString &text);
    void setServerURL(const QString &text);
    void setUsername(const QString &text);
    void setPublicURL(const QString &text);
    // The password field's text; kept until an attempt succeeds or is abandoned.
    Q_INVOKABLE void setPassword(const QString &text);

    bool isValid() const;
    bool isConnecting() const { return m_isConnecting; }
    QString errorMessage() const { return m_errorMessage.value_or(QString()); }

    // "Connect": ignored while the form is invalid; each other press starts an attempt.
    Q_INVOKABLE void connectToServer();
    // "Back": the form goes away; an attempt under way runs on and applies what it checked.
    Q_INVOKABLE void back();
    // Another source was chosen elsewhere: the form stops waiting for the attempts under way
    // (they apply nothing, as the source they were started under is gone).
    void abandonAttempts();
    // An attempt of `generation` ended; `error` when it failed.
    void attemptEnded(quint64 generation, std::optional<QString> error);

Q_SIGNALS:
    void fieldsChanged();
    void stateChanged();
    // The form should empty its password field.
    void passwordCleared();
    void backRequested();
    // A verified configuration was applied.
    void connected();

private:
    void setField(QString &field, const QString &text);

    QPointer<SettingsViewStores> m_stores;
    QString m_serverName;
    QString m_serverURL;
    QString m_username;
    QString m_password;
    QString m_publicURL;
    bool m_isConnecting = false;
    std::optional<QString> m_errorMessage;
    // Attempts started before another source was chosen no longer report to the form.
    quint64 m_generation = 0;
};

} // namespace lunavo
