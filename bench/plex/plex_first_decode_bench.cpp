#include "navidrome/SubsonicModels.h"
#include "plex/PlexContentService.h"
#include "plex/PlexPlayQueueService.h"
#include "core/HugePages.h"
#include "core/Worker.h"
#include "support/Answers.h"
#include "support/PlexServers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

using namespace lunavo;
using namespace Qt::StringLiterals;
using bench::benchServer;

// The first answer a process decodes is slower than the next ones: every page the parser and the records touch
// is new to the process. Each run here starts a fresh process of this program ("--decode"), which reads an answer
// from a file as the network would have delivered it and decodes it twice on the worker pool, as the program does.
// Reported: the first and the second decode's throughput and page faults. A page new to the process costs far more
// than decoding its bytes, so the faults say how much of a decode went to fresh memory. kept_MB: the resident memory
// the two decodes leave behind once their records are freed.

namespace {

// Resident memory of this process, in bytes.
qint64 residentBytes()
{
    QFile statm(u"/proc/self/statm"_s);
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// What a decode made, kept until its clock has stopped: freeing it is not part of decoding.
struct Decoded {
    qsizetype count = 0;
    std::shared_ptr<const void> records;
};

template <typename List>
Decoded held(List list)
{
    const qsizetype count = list.size();
    return {count, std::make_shared<const List>(std::move(list))};
}

Decoded decode(const QString &kind, QByteArray body, int count)
{
    if (kind == "playqueue"_L1)
        return held(
            PlexPlayQueueService::snapshotFrom(std::move(body), benchServer(), u"tok"_s, 4294967296, count).tracks);
    if (kind == "tracks"_L1)
        return held(PlexContentService::parseTracks(std::move(body), benchServer(), u"tok"_s));
    return held(subsonic::decodePlaylistEntries(subsonic::envelopePayload(std::move(body))));
}

// The child: decodes the answer in `path` twice, each time on the worker pool as the program does, and prints
// "<first ns> <second ns> <first faults> <second faults> <resident bytes the decodes left>".
int decodeInThisProcess(const QString &kind, const QString &path, int count)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray answer = file.readAll();
    struct Run {
        qint64 nanoseconds = 0;
        long faults = 0;
        bool decoded = false;
    } runs[2];
    const qint64 residentBefore = residentBytes();
    for (Run &run : runs) {
        // As the network hands it over: a buffer of its own with room for the parser's padding.
        QByteArray body = copyOfLargeBuffer(answer.constData(), answer.size(), kAnswerSpareBytes);
        QSemaphore done;
        threadPool(Pool::worker).start([&] {
            const long before = minorFaults();
            QElapsedTimer clock;
            clock.start();
            Decoded result = decode(kind, std::move(body), count);
            run.nanoseconds = clock.nsecsElapsed();
            run.faults = minorFaults() - before;
            run.decoded = result.count == count;
            done.release();
        });
        done.acquire();
        if (!run.decoded)
            return 3;
    }
    std::printf("%lld %lld %ld %ld %lld\n", static_cast<long long>(runs[0].nanoseconds),
                static_cast<long long>(runs[1].nanoseconds), runs[0].faults, runs[1].faults,
                static_cast<long long>(residentBytes() - residentBefore));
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

bool writeAnswer(const QString &kind, const QString &path, int count)
{
    const QByteArray answer = answerFor(kind, count);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(answer) == answer.size();
}

void runFreshProcesses(benchmark::State &state, const QString &kind)
{
    const int count = int(state.range(0));
    QTemporaryDir folder;
    const QString path = folder.filePath(u"answer.json"_s);
    if (!writeAnswer(kind, path, count)) {
        state.SkipWithError("cannot write the answer");
        return;
    }
    const qint64 answerBytes = QFileInfo(path).size();
    double first = 0, second = 0, firstFaults = 0, secondFaults = 0, kept = 0;
    for (auto _ : state) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {u"--decode"_s, kind, path, QString::number(count)});
        if (!child.waitForFinished(120'000) || child.exitCode() != 0) {
            state.SkipWithError("the decoding process failed");
            return;
        }
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        if (fields.size() != 5) {
            state.SkipWithError("unreadable result");
            return;
        }
        state.SetIterationTime(fields[0].toDouble() / 1e9);
        first += fields[0].toDouble();
        second += fields[1].toDouble();
        firstFaults += fields[2].toDouble();
        secondFaults += fields[3].toDouble();
        kept += fields[4].toDouble();
    }
    const double runs = double(state.iterations());
    const double megabytes = double(answerBytes) / 1e6;
    state.counters["answer_MB"] = megabytes;
    state.counters["first_MB/s"] = megabytes / (first / runs / 1e9);
    state.counters["second_MB/s"] = megabytes / (second / runs / 1e9);
    state.counters["first_faults"] = firstFaults / runs;
    state.counters["second_faults"] = secondFaults / runs;
    // What the decodes leave resident: the worker's kept parser and the memory the allocator keeps.
    state.counters["kept_MB"] = kept / runs / 1e6;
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
    useOneMallocArena(); // as the program does
    QCoreApplication app(argc, argv);
    if (argc == 5 && QByteArray(argv[1]) == "--decode")
        return decodeInThisProcess(QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3]), QByteArray(argv[4]).toInt());
    if (argc == 5 && QByteArray(argv[1]) == "--write") // an answer for profiling "--decode" by hand
        return writeAnswer(QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3]), QByteArray(argv[4]).toInt()) ? 0 : 2;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
