#include "EngineTestSupport.h"
#include "fakes/StubMediaService.h"
#include "playback/TimelineTracker.h"

#include <QCoroSignal>

namespace lunavo::testing {
namespace {

// Stands for the local-file backend, which reports nothing.
class LocalBackend : public StubMediaService {
    Q_OBJECT
public:
    ActiveMediaSource mediaSource() const override { return ActiveMediaSource::local; }
    PlaybackReporting *playbackReporting() override { return nullptr; }
};

// Records every report and mark; can fail them or hold reports until released.
class RecordingService : public StubMediaService {
    Q_OBJECT
public:
    struct Report {
        QString ratingKey;
        std::optional<qint64> playQueueID;
        PlaybackState state;
        qint64 positionMs;
        qint64 durationMs;
        bool operator==(const Report &) const = default;
    };

    ServerPlayQueue *serverPlayQueue() override { return serverQueues ? this : nullptr; }
    QCoro::Task<> reportPlaybackTimeline(MediaTrack track, std::optional<qint64> playQueueID, PlaybackState state,
                                         qint64 positionMs, qint64 durationMs) override
    {
        started.append(state);
        if (holdReports) {
            auto release = qCoro(this, &RecordingService::released);
            co_await release;
        }
        if (failReports)
            throw NetworkError(NetworkError::Code::timedOut);
        if (failReportsOddly)
            throw 42; // not a std::exception
        reports.append({track.reportingKey(), playQueueID, state, positionMs, durationMs});
        if (alsoRecordTo)
            alsoRecordTo->append(state);
    }
    QCoro::Task<> markTrackListened(MediaTrack track) override
    {
        ++markAttempts;
        if (failMarks)
            throw NetworkError(NetworkError::Code::timedOut);
        if (failMarksOddly)
            throw 42; // not a std::exception
        marks.append(track.reportingKey());
        co_return;
    }
    QList<PlaybackState> states() const
    {
        QList<PlaybackState> result;
        for (const Report &report : reports)
            result.append(report.state);
        return result;
    }

    bool serverQueues = false;
    bool holdReports = false;
    bool failReports = false;
    bool failReportsOddly = false;
    bool failMarks = false;
    bool failMarksOddly = false;
    QList<PlaybackState> started;
    // Where the states sent are copied to as well, to be read after this backend is gone.
    QList<PlaybackState> *alsoRecordTo = nullptr;
    QList<Report> reports;
    QStringList marks;
    int markAttempts = 0;

Q_SIGNALS:
    void released();
};

using S = PlaybackState;

// The play queue as the timeline reports see it.
struct FixedQueue {
    std::optional<qint64> id;
};

// The tracker reads the engine's position and length and the queue's id, and follows each
// track the engine is about to play, as the application wires it.
class TrackerTest : public EngineFixture, public TimelineTracker::Playhead {
protected:
    TrackerTest()
    {
        context.setMediaService(service);
        delegate.onWillPlayTrack = [this](const MediaTrack &track) { tracker.beginTracking(track); };
        queue.id = 41;
    }
    void at(double seconds) { tick(seconds); }

    double playbackPosition() const override { return engine.playbackPosition(); }
    double playbackDuration() const override { return engine.playbackDuration(); }
    std::optional<qint64> serverPlayQueueID() const override { return queue.id; }

    std::shared_ptr<RecordingService> service = std::make_shared<RecordingService>();
    TimelineTracker tracker{context, *this, clock};
    FixedQueue queue;
};

TEST_F(TrackerTest, ReportsAtOnceThenEveryTenSecondsWhilePlaying)
{
    playReady(makeTrack("a", 200000));
    EXPECT_TRUE(service->reports.isEmpty()) << "nothing before the first state change";
    tracker.playbackStateDidChange(S::playing);
    waitUntilIdle();
    ASSERT_EQ(service->reports.size(), 1);
    EXPECT_EQ(service->reports.first(), (RecordingService::Report{"a", std::nullopt, S::playing, 0, 200000}));
    at(12.3456);
    advance(9999);
    EXPECT_EQ(service->reports.size(), 1);
    advance(1);
    EXPECT_EQ(service->reports.size(), 2);
    EXPECT_EQ(service->reports.last().positionMs, 12346);
    advance(10000);
    EXPECT_EQ(service->states(), (QList<S>{S::playing, S::playing, S::playing}));

    tracker.playbackStateDidChange(S::paused);
    advance(30000);
    EXPECT_EQ(service->states().last(), S::paused);
    EXPECT_EQ(service->reports.size(), 4) << "no periodic report while paused";

    advance(3000);
    tracker.playbackStateDidChange(S::playing);
    advance(9999);
    EXPECT_EQ(service->reports.size(), 5);
    advance(1);
    EXPECT_EQ(service->reports.size(), 6) << "the rhythm restarts from the resume";

    tracker.playbackStateDidChange(S::buffering);
    advance(60000);
    EXPECT_EQ(service->reports.size(), 6) << "buffering reports nothing and stops the rhythm";
}

TEST_F(TrackerTest, ReportsKeepTheirOrderAndTheirBackend)
{
    playReady(makeTrack("a", 200000));
    service->holdReports = true;
    tracker.playbackStateDidChange(S::playing);
    tracker.playbackStateDidChange(S::paused);
    waitUntilIdle();
    EXPECT_EQ(service->started, QList<S>{S::playing}) << "the second report waits for the first";

    // The source changes while both reports are under way: they still go to the old backend.
    auto next = std::make_shared<RecordingService>();
    context.setMediaService(next);
    service->holdReports = false;
    Q_EMIT service->released();
    waitUntilIdle();
    EXPECT_EQ(service->states(), (QList<S>{S::playing, S::paused}));
    EXPECT_TRUE(next->reports.isEmpty());
}

TEST_F(TrackerTest, FailedReportIsLoggedAndNotRepeated)
{
    playReady(makeTrack("a", 200000));
    for (bool *failure : {&service->failReports, &service->failReportsOddly}) {
        LogCapture::clear();
        service->reports.clear();
        *failure = true;
        tracker.playbackStateDidChange(S::paused);
        waitUntilIdle();
        EXPECT_EQ(LogCapture::matching("Timeline update failed for Title a: ").size(), 1);
        *failure = false;
        tracker.playbackStateDidChange(S::playing);
        waitUntilIdle();
        EXPECT_EQ(service->states(), QList<S>{S::playing}) << "later reports still go out";
    }
}

TEST_F(TrackerTest, PlayQueueIdOnlyWithServerQueues)
{
    for (const bool serverQueues : {true, false}) {
        service->serverQueues = serverQueues;
        playReady(makeTrack(serverQueues ? "a" : "b", 200000));
        tracker.playbackStateDidChange(S::paused);
        waitUntilIdle();
        EXPECT_EQ(service->reports.last().playQueueID, serverQueues ? std::optional(41) : std::nullopt);
    }
}

TEST_F(TrackerTest, ListenedAtTheThresholdOnce)
{
    playReady(makeTrack("a", 200000));
    at(179.9);
    tracker.markTrackedTrackListenedIfNeeded(false);
    at(180);
    tracker.markTrackedTrackListenedIfNeeded(false);
    waitUntilIdle();
    EXPECT_EQ(service->marks, QStringList{"a"});
    EXPECT_EQ(LogCapture::matching("Marked Title a listened at 90%").size(), 1);
    at(20);
    at(190);
    tracker.markTrackedTrackListenedIfNeeded(false);
    tracker.markTrackedTrackListenedIfNeeded(true);
    waitUntilIdle();
    EXPECT_EQ(service->markAttempts, 1);
}

TEST_F(TrackerTest, ListenedAtTheEndEvenBelowTheThreshold)
{
    MediaTrack track = makeTrack("a", 200000);
    track.title = QStringLiteral("50%2 Off");
    playReady(track);
    at(50);
    tracker.markTrackedTrackListenedIfNeeded(true);
    waitUntilIdle();
    EXPECT_EQ(LogCapture::matching("Marked 50%2 Off listened at 25%").size(), 1)
        << LogCapture::lines().join('\n').toStdString();
}

TEST_F(TrackerTest, FailedListenedMarkOfAnyKindIsLoggedAndMayBeTriedAgain)
{
    for (const bool odd : {false, true}) {
        SCOPED_TRACE(odd ? "not a std::exception" : "a backend error");
        LogCapture::clear();
        service->failMarks = !odd;
        service->failMarksOddly = odd;
        const QString id = odd ? "b" : "a";
        playReady(makeTrack(id, 200000));
        at(190);
        tracker.markTrackedTrackListenedIfNeeded(false);
        waitUntilIdle();
        EXPECT_EQ(LogCapture::matching("Listened update failed for Title " + id + ": ").size(), 1);
        EXPECT_FALSE(tracker.hasMarkedTrackedTrackListened());
        service->failMarks = service->failMarksOddly = false;
        tracker.markTrackedTrackListenedIfNeeded(false);
        waitUntilIdle();
        EXPECT_EQ(service->marks.size(), odd ? 2 : 1);
    }
}

TEST_F(TrackerTest, TrackWithoutDurationIsNeverMarked)
{
    playReady(makeTrack("a", std::nullopt));
    at(50);
    tracker.markTrackedTrackListenedIfNeeded(true);
    waitUntilIdle();
    EXPECT_EQ(service->markAttempts, 0);
}

TEST_F(TrackerTest, FailedMarkIsTriedAgainAtTheNextTick)
{
    playReady(makeTrack("a", 200000));
    service->failMarks = true;
    at(185);
    tracker.markTrackedTrackListenedIfNeeded(false);
    waitUntilIdle();
    EXPECT_EQ(LogCapture::matching("Listened update failed for Title a: ").size(), 1);
    EXPECT_FALSE(tracker.hasMarkedTrackedTrackListened());
    service->failMarks = false;
    tracker.markTrackedTrackListenedIfNeeded(false);
    waitUntilIdle();
    EXPECT_EQ(service->marks, QStringList{"a"});
}

TEST_F(TrackerTest, ThresholdIsClampedAndLoweringItMarksAtOnce)
{
    for (const auto &[asked, stored] : {std::pair{30, 50}, std::pair{120, 100}}) {
        tracker.setListenedThresholdPercentage(asked);
        EXPECT_EQ(settings->settings().playback.listenedThresholdPercentage, stored);
    }
    playReady(makeTrack("a", 200000));
    at(120); // 60 %
    tracker.markTrackedTrackListenedIfNeeded(false);
    waitUntilIdle();
    EXPECT_TRUE(service->marks.isEmpty());
    tracker.setListenedThresholdPercentage(55);
    waitUntilIdle();
    EXPECT_EQ(service->marks, QStringList{"a"});
}

TEST_F(TrackerTest, PreparingAnotherTrackEndsTheOldTracking)
{
    playReady(makeTrack("a", 200000));
    tracker.playbackStateDidChange(S::playing);
    at(30);
    playReady(makeTrack("a", 200000)); // the same track again: nothing changes
    waitUntilIdle();
    EXPECT_EQ(service->states(), QList<S>{S::playing});
    EXPECT_TRUE(tracker.isReportingPeriodically());

    playReady(makeTrack("b", 100000));
    waitUntilIdle();
    EXPECT_EQ(service->states(), (QList<S>{S::playing, S::stopped}));
    EXPECT_EQ(service->reports.last().ratingKey, "a");
    EXPECT_EQ(tracker.trackedTrack()->id, "b");
    EXPECT_FALSE(tracker.isReportingPeriodically());
}

TEST_F(TrackerTest, LocalFilesAreNotTracked)
{
    playReady(makeTrack("a", 200000));
    tracker.playbackStateDidChange(S::playing);
    context.setMediaService(std::make_shared<LocalBackend>());
    tracker.beginTracking(makeTrack("a", 200000));
    EXPECT_EQ(tracker.trackedTrack()->id, "a") << "the same track prepared again keeps its tracking";

    tracker.beginTracking(makeTrack("local", 100000));
    EXPECT_FALSE(tracker.trackedTrack());
    tracker.playbackStateDidChange(S::playing);
    at(100);
    tracker.markTrackedTrackListenedIfNeeded(true);
    advance(TimelineTracker::periodicReportIntervalMs * 2);
    EXPECT_FALSE(tracker.trackedTrack());
    EXPECT_EQ(service->states(), (QList<S>{S::playing, S::stopped}))
        << "the track before hears that it stopped, and nothing of the local one";
    EXPECT_EQ(service->markAttempts, 0);
}

// Another source chosen while a server track plays on: that track's reports and its mark still
// reach its own server, and the new source hears nothing of it.
TEST_F(TrackerTest, ATrackKeepsReportingToItsOwnBackendAfterTheSourceChanges)
{
    struct Case {
        const char *name;
        std::shared_ptr<MediaService> next;
    };
    const auto otherServer = std::make_shared<RecordingService>();
    for (const Case &c : {Case{"local files", std::make_shared<LocalBackend>()}, Case{"another server", otherServer}}) {
        SCOPED_TRACE(c.name);
        context.setMediaService(service);
        service->serverQueues = true;
        service->reports.clear();
        service->marks.clear();
        const QString id = c.next == otherServer ? "b" : "a";
        playReady(makeTrack(id, 200000));
        tracker.playbackStateDidChange(S::playing);

        context.setMediaService(c.next);
        queue.id.reset(); // the queue is now kept on the client
        tracker.playbackStateDidChange(S::paused);
        tracker.playbackStateDidChange(S::playing);
        at(185);
        tracker.markTrackedTrackListenedIfNeeded(false);
        advance(TimelineTracker::periodicReportIntervalMs);
        // The track plays to its end.
        tracker.markTrackedTrackListenedIfNeeded(true);
        tracker.stopTrackingCurrentTrack();
        waitUntilIdle();
        queue.id = 41;

        EXPECT_EQ(service->states(), (QList<S>{S::playing, S::paused, S::playing, S::playing, S::stopped}));
        EXPECT_EQ(service->reports.first().playQueueID, std::optional<qint64>(41));
        EXPECT_EQ(service->reports.last(), (RecordingService::Report{id, std::nullopt, S::stopped, 185000, 200000}));
        EXPECT_EQ(service->marks, QStringList{id});
        EXPECT_TRUE(otherServer->started.isEmpty());
        EXPECT_EQ(otherServer->markAttempts, 0);
    }
}

// The backend of a tracked track that everything else let go of (another source replaced it)
// still hears that track to its end, and is let go of once the track's last report is sent.
TEST_F(TrackerTest, ATrackedTracksBackendLivesUntilItsLastReport)
{
    QList<S> heard;
    auto owned = std::make_shared<RecordingService>();
    owned->alsoRecordTo = &heard;
    RecordingService &backend = *owned;
    const std::weak_ptr<RecordingService> watch = owned;
    context.setMediaService(owned);
    playReady(makeTrack("a", 200000));
    tracker.playbackStateDidChange(S::playing);

    context.setMediaService(std::make_shared<LocalBackend>());
    owned.reset();
    backend.holdReports = true;
    tracker.playbackStateDidChange(S::paused);
    at(190);
    tracker.markTrackedTrackListenedIfNeeded(true);
    tracker.stopTrackingCurrentTrack();
    waitUntilIdle();
    ASSERT_FALSE(watch.expired()) << "reports still to be sent hold their backend";
    EXPECT_EQ(backend.marks, QStringList{"a"});

    backend.holdReports = false;
    Q_EMIT backend.released();
    waitUntilIdle();
    EXPECT_EQ(heard, (QList<S>{S::playing, S::paused, S::stopped}));
    EXPECT_TRUE(watch.expired()) << "nothing holds a backend once its track's reports are sent";
}

} // namespace
} // namespace lunavo::testing

#include "TimelineTrackerTest.moc"
