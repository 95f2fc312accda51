#include "SystemAppearance.h"

#include "views/AppTheme.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

namespace lunavo {

SystemAppearance::SystemAppearance(QDBusConnection bus, QObject *parent) : QObject(parent)
{
    m_paletteDark = paletteIsDark();
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
    if (!bus.isConnected())
        return;
    const QString service = QString::fromLatin1(kPortalService);
    const QString path = QString::fromLatin1(kPortalPath);
    const QString interface = QString::fromLatin1(kSettingsInterface);
    // Any sender on the portal's path: naming the service would ask the bus for its owner and
    // wait for the answer.
    bus.connect(QString(), path, interface, QStringLiteral("SettingChanged"), this,
                SLOT(portalSettingChanged(QDBusMessage)));
    QDBusMessage read = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Read"));
    read << QString::fromLatin1(kAppearanceNamespace) << QString::fromLatin1(kColorSchemeKey);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        // No portal, or one without the setting: the palette goes on deciding.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            setPortalScheme(reply.arguments().constFirst());
    });
}

bool SystemAppearance::isDark() const { return m_portalDark.value_or(m_paletteDark); }

bool SystemAppearance::paletteIsDark()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

void SystemAppearance::update(const std::function<void()> &change)
{
    const bool before = isDark();
    change();
    if (isDark() != before)
        Q_EMIT darkChanged(isDark());
}

void SystemAppearance::setPortalScheme(const QVariant &value)
{
    // Read answers with the value boxed in a variant, some portals twice.
    QVariant scheme = value;
    while (scheme.canConvert<QDBusVariant>() && scheme.userType() == qMetaTypeId<QDBusVariant>())
        scheme = qvariant_cast<QDBusVariant>(scheme).variant();
    bool ok = false;
    const uint code = scheme.toUInt(&ok);
    update([&] {
        if (ok && code == 1)
            m_portalDark = true;
        else if (ok && code == 2)
            m_portalDark = false;
        else
            m_portalDark.reset();
    });
}

void SystemAppearance::portalSettingChanged(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() == 3 && arguments.at(0).toString() == QLatin1String(kAppearanceNamespace)
        && arguments.at(1).toString() == QLatin1String(kColorSchemeKey))
        setPortalScheme(arguments.at(2));
}

bool SystemAppearance::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance())
        update([this] { m_paletteDark = paletteIsDark(); });
    return QObject::eventFilter(watched, event);
}

void followSystemAppearance(const SystemAppearance &appearance, AppTheme &theme)
{
    theme.setSystemDark(appearance.isDark());
    QObject::connect(&appearance, &SystemAppearance::darkChanged, &theme, &AppTheme::setSystemDark);
}

} // namespace lunavo
