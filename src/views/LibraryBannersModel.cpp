/*
 * Turns library state into what the panel shows: a banner for loading or for a load error, and
 * four home carousels with the rules for showing each section. Both models keep the values given
 * to their setters and work out their answers when asked, with changed() telling views to ask
 * again. Recovery buttons lead back by position to a request signal, so the recovery work itself
 * happens in whatever is connected. Home setters compare section visibility before and after a
 * change to decide which carousels return to their first page.
 */
#include "LibraryBannersModel.h"

#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace lunavo {

LibraryBannersModel::LibraryBannersModel(QObject *parent) : QObject(parent) {}

void LibraryBannersModel::setInputs(LibraryBannerInputs inputs)
{
    m_inputs = std::move(inputs);
    Q_EMIT changed();
}

// Both names are needed: server "Den" and library "Music" give "Den / Music", while either one
// alone gives no line.
std::optional<QString> LibraryBannersModel::libraryLine() const
{
    if (!m_inputs.selectedServerName || !m_inputs.selectedLibraryTitle)
        return std::nullopt;
    return *m_inputs.selectedServerName + u" / "_s + *m_inputs.selectedLibraryTitle;
}

LibraryBannersModel::ConnectionBanner LibraryBannersModel::connectionBanner() const
{
    // Loading takes precedence over an error still held in the inputs. With content on screen a
    // reload shows no loading banner, and the error check below still runs.
    if (m_inputs.isLoadingLibrary && !m_inputs.hasExistingContent)
        return ConnectionBanner::loading;
    if (const auto &error = m_inputs.libraryLoadError) {
        // Without content any error shows. With content, an error that offers server selection
        // stays silent, while one offering just retry and dismiss still shows.
        if (!m_inputs.hasExistingContent
            || !error->recoveryActions.contains(LibraryLoadError::RecoveryAction::serverSelection))
            return ConnectionBanner::error;
    }
    return ConnectionBanner::none;
}

QString LibraryBannersModel::connectionBannerName() const
{
    switch (connectionBanner()) {
    case ConnectionBanner::loading: return u"loading"_s;
    case ConnectionBanner::error: return u"error"_s;
    case ConnectionBanner::none: break;
    }
    return u"none"_s;
}

QString LibraryBannersModel::errorMessage() const
{
    return m_inputs.libraryLoadError ? m_inputs.libraryLoadError->message : QString();
}

// Buttons keep the order of recoveryActions, because recover() looks the action up in that list by
// the button's index.
QVariantList LibraryBannersModel::recoveryButtons() const
{
    QVariantList buttons;
    if (!m_inputs.libraryLoadError)
        return buttons;
    for (LibraryLoadError::RecoveryAction action : m_inputs.libraryLoadError->recoveryActions) {
        QVariantMap button;
        switch (action) {
        case LibraryLoadError::RecoveryAction::retry:
            button = {{u"symbol"_s, u"arrow.clockwise"_s}, {u"text"_s, u"Retry"_s}};
            break;
        case LibraryLoadError::RecoveryAction::dismiss:
            button = {{u"symbol"_s, u"xmark"_s}, {u"text"_s, u"Dismiss"_s}};
            break;
        case LibraryLoadError::RecoveryAction::serverSelection:
            button = {{u"symbol"_s, u"externaldrive"_s}, {u"text"_s, u"Select Server"_s}};
            break;
        case LibraryLoadError::RecoveryAction::reauthenticate:
            button = {{u"symbol"_s, u"person.circle"_s}, {u"text"_s, u"Re-authenticate"_s}};
            break;
        }
        buttons.append(button);
    }
    return buttons;
}

void LibraryBannersModel::recover(int buttonIndex)
{
    // The index is checked against the current error, which may differ from the one the buttons
    // were built from; one that does not fit is ignored.
    if (!m_inputs.libraryLoadError || buttonIndex < 0
        || buttonIndex >= m_inputs.libraryLoadError->recoveryActions.size())
        return;
    switch (m_inputs.libraryLoadError->recoveryActions.at(buttonIndex)) {
    case LibraryLoadError::RecoveryAction::retry: Q_EMIT refreshCurrentLibraryContentRequested(); break;
    case LibraryLoadError::RecoveryAction::dismiss: Q_EMIT dismissErrorRequested(); break;
    case LibraryLoadError::RecoveryAction::serverSelection: Q_EMIT refreshServersAndLibrariesRequested(); break;
    case LibraryLoadError::RecoveryAction::reauthenticate: Q_EMIT reauthenticateRequested(); break;
    }
}

// Home tab

HomeContentModel::HomeContentModel(Clock &clock, QObject *parent)
    : QObject(parent), m_recentlyPlayed(u"recently-played"_s, clock), m_recentlyAdded(u"recently-added"_s, clock),
      m_playlists(GridCarouselModel::Kind::playlists, clock), m_stations(GridCarouselModel::Kind::stations, clock)
{
    m_recentlyPlayed.setTitle(u"Recently Played"_s);
    m_recentlyAdded.setTitle(u"Recently Added"_s);
    m_playlists.setTitle(u"Playlists"_s);
    m_stations.setTitle(u"Stations"_s);
}

void HomeContentModel::setHomeContent(const MediaHomeContent &content)
{
    // Must be read before the lists change, or a section that was empty could not be told from one
    // already showing.
    const std::array<bool, 4> shown = shownSections();
    m_recentlyPlayed.setItems(content.recentlyPlayedAlbums);
    m_recentlyAdded.setItems(content.recentlyAddedAlbums);
    m_playlists.setPlaylists(content.playlists);
    m_stations.setStations(content.stations);
    restartReappearingSections(shown);
    Q_EMIT changed();
}

// The order must match the carousels array in restartReappearingSections(), which pairs the two by
// index.
std::array<bool, 4> HomeContentModel::shownSections() const
{
    return {showsRecentlyPlayed(), showsRecentlyAdded(), showsPlaylists(), showsStations()};
}

// A section that comes back (switched on again, or its list no longer empty) starts afresh
// at its first page.
void HomeContentModel::restartReappearingSections(const std::array<bool, 4> &shownBefore)
{
    const std::array<bool, 4> shown = shownSections();
    const std::array<CarouselModel *, 4> carousels{&m_recentlyPlayed, &m_recentlyAdded, &m_playlists, &m_stations};
    // With {true, false, true, true} before and all true now, only m_recentlyAdded goes back to
    // page 0. A section that was already showing is not reset here.
    for (std::size_t i = 0; i < carousels.size(); ++i)
        if (shown[i] && !shownBefore[i])
            carousels[i]->setPage(0);
}

void HomeContentModel::setSectionVisibility(const SectionVisibility &visibility)
{
    const std::array<bool, 4> shown = shownSections();
    m_visibility = visibility;
    restartReappearingSections(shown);
    Q_EMIT changed();
}

void HomeContentModel::setLoading(bool isLoadingLibrary)
{
    m_isLoading = isLoadingLibrary;
    Q_EMIT changed();
}

void HomeContentModel::setPendingPlayback(const std::optional<QString> &pendingID,
                                          const std::optional<QString> &pendingSource)
{
    // Hidden sections get the pending request too, so one that appears while it is still pending
    // already has it.
    m_recentlyPlayed.setPendingPlayback(pendingID, pendingSource);
    m_recentlyAdded.setPendingPlayback(pendingID, pendingSource);
    m_playlists.setPendingPlayback(pendingID, pendingSource);
    m_stations.setPendingPlayback(pendingID, pendingSource);
}

void HomeContentModel::panelReopened()
{
    // Hidden carousels are included, and startAfresh() also ends what is under way, which
    // setPage(0) alone would not promise.
    for (CarouselModel *carousel :
         std::array<CarouselModel *, 4>{&m_recentlyPlayed, &m_recentlyAdded, &m_playlists, &m_stations})
        carousel->startAfresh();
}

bool HomeContentModel::showsRecentlyPlayed() const
{
    return m_visibility.showRecentlyPlayedAlbums && !m_recentlyPlayed.isEmpty();
}

bool HomeContentModel::showsRecentlyAdded() const
{
    return m_visibility.showRecentlyAddedAlbums && !m_recentlyAdded.isEmpty();
}

bool HomeContentModel::showsPlaylists() const { return m_visibility.showPlaylists && !m_playlists.isEmpty(); }

bool HomeContentModel::showsStations() const { return m_visibility.showStations && !m_stations.isEmpty(); }

// Counts items rather than shown sections, so switching every section off does not make a filled
// library look empty.
bool HomeContentModel::showsEmptyLibraryCard() const { return !m_isLoading && totalItemCount() == 0; }

int HomeContentModel::totalItemCount() const
{
    // An album in both the played and the added list counts twice, which does not matter for the
    // test against zero.
    return int(m_recentlyPlayed.itemCount() + m_recentlyAdded.itemCount() + m_playlists.itemCount()
               + m_stations.itemCount());
}

} // namespace lunavo
