#include "plex/PlexContentService.h"
#include "plex/PlexPlayQueueService.h"
#include "support/Answers.h"
#include "support/PlexServers.h"
#include "support/PeakMemory.h"

#include <QJsonDocument>
#include <benchmark/benchmark.h>

using namespace lunavo;
using namespace Qt::StringLiterals;
using bench::benchServer;

// Every reader of the Plex answers on generated answers shaped like a server's: the time per
// answer, the bytes read per second, and "peak/answer", the resident memory the reading adds
// at its peak (the answer itself not counted) over the answer's size.

namespace {

constexpr qsizetype kSmallestMeasuredAnswer = qsizetype(4) << 20;

// A body of its own, as a network answer arrives: parsing it in place copies nothing.
QByteArray unshared(const QByteArray &body)
{
    QByteArray copy(body.constData(), body.size());
    return copy;
}

// Runs `read(body)` per iteration on an unshared copy and reports throughput and peak memory.
template <typename Read, typename Count>
void runReader(benchmark::State &state, const QByteArray &answer, Read read, Count count, qsizetype expected)
{
    for (auto _ : state) {
        state.PauseTiming();
        QByteArray body = unshared(answer);
        state.ResumeTiming();
        auto result = read(std::move(body));
        if (count(result) != expected)
            state.SkipWithError("wrong item count");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(qint64(state.iterations()) * answer.size());
    state.counters["answer_MB"] = double(answer.size()) / 1e6;
    // Below a few megabytes the reading fits in memory the process already holds.
    if (answer.size() >= kSmallestMeasuredAnswer) {
        QByteArray body = unshared(answer);
        const qint64 peak = bench::peakBytesDuring([&] { return read(std::move(body)); });
        state.counters["peak/answer"] = double(peak) / double(answer.size());
    }
}

template <typename T>
qsizetype sizeOf(const QList<T> &list)
{
    return list.size();
}

void BM_PlexPlayQueue(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QByteArray answer = bench::plexPlayQueueAnswer(count);
    const PlexServer server = benchServer();
    runReader(
        state, answer,
        [&](QByteArray body) {
            return PlexPlayQueueService::snapshotFrom(std::move(body), server, u"tok"_s, 4294967296, count);
        },
        [](const PlexPlayQueueSnapshot &s) { return s.tracks.size(); }, count);
}

void BM_PlexTrackList(benchmark::State &state)
{
    const int count = int(state.range(0));
    const PlexServer server = benchServer();
    runReader(
        state, bench::plexTrackListAnswer(count),
        [&](QByteArray body) { return PlexContentService::parseTracks(std::move(body), server, server.accessToken); },
        sizeOf<PlexTrack>, count);
}

// The same list with one title holding an escaped surrogate without its pair: the answer is read a
// second time, with U+FFFD in its place.
void BM_PlexTrackListWithBadCharacter(benchmark::State &state)
{
    const int count = int(state.range(0));
    const PlexServer server = benchServer();
    QByteArray answer = bench::plexTrackListAnswer(count);
    const qsizetype title = answer.indexOf("\"title\":\"", answer.size() / 2);
    if (title < 0) {
        state.SkipWithError("no title");
        return;
    }
    answer.insert(title + 9, "\\ud83c");
    runReader(
        state, answer,
        [&](QByteArray body) { return PlexContentService::parseTracks(std::move(body), server, server.accessToken); },
        sizeOf<PlexTrack>, count);
}

void BM_PlexAlbums(benchmark::State &state)
{
    const int count = int(state.range(0));
    const PlexServer server = benchServer();
    runReader(
        state, bench::plexContainer("\"size\":" + bench::number(count), "Metadata", count, bench::plexAlbumItem),
        [&](QByteArray body) { return PlexContentService::parseAlbums(std::move(body), server, server.accessToken); },
        sizeOf<PlexAlbum>, count);
}

void BM_PlexArtists(benchmark::State &state)
{
    const int count = int(state.range(0));
    runReader(
        state, bench::plexContainer("\"size\":" + bench::number(count), "Metadata", count, bench::plexArtistItem),
        [](QByteArray body) { return PlexContentService::parseArtists(std::move(body)); },
        sizeOf<PlexContentService::PlexArtistSearchResult>, count);
}

void BM_PlexPlaylists(benchmark::State &state)
{
    const int count = int(state.range(0));
    runReader(
        state, bench::plexContainer("\"size\":" + bench::number(count), "Metadata", count, bench::plexPlaylistItem),
        [](QByteArray body) { return PlexContentService::parsePlaylists(std::move(body)); }, sizeOf<PlexPlaylist>,
        count);
}

void BM_PlexHubStations(benchmark::State &state)
{
    runReader(
        state, bench::plexHubsAnswer(int(state.range(0))),
        [](QByteArray body) { return PlexContentService::parseStations(std::move(body)); }, sizeOf<PlexStation>, 8);
}

void BM_PlexRelatedAlbums(benchmark::State &state)
{
    const int hubs = int(state.range(0));
    const PlexServer server = benchServer();
    runReader(
        state, bench::plexHubsAnswer(hubs),
        [&](QByteArray body) {
            return PlexContentService::parseRelatedAlbums(std::move(body), server, server.accessToken);
        },
        sizeOf<PlexAlbum>, hubs * 12);
}

// The Qt reader alone on the play queue, for comparison with the readers above.
void BM_QtJsonParsePlayQueue(benchmark::State &state)
{
    const QByteArray answer = bench::plexPlayQueueAnswer(int(state.range(0)));
    for (auto _ : state) {
        QJsonDocument document = QJsonDocument::fromJson(answer);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(qint64(state.iterations()) * answer.size());
}

} // namespace

BENCHMARK(BM_PlexPlayQueue)->Arg(17506)->MinTime(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlexTrackList)->Arg(30000)->MinTime(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlexTrackListWithBadCharacter)->Arg(30000)->MinTime(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlexAlbums)->Arg(2192)->MinTime(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlexArtists)->Arg(2000)->MinTime(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlexPlaylists)->Arg(500)->MinTime(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlexHubStations)->Arg(20)->MinTime(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlexRelatedAlbums)->Arg(20)->MinTime(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtJsonParsePlayQueue)->Arg(17506)->Unit(benchmark::kMillisecond);
