#pragma once

#include "platform/GstStartup.h"

#include <gst/gst.h>

// A GStreamer device provider of the test's own that offers one output device without a sink
// name, as other sound-system providers do (ALSA's, PipeWire's). With `hidesPulseAudio` it
// hides PulseAudio's provider from device monitors, as PipeWire's provider does when it
// manages the sound cards. Registered once per process.
namespace lunavo::testing {

struct FakeOutputDevice {
    GstDevice parent;
};
struct FakeOutputDeviceClass {
    GstDeviceClass parentClass;
};
struct FakeDeviceProvider {
    GstDeviceProvider parent;
};
struct FakeDeviceProviderClass {
    GstDeviceProviderClass parentClass;
};

inline GType fakeOutputDeviceType()
{
    static const GType type
        = g_type_register_static_simple(GST_TYPE_DEVICE, "LunavoFakeOutputDevice", sizeof(FakeOutputDeviceClass),
                                        nullptr, sizeof(FakeOutputDevice), nullptr, GTypeFlags(0));
    return type;
}

inline bool &fakeProviderHidesPulseAudio()
{
    static bool hides = false;
    return hides;
}

inline GList *fakeProviderProbe(GstDeviceProvider *)
{
    GstCaps *caps = gst_caps_new_empty_simple("audio/x-raw");
    auto *device = GST_DEVICE(g_object_new(fakeOutputDeviceType(), "display-name", "Other Sound System Output",
                                           "device-class", "Audio/Sink", "caps", caps, nullptr));
    gst_caps_unref(caps);
    return g_list_append(nullptr, gst_object_ref_sink(device));
}

inline void fakeProviderClassInit(gpointer klass, gpointer)
{
    auto *providerClass = GST_DEVICE_PROVIDER_CLASS(klass);
    providerClass->probe = fakeProviderProbe;
    gst_device_provider_class_set_static_metadata(providerClass, "Fake output devices", "Sink/Audio",
                                                  "Output devices of another sound system", "Lunavo tests");
}

inline void fakeProviderInit(GTypeInstance *instance, gpointer)
{
    if (fakeProviderHidesPulseAudio())
        gst_device_provider_hide_provider(GST_DEVICE_PROVIDER(instance), "pulsedeviceprovider");
}

inline gboolean registerFakeProvider(GstPlugin *plugin)
{
    const GType type = g_type_register_static_simple(GST_TYPE_DEVICE_PROVIDER, "LunavoFakeDeviceProvider",
                                                     sizeof(FakeDeviceProviderClass), fakeProviderClassInit,
                                                     sizeof(FakeDeviceProvider), fakeProviderInit, GTypeFlags(0));
    return gst_device_provider_register(plugin, "lunavofakedeviceprovider", GST_RANK_PRIMARY, type);
}

// Adds the provider to GStreamer's registry of this process.
inline void installFakeDeviceProvider(bool hidesPulseAudio)
{
    lunavo::ensureGstreamer();
    fakeProviderHidesPulseAudio() = hidesPulseAudio;
    static const bool registered
        = gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "lunavofakedevices",
                                     "Output devices of another sound system", registerFakeProvider, "1.0", "LGPL",
                                     "lunavo", "lunavo", "https://127.0.0.1/");
    (void)registered;
}

} // namespace lunavo::testing
