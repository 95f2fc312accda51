/*
 * Checks, over a real D-Bus session bus, how the desktop's dark setting reaches the theme and
 * which tray host tooltips are written for. FakeService exports a fake portal or tray watcher on
 * its own connection, so replies and signals arrive later and the tests wait for them with
 * waitUntil. The bus must not already have an owner for either service name. The application
 * palette and the shared AppTheme outlive a single test, so the tests put them back to light.
 */
#include "shell/SystemAppearance.h"
#include "shell/TrayToolTip.h"
#include "views/AppTheme.h"

#include "fakes/WaitUntil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QTextDocument>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

// The desktop portal's settings, as xdg-desktop-portal answers them: Read boxes the value twice.
class FakePortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Stays an unsigned integer, the D-Bus type the setting is sent as. Changing it only affects
    // later Read calls; nothing is announced until SettingChanged is emitted.
    uint colorScheme = 0;

public Q_SLOTS:
    QDBusVariant Read(const QString &group, const QString &key)
    {
        // Any other key gets a boxed string instead of a D-Bus error, so a caller has to check the
        // type before reading a number.
        if (group != u"org.freedesktop.appearance"_s || key != u"color-scheme"_s)
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(colorScheme)));
    }

Q_SIGNALS:
    // The value is boxed once here but twice in Read, so a receiver has to unwrap the two
    // differently.
    void SettingChanged(const QString &group, const QString &key, const QDBusVariant &value);
};

// A StatusNotifierItem watcher with a host registered, as a desktop's tray runs it.
class FakeStatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
public:
    bool isHostRegistered() const { return true; }
};

// A service of its own on the session bus, through a connection of its own, gone at the end.
class FakeService {
public:
    // The name serves both as the bus service name and as Qt's key for the connection. The object
    // is not owned and must outlive this service, so tests declare it first.
    FakeService(const QString &name, const QString &path, QObject *object) : m_name(name)
    {
        m_bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name));
        // The object is exported before the name is claimed, so whoever sees the name appear finds
        // the object already there.
        m_bus->registerObject(path, object,
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                  | QDBusConnection::ExportAllProperties);
        // False when something else on the bus already holds the name; the tests stop there rather
        // than talk to a foreign service.
        registered = m_bus->registerService(name);
    }
    ~FakeService()
    {
        m_bus->unregisterService(m_name);
        // Qt keeps a named connection open while a QDBusConnection refers to it, so this handle
        // goes before the disconnect.
        m_bus.reset();
        QDBusConnection::disconnectFromBus(m_name);
    }
    bool registered = false;

private:
    QString m_name;
    std::unique_ptr<QDBusConnection> m_bus;
};

QPalette paletteWithWindow(const QColor &window)
{
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    return palette;
}

struct SystemAppearanceTest : ::testing::Test {
    void SetUp() override { QGuiApplication::setPalette(paletteWithWindow(Qt::white)); }
    void TearDown() override { QGuiApplication::setPalette(paletteWithWindow(Qt::white)); }
};

TEST_F(SystemAppearanceTest, WithoutAPortalThePaletteDecidesAndItsChangesAreFollowed)
{
    SystemAppearance appearance;
    QSignalSpy changes(&appearance, &SystemAppearance::darkChanged);
    EXPECT_FALSE(appearance.isDark());

    QGuiApplication::setPalette(paletteWithWindow(QColor(0x20, 0x20, 0x24)));
    // Counted without a wait: the signal has to be emitted before setPalette returns.
    ASSERT_EQ(changes.size(), 1);
    EXPECT_TRUE(changes.first().first().toBool());
    EXPECT_TRUE(appearance.isDark());

    // A palette change that keeps the appearance says nothing.
    QGuiApplication::setPalette(paletteWithWindow(QColor(0x30, 0x30, 0x30)));
    EXPECT_EQ(changes.size(), 1);
}

TEST_F(SystemAppearanceTest, ThePortalsColourSchemeWinsAndIsFollowedLive)
{
    FakePortalSettings portal;
    portal.colorScheme = 1; // dark, while the palette is light
    // Up before SystemAppearance is built, so its first query finds a portal to answer it.
    FakeService service(u"org.freedesktop.portal.Desktop"_s, u"/org/freedesktop/portal/desktop"_s, &portal);
    ASSERT_TRUE(service.registered);

    AppTheme &theme = AppTheme::shared();
    theme.applyThemePreference(AppThemePreference::system);
    SystemAppearance appearance;
    followSystemAppearance(appearance, theme);
    EXPECT_FALSE(theme.isDark()) << "the portal's answer has not arrived yet";
    ASSERT_TRUE(waitUntil([&] { return appearance.isDark(); }));
    EXPECT_TRUE(theme.isDark());

    const auto changeTo = [&](QVariant value) {
        Q_EMIT portal.SettingChanged(u"org.freedesktop.appearance"_s, u"color-scheme"_s, QDBusVariant(value));
    };
    changeTo(2u); // light
    ASSERT_TRUE(waitUntil([&] { return !appearance.isDark(); }));
    EXPECT_FALSE(theme.isDark());

    // Other settings change nothing.
    Q_EMIT portal.SettingChanged(u"org.gnome.desktop.interface"_s, u"color-scheme"_s, QDBusVariant(1u));
    changeTo(1u);
    ASSERT_TRUE(waitUntil([&] { return appearance.isDark(); }));

    // No preference: the palette speaks again.
    QGuiApplication::setPalette(paletteWithWindow(QColor(0x20, 0x20, 0x24)));
    // Until this 0 arrives, the earlier 1 keeps the appearance dark even under the white palette
    // set next, so turning light proves the 0 was taken in.
    changeTo(0u);
    QGuiApplication::setPalette(paletteWithWindow(Qt::white));
    ASSERT_TRUE(waitUntil([&] { return !appearance.isDark(); }));
    EXPECT_FALSE(theme.isDark());

    // A theme forced by the user stays whatever the desktop does.
    theme.applyThemePreference(AppThemePreference::light);
    changeTo(1u);
    ASSERT_TRUE(waitUntil([&] { return appearance.isDark(); }));
    EXPECT_FALSE(theme.isDark());
    // Dark at once, with no new signal: the theme kept recording the system's appearance while
    // light was forced.
    theme.applyThemePreference(AppThemePreference::system);
    EXPECT_TRUE(theme.isDark());
    theme.setSystemDark(false);
}

// What a tray shows of a tooltip: the XEmbed tray's Qt tooltip takes text that looks like markup
// for rich text; a StatusNotifierItem host shows the tooltip's title as plain text.
QString shownBy(TrayToolTipHost host, const QString &toolTip)
{
    // Reading the document back as plain text gives what the eye would see, with tags gone and
    // entities resolved.
    QTextDocument shown;
    if (host == TrayToolTipHost::xembed && Qt::mightBeRichText(toolTip))
        shown.setHtml(toolTip);
    else
        shown.setPlainText(toolTip);
    return shown.toPlainText();
}

TEST(TrayToolTip, EveryTrayShowsTheStatusAsWritten)
{
    // Unescaped in a rich text tooltip, the bold tags would vanish and the written-out entity
    // would turn into a less-than sign.
    const QString statuses[] = {
        u"Simon & Garfunkel - The Boxer"_s, u"<b>Bold</b> Title - Artist"_s, u"Tom &lt; Jerry"_s,
        u"R&B <3 - \"Quotes\" & 'more'"_s,  u"Living Room / Music"_s,
    };
    for (const TrayToolTipHost host : {TrayToolTipHost::statusNotifierItem, TrayToolTipHost::xembed}) {
        for (const QString &status : statuses)
            EXPECT_EQ(shownBy(host, trayToolTip(status, host)), status) << int(host) << status.toStdString();
    }
}

TEST(TrayToolTip, TheHostIsTheOneQtsTrayIconPicks)
{
    const auto probe = [] {
        // Declared before context, so it outlives the object the probe is tied to.
        std::optional<TrayToolTipHost> answer;
        QObject context;
        probeTrayToolTipHost(QDBusConnection::sessionBus(), &context, [&](TrayToolTipHost host) { answer = host; });
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }));
        return answer;
    };
    EXPECT_EQ(probe(), TrayToolTipHost::xembed);

    FakeStatusNotifierWatcher watcher;
    FakeService service(u"org.kde.StatusNotifierWatcher"_s, u"/StatusNotifierWatcher"_s, &watcher);
    ASSERT_TRUE(service.registered);
    EXPECT_EQ(probe(), TrayToolTipHost::statusNotifierItem);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "DesktopIntegrationTest.moc"
