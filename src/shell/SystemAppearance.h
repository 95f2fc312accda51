#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <optional>

namespace lunavo {

class AppTheme;

// Whether the desktop asks for a dark appearance, followed while the program runs. The desktop
// portal's "color-scheme" setting (1 dark, 2 light, 0 no preference) decides when it states a
// preference and reports every change; without one (no portal, or no preference) the
// application palette decides, and a platform theme that changes the palette is followed too.
// Nothing here waits on the bus: the portal's answer arrives when it arrives.
class SystemAppearance : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kPortalService = "org.freedesktop.portal.Desktop";
    static constexpr const char *kPortalPath = "/org/freedesktop/portal/desktop";
    static constexpr const char *kSettingsInterface = "org.freedesktop.portal.Settings";
    static constexpr const char *kAppearanceNamespace = "org.freedesktop.appearance";
    static constexpr const char *kColorSchemeKey = "color-scheme";

    explicit SystemAppearance(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    bool isDark() const;

Q_SIGNALS:
    void darkChanged(bool dark);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void portalSettingChanged(const QDBusMessage &message);

private:
    void setPortalScheme(const QVariant &value);
    void update(const std::function<void()> &change);
    static bool paletteIsDark();

    // The portal's preference; none while it has not answered or states none.
    std::optional<bool> m_portalDark;
    bool m_paletteDark = false;
};

// The palette's "system" theme takes the desktop's appearance now and at every change.
void followSystemAppearance(const SystemAppearance &appearance, AppTheme &theme);

} // namespace lunavo
