#pragma once

#include "core/Records.h"

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace lunavo {

class ShellStores;

// The tray item's icon and status text, refreshed on every store change. Until a real status
// has been shown, every refresh that resolves to "Initializing..." applies the sync icon
// again; afterwards only a changed icon or text is applied.
class StatusPresenter : public QObject {
    Q_OBJECT
public:
    static inline const QString kInitializingText = QStringLiteral("Initializing...");
    static inline const QString kInitializingIcon = QStringLiteral("arrow.triangle.2.circlepath");

    explicit StatusPresenter(QObject *parent = nullptr);

    // The text trimmed; "Initializing..." when that is empty or the placeholder track name.
    static QString resolvedStatusText(const QString &text);

    void updateStatus(const QString &iconName, const QString &text);

    const QString &iconName() const { return m_iconName; }
    const QString &text() const { return m_text; }
    bool hasRenderedResolvedStatus() const { return m_hasRenderedResolvedStatus; }

Q_SIGNALS:
    // The icon and text to put on the tray item.
    void applied(const QString &iconName, const QString &text);

private:
    void apply(const QString &iconName, const QString &text);

    QString m_iconName;
    QString m_text;
    bool m_hasRenderedResolvedStatus = false;
};

// One entry of the tray item's menu, rebuilt each time the menu opens.
struct StatusMenuEntry {
    enum class Action { playPause, previous, next, toggleShuffle, playStation, quit, separator };

    Action action = Action::separator;
    QString title; // "&" already doubled, so menus show it as written
    QString symbol; // empty: no image
    bool enabled = true;
    std::optional<MediaStation> station;
    bool operator==(const StatusMenuEntry &) const = default;

    static QList<StatusMenuEntry> build(const ShellStores &stores);
};

} // namespace lunavo
