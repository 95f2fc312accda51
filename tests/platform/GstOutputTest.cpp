#include "platform/GstOutput.h"
#include "platform/GstOutputStream.h"
#include "platform/GstStreamSupport.h"

#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <cmath>
#include <future>
#include <map>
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
    for (const Case &c : {Case{"fakesink sync=true", "fakesink", false}, Case{"autoaudiosink", "autoaudiosink", true},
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

// Samples sent again over what the sound server holds are placed by their stamp alone: the sink
// rounds the stamp (shifted by its clock's offset) down to a frame, while the frames sent since
// the last break follow on from the first. A rewrite begins on a frame whose stamp finds that
// very frame, wherever the break and the sink's offset fall; soon after the frame asked for.
// A frame's time rounded to the nanosecond fell a frame short whenever the break sat exactly on
// a frame: a sample was lost, and a fade clicked.
// The frame the sink places a stamp on: rounded down.
guint64 frameOf(GstClockTime time, int rate) { return gst_util_uint64_scale_int(time, rate, GST_SECOND); }

TEST(GstOutputStampTest, ASampleSentAgainIsStampedForItsOwnFrame)
{
    for (const int rate : {8000, 11025, 22050, 44100, 48000, 88200, 96000, 192000}) {
        for (const GstClockTime sinkOffset : {GstClockTime(0), GstClockTime(381000), GstClockTime(1)}) {
            for (const GstClockTime base :
                 {GstClockTime(0), GstClockTime(2 * GST_SECOND), framesToTime(88211, rate), GstClockTime(1234567891)}) {
                SCOPED_TRACE(testing::Message()
                             << rate << " Hz, break at " << base << " ns, sink offset " << sinkOffset);
                const guint64 first = frameOf(base + sinkOffset, rate);
                int wrong = 0;
                guint64 latest = 0;
                for (guint64 asked = 0; asked <= guint64(rate) * 3; asked += 7) {
                    const guint64 frame = exactFrameFrom(asked, rate);
                    wrong += frame < asked
                        || frameOf(base + framesToTime(frame, rate) + sinkOffset, rate) != first + frame;
                    latest = std::max(latest, frame - asked);
                }
                EXPECT_EQ(wrong, 0);
                EXPECT_LE(framesToTime(latest, rate), 40 * GST_MSECOND);
            }
        }
    }
}

// Where samples sent again begin among the pieces last sent: on an exact frame at or soon after
// the place asked for, found by counting frames back from the last one sent; nothing where that
// frame was not sent or lies before the pieces kept.
TEST(GstOutputStampTest, SamplesSentAgainBeginOnAnExactFrameAmongThePiecesSent)
{
    const GstClockTime base = 2 * GST_SECOND; // the last break, exactly on a frame
    struct Case {
        const char *name;
        int rate;
        std::vector<guint64> pieces; // the frames of the pieces kept, oldest first
        guint64 sent; // frames sent since the break
        GstClockTime from; // after the break
        std::optional<RewritePlace> expected;
    };
    const std::vector<guint64> ten441(10, 441);
    const Case cases[] = {
        {"44.1 kHz, 57 ms in: the 6th exact frame", 44100, ten441, 4410, 57 * GST_MSECOND, RewritePlace{2646, 6, 0}},
        {"44.1 kHz, just past an exact frame", 44100, ten441, 4410, framesToTime(1765, 44100),
         RewritePlace{2205, 5, 0}},
        {"48 kHz: every 3rd frame", 48000, std::vector<guint64>(10, 480), 4800, 51 * GST_MSECOND + 1,
         RewritePlace{2451, 5, 51}},
        {"48 kHz, pieces of other sizes",
         48000,
         {100, 900, 7},
         1007,
         framesToTime(950, 48000),
         RewritePlace{951, 1, 851}},
        {"before the break: its first frame", 44100, ten441, 4410, 0, RewritePlace{0, 0, 0}},
        {"past what was sent", 44100, ten441, 4410, 100 * GST_MSECOND, std::nullopt},
        {"the exact frame is the end of what was sent", 44100, ten441, 4410, 95 * GST_MSECOND, std::nullopt},
        {"before the pieces kept", 44100, {441, 441}, 4410, 50 * GST_MSECOND, std::nullopt},
        {"a piece from before the break", 44100, {441, 441}, 500, 0, std::nullopt},
        {"a rate with no exact frame in reach", 44056, ten441, 4410, 10 * GST_MSECOND, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto place = rewritePlace(base, c.sent, c.rate, base + c.from, c.pieces);
        ASSERT_EQ(place.has_value(), c.expected.has_value());
        if (!place)
            continue;
        EXPECT_EQ(place->frame, c.expected->frame);
        EXPECT_EQ(place->piece, c.expected->piece);
        EXPECT_EQ(place->skip, c.expected->skip);
        // Its stamp finds that very frame.
        EXPECT_EQ(frameOf(base + framesToTime(place->frame, c.rate), c.rate), frameOf(base, c.rate) + place->frame);
    }
}

// After a fade that took back what the sound server held, the samples after it go over the
// silence that covers the rest: from where that silence began or a little ahead of the clock,
// whichever is later, on an exact frame; never over the fade, never before the lead; nothing
// where that lies at or past the end of what was sent.
TEST(GstOutputStampTest, SamplesAfterAFadeGoOverTheSilenceOnAnExactFrame)
{
    const GstClockTime base = 2 * GST_SECOND; // the last break, exactly on a frame
    struct Case {
        const char *name;
        int rate;
        guint64 coverFrom; // where the silence began, after the break
        guint64 sent; // frames sent since the break, the silence with them
        GstClockTime from; // a little ahead of the clock, after the break
        std::optional<guint64> expected;
    };
    const Case cases[] = {
        {"the silence begins after the lead: where it begins", 44100, 2646, 3528, 40 * GST_MSECOND, 2646},
        {"the lead is later: the first exact frame from it on", 44100, 2646, 4410, 73 * GST_MSECOND, 3528},
        {"a silence that begins off an exact frame: the next one", 44100, 2700, 4410, 10 * GST_MSECOND, 3087},
        {"48 kHz: every 3rd frame", 48000, 2881, 4800, 40 * GST_MSECOND, 2883},
        {"the lead past what was sent", 44100, 2646, 3528, 90 * GST_MSECOND, std::nullopt},
        {"the exact frame is the end of what was sent", 44100, 2646, 3087, 61 * GST_MSECOND, std::nullopt},
        {"a rate with no exact frame in reach", 44056, 2646, 4410, 40 * GST_MSECOND, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = coverPlace(base, c.coverFrom, c.sent, c.rate, base + c.from);
        ASSERT_EQ(frame.has_value(), c.expected.has_value());
        if (!frame)
            continue;
        EXPECT_EQ(*frame, *c.expected);
        EXPECT_GE(*frame, c.coverFrom);
        EXPECT_GE(framesToTime(*frame, c.rate), c.from);
        // Its stamp finds that very frame.
        EXPECT_EQ(frameOf(base + framesToTime(*frame, c.rate), c.rate), frameOf(base, c.rate) + *frame);
    }
    // The clock's lead still at or before the break: where the silence began.
    EXPECT_EQ(coverPlace(base, 0, 441, 44100, base - GST_MSECOND), std::optional<guint64>(0));
}

} // namespace

// The output stream itself, into an appsink that keeps what it was sent with the times it was
// stamped for, fed by a pipeline whose samples the test hands over as a decoder would.
namespace {

constexpr int kRate = 44100;

class OutputStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!gst_is_initialized())
            gst_init(nullptr, nullptr);
        m_feedPipeline = gst_parse_launch("appsrc name=in format=time caps=audio/x-raw,format=F32LE,layout=interleaved,"
                                          "rate=44100,channels=2 ! appsink name=out sync=false",
                                          nullptr);
        ASSERT_NE(m_feedPipeline, nullptr);
        m_in = gst_bin_get_by_name(GST_BIN(m_feedPipeline), "in");
        GstElement *feedSink = gst_bin_get_by_name(GST_BIN(m_feedPipeline), "out");
        m_feed = Feed::create(feedSink);
        gst_object_unref(feedSink);
        gst_element_set_state(m_feedPipeline, GST_STATE_PLAYING);
        m_sink = gst_element_factory_make("appsink", nullptr);
        g_object_set(m_sink, "sync", TRUE, nullptr);
        gst_object_ref(m_sink);
        m_output = OutputStream::create(m_sink, {});
        ASSERT_NE(m_output, nullptr);
        m_output->setCurrent(m_feed, false);
        m_output->play();
        gst_element_set_state(m_output->pipeline(), GST_STATE_PLAYING);
    }
    void TearDown() override
    {
        if (m_output) {
            m_output->release();
            gst_element_set_state(m_output->pipeline(), GST_STATE_NULL);
        }
        if (m_feedPipeline)
            gst_element_set_state(m_feedPipeline, GST_STATE_NULL);
        m_feed.reset();
        if (m_in)
            gst_object_unref(m_in);
        if (m_feedPipeline)
            gst_object_unref(m_feedPipeline);
        if (m_sink)
            gst_object_unref(m_sink);
    }

    // Hands the output `frames` of a sine of level 0.5 from frame `from` on, as decoded samples;
    // unstamped, as some decoders hand them.
    void decode(std::int64_t from, std::int64_t frames, bool stamped = true)
    {
        GstBuffer *buffer = gst_buffer_new_allocate(nullptr, gsize(frames) * 8, nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        auto *samples = reinterpret_cast<float *>(map.data);
        for (std::int64_t n = 0; n < frames; ++n)
            samples[2 * n] = samples[2 * n + 1] = float(0.5 * std::sin(2 * M_PI * 440.0 * double(from + n) / kRate));
        gst_buffer_unmap(buffer, &map);
        if (stamped) {
            GST_BUFFER_PTS(buffer) = gst_util_uint64_scale_int(guint64(from), GST_SECOND, kRate);
            GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale_int(guint64(frames), GST_SECOND, kRate);
        }
        gst_app_src_push_buffer(GST_APP_SRC(m_in), buffer);
    }

    // Takes what reached the output's sink by now, placed at the frames it was stamped for.
    void collect()
    {
        while (GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink), 0)) {
            GstBuffer *buffer = gst_sample_get_buffer(sample);
            GstMapInfo map;
            if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                const auto *samples = reinterpret_cast<const float *>(map.data);
                const std::int64_t at
                    = std::int64_t(gst_util_uint64_scale_round(GST_BUFFER_PTS(buffer), kRate, GST_SECOND));
                for (gsize n = 0; n < map.size / 8; ++n)
                    m_heard[at + std::int64_t(n)] = samples[2 * n];
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
        }
    }
    void collectFor(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            collect();
            QThread::msleep(2);
        }
        collect();
    }

    GstElement *m_feedPipeline = nullptr;
    GstElement *m_in = nullptr;
    GstElement *m_sink = nullptr;
    std::shared_ptr<Feed> m_feed;
    std::shared_ptr<OutputStream> m_output;
    std::map<std::int64_t, float> m_heard; // output frame -> left sample; frames never sent are silent
};

// A decoder that falls behind starves the output: the sound decays to silence over the ramp
// rather than breaking off, and fades in when samples come again. Before the output watched
// for it, the sine broke off at full level and came back at full level: steps of 0.3-0.5
// where the sine's own are 0.03.
TEST_F(OutputStreamTest, AStarvedOutputFadesOutAndBackIn)
{
    // Each stretch ends and starts near the sine's peak, where a break steps the most.
    const std::int64_t first = kRate / 2 + 25, gap = kRate / 4;
    decode(0, first);
    collectFor(900);
    decode(first + gap, kRate / 2);
    collectFor(900);
    ASSERT_GT(m_heard.size(), std::size_t(kRate * 9 / 10)) << "the output played what it was given";

    const double ownStep = 0.5 * 2 * M_PI * 440.0 / kRate;
    double largest = 0;
    std::int64_t silentRuns = 0;
    std::optional<std::int64_t> previousFrame;
    float previous = 0;
    for (const auto &[frame, value] : m_heard) {
        // A frame never sent is silence: the step into a hole is from the value to 0.
        const bool afterHole = previousFrame && frame != *previousFrame + 1;
        if (afterHole) {
            largest = std::max(largest, double(std::abs(previous)));
            largest = std::max(largest, double(std::abs(value)));
            ++silentRuns;
        } else if (previousFrame) {
            largest = std::max(largest, double(std::abs(value - previous)));
        }
        previousFrame = frame;
        previous = value;
    }
    largest = std::max(largest, double(std::abs(previous)));
    EXPECT_GE(silentRuns, 1) << "the output ran dry between the two stretches";
    EXPECT_LE(largest / ownStep, 1.5) << "the sound broke off or came back with a click";
}

// Chunks a decoder hands over without stamps follow on from the ones before them, also when
// several are taken at once to go out together: where the feed is, as the output reports it,
// is where the sound heard is in its stream. Taken together, each of them was placed where the
// last one sent had ended, and the position went back again and again.
TEST_F(OutputStreamTest, UnstampedChunksFollowOnFromTheOnesBefore)
{
    // Chunks shorter than a piece, so that several go out together.
    constexpr std::int64_t chunk = 200, chunks = 60;
    for (std::int64_t n = 0; n < chunks; ++n)
        decode(n * chunk, chunk, false);
    collectFor(900);
    ASSERT_GE(m_heard.size(), std::size_t(chunk * chunks)) << "the output played what it was given";
    // The sine of stream frame n is heard at output frame first + n.
    const std::int64_t first = m_heard.begin()->first;
    for (std::int64_t n = 0; n < chunk * chunks; n += chunk / 2) {
        SCOPED_TRACE(n);
        const auto position = m_output->position(*m_feed, framesToTime(guint64(first + n), kRate));
        ASSERT_TRUE(position.has_value());
        EXPECT_NEAR(*position, double(n) / kRate, 0.001);
    }
}

} // namespace
