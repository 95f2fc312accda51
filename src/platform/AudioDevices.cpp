#include "AudioDevices.h"

#include "GstStartup.h"
#include "core/Worker.h"

#include <gst/gst.h>

#include <QCoreApplication>
#include <QPointer>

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

// Main-thread state of the background reads; a read running on a worker holds it.
struct GstAudioDeviceList::Reads {
    std::optional<QList<AudioOutputDevice>> last;
    bool reading = false;
    bool readAgain = false; // asked for while a read ran, which may have begun before the change
    bool notifying = false;
    QPointer<QObject> context;
    std::function<void()> changed;

    static void start(const std::shared_ptr<Reads> &reads)
    {
        if (reads->notifying)
            return; // the observer is answered with the list just read
        if (reads->reading) {
            reads->readAgain = true;
            return;
        }
        reads->reading = true;
        startOnWorker(Pool::blocking, [reads] {
            std::optional<QList<AudioOutputDevice>> read = readOutputDevices();
            QCoreApplication *application = QCoreApplication::instance();
            if (!application)
                return;
            QMetaObject::invokeMethod(
                application,
                [reads, read = std::move(read)] {
                    reads->reading = false;
                    const bool differs = read != reads->last;
                    reads->last = read;
                    if (std::exchange(reads->readAgain, false))
                        start(reads);
                    if (differs && reads->context && reads->changed) {
                        reads->notifying = true;
                        reads->changed();
                        reads->notifying = false;
                    }
                },
                Qt::QueuedConnection);
        });
    }
};

GstAudioDeviceList::GstAudioDeviceList() : m_reads(std::make_shared<Reads>()) { startGstreamer(); }

std::optional<QList<AudioOutputDevice>> GstAudioDeviceList::loadOutputDevices()
{
    const std::optional<QList<AudioOutputDevice>> last = m_reads->last;
    Reads::start(m_reads);
    return last;
}

void GstAudioDeviceList::observeChanges(QObject *context, std::function<void()> changed)
{
    m_reads->context = context;
    m_reads->changed = std::move(changed);
}

std::optional<QList<AudioOutputDevice>> GstAudioDeviceList::readOutputDevices()
{
    if (!ensureGstreamer())
        return std::nullopt;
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
    if (!ensureGstreamer())
        return std::nullopt;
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
