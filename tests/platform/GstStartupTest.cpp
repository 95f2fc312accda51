// GStreamer starts on a thread of its own. This program is a process of its own, so nothing has
// started GStreamer before the case below begins.
#include "fakes/TestAudio.h"
#include "fakes/WaitUntil.h"
#include "platform/GstMediaPlatform.h"
#include "platform/GstStartup.h"

#include <gtest/gtest.h>

using namespace lunavo;
using namespace Qt::StringLiterals;

namespace {

// A player asked to play, and a volume and an output device set, before GStreamer is up: the
// item builds its pipeline once it is and plays to its end.
TEST(GstStartup, AnItemAskedToPlayBeforeGStreamerIsUpPlaysOnceItIs)
{
    lunavo::testing::TestAudio audio;
    const QString path = audio.make(u"tone.wav"_s, 0.5);
    ASSERT_FALSE(path.isEmpty()) << "could not generate the file";

    ASSERT_FALSE(isGstreamerReady());
    GstMediaPlatform platform(Clock::system(), u"fakesink sync=true"_s);
    auto item = platform.makeItem(QUrl::fromLocalFile(path));
    auto player = platform.makePlayer(item, 0.5f);
    player->setAudioOutputDeviceUID(u"some-sink"_s); // a fakesink has no device: nothing to apply
    bool ended = false;
    QObject::connect(item.get(), &PlayerItem::didPlayToEndTime, [&] { ended = true; });
    player->play();
    // Nothing was waited for: the main thread learns that GStreamer is up from its event loop.
    EXPECT_FALSE(isGstreamerReady());
    EXPECT_EQ(item->status(), PlayerItemStatus::unknown);
    // Others waiting meanwhile are called once it is up, unless they are gone by then.
    int waiting = 0;
    int gone = 0;
    QObject waiter;
    auto leaving = std::make_unique<QObject>();
    whenGstreamerReady(&waiter, [&] { ++waiting; });
    whenGstreamerReady(leaving.get(), [&] { ++gone; });
    leaving.reset();

    ASSERT_TRUE(lunavo::testing::waitUntil([&] { return ended; }, 20000));
    EXPECT_TRUE(isGstreamerReady());
    EXPECT_EQ(waiting, 1);
    EXPECT_EQ(gone, 0);
    whenGstreamerReady(&waiter, [&] { ++waiting; });
    EXPECT_EQ(waiting, 2) << "once up, a caller is called at once";
    EXPECT_EQ(item->status(), PlayerItemStatus::readyToPlay);
    EXPECT_NEAR(item->durationSeconds(), 0.5, 0.05);
}

} // namespace
