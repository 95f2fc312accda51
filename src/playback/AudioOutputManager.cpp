#include "AudioOutputManager.h"

#include <QCollator>
#include <algorithm>

namespace lunavo {

namespace {
bool contains(const QList<AudioOutputDevice> &devices, const std::optional<QString> &uid)
{
    return uid
        && std::any_of(devices.begin(), devices.end(), [&](const AudioOutputDevice &d) { return d.uid == *uid; });
}
} // namespace

AudioOutputManager::AudioOutputManager(SettingsStore &settingsStore, QObject *parent)
    : AudioOutputManager(settingsStore, std::make_shared<GstAudioDeviceList>(), parent)
{
}

AudioOutputManager::AudioOutputManager(SettingsStore &settingsStore, std::shared_ptr<AudioDeviceList> devices,
                                       QObject *parent)
    : QObject(parent), m_settingsStore(settingsStore), m_devices(std::move(devices)),
      m_selectedAudioOutputDeviceUID(settingsStore.settings().playback.selectedAudioOutputDeviceUID)
{
    bindSettings();
    // A list read in the background answers later: the newer list is checked like any other.
    m_devices->observeChanges(this, [this] { refreshAvailableOutputDevices(); });
    refreshAvailableOutputDevices();
}

QList<AudioOutputDevice> AudioOutputManager::sortedByName(QList<AudioOutputDevice> devices)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(devices.begin(), devices.end(), [&](const AudioOutputDevice &a, const AudioOutputDevice &b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return devices;
}

void AudioOutputManager::bindSettings()
{
    auto previous = std::make_shared<std::optional<std::optional<QString>>>();
    m_settingsStore.observe(this, [this, previous](const AppSettings &settings) {
        const auto uid = settings.playback.selectedAudioOutputDeviceUID;
        if (*previous && **previous == uid)
            return;
        *previous = uid;
        refreshAvailableOutputDevices();
    });
}

void AudioOutputManager::refreshAvailableOutputDevices()
{
    const auto loaded = m_devices->loadOutputDevices();
    m_availableOutputDevices = sortedByName(loaded.value_or(QList<AudioOutputDevice>()));
    Q_EMIT availableOutputDevicesChanged();
    const auto saved = m_settingsStore.settings().playback.selectedAudioOutputDeviceUID;
    if (!loaded) {
        // The list could not be read (no sound server yet): keep the saved device.
        setSelected(saved);
        return;
    }
    const std::optional<QString> valid = contains(m_availableOutputDevices, saved) ? saved : std::nullopt;
    setSelected(valid);
    if (saved != valid)
        saveSelection(valid);
}

void AudioOutputManager::selectAudioOutputDevice(std::optional<QString> uid)
{
    const std::optional<QString> valid = contains(m_availableOutputDevices, uid) ? uid : std::nullopt;
    if (valid == m_selectedAudioOutputDeviceUID)
        return;
    setSelected(valid);
    saveSelection(valid);
}

void AudioOutputManager::setSelected(std::optional<QString> uid)
{
    if (uid == m_selectedAudioOutputDeviceUID)
        return;
    m_selectedAudioOutputDeviceUID = std::move(uid);
    Q_EMIT selectedAudioOutputDeviceUIDChanged();
}

void AudioOutputManager::saveSelection(const std::optional<QString> &uid)
{
    m_settingsStore.update([uid](AppSettings &settings) { settings.playback.selectedAudioOutputDeviceUID = uid; });
}

} // namespace lunavo
