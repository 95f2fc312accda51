#include "local/AudioFixtures.h"
#include "local/LocalFileImporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <iostream>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

constexpr int kAlbums = 100;
constexpr int kTracksPerAlbum = 20;

// 2,000 small tagged files (MP3 and FLAC in turn) in 100 album folders with a cover image
// each, every fourth file with an embedded picture. Made once and kept in the cache dir.
QString fixtureFolder()
{
    static const QString folder = [] {
        const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
            + u"/lunavo-bench/local-import-%1"_s.arg(kAlbums * kTracksPerAlbum);
        const QString stamp = path + u"/.complete"_s;
        if (QFile::exists(stamp))
            return path;
        QDir(path).removeRecursively();
        for (int album = 0; album < kAlbums; ++album) {
            const QString albumFolder = path + u"/Artist %1/Album %2"_s.arg(album / 10).arg(album);
            for (int track = 1; track <= kTracksPerAlbum; ++track) {
                const audio::Format format = track % 2 ? audio::Format::mp3 : audio::Format::flac;
                const QString file
                    = albumFolder + u"/%1 Track.%2"_s.arg(track, 2, 10, QLatin1Char('0')).arg(audio::extension(format));
                audio::Tags tags{{{u"TITLE"_s, {u"Track %1"_s.arg(track)}},
                                  {u"ARTIST"_s, {u"Artist %1"_s.arg(album / 10)}},
                                  {u"ALBUM"_s, {u"Album %1"_s.arg(album)}},
                                  {u"ALBUMARTIST"_s, {u"Artist %1"_s.arg(album / 10)}},
                                  {u"TRACKNUMBER"_s, {u"%1/%2"_s.arg(track).arg(kTracksPerAlbum)}},
                                  {u"DISCNUMBER"_s, {u"1/1"_s}}},
                                 {}};
                if (track % 4 == 0)
                    tags.pictures.append(audio::pictureBytes(char(track)).repeated(32));
                if (!audio::make(format, file) || !audio::tag(file, tags)) {
                    std::cerr << "cannot make " << file.toStdString() << "\n";
                    std::exit(1);
                }
            }
            QFile cover(albumFolder + u"/cover.jpg"_s);
            if (cover.open(QIODevice::WriteOnly))
                cover.write(audio::pictureBytes('c'));
        }
        QFile(stamp).open(QIODevice::WriteOnly);
        return path;
    }();
    return folder;
}

// Imports the folder while a 5 ms timer ticks on the main thread; the longest gap between
// two ticks is how long the main thread was held at a time.
void importFolder(benchmark::State &state)
{
    const QList<QUrl> urls{QUrl::fromLocalFile(fixtureFolder())};
    qint64 worstGapNs = 0;
    qsizetype tracks = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        qint64 lastTick = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            worstGapNs = std::max(worstGapNs, now - lastTick);
            lastTick = now;
        });
        clock.start();
        ticker.start();
        const LocalFileImportResult result = QCoro::waitFor(LocalFileImporter::buildTracks(urls));
        worstGapNs = std::max(worstGapNs, clock.nsecsElapsed() - lastTick);
        ticker.stop();
        tracks = result.tracks.size();
    }
    state.counters["tracks"] = double(tracks);
    state.counters["max_main_thread_gap_ms"] = double(worstGapNs) / 1e6;
}

// The first import of a run also writes the embedded pictures to the artwork cache.
void BM_ImportFolderFirstTime(benchmark::State &state) { importFolder(state); }

// Later imports of the same files reuse the recorded artwork files.
void BM_ImportFolderAgain(benchmark::State &state) { importFolder(state); }

} // namespace

BENCHMARK(BM_ImportFolderFirstTime)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportFolderAgain)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    fixtureFolder();
    // Artwork written by the benchmark goes to a throw-away cache, not the user's.
    QTemporaryDir artworkCache;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(artworkCache.path()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
