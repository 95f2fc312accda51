#pragma once

#include "AudioDeviceList.h"

namespace lunavo {

// The sound server's sinks, read through GStreamer's PulseAudio device provider (also
// served by PipeWire). uid = the sink's internal name, which pulsesink takes as `device`.
class GstAudioDeviceList final : public AudioDeviceList {
public:
    std::optional<QList<AudioOutputDevice>> outputDevices() override;
};

} // namespace lunavo
