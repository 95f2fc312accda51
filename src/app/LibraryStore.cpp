/*
 * Keeps what the UI shows of the active media source and runs the loads that fill it. New values
 * go through publish(), or setLibraryLoadError() for the error, which store first and signal
 * afterwards. A load is a frame on m_loads: its begin raises the loading flag and clears the last
 * error, and endLoad() publishes the outcome if the asked backend is still active, then takes the
 * frame off. PlexLibraryChoice drives its loads through the ChoiceTarget adapter, while
 * reloadData() runs the generic one itself. A begin without its end would leave the flag up.
 */
#include "LibraryStore.h"

#include "core/Errors.h"
#include "core/Log.h"
#include "core/StoreContext.h"
#include "core/Task.h"
#include "QueueSuggestions.h"

namespace lunavo {

namespace {

// The message is an argument, not the format, so a percent sign in it prints as it stands.
void logLibrary(const QString &message) { qCDebug(lcLibrary, "%s", qUtf8Printable(message)); }

// Thrown inside a load when the backend it asks is no longer the active one: the load then
// publishes and saves nothing more.
struct ReplacedService {};

} // namespace

// The choice's way into the store: its load frames and publishing.
class LibraryStore::ChoiceTarget final : public LibraryChoiceTarget {
public:
    explicit ChoiceTarget(LibraryStore &store) : m_store(store) {}

    // A nested class may call the store's private members, so the load frame and the home lists
    // need no public entry for the choice.
    void beginLoad(const QString &startMessage) override { m_store.beginLoad(startMessage); }
    void endLoad(const MediaService *asked, bool overtaken, std::exception_ptr failure, bool presentFailure,
                 const QString &completionLine) override
    {
        m_store.endLoad(asked, overtaken, std::move(failure), presentFailure, completionLine);
    }
    void showServers(QList<MediaServer> servers) override { m_store.setAvailableServers(std::move(servers)); }
    void showLibraries(QList<MediaMusicLibrary> libraries) override
    {
        m_store.setAvailableLibraries(std::move(libraries));
    }
    void showHomeContent(const MediaHomeContent &content) override { m_store.publishHomeContent(content); }

private:
    LibraryStore &m_store;
};

// m_choiceTarget is declared before m_choice in the class, so the adapter exists when the choice
// receives it; swapping the two members would dereference an empty pointer here. The suggestions
// object is a QObject child and is deleted with the store.
LibraryStore::LibraryStore(StoreContext &context, QObject *parent)
    : QObject(parent), m_context(context), m_suggestions(new QueueSuggestions(this)),
      m_choiceTarget(std::make_unique<ChoiceTarget>(*this)), m_choice(context, *m_choiceTarget, kHomeContentLimit)
{
    // The selected names and the server prompt are computed at each read, so a settings change has
    // no field to compare and simply asks readers to read again.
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

// Defined here because ChoiceTarget is only declared in the header, and unique_ptr needs the
// complete type to delete it.
LibraryStore::~LibraryStore() = default;

template <typename T>
void LibraryStore::publish(T &field, T value, void (LibraryStore::*changed)())
{
    // An equal value sends nothing, which lets callers publish without checking first. An optional
    // holding an empty text still differs from no value, so that change is announced although
    // currentLoadingMessageText() gives an empty string for both.
    if (field == value)
        return;
    // Stored before the signals, so a slot that reads the property back gets the new value.
    field = std::move(value);
    Q_EMIT(this->*changed)();
    Q_EMIT derivedValuesChanged();
}

void LibraryStore::setIsLoadingLibrary(bool loading)
{
    // Releasing the hold may leave the flag up: with one load still counted,
    // setIsLoadingLibrary(false) changes nothing that is shown.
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

const QList<MediaAlbum> &LibraryStore::relatedAlbums() const { return m_suggestions->relatedAlbums(); }

const QList<MediaStationRecommendation> &LibraryStore::queueStationRecommendations() const
{
    return m_suggestions->stationRecommendations();
}

// Derived values.

std::optional<PlexServer> LibraryStore::selectedPlexServer() const { return m_choice.selectedServer(); }

std::optional<PlexMusicLibrary> LibraryStore::selectedPlexLibrary() const { return m_choice.selectedLibrary(); }

// The display name of the selection: the discovered record's when one is selected, else as the
// backend names its selection (the first published entry, or the fixed local text).
template <typename Entry>
std::optional<QString> LibraryStore::selectionName(std::optional<QString> plexName, const QList<Entry> &published,
                                                   QString Entry::*field, const QString &localName) const
{
    if (plexName)
        return plexName;
    const MediaService *service = m_context.mediaService().get();
    // No active backend is treated like one that names nothing. An empty published list also gives
    // no name, since first() must not be called on it.
    switch (service ? service->selectionNaming() : SelectionNaming::none) {
    case SelectionNaming::firstListed:
        if (published.isEmpty())
            return std::nullopt;
        return published.first().*field;
    case SelectionNaming::localFiles: return localName;
    case SelectionNaming::none: break;
    }
    return std::nullopt;
}

std::optional<QString> LibraryStore::selectedServerName() const
{
    const auto server = selectedPlexServer();
    // The test is whether a server is selected, not whether its name has text, so a selected
    // server with an empty name does not fall back to the backend's naming.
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
    // Both conditions are needed: with no servers listed yet the prompt would have nothing to
    // offer.
    return !m_availableServers.isEmpty() && m_choice.awaitsServerChoice();
}

// Helpers.

void LibraryStore::startDebugLog(const QString &message)
{
    // The shown text drops everything up to the first closing bracket, and the log keeps the full
    // message. "[home] Loading albums" shows as "Loading albums", while "Loading content" has no
    // bracket and is shown untrimmed.
    const qsizetype bracket = message.indexOf(QLatin1Char(']'));
    QString display = message;
    if (bracket >= 0) {
        display = message.mid(bracket + 1);
        // Spaces and tabs only: a line break at either end stays.
        qsizetype start = 0;
        // The range is half open. For a text of blanks alone, start runs up to end and the result
        // is an empty string.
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

void LibraryStore::publishHomeContent(const MediaHomeContent &content)
{
    // The lists are published one after another, so a slot on the first signal still sees the old
    // values of the other three. A list equal to the shown one sends no signal, but the sizes are
    // logged either way.
    setRecentlyPlayedAlbums(content.recentlyPlayedAlbums);
    setRecentlyAddedAlbums(content.recentlyAddedAlbums);
    setPlaylists(content.playlists);
    setStations(content.stations);
    logLibrary(QStringLiteral("Loaded %1 recent played, %2 recent added, %3 playlists, %4 stations")
                   .arg(m_recentlyPlayedAlbums.size())
                   .arg(m_recentlyAddedAlbums.size())
                   .arg(m_playlists.size())
                   .arg(m_stations.size()));
}

void LibraryStore::beginLoad(const QString &startMessage)
{
    // Counted before publishLoadingFlag(), which reads the count. The message is set in between,
    // so a slot on the raised flag already finds it.
    m_loads.begin(LoadFrames::Kind::library);
    startDebugLog(startMessage);
    publishLoadingFlag();
    setLibraryLoadError(std::nullopt);
}

// The end of one of this store's loads. A load overtaken by a newer choice, or whose backend
// was replaced meanwhile, ends without an outcome: neither its results nor its failure apply.
// The message goes with the last of this store's loads.
void LibraryStore::endLoad(const MediaService *asked, bool overtaken, std::exception_ptr failure, bool presentFailure,
                           const QString &completionLine)
{
    if (!overtaken && m_context.mediaService().get() == asked)
        publishLoadOutcome(failure, presentFailure, completionLine);
    // Taken off even when the outcome was dropped; otherwise the count would never return to zero
    // and the flag would stay up.
    m_loads.end(LoadFrames::Kind::library);
    publishLoadingFlag();
    // Play requests don't count here: if one still runs when the last library load ends, the flag
    // stays up but the message goes.
    if (!m_loads.keepsMessage())
        setCurrentLoadingMessage(std::nullopt);
}

void LibraryStore::publishLoadOutcome(std::exception_ptr failure, bool presentFailure, const QString &completionLine)
{
    if (failure) {
        setLibraryLoadError(LibraryLoadError(failure));
        // A failure that is not to be presented leaves the value as it was, so an earlier true
        // lasts until a load succeeds or the value is set back, as resetContent() does.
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
    // A play request counts separately, shows no message and leaves the last load error in place.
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
    // Meant for the point right after an await, when the source may have changed. In reloadData()
    // the throw skips publishing, and the empty catch keeps it from being reported as a failure.
    if (m_context.mediaService().get() != service)
        throw ReplacedService();
}

// The server and music section.

QCoro::Task<> LibraryStore::reloadPlexData() { return m_choice.reload(); }

void LibraryStore::selectServer(QString id)
{
    // Compared with the stored ID before the choice handles the new one. Picking the same server
    // again keeps the suggestions and sends no serverSwitched, yet the call is still passed on.
    if (m_choice.hasActiveHome() && m_context.settingsStore().settings().server.selectedServerID != id) {
        // The suggestions under the queue name the old server's items: on the new one their keys
        // mean other albums and stations.
        resetPlaybackPreview();
        Q_EMIT serverSwitched();
    }
    m_choice.selectServer(std::move(id));
}

void LibraryStore::selectLibrary(QString id) { m_choice.selectLibrary(std::move(id)); }

// Refreshes.

void LibraryStore::refreshCurrentLibraryContent()
{
    startRefresh(QStringLiteral("Library refresh"), &PlexLibraryChoice::reloadSelectedContent);
}

void LibraryStore::refreshServersAndLibraries()
{
    startRefresh(QStringLiteral("Server refresh"), &PlexLibraryChoice::refresh);
}

// Nothing with local files; otherwise the server and section choice's flow or the generic load,
// whichever fits the source active when the task runs.
void LibraryStore::startRefresh(QString label, QCoro::Task<> (PlexLibraryChoice::*homeFlow)())
{
    // A missing service passes this test; reloadData() checks for that itself.
    if (const MediaService *service = m_context.mediaService().get(); service && !service->hasServerLibrary())
        return;
    // The lambda keeps the member pointer and not the store, which spawnOn() hands in once it has
    // found it alive.
    startTask(std::move(label), [homeFlow](LibraryStore &store) {
        return store.m_choice.hasActiveHome() ? (store.m_choice.*homeFlow)() : store.reloadData();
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
    // Leaves before a frame is opened, so there is nothing to end.
    if (!service)
        co_return;
    // The store can be destroyed while the request is pending, so this pointer must be tested
    // after the await before any member is touched.
    QPointer<LibraryStore> self(this);

    m_loads.begin(LoadFrames::Kind::library);
    publishLoadingFlag();
    setLibraryLoadError(std::nullopt);
    // The server and library lists change at once, while the old home lists stay visible until the
    // answer arrives.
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
        publishHomeContent(content);
    } catch (const ReplacedService &) {
    } catch (...) {
        // Kept past the catch block so that success and failure share the one endLoad() call
        // below.
        failure = std::current_exception();
    }
    // Needed again because an exception from the await skips the test inside the try block.
    if (!self)
        co_return;
    // This load never reports itself as overtaken, so the backend comparison in endLoad() is what
    // can drop its outcome. A failure is presented, and the empty line means success is not
    // logged.
    endLoad(service.get(), false, failure, true, QString());
}

// Resets.

void LibraryStore::resetContent()
{
    // Running loads keep their frames: the flag stays up until they end, and their outcome is
    // dropped if the backend has changed by then.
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
    // The service, the server and the token are read when the lookup starts, so it asks for the
    // selection of that moment.
    m_suggestions->refreshStationRecommendations(tracks, m_context.mediaService(), m_choice.selectedServer(),
                                                 m_choice.accountToken());
}

void LibraryStore::resetQueueStationRecommendations() { m_suggestions->resetStationRecommendations(); }

} // namespace lunavo
