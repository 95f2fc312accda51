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

// A network stream whose server was not reached, or that answered "not now", may play
// later; one that answered otherwise, a local file that is missing, and anything that was
// read and is no audio or damaged will not. `httpStatus` 0: no answer.
PlayerItemFailure failureOf(bool localFile, bool resourceError, guint httpStatus)
{
    if (localFile || !resourceError)
        return PlayerItemFailure::unplayable;
    switch (httpStatus) {
    case 0: // no answer at all
    case 408: // request time-out
    case 429: // too many requests
    case 502: // bad gateway: the server behind a proxy is gone
    case 503: // unavailable
    case 504: // gateway time-out
        return PlayerItemFailure::connection;
    default: return PlayerItemFailure::unplayable;
    }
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

ItemBusEvent readBusMessage(GstMessage *message, const ItemBusContext &context)
{
    using Kind = ItemBusEvent::Kind;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        if (isInSink(GST_MESSAGE_SRC(message), context.sink))
            return failed(noSoundOutputMessage(), PlayerItemFailure::noSoundOutput);
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr); // the debug text carries the URL: never read
        const GstStructure *details = nullptr;
        gst_message_parse_error_details(message, &details);
        guint httpStatus = 0;
        // Below 100 the "status" is the HTTP library's own code for a transport failure.
        if (!details || !gst_structure_get_uint(details, "http-status-code", &httpStatus) || httpStatus < 100)
            httpStatus = 0;
        const bool resourceError = error && error->domain == GST_RESOURCE_ERROR;
        // The reason phrase is the server's own text: the status code is told instead.
        QString text = httpStatus     ? QStringLiteral("The server answered HTTP %1.").arg(httpStatus)
            : error && error->message ? QString::fromUtf8(error->message)
                                      : QStringLiteral("Playback failed.");
        if (error)
            g_error_free(error);
        return failed(std::move(text), failureOf(context.localFile, resourceError, httpStatus));
    }
    case GST_MESSAGE_EOS: return eventOf(Kind::reachedEnd);
    case GST_MESSAGE_ASYNC_DONE: return eventOf(Kind::prerolled);
    case GST_MESSAGE_BUFFERING: {
        gint percent = 100;
        gst_message_parse_buffering(message, &percent);
        ItemBusEvent event = eventOf(Kind::buffering);
        event.bufferingPercent = percent;
        return event;
    }
    case GST_MESSAGE_DURATION_CHANGED: return eventOf(Kind::changed);
    case GST_MESSAGE_ELEMENT: return readResponseHeaders(gst_message_get_structure(message));
    case GST_MESSAGE_STATE_CHANGED:
        if (context.pipeline && GST_MESSAGE_SRC(message) == GST_OBJECT(context.pipeline))
            return eventOf(Kind::changed);
        if (context.autoSink && GST_MESSAGE_SRC(message) == GST_OBJECT(context.autoSink)) {
            GstState state = GST_STATE_NULL;
            gst_message_parse_state_changed(message, nullptr, &state, nullptr);
            if (state == GST_STATE_READY && autoSinkFoundNoOutput(context.autoSink))
                return failed(noSoundOutputMessage(), PlayerItemFailure::noSoundOutput, Kind::outputMissing);
        }
        return {};
    default: return {};
    }
}

} // namespace lunavo::gst
