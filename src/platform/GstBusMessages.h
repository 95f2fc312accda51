#pragma once

#include "platform/MediaPlayer.h"

#include <QString>
#include <gst/gst.h>

// What a message on the bus of an item's pipeline means to the item, read apart from the
// item so that the item only acts on the result. Error texts are the error's own message or
// a fixed text, never a debug string (those carry the URL). Internal to the platform library.
namespace lunavo::gst {

struct ItemBusEvent {
    enum class Kind {
        none,          // nothing the item follows
        failed,        // `error`, `failure`
        outputMissing, // GStreamer found no output to play into: `error`, `failure`
        reachedEnd,
        prerolled,
        buffering,     // `bufferingPercent`
        changed,       // the duration or the pipeline's state changed
        seekability,   // an HTTP answer said whether it offers byte ranges: `refusesRanges`
    };
    Kind kind = Kind::none;
    QString error;
    PlayerItemFailure failure = PlayerItemFailure::stream;
    int bufferingPercent = 100;
    bool refusesRanges = false;
};

// The elements of an item's pipeline that its messages are told apart by; `autoSink` is
// set when GStreamer picks the output.
struct ItemElements {
    GstElement *pipeline = nullptr;
    GstElement *sink = nullptr;
    GstElement *autoSink = nullptr;
};

ItemBusEvent readBusMessage(GstMessage *message, const ItemElements &elements);

// Whether an HTTP answer's headers offer byte ranges. An answer that does not cannot seek:
// asking it to would fail the whole item.
bool offersByteRanges(const GstStructure *responseHeaders);

} // namespace lunavo::gst
