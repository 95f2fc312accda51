#include "NextTrackPrebuffer.h"

#include "core/Log.h"
#include "core/Task.h"
#include "playback/Completion.h"
#include "playback/LoudnessResolver.h"
#include "playback/PlaybackDiagnostics.h"

#include <QPointer>
#include <cmath>
#include <variant>

namespace lunavo {

using playback::logPlayback;

NextTrackPrebuffer::NextTrackPrebuffer(MediaPlatform &platform, Clock &clock, LoudnessResolver &loudness, Host &host,
                                       QObject *parent)
    : QObject(parent), m_platform(platform), m_clock(clock), m_loudness(loudness), m_host(host)
{
}

NextTrackPrebuffer::~NextTrackPrebuffer()
{
    if (m_task)
        m_task->cancel();
}

void NextTrackPrebuffer::emptySlot()
{
    const bool held = bool(m_item);
    m_trackID.reset();
    m_track.reset();
    m_item.reset();
    if (held)
        m_host.prebufferedItemChanged(m_item);
}

void NextTrackPrebuffer::fillSlot(const MediaTrack &track, std::shared_ptr<PlayerItem> item, float loudnessFactor)
{
    m_trackID = track.id;
    m_track = track;
    m_item = std::move(item);
    m_loudnessFactor = loudnessFactor;
    applyVolume(); // the volume may have changed while it loaded
    m_host.prebufferedItemChanged(m_item);
}

void NextTrackPrebuffer::request(std::optional<MediaTrack> track)
{
    const int generation = ++m_generation;
    if (m_task)
        m_task->cancel();
    if (!track) {
        emptySlot();
        return;
    }
    if (m_trackID == track->id && m_item)
        return;
    emptySlot();
    // Found unplayable already: loading it again would find the same.
    if (m_unplayableTrackID == track->id)
        return;
    CancelToken token;
    m_task = token;
    spawn(lcPlayback(), QStringLiteral("Prebuffer"),
          [self = QPointer<NextTrackPrebuffer>(this), track = *track, generation, token]() -> QCoro::Task<> {
              if (!self)
                  co_return;
              auto load = self->run(track, generation, token);
              co_await load;
          });
}

QCoro::Task<> NextTrackPrebuffer::run(MediaTrack track, int generation, CancelToken token)
{
    struct Cancelled {};
    QPointer<NextTrackPrebuffer> self(this);
    // The item loads at the volume it will play at.
    const quint64 volumeRefreshes = m_volumeRefreshes;
    auto loudness = m_loudness.factorFor(track);
    const float loudnessFactor = co_await loudness;
    if (!self || token.isCancelled() || m_generation != generation)
        co_return;
    for (int attempt = 1;; ++attempt) {
        const float volume = m_host.playerVolume(loudnessFactor);
        auto item = m_platform.makeItem(track.streamURL);
        Completion<std::variant<std::optional<QString>, Cancelled>> loaded;
        const quint64 cancelCallback = token.onCancel([loaded] { loaded.resolveLater(Cancelled{}); });
        m_platform.loadPlayability(item, volume, token,
                                   [loaded](std::optional<QString> error) { loaded.resolve(error); });
        const auto outcome = co_await loaded;
        token.removeCallback(cancelCallback);
        if (!self || token.isCancelled() || std::holds_alternative<Cancelled>(outcome))
            co_return;
        const auto &error = std::get<std::optional<QString>>(outcome);
        if (!error) {
            if (m_generation == generation) {
                fillSlot(track, item, loudnessFactor);
                logPlayback(QStringLiteral("Prebuffered next track %1").arg(track.title));
                // The factor was found before a loudness setting changed.
                if (m_volumeRefreshes != volumeRefreshes)
                    refreshVolume();
            }
            co_return;
        }
        if (m_generation != generation)
            co_return;
        emptySlot();
        logPlayback(QStringLiteral("Prebuffer next track failed for %1 (attempt %2/%3): %4")
                        .arg(track.title, QString::number(attempt), QString::number(maximumAttempts), *error));
        if (item->status() == PlayerItemStatus::failed && item->failure() == PlayerItemFailure::unplayable) {
            m_unplayableTrackID = track.id;
            co_return;
        }
        if (attempt >= maximumAttempts)
            co_return;
        item.reset();
        auto sleep = sleepFor(m_clock, retryDelayMs, token);
        const bool slept = co_await sleep;
        if (!self || !slept || token.isCancelled() || m_generation != generation)
            co_return;
    }
}

std::shared_ptr<PlayerItem> NextTrackPrebuffer::take(const MediaTrack &track)
{
    if (m_trackID == track.id && m_item) {
        auto item = m_item;
        emptySlot();
        logPlayback(QStringLiteral("Using prebuffered item for %1").arg(track.title));
        return item;
    }
    logPlayback(QStringLiteral("No prebuffered item for %1; starting stream directly").arg(track.title));
    return nullptr;
}

std::shared_ptr<PlayerItem> NextTrackPrebuffer::itemFor(const MediaTrack &track)
{
    if (auto item = take(track))
        return item;
    return m_platform.makeItem(track.streamURL);
}

void NextTrackPrebuffer::drop(const QString &trackID)
{
    if (m_trackID == trackID)
        emptySlot();
}

void NextTrackPrebuffer::applyVolume()
{
    if (m_item)
        m_item->setVolume(m_host.playerVolume(m_loudnessFactor));
}

void NextTrackPrebuffer::refreshVolume()
{
    const quint64 refresh = ++m_volumeRefreshes;
    if (!m_item || !m_track)
        return;
    applyVolume();
    m_loudness.lookUp(*m_track, QStringLiteral("Prebuffer volume"),
                      [self = QPointer<NextTrackPrebuffer>(this), item = std::weak_ptr(m_item), refresh](float factor) {
                          // Only for the item still prepared, and only the newest read: an older
                          // one answering late may follow settings changed since.
                          if (!self || !self->m_item || self->m_item != item.lock()
                              || self->m_volumeRefreshes != refresh)
                              return;
                          self->m_loudnessFactor = factor;
                          self->applyVolume();
                      });
}

void NextTrackPrebuffer::clear()
{
    if (m_task)
        m_task->cancel();
    m_task.reset();
    emptySlot();
    m_unplayableTrackID.reset();
    ++m_generation;
}

} // namespace lunavo
