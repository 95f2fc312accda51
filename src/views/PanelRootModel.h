#pragma once

#include "TimedNotice.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace lunavo {

class ShellStores;

enum class ContentTab { home, queue, search, settings };

// The panel root's decisions: which tabs the top bar offers, what the scrolling area shows,
// the breadcrumb, the sign-in spinner and the update dot. The root view draws them; its
// window actions go to the panel owner through the four request signals.
class PanelRootModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The panel owner creates the root model")
    Q_PROPERTY(QString selectedTab READ selectedTabName NOTIFY selectedTabChanged)
    Q_PROPERTY(QString breadcrumb READ breadcrumb NOTIFY selectedTabChanged)
    Q_PROPERTY(QVariantList tabs READ tabs NOTIFY routeChanged)
    Q_PROPERTY(QStringList blocks READ blocks NOTIFY routeChanged)
    Q_PROPERTY(bool showsSignInActivity READ showsSignInActivity NOTIFY routeChanged)
    Q_PROPERTY(bool showsUpdateDot READ showsUpdateDot NOTIFY routeChanged)
    Q_PROPERTY(int openCount READ openCount NOTIFY openCountChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
public:
    static constexpr qint64 kNoticeDurationMs = 5000;

    // The first tab is the queue in local mode and home otherwise.
    explicit PanelRootModel(ShellStores *stores, Clock &clock = Clock::system(), QObject *parent = nullptr);

    ContentTab selectedTab() const { return m_selectedTab; }
    QString selectedTabName() const { return tabName(m_selectedTab); }
    QString breadcrumb() const;
    // One entry per offered tab button: {tab, symbol, title}. The list stays the same while
    // only the selection changes, so the buttons are not built anew under the pointer; the
    // button of `selectedTab` is the highlighted one.
    QVariantList tabs() const;
    QStringList tabNames() const;
    // The routed content, top to bottom: "welcome", "serverChooser", "playback", "home",
    // "queue", "search", "settings".
    QStringList blocks() const;
    bool showsSignInActivity() const;
    bool showsUpdateDot() const;
    int openCount() const { return m_openCount; }
    // A notice over the panel's content, whatever the tab (for files opened with the
    // application that gave nothing to play); it clears itself after five seconds.
    QString notice() const { return m_notice.text().value_or(QString()); }
    void showNotice(const QString &text) { m_notice.show(text); }

    // The panel owner counts each opening; everything below the root starts afresh, scrolled
    // to its top.
    void noteOpened();

    static QString tabName(ContentTab tab);
    static std::optional<ContentTab> tabFromName(const QString &name);

    // Tab buttons: select the tab, then unpin the panel. Another tab's content shows from its
    // top.
    Q_INVOKABLE void selectTab(const QString &name);
    Q_INVOKABLE void close() { Q_EMIT closeRequested(); }
    Q_INVOKABLE void setPinned(bool pinned) { Q_EMIT pinChangeRequested(pinned); }
    Q_INVOKABLE void panelPositionChanged() { Q_EMIT panelPositionChangeRequested(); }
    Q_INVOKABLE void setExternalFileDialogPresented(bool presented) { Q_EMIT externalFileDialogChanged(presented); }

Q_SIGNALS:
    void selectedTabChanged();
    void routeChanged();
    void openCountChanged();
    // The scrolling area goes back to its top: a new opening, or another tab.
    void scrollToTopRequested();
    void noticeChanged();
    void closeRequested();
    void pinChangeRequested(bool pinned);
    void panelPositionChangeRequested();
    void externalFileDialogChanged(bool presented);

private:
    QPointer<ShellStores> m_stores;
    ContentTab m_selectedTab = ContentTab::home;
    int m_openCount = 0;
    TimedNotice m_notice;
};

} // namespace lunavo
