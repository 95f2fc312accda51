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
    GstAudioDeviceList list;
    EXPECT_FALSE(list.loadOutputDevices().has_value());
    qunsetenv("PULSE_SERVER");
}
