#pragma once

#include "SettingsViewStores.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <functional>
#include <QtQml/qqmlregistration.h>

namespace lunavo {

class UrlOpener;

// The settings tab: the updates card, the source's cards of pickers and switches, sign-out and
// quit. Every value is read from the stores at each change; display settings are stored into
// the active profile at once, playback settings, the library choice and sign-out go through
// the stores so their owners apply their own rules.
//
// `cards` lists the cards below the updates card for QML, each {title, rows}; a row is
// {key, title, kind: "picker"|"toggle", isPicker, isToggle, items: [titles], selectedIndex
// (-1: none), label, labelWidth (the picker's box), hasItems, enabled, on}. choose(key, index)
// and toggle(key) are the rows' actions.
class SettingsPanelModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the panel's views")
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
    Q_PROPERTY(bool showsRefreshButton READ showsRefreshButton NOTIFY changed)
    Q_PROPERTY(bool canRefreshLibrary READ canRefreshLibrary NOTIFY changed)
    Q_PROPERTY(QString refreshToolTip READ refreshToolTip NOTIFY changed)
    Q_PROPERTY(QString signOutTitle READ signOutTitle NOTIFY changed)
    Q_PROPERTY(QString signOutIconName READ signOutIconName NOTIFY changed)
    // The updates card.
    Q_PROPERTY(QString currentVersionDisplay READ currentVersionDisplay NOTIFY changed)
    Q_PROPERTY(QString lastUpdateCheckText READ lastUpdateCheckText NOTIFY changed)
    Q_PROPERTY(QString updateStatusText READ updateStatusText NOTIFY changed)
    Q_PROPERTY(bool updateStatusIsFailure READ updateStatusIsFailure NOTIFY changed)
    Q_PROPERTY(bool shouldShowUpdateDetails READ shouldShowUpdateDetails NOTIFY changed)
    Q_PROPERTY(bool isCheckingForUpdates READ isCheckingForUpdates NOTIFY changed)
    Q_PROPERTY(bool showsDownloadButton READ showsDownloadButton NOTIFY changed)
    Q_PROPERTY(bool updateButtonEnabled READ updateButtonEnabled NOTIFY changed)
    Q_PROPERTY(QString updateDetailsAnimationKey READ updateDetailsAnimationKey NOTIFY changed)
public:
    static constexpr int kDefaultFallbackLoudnessGainDecibels = -6;
    // A picker's box is as wide as its widest item plus this, at most kMaxPickerLabelWidth;
    // an empty picker counts its widest item as kEmptyPickerItemWidth.
    static constexpr qreal kPaddingSpaceWidth = 40;
    static constexpr qreal kMaxPickerLabelWidth = 180;
    static constexpr qreal kEmptyPickerItemWidth = 80;
    // The drawn width of an item's title (12 points, medium weight).
    using TextWidth = std::function<qreal(const QString &)>;

    SettingsPanelModel(SettingsViewStores *stores, UrlOpener &urlOpener, QLocale locale = QLocale::system(),
                       QObject *parent = nullptr);

    struct PickerItem {
        QString title;
        QVariant value;
    };
    static QList<PickerItem> fallbackLoudnessGainOptions();
    static QList<PickerItem> listenedThresholdOptions();
    // The title of the first item whose value equals `selection`, else "Select...".
    static QString labelText(const QVariant &selection, const QList<PickerItem> &items);
    // The width of a picker's box for these item titles.
    static qreal pickerLabelWidth(const QStringList &titles, const TextWidth &textWidth);
    // Measures with the panel's font; without a GUI application (headless tests), nothing has
    // a width until a measure is set.
    void setTextWidth(TextWidth textWidth) { m_textWidth = std::move(textWidth); }

    QVariantList cards() const;
    bool showsRefreshButton() const;
    bool canRefreshLibrary() const;
    QString refreshToolTip() const;
    QString signOutTitle() const;
    QString signOutIconName() const;

    QString currentVersionDisplay() const;
    QString lastUpdateCheckText() const;
    std::optional<UpdateRelease> downloadableRelease() const;
    QString updateStatusText() const;
    bool updateStatusIsFailure() const;
    bool shouldShowUpdateDetails() const;
    bool isCheckingForUpdates() const;
    bool showsDownloadButton() const { return downloadableRelease().has_value(); }
    bool updateButtonEnabled() const;
    QString updateDetailsAnimationKey() const;
    // "Dec 14, 2026, 3:05 PM" in the model's locale, in local time.
    QString formatCheckDate(const QDateTime &date) const;

    Q_INVOKABLE void choose(const QString &key, int index);
    Q_INVOKABLE void toggle(const QString &key);
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void quit();
    // "Download" opens the release's https download page; "Check for Updates" starts a check.
    Q_INVOKABLE void pressUpdateButton();

Q_SIGNALS:
    void changed();

private:
    struct Picker {
        QString key;
        QString title;
        QList<PickerItem> items;
        QVariant selection;
        bool enabledWhenEmpty = true;
    };
    QList<Picker> pickers(const AppSettings &settings) const;
    std::optional<Picker> picker(const QString &key) const;
    QVariantMap pickerRow(const Picker &picker) const;
    QVariantMap toggleRow(const QString &key, const QString &title, bool on) const;
    void store(const std::function<void(AppSettings &)> &edit);

    QPointer<SettingsViewStores> m_stores;
    UrlOpener &m_urlOpener;
    QLocale m_locale;
    TextWidth m_textWidth;
};

} // namespace lunavo
