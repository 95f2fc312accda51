#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace lunavo {

// One output device: `uid` is what the player takes as its output device.
struct AudioOutputDevice {
    QString uid;
    QString name;
    bool operator==(const AudioOutputDevice &) const = default;
};

// The system's audio output devices.
class AudioDeviceList {
public:
    virtual ~AudioDeviceList() = default;
    // The devices with an output, in the system's order; none when the list cannot be read
    // at all (no sound server yet).
    virtual std::optional<QList<AudioOutputDevice>> loadOutputDevices() = 0;
    // A list read in the background calls `changed` (on the main thread, while `context`
    // lives) when a newer read gives another list than the one last answered.
    virtual void observeChanges(QObject *context, std::function<void()> changed)
    {
        Q_UNUSED(context);
        Q_UNUSED(changed);
    }
};

// The sinks ("Audio/Sink") of the sound server, through GStreamer's PulseAudio device
// provider (PipeWire answers it too): uid = the sink's internal name, name = its display name.
//
// Reading them waits on the sound server (and on GStreamer's start), so the main thread never
// does: loadOutputDevices() answers with the list as last read (none before the first read)
// and starts a new read on a worker, whose result comes back through observeChanges.
class GstAudioDeviceList final : public AudioDeviceList {
public:
    GstAudioDeviceList();
    std::optional<QList<AudioOutputDevice>> loadOutputDevices() override;
    void observeChanges(QObject *context, std::function<void()> changed) override;

    // Reads the sinks now, waiting on the sound server: for worker threads.
    static std::optional<QList<AudioOutputDevice>> readOutputDevices();
    // The uid of the server's default sink, when it can be read. Waits on the sound server.
    static std::optional<QString> defaultOutputDeviceUID();

private:
    struct Reads;
    std::shared_ptr<Reads> m_reads;
};

} // namespace lunavo
