/*
 * Checks how AudioOutputManager orders the output devices and keeps its selection in step with the
 * saved setting and the device list. The tests run a manager over a SettingsStore on an in-memory
 * store and a fake device list, and the saved uid is what both sides read and write. A saved
 * device missing from a readable list is cleared in the manager and in the settings, while an
 * unreadable list leaves both as they were.
 */
#include "core/SettingsStore.h"
#include "fakes/InMemoryKeyValueStore.h"
#include "playback/AudioOutputManager.h"

#include <gtest/gtest.h>

namespace lunavo::testing {
namespace {

class FakeDeviceList final : public AudioDeviceList {
public:
    std::optional<QList<AudioOutputDevice>> loadOutputDevices() override
    {
        ++loads;
        return devices;
    }
    // Empty stands for a list that can't be read. The default is out of order on purpose: a
    // case-sensitive sort would put "Speakers" before "speakers" and give sink-a, sink-c, sink-b.
    std::optional<QList<AudioOutputDevice>> devices
        = QList<AudioOutputDevice>{{"sink-b", "speakers"}, {"sink-a", "Headphones"}, {"sink-c", "Speakers"}};
    int loads = 0;
};

class AudioOutputManagerTest : public ::testing::Test {
protected:
    void save(std::optional<QString> uid)
    {
        settings.update([&](AppSettings &s) { s.playback.selectedAudioOutputDeviceUID = uid; });
    }
    std::optional<QString> saved() const { return settings.settings().playback.selectedAudioOutputDeviceUID; }

    InMemoryKeyValueStore defaults;
    SettingsStore settings{defaults};
    std::shared_ptr<FakeDeviceList> devices = std::make_shared<FakeDeviceList>();
};

TEST_F(AudioOutputManagerTest, ListIsSortedByNameIgnoringCaseAndKeepsTheOrderOfEqualNames)
{
    AudioOutputManager manager(settings, devices);
    QStringList uids;
    for (const auto &device : manager.availableOutputDevices())
        uids.append(device.uid);
    EXPECT_EQ(uids, (QStringList{"sink-a", "sink-b", "sink-c"}));
}

TEST_F(AudioOutputManagerTest, SavedDeviceIsValidatedAtStart)
{
    struct Case {
        const char *name;
        std::optional<QString> saved;
        bool listReadable;
        std::optional<QString> selected;
        std::optional<QString> savedAfter;
    };
    const Case cases[] = {
        {"present", "sink-c", true, "sink-c", "sink-c"},
        {"gone", "sink-x", true, std::nullopt, std::nullopt},
        {"list unreadable", "sink-x", false, "sink-x", "sink-x"},
        {"default", std::nullopt, true, std::nullopt, std::nullopt},
    };
    // The cases share one fixture, so the setting and the list are both put in place before the
    // manager is built, as its constructor does the check.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        save(c.saved);
        devices->devices
            = c.listReadable ? std::optional(QList<AudioOutputDevice>{{"sink-c", "Speakers"}}) : std::nullopt;
        AudioOutputManager manager(settings, devices);
        EXPECT_EQ(manager.selectedAudioOutputDeviceUID(), c.selected);
        EXPECT_EQ(saved(), c.savedAfter);
    }
}

TEST_F(AudioOutputManagerTest, SelectionIsPersistedOnlyWhenItChanges)
{
    AudioOutputManager manager(settings, devices);
    int writes = 0;
    // Connected after the manager is built, so a write made at its start would not count.
    QObject::connect(&settings, &SettingsStore::settingsChanged, [&] { ++writes; });
    manager.selectAudioOutputDevice("sink-b");
    EXPECT_EQ(saved(), "sink-b");
    EXPECT_EQ(writes, 1);
    manager.selectAudioOutputDevice("sink-b");
    EXPECT_EQ(writes, 1) << "the same device writes nothing";

    manager.selectAudioOutputDevice("not-listed");
    EXPECT_EQ(manager.selectedAudioOutputDeviceUID(), std::nullopt) << "an unknown id is the default";
    EXPECT_EQ(saved(), std::nullopt);
}

TEST_F(AudioOutputManagerTest, ChangedSavedDeviceReloadsTheList)
{
    AudioOutputManager manager(settings, devices);
    const int loads = devices->loads;
    save("sink-a"); // for instance another profile
    // The reload has happened by the time save returns; how many loads it takes is left open.
    EXPECT_GT(devices->loads, loads);
    EXPECT_EQ(manager.selectedAudioOutputDeviceUID(), "sink-a");
    const int afterSwitch = devices->loads;
    save("sink-a");
    EXPECT_EQ(devices->loads, afterSwitch) << "no reload without a change";

    // Swapping the fake's list tells the manager nothing, so the refresh is what makes it notice
    // that sink-a is gone.
    devices->devices = QList<AudioOutputDevice>{{"sink-b", "speakers"}};
    manager.refreshAvailableOutputDevices();
    EXPECT_EQ(manager.selectedAudioOutputDeviceUID(), std::nullopt) << "a vanished device falls back to the default";
    EXPECT_EQ(saved(), std::nullopt);
}

} // namespace
} // namespace lunavo::testing
