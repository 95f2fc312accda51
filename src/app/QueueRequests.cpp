/*
 * Runs each play or enqueue request as a detached coroutine that holds the object only through a
 * QPointer. After every co_await the code first checks that the object still exists, then whether
 * the answer still applies, and only then touches the host or the target. A play is judged by the
 * backend now in use, an enqueue by the stillCurrent function handed in with it.
 */
#include "QueueRequests.h"

#include "core/Errors.h"
#include "core/Log.h"
#include "core/Task.h"

namespace lunavo {

namespace {

// The message goes in as an argument to "%s", so a percent sign inside it is printed and not read
// as a format.
void logQueue(const QString &message) { qCDebug(lcQueue, "%s", qUtf8Printable(message)); }

} // namespace

QueueRequests::QueueRequests(QueueHost &host, const PlayQueueModel &queue, RequestTarget &target, QObject *parent)
    : QObject(parent), m_host(host), m_queue(queue), m_target(target)
{
}

bool QueueRequests::isActiveService(const MediaService &service) const
{
    // Compares addresses, so a new service object counts as another backend even if it serves the
    // same server.
    return m_host.mediaService().get() == &service;
}

LoadQuestions QueueRequests::loadQuestions(const std::shared_ptr<MediaService> &service)
{
    QPointer<QueueRequests> self(this);
    const MediaService *asked = service.get();
    // Only the address is captured, for comparison; runPlay holds the shared_ptr during the load,
    // so no new service can take that address meanwhile. Shuffle is read at each call, so a switch
    // during the load is seen. Both questions answer false once this object is gone.
    return LoadQuestions{[self, asked] { return self && self->m_host.mediaService().get() == asked; },
                         [self] { return self && self->m_target.isShuffleEnabled(); }};
}

std::optional<PlexContext> QueueRequests::plexContext() const
{
    std::shared_ptr<MediaService> service = m_host.mediaService();
    const ServerLibraryHome *home = service ? service->serverLibraryHome() : nullptr;
    if (!home)
        return std::nullopt;
    const std::optional<PlexServer> server = m_host.selectedPlexServer();
    if (!server)
        return std::nullopt;
    const std::optional<QString> token = home->accountToken();
    if (!token)
        return std::nullopt;
    return PlexContext{std::move(service), *server, *token};
}

void QueueRequests::play(PlayRequest request)
{
    // runPlay is static and takes its parameters by value: the coroutine frame then owns them and
    // relies on neither this object nor the lambda to outlive a suspension.
    spawn(lcQueue(), QStringLiteral("Play request"),
          [self = QPointer<QueueRequests>(this), request = std::move(request)] { return runPlay(self, request); });
}

// The load frame of a play request: the loading flag up and the banner cleared at its start;
// the answer installed and played unless its backend stopped being the source meanwhile; at
// its end the flag down and the request no longer pending.
QCoro::Task<> QueueRequests::runPlay(QPointer<QueueRequests> self, PlayRequest request)
{
    // Uses self unchecked, so each path must test self after its last co_await before calling
    // this.
    const auto finish = [&] {
        self->m_host.endLoad();
        self->m_target.settlePlayRequest(request.pendingID);
    };
    self->m_host.beginLoad();
    logQueue(request.firstLine);
    const std::shared_ptr<MediaService> service = self->m_host.mediaService();
    std::optional<LoadedQueue> loaded;
    try {
        auto loading = request.load(service, self->loadQuestions(service));
        loaded = co_await loading;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self)
            co_return;
        // A failure of a backend that is no longer the source concerns nothing shown now.
        if (self->isActiveService(*service)) {
            self->m_host.showError(error);
            logQueue(request.failurePrefix + describeError(error));
        }
        finish();
        co_return;
    }
    if (!self)
        co_return;
    // An empty result ends the request without a banner, but still lowers the loading flag.
    if (!loaded || !self->isActiveService(*service)) {
        finish();
        co_return;
    }
    auto installing = self->m_target.installLoadedQueue(std::move(*loaded));
    co_await installing;
    if (!self)
        co_return;
    finish();
}

void QueueRequests::enqueue(EnqueueRequest request, bool playNext, EnqueueTarget target)
{
    spawn(lcQueue(), QStringLiteral("Enqueue"),
          [self = QPointer<QueueRequests>(this), request = std::move(request), playNext, target = std::move(target)] {
              return runEnqueue(self, request, playNext, target);
          });
}

QCoro::Task<> QueueRequests::runEnqueue(QPointer<QueueRequests> self, EnqueueRequest request, bool playNext,
                                        EnqueueTarget target)
{
    std::optional<EnqueueAnswer> answer;
    try {
        // The queue ID is looked up when the callback is called, not captured here, and is empty
        // once this object is gone.
        auto running = queueloads::runEnqueue(
            target.service, request, playNext, [self] { return self ? self->m_queue.playQueueID() : std::nullopt; },
            target.knownItemIDs, itemKey(target.anchor), target.stillCurrent);
        answer = co_await running;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // A failure for a replaced queue ends here, with neither banner nor log line.
        if (!self || !target.stillCurrent())
            co_return;
        if (request.showsBanner)
            self->m_host.showError(error);
        logQueue(request.failurePrefix + describeError(error));
        co_return;
    }
    if (!self)
        co_return;
    // An answer for a queue that is gone is not added to the one that replaced it.
    if (!target.stillCurrent()) {
        // leftByServerSwitch may be left unset and is tested before the call; stillCurrent is
        // called untested, so it must be set.
        if (target.leftByServerSwitch && target.leftByServerSwitch())
            logQueue(QStringLiteral("Enqueue of %1 dropped: another server was chosen").arg(request.addedWhat));
        co_return;
    }
    if (!answer)
        co_return;
    self->m_target.addEnqueued(*answer, request.serverMode, playNext, target.anchor);
    // Without a snapshot the tracks are counted: three tracks log "Enqueued 3 track(s)" with
    // fromWhat directly attached, so that text must bring its own leading space.
    if (answer->snapshot)
        logQueue(QStringLiteral("Added %1 to server play queue %2").arg(request.addedWhat).arg(answer->snapshot->id));
    else
        logQueue(QStringLiteral("Enqueued %1 track(s)%2").arg(answer->tracks.size()).arg(request.fromWhat));
}

} // namespace lunavo
