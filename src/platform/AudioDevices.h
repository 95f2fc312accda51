#pragma once

#include <QList>
#include <QString>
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
};

// The sinks ("Audio/Sink") of the sound server, through GStreamer's PulseAudio device
// provider (PipeWire answers it too): uid = the sink's internal name, name = its display name.
class GstAudioDeviceList final : public AudioDeviceList {
public:
    GstAudioDeviceList();
    std::optional<QList<AudioOutputDevice>> loadOutputDevices() override;
    // The uid of the server's default sink, when it can be read.
    static std::optional<QString> defaultOutputDeviceUID();
};

} // namespace lunavo
