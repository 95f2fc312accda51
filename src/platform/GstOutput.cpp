/*
 * Picks a sink description by briefly opening a probe element, parses a description into a bin,
 * and looks inside that bin for the element to configure. Elements are told apart by their
 * factory's name, which is also how a fallback to no output is recognised among an automatic
 * sink's children.
 */
#include "GstOutput.h"

#include "core/Worker.h"
#include "platform/GstThreads.h"

namespace lunavo::gst {

const QString &noSoundOutputMessage()
{
    static const QString message = QStringLiteral("No sound output is available.");
    return message;
}

QString sinkDescriptionForDesktop()
{
    GstElement *probe = gst_element_factory_make("pulsesink", nullptr);
    if (!probe)
        return QStringLiteral("autoaudiosink");
    gst_object_ref_sink(probe);
    // READY makes the sink connect to the server without any stream; only an outright failure
    // counts as unreachable.
    const bool reachable = gst_element_set_state(probe, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    // Closing the connection waits on the sound server: never on the caller's (main) thread.
    startOnWorker(Pool::blocking, [probe] {
        // An element must be back in NULL before its last reference goes; the worker drops the one
        // taken above.
        gst_element_set_state(probe, GST_STATE_NULL);
        gst_object_unref(probe);
    });
    return reachable ? QStringLiteral("pulsesink") : QStringLiteral("autoaudiosink");
}

bool isMadeBy(GstElement *element, const char *factoryName)
{
    // The factory is borrowed, so nothing is unreferenced; a null element matches no name.
    GstElementFactory *factory = element ? gst_element_get_factory(element) : nullptr;
    return factory && qstrcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), factoryName) == 0;
}

bool autoSinkFoundNoOutput(GstElement *autoSink)
{
    if (!GST_IS_BIN(autoSink))
        return false;
    bool fake = false;
    GstIterator *it = gst_bin_iterate_elements(GST_BIN(autoSink));
    GValue value = G_VALUE_INIT;
    while (gst_iterator_next(it, &value) == GST_ITERATOR_OK) {
        fake = fake || isMadeBy(GST_ELEMENT(g_value_get_object(&value)), "fakesink");
        g_value_reset(&value);
    }
    g_value_unset(&value);
    gst_iterator_free(it);
    return fake;
}

SinkElements makeSink(const QString &description)
{
    SinkElements elements;
    GError *error = nullptr;
    elements.bin = gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &error);
    if (error)
        g_error_free(error);
    elements.sink = elements.bin;
    // A bin of one element: set the device on the element itself.
    if (elements.sink && GST_IS_BIN(elements.sink)) {
        GstIterator *it = gst_bin_iterate_sinks(GST_BIN(elements.sink));
        GValue value = G_VALUE_INIT;
        // The iterator's reference ends with the unset below: the pointer stays valid only as long
        // as the bin holds the element.
        if (gst_iterator_next(it, &value) == GST_ITERATOR_OK)
            elements.sink = GST_ELEMENT(g_value_get_object(&value));
        g_value_unset(&value);
        gst_iterator_free(it);
    }
    elements.autoSink = isMadeBy(elements.sink, "autoaudiosink") ? elements.sink : nullptr;
    return elements;
}

} // namespace lunavo::gst
