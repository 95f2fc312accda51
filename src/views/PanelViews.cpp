/*
 * Connects the models behind the panel's views with the application's stores, in both directions.
 * State flows in through the sync methods: a store signal makes them read the store afresh and
 * push the values into the models. Requests flow out through connectModels, which ties the models'
 * request signals to store operations. A request does not update a model here; its effect comes
 * back with the next store signal. Requests about the window, such as pinning, are passed on as
 * signals of this object instead.
 */
#include "PanelViews.h"

#include "ArtworkThumbnailCache.h"
#include "PanelViewStores.h"

namespace lunavo {

// The parameter importSource is moved from here, so the body has to use m_importSource. The search
// model gets a function instead of a service: it asks the stores at each call, follows a change of
// service that way, and yields null once the stores are destroyed.
PanelViews::PanelViews(PanelViewStores *stores, LocalImportSource importSource, Clock &clock, QObject *parent)
    : QObject(parent), m_stores(stores), m_importSource(std::move(importSource)), m_clock(clock),
      m_relatedAlbums(clock), m_stationRecommendations(clock), m_home(clock),
      m_queueList(clock, PlayQueueListModel::kActivityIndicatorHideDelayMs), m_queueDrag(&m_queueList),
      m_search(clock,
               [stores = QPointer<PanelViewStores>(stores)] { return stores ? stores->mediaService() : nullptr; })
{
    connect(stores, &PanelViewStores::signInChanged, this, &PanelViews::syncSignIn);
    // Settings reach into three parts: the media source belongs to the sign-in, the section
    // visibility to the library and the local mode to the queue. The signal comes last, so its
    // receivers find the models already up to date.
    connect(stores, &PanelViewStores::settingsChanged, this, [this] {
        syncSignIn();
        syncLibrary();
        syncQueue();
        Q_EMIT settingsChanged();
    });
    connect(stores, &PanelViewStores::libraryChanged, this, &PanelViews::syncLibrary);
    connect(stores, &PanelViewStores::queueChanged, this, [this] {
        syncQueue();
        syncPlayer(); // the transport buttons follow the queue
    });
    connect(stores, &PanelViewStores::playerChanged, this, &PanelViews::syncPlayer);

    // Music chosen in the open dialog while the panel is closed is not lost with the view state
    // of the next opening.
    m_queueImport = new QueueImportModel(*this, m_importSource, m_clock, this);
    connect(m_queueImport, &QueueImportModel::fileDialogChanged, this, &PanelViews::externalFileDialogChanged);

    // The store signals report changes only, so the first state has to be read by hand. The import
    // model must exist before this point, because syncQueue refreshes it.
    connectModels();
    syncSignIn();
    syncLibrary();
    syncQueue();
    syncPlayer();
}

PanelViews::~PanelViews() = default;

// Puts the models back to the state of a fresh opening without reading the stores. The banners,
// the server chooser and the two suggestion sections get no call here. viewStateReset goes out
// last, when the models are done.
void PanelViews::resetViewState()
{
    m_welcome.disappear();
    m_home.panelReopened();
    m_nowPlaying.panelReopened();
    m_queueList.panelReopened();
    m_queueDrag.panelReopened(); // after the list, whose rows it follows
    m_search.panelReopened();
    m_queueImport->panelReopened();
    Q_EMIT viewStateReset();
}

void PanelViews::panelClosed() { m_queueImport->panelClosed(); }

// To be called once, because a second call would connect each signal again and send each request
// twice.
void PanelViews::connectModels()
{
    // The lambdas below capture this plain pointer. That holds because stores is also the context
    // object of their connections: Qt drops these when it is destroyed, so no lambda runs with a
    // dangling pointer.
    PanelViewStores *stores = m_stores;
    connect(&m_welcome, &WelcomeCardModel::mediaSourceWriteRequested, stores, &PanelViewStores::setMediaSource);
    connect(&m_welcome, &WelcomeCardModel::beginPlexLoginRequested, stores, &PanelViewStores::beginPlexLogin);
    connect(&m_welcome, &WelcomeCardModel::openBrowserRequested, stores, &PanelViewStores::reopenBrowser);
    connect(&m_welcome, &WelcomeCardModel::configureLocalFilesRequested, stores, &PanelViewStores::configureLocalFiles);
    connect(&m_welcome, &WelcomeCardModel::pinChangeRequested, this, &PanelViews::pinChangeRequested);
    connect(&m_serverChooser, &ChooseServerCardModel::selectServerRequested, stores, &PanelViewStores::selectServer);
    connect(&m_banners, &LibraryBannersModel::refreshCurrentLibraryContentRequested, stores,
            &PanelViewStores::refreshCurrentLibraryContent);
    connect(&m_banners, &LibraryBannersModel::refreshServersAndLibrariesRequested, stores,
            &PanelViewStores::refreshServersAndLibraries);
    connect(&m_banners, &LibraryBannersModel::dismissErrorRequested, stores, &PanelViewStores::dismissLibraryLoadError);
    // Signing in again after a load error takes the same path as the first login from the welcome
    // card.
    connect(&m_banners, &LibraryBannersModel::reauthenticateRequested, stores, &PanelViewStores::beginPlexLogin);
    connect(&m_relatedAlbums, &RelatedAlbumsSectionModel::selectRequested, stores,
            [stores](const MediaAlbum &album, const QString &source) { stores->playAlbum(album, source); });
    // The flag of the enqueue calls is playNext: true for a "play next" request, false for "add to
    // queue".
    connect(&m_relatedAlbums, &RelatedAlbumsSectionModel::playNextRequested, stores,
            [stores](const MediaAlbum &album) { stores->enqueueAlbum(album, true); });
    connect(&m_relatedAlbums, &RelatedAlbumsSectionModel::addToQueueRequested, stores,
            [stores](const MediaAlbum &album) { stores->enqueueAlbum(album, false); });
    connect(&m_stationRecommendations, &QueueStationRecommendationsSectionModel::selectRequested, stores,
            &PanelViewStores::playStationRecommendation);
    connect(&m_stationRecommendations, &QueueStationRecommendationsSectionModel::addToQueueRequested, stores,
            [stores](const MediaStationRecommendation &recommendation) {
                stores->enqueueStationRecommendation(recommendation, false);
            });

    // The text names the carousel that asked, since an album id alone does not tell the two apart.
    // The store reports a pending source beside the pending id, and syncQueue hands both to the
    // home model.
    connect(m_home.recentlyPlayed(), &AlbumCarouselModel::selectRequested, stores,
            [stores](const MediaAlbum &album) { stores->playAlbum(album, QStringLiteral("recently-played")); });
    connect(m_home.recentlyAdded(), &AlbumCarouselModel::selectRequested, stores,
            [stores](const MediaAlbum &album) { stores->playAlbum(album, QStringLiteral("recently-added")); });
    // Enqueueing takes no source, so both carousels can share the same handlers.
    for (AlbumCarouselModel *carousel : {m_home.recentlyPlayed(), m_home.recentlyAdded()}) {
        connect(carousel, &AlbumCarouselModel::playNextRequested, stores,
                [stores](const MediaAlbum &album) { stores->enqueueAlbum(album, true); });
        connect(carousel, &AlbumCarouselModel::addToQueueRequested, stores,
                [stores](const MediaAlbum &album) { stores->enqueueAlbum(album, false); });
    }
    // Playlists and stations use the same model class with separate signals for each kind, so each
    // instance is connected only for the kind it holds.
    GridCarouselModel *playlists = m_home.playlists();
    connect(playlists, &GridCarouselModel::playlistSelectRequested, stores, &PanelViewStores::playPlaylist);
    connect(playlists, &GridCarouselModel::playlistPlayNextRequested, stores,
            [stores](const MediaPlaylist &playlist) { stores->enqueuePlaylist(playlist, true); });
    connect(playlists, &GridCarouselModel::playlistAddToQueueRequested, stores,
            [stores](const MediaPlaylist &playlist) { stores->enqueuePlaylist(playlist, false); });
    GridCarouselModel *stations = m_home.stations();
    connect(stations, &GridCarouselModel::stationSelectRequested, stores, &PanelViewStores::playStation);
    connect(stations, &GridCarouselModel::stationPlayNextRequested, stores,
            [stores](const MediaStation &station) { stores->enqueueStation(station, true); });
    connect(stations, &GridCarouselModel::stationAddToQueueRequested, stores,
            [stores](const MediaStation &station) { stores->enqueueStation(station, false); });

    connect(&m_nowPlaying, &NowPlayingCardModel::playPauseRequested, stores, &PanelViewStores::togglePlayback);
    connect(&m_nowPlaying, &NowPlayingCardModel::nextRequested, stores, &PanelViewStores::advanceToNextTrack);
    connect(&m_nowPlaying, &NowPlayingCardModel::previousRequested, stores, &PanelViewStores::goToPreviousTrack);
    connect(&m_nowPlaying, &NowPlayingCardModel::seekRequested, stores, &PanelViewStores::seekToProgress);
    connect(&m_nowPlaying, &NowPlayingCardModel::toggleShuffleRequested, stores, &PanelViewStores::toggleShuffle);
    connect(&m_nowPlaying, &NowPlayingCardModel::setPlaybackVolumeRequested, stores,
            &PanelViewStores::setPlaybackVolume);
    connect(&m_nowPlaying, &NowPlayingCardModel::selectAudioOutputDeviceRequested, stores,
            &PanelViewStores::selectAudioOutputDevice);
    // Opening the audio controls makes the store look for output devices again. The new list
    // arrives by way of playerChanged and syncPlayer.
    connect(&m_nowPlaying, &NowPlayingCardModel::showAudioControlsRequested, stores,
            &PanelViewStores::refreshAvailableOutputDevices);

    // Rows are named by id and position. If one track is queued at positions 2 and 5, removing the
    // second row sends 5, which the id alone could not express. A store that does not override the
    // positional forms falls back to the id.
    connect(&m_queueList, &PlayQueueListModel::selectTrackRequested, stores, &PanelViewStores::selectPlayQueueTrackAt);
    connect(&m_queueList, &PlayQueueListModel::removeTrackRequested, stores, &PanelViewStores::removePlayQueueTrackAt);
    connect(&m_queueList, &PlayQueueListModel::toggleStationContinuationRequested, stores,
            &PanelViewStores::toggleStationContinuation);
    connect(&m_queueList, &PlayQueueListModel::clearUpcomingTracksRequested, stores,
            &PanelViewStores::clearUpcomingPlayQueueTracks);

    // The move carries the positions of the dragged row and of the row it goes before; the latter
    // is -1 for a move to the end.
    connect(&m_queueDrag, &QueueDragModel::moveTrackRequested, stores, &PanelViewStores::movePlayQueueTrackAt);

    connect(&m_search, &SearchViewModel::playTracksRequested, stores,
            [stores](const QList<MediaTrack> &tracks, const QString &start) { stores->playTracks(tracks, start); });
    connect(&m_search, &SearchViewModel::enqueueTracksRequested, stores, &PanelViewStores::enqueueTracks);
    // Albums from the search have no source name. In keeping with this, syncQueue gives the search
    // model the pending id alone.
    connect(&m_search, &SearchViewModel::playAlbumRequested, stores,
            [stores](const MediaAlbum &album) { stores->playAlbum(album, std::nullopt); });
    // This signal brings the playNext flag itself, so it needs no lambda for each case.
    connect(&m_search, &SearchViewModel::enqueueAlbumRequested, stores, &PanelViewStores::enqueueAlbum);
}

bool PanelViews::isLocalMode() const { return m_stores && m_stores->isLocalMode(); }

// Runs for sign-in and for settings changes, so the source is often the same as before.
void PanelViews::syncSignIn()
{
    if (!m_stores)
        return;
    const ActiveMediaSource source = m_stores->mediaSource();
    // m_mediaSource is empty on the first call, so learning the source at startup does not count
    // as a change. Going from Plex to Navidrome later does, and the artwork sources are then
    // forgotten before the models hear of the new source.
    if (m_mediaSource && *m_mediaSource != source) {
        // A function set here takes the place of the shared cache; the two are not both used.
        if (m_forgetArtworkSources)
            m_forgetArtworkSources();
        else
            ArtworkThumbnailCache::shared().forgetImageSources();
    }
    m_mediaSource = source;
    m_welcome.setMediaSource(source);
    m_welcome.setAuthStatus(m_stores->authStatus());
    m_serverChooser.setAuthStatus(m_stores->authStatus());
}

void PanelViews::syncLibrary()
{
    if (!m_stores)
        return;
    const MediaHomeContent content = m_stores->homeContent();
    // One filled list is enough: a library with a single station and nothing else counts as having
    // content. Section visibility plays no part, so content in a hidden section counts too.
    const bool hasExistingContent = !content.recentlyPlayedAlbums.isEmpty() || !content.recentlyAddedAlbums.isEmpty()
        || !content.playlists.isEmpty() || !content.stations.isEmpty();
    const std::optional<LibraryLoadError> error = m_stores->libraryLoadError();

    LibraryBannerInputs banners;
    banners.selectedServerName = m_stores->selectedServerName();
    banners.selectedLibraryTitle = m_stores->selectedLibraryTitle();
    banners.isLoadingLibrary = m_stores->isLoadingLibrary();
    banners.hasExistingContent = hasExistingContent;
    banners.libraryLoadError = error;
    m_banners.setInputs(banners);

    m_home.setHomeContent(content);
    m_home.setSectionVisibility(m_stores->sectionVisibility());
    m_home.setLoading(m_stores->isLoadingLibrary());

    m_serverChooser.setServers(m_stores->availableServers());
    // While the library loads, the chooser's rows are disabled.
    m_serverChooser.setLoading(m_stores->isLoadingLibrary());
    // The banners get the whole error, the chooser only its text. Passing nullopt when there is no
    // error clears a message left from an earlier attempt.
    m_serverChooser.setLoadErrorMessage(error ? std::optional<QString>(error->message) : std::nullopt);
    syncSuggestions();
}

// Called from both syncLibrary and syncQueue, since the suggestions depend on the library as well
// as on what is queued. It does not test m_stores itself; callers must have done so.
void PanelViews::syncSuggestions()
{
    m_relatedAlbums.setAlbums(m_stores->relatedAlbums());
    m_relatedAlbums.setPendingPlayback(m_stores->pendingPlaybackID(), m_stores->pendingPlaybackSource());
    m_stationRecommendations.setRecommendations(m_stores->queueStationRecommendations());
    m_stationRecommendations.setPendingPlaybackID(m_stores->pendingPlaybackID());
}

void PanelViews::syncQueue()
{
    if (!m_stores)
        return;
    // Pending playback is part of the queue state, so a queue change has to reach the home, search
    // and suggestion models as well as the list.
    m_home.setPendingPlayback(m_stores->pendingPlaybackID(), m_stores->pendingPlaybackSource());
    m_search.setPendingPlaybackID(m_stores->pendingPlaybackID());
    syncSuggestions();
    PlayQueueListInputs inputs;
    inputs.visiblePlayQueue = m_stores->visiblePlayQueue();
    // Without a current track the id keeps its default, and the index below is -1 when the place
    // is not known.
    if (const std::optional<MediaTrack> current = m_stores->currentTrack())
        inputs.currentTrackID = current->id;
    inputs.currentQueueIndex = m_stores->currentQueueIndex();
    inputs.isQueueOperationInProgress = m_stores->isQueueOperationInProgress();
    inputs.isQueueReorderSyncInProgress = m_stores->isQueueReorderSyncInProgress();
    inputs.isStationContinuationEnabled = m_stores->isStationContinuationEnabled();
    inputs.canToggleStationContinuation = m_stores->canToggleStationContinuation();
    m_queueList.setInputs(std::move(inputs));
    m_queueList.setLocalMode(m_stores->isLocalMode());
    // The import model has no store connection of its own here, so this call is how it learns of
    // queue and settings changes. It comes after the list has its new rows.
    m_queueImport->refresh();
}

// Runs for player changes and also after syncQueue on a queue change, because the previous, next
// and shuffle flags depend on the queue. All values go to the card in one call, so it does not see
// a new track with the old position.
void PanelViews::syncPlayer()
{
    if (!m_stores)
        return;
    NowPlayingCardInputs inputs;
    inputs.metadata = m_stores->nowPlaying();
    inputs.playbackState = m_stores->playbackState();
    inputs.playbackProgress = m_stores->playbackProgress();
    inputs.playbackPosition = m_stores->playbackPosition();
    inputs.playbackDuration = m_stores->playbackDuration();
    inputs.canSeek = m_stores->canSeek();
    inputs.isShuffleEnabled = m_stores->isShuffleEnabled();
    inputs.canGoToPreviousTrack = m_stores->canGoToPreviousTrack();
    inputs.canGoToNextTrack = m_stores->canGoToNextTrack();
    inputs.canShuffle = m_stores->canShuffle();
    inputs.playbackVolume = m_stores->playbackVolume();
    inputs.playbackMessage = m_stores->playbackErrorMessage();
    inputs.audioOutputDevices = m_stores->availableOutputDevices();
    inputs.selectedAudioOutputDeviceUID = m_stores->selectedAudioOutputDeviceUID();
    m_nowPlaying.setInputs(std::move(inputs));
}

bool PanelViews::hasCurrentTrack() const { return m_stores && m_stores->currentTrack().has_value(); }

// This and the two methods below are called directly, not through a connection that ends with the
// stores, so each tests the pointer first. Without stores the tracks are dropped. The list is
// taken by value and moved on.
void PanelViews::playLocalTracks(QList<MediaTrack> tracks)
{
    if (m_stores)
        m_stores->playLocalTracks(std::move(tracks));
}

void PanelViews::insertLocalTracksNext(QList<MediaTrack> tracks)
{
    if (m_stores)
        m_stores->insertLocalTracksNext(std::move(tracks));
}

void PanelViews::appendLocalTracks(QList<MediaTrack> tracks)
{
    if (m_stores)
        m_stores->appendLocalTracks(std::move(tracks));
}

} // namespace lunavo
