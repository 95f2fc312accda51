#include "PipelineGate.h"

namespace lunavo::gst {

std::shared_ptr<PipelineGate> PipelineGate::attach(GstElement *pipeline, GstPad *pad, std::function<void()> held)
{
    auto gate = std::shared_ptr<PipelineGate>(new PipelineGate(pipeline, pad, std::move(held)));
    const auto hold = GstPadProbeType(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_DATA_DOWNSTREAM);
    gate->m_hold = gst_pad_add_probe(pad, hold, &PipelineGate::onHold, new std::shared_ptr<PipelineGate>(gate), &dropRef);
    const auto watched = GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST
                                         | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH);
    gst_pad_add_probe(pad, watched, &PipelineGate::onData, new std::shared_ptr<PipelineGate>(gate), &dropRef);
    return gate;
}

PipelineGate::PipelineGate(GstElement *pipeline, GstPad *pad, std::function<void()> held)
    : m_pipeline(pipeline), m_pad(pad), m_held(std::move(held))
{
    gst_segment_init(&m_segment, GST_FORMAT_UNDEFINED);
}

void PipelineGate::open()
{
    std::lock_guard lock(m_mutex);
    openLocked();
}

bool PipelineGate::isHeld()
{
    std::lock_guard lock(m_mutex);
    return m_hold != 0;
}

void PipelineGate::follow(std::shared_ptr<PipelineGate> next)
{
    std::lock_guard lock(m_mutex);
    cancelWaitLocked();
    m_next = std::move(next);
}

bool PipelineGate::startedEarly()
{
    std::lock_guard lock(m_mutex);
    return m_startedEarly;
}

void PipelineGate::release()
{
    std::lock_guard lock(m_mutex);
    m_released = true;
    cancelWaitLocked();
    m_next.reset();
}

void PipelineGate::dropRef(gpointer data) { delete static_cast<std::shared_ptr<PipelineGate> *>(data); }

// Caps open the output; samples and gaps preroll it. Everything before them passes.
GstPadProbeReturn PipelineGate::onHold(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        const GstEventType type = GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info));
        if (type != GST_EVENT_CAPS && type != GST_EVENT_GAP)
            return GST_PAD_PROBE_PASS;
    }
    (*static_cast<std::shared_ptr<PipelineGate> *>(data))->m_held();
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn PipelineGate::onData(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    PipelineGate &gate = **static_cast<std::shared_ptr<PipelineGate> *>(data);
    const auto type = GST_PAD_PROBE_INFO_TYPE(info);
    GstBuffer *last = nullptr;
    if (type & GST_PAD_PROBE_TYPE_BUFFER)
        last = GST_PAD_PROBE_INFO_BUFFER(info);
    else if (type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList *list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        const guint length = gst_buffer_list_length(list);
        last = length ? gst_buffer_list_get(list, length - 1) : nullptr;
    }
    if (last) {
        if (GST_BUFFER_PTS_IS_VALID(last)) {
            std::lock_guard lock(gate.m_mutex);
            gate.m_dataEnd = GST_BUFFER_PTS(last) + (GST_BUFFER_DURATION_IS_VALID(last) ? GST_BUFFER_DURATION(last) : 0);
        }
        return GST_PAD_PROBE_OK;
    }
    if (!(type & (GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH)))
        return GST_PAD_PROBE_OK;
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_SEGMENT: {
        std::lock_guard lock(gate.m_mutex);
        gst_event_copy_segment(event, &gate.m_segment);
        break;
    }
    case GST_EVENT_FLUSH_STOP: {
        std::lock_guard lock(gate.m_mutex);
        gate.m_dataEnd = GST_CLOCK_TIME_NONE;
        gate.cancelWaitLocked();
        break;
    }
    case GST_EVENT_EOS:
        gate.dataEnded();
        break;
    default:
        break;
    }
    return GST_PAD_PROBE_OK;
}

// On the streaming thread, as the output receives the end of the data: the output still
// holds what it has not played, and the following pipeline starts that long from now,
// less the time it needs to sound.
void PipelineGate::dataEnded()
{
    std::lock_guard lock(m_mutex);
    if (m_released || !m_next || m_wait || m_segment.format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(m_dataEnd))
        return;
    const guint64 endRunningTime = gst_segment_to_running_time(&m_segment, GST_FORMAT_TIME, m_dataEnd);
    GstClock *clock = gst_element_get_clock(m_pipeline);
    if (!clock || !GST_CLOCK_TIME_IS_VALID(endRunningTime)) {
        if (clock)
            gst_object_unref(clock);
        return;
    }
    const GstClockTime end = gst_element_get_base_time(m_pipeline) + endRunningTime;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime remaining = end > now ? end - now : 0;
    const GstClockTime wait = remaining > kHandoverLead ? remaining - kHandoverLead : 0;
    // The output's clock stops with its stream; the system clock runs on.
    GstClock *system = gst_system_clock_obtain();
    m_wait = gst_clock_new_single_shot_id(system, gst_clock_get_time(system) + wait);
    gst_object_unref(system);
    auto *self = new std::shared_ptr<PipelineGate>(shared_from_this());
    if (gst_clock_id_wait_async(m_wait, &PipelineGate::onWaitOver, self, &dropRef) != GST_CLOCK_OK) {
        gst_clock_id_unref(m_wait);
        m_wait = nullptr;
    }
}

gboolean PipelineGate::onWaitOver(GstClock *, GstClockTime, GstClockID id, gpointer data)
{
    PipelineGate &gate = **static_cast<std::shared_ptr<PipelineGate> *>(data);
    std::lock_guard lock(gate.m_mutex);
    // A wait cancelled or replaced since starts nothing.
    if (gate.m_released || gate.m_wait != id || !gate.m_next)
        return TRUE;
    gst_clock_id_unref(gate.m_wait);
    gate.m_wait = nullptr;
    gate.m_next->startEarly();
    return TRUE;
}

// Under the predecessor's mutex: nothing can cancel the start half-way.
void PipelineGate::startEarly()
{
    std::lock_guard lock(m_mutex);
    if (m_released || m_startedEarly)
        return;
    m_startedEarly = true;
    gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    openLocked();
}

void PipelineGate::openLocked()
{
    if (m_hold)
        gst_pad_remove_probe(m_pad, m_hold);
    m_hold = 0;
}

void PipelineGate::cancelWaitLocked()
{
    if (!m_wait)
        return;
    gst_clock_id_unschedule(m_wait);
    gst_clock_id_unref(m_wait);
    m_wait = nullptr;
}

} // namespace lunavo::gst
