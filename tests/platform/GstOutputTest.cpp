#include "platform/GstOutput.h"

#include <QThread>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <optional>

using namespace lunavo::gst;

// Choosing the desktop's output: a pulsesink of the test's own stands in for the sound
// server's, so that the test decides whether the server answers and sees which thread
// closes the connection again (closing waits on the server: never the caller's thread).
namespace {

struct ProbeSink {
    GstElement parent;
};
struct ProbeSinkClass {
    GstElementClass parentClass;
};

std::atomic<bool> serverAnswers = true;
std::mutex closedMutex;
std::optional<std::promise<Qt::HANDLE>> closedOn; // the thread that takes the sink back to NULL

GstStateChangeReturn probeChangeState(GstElement *element, GstStateChange transition)
{
    if (transition == GST_STATE_CHANGE_NULL_TO_READY && !serverAnswers)
        return GST_STATE_CHANGE_FAILURE;
    if (transition == GST_STATE_CHANGE_READY_TO_NULL) {
        std::lock_guard lock(closedMutex);
        if (closedOn)
            closedOn->set_value(QThread::currentThreadId());
        closedOn.reset();
    }
    return GST_ELEMENT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(element)))->change_state(element, transition);
}

gboolean registerProbeSink(GstPlugin *plugin)
{
    const GType type = g_type_register_static_simple(
        GST_TYPE_ELEMENT, "LunavoProbePulseSink", sizeof(ProbeSinkClass),
        [](gpointer klass, gpointer) {
            GST_ELEMENT_CLASS(klass)->change_state = probeChangeState;
            gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Sound server sink", "Sink/Audio",
                                                  "Stands for the sound server's sink", "Lunavo tests");
        },
        sizeof(ProbeSink), nullptr, GTypeFlags(0));
    return gst_element_register(plugin, "pulsesink", GST_RANK_NONE, type);
}

class GstOutputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!gst_is_initialized())
            gst_init(nullptr, nullptr);
        gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "lunavoprobesink", "A sound server's sink",
                                   registerProbeSink, "1.0", "LGPL", "lunavo", "lunavo", "https://127.0.0.1/");
    }
};

TEST_F(GstOutputTest, TheSoundServersSinkWhenItAnswersClosedAgainOffTheCallersThread)
{
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "server answers" : "no server");
        serverAnswers = answers;
        std::future<Qt::HANDLE> closed;
        {
            std::lock_guard lock(closedMutex);
            closedOn.emplace();
            closed = closedOn->get_future();
        }
        EXPECT_EQ(sinkDescriptionForDesktop(), answers ? QStringLiteral("pulsesink") : QStringLiteral("autoaudiosink"));
        if (!answers)
            continue; // a sink that never opened has no connection to close
        ASSERT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_NE(closed.get(), QThread::currentThreadId());
    }
}

// The device is set on the element that plays, not on the bin around it; GStreamer's own
// choice of output is known as such.
TEST_F(GstOutputTest, TheSinkThatTakesADeviceIsTheElementInsideTheOutput)
{
    struct Case {
        const char *description;
        const char *sinkFactory;
        bool autoSink;
    };
    for (const Case &c : {Case{"fakesink sync=true", "fakesink", false},
                          Case{"autoaudiosink", "autoaudiosink", true},
                          Case{"queue ! fakesink", "fakesink", false}}) {
        SCOPED_TRACE(c.description);
        const SinkElements output = makeSink(QString::fromLatin1(c.description));
        ASSERT_TRUE(output.bin);
        gst_object_ref_sink(output.bin);
        EXPECT_TRUE(GST_IS_BIN(output.bin));
        EXPECT_TRUE(isMadeBy(output.sink, c.sinkFactory));
        EXPECT_EQ(output.autoSink != nullptr, c.autoSink);
        gst_object_unref(output.bin);
    }
    EXPECT_EQ(makeSink(QStringLiteral("nosuchelement")).bin, nullptr);
}

} // namespace
