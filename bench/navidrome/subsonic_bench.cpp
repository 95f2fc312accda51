#include "navidrome/NavidromeService.h"
#include "navidrome/SubsonicModels.h"
#include "support/Answers.h"
#include "support/PeakMemory.h"

#include <QNetworkAccessManager>
#include <benchmark/benchmark.h>

using namespace lunavo;

// The Subsonic readers on answers shaped like Navidrome's (every OpenSubsonic field): what the
// client does with every answer (the envelope, the error check, the typed decoding), the bytes
// read per second, and "peak/answer", the resident memory the reading adds at its peak over
// the answer's size.

namespace {

constexpr qsizetype kSmallestMeasuredAnswer = qsizetype(4) << 20;

QByteArray unshared(const QByteArray &body) { return QByteArray(body.constData(), body.size()); }

template <typename Decode>
auto readAnswer(QByteArray body, Decode decode)
{
    const subsonic::Payload payload = subsonic::envelopePayload(std::move(body));
    if (subsonic::errorReport(payload))
        throw std::runtime_error("error report");
    return decode(payload);
}

template <typename Decode>
void runReader(benchmark::State &state, const QByteArray &answer, Decode decode, qsizetype expected)
{
    for (auto _ : state) {
        state.PauseTiming();
        QByteArray body = unshared(answer);
        state.ResumeTiming();
        auto items = readAnswer(std::move(body), decode);
        if (items.size() != expected)
            state.SkipWithError("wrong item count");
        benchmark::DoNotOptimize(items);
    }
    state.SetBytesProcessed(qint64(state.iterations()) * answer.size());
    state.counters["answer_MB"] = double(answer.size()) / 1e6;
    // Below a few megabytes the reading fits in memory the process already holds.
    if (answer.size() >= kSmallestMeasuredAnswer) {
        QByteArray body = unshared(answer);
        const qint64 peak = bench::peakBytesDuring([&] { return readAnswer(std::move(body), decode); });
        state.counters["peak/answer"] = double(peak) / double(answer.size());
    }
}

void BM_SubsonicPlaylist(benchmark::State &state)
{
    const int count = int(state.range(0));
    runReader(state, bench::subsonicPlaylistAnswer(count), subsonic::decodePlaylistEntries, count);
}

void BM_SubsonicAlbumList(benchmark::State &state)
{
    const int count = int(state.range(0));
    runReader(state, bench::subsonicAlbumListAnswer(count), subsonic::decodeAlbumList2, count);
}

// The same playlist with one title holding an escaped surrogate without its pair: the answer is
// read a second time, with U+FFFD in its place.
void BM_SubsonicPlaylistWithBadCharacter(benchmark::State &state)
{
    const int count = int(state.range(0));
    QByteArray answer = bench::subsonicPlaylistAnswer(count);
    const qsizetype title = answer.indexOf("\"title\":\"", answer.size() / 2);
    if (title < 0) {
        state.SkipWithError("no title");
        return;
    }
    answer.insert(title + 9, "\\ud83c");
    runReader(state, answer, subsonic::decodePlaylistEntries, count);
}

// Mapping to media records signs a stream and a cover-art URL per song.
void BM_MapPlaylistTracks(benchmark::State &state)
{
    QNetworkAccessManager manager;
    const SubsonicClient client(QUrl(QStringLiteral("https://music.example.org/navidrome")), QStringLiteral("alice"),
                                QStringLiteral("s3cret"), &manager);
    const QList<SubsonicTrack> songs = subsonic::decodePlaylistEntries(
        subsonic::envelopePayload(bench::subsonicPlaylistAnswer(int(state.range(0)))));
    for (auto _ : state) {
        QList<MediaTrack> tracks;
        tracks.reserve(songs.size());
        for (const SubsonicTrack &song : songs)
            tracks.append(mediaTrack(song, client));
        benchmark::DoNotOptimize(tracks);
    }
    state.SetItemsProcessed(qint64(state.iterations()) * songs.size());
}

} // namespace

BENCHMARK(BM_SubsonicPlaylist)->Arg(5000)->Arg(50000)->MinTime(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubsonicPlaylistWithBadCharacter)->Arg(5000)->Arg(50000)->MinTime(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubsonicAlbumList)->Arg(500)->MinTime(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapPlaylistTracks)->Arg(5000)->Unit(benchmark::kMillisecond);
