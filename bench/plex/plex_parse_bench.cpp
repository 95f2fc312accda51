#include "plex/PlexContentService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <benchmark/benchmark.h>

using namespace lunavo;
using namespace Qt::StringLiterals;

namespace {

// An album-children answer with `count` tracks, shaped like a Plex Media Server's.
QByteArray albumChildren(int count)
{
    QJsonArray metadata;
    for (int i = 0; i < count; ++i) {
        const QString key = QString::number(200000 + i);
        const QJsonObject part{{u"id"_s, 900000 + i},
                               {u"key"_s, u"/library/parts/%1/1700000000/file.flac"_s.arg(900000 + i)},
                               {u"duration"_s, 215000 + i},
                               {u"file"_s, u"/music/Artist/Album/%1 Song.flac"_s.arg(i)},
                               {u"size"_s, 31457280},
                               {u"container"_s, u"flac"_s}};
        const QJsonObject media{{u"id"_s, 800000 + i},
                                {u"duration"_s, 215000 + i},
                                {u"bitrate"_s, 1012},
                                {u"audioChannels"_s, 2},
                                {u"audioCodec"_s, u"flac"_s},
                                {u"container"_s, u"flac"_s},
                                {u"Part"_s, QJsonArray{part}}};
        metadata.append(QJsonObject{{u"ratingKey"_s, key},
                                    {u"key"_s, u"/library/metadata/"_s + key},
                                    {u"parentRatingKey"_s, u"3000"_s},
                                    {u"grandparentRatingKey"_s, u"400"_s},
                                    {u"guid"_s, u"plex://track/5d07cdb6403c640290f8"_s + key},
                                    {u"type"_s, u"track"_s},
                                    {u"title"_s, u"Track number %1"_s.arg(i)},
                                    {u"grandparentTitle"_s, u"Some Artist"_s},
                                    {u"parentTitle"_s, u"An Album Title"_s},
                                    {u"originalTitle"_s, u"Guest Artist"_s},
                                    {u"summary"_s, u""_s},
                                    {u"index"_s, i % 20 + 1},
                                    {u"parentIndex"_s, i / 20 + 1},
                                    {u"ratingCount"_s, 1234},
                                    {u"thumb"_s, u"/library/metadata/3000/thumb/1700000000"_s},
                                    {u"parentThumb"_s, u"/library/metadata/3000/thumb/1700000000"_s},
                                    {u"grandparentThumb"_s, u"/library/metadata/400/thumb/1700000000"_s},
                                    {u"duration"_s, 215000 + i},
                                    {u"addedAt"_s, 1700000000},
                                    {u"updatedAt"_s, 1700000001},
                                    {u"Media"_s, QJsonArray{media}}});
    }
    const QJsonObject container{{u"size"_s, count},
                                {u"allowSync"_s, true},
                                {u"key"_s, u"3000"_s},
                                {u"parentTitle"_s, u"Some Artist"_s},
                                {u"title1"_s, u"Some Artist"_s},
                                {u"title2"_s, u"An Album Title"_s},
                                {u"viewGroup"_s, u"track"_s},
                                {u"Metadata"_s, metadata}};
    return QJsonDocument(QJsonObject{{u"MediaContainer"_s, container}}).toJson(QJsonDocument::Compact);
}

PlexServer benchServer()
{
    PlexServer server;
    server.id = u"4f1c2d9e8a7b6c5d"_s;
    server.name = u"Home"_s;
    server.baseURL = QUrl(u"https://192-168-1-20.4f1c2d9e8a7b6c5d.plex.direct:32400"_s);
    server.accessToken = u"server-access-token"_s;
    return server;
}

void BM_JsonParseOnly(benchmark::State &state)
{
    const QByteArray data = albumChildren(int(state.range(0)));
    for (auto _ : state) {
        QJsonDocument document = QJsonDocument::fromJson(data);
        benchmark::DoNotOptimize(document);
    }
    state.SetLabel(std::to_string(data.size() / 1024) + " KiB");
}

void BM_ParseAlbumTracks(benchmark::State &state)
{
    const QByteArray data = albumChildren(int(state.range(0)));
    const PlexServer server = benchServer();
    for (auto _ : state) {
        QList<MediaTrack> tracks;
        for (const PlexTrack &track : PlexContentService::parseTracks(data, server, server.accessToken))
            tracks.append(track.mediaTrack());
        if (tracks.size() != state.range(0))
            state.SkipWithError("wrong track count");
        benchmark::DoNotOptimize(tracks);
    }
}

void BM_DecodeTypedOnly(benchmark::State &state)
{
    const QByteArray data = albumChildren(int(state.range(0)));
    for (auto _ : state) {
        auto decoded = decodeTrackContainer(data);
        benchmark::DoNotOptimize(decoded);
    }
}

} // namespace

BENCHMARK(BM_DecodeTypedOnly)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParseOnly)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAlbumTracks)->Arg(10000)->Unit(benchmark::kMillisecond);
