#pragma once

#include "core/MediaService.h"
#include "core/PlexRecords.h"
#include "core/Records.h"

#include <QCoroTask>
#include <QObject>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace lunavo {

class StoreContext;

// Where the choice shows what it loads: its owner's load frame around each load, and the lists
// and home content it found.
class LibraryChoiceTarget {
public:
    virtual ~LibraryChoiceTarget() = default;

    // A load starts: its start message, the loading flag up, the error cleared.
    virtual void beginLoad(const QString &startMessage) = 0;
    // A load ends. Its outcome applies unless it was overtaken by a newer choice or `asked` is no
    // longer the active backend; the frame closes either way.
    virtual void endLoad(const MediaService *asked, bool overtaken, std::exception_ptr failure, bool presentFailure,
                         const QString &completionLine)
        = 0;
    virtual void showServers(QList<MediaServer> servers) = 0;
    virtual void showLibraries(QList<MediaMusicLibrary> libraries) = 0;
    // Shows the home lists and logs their sizes.
    virtual void showHomeContent(const MediaHomeContent &content) = 0;
};

// The user's server and music section on a backend with a server-library home, and the loads
// that follow the choice. The full load fetches the account's servers and keeps them, takes the
// saved server (none saved or found: "server selection required", the saved ids cleared), fetches
// and keeps its sections, takes the saved section or else the first, remembers both in the settings
// and on the backend, then loads the section's home content. A server switch fetches the new
// server's sections. Sections that arrive for a server no longer saved as chosen, a home page (or
// its failure) for a server and section no longer saved, are neither kept, shown nor used: that
// load ends without an outcome, overtaken. Of two loads of the same choice, the one that ends last
// decides what is shown. When the saved choice changed and no load began since (another settings
// profile came in), the overtaken load starts over on the new choice. A load whose backend is no
// longer the source when an answer arrives publishes and saves nothing more.
//
// Reads the active backend and the saved ids from `context` at every use; `target` and
// `context` outlive the choice. Main thread only.
class PlexLibraryChoice : public QObject {
    Q_OBJECT
public:
    PlexLibraryChoice(StoreContext &context, LibraryChoiceTarget &target, int homeContentLimit,
                      QObject *parent = nullptr);
    ~PlexLibraryChoice() override;

    // True when the active backend has a server-library home.
    bool hasActiveHome() const;
    // The active home's account token; none without a home or when signed out.
    std::optional<QString> accountToken() const;
    // The saved server among those the home kept, and of it the saved section or else the first
    // kept one; none without a home.
    std::optional<PlexServer> selectedServer() const;
    std::optional<PlexMusicLibrary> selectedLibrary() const;
    // Signed in to a home whose kept servers hold none saved as chosen.
    bool awaitsServerChoice() const;

    // The loads; nothing without a home and an account token. They never throw: each ends
    // through the target's load frame. The full load at start-up and after a sign-in presents
    // a failure; the refresh of the servers and sections does not.
    QCoro::Task<> reload();
    QCoro::Task<> refresh();
    // The home content of the selected server and section again.
    QCoro::Task<> reloadSelectedContent();

    // The panel's choices: the saved ids are written at once (a server's sections are emptied,
    // on the home too, until they arrive) and the load runs in a task. The saved choice again
    // does nothing.
    void selectServer(QString id);
    void selectLibrary(QString id);

private:
    enum class Flow { reload, refresh };

    QCoro::Task<> load(Flow flow);
    QCoro::Task<> switchServer(QString id);
    // Begins a load's frame; the load is the newest until the next one begins.
    quint64 beginLoad(const QString &startMessage);
    // The steps of the loads, started once the frame has begun; they throw what ends them early.
    QCoro::Task<> chooseFromServers(std::shared_ptr<MediaService> service, QString token);
    QCoro::Task<> chooseFromSections(std::shared_ptr<MediaService> service, PlexServer server, QString token);
    // Shows the sections of `server`, takes and remembers one of them, then loads its home content.
    QCoro::Task<> useLibraries(std::shared_ptr<MediaService> service, QList<PlexMusicLibrary> libraries,
                               PlexServer server, QString token);
    QCoro::Task<> loadHomeContent(PlexServer server, PlexMusicLibrary library, QString token);
    // Awaits a load's steps and ends its frame: with their failure or success, overtaken, or
    // (abandoned) with the asked backend no longer the source; nothing once the choice is gone.
    // A load overtaken by a change of the saved choice that no newer load follows starts over.
    QCoro::Task<> finishLoad(QCoro::Task<> steps, std::shared_ptr<MediaService> service, quint64 run,
                             bool presentFailure, QString completionLine);
    // The answer of `request`, or its failure; throws Abandoned when the choice is gone or
    // `service` is no longer the source by then, and Overtaken when a server (and section) is
    // given and no longer the saved choice.
    template <typename T>
    QCoro::Task<T> answerOf(QCoro::Task<T> request, const MediaService *service, QString serverID = QString(),
                            std::optional<QString> libraryID = std::nullopt);
    bool isSavedChoice(const QString &serverID, const std::optional<QString> &libraryID) const;

    std::shared_ptr<MediaService> activeHomeService() const;
    std::optional<PlexServer> resolveServer(const QList<PlexServer> &servers) const;
    std::optional<PlexMusicLibrary> resolveLibrary(const QList<PlexMusicLibrary> &libraries) const;
    // Saves the ids of what is given and selects it on the active home's backend.
    void remember(const std::optional<PlexServer> &server, const std::optional<PlexMusicLibrary> &library);
    void saveServerID(std::optional<QString> id);
    void saveLibraryID(std::optional<QString> id);
    void startTask(QString label, std::function<QCoro::Task<>(PlexLibraryChoice &)> work);

    StoreContext &m_context;
    LibraryChoiceTarget &m_target;
    const int m_homeContentLimit;
    // The number of the newest load begun.
    quint64 m_newestLoad = 0;
};

} // namespace lunavo
