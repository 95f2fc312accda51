#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace lunavo {

// One output device: `uid` is what the player accepts as its output device, `name` is
// for display.
struct AudioOutputDevice {
    QString uid;
    QString name;
    bool operator==(const AudioOutputDevice &) const = default;
};

// Stands for the system's list of audio output devices.
class AudioDeviceList {
public:
    virtual ~AudioDeviceList() = default;
    // The devices with output streams, in the order the system lists them; nullopt when
    // the list cannot be read at all (no sound server yet, for example).
    virtual std::optional<QList<AudioOutputDevice>> outputDevices() = 0;
};

// Sorts by name, ignoring case, under the user's locale; equal names keep their order.
void sortByName(QList<AudioOutputDevice> &devices);

} // namespace lunavo
