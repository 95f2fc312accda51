/*
 * Takes one snapshot of the sound server's sinks per call, keeping no provider between calls. A
 * provider that is missing or won't start gives nullopt; one that starts without a usable sink
 * gives an empty list. Sorting is left to a separate function.
 */
#include <gst/gst.h>

#include "GstAudioDeviceList.h"

#include <QCollator>

namespace lunavo {

void sortByName(QList<AudioOutputDevice> &devices)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(devices.begin(), devices.end(), [&](const AudioOutputDevice &a, const AudioOutputDevice &b) {
        return collator.compare(a.name, b.name) < 0;
    });
}

namespace {
// Takes ownership of `text` and frees it; null becomes an empty string, which callers treat as
// missing.
QString takeString(gchar *text)
{
    QString value = text ? QString::fromUtf8(text) : QString();
    g_free(text);
    return value;
}

// The sink's internal name, as pulsesink's `device` wants it.
QString internalName(GstDevice *device)
{
    // Checked first because g_object_get warns about a property the class lacks.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(device), "internal-name")) {
        gchar *name = nullptr;
        g_object_get(device, "internal-name", &name, nullptr);
        return takeString(name);
    }
    return {};
}
} // namespace

std::optional<QList<AudioOutputDevice>> GstAudioDeviceList::outputDevices()
{
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    GstDeviceProvider *provider = gst_device_provider_factory_get_by_name("pulsedeviceprovider");
    if (!provider)
        return std::nullopt;
    // Starting fails when no sound server answers: the list cannot be read.
    if (!gst_device_provider_start(provider)) {
        gst_object_unref(provider);
        return std::nullopt;
    }
    QList<AudioOutputDevice> devices;
    GList *list = gst_device_provider_get_devices(provider);
    for (GList *item = list; item; item = item->next) {
        GstDevice *device = GST_DEVICE(item->data);
        if (!gst_device_has_classes(device, "Audio/Sink"))
            continue;
        const QString uid = internalName(device);
        const QString name = takeString(gst_device_get_display_name(device));
        // A sink lacking either text is dropped, since it could not be selected or shown.
        if (uid.isEmpty() || name.isEmpty())
            continue;
        devices.append({uid, name});
    }
    // The list owns a reference to each device, so skipped ones are released here too.
    g_list_free_full(list, gst_object_unref);
    gst_device_provider_stop(provider);
    gst_object_unref(provider);
    return devices;
}

} // namespace lunavo
