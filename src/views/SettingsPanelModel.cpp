/*
 * Turns the stores' settings and update status into rows, texts and flags for QML, and turns
 * clicks back into calls on the stores. Settings and status are not cached: the getters ask the
 * stores again, and the stores' changed signal is passed on as this model's own so that bindings
 * re-read. One builder, pickers(), serves both cards(), which shows the items, and choose(), which
 * maps an index back to a value, so both use the same item order. The stores are held by a guarded
 * pointer that becomes null when they are destroyed, hence the null checks with empty or default
 * results.
 */
#include "SettingsPanelModel.h"

#include "AppTheme.h"
#include "platform/UrlOpener.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QRegularExpression>

namespace lunavo {

namespace {
const QString kSelect = QStringLiteral("Select...");

// Enum values travel as plain ints, so an item's value and the current selection compare equal as
// QVariants, and choose() can cast toInt() back to the enum. Both sides of a picker must go
// through this.
template <typename Enum>
QVariant enumValue(Enum value)
{
    return QVariant(static_cast<int>(value));
}

QList<SettingsPanelModel::PickerItem> menuBarFieldItems()
{
    return {{QStringLiteral("Album Artist"), enumValue(MenuBarField::albumArtist)},
            {QStringLiteral("Track Artist (Fallback)"), enumValue(MenuBarField::trackArtistWithFallback)},
            {QStringLiteral("Track Name"), enumValue(MenuBarField::trackName)},
            {QStringLiteral("Album Name"), enumValue(MenuBarField::albumName)}};
}

// The member pointer lets one table entry serve both for reading the flag in cards() and for
// flipping it in toggle(), without a branch per section.
struct ToggleSpec {
    const char *key;
    const char *title;
    bool SectionVisibility::*field;
};
// The order here is the order of rows in the Visible Sections card. A key must be unique and
// differ from kLoudnessLeveling, which toggle() tests first.
constexpr ToggleSpec kSectionToggles[] = {
    {"showRecentlyPlayed", "Recently Played Albums", &SectionVisibility::showRecentlyPlayedAlbums},
    {"showRecentlyAdded", "Recently Added Albums", &SectionVisibility::showRecentlyAddedAlbums},
    {"showPlaylists", "Playlists", &SectionVisibility::showPlaylists},
    {"showStations", "Stations", &SectionVisibility::showStations},
};
// Shared by the row built in cards() and the test in toggle(), so the two cannot drift apart.
const QString kLoudnessLeveling = QStringLiteral("loudnessLeveling");
} // namespace

SettingsPanelModel::SettingsPanelModel(SettingsViewStores *stores, UrlOpener &urlOpener, QLocale locale,
                                       QObject *parent)
    : QObject(parent), m_stores(stores), m_urlOpener(urlOpener), m_locale(std::move(locale))
{
    // Font metrics need a GUI application. Under a plain QCoreApplication, or with no application
    // object, the cast gives null and m_textWidth stays empty, which pickerLabelWidth() accepts.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        QFont font(AppTheme::shared().fontFamily());
        font.setPixelSize(12);
        font.setWeight(QFont::Medium);
        // The metrics are captured by value because the function outlives this constructor's local
        // font.
        m_textWidth = [metrics = QFontMetricsF(font)](const QString &text) { return metrics.horizontalAdvance(text); };
    }
    // Signal to signal: one store change notifies all properties of this model, since they share
    // the same NOTIFY signal.
    if (stores)
        connect(stores, &SettingsViewStores::changed, this, &SettingsPanelModel::changed);
}

QList<SettingsPanelModel::PickerItem> SettingsPanelModel::fallbackLoudnessGainOptions()
{
    QList<PickerItem> items;
    // Counts down in steps of one, giving nine items: index 0 is -2 dB, index 4 is -6 dB with the
    // default mark, index 8 is -10 dB.
    for (int decibels = -2; decibels >= -10; --decibels) {
        QString title = QString::number(decibels) + QStringLiteral(" dB");
        if (decibels == kDefaultFallbackLoudnessGainDecibels)
            title += QStringLiteral(" (Default)");
        items.append({title, decibels});
    }
    return items;
}

QList<SettingsPanelModel::PickerItem> SettingsPanelModel::listenedThresholdOptions()
{
    QList<PickerItem> items;
    // Both ends are included, so there are eleven items: 50%, 55% and so on up to 100%. Index 3,
    // for instance, is 65%.
    for (int percent = 50; percent <= 100; percent += 5)
        items.append({QString::number(percent) + QStringLiteral("%"), percent});
    return items;
}

QString SettingsPanelModel::labelText(const QVariant &selection, const QList<PickerItem> &items)
{
    for (const PickerItem &item : items) {
        // An invalid selection means nothing is chosen and must match no item. A valid one can
        // also miss, for example a stored server ID that is not among the available servers; both
        // cases end in the placeholder.
        if (selection.isValid() && item.value == selection)
            return item.title;
    }
    return kSelect;
}

// Builds the pickers for all sources, whichever is active; cards() decides which of them appear.
// Each key is used again in cards() and choose(), so a new picker needs an entry in all three
// places.
QList<SettingsPanelModel::Picker> SettingsPanelModel::pickers(const AppSettings &settings) const
{
    QList<PickerItem> servers;
    QList<PickerItem> libraries;
    // Without stores the two lists stay empty, and as their pickers pass false for
    // enabledWhenEmpty, the rows come out disabled. The same happens while the stores list no
    // servers or libraries.
    if (m_stores) {
        for (const MediaServer &server : m_stores->availableServers())
            servers.append({server.name, server.id});
        for (const MediaMusicLibrary &library : m_stores->availableLibraries())
            libraries.append({library.title, library.id});
    }
    // An absent ID becomes an invalid QVariant rather than an empty string, because the matching
    // code takes only an invalid value as no selection.
    auto optionalID = [](const std::optional<QString> &id) { return id ? QVariant(*id) : QVariant(); };
    const DisplaySettings &display = settings.display;
    return {
        {QStringLiteral("server"), QStringLiteral("Server"), servers, optionalID(settings.server.selectedServerID),
         false},
        {QStringLiteral("library"), QStringLiteral("Music Library"), libraries,
         optionalID(settings.server.selectedLibraryID), false},
        {QStringLiteral("firstField"), QStringLiteral("First String"), menuBarFieldItems(),
         enumValue(display.menuBarFormat.firstField)},
        {QStringLiteral("secondField"), QStringLiteral("Next String"), menuBarFieldItems(),
         enumValue(display.menuBarFormat.secondField)},
        {QStringLiteral("theme"),
         QStringLiteral("Theme"),
         {{QStringLiteral("System"), enumValue(AppThemePreference::system)},
          {QStringLiteral("Light"), enumValue(AppThemePreference::light)},
          {QStringLiteral("Dark"), enumValue(AppThemePreference::dark)}},
         enumValue(display.themePreference)},
        {QStringLiteral("panelPosition"),
         QStringLiteral("Panel Position"),
         {{QStringLiteral("Screen Corner"), enumValue(PanelPositionPreference::screenCorner)},
          {QStringLiteral("Menu Bar Item"), enumValue(PanelPositionPreference::menuBarItem)}},
         enumValue(display.panelPosition)},
        {QStringLiteral("fallbackGain"), QStringLiteral("Fallback Gain"), fallbackLoudnessGainOptions(),
         settings.playback.fallbackLoudnessGainDecibels},
        {QStringLiteral("listenedThreshold"), QStringLiteral("Scrobble Threshold"), listenedThresholdOptions(),
         settings.playback.listenedThresholdPercentage},
    };
}

// Rebuilds the whole list from the current settings for each lookup. An unknown key gives nullopt,
// which choose() treats as nothing to do.
std::optional<SettingsPanelModel::Picker> SettingsPanelModel::picker(const QString &key) const
{
    if (!m_stores)
        return std::nullopt;
    for (Picker &picker : pickers(m_stores->settings())) {
        // Moving out is fine here: the list is a temporary that the loop keeps alive, and nobody
        // reads it after the return.
        if (picker.key == key)
            return std::move(picker);
    }
    return std::nullopt;
}

// Flattens a picker into the map QML reads. Item values stay behind; QML sees only titles and
// hands back an index.
QVariantMap SettingsPanelModel::pickerRow(const Picker &picker) const
{
    QStringList titles;
    int selectedIndex = -1;
    for (qsizetype i = 0; i < picker.items.size(); ++i) {
        titles.append(picker.items[i].title);
        // The first match wins, as in labelText(), so selectedIndex and label describe the same
        // item even if two items share a value.
        if (selectedIndex < 0 && picker.selection.isValid() && picker.items[i].value == picker.selection)
            selectedIndex = int(i);
    }
    return {{QStringLiteral("key"), picker.key},
            {QStringLiteral("title"), picker.title},
            {QStringLiteral("kind"), QStringLiteral("picker")},
            {QStringLiteral("isPicker"), true},
            {QStringLiteral("isToggle"), false},
            {QStringLiteral("items"), titles},
            {QStringLiteral("hasItems"), !titles.isEmpty()},
            {QStringLiteral("selectedIndex"), selectedIndex},
            {QStringLiteral("label"), labelText(picker.selection, picker.items)},
            {QStringLiteral("labelWidth"), pickerLabelWidth(titles, m_textWidth)},
            {QStringLiteral("enabled"), picker.enabledWhenEmpty || !picker.items.isEmpty()},
            {QStringLiteral("on"), false}};
}

// Fills the same set of keys as pickerRow(), with neutral values for the picker ones, so a QML
// delegate can read any of them from either kind of row. A key added to one should be added to the
// other.
QVariantMap SettingsPanelModel::toggleRow(const QString &key, const QString &title, bool on) const
{
    return {{QStringLiteral("key"), key},
            {QStringLiteral("title"), title},
            {QStringLiteral("kind"), QStringLiteral("toggle")},
            {QStringLiteral("isPicker"), false},
            {QStringLiteral("isToggle"), true},
            {QStringLiteral("items"), QStringList()},
            {QStringLiteral("hasItems"), false},
            {QStringLiteral("selectedIndex"), -1},
            {QStringLiteral("label"), QString()},
            {QStringLiteral("labelWidth"), 0},
            {QStringLiteral("enabled"), true},
            {QStringLiteral("on"), on}};
}

// The padding is added before the cap. A widest title of 100 gives 140, one of 150 would give 190
// and is cut to 180, and an empty list gives 80 + 40 = 120. With titles but no measuring function
// the result is the padding alone, 40.
qreal SettingsPanelModel::pickerLabelWidth(const QStringList &titles, const TextWidth &textWidth)
{
    qreal widest = titles.isEmpty() ? kEmptyPickerItemWidth : 0;
    for (const QString &title : titles)
        widest = std::max(widest, textWidth ? textWidth(title) : 0);
    return std::min(widest + kPaddingSpaceWidth, kMaxPickerLabelWidth);
}

QVariantList SettingsPanelModel::cards() const
{
    if (!m_stores)
        return {};
    // A single copy feeds the rows and the choice of cards, so they describe the same moment.
    const AppSettings settings = m_stores->settings();
    // Rows are looked up by key below, so the order in pickers() does not affect the layout. A
    // misspelt key would not fail: operator[] inserts and returns an empty map, and the card would
    // hold a blank row.
    QHash<QString, QVariantMap> rows;
    for (const Picker &picker : pickers(settings))
        rows.insert(picker.key, pickerRow(picker));
    auto card = [](const QString &title, QVariantList cardRows) {
        return QVariantMap{{QStringLiteral("title"), title}, {QStringLiteral("rows"), cardRows}};
    };
    const QVariantMap leveling
        = toggleRow(kLoudnessLeveling, QStringLiteral("Loudness Leveling"), settings.playback.loudnessLevelingEnabled);
    const QVariantMap appearance
        = card(QStringLiteral("Appearance"), {rows[QStringLiteral("theme")], rows[QStringLiteral("panelPosition")]});
    // A local source gets two cards only, and its Playback card has no scrobble threshold.
    if (settings.mediaSource == ActiveMediaSource::local)
        return {appearance, card(QStringLiteral("Playback"), {leveling, rows[QStringLiteral("fallbackGain")]})};

    // For the other sources the append order is the order on screen. Only Plex puts a Library card
    // first; an unspecified source gets the same cards as Navidrome.
    QVariantList result;
    if (settings.mediaSource == ActiveMediaSource::plex)
        result.append(
            card(QStringLiteral("Library"), {rows[QStringLiteral("server")], rows[QStringLiteral("library")]}));
    result.append(card(QStringLiteral("Menu Bar Format"),
                       {rows[QStringLiteral("firstField")], rows[QStringLiteral("secondField")]}));
    result.append(appearance);
    QVariantList sections;
    for (const ToggleSpec &spec : kSectionToggles)
        sections.append(toggleRow(QString::fromLatin1(spec.key), QString::fromLatin1(spec.title),
                                  settings.display.sectionVisibility.*spec.field));
    result.append(card(QStringLiteral("Visible Sections"), sections));
    result.append(card(QStringLiteral("Playback"),
                       {leveling, rows[QStringLiteral("fallbackGain")], rows[QStringLiteral("listenedThreshold")]}));
    return result;
}

bool SettingsPanelModel::showsRefreshButton() const
{
    // An unspecified source shows the button too, but canRefreshLibrary() returns false for it.
    return m_stores && m_stores->settings().mediaSource != ActiveMediaSource::local;
}

bool SettingsPanelModel::canRefreshLibrary() const
{
    if (!m_stores)
        return false;
    const AppSettings settings = m_stores->settings();
    // What counts as ready depends on the source: Plex needs an account token, Navidrome a
    // filled-in configuration. The remaining sources fall through to false.
    switch (settings.mediaSource) {
    case ActiveMediaSource::plex: return m_stores->hasPlexAccountToken();
    case ActiveMediaSource::navidrome: return settings.navidromeConfig.isFilled();
    case ActiveMediaSource::unspecified:
    case ActiveMediaSource::local: break;
    }
    return false;
}

QString SettingsPanelModel::refreshToolTip() const
{
    return m_stores && m_stores->settings().mediaSource == ActiveMediaSource::plex
        ? QStringLiteral("Refresh Servers and Libraries")
        : QStringLiteral("Refresh Library");
}

QString SettingsPanelModel::signOutTitle() const
{
    return m_stores && m_stores->settings().mediaSource == ActiveMediaSource::local
        ? QStringLiteral("Connect Other Services")
        : QStringLiteral("Log Out");
}

QString SettingsPanelModel::signOutIconName() const
{
    return m_stores && m_stores->settings().mediaSource == ActiveMediaSource::local
        ? QStringLiteral("point.3.connected.trianglepath.dotted")
        : QStringLiteral("rectangle.portrait.and.arrow.right");
}

// Read, edit and write back the whole settings object. The edit runs before this returns, which
// lets callers capture their locals by reference. Starting from a fresh copy keeps the fields the
// edit does not touch.
void SettingsPanelModel::store(const std::function<void(AppSettings &)> &edit)
{
    if (!m_stores)
        return;
    AppSettings settings = m_stores->settings();
    edit(settings);
    m_stores->storeSettings(settings);
}

// Applies the item at this index of the list as it stands now, not as it stood when QML drew it.
// Unknown keys and indexes outside the list, such as -1, are ignored. For example,
// choose("fallbackGain", 4) finds -6 and passes it to the stores.
void SettingsPanelModel::choose(const QString &key, int index)
{
    const std::optional<Picker> row = picker(key);
    if (!row || index < 0 || index >= row->items.size() || !m_stores)
        return;
    const QVariant value = row->items[index].value;
    if (key == QLatin1String("server")) {
        m_stores->selectServer(value.toString());
    } else if (key == QLatin1String("library")) {
        m_stores->selectLibrary(value.toString());
    } else if (key == QLatin1String("firstField")) {
        store([&](AppSettings &s) { s.display.menuBarFormat.firstField = MenuBarField(value.toInt()); });
    } else if (key == QLatin1String("secondField")) {
        store([&](AppSettings &s) { s.display.menuBarFormat.secondField = MenuBarField(value.toInt()); });
    } else if (key == QLatin1String("theme")) {
        store([&](AppSettings &s) { s.display.themePreference = AppThemePreference(value.toInt()); });
    } else if (key == QLatin1String("panelPosition")) {
        store([&](AppSettings &s) { s.display.panelPosition = PanelPositionPreference(value.toInt()); });
        // The notice comes after the new position is stored, so whoever handles it can read it
        // from the settings. The pointer is tested again because storing runs outside code that
        // may destroy the stores.
        if (m_stores)
            m_stores->panelPositionChanged();
    } else if (key == QLatin1String("fallbackGain")) {
        m_stores->setFallbackLoudnessGainDecibels(value.toInt());
    } else if (key == QLatin1String("listenedThreshold")) {
        m_stores->setListenedThresholdPercentage(value.toInt());
    }
}

// Flips the stored value instead of taking one from QML, so two calls cancel out. An unknown key
// changes nothing.
void SettingsPanelModel::toggle(const QString &key)
{
    if (!m_stores)
        return;
    if (key == kLoudnessLeveling) {
        m_stores->setLoudnessLevelingEnabled(!m_stores->settings().playback.loudnessLevelingEnabled);
        return;
    }
    for (const ToggleSpec &spec : kSectionToggles) {
        if (key == QLatin1String(spec.key)) {
            store([&](AppSettings &s) {
                // A reference into the copy that store() writes back; binding by value would lose
                // the change.
                bool &on = s.display.sectionVisibility.*spec.field;
                on = !on;
            });
            return;
        }
    }
}

void SettingsPanelModel::refresh()
{
    // Repeats the button's conditions, since QML can invoke this whatever the button shows.
    if (m_stores && showsRefreshButton() && canRefreshLibrary())
        m_stores->refreshServersAndLibraries();
}

void SettingsPanelModel::signOut()
{
    if (m_stores)
        m_stores->signOut();
}

void SettingsPanelModel::quit()
{
    if (!m_stores)
        return;
    m_stores->prepareForQuit();
    m_stores->quit();
}

// Updates card.

QString SettingsPanelModel::currentVersionDisplay() const
{
    return m_stores ? m_stores->updateStatus().currentVersionDisplay : QString();
}

QString SettingsPanelModel::formatCheckDate(const QDateTime &date) const
{
    // The locale's long date without the weekday and with abbreviated month names.
    QString format = m_locale.dateFormat(QLocale::LongFormat);
    // Traced for US English: "dddd, MMMM d, yyyy" loses the weekday with its comma and space,
    // becoming "MMMM d, yyyy", then "MMM d, yyyy". Where the weekday stands last, a space may
    // remain at the end, which trimmed() removes below.
    format.remove(QRegularExpression(QStringLiteral("dddd[,\\s]*")));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    // Hours and minutes: some locales' short time (the C locale's among them) has seconds too.
    QString timeFormat = m_locale.timeFormat(QLocale::ShortFormat);
    // The separator goes with the seconds: "HH:mm:ss" becomes "HH:mm", while "h:mm AP" has nothing
    // to remove.
    timeFormat.remove(QRegularExpression(QStringLiteral("[:.]ss?")));
    const QDateTime local = date.toLocalTime();
    return m_locale.toString(local.date(), format.trimmed()) + QStringLiteral(", ")
        + m_locale.toString(local.time(), timeFormat);
}

QString SettingsPanelModel::lastUpdateCheckText() const
{
    if (!m_stores)
        return {};
    const auto date = m_stores->updateStatus().lastCheckDate;
    return date ? QStringLiteral("Last checked ") + formatCheckDate(*date) : QString();
}

// Decides what the update button does: with a release here it downloads, otherwise it checks.
// While checking, the retained release is used, so a download found earlier stays available during
// a new check.
std::optional<UpdateRelease> SettingsPanelModel::downloadableRelease() const
{
    if (!m_stores)
        return std::nullopt;
    const UpdateStatus status = m_stores->updateStatus();
    // All six states are listed without a default, so a compiler that warns about unhandled enum
    // values points here when one is added.
    switch (status.state) {
    case UpdateStatus::State::updateAvailable:
    case UpdateStatus::State::informational: return status.release;
    case UpdateStatus::State::checking: return status.retainedDownloadableRelease;
    case UpdateStatus::State::idle:
    case UpdateStatus::State::upToDate:
    case UpdateStatus::State::failed: break;
    }
    return std::nullopt;
}

QString SettingsPanelModel::updateStatusText() const
{
    if (!m_stores)
        return {};
    const UpdateStatus status = m_stores->updateStatus();
    // An absent release becomes one with empty fields, which spares each case below a test.
    const UpdateRelease release = status.release.value_or(UpdateRelease());
    switch (status.state) {
    case UpdateStatus::State::upToDate:
        // The two-argument arg() fills both places in one pass, so a percent sequence inside the
        // tag is not taken for a place.
        return QStringLiteral("You're up to date with %1, released %2.").arg(release.tag, release.releaseDate);
    case UpdateStatus::State::updateAvailable:
        return QStringLiteral("Version %1 is available, released %2.").arg(release.tag, release.releaseDate);
    case UpdateStatus::State::informational:
        return QStringLiteral("Latest release is %1, released %2.").arg(release.tag, release.releaseDate);
    case UpdateStatus::State::failed: return status.failureMessage;
    case UpdateStatus::State::checking:
        if (status.retainedDownloadableRelease)
            return QStringLiteral("Checking for updates. Latest known release is %1.")
                .arg(status.retainedDownloadableRelease->tag);
        return QStringLiteral("Checking for updates...");
    case UpdateStatus::State::idle: break;
    }
    return {};
}

bool SettingsPanelModel::updateStatusIsFailure() const
{
    return m_stores && m_stores->updateStatus().state == UpdateStatus::State::failed;
}

bool SettingsPanelModel::isCheckingForUpdates() const
{
    return m_stores && m_stores->updateStatus().state == UpdateStatus::State::checking;
}

bool SettingsPanelModel::shouldShowUpdateDetails() const
{
    // Idle gives no text and no release, so the details are hidden; a failure with an empty
    // message hides them as well.
    return isCheckingForUpdates() || !updateStatusText().isEmpty() || downloadableRelease().has_value();
}

// Disabled in one case: a check is running and no earlier release can be downloaded meanwhile.
bool SettingsPanelModel::updateButtonEnabled() const { return !(isCheckingForUpdates() && !downloadableRelease()); }

// The key changes when the state or what is shown for it changes, and stays equal across other
// store changes. For a tag v2, a new check moves it from "updateAvailable-v2" to "checking-v2", or
// to "checking-none" if no release was retained.
QString SettingsPanelModel::updateDetailsAnimationKey() const
{
    if (!m_stores)
        return QStringLiteral("idle");
    const UpdateStatus status = m_stores->updateStatus();
    const QString tag = status.release ? status.release->tag : QString();
    switch (status.state) {
    case UpdateStatus::State::upToDate: return QStringLiteral("upToDate-") + tag;
    case UpdateStatus::State::updateAvailable: return QStringLiteral("updateAvailable-") + tag;
    case UpdateStatus::State::informational: return QStringLiteral("informational-") + tag;
    case UpdateStatus::State::failed: return QStringLiteral("failed-") + status.failureMessage;
    case UpdateStatus::State::checking: {
        const auto release = downloadableRelease();
        return QStringLiteral("checking-") + (release ? release->tag : QStringLiteral("none"));
    }
    case UpdateStatus::State::idle: break;
    }
    return QStringLiteral("idle");
}

void SettingsPanelModel::pressUpdateButton()
{
    if (!m_stores)
        return;
    // Downloading takes precedence over checking. The branch returns whether or not the page was
    // opened, so a refused address does not start a check instead.
    if (const auto release = downloadableRelease()) {
        // Only a secure download page leaves the program; the manifest checker refuses others too.
        const QUrl &url = release->downloadURL;
        if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty())
            m_urlOpener.openUrl(url);
        return;
    }
    // Reached only with nothing to download, so this test amounts to not starting a second check
    // while one runs.
    if (updateButtonEnabled())
        m_stores->checkForUpdates();
}

} // namespace lunavo
