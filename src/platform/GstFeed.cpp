#include "GstOutputStream.h"

#include "platform/GstStreamSupport.h"

#include <atomic>

namespace lunavo::gst {

namespace {

quint64 nextSerial()
{
    static std::atomic<quint64> serial{1};
    return serial.fetch_add(1);
}

} // namespace

std::shared_ptr<Feed> Feed::create(GstElement *appsink)
{
    auto feed = std::shared_ptr<Feed>(new Feed(appsink));
    GstAppSinkCallbacks callbacks{};
    callbacks.eos = &Feed::onEos;
    callbacks.new_sample = &Feed::onNewSample;
    gst_app_sink_set_callbacks(feed->sink(), &callbacks, new std::weak_ptr<Feed>(feed), &dropWeak<Feed>);
    if (GstPad *pad = gst_element_get_static_pad(appsink, "sink")) {
        const auto types = GstPadProbeType(GST_PAD_PROBE_TYPE_EVENT_FLUSH | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM
                                           | GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST);
        gst_pad_add_probe(pad, types, &Feed::onData, new std::weak_ptr<Feed>(feed), &dropWeak<Feed>);
        gst_object_unref(pad);
    }
    return feed;
}

Feed::Feed(GstElement *appsink) : m_sink(GST_ELEMENT(gst_object_ref(appsink))), m_serial(nextSerial()) {}

// The callbacks and the probe hold the feed weakly; they go with the appsink.
Feed::~Feed() { gst_object_unref(m_sink); }

void Feed::attach(const std::shared_ptr<OutputStream> &output)
{
    std::lock_guard lock(m_mutex);
    m_output = output;
}

void Feed::kick()
{
    std::shared_ptr<OutputStream> output;
    {
        std::lock_guard lock(m_mutex);
        output = m_output.lock();
    }
    if (output)
        output->pump();
}

GstFlowReturn Feed::onNewSample(GstAppSink *, gpointer data)
{
    if (auto feed = lockWeak<Feed>(data))
        feed->kick();
    return GST_FLOW_OK;
}

void Feed::onEos(GstAppSink *, gpointer data)
{
    if (auto feed = lockWeak<Feed>(data)) {
        feed->m_eos.store(true);
        feed->kick();
    }
}

// The samples the appsink holds are dropped when the flush reaches it; the first data after
// the flush is from after the seek.
//
// The end of the data counts from when it reaches the appsink, behind the samples it holds:
// the appsink's own word comes only once they are all taken, on its thread, and a loaded
// machine may run it late. Till then the output would take the feed for a starved one and
// break the join to the next.
GstPadProbeReturn Feed::onData(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto feed = lockWeak<Feed>(data);
    if (!feed)
        return GST_PAD_PROBE_OK;
    if (GST_PAD_PROBE_INFO_TYPE(info) & (GST_PAD_PROBE_TYPE_EVENT_FLUSH | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM)) {
        const GstEventType type = GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info));
        if (type == GST_EVENT_FLUSH_STOP) {
            feed->m_eos.store(false);
            feed->m_flushed.store(true);
        } else if (type == GST_EVENT_EOS) {
            feed->m_eos.store(true);
        }
    } else if (feed->m_flushed.exchange(false)) {
        feed->m_awaitingFlush.store(false);
    }
    return GST_PAD_PROBE_OK;
}

} // namespace lunavo::gst
