#pragma once

#include "NavidromeSignInModel.h"
#include "SettingsPanelModel.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace lunavo {

// The view models of the Navidrome sign-in form and the settings tab. A form is made afresh
// each time it is shown, starting from the stored configuration with an empty password; an
// attempt of a form that is closed runs on and applies what it checked, unless another source
// is chosen meanwhile.
class SettingsViews : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the panel's views")
    Q_PROPERTY(lunavo::NavidromeSignInModel *navidromeForm READ navidromeForm NOTIFY navidromeFormChanged)
    Q_PROPERTY(lunavo::SettingsPanelModel *settingsPanel READ settingsPanel CONSTANT)
public:
    SettingsViews(SettingsViewStores *stores, UrlOpener &urlOpener, QLocale locale = QLocale::system(),
                  QObject *parent = nullptr);

    NavidromeSignInModel *navidromeForm() const { return m_form; }
    SettingsPanelModel *settingsPanel() { return &m_panel; }

    // The form comes on screen: a new one from the stored configuration.
    Q_INVOKABLE lunavo::NavidromeSignInModel *openNavidromeForm();
    // The form left the screen.
    Q_INVOKABLE void closeNavidromeForm();

Q_SIGNALS:
    void navidromeFormChanged();

private:
    void sourceMayHaveChanged();

    QPointer<SettingsViewStores> m_stores;
    SettingsPanelModel m_panel;
    QPointer<NavidromeSignInModel> m_form;
    ActiveMediaSource m_source = ActiveMediaSource::unspecified;
};

} // namespace lunavo
