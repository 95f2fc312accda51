#pragma once

#include <QString>
#include <gst/gst.h>

// The sound output of an item's pipeline: which sink to build, the element inside it that
// takes a device, and whether GStreamer found any output at all. Internal to the platform
// library.
namespace lunavo::gst {

const QString &noSoundOutputMessage();

// The desktop's sound server (pulsesink) when it answers, else whatever GStreamer picks
// (autoaudiosink). Asked again for every item: a sound server that starts later is used
// from then on.
QString sinkDescriptionForDesktop();

bool isMadeBy(GstElement *element, const char *factoryName);

// autoaudiosink settles for a fakesink when no output opens: GStreamer then plays into nothing.
bool autoSinkFoundNoOutput(GstElement *autoSink);

// An output built from an element description. `bin` goes to the pipeline (floating until
// it takes it); `sink` is the element that takes a device (inside a bin of one element);
// `autoSink` is set when GStreamer picks the output.
struct SinkElements {
    GstElement *bin = nullptr;
    GstElement *sink = nullptr;
    GstElement *autoSink = nullptr;
};
SinkElements makeSink(const QString &description);

} // namespace lunavo::gst
