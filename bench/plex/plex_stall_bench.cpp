#include "plex/PlexPlayQueueService.h"
#include "support/Answers.h"
#include "support/MainThreadStall.h"

#include <QNetworkAccessManager>
#include <benchmark/benchmark.h>

using namespace lunavo;
using namespace Qt::StringLiterals;

namespace {

// A whole play queue (29 MB for 17,506 tracks) fetched through the play-queue service from a
// loopback server: "longest_gap_ms" is the main thread's longest stall while it loads.
void BM_PlayQueueLoadMainThreadStall(benchmark::State &state)
{
    const int count = int(state.range(0));
    const qint64 playQueueID = 4294967296;
    const QByteArray answer = bench::plexPlayQueueAnswer(count, playQueueID);
    bench::ThreadedAnswerServer server(u"/playQueues/4294967296"_s, answer);
    QNetworkAccessManager manager;
    const PlexPlayQueueService queue{PlexNetworkClient(&manager)};
    PlexServer plex;
    plex.id = u"srv"_s;
    plex.baseURL = server.baseURL();

    bench::reportMainThreadStall(
        state, answer.size(), [&] { return queue.fetchPlayQueue(plex, playQueueID, count, std::nullopt, u"tok"_s); },
        [&](const PlexPlayQueueSnapshot &s) { return s.tracks.size() == count && s.id == playQueueID; });
}

} // namespace

BENCHMARK(BM_PlayQueueLoadMainThreadStall)->Arg(17506)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
