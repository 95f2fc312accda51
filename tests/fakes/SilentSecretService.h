#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>

namespace lunavo::testing {

// A Secret Service that takes every call and never answers, as a keyring daemon that hangs.
// `own` registers it on `bus` under org.freedesktop.secrets; `release` gives the name back.
class SilentSecretService final : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &, const QDBusConnection &) override { return true; }

    bool own(QDBusConnection bus)
    {
        return bus.registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath)
            && bus.registerService(QStringLiteral("org.freedesktop.secrets"));
    }
    static void release(QDBusConnection bus)
    {
        bus.unregisterService(QStringLiteral("org.freedesktop.secrets"));
        bus.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    }
};

} // namespace lunavo::testing
