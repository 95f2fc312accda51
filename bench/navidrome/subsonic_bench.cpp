#include "navidrome/NavidromeService.h"
#include "navidrome/SubsonicModels.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <benchmark/benchmark.h>

using namespace lunavo;

namespace {

// A getPlaylist answer with `count` songs shaped like Navidrome's.
QByteArray playlistAnswer(int count)
{
    QJsonArray entries;
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
        entries.append(QJsonObject{
            {QStringLiteral("id"), id},
            {QStringLiteral("parent"), QStringLiteral("al-%1").arg(i / 12)},
            {QStringLiteral("isDir"), false},
            {QStringLiteral("title"), QStringLiteral("Track number %1").arg(i)},
            {QStringLiteral("album"), QStringLiteral("An Album Title %1").arg(i / 12)},
            {QStringLiteral("artist"), QStringLiteral("Some Artist %1").arg(i / 120)},
            {QStringLiteral("track"), i % 12 + 1},
            {QStringLiteral("year"), 2005},
            {QStringLiteral("genre"), QStringLiteral("Electronic")},
            {QStringLiteral("coverArt"), QStringLiteral("mf-%1_6410b3ce").arg(id)},
            {QStringLiteral("size"), 19866778},
            {QStringLiteral("contentType"), QStringLiteral("audio/flac")},
            {QStringLiteral("suffix"), QStringLiteral("flac")},
            {QStringLiteral("duration"), 178 + i % 100},
            {QStringLiteral("bitRate"), 880},
            {QStringLiteral("path"), QStringLiteral("Some Artist/An Album/%1 - Track.flac").arg(i)},
            {QStringLiteral("discNumber"), 1},
            {QStringLiteral("created"), QStringLiteral("2023-03-14T17:51:22.112827504Z")},
            {QStringLiteral("albumId"), QStringLiteral("al-%1").arg(i / 12)},
            {QStringLiteral("artistId"), QStringLiteral("ar-%1").arg(i / 120)},
            {QStringLiteral("type"), QStringLiteral("music")},
            {QStringLiteral("replayGain"), QJsonObject{{QStringLiteral("trackGain"), -7.5}, {QStringLiteral("trackPeak"), 0.98}}},
        });
    }
    const QJsonObject payload{{QStringLiteral("status"), QStringLiteral("ok")},
                              {QStringLiteral("version"), QStringLiteral("1.16.1")},
                              {QStringLiteral("playlist"), QJsonObject{{QStringLiteral("id"), QStringLiteral("p1")},
                                                                       {QStringLiteral("name"), QStringLiteral("Big")},
                                                                       {QStringLiteral("entry"), entries}}}};
    return QJsonDocument(QJsonObject{{QStringLiteral("subsonic-response"), payload}}).toJson(QJsonDocument::Compact);
}

// What the client does with every answer: the error check, then the typed decoding.
void BM_DecodePlaylistAnswer(benchmark::State &state)
{
    const QByteArray body = playlistAnswer(int(state.range(0)));
    for (auto _ : state) {
        const QJsonValue payload = subsonic::envelopePayload(body);
        auto report = subsonic::errorReport(payload);
        auto songs = subsonic::decodePlaylistEntries(payload);
        benchmark::DoNotOptimize(report);
        benchmark::DoNotOptimize(songs);
    }
    state.counters["bytes"] = double(body.size());
}

// Mapping to media records signs a stream and a cover-art URL per song.
void BM_MapPlaylistTracks(benchmark::State &state)
{
    QNetworkAccessManager manager;
    const SubsonicClient client(QUrl(QStringLiteral("https://music.example.org/navidrome")), QStringLiteral("alice"),
                                QStringLiteral("s3cret"), &manager);
    const QList<SubsonicTrack> songs =
        subsonic::decodePlaylistEntries(subsonic::envelopePayload(playlistAnswer(int(state.range(0)))));
    for (auto _ : state) {
        QList<MediaTrack> tracks;
        tracks.reserve(songs.size());
        for (const SubsonicTrack &song : songs)
            tracks.append(mediaTrack(song, client));
        benchmark::DoNotOptimize(tracks);
    }
}

} // namespace

BENCHMARK(BM_DecodePlaylistAnswer)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapPlaylistTracks)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
