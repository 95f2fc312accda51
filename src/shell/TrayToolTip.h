#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>

namespace lunavo {

// The two kinds of tray Qt's tray icon talks to; they show a tooltip differently.
enum class TrayToolTipHost {
    // A StatusNotifierItem host on the session bus: the tooltip is the item's tooltip title,
    // which is plain text.
    statusNotifierItem,
    // An XEmbed tray: a Qt tooltip, which shows text that looks like markup as rich text.
    xembed,
};

// The tooltip that makes `host` show `status` exactly as written ("R&B" as R&B, "<b>" as <b>).
QString trayToolTip(const QString &status, TrayToolTipHost host);

// Asks `bus`, without waiting on it, whether a StatusNotifierItem host is registered, which is
// how Qt's tray icon picks the D-Bus tray over the XEmbed one; `done` runs with the answer
// (XEmbed when there is no such host or no bus) while `context` lives.
void probeTrayToolTipHost(QDBusConnection bus, QObject *context, std::function<void(TrayToolTipHost)> done);

} // namespace lunavo
