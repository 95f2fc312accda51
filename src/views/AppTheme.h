#pragma once

#include "core/AppSettings.h"

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace lunavo {

// The panel's palette: fourteen named colours, each with a light and a dark variant, and the
// theme preference that picks the variant; and the spacing, corner radius and type size steps
// the views share. Every view takes its colours, its font and those steps from here; one shared
// instance serves C++ and QML.
class AppTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ isDark NOTIFY changed)
    Q_PROPERTY(QColor backgroundTop READ backgroundTop NOTIFY changed)
    Q_PROPERTY(QColor backgroundBottom READ backgroundBottom NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor accentActiveBackground READ accentActiveBackground NOTIFY changed)
    Q_PROPERTY(QColor panelFill READ panelFill NOTIFY changed)
    Q_PROPERTY(QColor panelFillSoft READ panelFillSoft NOTIFY changed)
    Q_PROPERTY(QColor settingsFieldFill READ settingsFieldFill NOTIFY changed)
    Q_PROPERTY(QColor settingsDivider READ settingsDivider NOTIFY changed)
    Q_PROPERTY(QColor overlaySoft READ overlaySoft NOTIFY changed)
    Q_PROPERTY(QColor overlayMedium READ overlayMedium NOTIFY changed)
    Q_PROPERTY(QColor overlayStrong READ overlayStrong NOTIFY changed)
    Q_PROPERTY(QColor transportFill READ transportFill NOTIFY changed)
    Q_PROPERTY(QColor artworkPlaceholder READ artworkPlaceholder NOTIFY changed)
    Q_PROPERTY(QColor onAccent READ onAccent NOTIFY changed)
    // Not part of the palette: the opaque material behind the gradient (there is no
    // translucent window material without a compositor) and the text styles.
    Q_PROPERTY(QColor windowBase READ windowBase NOTIFY changed)
    Q_PROPERTY(QColor primaryText READ primaryText NOTIFY changed)
    Q_PROPERTY(QColor secondaryText READ secondaryText NOTIFY changed)
    // The system colours the views name: the refresh symbol's green, the one warning yellow of
    // failures and errors, the red of destructive actions and the update dot, the white of a
    // switch's or slider's knob and the black of shadows. Each variant reads at 3:1 or more on
    // the fills it is drawn on (4.5:1 for the yellow, which also colours text).
    Q_PROPERTY(QColor systemGreen READ systemGreen NOTIFY changed)
    Q_PROPERTY(QColor systemYellow READ systemYellow NOTIFY changed)
    Q_PROPERTY(QColor systemRed READ systemRed NOTIFY changed)
    // Colours for a role rather than a surface: the hint inside an empty field of a sign-in form,
    // and the fill of the queue tab while files are dragged over it.
    Q_PROPERTY(QColor placeholderText READ placeholderText NOTIFY changed)
    Q_PROPERTY(QColor dropHighlight READ dropHighlight NOTIFY changed)
    Q_PROPERTY(QColor knob READ knob CONSTANT)
    Q_PROPERTY(QColor shadow READ shadow CONSTANT)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    // The panel's width, and the width of its column of cards and sections.
    Q_PROPERTY(int panelWidth READ panelWidth CONSTANT)
    Q_PROPERTY(int columnWidth READ columnWidth CONSTANT)
    // Spacing steps, from the gap between a title and its subtitle to the gap between blocks
    // of the column.
    Q_PROPERTY(int spacingXXS READ spacingXXS CONSTANT)
    Q_PROPERTY(int spacingXS READ spacingXS CONSTANT)
    Q_PROPERTY(int spacingS READ spacingS CONSTANT)
    Q_PROPERTY(int spacingM READ spacingM CONSTANT)
    Q_PROPERTY(int spacingL READ spacingL CONSTANT)
    Q_PROPERTY(int spacingXL READ spacingXL CONSTANT)
    Q_PROPERTY(int blockSpacing READ blockSpacing CONSTANT)
    // Corner radii: controls and fields, rows and tiles, inner cards, and the column's cards and
    // sections.
    Q_PROPERTY(int radiusS READ radiusS CONSTANT)
    Q_PROPERTY(int radiusM READ radiusM CONSTANT)
    Q_PROPERTY(int radiusL READ radiusL CONSTANT)
    Q_PROPERTY(int cardRadius READ cardRadius CONSTANT)
    // Type sizes, in pixels: captions and secondary lines, footnotes and buttons, body text,
    // emphasised lines, and the titles of the onboarding cards.
    Q_PROPERTY(int captionSize READ captionSize CONSTANT)
    Q_PROPERTY(int footnoteSize READ footnoteSize CONSTANT)
    Q_PROPERTY(int bodySize READ bodySize CONSTANT)
    Q_PROPERTY(int calloutSize READ calloutSize CONSTANT)
    Q_PROPERTY(int titleSize READ titleSize CONSTANT)
public:
    static constexpr int kPanelWidth = 460;
    static constexpr int kColumnWidth = 436;

    enum class Colour {
        backgroundTop,
        backgroundBottom,
        accent,
        accentActiveBackground,
        panelFill,
        panelFillSoft,
        settingsFieldFill,
        settingsDivider,
        overlaySoft,
        overlayMedium,
        overlayStrong,
        transportFill,
        artworkPlaceholder,
        onAccent
    };

    static AppTheme &shared();
    static AppTheme *create(QQmlEngine *, QJSEngine *);

    // The variant of `colour` for a light or dark appearance.
    static QColor colour(Colour colour, bool dark);

    // Applies the preference; nothing happens when the same preference was applied before.
    // `system` follows the system appearance (setSystemDark). Answers whether anything changed.
    bool applyThemePreference(AppThemePreference preference);
    // The desktop's own appearance, used while the preference is `system`.
    void setSystemDark(bool dark);
    std::optional<AppThemePreference> currentThemePreference() const { return m_preference; }

    bool isDark() const { return m_dark; }
    QColor backgroundTop() const { return colour(Colour::backgroundTop, m_dark); }
    QColor backgroundBottom() const { return colour(Colour::backgroundBottom, m_dark); }
    QColor accent() const { return colour(Colour::accent, m_dark); }
    QColor accentActiveBackground() const { return colour(Colour::accentActiveBackground, m_dark); }
    QColor panelFill() const { return colour(Colour::panelFill, m_dark); }
    QColor panelFillSoft() const { return colour(Colour::panelFillSoft, m_dark); }
    QColor settingsFieldFill() const { return colour(Colour::settingsFieldFill, m_dark); }
    QColor settingsDivider() const { return colour(Colour::settingsDivider, m_dark); }
    QColor overlaySoft() const { return colour(Colour::overlaySoft, m_dark); }
    QColor overlayMedium() const { return colour(Colour::overlayMedium, m_dark); }
    QColor overlayStrong() const { return colour(Colour::overlayStrong, m_dark); }
    QColor transportFill() const { return colour(Colour::transportFill, m_dark); }
    QColor artworkPlaceholder() const { return colour(Colour::artworkPlaceholder, m_dark); }
    QColor onAccent() const { return colour(Colour::onAccent, m_dark); }
    QColor windowBase() const;
    QColor primaryText() const;
    QColor secondaryText() const;
    static QColor systemGreen(bool dark);
    static QColor systemYellow(bool dark);
    static QColor systemRed(bool dark);
    QColor systemGreen() const { return systemGreen(m_dark); }
    QColor systemYellow() const { return systemYellow(m_dark); }
    QColor systemRed() const { return systemRed(m_dark); }
    QColor placeholderText() const;
    QColor dropHighlight() const;
    static QColor knob() { return QColor(Qt::white); }
    static QColor shadow() { return QColor(Qt::black); }
    QString fontFamily() const;
    static int panelWidth() { return kPanelWidth; }
    static int columnWidth() { return kColumnWidth; }
    static int spacingXXS() { return 2; }
    static int spacingXS() { return 4; }
    static int spacingS() { return 6; }
    static int spacingM() { return 8; }
    static int spacingL() { return 10; }
    static int spacingXL() { return 12; }
    static int blockSpacing() { return 14; }
    static int radiusS() { return 8; }
    static int radiusM() { return 10; }
    static int radiusL() { return 12; }
    static int cardRadius() { return 14; }
    static int captionSize() { return 10; }
    static int footnoteSize() { return 11; }
    static int bodySize() { return 12; }
    static int calloutSize() { return 13; }
    static int titleSize() { return 18; }

Q_SIGNALS:
    void changed();

private:
    // One shared instance: QML gets it through create().
    AppTheme() = default;
    void resolve();

    std::optional<AppThemePreference> m_preference;
    bool m_systemDark = false;
    bool m_dark = false;
};

} // namespace lunavo
