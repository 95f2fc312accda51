#pragma once

#include "core/SettingsStore.h"
#include "core/StoreContext.h"
#include "fakes/FakeMediaPlatform.h"
#include "fakes/InMemoryKeyValueStore.h"
#include "fakes/LogCapture.h"
#include "playback/PlaybackEngine.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <gtest/gtest.h>

namespace lunavo::testing {

class RecordingDelegate : public QObject, public PlaybackEngineDelegate {
public:
    void playbackEngineDidFinishTrack(PlaybackEngine *) override { ++finished; }
    void playbackEngineDidChangeState(PlaybackEngine *, PlaybackState state) override { states.append(state); }
    void playbackEngineDidUpdatePosition(PlaybackEngine *, double position, double duration) override
    {
        positions.append({position, duration});
    }
    void playbackEngineDidRequestTogglePlayback(PlaybackEngine *) override {}
    void playbackEngineDidRequestNextTrack(PlaybackEngine *) override {}
    void playbackEngineDidRequestPreviousTrack(PlaybackEngine *) override {}
    void playbackEngineDidRequestSeekTo(PlaybackEngine *, double) override {}

    int finished = 0;
    QList<PlaybackState> states;
    QList<std::pair<double, double>> positions;
};

inline MediaTrack makeTrack(const QString &id, std::optional<qint64> durationMs = 180000,
                            QString url = QString())
{
    MediaTrack track;
    track.id = id;
    track.ratingKey = id;
    track.title = QStringLiteral("Title ") + id;
    track.albumName = QStringLiteral("Album");
    track.durationMilliseconds = durationMs;
    track.streamURL = QUrl(url.isEmpty() ? QStringLiteral("http://127.0.0.1:1/stream/") + id : url);
    return track;
}

// Delivers everything the engine queued (observer deliveries, seek completions).
inline void drain()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::sendPostedEvents();
}

} // namespace lunavo::testing
