#include "AppTheme.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlEngine>

namespace lunavo {

namespace {
QColor white(double alpha) { return QColor::fromRgbF(1, 1, 1, float(alpha)); }
QColor black(double alpha) { return QColor::fromRgbF(0, 0, 0, float(alpha)); }
} // namespace

AppTheme &AppTheme::shared()
{
    static AppTheme *theme = new AppTheme();
    return *theme;
}

AppTheme *AppTheme::create(QQmlEngine *, QJSEngine *)
{
    AppTheme *theme = &shared();
    QQmlEngine::setObjectOwnership(theme, QQmlEngine::CppOwnership);
    return theme;
}

QColor AppTheme::colour(Colour colour, bool dark)
{
    switch (colour) {
    case Colour::backgroundTop: return dark ? white(0.05) : white(0.16);
    case Colour::backgroundBottom: return dark ? black(0.12) : white(0.04);
    case Colour::accent: return dark ? QColor::fromRgbF(0.66f, 0.62f, 0.78f) : QColor::fromRgbF(0.34f, 0.27f, 0.52f);
    case Colour::accentActiveBackground: {
        QColor accent = AppTheme::colour(Colour::accent, dark);
        accent.setAlphaF(accent.alphaF() * 0.32f);
        return accent;
    }
    case Colour::panelFill: return dark ? white(0.08) : white(0.42);
    case Colour::panelFillSoft: return dark ? white(0.06) : white(0.26);
    case Colour::settingsFieldFill: return dark ? white(0.05) : white(0.32);
    case Colour::settingsDivider: return dark ? white(0.14) : black(0.07);
    case Colour::overlaySoft: return dark ? black(0.18) : black(0.06);
    case Colour::overlayMedium: return dark ? black(0.22) : black(0.08);
    case Colour::overlayStrong: return dark ? black(0.28) : black(0.12);
    case Colour::transportFill: return dark ? black(0.32) : black(0.12);
    case Colour::artworkPlaceholder: return dark ? white(0.12) : black(0.08);
    case Colour::onAccent: return dark ? black(1) : white(1);
    }
    return {};
}

bool AppTheme::applyThemePreference(AppThemePreference preference)
{
    if (m_preference && *m_preference == preference)
        return false;
    m_preference = preference;
    resolve();
    return true;
}

void AppTheme::setSystemDark(bool dark)
{
    if (m_systemDark == dark)
        return;
    m_systemDark = dark;
    resolve();
}

void AppTheme::resolve()
{
    const AppThemePreference preference = m_preference.value_or(AppThemePreference::system);
    m_dark = preference == AppThemePreference::dark || (preference == AppThemePreference::system && m_systemDark);
    // Every change of the preference repaints, even when the variant stays the same.
    Q_EMIT changed();
}

QColor AppTheme::windowBase() const { return m_dark ? QColor(0x2b, 0x2a, 0x30) : QColor(0xec, 0xeb, 0xf0); }

QColor AppTheme::primaryText() const { return m_dark ? QColor(0xf2, 0xf2, 0xf5) : QColor(0x1c, 0x1c, 0x1e); }

QColor AppTheme::secondaryText() const { return m_dark ? QColor(0xb0, 0xb0, 0xb8) : QColor(0x5c, 0x5c, 0x66); }

QColor AppTheme::systemGreen(bool dark) { return dark ? QColor(0x32, 0xd7, 0x4b) : QColor(0x1e, 0x7b, 0x34); }

QColor AppTheme::systemYellow(bool dark) { return dark ? QColor(0xff, 0xd6, 0x0a) : QColor(0x8f, 0x64, 0x00); }

QColor AppTheme::systemRed(bool dark) { return dark ? QColor(0xff, 0x7b, 0x72) : QColor(0xd7, 0x00, 0x15); }

QColor AppTheme::placeholderText() const
{
    QColor colour = secondaryText();
    colour.setAlphaF(0.6f);
    return colour;
}

QColor AppTheme::dropHighlight() const
{
    QColor colour = accent();
    colour.setAlphaF(0.08f);
    return colour;
}

QString AppTheme::fontFamily() const
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return {};
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

} // namespace lunavo
