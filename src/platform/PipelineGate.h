#pragma once

#include <functional>
#include <gst/gst.h>
#include <memory>
#include <mutex>

namespace lunavo::gst {

// About the time a started item needs before its first sample sounds (its output's stream
// opens, it prerolls, the sound server mixes it in): the item that follows a playing one
// starts this long before that one's last sample sounds. Too short leaves silence between
// the two, too long lets them overlap; on a busy machine starting takes longer.
inline constexpr GstClockTime kHandoverLead = 80 * GST_MSECOND;

// What the streaming and clock threads may do to one pipeline, under one mutex.
//
// It holds the pipeline's first data back from its output until the item plays: an output
// opened while the item waits counts the waiting time as played and starts that far into
// silence, so the output opens only when the item starts. It notes where the data sent to
// the output ends, and at the end of that data it starts the pipeline that follows, timed
// so that the following first sample sounds as this last one ends. Once released it
// touches its pipeline no more: that goes to NULL right after.
class PipelineGate : public std::enable_shared_from_this<PipelineGate> {
public:
    // `pad` is the output's input; `held` runs on a streaming thread each time data stops at the hold.
    static std::shared_ptr<PipelineGate> attach(GstElement *pipeline, GstPad *pad, std::function<void()> held);

    // Lets the data through to the output.
    void open();
    bool isHeld();
    // `next` starts as the data of this pipeline ends; none: nothing starts.
    void follow(std::shared_ptr<PipelineGate> next);
    // Whether the end of a predecessor's data started this pipeline.
    bool startedEarly();
    void release();

private:
    PipelineGate(GstElement *pipeline, GstPad *pad, std::function<void()> held);

    static void dropRef(gpointer data);
    static GstPadProbeReturn onHold(GstPad *, GstPadProbeInfo *info, gpointer data);
    static GstPadProbeReturn onData(GstPad *, GstPadProbeInfo *info, gpointer data);
    void dataEnded();
    static gboolean onWaitOver(GstClock *, GstClockTime, GstClockID id, gpointer data);
    void startEarly();
    void openLocked();
    void cancelWaitLocked();

    // The probes on the pad hold the gate until the pad goes with its pipeline; the gate
    // holds neither, and touches them only until it is released.
    std::mutex m_mutex;
    GstElement *m_pipeline;
    GstPad *m_pad;
    const std::function<void()> m_held;
    gulong m_hold = 0;
    GstSegment m_segment;
    GstClockTime m_dataEnd = GST_CLOCK_TIME_NONE;
    std::shared_ptr<PipelineGate> m_next;
    GstClockID m_wait = nullptr;
    bool m_startedEarly = false;
    bool m_released = false;
};

} // namespace lunavo::gst
