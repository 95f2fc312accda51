#include "AudioDevices.h"

#include <gst/gst.h>

#include <functional>

namespace lunavo {

namespace {

// Calls `visit` with every output device of the sound server; false when none could be read.
// Only PulseAudio's own provider is asked: its sink names are what pulsesink takes as its
// device, and a device monitor would mix in other providers (PipeWire's hides PulseAudio's
// altogether; ALSA's starts without a sound server and would make an unreadable list look
// like an empty one).
bool forEachSink(const std::function<void(GstDevice *, const QString &uid)> &visit)
{
    GstDeviceProvider *provider = gst_device_provider_factory_get_by_name("pulsedeviceprovider");
    if (!provider)
        return false;
    if (!gst_device_provider_start(provider)) {
        gst_object_unref(provider);
        return false;
    }
    GList *devices = gst_device_provider_get_devices(provider);
    for (GList *node = devices; node; node = node->next) {
        auto *device = GST_DEVICE(node->data);
        if (!gst_device_has_classes(device, "Audio/Sink"))
            continue;
        if (!g_object_class_find_property(G_OBJECT_GET_CLASS(device), "internal-name"))
            continue; // not a sink the player can be pointed at by name
        gchar *internalName = nullptr;
        g_object_get(device, "internal-name", &internalName, nullptr);
        if (internalName && *internalName)
            visit(device, QString::fromUtf8(internalName));
        g_free(internalName);
    }
    g_list_free_full(devices, gst_object_unref);
    gst_device_provider_stop(provider);
    gst_object_unref(provider);
    return true;
}

} // namespace

GstAudioDeviceList::GstAudioDeviceList()
{
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
}

std::optional<QList<AudioOutputDevice>> GstAudioDeviceList::loadOutputDevices()
{
    QList<AudioOutputDevice> list;
    const bool read = forEachSink([&](GstDevice *device, const QString &uid) {
        gchar *name = gst_device_get_display_name(device);
        if (name && *name)
            list.append({uid, QString::fromUtf8(name)});
        g_free(name);
    });
    if (!read)
        return std::nullopt;
    return list;
}

std::optional<QString> GstAudioDeviceList::defaultOutputDeviceUID()
{
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    std::optional<QString> result;
    forEachSink([&](GstDevice *device, const QString &uid) {
        GstStructure *properties = gst_device_get_properties(device);
        gboolean isDefault = FALSE;
        if (properties && gst_structure_get_boolean(properties, "is-default", &isDefault) && isDefault && !result)
            result = uid;
        if (properties)
            gst_structure_free(properties);
    });
    return result;
}

} // namespace lunavo
