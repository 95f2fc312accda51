#include "LibraryStore.h"

#include "core/Errors.h"
#include "core/Log.h"
#include "core/StoreContext.h"
#include "core/Task.h"
#include "QueueSuggestions.h"

namespace lunavo {

namespace {

void logLibrary(const QString &message)
{
    qCDebug(lcLibrary, "%s", qUtf8Printable(message));
}

// Thrown inside a load when the backend it asks is no longer the active one: the load then
// publishes and saves nothing more.
struct ReplacedService {
};

} // namespace

LibraryStore::LibraryStore(StoreContext &context, QObject *parent)
    : QObject(parent), m_context(context), m_suggestions(new QueueSuggestions(this))
{
    connect(&m_context.settingsStore(), &SettingsStore::settingsChanged, this, &LibraryStore::derivedValuesChanged);
    connect(m_suggestions, &QueueSuggestions::relatedAlbumsChanged, this, [this] {
        Q_EMIT relatedAlbumsChanged();
        Q_EMIT derivedValuesChanged();
    });
    connect(m_suggestions, &QueueSuggestions::stationRecommendationsChanged, this, [this] {
        Q_EMIT queueStationRecommendationsChanged();
        Q_EMIT derivedValuesChanged();
    });
}

LibraryStore::~LibraryStore() = default;

template <typename T>
void LibraryStore::publish(T &field, T value, void (LibraryStore::*changed)())
{
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT(this->*changed)();
    Q_EMIT derivedValuesChanged();
}

void LibraryStore::setIsLoadingLibrary(bool loading)
{
    m_loads.setHeld(loading);
    publishLoadingFlag();
}

void LibraryStore::setLibraryLoadError(std::optional<LibraryLoadError> error)
{
    // Every error value is new (its own id), so only "none over none" is no change.
    if (!error && !m_libraryLoadError)
        return;
    m_libraryLoadError = std::move(error);
    Q_EMIT libraryLoadErrorChanged();
    Q_EMIT derivedValuesChanged();
}

void LibraryStore::setAvailableServers(QList<MediaServer> servers)
{
    publish(m_availableServers, std::move(servers), &LibraryStore::availableServersChanged);
}

void LibraryStore::setAvailableLibraries(QList<MediaMusicLibrary> libraries)
{
    publish(m_availableLibraries, std::move(libraries), &LibraryStore::availableLibrariesChanged);
}

void LibraryStore::setCurrentLoadingMessage(std::optional<QString> message)
{
    publish(m_currentLoadingMessage, std::move(message), &LibraryStore::currentLoadingMessageChanged);
}

void LibraryStore::setShouldPresentInitialLoadFailure(bool present)
{
    publish(m_shouldPresentInitialLoadFailure, present, &LibraryStore::shouldPresentInitialLoadFailureChanged);
}

void LibraryStore::setRecentlyPlayedAlbums(QList<MediaAlbum> albums)
{
    publish(m_recentlyPlayedAlbums, std::move(albums), &LibraryStore::recentlyPlayedAlbumsChanged);
}

void LibraryStore::setRecentlyAddedAlbums(QList<MediaAlbum> albums)
{
    publish(m_recentlyAddedAlbums, std::move(albums), &LibraryStore::recentlyAddedAlbumsChanged);
}

void LibraryStore::setPlaylists(QList<MediaPlaylist> playlists)
{
    publish(m_playlists, std::move(playlists), &LibraryStore::playlistsChanged);
}

void LibraryStore::setStations(QList<MediaStation> stations)
{
    publish(m_stations, std::move(stations), &LibraryStore::stationsChanged);
}

const QList<MediaAlbum> &LibraryStore::relatedAlbums() const
{
    return m_suggestions->relatedAlbums();
}

const QList<MediaStationRecommendation> &LibraryStore::queueStationRecommendations() const
{
    return m_suggestions->stationRecommendations();
}

// Derived values.

std::shared_ptr<MediaService> LibraryStore::activeHomeService() const
{
    std::shared_ptr<MediaService> service = m_context.mediaService();
    return service && service->serverLibraryHome() ? service : nullptr;
}

std::optional<QString> LibraryStore::accountToken(const std::shared_ptr<MediaService> &service)
{
    const ServerLibraryHome *home = service ? service->serverLibraryHome() : nullptr;
    return home ? home->accountToken() : std::nullopt;
}

std::optional<PlexServer> LibraryStore::selectedPlexServer() const
{
    const auto service = activeHomeService();
    return service ? resolveServer(service->serverLibraryHome()->keptServers()) : std::nullopt;
}

std::optional<PlexMusicLibrary> LibraryStore::selectedPlexLibrary() const
{
    const auto service = activeHomeService();
    if (!service || !selectedPlexServer())
        return std::nullopt;
    return resolveLibrary(service->serverLibraryHome()->keptLibraries());
}

// The display name of the selection: the discovered record's when one is selected, else as the
// backend names its selection (the first published entry, or the fixed local text).
template <typename Entry>
std::optional<QString> LibraryStore::selectionName(std::optional<QString> plexName, const QList<Entry> &published,
                                                   QString Entry::*field, const QString &localName) const
{
    if (plexName)
        return plexName;
    const MediaService *service = m_context.mediaService().get();
    switch (service ? service->selectionNaming() : SelectionNaming::none) {
    case SelectionNaming::firstListed:
        if (published.isEmpty())
            return std::nullopt;
        return published.first().*field;
    case SelectionNaming::localFiles:
        return localName;
    case SelectionNaming::none:
        break;
    }
    return std::nullopt;
}

std::optional<QString> LibraryStore::selectedServerName() const
{
    const auto server = selectedPlexServer();
    return selectionName(server ? std::optional(server->name) : std::nullopt, m_availableServers, &MediaServer::name,
                         QStringLiteral("Local Files"));
}

std::optional<QString> LibraryStore::selectedLibraryTitle() const
{
    const auto library = selectedPlexLibrary();
    return selectionName(library ? std::optional(library->title) : std::nullopt, m_availableLibraries,
                         &MediaMusicLibrary::title, QStringLiteral("Files"));
}

bool LibraryStore::hasExistingContent() const
{
    return !m_recentlyPlayedAlbums.isEmpty() || !m_recentlyAddedAlbums.isEmpty() || !m_playlists.isEmpty()
        || !m_stations.isEmpty();
}

bool LibraryStore::shouldPromptForServerSelection() const
{
    const auto service = activeHomeService();
    return service && service->isAuthenticated() && !m_availableServers.isEmpty() && !selectedPlexServer();
}

// Helpers.

void LibraryStore::startDebugLog(const QString &message)
{
    const qsizetype bracket = message.indexOf(QLatin1Char(']'));
    QString display = message;
    if (bracket >= 0) {
        display = message.mid(bracket + 1);
        // Spaces and tabs only: a line break at either end stays.
        qsizetype start = 0;
        qsizetype end = display.size();
        const auto isBlank = [](QChar c) { return c.category() == QChar::Separator_Space || c == QLatin1Char('\t'); };
        while (start < end && isBlank(display.at(start)))
            ++start;
        while (end > start && isBlank(display.at(end - 1)))
            --end;
        display = display.mid(start, end - start);
    }
    setCurrentLoadingMessage(display);
    logLibrary(message);
}

void LibraryStore::setHomeContent(const MediaHomeContent &content)
{
    setRecentlyPlayedAlbums(content.recentlyPlayedAlbums);
    setRecentlyAddedAlbums(content.recentlyAddedAlbums);
    setPlaylists(content.playlists);
    setStations(content.stations);
}

void LibraryStore::logHomeContentSizes()
{
    logLibrary(QStringLiteral("Loaded %1 recent played, %2 recent added, %3 playlists, %4 stations")
                   .arg(m_recentlyPlayedAlbums.size())
                   .arg(m_recentlyAddedAlbums.size())
                   .arg(m_playlists.size())
                   .arg(m_stations.size()));
}

void LibraryStore::setSavedServerID(std::optional<QString> id)
{
    m_context.settingsStore().update([&](AppSettings &settings) { settings.server.selectedServerID = std::move(id); });
}

void LibraryStore::setSavedLibraryID(std::optional<QString> id)
{
    m_context.settingsStore().update([&](AppSettings &settings) { settings.server.selectedLibraryID = std::move(id); });
}

void LibraryStore::beginLoad(const QString &startMessage)
{
    m_loads.begin(LoadFrames::Kind::library);
    startDebugLog(startMessage);
    publishLoadingFlag();
    setLibraryLoadError(std::nullopt);
}

// The end of one of this store's loads. A load overtaken by a newer choice, or whose backend
// was replaced meanwhile, ends without an outcome: neither its results nor its failure apply.
// The message goes with the last of this store's loads.
void LibraryStore::endLoad(const MediaService *asked, bool overtaken, std::exception_ptr failure,
                           bool presentFailure, const QString &completionLine)
{
    if (!overtaken && m_context.mediaService().get() == asked)
        publishLoadOutcome(failure, presentFailure, completionLine);
    m_loads.end(LoadFrames::Kind::library);
    publishLoadingFlag();
    if (!m_loads.keepsMessage())
        setCurrentLoadingMessage(std::nullopt);
}

void LibraryStore::publishLoadOutcome(std::exception_ptr failure, bool presentFailure, const QString &completionLine)
{
    if (failure) {
        setLibraryLoadError(LibraryLoadError(failure));
        if (presentFailure)
            setShouldPresentInitialLoadFailure(true);
        logLibrary(QStringLiteral("Load failed: ") + describeError(failure));
    } else {
        setLibraryLoadError(std::nullopt);
        setShouldPresentInitialLoadFailure(false);
        if (!completionLine.isEmpty())
            logLibrary(completionLine);
    }
}

void LibraryStore::beginPlaybackLoad()
{
    m_loads.begin(LoadFrames::Kind::playRequest);
    publishLoadingFlag();
}

void LibraryStore::endPlaybackLoad()
{
    m_loads.end(LoadFrames::Kind::playRequest);
    publishLoadingFlag();
}

void LibraryStore::publishLoadingFlag()
{
    publish(m_isLoadingLibrary, m_loads.isLoading(), &LibraryStore::isLoadingLibraryChanged);
}

void LibraryStore::ensureStillActive(const MediaService *service) const
{
    if (m_context.mediaService().get() != service)
        throw ReplacedService();
}

std::optional<PlexServer> LibraryStore::resolveServer(const QList<PlexServer> &servers) const
{
    const auto &savedID = m_context.settingsStore().settings().server.selectedServerID;
    if (!savedID)
        return std::nullopt;
    for (const PlexServer &server : servers) {
        if (server.id == *savedID)
            return server;
    }
    return std::nullopt;
}

std::optional<PlexMusicLibrary> LibraryStore::resolveLibrary(const QList<PlexMusicLibrary> &libraries) const
{
    if (const auto &savedID = m_context.settingsStore().settings().server.selectedLibraryID) {
        for (const PlexMusicLibrary &library : libraries) {
            if (library.id == *savedID)
                return library;
        }
    }
    if (libraries.isEmpty())
        return std::nullopt;
    return libraries.first();
}

void LibraryStore::applyPlexSelection(const std::optional<PlexServer> &server,
                                      const std::optional<PlexMusicLibrary> &library)
{
    if (server) {
        setSavedServerID(server->id);
        if (const auto service = activeHomeService())
            service->setSelectedServerID(server->id);
    }
    if (library) {
        setSavedLibraryID(library->id);
        if (const auto service = activeHomeService())
            service->setSelectedLibraryID(library->id);
    }
}

// Plex loading.

QCoro::Task<> LibraryStore::reloadPlexData()
{
    return loadPlexLibrary(PlexFlow::reload);
}

QCoro::Task<> LibraryStore::refreshCurrentSelection()
{
    return loadPlexLibrary(PlexFlow::refresh);
}

QCoro::Task<> LibraryStore::loadPlexLibrary(PlexFlow flow)
{
    const std::shared_ptr<MediaService> service = activeHomeService();
    const std::optional<QString> token = accountToken(service);
    if (!token)
        co_return;
    ServerLibraryHome &home = *service->serverLibraryHome();
    const bool isReload = flow == PlexFlow::reload;
    QPointer<LibraryStore> self(this);

    beginLoad(isReload ? QStringLiteral("Reloading Plex data") : QStringLiteral("Refreshing current library"));
    std::exception_ptr failure;
    try {
        logLibrary(QStringLiteral("Fetching Plex servers"));
        auto serversTask = home.fetchServers(*token);
        QList<PlexServer> servers = co_await std::move(serversTask);
        if (!self)
            co_return;
        ensureStillActive(service.get());
        home.keepServers(servers);
        setAvailableServers(service->availableServers());
        logLibrary(QStringLiteral("Found %1 server(s)").arg(servers.size()));

        const std::optional<PlexServer> server = resolveServer(servers);
        if (!server) {
            setSavedServerID(std::nullopt);
            setSavedLibraryID(std::nullopt);
            setAvailableLibraries({});
            throw PlexAPIError(PlexAPIError::Case::serverSelectionRequired);
        }
        applyPlexSelection(server, std::nullopt);
        logLibrary(QStringLiteral("Using server: ") + server->name);
        logLibrary(QStringLiteral("Fetching music libraries"));

        auto librariesTask = home.fetchMusicLibraries(*server, *token);
        QList<PlexMusicLibrary> libraries = co_await std::move(librariesTask);
        if (!self)
            co_return;
        ensureStillActive(service.get());
        home.keepLibraries(libraries);
        setAvailableLibraries(service->availableLibraries());
        logLibrary(QStringLiteral("Found %1 library/libraries").arg(libraries.size()));

        const std::optional<PlexMusicLibrary> library = resolveLibrary(libraries);
        if (!library)
            throw PlexAPIError(PlexAPIError::Case::invalidResponse);
        applyPlexSelection(std::nullopt, library);
        logLibrary(QStringLiteral("Using library: ") + library->title);

        auto contentTask = loadLibraryContent(*server, *library, *token);
        co_await std::move(contentTask);
        if (!self)
            co_return;
    } catch (const ReplacedService &) {
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    endLoad(service.get(), false, failure, isReload,
            isReload ? QStringLiteral("Library load completed") : QStringLiteral("Refresh completed"));
}

QCoro::Task<> LibraryStore::reloadLibrariesAndContentForSelectedServer(QString id)
{
    const std::shared_ptr<MediaService> service = activeHomeService();
    const std::optional<QString> token = accountToken(service);
    if (!token)
        co_return;
    ServerLibraryHome &home = *service->serverLibraryHome();
    std::optional<PlexServer> found;
    for (const PlexServer &server : home.keptServers()) {
        if (server.id == id) {
            found = server;
            break;
        }
    }
    if (!found)
        co_return;
    const PlexServer server = *found;
    QPointer<LibraryStore> self(this);

    beginLoad(QStringLiteral("Switching server"));
    std::exception_ptr failure;
    bool superseded = false;
    try {
        applyPlexSelection(server, std::nullopt);
        logLibrary(QStringLiteral("Fetching libraries for ") + server.name);
        auto librariesTask = home.fetchMusicLibraries(server, *token);
        QList<PlexMusicLibrary> libraries = co_await std::move(librariesTask);
        if (!self)
            co_return;
        ensureStillActive(service.get());
        home.keepLibraries(libraries);

        const auto &savedID = m_context.settingsStore().settings().server.selectedServerID;
        if (!savedID || *savedID != server.id) {
            superseded = true;
        } else {
            setAvailableLibraries(service->availableLibraries());
            logLibrary(QStringLiteral("Found %1 library/libraries").arg(libraries.size()));
            const std::optional<PlexMusicLibrary> library = resolveLibrary(libraries);
            if (!library)
                throw PlexAPIError(PlexAPIError::Case::invalidResponse);
            applyPlexSelection(std::nullopt, library);
            logLibrary(QStringLiteral("Using library: ") + library->title);
            auto contentTask = loadLibraryContent(server, *library, *token);
            co_await std::move(contentTask);
            if (!self)
                co_return;
        }
    } catch (const ReplacedService &) {
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    endLoad(service.get(), superseded, failure, false, QStringLiteral("Server switch completed"));
}

QCoro::Task<> LibraryStore::loadLibraryContent(PlexServer server, PlexMusicLibrary library, QString userToken)
{
    logLibrary(QStringLiteral("Fetching home content"));
    auto task = reloadHomeContent(std::move(server), std::move(library), std::move(userToken));
    co_await std::move(task);
}

QCoro::Task<> LibraryStore::reloadHomeContent(PlexServer server, PlexMusicLibrary library, QString userToken)
{
    const std::shared_ptr<MediaService> service = activeHomeService();
    if (!service)
        co_return;
    QPointer<LibraryStore> self(this);
    auto task = service->serverLibraryHome()->fetchHomeContent(server, library, userToken, kHomeContentLimit);
    const MediaHomeContent content = co_await std::move(task);
    if (!self)
        co_return;
    ensureStillActive(service.get());
    setHomeContent(content);
    logHomeContentSizes();
}

// Selection and refresh.

void LibraryStore::selectServer(QString id)
{
    if (m_context.settingsStore().settings().server.selectedServerID == id)
        return;
    setSavedServerID(id);
    setSavedLibraryID(std::nullopt);
    setAvailableLibraries({});
    startTask(QStringLiteral("Server switch"),
              [id](LibraryStore &store) { return store.reloadLibrariesAndContentForSelectedServer(id); });
}

void LibraryStore::selectLibrary(QString id)
{
    if (m_context.settingsStore().settings().server.selectedLibraryID == id)
        return;
    setSavedLibraryID(id);
    startTask(QStringLiteral("Library switch"),
              [](LibraryStore &store) { return store.reloadHomeContentForSelection(); });
}

QCoro::Task<> LibraryStore::reloadHomeContentForSelection()
{
    const std::shared_ptr<MediaService> service = activeHomeService();
    const std::optional<QString> token = accountToken(service);
    const std::optional<PlexServer> server = selectedPlexServer();
    const std::optional<PlexMusicLibrary> library = selectedPlexLibrary();
    if (!token || !server || !library)
        co_return;
    QPointer<LibraryStore> self(this);

    beginLoad(QStringLiteral("Switching library"));
    applyPlexSelection(server, library);
    logLibrary(QStringLiteral("Using server: ") + server->name);
    logLibrary(QStringLiteral("Using library: ") + library->title);
    std::exception_ptr failure;
    try {
        auto contentTask = loadLibraryContent(*server, *library, *token);
        co_await std::move(contentTask);
    } catch (const ReplacedService &) {
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    endLoad(service.get(), false, failure, false, QStringLiteral("Library switch completed"));
}

void LibraryStore::refreshCurrentLibraryContent()
{
    startRefresh(QStringLiteral("Library refresh"), &LibraryStore::reloadHomeContentForSelection);
}

void LibraryStore::refreshServersAndLibraries()
{
    startRefresh(QStringLiteral("Server refresh"), &LibraryStore::refreshCurrentSelection);
}

// Nothing with local files; otherwise the server-library flow or the generic load, whichever
// fits the source active when the task runs.
void LibraryStore::startRefresh(QString label, QCoro::Task<> (LibraryStore::*homeFlow)())
{
    if (const MediaService *service = m_context.mediaService().get(); service && !service->hasServerLibrary())
        return;
    startTask(std::move(label), [homeFlow](LibraryStore &store) {
        return store.activeHomeService() ? (store.*homeFlow)() : store.reloadData();
    });
}

void LibraryStore::startTask(QString label, std::function<QCoro::Task<>(LibraryStore &)> work)
{
    spawnOn(this, lcLibrary(), std::move(label), std::move(work));
}

QCoro::Task<> LibraryStore::reloadData()
{
    // The service this load asks; kept alive across the request even if the source changes.
    const std::shared_ptr<MediaService> service = m_context.mediaService();
    if (!service)
        co_return;
    QPointer<LibraryStore> self(this);

    m_loads.begin(LoadFrames::Kind::library);
    publishLoadingFlag();
    setLibraryLoadError(std::nullopt);
    setAvailableServers(service->availableServers());
    setAvailableLibraries(service->availableLibraries());
    startDebugLog(QStringLiteral("Loading content"));
    std::exception_ptr failure;
    try {
        auto contentTask = service->fetchHomeContent(kHomeContentLimit);
        const MediaHomeContent content = co_await std::move(contentTask);
        if (!self)
            co_return;
        ensureStillActive(service.get());
        setHomeContent(content);
        logHomeContentSizes();
    } catch (const ReplacedService &) {
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    endLoad(service.get(), false, failure, true, QString());
}

// Resets.

void LibraryStore::resetContent()
{
    setRecentlyPlayedAlbums({});
    setRecentlyAddedAlbums({});
    setPlaylists({});
    setStations({});
    setAvailableServers({});
    setAvailableLibraries({});
    setLibraryLoadError(std::nullopt);
    setCurrentLoadingMessage(std::nullopt);
    setShouldPresentInitialLoadFailure(false);
    resetPlaybackPreview();
}

void LibraryStore::resetPlaybackPreview()
{
    m_suggestions->resetRelatedAlbums();
    m_suggestions->resetStationRecommendations();
}

// Related albums and station recommendations.

void LibraryStore::refreshRelatedAlbums(const MediaTrack &track)
{
    m_suggestions->refreshRelatedAlbums(track, m_context.mediaService());
}

void LibraryStore::refreshQueueStationRecommendations(const QList<MediaTrack> &tracks)
{
    const std::shared_ptr<MediaService> service = activeHomeService();
    m_suggestions->refreshStationRecommendations(tracks, service, service ? selectedPlexServer() : std::nullopt,
                                                 accountToken(service));
}

void LibraryStore::resetQueueStationRecommendations()
{
    m_suggestions->resetStationRecommendations();
}

} // namespace lunavo
