#include "navidrome/NavidromeService.h"
#include "support/Answers.h"
#include "support/MainThreadStall.h"

#include <QNetworkAccessManager>
#include <benchmark/benchmark.h>

using namespace lunavo;

namespace {

// A 5,000-song playlist (6 MB) fetched through the Navidrome service from a loopback server:
// "longest_gap_ms" is the main thread's longest stall while it loads and maps.
void BM_PlaylistLoadMainThreadStall(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QByteArray answer = bench::subsonicPlaylistAnswer(count);
    bench::ThreadedAnswerServer server(QStringLiteral("/rest/getPlaylist"), answer);
    QNetworkAccessManager manager;
    NavidromeServerConfig config;
    config.name = QStringLiteral("Home");
    config.url = server.baseURL().toString();
    config.username = QStringLiteral("alice");
    NavidromeService service(config, QStringLiteral("s3cret"), &manager);

    bench::reportMainThreadStall(
        state, answer.size(), [&] { return service.fetchPlaylistTracks(QStringLiteral("p1")); },
        [&](const QList<MediaTrack> &tracks) { return tracks.size() == count; });
}

} // namespace

BENCHMARK(BM_PlaylistLoadMainThreadStall)
    ->Arg(5000)
    ->Arg(50000)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
