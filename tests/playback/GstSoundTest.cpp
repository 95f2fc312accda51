#include "GstPlaybackFixture.h"
#include "fakes/FakeLoudnessService.h"
#include "listening/ContinuousSignal.h"
#include "listening/SampleMatch.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <tuple>

// What a listener hears on real GStreamer: the volume from the first sample, one track joining
// the next, fades instead of cuts, and lengths and seeks measured in the recorded sound.
namespace lunavo::testing {
namespace {

// Output of the sink written as raw 16-bit samples to `file`: what a listener would hear.
QString recordingSink(const QString &file)
{
    return QStringLiteral(
               "audioconvert ! audio/x-raw,format=S16LE ! filesink sync=true buffer-mode=unbuffered location=%1")
        .arg(file);
}

// Largest sample value among the first `frames` stereo frames of a recording.
int peakOfFirstFrames(const QString &file, int frames)
{
    const QByteArray bytes = TestAudio::read(file).left(frames * 4);
    int peak = 0;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        peak = std::max(peak, std::abs(int(qint16(quint8(bytes[i]) | (quint8(bytes[i + 1]) << 8)))));
    return peak;
}

TEST_F(GstPlaybackTest, VolumeHoldsFromTheFirstSampleForEveryWayAnItemStarts)
{
    const QByteArray wav = TestAudio::read(audio.make("level.wav", 1.0));
    server.addFile("/level.wav", wav, "audio/wav");
    QTemporaryDir recordings;
    // What the first frames sound like at full volume.
    int fullScale = 0;
    {
        const QString file = recordings.filePath("full");
        GstMediaPlatform recording(Clock::system(), recordingSink(file));
        auto player = recording.makePlayer(recording.makeItem(server.url("/level.wav")), 1.0f);
        player->play();
        ASSERT_TRUE(waitUntil([&] { return player->currentTimeSeconds() > 0.3; }));
        fullScale = peakOfFirstFrames(file, 2048);
    }
    ASSERT_GT(fullScale, 10000);
    enum class Start { prebuffered, direct, rebuilt };
    const std::pair<const char *, Start> cases[]
        = {{"prebuffered", Start::prebuffered}, {"direct", Start::direct}, {"rebuilt", Start::rebuilt}};
    for (const auto &[name, start] : cases) {
        SCOPED_TRACE(name);
        const QString file = recordings.filePath(name);
        auto recording = std::make_shared<GstMediaPlatform>(Clock::system(), recordingSink(file));
        const MediaTrack track = trackAt(name, server.url("/level.wav"), 1000);
        PlaybackEngine engine(context, recording, Clock::system());
        engine.setPlaybackVolume(0.1);
        std::unique_ptr<Player> player;
        if (start == Start::rebuilt) {
            // The engine rebuilds by giving its player a fresh item: the player's volume holds.
            player = platform->makePlayer(platform->makeItem(server.url("/level.wav")), 0.1f);
            player->play();
            ASSERT_TRUE(waitUntil([&] { return player->timeControlStatus() == TimeControlStatus::playing; }));
            player->replaceCurrentItem(recording->makeItem(server.url("/level.wav")));
            player->play();
            ASSERT_TRUE(waitUntil([&] { return player->currentTimeSeconds() > 0.3; }));
        } else {
            if (start == Start::prebuffered) {
                engine.prebufferNextTrack(track);
                ASSERT_TRUE(waitUntil([&] { return engine.prebufferedTrackID() == track.id; }));
            }
            playTrack(engine, track);
            ASSERT_TRUE(waitUntil([&] { return engine.playbackState() == PlaybackState::playing; }));
            ASSERT_TRUE(waitUntil([&] { return engine.player()->currentTimeSeconds() > 0.3; }));
        }
        const int peak = peakOfFirstFrames(file, 2048);
        EXPECT_GT(peak, 0) << "nothing was recorded";
        EXPECT_NEAR(peak, fullScale / 10, fullScale / 50) << "the first 2048 frames are at the volume asked for";
        engine.stopPlayback();
        player.reset();
    }
}

// A next track shorter than the hand-over's lead, or than the time the queue takes to move
// on, ends while it is still the item started ahead of its turn. It is heard once, and its
// end still moves the queue on, once.
TEST_F(GstPlaybackTest, ShortNextTrackIsHeardOnce)
{
    QTemporaryDir recordings;
    const QString first = audio.make("first.wav", 1.0);
    struct Case {
        double seconds;
        int advanceDelayMs;
    };
    const Case cases[] = {{0.03, 0}, {0.2, 300}, {0.3, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(
            QStringLiteral("%1 s, queue moves on after %2 ms").arg(c.seconds).arg(c.advanceDelayMs).toStdString());
        // Every item's output appends to one file, and nothing rewinds it: all that was heard.
        QFile recordingFile(recordings.filePath(QString::number(c.seconds)));
        ASSERT_TRUE(recordingFile.open(QIODevice::WriteOnly | QIODevice::Append));
        auto recording = std::make_shared<GstMediaPlatform>(
            Clock::system(),
            QStringLiteral("audioconvert ! audio/x-raw,format=S16LE,channels=2,rate=44100 ! fdsink sync=true fd=%1")
                .arg(recordingFile.handle()));
        const MediaTrack a = trackAt("a", QUrl::fromLocalFile(first), 1000);
        const MediaTrack b
            = trackAt("b", QUrl::fromLocalFile(audio.make(QStringLiteral("short-%1.wav").arg(c.seconds), c.seconds)),
                      qint64(c.seconds * 1000));
        {
            PlaybackEngine engine(context, recording, Clock::system());
            AdvancingQueue queue({b}, c.advanceDelayMs);
            engine.setDelegate(&queue);
            playTrack(engine, a);
            engine.prebufferNextTrack(b);
            ASSERT_TRUE(waitUntil([&] { return engine.prebufferedTrackID() == std::optional<QString>("b"); }));
            ASSERT_TRUE(waitUntil([&] { return queue.finished >= 2; }, 5000));
            waitUntil([] { return false; }, 800); // a second playing of b would be recorded here
            EXPECT_EQ(queue.finished, 2);
            EXPECT_EQ(engine.playbackState(), PlaybackState::paused);
            engine.stopPlayback();
        }
        waitUntil([] { return false; }, 100); // the pipelines let go of the file off the main thread
        const double heard = double(QFileInfo(recordingFile.fileName()).size()) / 4 / 44100;
        EXPECT_NEAR(heard, 1.0 + c.seconds, 0.01) << "seconds recorded";
    }
}

// A track replaced while it plays fades out instead of playing on under the next one: what it
// still sends keeps its own volume, not the next track's, and ends in silence. Here the next
// track never sounds (its server sends nothing), so all that is recorded after the change is
// the tail.
TEST_F(GstPlaybackTest, ReplacedTrackSoundsOutAtItsOwnVolume)
{
    QTemporaryDir recordings;
    QFile recordingFile(recordings.filePath("tail"));
    ASSERT_TRUE(recordingFile.open(QIODevice::WriteOnly | QIODevice::Append));
    auto recording = std::make_shared<
        GstMediaPlatform>(Clock::system(),
                          QStringLiteral(
                              "audioconvert ! audio/x-raw,format=S16LE,channels=2,rate=44100 ! fdsink sync=true fd=%1")
                              .arg(recordingFile.handle()));
    auto loudness = std::make_shared<LoudnessService>();
    loudness->gains.insert(QStringLiteral("quiet"), -20.0f); // factor 0.1
    loudness->gains.insert(QStringLiteral("loud"), 0.0f); // factor 1
    context.setMediaService(loudness);
    server.addFile("/loud.wav", TestAudio::read(audio.make("loud.wav", 3.0)), "audio/wav");
    server.stallAfterBytes = 0;
    {
        PlaybackEngine engine(context, recording, Clock::system());
        engine.setLoudnessLevelingEnabled(true);
        playTrack(engine, trackAt("quiet", QUrl::fromLocalFile(audio.make("quiet.wav", 3.0)), 3000));
        ASSERT_TRUE(waitUntil([&] { return engine.player() && engine.player()->currentTimeSeconds() > 0.5; }));
        const qint64 before = QFileInfo(recordingFile.fileName()).size();
        playTrack(engine, trackAt("loud", server.url("/loud.wav"), 3000));
        waitUntil([] { return false; }, 800);
        const QByteArray heard = TestAudio::read(recordingFile.fileName());
        const auto peak = [](const QByteArray &bytes) {
            int value = 0;
            for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
                value = std::max(value, std::abs(int(qint16(quint8(bytes[i]) | (quint8(bytes[i + 1]) << 8)))));
            return value;
        };
        const int quiet = peak(heard.left(before));
        const QByteArray tail = heard.mid(before);
        ASSERT_GT(quiet, 1000);
        ASSERT_GE(tail.size(), 8);
        EXPECT_LT(tail.size(), 44100 * 4 / 4) << "the replaced track went on sounding";
        EXPECT_LT(peak(tail), quiet * 3 / 2) << "its tail sounded at the next track's volume";
        EXPECT_LT(peak(tail.right(8)), quiet / 20) << "it stopped without fading out";
        engine.stopPlayback();
    }
    waitUntil([] { return false; }, 100); // the pipelines let go of the file off the main thread
}

// A continuous stereo signal (a sine on the left, two tones on the right) as 16-bit frames:
// cut anywhere, the pieces played one after the other must give it back whole.
struct Signal {
    static constexpr int kRate = 44100;
    static qint16 left(qint64 frame)
    {
        return qint16(std::lround(12000 * std::sin(2 * M_PI * 441.3 * double(frame) / kRate)));
    }
    static qint16 right(qint64 frame)
    {
        const double t = double(frame) / kRate;
        return qint16(std::lround(8000 * std::sin(2 * M_PI * 97.1 * t) + 5000 * std::sin(2 * M_PI * 1234.5 * t)));
    }
    // Frames [from, to) as a 16-bit stereo WAV.
    static QByteArray wav(qint64 from, qint64 to)
    {
        QByteArray data;
        for (qint64 frame = from; frame < to; ++frame)
            for (const qint16 value : {left(frame), right(frame)})
                data.append(char(value & 0xff)).append(char((value >> 8) & 0xff));
        const auto le32 = [](quint32 v) {
            const char bytes[] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
            return QByteArray(bytes, 4);
        };
        const auto le16 = [](quint16 v) {
            const char bytes[] = {char(v & 0xff), char(v >> 8)};
            return QByteArray(bytes, 2);
        };
        return QByteArray("RIFF") + le32(36 + data.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(2) + le32(kRate)
            + le32(kRate * 4) + le16(4) + le16(16) + "data" + le32(data.size()) + data;
    }
};

// A recording sink in 32-bit float at the signal's rate: no dither, no rounding.
QString floatRecordingSink(int fd)
{
    return QStringLiteral("audioconvert ! audio/x-raw,format=F32LE,channels=2,rate=44100 ! fdsink sync=true fd=%1")
        .arg(fd);
}

QList<float> floatsOf(const QString &file)
{
    const QByteArray bytes = TestAudio::read(file);
    QList<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.constData(), values.size() * 4);
    return values;
}

// The largest change between two neighbouring frames of one channel.
double largestStep(const QList<float> &samples, qsizetype fromFrame = 0)
{
    double step = 0;
    for (qsizetype i = fromFrame * 2 + 2; i < samples.size(); ++i)
        step = std::max(step, double(std::abs(samples[i] - samples[i - 2])));
    return step;
}

// Plays `items` one after the other the way the engine does: each next one loaded ahead and
// named as the next item, made current when the one before has ended. Returns once the last ended.
bool playInTurn(GstMediaPlatform &platform, const QStringList &paths)
{
    std::vector<std::shared_ptr<PlayerItem>> items;
    int loaded = 0;
    for (const QString &path : paths) {
        items.push_back(platform.makeItem(QUrl::fromLocalFile(path)));
        platform.loadPlayability(items.back(), 1.0f, CancelToken(),
                                 [&](std::optional<QString> error) { loaded += error ? 1000 : 1; });
    }
    if (!waitUntil([&] { return loaded >= int(items.size()); }) || loaded != int(items.size()))
        return false;
    auto player = platform.makePlayer(items.front(), 1.0f);
    std::size_t current = 0;
    std::function<void()> follow = [&] {
        QObject::connect(
            items[current].get(), &PlayerItem::didPlayToEndTime, player.get(),
            [&] {
                if (++current == items.size())
                    return;
                player->replaceCurrentItem(items[current]);
                player->setNextItem(current + 1 < items.size() ? items[current + 1] : nullptr);
                follow();
            },
            Qt::SingleShotConnection);
    };
    follow();
    player->setNextItem(items.size() > 1 ? items[1] : nullptr);
    player->play();
    const bool ended = waitUntil([&] { return current == items.size(); }, 10000);
    player->pause();
    return ended;
}

// The next item's first sample follows the current one's last in the one output stream: the
// recording is the signal itself, every frame once, in order, cut where the files were cut
// (only the very start fades in from silence). A track of 0.05 s is heard whole too.
TEST_F(GstPlaybackTest, NextItemJoinsTheCurrentOneAtTheExactSample)
{
    struct Case {
        const char *name;
        const char *extension;
        QList<qint64> cuts; // frames of the signal where one file ends and the next begins
    };
    const Case cases[] = {
        {"WAV at odd frames", "wav", {13331, 27457, 44101}},
        {"FLAC at odd frames", "flac", {13331, 27457, 44101}},
        {"a track of 0.05 s after a longer one", "wav", {20001, 22206, 35003}},
    };
    const qsizetype fadeFrames = Signal::kRate / 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QStringList paths;
        qint64 from = 0;
        for (const qint64 to : c.cuts) {
            const QString wav = dir.filePath(QStringLiteral("%1.wav").arg(to));
            QFile file(wav);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(Signal::wav(from, to));
            file.close();
            QString path = wav;
            if (QLatin1String(c.extension) != QLatin1String("wav")) {
                path = dir.filePath(QStringLiteral("%1.%2").arg(to).arg(c.extension));
                ASSERT_EQ(runCommand("sox", {wav, path}), QString());
            }
            paths.append(path);
            from = to;
        }
        QFile recording(dir.filePath("recording"));
        ASSERT_TRUE(recording.open(QIODevice::WriteOnly | QIODevice::Append));
        {
            GstMediaPlatform recorder(Clock::system(), floatRecordingSink(recording.handle()));
            ASSERT_TRUE(playInTurn(recorder, paths));
        }
        waitUntil([] { return false; }, 200); // the output lets go of the file off the main thread
        const QList<float> heard = floatsOf(recording.fileName());
        ASSERT_EQ(heard.size() / 2, c.cuts.last()) << "frames recorded: none lost, none doubled";
        qsizetype wrong = 0;
        qsizetype firstWrong = -1;
        for (qsizetype frame = fadeFrames; frame < c.cuts.last(); ++frame) {
            const bool same = std::abs(heard[frame * 2] - Signal::left(frame) / 32768.0f) < 1e-6f
                && std::abs(heard[frame * 2 + 1] - Signal::right(frame) / 32768.0f) < 1e-6f;
            if (!same && wrong++ == 0)
                firstWrong = frame;
        }
        EXPECT_EQ(wrong, 0) << "first wrong frame " << firstWrong;
    }
}

// The current track played again (a user restarting it, the engine rebuilding it) once the
// next one's first samples went out: the next one goes back to its start. When its turn comes
// it is heard whole, from the current one's last sample on. Before, the output was left
// without it and its end never came: the queue stood still.
TEST_F(GstPlaybackTest, ANextTrackStartedAheadStartsOverWhenTheCurrentOneIsPlayedAgain)
{
    QTemporaryDir dir;
    const qint64 cut = 13331, end = 27457;
    const QString first = dir.filePath("first.wav"), second = dir.filePath("second.wav");
    for (const auto &[path, from, to] : {std::tuple{first, qint64(0), cut}, std::tuple{second, cut, end}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Signal::wav(from, to));
    }
    QFile recording(dir.filePath("recording"));
    ASSERT_TRUE(recording.open(QIODevice::WriteOnly | QIODevice::Append));
    {
        GstMediaPlatform platform(Clock::system(), floatRecordingSink(recording.handle()));
        const std::shared_ptr<PlayerItem> items[]
            = {platform.makeItem(QUrl::fromLocalFile(first)), platform.makeItem(QUrl::fromLocalFile(first)),
               platform.makeItem(QUrl::fromLocalFile(second))};
        const auto &[once, again, next] = items;
        int loaded = 0;
        for (const auto &item : items)
            platform.loadPlayability(item, 1.0f, CancelToken(),
                                     [&](std::optional<QString> error) { loaded += error ? 1000 : 1; });
        ASSERT_TRUE(waitUntil([&] { return loaded >= 3; }));
        ASSERT_EQ(loaded, 3);
        auto player = platform.makePlayer(once, 1.0f);
        int ended = 0;
        // Each end is heard after the next track's first samples went out.
        QObject::connect(once.get(), &PlayerItem::didPlayToEndTime, player.get(), [&] {
            ++ended;
            player->replaceCurrentItem(again);
            player->play();
        });
        QObject::connect(again.get(), &PlayerItem::didPlayToEndTime, player.get(), [&] {
            ++ended;
            player->replaceCurrentItem(next);
            player->setNextItem(nullptr);
        });
        QObject::connect(next.get(), &PlayerItem::didPlayToEndTime, player.get(), [&] { ++ended; });
        player->setNextItem(next);
        player->play();
        ASSERT_TRUE(waitUntil([&] { return ended >= 3; }, 10000)) << "tracks ended: " << ended;
        player->pause();
    }
    waitUntil([] { return false; }, 200); // the output lets go of the file off the main thread
    QList<float> heard = floatsOf(recording.fileName());
    while (heard.size() >= 2 && heard.last() == 0.0f && heard[heard.size() - 2] == 0.0f)
        heard.resize(heard.size() - 2);
    // The recording ends with the track played again, then the next one: the signal's frames
    // [0, end), after the fade in at the start of the second playing.
    const qsizetype frames = heard.size() / 2;
    ASSERT_GE(frames, end);
    const qsizetype start = frames - end;
    qsizetype wrong = 0, firstWrong = -1;
    for (qint64 frame = Signal::kRate / 100; frame < end; ++frame) {
        const bool same = std::abs(heard[(start + frame) * 2] - Signal::left(frame) / 32768.0f) < 1e-6f
            && std::abs(heard[(start + frame) * 2 + 1] - Signal::right(frame) / 32768.0f) < 1e-6f;
        if (!same && wrong++ == 0)
            firstWrong = frame;
    }
    EXPECT_EQ(wrong, 0) << "first wrong frame of the signal " << firstWrong;
}

// A change of rate and channels between tracks joins without silence: the stream keeps one
// format, converting the item that differs.
TEST_F(GstPlaybackTest, NextItemOfAnotherRateAndChannelCountJoinsWithoutSilence)
{
    QTemporaryDir dir;
    const QString first = dir.filePath("first.wav");
    const QString source = dir.filePath("second-source.wav");
    for (const auto &[path, from, to] : {std::tuple{first, 0, 13331}, std::tuple{source, 13331, 30001}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Signal::wav(from, to));
    }
    const QString second = dir.filePath("second.wav");
    ASSERT_EQ(runCommand("sox", {source, "-r", "48000", "-c", "1", second}), QString());
    QFile recording(dir.filePath("recording"));
    ASSERT_TRUE(recording.open(QIODevice::WriteOnly | QIODevice::Append));
    {
        GstMediaPlatform recorder(Clock::system(), floatRecordingSink(recording.handle()));
        ASSERT_TRUE(playInTurn(recorder, {first, second}));
    }
    waitUntil([] { return false; }, 200);
    const QList<float> heard = floatsOf(recording.fileName());
    EXPECT_NEAR(double(heard.size() / 2), 30001.0, 64.0) << "frames recorded";
    // Around the join the sound goes on: no run of silent frames.
    qsizetype silentRun = 0;
    qsizetype longest = 0;
    for (qsizetype frame = 13331 - 2000; frame < std::min<qsizetype>(heard.size() / 2, 13331 + 2000); ++frame) {
        const bool silent = std::abs(heard[frame * 2]) < 1e-4f && std::abs(heard[frame * 2 + 1]) < 1e-4f;
        silentRun = silent ? silentRun + 1 : 0;
        longest = std::max(longest, silentRun);
    }
    EXPECT_LE(longest, 2) << "silent frames in a row at the join";
}

// Pause, play, a seek and a change of track fade the sound out and in: nowhere does the
// recording step further than the signal itself does (a cut would step by up to its whole
// height), and the track replaced never sounds under the new one.
TEST_F(GstPlaybackTest, UserActionsFadeInsteadOfCutting)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("signal.wav");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Signal::wav(0, 3 * Signal::kRate));
    }
    QFile recording(dir.filePath("recording"));
    ASSERT_TRUE(recording.open(QIODevice::WriteOnly | QIODevice::Append));
    QTemporaryDir reference;
    double ownStep = 0;
    {
        QFile whole(reference.filePath("whole"));
        ASSERT_TRUE(whole.open(QIODevice::WriteOnly | QIODevice::Append));
        GstMediaPlatform recorder(Clock::system(), floatRecordingSink(whole.handle()));
        ASSERT_TRUE(playInTurn(recorder, {path}));
        waitUntil([] { return false; }, 200);
        ownStep = largestStep(floatsOf(whole.fileName()), Signal::kRate / 100);
    }
    ASSERT_GT(ownStep, 0.01);
    {
        GstMediaPlatform recorder(Clock::system(), floatRecordingSink(recording.handle()));
        auto player = recorder.makePlayer(recorder.makeItem(QUrl::fromLocalFile(path)), 1.0f);
        const auto playFor = [&](double seconds) {
            const double until = player->currentTimeSeconds() + seconds;
            return waitUntil([&] { return player->currentTimeSeconds() >= until; });
        };
        player->play();
        ASSERT_TRUE(playFor(0.3));
        player->pause();
        ASSERT_TRUE(waitUntil([&] { return player->timeControlStatus() == TimeControlStatus::paused; }));
        waitUntil([] { return false; }, 200);
        player->play();
        ASSERT_TRUE(playFor(0.2));
        bool sought = false;
        player->seek(2.0, [&](bool finished) { sought = finished; });
        ASSERT_TRUE(waitUntil([&] { return sought; }));
        ASSERT_TRUE(playFor(0.2));
        player->replaceCurrentItem(recorder.makeItem(QUrl::fromLocalFile(path)));
        ASSERT_TRUE(waitUntil([&] { return player->currentTimeSeconds() > 0.2; }));
        player->pause();
        waitUntil([] { return false; }, 200);
    }
    waitUntil([] { return false; }, 200);
    const QList<float> heard = floatsOf(recording.fileName());
    ASSERT_GT(heard.size(), Signal::kRate);
    EXPECT_LE(largestStep(heard), ownStep * 1.5) << "the largest step against the signal's own";
}

// Streams keep sounding once the output went quiet: a stream started after the queue played
// to its end and paused, and a stream loaded ahead that Next moves to, both play on (the
// output takes their samples again) instead of waiting for ever.
TEST_F(GstPlaybackTest, StreamsSoundAfterTheQueueEndedPausedAndAfterNextToOneLoadedAhead)
{
    const QByteArray wav = TestAudio::read(audio.make("stream.wav", 1.0, 8000));
    for (const char *path : {"/first.wav", "/second.wav", "/third.wav"})
        server.addFile(path, wav, "audio/wav");
    auto player = platform->makePlayer(platform->makeItem(server.url("/first.wav")), 1.0f);
    bool ended = false;
    QObject::connect(player->currentItem().get(), &PlayerItem::didPlayToEndTime, player.get(), [&] { ended = true; });
    player->play();
    ASSERT_TRUE(waitUntil([&] { return ended && player->timeControlStatus() == TimeControlStatus::paused; }, 10000));
    waitUntil([] { return false; }, 300); // the output has sounded all it had and gone quiet

    const auto soundedPast = [&](const std::shared_ptr<PlayerItem> &item, double seconds) {
        return waitUntil(
            [&] {
                return player->currentItem() == item && player->timeControlStatus() == TimeControlStatus::playing
                    && player->currentTimeSeconds() >= seconds;
            },
            5000);
    };
    const auto second = platform->makeItem(server.url("/second.wav"));
    player->replaceCurrentItem(second);
    player->play();
    ASSERT_TRUE(soundedPast(second, 0.2)) << "the stream after the end of the queue sounds";

    const auto third = platform->makeItem(server.url("/third.wav"));
    player->setNextItem(third);
    ASSERT_TRUE(waitUntil([&] { return third->status() == PlayerItemStatus::readyToPlay; }));
    player->replaceCurrentItem(third);
    player->play();
    EXPECT_TRUE(soundedPast(third, 0.5)) << "the stream loaded ahead sounds after Next";
    EXPECT_LE(player->currentTimeSeconds(), 1.0);
    player->pause();
}

// An MP3 from ffmpeg's encoder is as long as its music, as one from lame is: its delay and
// padding are no part of the length the item and the length lookup give, and a seek to half
// that length lands in the middle of the music. Before, ffmpeg's file of 4.000 s was 4.049 s
// long to both, and the seek landed 24 ms late.
TEST_F(GstPlaybackTest, AnMp3IsAsLongAsItsMusicWhicheverEncoderMadeIt)
{
    using namespace listening;
    constexpr int kRate = 44100;
    const Audio signal = continuousSignal(kRate, 4.0);
    constexpr double kOneMillisecond = 0.001;
    for (const char *format : {"mp3-ffmpeg", "mp3"}) {
        SCOPED_TRACE(format);
        QTemporaryDir dir;
        const QString wav = dir.filePath("signal.wav");
        ASSERT_TRUE(writeWav(wav, signal, {0, signal.frames()}));
        const QString mp3 = encode(wav, QString::fromLatin1(format));
        ASSERT_FALSE(mp3.isEmpty()) << "could not encode (scripts/packages.txt lists lame and ffmpeg)";
        const QUrl url = QUrl::fromLocalFile(mp3);

        auto item = platform->makeItem(url);
        std::optional<std::optional<QString>> playable;
        platform->loadPlayability(item, 1.0f, CancelToken(), [&](std::optional<QString> error) { playable = error; });
        ASSERT_TRUE(waitUntil([&] { return playable.has_value(); }));
        ASSERT_EQ(*playable, std::nullopt);
        EXPECT_NEAR(item->durationSeconds(), 4.0, kOneMillisecond) << "the item's length";

        // A fresh item has no pipeline yet: the lookup goes through the discoverer.
        std::optional<MediaPlatform::DurationResult> looked;
        platform->loadDuration(platform->makeItem(url), true, CancelToken(),
                               [&](MediaPlatform::DurationResult result) { looked = result; });
        ASSERT_TRUE(waitUntil([&] { return looked.has_value(); }));
        ASSERT_FALSE(looked->error);
        EXPECT_NEAR(looked->seconds, 4.0, kOneMillisecond) << "the looked-up length";

        // Half the looked-up length, asked for before anything sounds: the first sound heard is
        // the middle of the signal.
        QFile recording(dir.filePath("recording"));
        ASSERT_TRUE(recording.open(QIODevice::WriteOnly));
        {
            GstMediaPlatform recorder(Clock::system(), floatRecordingSink(recording.handle()));
            auto played = recorder.makeItem(url);
            std::optional<std::optional<QString>> ready;
            recorder.loadPlayability(played, 1.0f, CancelToken(), [&](std::optional<QString> error) { ready = error; });
            ASSERT_TRUE(waitUntil([&] { return ready.has_value(); }));
            auto player = recorder.makePlayer(played, 1.0f);
            bool sought = false;
            player->seek(0.5 * looked->seconds, [&](bool finished) { sought = finished; });
            ASSERT_TRUE(waitUntil([&] { return sought; }));
            player->play();
            ASSERT_TRUE(waitUntil([&] { return player->currentTimeSeconds() >= 2.8; }));
            player->pause();
            waitUntil([] { return false; }, 200);
        }
        waitUntil([] { return false; }, 200); // the output lets go of the file off the main thread
        const QList<float> floats = floatsOf(recording.fileName());
        Audio heard{kRate, std::vector<float>(floats.begin(), floats.end())};
        std::int64_t firstSound = 0;
        while (firstSound < heard.frames() && std::abs(heard.at(firstSound, 0)) < 1e-3f
               && std::abs(heard.at(firstSound, 1)) < 1e-3f)
            ++firstSound;
        const TrackHeard later = locate(heard, signal, {kRate * 22 / 10, kRate * 25 / 10}, firstSound);
        ASSERT_TRUE(later.found) << "the music after the seek is not heard";
        const double landed = double(kRate * 22 / 10 - (later.start - firstSound)) / kRate;
        EXPECT_NEAR(landed, 2.0, kOneMillisecond) << "where the seek landed in the music";
    }
}

} // namespace
} // namespace lunavo::testing
