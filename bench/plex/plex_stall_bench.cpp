#include "core/Clock.h"
#include "plex/PlexService.h"
#include "support/Answers.h"
#include "support/MainThreadStall.h"

#include <QNetworkAccessManager>
#include <benchmark/benchmark.h>

using namespace lunavo;
using namespace Qt::StringLiterals;

namespace {

struct BenchAuth final : PlexAuthProviding {
    std::optional<QString> authToken() const override { return u"account-token"_s; }
};

// A Plex service whose selected server is a loopback server answering `path` with `answer`.
struct BenchPlex {
    BenchPlex(const QString &path, const QByteArray &answer) : server(path, answer)
    {
        PlexServer plex;
        plex.id = u"srv"_s;
        plex.name = u"Home"_s;
        plex.baseURL = server.baseURL();
        service.setPlexServers({plex});
        service.setSelectedServerID(plex.id);
    }

    bench::ThreadedAnswerServer server;
    QNetworkAccessManager manager;
    PlexService service{&manager, std::make_shared<BenchAuth>()};
};

// A whole play queue (17,506 tracks, about 29 MB) refreshed through the Plex service from a
// loopback server: "longest_gap_ms" is the main thread's longest stall while it loads.
void BM_PlayQueueLoadMainThreadStall(benchmark::State &state)
{
    const int count = int(state.range(0));
    const qint64 playQueueID = 4294967296;
    const QByteArray answer = bench::plexPlayQueueAnswer(count, playQueueID);
    BenchPlex plex(u"/playQueues/4294967296"_s, answer);

    bench::reportMainThreadStall(
        state, answer.size(), [&] { return plex.service.refreshPlayQueue(playQueueID, count, std::nullopt); },
        [&](const PlayQueueSnapshot &s) { return s.tracks.size() == count && s.id == playQueueID; });
}

// An album of 30,000 tracks (a compilation box, or a library's "all tracks" album) through the Plex service: the
// answer is read and converted to backend-neutral tracks off the main thread.
void BM_AlbumTracksLoadMainThreadStall(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QByteArray answer = bench::plexTrackListAnswer(count);
    BenchPlex plex(u"/library/metadata/77/children"_s, answer);

    bench::reportMainThreadStall(
        state, answer.size(), [&] { return plex.service.fetchAlbumTracks(u"77"_s); },
        [&](const QList<MediaTrack> &tracks) { return tracks.size() == count; });
}

// The same measurement while the main thread only waits: the floor that scheduling on this
// machine puts under every figure above.
void BM_IdleMainThreadGap(benchmark::State &state)
{
    bench::reportMainThreadStall(
        state, 0,
        [&]() -> QCoro::Task<bool> {
            const bool slept = co_await sleepFor(Clock::system(), state.range(0));
            co_return slept;
        },
        [](bool slept) { return slept; });
}

} // namespace

BENCHMARK(BM_PlayQueueLoadMainThreadStall)->Arg(17506)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlbumTracksLoadMainThreadStall)->Arg(30000)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleMainThreadGap)->Arg(2500)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
