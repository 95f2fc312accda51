#pragma once

#include "core/SettingsStore.h"
#include "core/StoreContext.h"
#include "fakes/InMemoryKeyValueStore.h"
#include "playback/PlaybackEngine.h"

#include <QObject>
#include <QUuid>
#include <vector>

// The engine on real GStreamer playing a list of files the way the queue plays them: each
// track started as the current one, the one after it lined up once that start is done, and
// made current when the current one reports its end; paused at the end of the last one.
namespace lunavo::listening {

class QueuePlayback : public QObject, public PlaybackEngineDelegate {
public:
    explicit QueuePlayback(const QStringList &files);
    ~QueuePlayback() override;

    PlaybackEngine &engine() { return *m_engine; }
    const MediaTrack &track(int index) const { return m_tracks[std::size_t(index)]; }
    // Plays track `index` as the queue does (a user's Next or Previous too; after an end, as the
    // user last asked).
    void play(int index, TrackStart how = TrackStart::play);
    // How long after a track's start the one after it is lined up: the queue's own work
    // (saving, announcing) on a loaded machine.
    void setLineUpDelay(int ms) { m_lineUpDelayMs = ms; }
    // Runs the event loop until the last track reported its end (false when it did not in time).
    bool waitForTheEnd(int timeoutMs);
    // Runs the event loop until the track last played has played `seconds`.
    bool waitForPosition(double seconds, int timeoutMs = 20000);
    int failures() const { return m_failures; }

    void playbackEngineDidFinishTrack(PlaybackEngine *) override;
    void playbackEngineDidChangeState(PlaybackEngine *, PlaybackState) override {}
    void playbackEngineDidUpdatePosition(PlaybackEngine *, double, double) override {}
    void playbackEngineDidRequestTogglePlayback(PlaybackEngine *) override {}
    void playbackEngineDidRequestNextTrack(PlaybackEngine *) override {}
    void playbackEngineDidRequestPreviousTrack(PlaybackEngine *) override {}
    void playbackEngineDidRequestSeekTo(PlaybackEngine *, double) override {}
    void playbackEngineDidFailTrack(PlaybackEngine *) override { ++m_failures; }

private:
    QCoro::Task<> start(int index, TrackStart how);

    testing::InMemoryKeyValueStore m_defaults;
    std::shared_ptr<SettingsStore> m_settings;
    StoreContext m_context;
    std::unique_ptr<PlaybackEngine> m_engine;
    std::vector<MediaTrack> m_tracks;
    std::vector<QCoro::Task<>> m_tasks;
    int m_current = -1;
    QUuid m_tokenBefore;
    bool m_ended = false;
    int m_failures = 0;
    int m_lineUpDelayMs = 0;
};

} // namespace lunavo::listening
