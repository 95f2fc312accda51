#include "platform/PipelineGate.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>

using namespace lunavo::gst;

// The gate on real pipelines: tiny tones played into synchronised fakesinks. It holds a
// pipeline's data before its output until opened, and at the end of one pipeline's data it
// starts the one that follows, unless it was told otherwise or released.
namespace {

constexpr GstClockTime kDeadline = 10 * GST_SECOND;

struct Pipeline {
    explicit Pipeline(std::function<void()> held = [] {})
    {
        // Three buffers of 10 ms.
        pipeline = gst_parse_launch(
            "audiotestsrc num-buffers=3 samplesperbuffer=441 ! audio/x-raw,rate=44100 ! fakesink name=out sync=true signal-handoffs=true",
            nullptr);
        GstElement *out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
        g_signal_connect(out, "handoff", G_CALLBACK(+[](GstElement *, GstBuffer *, GstPad *, gpointer count) {
                             ++*static_cast<std::atomic<int> *>(count);
                         }),
                         &samples);
        GstPad *pad = gst_element_get_static_pad(out, "sink");
        gate = PipelineGate::attach(pipeline, pad, std::move(held));
        gst_object_unref(pad);
        gst_object_unref(out);
    }
    ~Pipeline()
    {
        gate->release();
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }

    void play()
    {
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        gate->open();
    }

    // Waits for the end of the stream (or an error); true at its end.
    bool playedToEnd() const
    {
        GstBus *bus = gst_element_get_bus(pipeline);
        GstMessage *message =
            gst_bus_timed_pop_filtered(bus, kDeadline, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        const bool end = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
        if (message)
            gst_message_unref(message);
        gst_object_unref(bus);
        return end;
    }

    GstElement *pipeline = nullptr;
    std::shared_ptr<PipelineGate> gate;
    std::atomic<int> samples = 0;
};

class PipelineGateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!gst_is_initialized())
            gst_init(nullptr, nullptr);
    }
};

TEST_F(PipelineGateTest, DataWaitsBeforeTheOutputUntilTheGateOpens)
{
    std::promise<void> heldOnce;
    std::atomic<bool> told = false;
    Pipeline item([&] {
        if (!told.exchange(true))
            heldOnce.set_value();
    });
    gst_element_set_state(item.pipeline, GST_STATE_PLAYING);
    ASSERT_EQ(heldOnce.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(item.gate->isHeld());
    EXPECT_EQ(item.samples, 0);

    item.gate->open();
    EXPECT_FALSE(item.gate->isHeld());
    ASSERT_TRUE(item.playedToEnd());
    EXPECT_EQ(item.samples, 3);
}

TEST_F(PipelineGateTest, TheEndOfTheDataStartsTheFollowingPipeline)
{
    Pipeline current;
    Pipeline next;
    gst_element_set_state(next.pipeline, GST_STATE_PAUSED);
    current.gate->follow(next.gate);
    current.play();
    ASSERT_TRUE(current.playedToEnd());
    // It started on its own, and its data went through to its output.
    ASSERT_TRUE(next.playedToEnd());
    EXPECT_TRUE(next.gate->startedEarly());
    EXPECT_FALSE(next.gate->isHeld());
    EXPECT_EQ(next.samples, 3);
}

// The following pipeline would start some 80 ms before the current one's end is heard: by
// the end message of the current one, it has not.
TEST_F(PipelineGateTest, NothingStartsAfterTheFollowerIsWithdrawnOrTheGateReleased)
{
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release ? "released" : "withdrawn");
        Pipeline current;
        Pipeline next;
        gst_element_set_state(next.pipeline, GST_STATE_PAUSED);
        current.gate->follow(next.gate);
        if (release)
            current.gate->release();
        else
            current.gate->follow(nullptr);
        current.play();
        ASSERT_TRUE(current.playedToEnd());
        EXPECT_FALSE(next.gate->startedEarly());
        EXPECT_TRUE(next.gate->isHeld());
        EXPECT_EQ(next.samples, 0);
    }
}

} // namespace
