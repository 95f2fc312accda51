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
        none, // nothing the item follows
        failed, // `error`, `failure`
        outputMissing, // GStreamer found no output to play into: `error`, `failure`
        reachedEnd,
        prerolled,
        buffering, // `bufferingPercent`
        changed, // the duration or the pipeline's state changed
        seekability, // an HTTP answer said whether it offers byte ranges: `refusesRanges`
    };
    Kind kind = Kind::none;
    QString error;
    PlayerItemFailure failure = PlayerItemFailure::unplayable;
    int bufferingPercent = 100;
    bool refusesRanges = false;
};

// What an item's messages are read against: the elements of its pipeline they are told apart
// by (`autoSink` is set when GStreamer picks the output) and whether it plays a local file.
struct ItemBusContext {
    GstElement *pipeline = nullptr;
    GstElement *sink = nullptr;
    GstElement *autoSink = nullptr;
    bool localFile = false;
};

ItemBusEvent readBusMessage(GstMessage *message, const ItemBusContext &context);

// Whether an HTTP answer's headers offer byte ranges. An answer that does not cannot seek:
// asking it to would fail the whole item.
bool offersByteRanges(const GstStructure *responseHeaders);

} // namespace lunavo::gst
