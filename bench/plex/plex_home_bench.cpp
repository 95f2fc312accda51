/*
 * Times one home content fetch against a loopback media server that holds back its replies. The
 * server gets its documents once, before the loop; each iteration then runs a coroutine on its own
 * event loop and blocks until that coroutine has ended. Four requests made one after another would
 * take about 800 ms at a delay of 200 ms, so the elapsed time shows whether they overlap.
 */
#include "fakes/FakePlexServers.h"
#include "plex/PlexContentService.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <benchmark/benchmark.h>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

// Home content from a loopback server that answers each of the four requests 200 ms late:
// the whole call takes about 200 ms only when the requests really run at once.
void BM_HomeContentWithSlowAnswers(benchmark::State &state)
{
    QNetworkAccessManager manager;
    FakePlexMediaServer media;
    media.replyDelayMs = int(state.range(0));
    QJsonArray albums;
    // Twelve albums match both the limit passed to the fetch and the size checked after it.
    for (int i = 0; i < 12; ++i)
        albums.append(FakePlexMediaServer::album(QString::number(100 + i), u"Album %1"_s.arg(i), u"Artist"_s));
    media.setDocument(u"/library/sections/3/recentlyViewed"_s,
                      FakePlexMediaServer::mediaContainer(u"Metadata"_s, albums));
    media.setDocument(u"/library/sections/3/recentlyAdded"_s,
                      FakePlexMediaServer::mediaContainer(u"Metadata"_s, albums));
    media.setDocument(u"/playlists"_s,
                      FakePlexMediaServer::mediaContainer(u"Metadata"_s,
                                                          {FakePlexMediaServer::playlist(u"21"_s, u"Road"_s, 30)}));
    media.setDocument(u"/hubs/sections/3"_s,
                      FakePlexMediaServer::
                          mediaContainer(u"Hub"_s,
                                         {QJsonObject{
                                             {u"Metadata"_s,
                                              QJsonArray{
                                                  FakePlexMediaServer::station(u"/library/sections/3/stations/1"_s,
                                                                               u"Radio"_s)}}}}));
    const PlexServer server = media.plexServer();
    PlexMusicLibrary library;
    library.id = u"3"_s;
    const PlexContentService content{PlexNetworkClient(&manager)};

    for (auto _ : state) {
        QEventLoop loop;
        bool ok = false;
        // The closure is a named variable because the coroutine reads its captures after each
        // suspension. An exception leaves ok false but still reaches quit(), so a failed fetch
        // cannot hang the loop.
        auto runner = [&]() -> QCoro::Task<> {
            try {
                const PlexHomeContent home = co_await content.fetchHomeContent(server, library, u"x"_s, 12);
                ok = home.recentlyAddedAlbums.size() == 12 && home.stations.size() == 1;
            } catch (...) {
            }
            loop.quit();
        };
        auto task = runner();
        loop.exec();
        if (!ok)
            state.SkipWithError("home content failed");
    }
}

} // namespace

// Real time is needed here: waiting for replies uses hardly any CPU time.
BENCHMARK(BM_HomeContentWithSlowAnswers)->Arg(200)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
