#include "GstPlayer.h"

#include "platform/GstThreads.h"

#include <QPointer>

namespace lunavo::gst {

namespace {
// Position frozen this many ticks while PLAYING counts as a stall (for sources that
// post no buffering messages).
constexpr int kFrozenTicksForStall = 2;
constexpr qint64 kTickMs = 1000;
} // namespace

GstPlayer::GstPlayer(Clock &clock) : m_clock(clock), m_tick(clock, kTickMs) {}

GstPlayer::~GstPlayer()
{
    m_tick.disarm();
    silenceOutgoing();
    unfollow();
    if (m_item) {
        m_item->changed = nullptr;
        m_item->stop();
    }
    if (m_early)
        m_early->stop();
}

void GstPlayer::replaceCurrentItem(std::shared_ptr<PlayerItem> item)
{
    unfollow();
    auto incoming = std::static_pointer_cast<GstItem>(std::move(item));
    // The item that already started where the current one ended plays on.
    const bool continuing = incoming && incoming == m_early;
    if (m_early && !continuing)
        m_early->rewind();
    m_early.reset();
    silenceOutgoing();
    if (m_item) {
        m_item->changed = nullptr;
        // A playing item goes on until the one replacing it sounds (Next leaves no gap).
        if (!continuing && incoming && m_rateRequested && m_item->currentState() == GST_STATE_PLAYING
            && !m_item->reachedEnd()) {
            m_outgoing = m_item;
            m_outgoingTimer = m_clock.schedule(kOutgoingMs, [this] {
                m_outgoingTimer = 0;
                silenceOutgoing();
            });
        } else {
            m_item->stop();
        }
    }
    m_item = std::move(incoming);
    if (m_item == m_next)
        m_next.reset();
    if (continuing)
        m_rateRequested = true;
    m_endToAnnounce = continuing && m_item->reachedEnd();
    if (m_endToAnnounce)
        announceEarlyEnd();
    m_pausedForBuffering = false;
    resetWatchdog();
    if (m_item) {
        m_item->changed = [this] { update(); };
        m_item->setVolume(m_volume);
        m_item->setDevice(m_device);
    }
    applyState();
    follow();
    update();
}

// The item being replaced may sound on for a moment (kOutgoingMs): the new volume is only
// the incoming item's.
void GstPlayer::replaceCurrentItemAtVolume(std::shared_ptr<PlayerItem> item, float volume)
{
    m_volume = volume;
    replaceCurrentItem(std::move(item));
}

void GstPlayer::setNextItem(std::shared_ptr<PlayerItem> item)
{
    auto next = std::static_pointer_cast<GstItem>(std::move(item));
    if (next == m_next)
        return;
    unfollow();
    m_next = std::move(next);
    follow();
}

void GstPlayer::play()
{
    m_rateRequested = true;
    if (m_item && m_item->reachedEnd() && !m_endToAnnounce)
        m_item->seek(0, [](bool) {});
    resetWatchdog();
    applyState();
    follow();
    update();
}

void GstPlayer::pause()
{
    m_rateRequested = false;
    silenceOutgoing();
    stopEarlyStart();
    applyState();
    update();
}

double GstPlayer::currentTimeSeconds() const { return m_item ? m_item->position() : kNaN; }

void GstPlayer::setVolume(float volume)
{
    m_volume = volume;
    if (m_item)
        m_item->setVolume(volume);
}

void GstPlayer::setAudioOutputDeviceUID(std::optional<QString> uid)
{
    m_device = std::move(uid);
    // Also the item that starts where the current one ends: its first samples go there too.
    for (const auto &item : {m_item, m_next, m_early})
        if (item)
            item->setDevice(m_device);
}

void GstPlayer::seek(double seconds, SeekCompletion completion)
{
    if (!m_item) {
        later([completion] { completion(false); });
        return;
    }
    resetWatchdog();
    silenceOutgoing();
    stopEarlyStart();
    m_endToAnnounce = false;
    m_item->seek(seconds, std::move(completion));
    follow();
}

// The next item starts as the current one's data ends (both must have a pipeline: the
// next one waiting before its output).
void GstPlayer::follow()
{
    if (!m_item || !m_item->gate() || !m_next || !m_next->gate() || m_next == m_early)
        return;
    m_next->setDevice(m_device);
    m_item->gate()->follow(m_next->gate());
}

// Nothing starts at the end of the current item any more; a next item that has
// already started is kept in `m_early` until it becomes current or is sent back.
void GstPlayer::unfollow()
{
    if (m_item && m_item->gate())
        m_item->gate()->follow(nullptr);
    if (m_next && m_next->gate() && m_next->gate()->startedEarly())
        m_early = m_next;
}

// The item started at the previous one's end played all of itself before it became current:
// it was heard, so it is not started over, and whoever watches the current item learns of
// its end, which it reported while nobody did.
void GstPlayer::announceEarlyEnd()
{
    later([self = QPointer<GstPlayer>(this), item = m_item] {
        if (!self || self->m_item != item || !self->m_endToAnnounce)
            return;
        self->m_endToAnnounce = false;
        Q_EMIT item->didPlayToEndTime();
    });
}

void GstPlayer::silenceOutgoing()
{
    if (m_outgoingTimer)
        m_clock.cancel(m_outgoingTimer);
    m_outgoingTimer = 0;
    if (m_outgoing)
        m_outgoing->stop();
    m_outgoing.reset();
}

// The current item does not end now: an item that started at its end goes back to the
// start and waits again.
void GstPlayer::stopEarlyStart()
{
    unfollow();
    if (m_early)
        m_early->rewind();
    m_early.reset();
}

// Buffering protocol: the pipeline pauses below 100 % and resumes at 100 %.
void GstPlayer::applyState()
{
    if (!m_item)
        return;
    const bool buffering = m_item->bufferingPercent() < 100;
    const GstState wanted = m_rateRequested && !buffering && !m_item->reachedEnd() ? GST_STATE_PLAYING : GST_STATE_PAUSED;
    m_pausedForBuffering = m_rateRequested && buffering;
    if (m_item->targetState() != wanted)
        m_item->setTargetState(wanted);
}

void GstPlayer::update()
{
    if (m_item && m_item->reachedEnd() && m_rateRequested) {
        // At the end of the item the player stops asking for playback.
        m_rateRequested = false;
    }
    if (m_outgoing && (!m_item || m_item->currentState() == GST_STATE_PLAYING || m_item->status() == PlayerItemStatus::failed))
        silenceOutgoing();
    applyState();
    TimeControlStatus next = TimeControlStatus::paused;
    if (m_rateRequested) {
        if (!m_item)
            next = TimeControlStatus::waitingToPlayAtSpecifiedRate;
        else if (m_item->status() == PlayerItemStatus::failed)
            next = TimeControlStatus::paused;
        else if (m_item->bufferingPercent() < 100 || m_stalled || m_item->currentState() != GST_STATE_PLAYING)
            next = TimeControlStatus::waitingToPlayAtSpecifiedRate;
        else
            next = TimeControlStatus::playing;
    }
    if (m_rateRequested && m_item && m_item->status() != PlayerItemStatus::failed)
        m_tick.arm([this] {
            onTick();
            update();
        });
    else
        m_tick.disarm();
    // The periodic observers also learn the time at which playback starts or stops
    // advancing, before the status says so.
    if ((next == TimeControlStatus::playing) != (timeControlStatus() == TimeControlStatus::playing) && m_item)
        deliverTime(m_item->position());
    publishTimeControlStatus(next);
}

void GstPlayer::onTick()
{
    if (!m_item || m_item->currentState() != GST_STATE_PLAYING)
        return;
    const double position = m_item->position();
    // Watchdog: a PLAYING pipeline whose position does not move is stalled.
    if (m_item->bufferingPercent() >= 100) {
        if (m_lastSample && position <= *m_lastSample) {
            if (++m_frozenTicks >= kFrozenTicksForStall)
                m_stalled = true;
        } else {
            m_frozenTicks = 0;
            m_stalled = false;
        }
    }
    m_lastSample = position;
    deliverTime(position);
}

void GstPlayer::resetWatchdog()
{
    m_lastSample.reset();
    m_frozenTicks = 0;
    m_stalled = false;
}

} // namespace lunavo::gst
