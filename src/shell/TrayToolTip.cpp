#include "TrayToolTip.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QTextDocument>

namespace lunavo {

QString trayToolTip(const QString &status, TrayToolTipHost host)
{
    if (host == TrayToolTipHost::statusNotifierItem || !Qt::mightBeRichText(status))
        return status;
    // Escaped inside <qt>, which a Qt tooltip always takes for rich text: shown as written.
    return QStringLiteral("<qt>") + status.toHtmlEscaped() + QStringLiteral("</qt>");
}

void probeTrayToolTipHost(QDBusConnection bus, QObject *context, std::function<void(TrayToolTipHost)> done)
{
    if (!bus.isConnected()) {
        done(TrayToolTipHost::xembed);
        return;
    }
    const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
    QDBusMessage get
        = QDBusMessage::createMethodCall(watcherService, QStringLiteral("/StatusNotifierWatcher"),
                                         QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(get), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [done = std::move(done)](QDBusPendingCallWatcher *call) {
                         call->deleteLater();
                         const QDBusMessage reply = call->reply();
                         const bool registered = reply.type() == QDBusMessage::ReplyMessage
                             && !reply.arguments().isEmpty()
                             && qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool();
                         done(registered ? TrayToolTipHost::statusNotifierItem : TrayToolTipHost::xembed);
                     });
}

} // namespace lunavo
