#include "EngineTestSupport.h"
#include "PrivateCacheHome.h"
#include "fakes/FakeNowPlayingCenter.h"
#include "playback/NowPlayingPublisher.h"

#include <QFile>
#include <QTemporaryDir>

namespace lunavo::testing {
namespace {

// What the engine shows, as the test sets it, and the requests handed on, in order.
struct RecordingNowPlayingSource : NowPlayingPublisher::Source {
    NowPlayingSnapshot nowPlayingSnapshot() const override { return now; }
    void remoteRequested(RemoteRequest request, double positionSeconds) override
    {
        requests.append({request, positionSeconds});
    }

    NowPlayingSnapshot now;
    QList<std::pair<RemoteRequest, double>> requests;
};

// The publisher over the fake center, reading a snapshot the test sets as the engine would.
class NowPlayingPublisherTest : public ::testing::Test, public RecordingNowPlayingSource {
protected:
    NowPlayingPublisherTest()
    {
        now.metadata.trackName = QStringLiteral("Song");
        now.metadata.albumName = QStringLiteral("Album");
        now.metadata.albumArtist = QStringLiteral("Band");
    }

    PrivateCacheHome cache;
    LogCapture log;
    std::shared_ptr<FakeNowPlayingCenter> center = std::make_shared<FakeNowPlayingCenter>();
    NowPlayingPublisher publisher{center, *this};
};

TEST_F(NowPlayingPublisherTest, InformationAndStateFollowTheLiveSnapshot)
{
    struct Case {
        const char *name;
        PlaybackState state;
        double duration;
        NowPlayingPlaybackState shown;
        double rate;
        std::optional<double> shownDuration;
    };
    const Case cases[] = {
        {"playing", PlaybackState::playing, 200, NowPlayingPlaybackState::playing, 1.0, 200.0},
        {"buffering shows as playing, not moving", PlaybackState::buffering, 200, NowPlayingPlaybackState::playing, 0.0,
         200.0},
        {"paused, no length yet", PlaybackState::paused, 0, NowPlayingPlaybackState::paused, 0.0, std::nullopt},
        {"stopped", PlaybackState::stopped, 200, NowPlayingPlaybackState::stopped, 0.0, 200.0},
    };
    MediaTrack track = makeTrack("7");
    publisher.trackChanged(track);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        now.state = c.state;
        now.duration = c.duration;
        now.position = 42;
        now.canSeek = c.duration > 0;
        publisher.refresh();
        ASSERT_TRUE(center->info);
        EXPECT_EQ(center->info->trackID, "7");
        EXPECT_EQ(center->info->title, "Song");
        EXPECT_EQ(center->info->artist, "Band") << "the album artist stands in for a missing track artist";
        EXPECT_EQ(center->info->elapsedSeconds, 42);
        EXPECT_EQ(center->info->durationSeconds, c.shownDuration);
        EXPECT_EQ(center->info->playbackRate, c.rate);
        EXPECT_EQ(center->info->canSeek, c.duration > 0);
        EXPECT_EQ(center->state, c.shown);
    }

    publisher.notifySeeked(12.5);
    EXPECT_EQ(center->seeked, std::vector<double>{12.5});

    // Placeholder metadata (nothing to show) clears the center.
    now.metadata = TrackMetadata::placeholder();
    publisher.refresh();
    EXPECT_FALSE(center->info);
    EXPECT_EQ(center->state, NowPlayingPlaybackState::stopped);
}

TEST_F(NowPlayingPublisherTest, ArtworkFileIsKeptUntilTheTrackChangesOrIsCleared)
{
    QTemporaryDir dir;
    const QString png = dir.filePath("cover.png");
    {
        QFile file(png);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, 'x'));
    }
    MediaTrack track = makeTrack("7");
    track.artworkURL = QUrl::fromLocalFile(png);
    publisher.trackChanged(track);
    waitUntilIdle();
    ASSERT_TRUE(publisher.artwork());
    EXPECT_EQ(center->info->artworkFile, publisher.artwork()) << "published once fetched";
    EXPECT_NE(publisher.artwork()->toLocalFile(), png) << "a private copy, not the source";

    publisher.trackChanged(makeTrack("8")); // no artwork
    EXPECT_FALSE(publisher.artwork());
    EXPECT_FALSE(center->info->artworkFile);

    publisher.trackChanged(track);
    waitUntilIdle();
    ASSERT_TRUE(publisher.artwork());
    publisher.clear();
    EXPECT_FALSE(publisher.artwork());
    EXPECT_FALSE(center->info);
}

// The desktop moves a playing position on by itself and was told nothing moves while buffering:
// when buffering ends it hears the position as a seek, read once the engine's turn is over (the
// tick that ends buffering publishes its position after the new state).
TEST_F(NowPlayingPublisherTest, EndOfBufferingIsAnnouncedWithThePositionOfTheTurnsEnd)
{
    using S = PlaybackState;
    struct Case {
        const char *name;
        QList<std::optional<PlaybackState>> states; // refreshed in turn; none clears
        std::vector<double> seeked;
    };
    const Case cases[] = {
        {"buffering ends in playing", {S::buffering, S::playing}, {12}},
        {"buffering ends in a pause", {S::buffering, S::paused}, {12}},
        {"buffering ends in a stop", {S::buffering, S::stopped}, {}},
        {"buffering again before the turn ends", {S::buffering, S::playing, S::buffering}, {}},
        {"buffering goes on", {S::buffering, S::buffering}, {}},
        {"cleared", {S::buffering, std::nullopt}, {}},
        {"no buffering", {S::playing, S::paused, S::playing}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        publisher.clear();
        now.state = PlaybackState::stopped;
        now.position = 10;
        publisher.trackChanged(makeTrack("7"));
        for (const auto &state : c.states) {
            if (state) {
                now.state = *state;
                publisher.refresh();
            } else {
                publisher.clear();
            }
        }
        now.position = 12;
        publisher.refresh();
        center->seeked.clear();
        waitUntilIdle();
        EXPECT_EQ(center->seeked, c.seeked);
    }
}

// A command is mapped when it is delivered, over the state shown then: a Play that arrives
// after playback started asks for nothing.
TEST_F(NowPlayingPublisherTest, CommandsAreHandedOnAsRequestsOverTheStateAtDelivery)
{
    now.state = PlaybackState::paused;
    center->send(RemoteCommand::play);
    center->send(RemoteCommand::changePlaybackPosition, 61.5);
    EXPECT_TRUE(requests.isEmpty()) << "handed on later, not inside the sender's call";
    now.state = PlaybackState::playing;
    center->send(RemoteCommand::pause);
    waitUntilIdle();
    EXPECT_EQ(requests,
              (QList<std::pair<RemoteRequest, double>>{{RemoteRequest::seek, 61.5},
                                                       {RemoteRequest::togglePlayback, 0}}));
}

TEST(NowPlayingPublisherWithoutCenter, PublishesNothingAndKeepsWorking)
{
    RecordingNowPlayingSource source;
    source.now.metadata.trackName = QStringLiteral("Song");
    NowPlayingPublisher publisher(nullptr, source);
    EXPECT_EQ(publisher.center(), nullptr);
    publisher.trackChanged(makeTrack("1"));
    publisher.refresh();
    publisher.notifySeeked(3);
    publisher.clear();
    EXPECT_FALSE(publisher.artwork());
}

// Play and Pause from the desktop only ask for the toggle when it changes something; a
// buffering track counts as playing.
TEST(RemoteRequestTest, CommandsMapToWhatTheyAskOfTheQueue)
{
    using R = RemoteRequest;
    using S = PlaybackState;
    struct Case {
        RemoteCommand command;
        PlaybackState state;
        std::optional<RemoteRequest> request;
    };
    const Case cases[] = {
        {RemoteCommand::play, S::paused, R::togglePlayback},
        {RemoteCommand::play, S::stopped, R::togglePlayback},
        {RemoteCommand::play, S::playing, std::nullopt},
        {RemoteCommand::play, S::buffering, std::nullopt},
        {RemoteCommand::pause, S::playing, R::togglePlayback},
        {RemoteCommand::pause, S::buffering, R::togglePlayback},
        {RemoteCommand::pause, S::paused, std::nullopt},
        {RemoteCommand::pause, S::stopped, std::nullopt},
        {RemoteCommand::togglePlayPause, S::paused, R::togglePlayback},
        {RemoteCommand::togglePlayPause, S::playing, R::togglePlayback},
        {RemoteCommand::nextTrack, S::stopped, R::nextTrack},
        {RemoteCommand::previousTrack, S::playing, R::previousTrack},
        {RemoteCommand::changePlaybackPosition, S::paused, R::seek},
        {RemoteCommand::changeVolume, S::stopped, R::volume},
        {RemoteCommand::changeVolume, S::playing, R::volume},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "command " << int(c.command) << ", state " << int(c.state));
        EXPECT_EQ(remoteRequest(c.command, c.state), c.request);
    }
}

} // namespace
} // namespace lunavo::testing
