/*
 * Connects the play queue to the running application by passing each call on to the player, the
 * library store, the timeline tracker or the context. The host keeps no playback state of its own:
 * answers are read from those parts at the moment of the call. When a part is absent, commands to
 * it do nothing and questions get a neutral answer such as false, an empty title or no server.
 */
#include "QueueHost.h"

#include "LibraryStore.h"
#include "PlayQueueModel.h"
#include "core/LibraryLoadError.h"
#include "core/StoreContext.h"
#include "playback/PlaybackEngine.h"
#include "playback/TimelineTracker.h"

#include <QPointer>

namespace lunavo {

namespace {

// Every call goes to the context's backend at that moment, the engine and the library store; a
// part that is not there is skipped.
class StoreQueueHost final : public QueueHost {
public:
    StoreQueueHost(StoreContext &context, PlaybackEngine *engine, LibraryStore *library, TimelineTracker *timeline)
        : m_context(context), m_engine(engine), m_library(library), m_timeline(timeline)
    {
    }

    std::shared_ptr<MediaService> mediaService() const override { return m_context.mediaService(); }

    QCoro::Task<> playTrack(MediaTrack track, TrackStart start) override
    {
        const QPointer<PlaybackEngine> player = m_engine;
        if (!player)
            co_return;
        // The track has to be set first: playCurrentTrack takes only the start mode and plays
        // whatever track the engine holds.
        player->setCurrentTrack(track);
        auto playing = player->playCurrentTrack(start);
        co_await playing;
    }
    void prebufferNext(std::optional<MediaTrack> track) override
    {
        if (PlaybackEngine *player = engine())
            player->prebufferNextTrack(std::move(track));
    }
    void stopForEmptyQueue() override
    {
        // The server hears that the track stopped, where it stood: the reset reports nothing.
        if (m_timeline)
            m_timeline->stopTrackingCurrentTrack();
        if (PlaybackEngine *player = engine())
            player->resetForNewTrack();
    }
    void pauseAtEndOfQueue() override
    {
        if (PlaybackEngine *player = engine())
            player->pauseAtEndOfQueue();
    }
    bool awaitsTrackAfter(const MediaTrack &track) const override
    {
        // All conditions must hold: an engine that waits for its next track and still holds the
        // one asked about. The tracks are compared by itemKey, so two copies that differ in other
        // fields still match.
        const PlaybackEngine *player = engine();
        return player && player->awaitsNextTrack() && player->currentTrack()
            && itemKey(*player->currentTrack()) == itemKey(track);
    }
    QString nowPlayingTitle() const override
    {
        const PlaybackEngine *player = engine();
        return player ? player->nowPlaying().trackName : QString();
    }

    void refreshSuggestions(const QList<MediaTrack> &order) override
    {
        if (LibraryStore *store = library())
            store->refreshQueueStationRecommendations(order);
    }
    void resetSuggestions() override
    {
        if (LibraryStore *store = library())
            store->resetQueueStationRecommendations();
    }
    void beginLoad() override
    {
        if (LibraryStore *store = library()) {
            store->beginPlaybackLoad();
            // The error of an earlier load is cleared here, so showError has to come after
            // beginLoad for its message to remain.
            store->setLibraryLoadError(std::nullopt);
        }
    }
    void endLoad() override
    {
        if (LibraryStore *store = library())
            store->endPlaybackLoad();
    }
    void showError(std::exception_ptr error) override
    {
        if (LibraryStore *store = library())
            store->setLibraryLoadError(LibraryLoadError(error));
    }
    std::optional<PlexServer> selectedPlexServer() const override
    {
        const LibraryStore *store = library();
        return store ? store->selectedPlexServer() : std::nullopt;
    }

private:
    LibraryStore *library() const { return m_library.data(); }
    PlaybackEngine *engine() const { return m_engine.data(); }

    // Held by reference, so the context must outlive the host. The three parts below are guarded
    // pointers, which turn null when their object is destroyed.
    StoreContext &m_context;
    QPointer<PlaybackEngine> m_engine;
    QPointer<LibraryStore> m_library;
    QPointer<TimelineTracker> m_timeline;
};

} // namespace

std::unique_ptr<QueueHost> makeStoreQueueHost(StoreContext &context, PlaybackEngine *engine, LibraryStore *library,
                                              TimelineTracker *timeline)
{
    return std::make_unique<StoreQueueHost>(context, engine, library, timeline);
}

} // namespace lunavo
