/*
 * Works out what the panel shows from two inputs, the state of ShellStores and the selected tab.
 * The tab list and the content blocks are computed on each call and not cached, so routeChanged
 * has to follow a change of either input. The constructor passes on the stores' own changes as
 * routeChanged, and selectTab emits it for a new selection. Once the stores object is gone, the
 * getters answer as for an unconfigured application.
 */
#include "PanelRootModel.h"

#include "ShellStores.h"

#include <QVariantMap>

namespace lunavo {

namespace {
struct TabInfo {
    ContentTab tab;
    const char *symbol;
    const char *title;
};
// The order here is the order of the buttons. tabFromName searches this table too, so a tab
// without an entry could not be selected by name.
constexpr TabInfo kTabs[] = {
    {ContentTab::home, "house", "Home"},
    {ContentTab::queue, "list.bullet", "Play Queue"},
    {ContentTab::search, "magnifyingglass", "Search"},
    {ContentTab::settings, "gearshape", "Settings"},
};
} // namespace

PanelRootModel::PanelRootModel(ShellStores *stores, Clock &clock, QObject *parent)
    : QObject(parent), m_stores(stores), m_notice(clock, kNoticeDurationMs, [this] { Q_EMIT noticeChanged(); })
{
    // The mode is read once, and stores must not be null. If local mode starts later,
    // m_selectedTab keeps its value and blocks() picks what to show.
    m_selectedTab = stores->isLocalMode() ? ContentTab::queue : ContentTab::home;
    connect(stores, &ShellStores::changed, this, &PanelRootModel::routeChanged);
}

QString PanelRootModel::tabName(ContentTab tab)
{
    switch (tab) {
    case ContentTab::home: return QStringLiteral("home");
    case ContentTab::queue: return QStringLiteral("queue");
    case ContentTab::search: return QStringLiteral("search");
    case ContentTab::settings: return QStringLiteral("settings");
    }
    return {};
}

std::optional<ContentTab> PanelRootModel::tabFromName(const QString &name)
{
    for (const TabInfo &info : kTabs)
        if (tabName(info.tab) == name)
            return info.tab;
    return std::nullopt;
}

QString PanelRootModel::breadcrumb() const
{
    switch (m_selectedTab) {
    case ContentTab::home: return {};
    case ContentTab::queue: return QStringLiteral("/ Queue");
    case ContentTab::search: return QStringLiteral("/ Search");
    case ContentTab::settings: return QStringLiteral("/ Settings");
    }
    return {};
}

QStringList PanelRootModel::tabNames() const
{
    if (!m_stores || !m_stores->isConfigured())
        return {};
    if (m_stores->isLocalMode())
        return {tabName(ContentTab::queue), tabName(ContentTab::settings)};
    return {tabName(ContentTab::home), tabName(ContentTab::queue), tabName(ContentTab::search),
            tabName(ContentTab::settings)};
}

QVariantList PanelRootModel::tabs() const
{
    QVariantList result;
    const QStringList names = tabNames();
    for (const TabInfo &info : kTabs) {
        if (!names.contains(tabName(info.tab)))
            continue;
        result.append(QVariantMap{{QStringLiteral("tab"), tabName(info.tab)},
                                  {QStringLiteral("symbol"), QString::fromLatin1(info.symbol)},
                                  {QStringLiteral("title"), QString::fromLatin1(info.title)}});
    }
    return result;
}

QStringList PanelRootModel::blocks() const
{
    if (!m_stores || !m_stores->isConfigured())
        return {QStringLiteral("welcome")};
    if (m_stores->shouldPromptForServerSelection())
        return {QStringLiteral("serverChooser")};
    const QString playback = QStringLiteral("playback");
    // Local mode has no home or search content. With home still selected from before the switch,
    // the result is "playback", "queue".
    if (m_stores->isLocalMode()) {
        const ContentTab shown = m_selectedTab == ContentTab::settings ? ContentTab::settings : ContentTab::queue;
        return {playback, tabName(shown)};
    }
    return {playback, tabName(m_selectedTab)};
}

bool PanelRootModel::showsSignInActivity() const { return m_stores && m_stores->isSigningIn(); }

bool PanelRootModel::showsUpdateDot() const { return m_stores && m_stores->hasDownloadableRelease(); }

void PanelRootModel::noteOpened()
{
    ++m_openCount;
    Q_EMIT openCountChanged();
    Q_EMIT scrollToTopRequested();
}

void PanelRootModel::selectTab(const QString &name)
{
    // An unknown name or the tab already selected changes nothing, yet the unpin request below
    // still goes out. The new tab is stored before the signals, so their receivers read the new
    // state.
    if (const auto tab = tabFromName(name); tab && *tab != m_selectedTab) {
        m_selectedTab = *tab;
        Q_EMIT selectedTabChanged();
        Q_EMIT routeChanged();
        Q_EMIT scrollToTopRequested();
    }
    Q_EMIT pinChangeRequested(false);
}

} // namespace lunavo
