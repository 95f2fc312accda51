/*
 * Runs the loads that lead from an account to a server, a music section and its home content, as
 * coroutines whose choice may change while they wait. Each load reads the active backend and
 * token, opens a frame with beginLoad, and hands its steps to finishLoad, which turns what they
 * throw into the end of the frame. Network answers pass through answerOf, which checks that the
 * backend and the saved ids still match the question before the answer is used. The ids in the
 * settings are the record of the choice, and m_newestLoad tells a load whether another began after
 * it.
 */
#include "PlexLibraryChoice.h"

#include "core/Errors.h"
#include "core/Log.h"
#include "core/StoreContext.h"
#include "core/Task.h"

#include <QPointer>

namespace lunavo {

namespace {

// The message goes in as an argument and not as the format, so a percent sign in a server or
// library name prints as it is.
void logLibrary(const QString &message) { qCDebug(lcLibrary, "%s", qUtf8Printable(message)); }

// Thrown inside a load when the backend it asks is no longer the active one, or the choice is
// gone: the load then publishes and saves nothing more.
struct Abandoned {};

// Thrown inside a load when the server or section it asked about is no longer the saved choice by
// the time the answer (or its failure) comes: the load then keeps, shows and saves nothing more,
// and ends without an outcome.
struct Overtaken {};

// The account token of the backend's server-library home; none without one or when signed out.
std::optional<QString> tokenOf(const std::shared_ptr<MediaService> &service)
{
    const ServerLibraryHome *home = service ? service->serverLibraryHome() : nullptr;
    return home ? home->accountToken() : std::nullopt;
}

} // namespace

PlexLibraryChoice::PlexLibraryChoice(StoreContext &context, LibraryChoiceTarget &target, int homeContentLimit,
                                     QObject *parent)
    : QObject(parent), m_context(context), m_target(target), m_homeContentLimit(homeContentLimit)
{
}

PlexLibraryChoice::~PlexLibraryChoice() = default;

// What is chosen.

std::shared_ptr<MediaService> PlexLibraryChoice::activeHomeService() const
{
    // Null covers both no backend and a backend without a home, so a caller that has checked the
    // service may dereference its serverLibraryHome().
    std::shared_ptr<MediaService> service = m_context.mediaService();
    return service && service->serverLibraryHome() ? service : nullptr;
}

bool PlexLibraryChoice::hasActiveHome() const { return activeHomeService() != nullptr; }

std::optional<QString> PlexLibraryChoice::accountToken() const { return tokenOf(activeHomeService()); }

std::optional<PlexServer> PlexLibraryChoice::selectedServer() const
{
    const auto service = activeHomeService();
    // A saved id alone is not enough: until the home has kept a list holding that server, the
    // result is none.
    return service ? resolveServer(service->serverLibraryHome()->keptServers()) : std::nullopt;
}

std::optional<PlexMusicLibrary> PlexLibraryChoice::selectedLibrary() const
{
    const auto service = activeHomeService();
    // resolveLibrary() falls back to the first section, so without the server test a kept section
    // could be reported while no server is chosen.
    if (!service || !selectedServer())
        return std::nullopt;
    return resolveLibrary(service->serverLibraryHome()->keptLibraries());
}

bool PlexLibraryChoice::awaitsServerChoice() const
{
    const auto service = activeHomeService();
    return service && service->isAuthenticated() && !selectedServer();
}

// Has no fallback to the first server, unlike the sections. An empty result is what makes
// chooseFromServers ask the user to choose.
std::optional<PlexServer> PlexLibraryChoice::resolveServer(const QList<PlexServer> &servers) const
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

std::optional<PlexMusicLibrary> PlexLibraryChoice::resolveLibrary(const QList<PlexMusicLibrary> &libraries) const
{
    if (const auto &savedID = m_context.settingsStore().settings().server.selectedLibraryID) {
        for (const PlexMusicLibrary &library : libraries) {
            if (library.id == *savedID)
                return library;
        }
    }
    // A saved id that matches no section also ends up here. With "5" saved and sections "1" and
    // "3" in the list, the result is "1", and the callers that go on to load pass it to
    // remember(), which saves it in place of "5".
    if (libraries.isEmpty())
        return std::nullopt;
    return libraries.first();
}

// An argument without a value leaves its half as it is and clears nothing. Clearing goes through
// saveServerID and saveLibraryID with an empty id.
void PlexLibraryChoice::remember(const std::optional<PlexServer> &server,
                                 const std::optional<PlexMusicLibrary> &library)
{
    if (server) {
        saveServerID(server->id);
        if (const auto service = activeHomeService())
            service->setSelectedServerID(server->id);
    }
    if (library) {
        saveLibraryID(library->id);
        if (const auto service = activeHomeService())
            service->setSelectedLibraryID(library->id);
    }
}

void PlexLibraryChoice::saveServerID(std::optional<QString> id)
{
    m_context.settingsStore().update([&](AppSettings &settings) { settings.server.selectedServerID = std::move(id); });
}

void PlexLibraryChoice::saveLibraryID(std::optional<QString> id)
{
    m_context.settingsStore().update([&](AppSettings &settings) { settings.server.selectedLibraryID = std::move(id); });
}

// The loads. Each begins its frame, starts its steps, and ends the frame with their outcome.

template <typename T>
QCoro::Task<T> PlexLibraryChoice::answerOf(QCoro::Task<T> request, const MediaService *service, QString serverID,
                                           std::optional<QString> libraryID)
{
    // The coroutine does not keep the choice alive, so the object may be destroyed during the
    // wait. No member may be touched afterwards until this pointer has been tested.
    QPointer<PlexLibraryChoice> self(this);
    std::optional<T> answer;
    std::exception_ptr failure;
    try {
        answer = co_await std::move(request);
    } catch (...) {
        // The failure is held back instead of passing straight on, so that the two checks below
        // also cover failed requests. Otherwise an error from a server the user has already left
        // would be reported as the outcome of the load.
        failure = std::current_exception();
    }
    // Comes before the saved-choice check, which needs a living object. The raw service pointer is
    // compared and never dereferenced.
    if (!self || self->m_context.mediaService().get() != service)
        throw Abandoned();
    // A null server id switches this check off. The request for the server list uses that, as it
    // belongs to the account and not to one server.
    if (!serverID.isNull() && !self->isSavedChoice(serverID, libraryID))
        throw Overtaken();
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*answer);
}

bool PlexLibraryChoice::isSavedChoice(const QString &serverID, const std::optional<QString> &libraryID) const
{
    const ServerSettings &saved = m_context.settingsStore().settings().server;
    // The section counts only when one is given, so a request for a server's sections stays valid
    // while the saved section changes. An unset saved id equals no given id.
    return saved.selectedServerID == serverID && (!libraryID || saved.selectedLibraryID == libraryID);
}

quint64 PlexLibraryChoice::beginLoad(const QString &startMessage)
{
    m_target.beginLoad(startMessage);
    // Numbers start at 1 and grow with each frame, so a load is the newest as long as its own
    // number equals m_newestLoad.
    return ++m_newestLoad;
}

// Takes steps that are already under way. The parameters are held by value because the coroutine
// outlives the call that made it.
QCoro::Task<> PlexLibraryChoice::finishLoad(QCoro::Task<> steps, std::shared_ptr<MediaService> service, quint64 run,
                                            bool presentFailure, QString completionLine)
{
    QPointer<PlexLibraryChoice> self(this);
    std::exception_ptr failure;
    bool overtaken = false;
    try {
        // An abandoned load leaves both the failure and the overtaken flag unset. The target can
        // still recognise it by the service passed to endLoad, which is no longer the active one.
        co_await std::move(steps);
    } catch (const Abandoned &) {
    } catch (const Overtaken &) {
        overtaken = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // The target is reached through a member, so once the choice is gone the frame can no longer
    // be closed from here.
    if (!self)
        co_return;
    // The saved choice changed under this load and no load began since (another settings
    // profile came in): the full load starts over on it, and its frame opens before this one
    // closes, so the loading line stays up in between.
    if (overtaken && run == m_newestLoad && m_context.mediaService() == service) {
        // A QCoro task runs as soon as it is called, up to its first wait, which is how the new
        // frame opens ahead of the endLoad below. The flow is picked so that a failure is
        // presented only if the overtaken load would have presented one. Had run 2 begun while run
        // 1 was waiting, the condition would fail and run 1 would just close its frame.
        auto again = load(presentFailure ? Flow::reload : Flow::refresh);
        m_target.endLoad(service.get(), overtaken, failure, presentFailure, completionLine);
        co_await std::move(again);
        co_return;
    }
    m_target.endLoad(service.get(), overtaken, failure, presentFailure, completionLine);
}

QCoro::Task<> PlexLibraryChoice::reload() { return load(Flow::reload); }

QCoro::Task<> PlexLibraryChoice::refresh() { return load(Flow::refresh); }

QCoro::Task<> PlexLibraryChoice::load(Flow flow)
{
    const std::shared_ptr<MediaService> service = activeHomeService();
    const std::optional<QString> token = tokenOf(service);
    // A token also proves that the service is not null, since tokenOf() gives none without a home.
    // The steps below rely on this when they dereference it.
    if (!token)
        co_return;
    const bool isReload = flow == Flow::reload;

    // The frame must open before the steps are called, because the call itself already runs them
    // up to their first wait.
    const quint64 run
        = beginLoad(isReload ? QStringLiteral("Reloading Plex data") : QStringLiteral("Refreshing current library"));
    auto steps = chooseFromServers(service, *token);
    auto frame = finishLoad(std::move(steps), service, run, isReload,
                            isReload ? QStringLiteral("Library load completed") : QStringLiteral("Refresh completed"));
    co_await std::move(frame);
}

QCoro::Task<> PlexLibraryChoice::chooseFromServers(std::shared_ptr<MediaService> service, QString token)
{
    // The shared pointer held by this coroutine keeps the backend alive across the waits below,
    // whichever backend becomes active meanwhile.
    ServerLibraryHome &home = *service->serverLibraryHome();
    logLibrary(QStringLiteral("Fetching Plex servers"));
    auto serversTask = answerOf(home.fetchServers(token), service.get());
    const QList<PlexServer> servers = co_await std::move(serversTask);
    // Kept before it is shown, because the list for the target is read back from the backend and
    // not taken from the answer.
    home.keepServers(servers);
    m_target.showServers(service->availableServers());
    logLibrary(QStringLiteral("Found %1 server(s)").arg(servers.size()));

    const std::optional<PlexServer> server = resolveServer(servers);
    if (!server) {
        // The section id goes together with the server id, as a section means nothing without its
        // server. The exception then reaches finishLoad as the failure of the load.
        saveServerID(std::nullopt);
        saveLibraryID(std::nullopt);
        m_target.showLibraries({});
        throw PlexAPIError(PlexAPIError::Case::serverSelectionRequired);
    }
    // The id is already the saved one, or it would not have resolved. The call matters for the
    // backend, which gets its server selected before the sections are requested.
    remember(server, std::nullopt);
    logLibrary(QStringLiteral("Using server: ") + server->name);
    logLibrary(QStringLiteral("Fetching music libraries"));

    // Giving the server id lets answerOf throw if another server is chosen during the wait, before
    // the old server's sections are kept.
    auto librariesTask = answerOf(home.fetchMusicLibraries(*server, token), service.get(), server->id);
    QList<PlexMusicLibrary> libraries = co_await std::move(librariesTask);
    home.keepLibraries(libraries);
    auto use = useLibraries(service, std::move(libraries), *server, token);
    co_await std::move(use);
}

QCoro::Task<> PlexLibraryChoice::switchServer(QString id)
{
    const std::shared_ptr<MediaService> service = activeHomeService();
    const std::optional<QString> token = tokenOf(service);
    if (!token)
        co_return;
    // An id that is not among the kept servers ends the switch before a frame opens, so the target
    // sees no load at all.
    std::optional<PlexServer> found;
    for (const PlexServer &server : service->serverLibraryHome()->keptServers()) {
        if (server.id == id) {
            found = server;
            break;
        }
    }
    if (!found)
        co_return;

    const quint64 run = beginLoad(QStringLiteral("Switching server"));
    auto steps = chooseFromSections(service, *found, *token);
    auto frame = finishLoad(std::move(steps), service, run, false, QStringLiteral("Server switch completed"));
    co_await std::move(frame);
}

QCoro::Task<> PlexLibraryChoice::chooseFromSections(std::shared_ptr<MediaService> service, PlexServer server,
                                                    QString token)
{
    ServerLibraryHome &home = *service->serverLibraryHome();
    // Has to come before the request: answerOf compares the saved server id with this one and
    // would treat the answer as overtaken if it were not saved.
    remember(server, std::nullopt);
    logLibrary(QStringLiteral("Fetching libraries for ") + server.name);
    auto librariesTask = answerOf(home.fetchMusicLibraries(server, token), service.get(), server.id);
    QList<PlexMusicLibrary> libraries = co_await std::move(librariesTask);
    home.keepLibraries(libraries);
    auto use = useLibraries(service, std::move(libraries), server, token);
    co_await std::move(use);
}

// The common tail of the full load and the server switch. Callers must have put the sections into
// the home first, since the list shown is read from the backend.
QCoro::Task<> PlexLibraryChoice::useLibraries(std::shared_ptr<MediaService> service, QList<PlexMusicLibrary> libraries,
                                              PlexServer server, QString token)
{
    m_target.showLibraries(service->availableLibraries());
    logLibrary(QStringLiteral("Found %1 library/libraries").arg(libraries.size()));
    const std::optional<PlexMusicLibrary> library = resolveLibrary(libraries);
    // Happens only for an empty list, as a list with entries yields at least its first. The empty
    // list has been shown by then, and the load ends as failed.
    if (!library)
        throw PlexAPIError(PlexAPIError::Case::invalidResponse);
    // Saves a fallback section before its content is requested, because the answer is checked
    // against both saved ids.
    remember(std::nullopt, library);
    logLibrary(QStringLiteral("Using library: ") + library->title);
    auto contentTask = loadHomeContent(std::move(server), *library, std::move(token));
    co_await std::move(contentTask);
}

QCoro::Task<> PlexLibraryChoice::reloadSelectedContent()
{
    const std::shared_ptr<MediaService> service = activeHomeService();
    const std::optional<QString> token = tokenOf(service);
    // The server and section are read before the first wait, so they belong to the same moment as
    // the token.
    const std::optional<PlexServer> server = selectedServer();
    const std::optional<PlexMusicLibrary> library = selectedLibrary();
    if (!token || !server)
        co_return;
    // The saved server's sections never came (its switch failed): the switch is tried again.
    if (!library) {
        auto again = switchServer(server->id);
        co_await std::move(again);
        co_return;
    }

    const quint64 run = beginLoad(QStringLiteral("Switching library"));
    // The section may be the first kept one and not the saved one. Saving it here keeps answerOf
    // from taking the home page for an overtaken answer.
    remember(server, library);
    logLibrary(QStringLiteral("Using server: ") + server->name);
    logLibrary(QStringLiteral("Using library: ") + library->title);
    auto steps = loadHomeContent(*server, *library, *token);
    auto frame = finishLoad(std::move(steps), service, run, false, QStringLiteral("Library switch completed"));
    co_await std::move(frame);
}

QCoro::Task<> PlexLibraryChoice::loadHomeContent(PlexServer server, PlexMusicLibrary library, QString token)
{
    logLibrary(QStringLiteral("Fetching home content"));
    const std::shared_ptr<MediaService> service = activeHomeService();
    if (!service)
        co_return;
    // Both ids are given, so a page for one section is dropped when another section of the same
    // server has been chosen in the meantime.
    auto contentTask
        = answerOf(service->serverLibraryHome()->fetchHomeContent(server, library, token, m_homeContentLimit),
                   service.get(), server.id, library.id);
    const MediaHomeContent content = co_await std::move(contentTask);
    m_target.showHomeContent(content);
}

// The panel's choices.

void PlexLibraryChoice::selectServer(QString id)
{
    if (m_context.settingsStore().settings().server.selectedServerID == id)
        return;
    // Saving the new id at once makes answers still under way for the old server count as
    // overtaken when they arrive.
    saveServerID(id);
    // With no section id saved, resolveLibrary() would fall back to the first kept section, still
    // one of the old server's. That is why the kept list is emptied below as well.
    saveLibraryID(std::nullopt);
    // The sections kept are the old server's: none is chosen until the new server's arrive,
    // and nothing is asked of the new server with the old one's section meanwhile.
    if (const auto service = activeHomeService()) {
        service->serverLibraryHome()->keepLibraries({});
        service->setSelectedLibraryID(std::nullopt);
    }
    m_target.showLibraries({});
    // The id is captured by value, since the task goes on after this call has returned.
    startTask(QStringLiteral("Server switch"), [id](PlexLibraryChoice &choice) { return choice.switchServer(id); });
}

void PlexLibraryChoice::selectLibrary(QString id)
{
    if (m_context.settingsStore().settings().server.selectedLibraryID == id)
        return;
    // The server stays the same, so its kept sections remain valid and just the home content is
    // loaded again.
    saveLibraryID(id);
    startTask(QStringLiteral("Library switch"),
              [](PlexLibraryChoice &choice) { return choice.reloadSelectedContent(); });
}

void PlexLibraryChoice::startTask(QString label, std::function<QCoro::Task<>(PlexLibraryChoice &)> work)
{
    spawnOn(this, lcLibrary(), std::move(label), std::move(work));
}

} // namespace lunavo
