#pragma once

#include "core/SettingsStore.h"
#include "platform/AudioDevices.h"

#include <QObject>
#include <memory>

namespace lunavo {

// Lists the output devices and keeps the chosen one in the settings, making sure the saved
// id always names a device that exists (none is the system's default output).
class AudioOutputManager : public QObject {
    Q_OBJECT
public:
    // Lists the sound server's sinks.
    explicit AudioOutputManager(SettingsStore &settingsStore, QObject *parent = nullptr);
    AudioOutputManager(SettingsStore &settingsStore, std::shared_ptr<AudioDeviceList> devices,
                       QObject *parent = nullptr);

    const QList<AudioOutputDevice> &availableOutputDevices() const { return m_availableOutputDevices; }
    const std::optional<QString> &selectedAudioOutputDeviceUID() const { return m_selectedAudioOutputDeviceUID; }

    void refreshAvailableOutputDevices();
    void selectAudioOutputDevice(std::optional<QString> uid);

    // Sorted by name, case-insensitive and locale-aware; equal names keep the given order.
    static QList<AudioOutputDevice> sortedByName(QList<AudioOutputDevice> devices);

Q_SIGNALS:
    void availableOutputDevicesChanged();
    void selectedAudioOutputDeviceUIDChanged();

private:
    void bindSettings();
    void setSelected(std::optional<QString> uid);
    void saveSelection(const std::optional<QString> &uid);

    SettingsStore &m_settingsStore;
    std::shared_ptr<AudioDeviceList> m_devices;
    QList<AudioOutputDevice> m_availableOutputDevices;
    std::optional<QString> m_selectedAudioOutputDeviceUID;
};

} // namespace lunavo
