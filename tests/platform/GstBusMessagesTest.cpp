#include "platform/GstBusMessages.h"

#include <gtest/gtest.h>

using namespace lunavo;
using namespace lunavo::gst;
using Kind = ItemBusEvent::Kind;

// What the bus of an item's pipeline tells the item, read from hand-made messages: a failure
// in the output, on the connection and of the track are told apart, error texts never carry
// the debug string (it holds the URL with the token), and an HTTP answer's headers decide
// whether the item seeks.
namespace {

const QString kNoOutput = QStringLiteral("No sound output is available.");

class GstBusMessagesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!gst_is_initialized())
            gst_init(nullptr, nullptr);
    }

    // pipeline { source, output bin { sink (a bin, as autoaudiosink is) { device } } }
    void SetUp() override
    {
        pipeline = gst_pipeline_new("pipeline");
        source = gst_element_factory_make("fakesrc", "source");
        GstElement *output = gst_bin_new("output");
        sink = gst_bin_new("sink");
        device = gst_element_factory_make("fakesink", "device");
        gst_bin_add(GST_BIN(sink), device);
        gst_bin_add(GST_BIN(output), sink);
        gst_bin_add_many(GST_BIN(pipeline), source, output, nullptr);
    }
    void TearDown() override { gst_object_unref(pipeline); }

    ItemBusEvent read(GstMessage *message, GstElement *autoSink = nullptr, bool localFile = false) const
    {
        const ItemBusEvent event = readBusMessage(message, {pipeline, sink, autoSink, localFile});
        gst_message_unref(message);
        return event;
    }

    // An error as souphttpsrc posts it: `httpStatus` (0: none) goes in the details.
    static GstMessage *error(GstElement *from, GQuark domain, guint httpStatus = 0)
    {
        GError *error = g_error_new_literal(domain, 1, "Could not open resource.");
        GstStructure *details
            = httpStatus ? gst_structure_new("details", "http-status-code", G_TYPE_UINT, httpStatus, nullptr) : nullptr;
        GstMessage *message
            = gst_message_new_error_with_details(GST_OBJECT(from), error,
                                                 "souphttpsrc: http://127.0.0.1/a.mp3?X-Plex-Token=secret", details);
        g_error_free(error);
        return message;
    }

    static GstMessage *stateChanged(GstElement *from, GstState to)
    {
        return gst_message_new_state_changed(GST_OBJECT(from), GST_STATE_NULL, to, GST_STATE_VOID_PENDING);
    }

    static GstMessage *responseHeaders(GstElement *from, GstStructure *headers)
    {
        GstStructure *structure
            = gst_structure_new("http-headers", "response-headers", GST_TYPE_STRUCTURE, headers, nullptr);
        gst_structure_free(headers);
        return gst_message_new_element(GST_OBJECT(from), structure);
    }

    GstElement *pipeline = nullptr;
    GstElement *source = nullptr;
    GstElement *sink = nullptr;
    GstElement *device = nullptr;
};

TEST_F(GstBusMessagesTest, AnErrorSaysWhetherTheOutputTheConnectionOrTheTrackFailed)
{
    struct Case {
        const char *what;
        const char *from;
        GQuark domain;
        guint httpStatus;
        bool localFile;
        PlayerItemFailure failure;
        QString error;
    };
    const QString own = QStringLiteral("Could not open resource.");
    const GQuark resource = GST_RESOURCE_ERROR;
    const GQuark stream = GST_STREAM_ERROR;
    for (const Case &c : {
             Case{"no answer", "source", resource, 0, false, PlayerItemFailure::connection, own},
             Case{"transport code below 100", "source", resource, 7, false, PlayerItemFailure::connection, own},
             Case{"not now", "source", resource, 503, false, PlayerItemFailure::connection,
                  QStringLiteral("The server answered HTTP 503.")},
             Case{"too many requests", "source", resource, 429, false, PlayerItemFailure::connection,
                  QStringLiteral("The server answered HTTP 429.")},
             Case{"not found", "source", resource, 404, false, PlayerItemFailure::unplayable,
                  QStringLiteral("The server answered HTTP 404.")},
             Case{"missing local file", "source", resource, 0, true, PlayerItemFailure::unplayable, own},
             Case{"no audio", "pipeline", stream, 0, false, PlayerItemFailure::unplayable, own},
             Case{"output", "sink", resource, 0, false, PlayerItemFailure::noSoundOutput, kNoOutput},
             Case{"inside the output", "device", stream, 0, false, PlayerItemFailure::noSoundOutput, kNoOutput},
         }) {
        SCOPED_TRACE(c.what);
        GstElement *from = QByteArray(c.from) == "pipeline" ? pipeline : gst_bin_get_by_name(GST_BIN(pipeline), c.from);
        const ItemBusEvent event = read(error(from, c.domain, c.httpStatus), nullptr, c.localFile);
        if (from != pipeline)
            gst_object_unref(from);
        EXPECT_EQ(event.kind, Kind::failed);
        EXPECT_EQ(event.failure, c.failure);
        // Never the debug text, which carries the URL with its token.
        EXPECT_EQ(event.error, c.error);
    }
}

TEST_F(GstBusMessagesTest, GStreamerSettlingForAFakeOutputIsAMissingOutput)
{
    // `sink` stands for autoaudiosink: holding a fakesink once READY means no output opened.
    const ItemBusEvent missing = read(stateChanged(sink, GST_STATE_READY), sink);
    EXPECT_EQ(missing.kind, Kind::outputMissing);
    EXPECT_EQ(missing.failure, PlayerItemFailure::noSoundOutput);
    EXPECT_EQ(missing.error, kNoOutput);
    // Not before it chose, not when the output was named, not with a real output.
    EXPECT_EQ(read(stateChanged(sink, GST_STATE_NULL), sink).kind, Kind::none);
    EXPECT_EQ(read(stateChanged(sink, GST_STATE_READY)).kind, Kind::none);
    gst_bin_remove(GST_BIN(sink), device);
    gst_bin_add(GST_BIN(sink), gst_element_factory_make("identity", "real"));
    EXPECT_EQ(read(stateChanged(sink, GST_STATE_READY), sink).kind, Kind::none);
    // The pipeline's own state changes are followed; an element's are not.
    EXPECT_EQ(read(stateChanged(pipeline, GST_STATE_PAUSED)).kind, Kind::changed);
    EXPECT_EQ(read(stateChanged(source, GST_STATE_PAUSED)).kind, Kind::none);
}

TEST_F(GstBusMessagesTest, OnlyAnAnswerThatOffersByteRangesSeeks)
{
    struct Case {
        const char *name;
        const char *value; // none: the header is absent
        bool refuses;
    };
    for (const Case &c : {Case{"Accept-Ranges", "bytes", false}, Case{"accept-ranges", "bytes", false},
                          Case{"Content-Range", "bytes 0-99/1000", false}, Case{"Accept-Ranges", "none", true},
                          Case{"Accept-Ranges", "NONE", true}, Case{"Content-Type", "audio/mpeg", true}}) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.value);
        GstStructure *headers = gst_structure_new_empty("response-headers");
        gst_structure_set(headers, c.name, G_TYPE_STRING, c.value, nullptr);
        const ItemBusEvent event = read(responseHeaders(source, headers));
        EXPECT_EQ(event.kind, Kind::seekability);
        EXPECT_EQ(event.refusesRanges, c.refuses);
    }
    // Other element messages leave the item as it was.
    EXPECT_EQ(read(gst_message_new_element(GST_OBJECT(source), gst_structure_new_empty("level"))).kind, Kind::none);
}

} // namespace
