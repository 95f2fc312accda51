#include "GstPlayer.h"

#include "core/Worker.h"
#include "platform/AudioDevices.h"
#include "platform/GstBusMessages.h"
#include "platform/GstOutput.h"
#include "platform/GstStartup.h"
#include "platform/GstThreads.h"

#include <QPointer>
#include <algorithm>

namespace lunavo::gst {

namespace {
// Position frozen this many ticks while playing counts as a stall (for sources that post
// no buffering messages).
constexpr int kFrozenTicksForStall = 2;
constexpr qint64 kTickMs = 1000;
// How often the player looks whether the output has sounded far enough, at most and at least.
constexpr qint64 kHeardCheckMinMs = 5;
constexpr qint64 kHeardCheckMaxMs = 100;
// How long a sounding output is given to fade out before it moves to another device: a pause
// is silent about 60 ms after it is given where the sound server takes back what it was sent,
// else after all that was sent (160 ms at most) and the ramp.
constexpr qint64 kDeviceFadeMs = 180;

GstState stateOf(GstElement *element)
{
    GST_OBJECT_LOCK(element);
    const GstState state = GST_STATE(element);
    GST_OBJECT_UNLOCK(element);
    return state;
}
} // namespace

GstPlayer::GstPlayer(Clock &clock) : m_clock(clock), m_tick(clock, kTickMs) {}

GstPlayer::~GstPlayer()
{
    m_tick.disarm();
    cancelHeardTimer();
    // A next item the output had started goes back to its start for whoever plays it.
    if (m_next != m_item && isPumping(m_next))
        m_next->rewind();
    releaseOutput();
    if (m_early)
        m_early->rewind();
    if (m_item) {
        m_item->changed = nullptr;
        m_item->stop();
    }
}

void GstPlayer::replaceCurrentItem(std::shared_ptr<PlayerItem> item)
{
    auto incoming = std::static_pointer_cast<GstItem>(std::move(item));
    // The item whose samples already follow the current one's plays on: the queue moves on to it
    // once the current one has sounded to its end. Asked for before that (the user's Next), the
    // current one's rest fades out at once where it can still be taken back.
    const bool continuing = incoming && incoming != m_item && isPumping(incoming)
        && (!m_item || m_item->reachedEnd() || !m_outputStarted || !m_output->jumpTo(incoming->feed()));
    // Any other next item the output had started goes back to its start: it is still next.
    const bool restartNext = !continuing && m_next && m_next != incoming && m_next != m_item && isPumping(m_next);
    auto early = std::exchange(m_early, nullptr);
    if (early == incoming)
        early.reset();
    auto old = std::exchange(m_item, incoming);
    if (old)
        old->changed = nullptr;
    if (m_item && m_item == m_next)
        m_next.reset();
    // It plays on where the output still sounds: not after a pause.
    if (continuing && m_outputStarted)
        m_rateRequested = true;
    m_endToAnnounce = continuing && m_item->reachedEnd();
    if (m_endToAnnounce)
        announceEarlyEnd();
    resetWatchdog();
    if (m_item) {
        m_item->changed = [this] { update(); };
        m_item->setVolume(m_volume);
    }
    // What sounds of the old item fades out first; what it already sent keeps its volume.
    if (old && old == m_item)
        m_itemFeed.reset(); // asked to start over: a fresh pipeline
    syncFeeds();
    if (old && (old == m_item || old != m_next))
        old->stop();
    if (restartNext) {
        m_nextFeed.reset();
        m_next->rewind();
        syncFeeds();
    }
    if (early)
        early->rewind();
    std::erase_if(m_pendingEnds, [this](const PendingEnd &end) { return !ownerOf(end.feed.lock()); });
    applyState();
    update();
}

// What the replaced item still sounds keeps the volume it had: the new volume is only the
// incoming item's.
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
    // A next item the output had already started plays on until another is made current; one
    // whose samples it only holds, taken back, starts over.
    if (m_next != m_item && isPumping(m_next)) {
        if (m_output->pumping() == m_next->feed()) {
            rewindEarly();
            m_early = m_next;
        } else {
            m_next->rewind();
        }
    }
    m_next = std::move(next);
    syncFeeds();
    applyState();
}

void GstPlayer::play()
{
    m_rateRequested = true;
    if (m_item && m_item->reachedEnd() && !m_endToAnnounce)
        seek(0, [](bool) {});
    resetWatchdog();
    applyState();
    update();
}

void GstPlayer::pause()
{
    m_rateRequested = false;
    pauseOutput();
    applyState();
    update();
}

double GstPlayer::currentTimeSeconds() const
{
    if (!m_item)
        return kNaN;
    std::optional<double> heardAt;
    if (m_output && m_item->feed())
        heardAt = m_output->position(*m_item->feed(), heard());
    return m_item->notePosition(heardAt);
}

void GstPlayer::setVolume(float volume)
{
    m_volume = volume;
    if (m_item)
        m_item->setVolume(volume);
}

void GstPlayer::setAudioOutputDeviceUID(std::optional<QString> uid)
{
    m_device = std::move(uid);
    applyDevice();
}

void GstPlayer::seek(double seconds, SeekCompletion completion)
{
    if (!m_item) {
        later([completion] { completion(false); });
        return;
    }
    resetWatchdog();
    m_endToAnnounce = false;
    std::erase_if(m_pendingEnds, [this](const PendingEnd &end) { return end.feed.lock() == m_item->feed(); });
    const auto feed = m_item->feed();
    if (!m_output || !feed) {
        m_item->seek(seconds, std::move(completion));
        return;
    }
    if (m_output->pumping() != feed) {
        // The next item had started after this one's data: it goes back to its start.
        const bool nextStarted = isPumping(m_next);
        m_output->setCurrent(feed, m_outputStarted, true);
        m_itemFeed = feed;
        rewindEarly();
        if (nextStarted) {
            m_nextFeed.reset();
            m_next->rewind();
        }
    }
    m_output->fadeOutForSeek();
    m_item->seek(seconds, std::move(completion));
    m_output->seekIssued();
    syncFeeds();
}

bool GstPlayer::ensureOutput(const GstItem &item)
{
    if (m_output && m_outputSink == item.audioSink())
        return true;
    if (!isGstreamerReady()) {
        if (!m_awaitingGstreamer) {
            m_awaitingGstreamer = true;
            whenGstreamerReady(this, [this] {
                m_awaitingGstreamer = false;
                update();
            });
        }
        return false;
    }
    releaseOutput();
    const SinkElements sink = makeSink(item.audioSink() ? *item.audioSink() : sinkDescriptionForDesktop());
    OutputStream::Events events;
    events.dataEnded = [self = QPointer<GstPlayer>(this)](const std::shared_ptr<Feed> &feed, GstClockTime end) {
        if (self)
            self->dataEnded(feed, end);
    };
    // A pause or a change of volume took back the end of a feed whose end had been told: it is
    // told again when it has sounded all of itself.
    events.dataResumed = [self = QPointer<GstPlayer>(this)](const std::shared_ptr<Feed> &feed) {
        if (self)
            std::erase_if(self->m_pendingEnds, [&](const PendingEnd &end) { return end.feed.lock() == feed; });
    };
    m_output = OutputStream::create(sink.bin, std::move(events));
    if (!m_output)
        return false;
    m_outputSink = item.audioSink();
    m_sink = sink.sink;
    m_autoSink = sink.autoSink;
    GstBus *bus = gst_element_get_bus(m_output->pipeline());
    m_outputWatch = gst_bus_add_watch(bus, &GstPlayer::onOutputBus, this);
    gst_object_unref(bus);
    // Opens the output: one that cannot open says so before anything plays.
    gst_element_set_state(m_output->pipeline(), GST_STATE_READY);
    applyDevice();
    return true;
}

// The bus watch goes first; the state change to NULL, which waits for the sound server and
// the streaming threads, runs off the main thread.
void GstPlayer::releaseOutput()
{
    cancelHeardTimer();
    if (m_deviceTimer)
        m_clock.cancel(std::exchange(m_deviceTimer, 0));
    if (!m_output)
        return;
    if (m_outputWatch)
        g_source_remove(m_outputWatch);
    m_outputWatch = 0;
    m_output->release();
    startOnWorker(Pool::blocking, [output = std::exchange(m_output, nullptr)] {
        // Every streaming thread stops (READY) before the sink closes (NULL). An output that failed
        // would otherwise go from READY to NULL in one step, its sink first, while its source
        // still streams; pulsesink frees the connection its sinks share as the last one closes, and
        // a query still on its way to it then aborts the program. One that never opened is not
        // opened now.
        if (stateOf(output->pipeline()) >= GST_STATE_READY)
            gst_element_set_state(output->pipeline(), GST_STATE_READY);
        gst_element_set_state(output->pipeline(), GST_STATE_NULL);
    });
    m_outputSink.reset();
    m_sink = nullptr;
    m_autoSink = nullptr;
    m_itemFeed.reset();
    m_nextFeed.reset();
    m_outputStarted = false;
    m_pendingEnds.clear();
    m_appliedDevice.reset();
    m_fadedAtMs = -1;
    m_lastHeard = 0;
}

// A stream moved while it sounds breaks off mid-wave on one device and starts mid-wave on the
// other: a sounding output fades out first, moves once that has sounded, and fades back in
// there from the next sample. One that faded out a moment ago moves once its fade has sounded.
void GstPlayer::applyDevice()
{
    if (!m_sink || !g_object_class_find_property(G_OBJECT_GET_CLASS(m_sink), "device") || deviceApplied()
        || m_deviceTimer)
        return;
    qint64 wait = 0;
    if (m_output && m_outputStarted) {
        m_output->pause();
        m_fadedAtMs = m_clock.monotonicMs();
        wait = kDeviceFadeMs;
    } else if (m_fadedAtMs >= 0) {
        wait = kDeviceFadeMs - (m_clock.monotonicMs() - m_fadedAtMs);
    }
    if (wait <= 0) {
        moveToDevice();
        return;
    }
    m_deviceTimer = m_clock.schedule(wait, [this] {
        m_deviceTimer = 0;
        moveToDevice();
        if (m_output && m_outputStarted)
            m_output->play();
    });
}

// The device last given to this output is the one asked for (none: the default output).
bool GstPlayer::deviceApplied() const { return m_appliedDevice && *m_appliedDevice == m_device; }

// Only an open output takes a device. pulsesink reaches for the sound server's connection,
// which all its sinks share, as soon as a device is set; a sink that has not opened holds no
// share of it, and the output let go of a moment ago may be closing the last share on another
// thread: the library then locks a freed mutex and aborts.
void GstPlayer::moveToDevice()
{
    if (!m_sink || deviceApplied() || stateOf(m_output->pipeline()) < GST_STATE_READY)
        return;
    std::optional<QString> target = m_device;
    // No device on a running sink is an error: the default output is named instead.
    if (!target && stateOf(m_output->pipeline()) >= GST_STATE_PAUSED) {
        target = GstAudioDeviceList::defaultOutputDeviceUID();
        if (!target)
            return;
    }
    const QByteArray device = target ? target->toUtf8() : QByteArray();
    g_object_set(m_sink, "device", target ? device.constData() : nullptr, nullptr);
    m_appliedDevice = m_device;
}

// Gives the output the current and next items' samples as they have them (an item builds
// its pipeline on first use, and again after a rewind).
void GstPlayer::syncFeeds()
{
    if (m_item && m_item->status() != PlayerItemStatus::failed && !ensureOutput(*m_item))
        return;
    if (!m_output)
        return;
    const auto itemFeed = m_item ? m_item->feed() : nullptr;
    if (itemFeed != m_itemFeed) {
        m_output->setCurrent(itemFeed, m_outputStarted);
        m_itemFeed = itemFeed;
    }
    const auto nextFeed = m_next && m_next->status() != PlayerItemStatus::failed ? m_next->feed() : nullptr;
    if (nextFeed != m_nextFeed) {
        m_output->setNext(nextFeed);
        m_nextFeed = nextFeed;
    }
}

gboolean GstPlayer::onOutputBus(GstBus *, GstMessage *message, gpointer data)
{
    auto *self = static_cast<GstPlayer *>(data);
    if (!self->m_output)
        return G_SOURCE_CONTINUE;
    using Kind = ItemBusEvent::Kind;
    const ItemBusEvent event
        = readBusMessage(message, {self->m_output->pipeline(), self->m_sink, self->m_autoSink, false});
    switch (event.kind) {
    case Kind::failed:
    case Kind::outputMissing: {
        // Nothing hears the item: it must not play on to an end.
        const auto item = self->m_item;
        self->releaseOutput();
        if (item)
            item->failWith(event.error, event.failure);
        self->update();
        break;
    }
    case Kind::changed: self->update(); break;
    default: break;
    }
    return G_SOURCE_CONTINUE;
}

bool GstPlayer::isPumping(const std::shared_ptr<GstItem> &item) const
{
    return item && item->feed() && m_output && m_output->hasTaken(item->feed());
}

void GstPlayer::rewindEarly()
{
    if (m_early)
        m_early->rewind();
    m_early.reset();
}

std::shared_ptr<GstItem> GstPlayer::ownerOf(const std::shared_ptr<Feed> &feed) const
{
    for (const auto &item : {m_item, m_next, m_early})
        if (feed && item && item->feed() == feed)
            return item;
    return nullptr;
}

void GstPlayer::dataEnded(const std::shared_ptr<Feed> &feed, GstClockTime end)
{
    if (!ownerOf(feed))
        return;
    m_pendingEnds.push_back({feed, end});
    checkHeard();
}

GstClockTime GstPlayer::heard() const
{
    gint64 position = 0;
    if (m_output && gst_element_query_position(m_output->pipeline(), GST_FORMAT_TIME, &position) && position >= 0)
        m_lastHeard = GstClockTime(position);
    return m_lastHeard;
}

void GstPlayer::cancelHeardTimer()
{
    if (m_heardTimer)
        m_clock.cancel(m_heardTimer);
    m_heardTimer = 0;
}

// Tells items their ends once their last samples have sounded.
void GstPlayer::checkHeard()
{
    cancelHeardTimer();
    if (!m_output)
        return;
    const GstClockTime now = heard();
    std::vector<std::shared_ptr<GstItem>> ended;
    std::optional<GstClockTime> due;
    std::vector<PendingEnd> waiting;
    // Once the item that follows has gone out whole, the current one is over for the queue:
    // it lines up what comes after the next only when the next becomes current, and a next
    // track shorter than what the sound server holds would otherwise run dry before that.
    const bool nextWentOut = m_next && m_next != m_item && m_next->feed()
        && std::ranges::any_of(m_pendingEnds,
                               [this](const PendingEnd &end) { return end.feed.lock() == m_next->feed(); });
    for (const PendingEnd &end : m_pendingEnds) {
        const auto owner = ownerOf(end.feed.lock());
        if (!owner)
            continue;
        if (end.end <= now || (nextWentOut && owner == m_item)) {
            ended.push_back(owner);
        } else {
            waiting.push_back(end);
            due = std::min(due.value_or(end.end), end.end);
        }
    }
    m_pendingEnds = std::move(waiting);
    if (due) {
        const qint64 ms = std::clamp(qint64((*due - now) / GST_MSECOND), kHeardCheckMinMs, kHeardCheckMaxMs);
        m_heardTimer = m_clock.schedule(ms, [this] {
            m_heardTimer = 0;
            checkHeard();
        });
    }
    for (const auto &item : ended)
        item->markReachedEnd();
}

bool GstPlayer::outputPlaying() const
{
    return m_output && m_outputStarted && stateOf(m_output->pipeline()) == GST_STATE_PLAYING;
}

// The item that followed the previous one played all of itself before it became current:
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

// Playing: the items decode into their feeds and the output sounds. Otherwise the output
// fades out and goes silent; the items wait where they are.
void GstPlayer::applyState()
{
    const bool wanted
        = m_item && m_item->status() != PlayerItemStatus::failed && m_rateRequested && !m_item->reachedEnd();
    if (wanted) {
        if (m_item->targetState() != GST_STATE_PLAYING)
            m_item->setTargetState(GST_STATE_PLAYING);
        if (m_next && m_next->status() != PlayerItemStatus::failed && m_next->targetState() != GST_STATE_PLAYING)
            m_next->setTargetState(GST_STATE_PLAYING);
        syncFeeds();
        // Buffering protocol: the output waits below 100 % while the item goes on loading.
        if (m_item->bufferingPercent() < 100) {
            pauseOutput();
            return;
        }
        // An output that could not open is left to the error it posted, not opened again here.
        if (m_output && !m_outputStarted && stateOf(m_output->pipeline()) >= GST_STATE_READY) {
            // A move to another device due now is made before the sound starts; one under way
            // plays on once it is done.
            applyDevice();
            m_outputStarted = true;
            if (!m_deviceTimer)
                m_output->play();
            gst_element_set_state(m_output->pipeline(), GST_STATE_PLAYING);
            checkHeard();
        }
        return;
    }
    if (m_item && m_item->status() != PlayerItemStatus::failed && m_item->targetState() == GST_STATE_NULL)
        m_item->setTargetState(GST_STATE_PAUSED);
    // At the end of the current item the one that follows it sounds on, until it is made
    // current or the player is paused.
    if (m_item && m_item->reachedEnd() && m_item->status() != PlayerItemStatus::failed && m_output
        && m_output->pumping() && m_output->pumping() != m_item->feed())
        return;
    pauseOutput();
}

// The output fades out and takes no more samples. Its pipeline keeps running: a sink that
// has played all it was given cannot pause without waiting for more data, and a pipeline
// caught between states that way restarts its clock from a time the samples sent since
// were not stamped for, so they never sound.
void GstPlayer::pauseOutput()
{
    if (m_output && m_outputStarted) {
        m_outputStarted = false;
        m_output->pause();
        m_fadedAtMs = m_clock.monotonicMs();
        checkHeard();
    }
}

void GstPlayer::update()
{
    syncFeeds();
    if (m_item && m_item->reachedEnd() && m_rateRequested) {
        // At the end of the item the player stops asking for playback.
        m_rateRequested = false;
    }
    applyState();
    TimeControlStatus next = TimeControlStatus::paused;
    if (m_rateRequested) {
        if (!m_item)
            next = TimeControlStatus::waitingToPlayAtSpecifiedRate;
        else if (m_item->status() == PlayerItemStatus::failed)
            next = TimeControlStatus::paused;
        else if (m_item->status() != PlayerItemStatus::readyToPlay || m_item->bufferingPercent() < 100 || m_stalled
                 || !outputPlaying())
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
        deliverTime(currentTimeSeconds());
    publishTimeControlStatus(next);
}

void GstPlayer::onTick()
{
    if (!m_item || !outputPlaying())
        return;
    const double position = currentTimeSeconds();
    // Watchdog: a playing output whose position does not move is stalled.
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
