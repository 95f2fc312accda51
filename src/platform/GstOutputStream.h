#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// One output stream per player: the decoded samples of its items, one after the other in
// a single pipeline, so that the next item's first sample follows the current one's last.
// Internal to the platform library.
namespace lunavo::gst {

class OutputStream;
class RateConverter;

// What an item's pipeline decoded, waiting in an appsink (32-bit float, interleaved, at the
// item's own rate and channels) for the output to take it. The gain is the item's volume:
// the output applies it to the item's own samples, so a change of item changes it at the
// boundary sample.
class Feed : public std::enable_shared_from_this<Feed> {
public:
    // Takes a reference on `appsink` and sets its callbacks.
    static std::shared_ptr<Feed> create(GstElement *appsink);
    ~Feed();
    Feed(const Feed &) = delete;
    Feed &operator=(const Feed &) = delete;

    GstAppSink *sink() const { return GST_APP_SINK(m_sink); }
    // Tells feeds apart for as long as the process runs (an address may come back).
    quint64 serial() const { return m_serial; }
    // Heard from a little ahead of the output's clock where the sound server allows it.
    void setGain(float gain);
    float gain() const { return m_gain.load(); }
    // Samples taken from now until the pipeline's next flush are from before a seek.
    void expectFlush() { m_awaitingFlush.store(true); }
    void flushRefused() { m_awaitingFlush.store(false); }
    bool awaitingFlush() const { return m_awaitingFlush.load(); }
    // The end of the data reached the appsink (until the next flush); what it holds before
    // the end may still be there.
    bool reachedEos() const { return m_eos.load(); }
    // The output told of new samples and of the end of the data; none: nobody.
    void attach(const std::shared_ptr<OutputStream> &output);

private:
    explicit Feed(GstElement *appsink);
    static GstFlowReturn onNewSample(GstAppSink *, gpointer data);
    static void onEos(GstAppSink *, gpointer data);
    static GstPadProbeReturn onData(GstPad *, GstPadProbeInfo *info, gpointer data);
    static void dropRef(gpointer data);
    void kick();

    GstElement *m_sink;
    const quint64 m_serial;
    std::atomic<float> m_gain{1.0f};
    std::atomic<bool> m_awaitingFlush{false};
    std::atomic<bool> m_flushed{false};
    std::atomic<bool> m_eos{false};
    std::mutex m_mutex;
    std::weak_ptr<OutputStream> m_output;
};

// The output: appsrc ! audioconvert ! audioresample ! one fixed format ! sink. Samples are
// moved from the current feed to the appsrc as it asks for them (on the streaming threads,
// under one mutex), stamped back to back; at the end of the current feed's data the next
// feed follows without a gap. A feed at another rate than the output's is converted here,
// feed by feed, so the pipeline's own resampler never meets a change of rate. User actions fade the sound out and in
// over `kRampMs` instead of cutting it. Times are the output's running time in nanoseconds.
class OutputStream : public std::enable_shared_from_this<OutputStream> {
public:
    static constexpr int kRampMs = 10;

    struct Events {
        // Main thread: the feed's last sample is at `end`.
        std::function<void(const std::shared_ptr<Feed> &feed, GstClockTime end)> dataEnded;
        // Main thread: the end told of the feed has not sounded and will not where it was told:
        // what was sent of it from there was taken back to go later. Its end is told again.
        std::function<void(const std::shared_ptr<Feed> &feed)> dataResumed;
    };

    // None when the elements are missing. `bin` is the sink from makeSink (floating).
    static std::shared_ptr<OutputStream> create(GstElement *sinkBin, Events events);
    ~OutputStream();

    GstElement *pipeline() const { return m_pipeline; }

    // Main thread. `feed` sounds next; with `fade` what sounds now fades out first. A feed
    // already sounding stays (false: nothing changed). With `forSeek` nothing is taken from it
    // until seekIssued() (see fadeOutForSeek).
    bool setCurrent(std::shared_ptr<Feed> feed, bool fade, bool forSeek = false);
    // Follows the current feed at the end of its data.
    void setNext(std::shared_ptr<Feed> feed);
    // The feed whose samples go out now.
    std::shared_ptr<Feed> pumping();
    // Whether samples of `feed` were taken to go out: it is the current feed, or the next one
    // holding what was taken back from it.
    bool hasTaken(const std::shared_ptr<Feed> &feed);
    // A jump to `feed` (the user's Next), which is current already, its samples going out after
    // the end of the feed before it: where that end has not all sounded, it is taken back and
    // fades out at once, and `feed` starts again from its first sample taken. False where that
    // end cannot be taken back (about to sound, or see rewindLocked): `feed` plays on after it.
    bool jumpTo(const std::shared_ptr<Feed> &feed);
    // Fades in and moves samples again.
    void play();
    // Fades out and stops moving samples.
    void pause();
    // Fades out the current feed before it seeks and takes nothing more from it until
    // seekIssued(): what it holds from before the seek is dropped (see Feed::expectFlush),
    // the samples after it fade in. Its place in the output is forgotten.
    void fadeOutForSeek();
    void seekIssued();
    // Where `feed` is at output time `heard`, in seconds of its stream; none while none of
    // its samples after its last seek has sounded.
    std::optional<double> position(const Feed &feed, GstClockTime heard);
    // Moves samples when the appsrc wants them; from any thread.
    void pump();
    // The feed's gain changed: what was sent of it from a little ahead of the clock goes again.
    void gainChanged(const Feed &feed);
    // Lets go of the feeds: no sample is taken any more.
    void release();

private:
    struct Chunk {
        GstBuffer *buffer = nullptr; // owned
        GstAudioInfo info;
        GstClockTime streamTime = 0;
    };
    // Samples sent that may not have sounded yet, as they were before the gain and the fade.
    struct Sent {
        GstBuffer *raw = nullptr; // owned; its first `frames` frames were sent
        gsize frames = 0;
        GstAudioInfo info;
        GstClockTime out = 0;
        GstClockTime outEnd = 0;
        GstClockTime streamTime = 0;
        quint64 feed = 0;
        bool steady = false; // sent at full level, with no fade
        // The gain before its first frame and its change per frame towards `target`.
        double gain = 1;
        double gainStep = 0;
        double target = 1;
    };
    struct Marker {
        quint64 feed; // serial
        GstClockTime outStart;
        GstClockTime outEnd;
        GstClockTime streamStart;
    };

    explicit OutputStream(Events events);
    static void onNeedData(GstAppSrc *, guint, gpointer data);
    static void onEnoughData(GstAppSrc *, gpointer data);
    static GstPadProbeReturn onOutgoing(GstPad *, GstPadProbeInfo *info, gpointer data);
    static gboolean onStarveWake(GstClock *, GstClockTime, GstClockID id, gpointer data);
    void watchForStarveLocked();
    void cancelStarveWakeLocked();

    void pumpLocked();
    bool moveOnLocked();
    std::optional<Chunk> takeLocked();
    gsize pieceFrames(int rate) const;
    Chunk joinLocked(Chunk chunk);
    Chunk pieceLocked(Chunk chunk);
    void pushLocked(Chunk chunk);
    bool setCurrentLocked(std::shared_ptr<Feed> feed, bool fade, bool forSeek);
    void fadeOutLocked(bool keepRest);
    void pushDecayLocked();
    bool rewindLocked();
    void resendLocked();
    void coverRewoundLocked();
    void forgetSentLocked();
    void keepSentLocked(Sent sent);
    // The element in `sink` that takes samples again at a place it holds already (the bin owns it);
    // none when there is no such element.
    static GstElement *rewritableSink(GstElement *sink);
    GstClockTime sendLocked(GstBuffer *buffer, const GstAudioInfo &info, GstClockTime streamTime, bool synthetic);
    void dropPendingLocked();
    void dropNextPendingLocked();
    void takeNextPendingLocked();
    GstClockTime runningTimeLocked();
    std::optional<Chunk> convertLocked(Chunk chunk);
    std::optional<Chunk> finishConversionLocked();
    std::optional<GstClockTime> clockTime() const;

    Events m_events;
    GstElement *m_pipeline = nullptr;
    GstElement *m_src = nullptr;
    GstElement *m_format = nullptr;
    std::atomic<bool> m_wanted{false};
    std::atomic<bool> m_stopping{false};

    std::mutex m_mutex;
    bool m_released = false;
    bool m_playing = false;
    bool m_holding = false;
    std::shared_ptr<Feed> m_current;
    std::shared_ptr<Feed> m_next;
    // The feed the current one followed, while what was sent of it may be taken back.
    std::shared_ptr<Feed> m_previous;
    bool m_currentEnded = false;
    // Where the last chunk taken from the current feed ended in its stream (since it became
    // current or last sought).
    std::optional<GstClockTime> m_takenEnd;
    std::deque<Chunk> m_pending; // taken from the current feed, not sent yet
    std::deque<Chunk> m_nextPending; // taken back from the next feed: it goes on from these
    std::optional<GstClockTime> m_nextTakenEnd; // m_takenEnd of the next feed, with m_nextPending
    std::unique_ptr<RateConverter> m_nextConverter; // the next feed's, with m_nextPending
    // The fade: gain now and its change per frame; silent after a fade out (or before the
    // first sample), which the next samples fade in from.
    double m_fade = 0;
    double m_fadeStep = 0;
    bool m_silent = true;
    // The item volume as applied, moving to the feed's gain over a ramp.
    double m_gain = 1;
    bool m_gainKnown = false;
    // Output time: where the next sample goes, counted in frames at one rate from a base.
    GstClockTime m_outBase = 0;
    guint64 m_outFrames = 0;
    int m_outRate = 0;
    bool m_formatFixed = false;
    int m_fixedRate = 0;
    GstCaps *m_caps = nullptr;
    GstAudioInfo m_lastInfo;
    std::vector<float> m_lastFrame;
    bool m_discont = true;
    std::vector<Marker> m_markers;
    // The current feed's samples at the output's rate, when that is not its own.
    std::unique_ptr<RateConverter> m_converter;
    GstClockID m_starveWake = nullptr;
    // The sound server takes samples again at a place it holds already (pulsesink writes at
    // absolute places in the stream): a fade can begin at once instead of after all it holds.
    bool m_rewritable = false;
    std::deque<Sent> m_sent;
    // Buffers stamped before the last rewind are dropped on their way out.
    std::atomic<guint64> m_generation{0};
    // Wakes the buffer waiting for its turn when a rewind makes it stale.
    std::mutex m_waitMutex;
    std::condition_variable m_waitCondition;
    // Where the samples handed to the sound server end, at most (under m_waitMutex): what is
    // still queued in the appsrc at a rewind is dropped and needs no silence over it.
    GstClockTime m_releasedEnd = 0;
    // Where the stream that a rewind replaced ended, until a fade covers it with silence; the
    // next buffer replaces what is there.
    GstClockTime m_rewoundEnd = 0;
    // Where the silence over what was taken back began, in frames after the last break: the
    // samples after the break may go over it.
    std::optional<guint64> m_coverFrom;
    bool m_rewrite = false;
};

} // namespace lunavo::gst
