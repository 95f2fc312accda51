#pragma once

#include "LibraryBannersModel.h"
#include "NowPlayingCardModel.h"
#include "OnboardingModels.h"
#include "PlayQueueListModel.h"
#include "QueueDragModel.h"
#include "QueueImportModel.h"
#include "QueueSuggestionsModels.h"
#include "SearchViewModel.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <functional>
#include <optional>

namespace lunavo {

class PanelViewStores;

// The view models of the panel's main views, kept in step with the stores and wired to their
// operations. They live as long as this object, which the program makes once: each model is
// built and connected once. The panel owner calls resetViewState() at every opening, and each
// model starts its view state (carousel pages, folds, the search field, a drag, the welcome
// card's form, the import card) afresh in place. The open dialog of a local-file import is the
// exception: it stays up while the panel closes, and the card its answer brings then waits for
// the user's choice at the next opening.
class PanelViews : public QObject, private LocalImportTarget {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the panel's views")
    Q_PROPERTY(lunavo::WelcomeCardModel *welcome READ welcome CONSTANT)
    Q_PROPERTY(lunavo::ChooseServerCardModel *serverChooser READ serverChooser CONSTANT)
    Q_PROPERTY(lunavo::LibraryBannersModel *banners READ banners CONSTANT)
    Q_PROPERTY(lunavo::RelatedAlbumsSectionModel *relatedAlbums READ relatedAlbums CONSTANT)
    Q_PROPERTY(
        lunavo::QueueStationRecommendationsSectionModel *stationRecommendations READ stationRecommendations CONSTANT)
    Q_PROPERTY(lunavo::HomeContentModel *home READ home CONSTANT)
    Q_PROPERTY(lunavo::NowPlayingCardModel *nowPlaying READ nowPlaying CONSTANT)
    Q_PROPERTY(lunavo::PlayQueueListModel *queueList READ queueList CONSTANT)
    Q_PROPERTY(lunavo::QueueImportModel *queueImport READ queueImport CONSTANT)
    Q_PROPERTY(lunavo::QueueDragModel *queueDrag READ queueDrag CONSTANT)
    Q_PROPERTY(lunavo::SearchViewModel *search READ search CONSTANT)
    Q_PROPERTY(bool isLocalMode READ isLocalMode NOTIFY settingsChanged)
public:
    PanelViews(PanelViewStores *stores, LocalImportSource importSource, Clock &clock = Clock::system(),
               QObject *parent = nullptr);
    ~PanelViews() override;

    WelcomeCardModel *welcome() { return &m_welcome; }
    ChooseServerCardModel *serverChooser() { return &m_serverChooser; }
    LibraryBannersModel *banners() { return &m_banners; }
    RelatedAlbumsSectionModel *relatedAlbums() { return &m_relatedAlbums; }
    QueueStationRecommendationsSectionModel *stationRecommendations() { return &m_stationRecommendations; }
    HomeContentModel *home() { return &m_home; }
    NowPlayingCardModel *nowPlaying() { return &m_nowPlaying; }
    PlayQueueListModel *queueList() { return &m_queueList; }
    QueueImportModel *queueImport() { return m_queueImport; }
    QueueDragModel *queueDrag() { return &m_queueDrag; }
    SearchViewModel *search() { return &m_search; }
    bool isLocalMode() const override;

    // A new opening of the panel: the models with view state start it afresh.
    void resetViewState();
    // The panel went off screen.
    void panelClosed();
    // What lets go of the artwork URLs handed to the views (with their credentials) when the
    // music source changes, a sign-out included; the shared artwork cache's by default.
    void setForgetArtworkSources(std::function<void()> forget) { m_forgetArtworkSources = std::move(forget); }

Q_SIGNALS:
    // The models have started their view state afresh for a new opening.
    void viewStateReset();
    void settingsChanged();
    // True while the queue tab's open dialog is on screen.
    void externalFileDialogChanged(bool presented);
    void pinChangeRequested(bool pinned);

private:
    // Each model's requests to the stores; made once, as the models live as long as this object.
    void connectModels();
    void syncSignIn();
    void syncLibrary();
    void syncQueue();
    void syncSuggestions();
    void syncPlayer();

    // LocalImportTarget
    bool hasCurrentTrack() const override;
    void playLocalTracks(QList<MediaTrack> tracks) override;
    void insertLocalTracksNext(QList<MediaTrack> tracks) override;
    void appendLocalTracks(QList<MediaTrack> tracks) override;

    QPointer<PanelViewStores> m_stores;
    LocalImportSource m_importSource;
    Clock &m_clock;
    WelcomeCardModel m_welcome;
    ChooseServerCardModel m_serverChooser;
    LibraryBannersModel m_banners;
    RelatedAlbumsSectionModel m_relatedAlbums;
    QueueStationRecommendationsSectionModel m_stationRecommendations;
    HomeContentModel m_home;
    NowPlayingCardModel m_nowPlaying;
    PlayQueueListModel m_queueList;
    QueueDragModel m_queueDrag; // follows m_queueList's rows
    SearchViewModel m_search;
    // A child of this object.
    QueueImportModel *m_queueImport = nullptr;
    std::optional<ActiveMediaSource> m_mediaSource;
    std::function<void()> m_forgetArtworkSources;
};

} // namespace lunavo
