#include "QueuePlayback.h"

#include "core/Clock.h"
#include "fakes/WaitUntil.h"
#include "platform/GstMediaPlatform.h"
#include "platform/GstStartup.h"

#include <QPointer>
#include <QUrl>

namespace lunavo::listening {

QueuePlayback::QueuePlayback(const QStringList &files)
    : m_settings(std::make_shared<SettingsStore>(m_defaults)), m_context(nullptr, m_settings)
{
    // GStreamer builds its registry on a thread of its own when it first starts: the program's
    // start, not what is measured here.
    whenGstreamerReady(nullptr, [] {});
    testing::waitUntil([] { return isGstreamerReady(); }, 120000);
    m_engine = std::make_unique<PlaybackEngine>(m_context, std::make_shared<GstMediaPlatform>(Clock::system()),
                                                Clock::system());
    m_engine->setDelegate(this);
    for (int i = 0; i < files.size(); ++i) {
        MediaTrack track;
        track.id = QString::number(i + 1);
        track.ratingKey = track.id;
        track.title = QStringLiteral("Part %1").arg(i + 1);
        track.albumName = QStringLiteral("Continuous");
        track.streamURL = QUrl::fromLocalFile(files[i]);
        m_tracks.push_back(track);
    }
}

QueuePlayback::~QueuePlayback()
{
    m_engine->setDelegate(nullptr);
    m_engine.reset();
}

void QueuePlayback::play(int index, TrackStart how)
{
    m_current = index;
    m_ended = false;
    m_tokenBefore = m_engine->currentPlaybackToken();
    m_engine->setCurrentTrack(m_tracks[std::size_t(index)]);
    m_tasks.push_back(start(index, how));
}

QCoro::Task<> QueuePlayback::start(int index, TrackStart how)
{
    const QPointer<QueuePlayback> self(this);
    co_await m_engine->playCurrentTrack(how);
    if (self && m_lineUpDelayMs > 0)
        co_await sleepFor(Clock::system(), m_lineUpDelayMs);
    // A later play() made another track current meanwhile: it lines up its own next.
    if (!self || m_current != index)
        co_return;
    m_engine->prebufferNextTrack(
        std::size_t(index + 1) < m_tracks.size() ? std::optional(m_tracks[std::size_t(index + 1)]) : std::nullopt);
}

void QueuePlayback::playbackEngineDidFinishTrack(PlaybackEngine *)
{
    if (std::size_t(m_current + 1) < m_tracks.size()) {
        play(m_current + 1, TrackStart::afterEnd);
    } else {
        m_engine->pauseAtEndOfQueue();
        m_ended = true;
    }
}

bool QueuePlayback::waitForTheEnd(int timeoutMs)
{
    return testing::waitUntil([&] { return m_ended; }, timeoutMs);
}

bool QueuePlayback::waitForPosition(double seconds, int timeoutMs)
{
    // The position is the new track's once its playback token replaced the one before.
    return testing::waitUntil(
        [&] { return m_engine->currentPlaybackToken() != m_tokenBefore && m_engine->playbackPosition() >= seconds; },
        timeoutMs);
}

} // namespace lunavo::listening
