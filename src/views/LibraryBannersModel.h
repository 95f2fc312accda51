#pragma once

#include "CarouselModel.h"
#include "core/AppSettings.h"
#include "core/LibraryLoadError.h"
#include "core/Records.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QVariantList>
#include <array>
#include <optional>

namespace lunavo {

// What the banners read of the library store.
struct LibraryBannerInputs {
    LibraryBannerInputs() = default;

    std::optional<QString> selectedServerName;
    std::optional<QString> selectedLibraryTitle;
    bool isLoadingLibrary = false;
    bool hasExistingContent = false;
    std::optional<LibraryLoadError> libraryLoadError;
};

// The active-library banner and the connection banner (a loading card while nothing is on
// screen yet, else the last load error with its recovery buttons).
class LibraryBannersModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the panel's views")
    Q_PROPERTY(bool showsActiveLibraryBanner READ showsActiveLibraryBanner NOTIFY changed)
    Q_PROPERTY(QString libraryLine READ libraryLineText NOTIFY changed)
    Q_PROPERTY(bool showsRefreshing READ showsRefreshing NOTIFY changed)
    Q_PROPERTY(QString connectionBanner READ connectionBannerName NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(QVariantList recoveryButtons READ recoveryButtons NOTIFY changed)
public:
    enum class ConnectionBanner { none, loading, error };

    explicit LibraryBannersModel(QObject *parent = nullptr);

    void setInputs(LibraryBannerInputs inputs);
    const LibraryBannerInputs &inputs() const { return m_inputs; }

    // "<server> / <library>", only when both are known.
    std::optional<QString> libraryLine() const;
    QString libraryLineText() const { return libraryLine().value_or(QString()); }
    bool showsActiveLibraryBanner() const { return libraryLine().has_value(); }
    bool showsRefreshing() const { return m_inputs.isLoadingLibrary && m_inputs.hasExistingContent; }
    ConnectionBanner connectionBanner() const;
    QString connectionBannerName() const;
    QString errorMessage() const;
    // One entry per recovery action of the error, in its order: action, symbol, text.
    QVariantList recoveryButtons() const;

    Q_INVOKABLE void refresh() { Q_EMIT refreshCurrentLibraryContentRequested(); }
    Q_INVOKABLE void dismissError() { Q_EMIT dismissErrorRequested(); }
    Q_INVOKABLE void recover(int buttonIndex);

Q_SIGNALS:
    void changed();
    void refreshCurrentLibraryContentRequested();
    void refreshServersAndLibrariesRequested();
    void dismissErrorRequested();
    void reauthenticateRequested();

private:
    LibraryBannerInputs m_inputs;
};

// The home tab: which carousels show, and the empty-library card.
class HomeContentModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the panel's views")
    Q_PROPERTY(lunavo::AlbumCarouselModel *recentlyPlayed READ recentlyPlayed CONSTANT)
    Q_PROPERTY(lunavo::AlbumCarouselModel *recentlyAdded READ recentlyAdded CONSTANT)
    Q_PROPERTY(lunavo::GridCarouselModel *playlists READ playlists CONSTANT)
    Q_PROPERTY(lunavo::GridCarouselModel *stations READ stations CONSTANT)
    Q_PROPERTY(bool showsRecentlyPlayed READ showsRecentlyPlayed NOTIFY changed)
    Q_PROPERTY(bool showsRecentlyAdded READ showsRecentlyAdded NOTIFY changed)
    Q_PROPERTY(bool showsPlaylists READ showsPlaylists NOTIFY changed)
    Q_PROPERTY(bool showsStations READ showsStations NOTIFY changed)
    Q_PROPERTY(bool showsEmptyLibraryCard READ showsEmptyLibraryCard NOTIFY changed)
    Q_PROPERTY(int totalItemCount READ totalItemCount NOTIFY changed)
public:
    explicit HomeContentModel(Clock &clock = Clock::system(), QObject *parent = nullptr);

    void setHomeContent(const MediaHomeContent &content);
    void setSectionVisibility(const SectionVisibility &visibility);
    void setLoading(bool isLoadingLibrary);
    void setPendingPlayback(const std::optional<QString> &pendingID, const std::optional<QString> &pendingSource);
    // A new opening of the panel: every carousel back at its first page.
    void panelReopened();

    AlbumCarouselModel *recentlyPlayed() { return &m_recentlyPlayed; }
    AlbumCarouselModel *recentlyAdded() { return &m_recentlyAdded; }
    GridCarouselModel *playlists() { return &m_playlists; }
    GridCarouselModel *stations() { return &m_stations; }

    bool showsRecentlyPlayed() const;
    bool showsRecentlyAdded() const;
    bool showsPlaylists() const;
    bool showsStations() const;
    // "Library connected": no load runs and every home list is empty, whatever the section
    // switches say and whether or not a load error is shown above.
    bool showsEmptyLibraryCard() const;
    int totalItemCount() const;

Q_SIGNALS:
    void changed();

private:
    std::array<bool, 4> shownSections() const;
    void restartReappearingSections(const std::array<bool, 4> &shownBefore);
    AlbumCarouselModel m_recentlyPlayed;
    AlbumCarouselModel m_recentlyAdded;
    GridCarouselModel m_playlists;
    GridCarouselModel m_stations;
    SectionVisibility m_visibility;
    bool m_isLoading = false;
};

} // namespace lunavo
