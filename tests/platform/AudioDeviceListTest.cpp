#include "fakes/FakeDeviceProvider.h"
#include "platform/AudioDevices.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace Qt::StringLiterals;

// No sound server at all (as at login before it starts): the list cannot be read, which is
// not the same as an empty list, so a saved device is not dropped.
TEST(GstAudioDeviceList, WithoutASoundServerTheListCannotBeRead)
{
    QTemporaryDir empty;
    qputenv("PULSE_SERVER", ("unix:" + empty.filePath(u"nobody-here"_s)).toUtf8());
    EXPECT_FALSE(GstAudioDeviceList::readOutputDevices().has_value());
    // Another sound system's provider that answers without a server (as ALSA's does) does
    // not turn the unreadable list into an empty one.
    lunavo::testing::installFakeDeviceProvider(false);
    EXPECT_FALSE(GstAudioDeviceList::readOutputDevices().has_value());
    qunsetenv("PULSE_SERVER");
}
