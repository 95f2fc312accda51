#include "GstBusMessages.h"

#include "platform/GstOutput.h"

namespace lunavo::gst {

namespace {

bool isInSink(GstObject *source, GstElement *sink)
{
    return sink && source && (source == GST_OBJECT(sink) || gst_object_has_as_ancestor(source, GST_OBJECT(sink)));
}

ItemBusEvent eventOf(ItemBusEvent::Kind kind)
{
    ItemBusEvent event;
    event.kind = kind;
    return event;
}

ItemBusEvent failed(QString error, PlayerItemFailure failure, ItemBusEvent::Kind kind = ItemBusEvent::Kind::failed)
{
    ItemBusEvent event = eventOf(kind);
    event.error = std::move(error);
    event.failure = failure;
    return event;
}

ItemBusEvent readResponseHeaders(const GstStructure *structure)
{
    if (!structure || !gst_structure_has_name(structure, "http-headers"))
        return {};
    const GstStructure *headers = nullptr;
    if (!gst_structure_get(structure, "response-headers", GST_TYPE_STRUCTURE, &headers, nullptr) || !headers)
        return {};
    ItemBusEvent event = eventOf(ItemBusEvent::Kind::seekability);
    event.refusesRanges = !offersByteRanges(headers);
    gst_structure_free(const_cast<GstStructure *>(headers));
    return event;
}

} // namespace

bool offersByteRanges(const GstStructure *responseHeaders)
{
    bool ranges = false;
    for (int i = 0; i < gst_structure_n_fields(responseHeaders); ++i) {
        const char *name = gst_structure_nth_field_name(responseHeaders, i);
        if (g_ascii_strcasecmp(name, "Accept-Ranges") == 0 || g_ascii_strcasecmp(name, "Content-Range") == 0) {
            const GValue *value = gst_structure_get_value(responseHeaders, name);
            const char *text = G_VALUE_HOLDS_STRING(value) ? g_value_get_string(value) : nullptr;
            ranges = ranges || (text && g_ascii_strncasecmp(text, "none", 4) != 0);
        }
    }
    return ranges;
}

ItemBusEvent readBusMessage(GstMessage *message, const ItemElements &elements)
{
    using Kind = ItemBusEvent::Kind;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        if (isInSink(GST_MESSAGE_SRC(message), elements.sink))
            return failed(noSoundOutputMessage(), PlayerItemFailure::noSoundOutput);
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr); // the debug text carries the URL: never read
        QString text = error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("Playback failed.");
        if (error)
            g_error_free(error);
        return failed(std::move(text), PlayerItemFailure::stream);
    }
    case GST_MESSAGE_EOS:
        return eventOf(Kind::reachedEnd);
    case GST_MESSAGE_ASYNC_DONE:
        return eventOf(Kind::prerolled);
    case GST_MESSAGE_BUFFERING: {
        gint percent = 100;
        gst_message_parse_buffering(message, &percent);
        ItemBusEvent event = eventOf(Kind::buffering);
        event.bufferingPercent = percent;
        return event;
    }
    case GST_MESSAGE_DURATION_CHANGED:
        return eventOf(Kind::changed);
    case GST_MESSAGE_ELEMENT:
        return readResponseHeaders(gst_message_get_structure(message));
    case GST_MESSAGE_STATE_CHANGED:
        if (elements.pipeline && GST_MESSAGE_SRC(message) == GST_OBJECT(elements.pipeline))
            return eventOf(Kind::changed);
        if (elements.autoSink && GST_MESSAGE_SRC(message) == GST_OBJECT(elements.autoSink)) {
            GstState state = GST_STATE_NULL;
            gst_message_parse_state_changed(message, nullptr, &state, nullptr);
            if (state == GST_STATE_READY && autoSinkFoundNoOutput(elements.autoSink))
                return failed(noSoundOutputMessage(), PlayerItemFailure::noSoundOutput, Kind::outputMissing);
        }
        return {};
    default:
        return {};
    }
}

} // namespace lunavo::gst
