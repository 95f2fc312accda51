/*
 * Owns the settings panel model and replaces the Navidrome form model on each opening, announcing
 * the changes to QML. It listens to the stores to notice when the active source differs from the
 * one last seen.
 */
#include "SettingsViews.h"

namespace lunavo {

SettingsViews::SettingsViews(SettingsViewStores *stores, UrlOpener &urlOpener, QLocale locale, QObject *parent)
    : QObject(parent), m_stores(stores), m_panel(stores, urlOpener, std::move(locale))
{
    if (stores) {
        m_source = stores->settings().mediaSource;
        connect(stores, &SettingsViewStores::changed, this, &SettingsViews::sourceMayHaveChanged);
    }
}

NavidromeSignInModel *SettingsViews::openNavidromeForm()
{
    closeNavidromeForm();
    const NavidromeServerConfig config = m_stores ? m_stores->settings().navidromeConfig : NavidromeServerConfig();
    m_form = new NavidromeSignInModel(m_stores, config, this);
    Q_EMIT navidromeFormChanged();
    return m_form;
}

void SettingsViews::closeNavidromeForm()
{
    if (!m_form)
        return;
    NavidromeSignInModel *form = m_form;
    // Cleared before the signal, so a handler reading navidromeForm gets null, not the outgoing
    // form.
    m_form = nullptr;
    Q_EMIT navidromeFormChanged();
    // QML may still hold it during this event.
    form->deleteLater();
}

void SettingsViews::sourceMayHaveChanged()
{
    if (!m_stores)
        return;
    const ActiveMediaSource source = m_stores->settings().mediaSource;
    // The signal also fires for changes that keep the source; those must not abandon a running
    // attempt.
    if (source == m_source)
        return;
    m_source = source;
    // A Navidrome source is what an attempt of the form itself applies.
    if (m_form && source != ActiveMediaSource::navidrome)
        m_form->abandonAttempts();
}

} // namespace lunavo
