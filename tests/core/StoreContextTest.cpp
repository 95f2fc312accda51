#include "core/StoreContext.h"
#include "fakes/StubMediaService.h"
#include "fakes/InMemoryKeyValueStore.h"
#include "support/Await.h"

#include <gtest/gtest.h>

using namespace lunavo;
using namespace Qt::StringLiterals;

namespace {
// Records the listened marks it receives.
class ListeningService : public lunavo::testing::StubMediaService {
public:
    QStringList calls;
    QCoro::Task<> markTrackListened(MediaTrack track) override
    {
        calls << u"markTrackListened "_s + track.reportingKey();
        co_return;
    }
};
} // namespace

TEST(StoreContext, HoldersSeeTheNewBackendAtOnce)
{
    lunavo::testing::InMemoryKeyValueStore defaults;
    auto settings = std::make_shared<SettingsStore>(defaults);
    auto first = std::make_shared<ListeningService>();
    StoreContext context(first, settings);
    EXPECT_EQ(&context.settingsStore(), settings.get());

    // A request that started on the first backend keeps it alive through its own copy.
    std::shared_ptr<MediaService> inFlight = context.mediaService();
    auto second = std::make_shared<ListeningService>();
    context.setMediaService(second);
    first.reset();
    EXPECT_EQ(context.mediaService().get(), second.get());
    MediaTrack track;
    track.id = u"7"_s;
    lunavo::testing::awaitTask(inFlight->playbackReporting()->markTrackListened(track));
    EXPECT_EQ(static_cast<ListeningService &>(*inFlight).calls, QStringList{u"markTrackListened 7"_s});
    EXPECT_TRUE(second->calls.isEmpty());
}
