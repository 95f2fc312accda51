#include "navidrome/SubsonicModels.h"
#include "plex/PlexContentService.h"
#include "plex/PlexPlayQueueService.h"
#include "core/HugePages.h"
#include "support/Answers.h"
#include "support/PlexServers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

using namespace lunavo;
using namespace Qt::StringLiterals;
using bench::benchServer;

// The first answer a process decodes is slower than the next ones: every page the parser and the records touch
// is new to the process. Each run here starts a fresh process of this program ("--decode"), which reads an answer
// from a file as the network would have delivered it and decodes it twice. Reported: the first and the second
// decode's throughput, and the page faults of the first.

namespace {

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

qsizetype decode(const QString &kind, QByteArray body, int count)
{
    if (kind == "playqueue"_L1)
        return PlexPlayQueueService::snapshotFrom(std::move(body), benchServer(), u"tok"_s, 4294967296, count).tracks.size();
    if (kind == "tracks"_L1)
        return PlexContentService::parseTracks(std::move(body), benchServer(), u"tok"_s).size();
    return subsonic::decodePlaylistEntries(subsonic::envelopePayload(std::move(body))).size();
}

// The child: decodes the answer in `path` twice and prints "<first ns> <second ns> <first faults>".
int decodeInThisProcess(const QString &kind, const QString &path, int count)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray answer = file.readAll();
    qint64 nanoseconds[2] = {};
    long faults = 0;
    for (qint64 &spent : nanoseconds) {
        // As the network hands it over: a buffer of its own with room for the parser's padding.
        QByteArray body = copyOfLargeBuffer(answer.constData(), answer.size(), kAnswerSpareBytes);
        const long before = minorFaults();
        QElapsedTimer clock;
        clock.start();
        if (decode(kind, std::move(body), count) != count)
            return 3;
        spent = clock.nsecsElapsed();
        if (&spent == &nanoseconds[0])
            faults = minorFaults() - before;
    }
    std::printf("%lld %lld %ld\n", static_cast<long long>(nanoseconds[0]), static_cast<long long>(nanoseconds[1]), faults);
    return 0;
}

QByteArray answerFor(const QString &kind, int count)
{
    if (kind == "playqueue"_L1)
        return bench::plexPlayQueueAnswer(count);
    if (kind == "tracks"_L1)
        return bench::plexTrackListAnswer(count);
    return bench::subsonicPlaylistAnswer(count);
}

void runFreshProcesses(benchmark::State &state, const QString &kind)
{
    const int count = int(state.range(0));
    QTemporaryDir folder;
    const QString path = folder.filePath(u"answer.json"_s);
    const QByteArray answer = answerFor(kind, count);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(answer) != answer.size()) {
        state.SkipWithError("cannot write the answer");
        return;
    }
    file.close();
    double first = 0, second = 0, faults = 0;
    for (auto _ : state) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {u"--decode"_s, kind, path, QString::number(count)});
        if (!child.waitForFinished(120'000) || child.exitCode() != 0) {
            state.SkipWithError("the decoding process failed");
            return;
        }
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        if (fields.size() != 3) {
            state.SkipWithError("unreadable result");
            return;
        }
        state.SetIterationTime(fields[0].toDouble() / 1e9);
        first += fields[0].toDouble();
        second += fields[1].toDouble();
        faults += fields[2].toDouble();
    }
    const double runs = double(state.iterations());
    const double megabytes = double(answer.size()) / 1e6;
    state.counters["answer_MB"] = megabytes;
    state.counters["first_MB/s"] = megabytes / (first / runs / 1e9);
    state.counters["second_MB/s"] = megabytes / (second / runs / 1e9);
    state.counters["first_faults"] = faults / runs;
}

void BM_FirstDecodePlexPlayQueue(benchmark::State &state) { runFreshProcesses(state, u"playqueue"_s); }
void BM_FirstDecodePlexTrackList(benchmark::State &state) { runFreshProcesses(state, u"tracks"_s); }
void BM_FirstDecodeSubsonicPlaylist(benchmark::State &state) { runFreshProcesses(state, u"playlist"_s); }

} // namespace

BENCHMARK(BM_FirstDecodePlexPlayQueue)->Arg(17506)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstDecodePlexTrackList)->Arg(30000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstDecodeSubsonicPlaylist)->Arg(50000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 5 && QByteArray(argv[1]) == "--decode")
        return decodeInThisProcess(QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3]), QByteArray(argv[4]).toInt());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
