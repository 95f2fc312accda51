#include "fakes/WaitUntil.h"
#include "listening/ContinuousSignal.h"
#include "listening/Listening.h"
#include "listening/QueuePlayback.h"
#include "listening/SampleMatch.h"
#include "listening/SoundServer.h"
#include "platform/GstOutputStream.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// What the program plays, heard at the sink sample by sample. A continuous signal is cut into
// tracks at odd places, encoded, and played through the engine on real GStreamer into a null
// sink of a sound server of the test's own, as the queue plays them; the sink's monitor is
// recorded in float and matched to the signal. Skipped, with a message, where pulseaudio is not
// installed; where it is but does not start, each test fails with the server's own messages.
namespace lunavo::listening {
namespace {

using testing::waitUntil;

// The longest a command may take to be heard, in ms. The sanitized build checks every memory
// access of the output's own code on the way to the sound server and is given 20 ms more: it is
// there to find memory faults, and its timing says nothing of the program users run.
constexpr double heardWithin(double ms)
{
#ifdef LUNAVO_SANITIZED
    return ms + 20;
#else
    return ms;
#endif
}

class SampleExactListeningTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new SoundServer; }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        if (!SoundServer::isInstalled())
            GTEST_SKIP() << "pulseaudio is not installed here; nothing is heard";
        ASSERT_TRUE(s_server->isReady()) << s_server->problem().toStdString();
    }

    // Writes `spans` of `signal` as WAV files.
    QStringList wavFiles(const Audio &signal, const std::vector<Span> &spans)
    {
        QStringList files;
        for (std::size_t k = 0; k < spans.size(); ++k) {
            files << m_dir.filePath(QStringLiteral("%1.wav").arg(k + 1));
            if (!writeWav(files.back(), signal, spans[k]))
                return {};
        }
        return files;
    }

    // The signal cut at `cut` into two WAV tracks, the 44.1 kHz sink the default output; empty
    // when either could not be had.
    QStringList twoTracks(const Audio &signal, std::int64_t cut)
    {
        const QStringList files = wavFiles(signal, {Span{0, cut}, Span{cut, signal.frames()}});
        return !files.isEmpty() && s_server->makeDefault(44100) ? files : QStringList();
    }

    // Records the sink of `rate` while `act` plays, until the last track ended and a second
    // more was recorded.
    Audio record(int rate, QueuePlayback &playback, const std::function<void()> &act)
    {
        std::string problem;
        Audio heard = recordWhile(rate, playback, act, problem);
        EXPECT_EQ(problem, "");
        return heard;
    }

    static inline SoundServer *s_server = nullptr;
    QTemporaryDir m_dir;
};

// Every file plays on from the one before with no sample lost, doubled or sounding twice; a
// lossless file to the sample, a lossy one as exactly as its encoder's delay and padding allow.
// A lossy encoder leaves an error at each end of a track it was given cut from a longer sound:
// the joins of the same files decoded by ffmpeg, which removes the delay and padding the files
// state, are what the files allow, and what is heard must be no further from the signal.
// Before the player joined tracks in one stream, every one of these failed: both tracks sounded
// together for 47-74 ms at each join, with a click. Before it read the header ffmpeg's MP3
// encoder writes, 1,280 samples of its delay and padding were heard at each such join.
TEST_F(SampleExactListeningTest, TracksJoinToTheSample)
{
    struct Case {
        const char *format;
        bool lossless;
    };
    const Case cases[] = {{"wav", true},   {"flac", true}, {"mp3", false}, {"mp3-ffmpeg", false},
                          {"opus", false}, {"ogg", false}, {"aac", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        const JoinsHeard heard
            = listenToJoins(*s_server, QString::fromLatin1(c.format), rateFor(c.format), 5.0, m_dir.path());
        ASSERT_TRUE(heard.measured) << "the file could not be encoded (scripts/packages.txt lists the encoders)";
        const Measurement &m = heard.measurement;
        std::cout << c.format << ":\n" << describe(m);
        if (heard.filesMeasured)
            std::cout << c.format << " as the files hold it (decoded by ffmpeg):\n" << describe(heard.inFiles);
        SCOPED_TRACE(describe(m));
        ASSERT_EQ(m.problem, "");
        EXPECT_EQ(heard.failures, 0);
        ASSERT_TRUE(c.lossless || heard.filesMeasured)
            << "ffmpeg could not decode the files (scripts/packages.txt lists it)";
        for (std::size_t k = 0; k < m.joins.size(); ++k) {
            const Join &join = m.joins[k];
            SCOPED_TRACE("join " + std::to_string(k + 1));
            EXPECT_EQ(join.together, 0) << "two tracks sound at once";
            if (c.lossless) {
                EXPECT_LE(join.overlap, 2) << "two tracks sound at once";
                EXPECT_LE(std::abs(join.gap), 2);
                EXPECT_LE(join.missing, 2);
                EXPECT_LE(join.stepRatio, 1.5) << "a click";
            } else {
                const Join &inFile = heard.inFiles.joins[k];
                EXPECT_LE(std::abs(join.gap), std::abs(inFile.gap) + 2) << "the files allow a gap of " << inFile.gap;
                EXPECT_LE(join.missing, inFile.missing + 2) << "the files allow " << inFile.missing << " missing";
                EXPECT_LE(join.stepRatio, std::max(1.5, inFile.stepRatio * 1.1))
                    << "a click beyond the files' own step ratio of " << inFile.stepRatio;
            }
        }
    }
}

// Tracks of another sample rate are converted to the rate the output plays at, and the sound
// goes on across the change, to the sample and without a click, and back again.
TEST_F(SampleExactListeningTest, AChangeOfRateJoinsToTheSampleWithoutAClick)
{
    const std::vector<int> cases[] = {{48000, 96000, 48000}, {44100, 48000, 44100}};
    for (const std::vector<int> &rates : cases) {
        const std::string name
            = std::to_string(rates[0]) + " -> " + std::to_string(rates[1]) + " -> " + std::to_string(rates[2]);
        SCOPED_TRACE(name);
        const JoinsHeard heard = listenAcrossRates(*s_server, rates, 5.0, m_dir.path());
        ASSERT_TRUE(heard.measured);
        const Measurement &m = heard.measurement;
        std::cout << name << ": largest step ratio " << m.largestStepRatio << "\n" << describe(m);
        SCOPED_TRACE(describe(m));
        ASSERT_EQ(m.problem, "");
        EXPECT_EQ(heard.failures, 0);
        EXPECT_LE(m.largestStepRatio, 1.5) << "a click";
        for (std::size_t k = 0; k < m.joins.size(); ++k) {
            const Join &join = m.joins[k];
            SCOPED_TRACE("join " + std::to_string(k + 1));
            EXPECT_EQ(join.together, 0) << "two tracks sound at once";
            EXPECT_LE(std::abs(join.gap), 2);
            EXPECT_LE(join.missing, 2);
            EXPECT_LE(join.stepRatio, 1.5) << "a click";
        }
    }
}

// A sine at `hertz` of level 0.4, in both channels, falling to silence over its last 10 ms.
Audio sineSignal(int rate, double seconds, double hertz)
{
    Audio signal{rate, std::vector<float>(std::size_t(2 * std::llround(seconds * rate)))};
    const std::int64_t frames = signal.frames();
    for (std::int64_t n = 0; n < frames; ++n) {
        const double level = std::min(1.0, (frames - n) / (0.010 * rate));
        const float value
            = float(std::lround(0.4 * level * std::sin(6.283185307179586 * hertz * n / rate) * 32767) / 32768.0);
        signal.samples[std::size_t(2 * n)] = signal.samples[std::size_t(2 * n + 1)] = value;
    }
    return signal;
}

// From 44.1 kHz stereo to 48 kHz mono the sound goes on without silence between them (the sound
// server is not asked for another format), and never both at once: the two sines of 0.4 would
// add up above it.
// Before the player joined tracks in one stream: both sounded at once.
TEST_F(SampleExactListeningTest, AChangeOfRateAndChannelsJoinsWithoutSilence)
{
    const Audio first = continuousSignal(44100, 2.5);
    const Audio second = sineSignal(48000, 1.5, 587.3);
    const QStringList files{m_dir.filePath("first.wav"), m_dir.filePath("second.wav")};
    ASSERT_TRUE(writeWav(files[0], first, {0, first.frames() * 3 / 4 | 1}));
    ASSERT_TRUE(writeWav(files[1], second, {0, second.frames()}, 1));
    ASSERT_TRUE(s_server->makeDefault(48000));
    QueuePlayback playback(files);
    const Audio heard = record(48000, playback, [&] { playback.play(0); });

    const auto silent
        = [&](std::int64_t i) { return std::abs(heard.at(i, 0)) < 1e-3f && std::abs(heard.at(i, 1)) < 1e-3f; };
    std::int64_t start = 0, end = heard.frames();
    while (start < end && silent(start))
        ++start;
    while (end > start && silent(end - 1))
        --end;
    ASSERT_GT(end - start, 48000 * 3) << "both tracks are heard";
    std::int64_t longest = 0, peakAt = 0;
    double peak = 0;
    for (std::int64_t i = start, run = 0; i < end; ++i) {
        run = silent(i) ? run + 1 : 0;
        longest = std::max(longest, run);
        if (std::abs(heard.at(i, 0)) > peak)
            peak = std::abs(heard.at(i, 0)), peakAt = i;
    }
    std::cout << "rate and channels change: silence at the join " << longest << " frames (" << longest * 1000.0 / 48000
              << " ms), left peak " << peak << " at frame " << peakAt - start << "\n";
    EXPECT_LE(longest, 48) << "no more than 1 ms of silence between the tracks";
    EXPECT_LT(peak, 0.5) << "both tracks sound at once";
    EXPECT_EQ(playback.failures(), 0);
}

// A 0.05 s track after a 3 s one is heard once, whole and in order, between its neighbours,
// also when the queue lines up the track after it a little late, as on a loaded machine.
// Before the player joined tracks in one stream: sometimes not heard at all, else entirely
// under the previous track's end; later, with the line-up 50 ms late, the output ran dry
// after the short track and the last one came 60 ms late.
TEST_F(SampleExactListeningTest, AShortTrackIsHeardOnceWholeAndInOrder)
{
    const Audio signal = continuousSignal(44100, 4.5);
    const std::vector<Span> spans = cutAt(signal.frames(), {132301, 132301 + 2205});
    const QStringList files = wavFiles(signal, spans);
    ASSERT_FALSE(files.isEmpty());
    ASSERT_TRUE(s_server->makeDefault(44100));
    QueuePlayback playback(files);
    playback.setLineUpDelay(50);
    const Audio heard = record(44100, playback, [&] { playback.play(0); });
    const Measurement m = measure(heard, signal, spans);
    std::cout << "short track:\n" << describe(m);
    SCOPED_TRACE(describe(m));
    ASSERT_EQ(m.problem, "");
    for (const TrackHeard &track : m.tracks)
        EXPECT_EQ(track.occurrences, 1);
    for (const Join &join : m.joins) {
        EXPECT_LE(std::abs(join.gap), 2);
        EXPECT_LE(join.missing, 2);
        EXPECT_EQ(join.together, 0) << "two tracks sound at once";
    }
}

// Pause and Play, a seek, Next and Previous fade the sound out and in over a few milliseconds
// instead of cutting it, and never sound two tracks at once. Before the player did: Pause and
// Play, Next and Previous clicked (step ratio 3.5-13), Next and Previous overlapped.
TEST_F(SampleExactListeningTest, UserActionsNeitherClickNorSoundTwoTracksAtOnce)
{
    const Audio signal = continuousSignal(44100, 6.0);
    const std::int64_t cut = 110251; // 2.5 s
    const Span whole{0, signal.frames()}, first{0, cut}, second{cut, signal.frames()};
    struct Case {
        const char *name;
        std::vector<Span> spans; // the files
        std::vector<Span> heard; // in the order they are heard
        std::function<void(QueuePlayback &)> act;
    };
    const Case cases[] = {
        {"pause, then play",
         {whole},
         {whole},
         [](QueuePlayback &p) {
             p.play(0);
             ASSERT_TRUE(p.waitForPosition(1));
             p.engine().togglePlayback();
             ASSERT_TRUE(waitUntil([&] { return p.engine().playbackState() == PlaybackState::paused; }));
             waitUntil([] { return false; }, 300);
             p.engine().togglePlayback();
         }},
        {"seek",
         {whole},
         {whole},
         [](QueuePlayback &p) {
             p.play(0);
             ASSERT_TRUE(p.waitForPosition(1));
             p.engine().seekToProgress(0.6);
         }},
        {"next",
         {first, second},
         {first, second},
         [](QueuePlayback &p) {
             p.play(0);
             ASSERT_TRUE(p.waitForPosition(1));
             p.play(1);
         }},
        {"previous",
         {first, second},
         {first, second, first, second},
         [](QueuePlayback &p) {
             p.play(0);
             ASSERT_TRUE(p.waitForPosition(1));
             p.play(1);
             ASSERT_TRUE(p.waitForPosition(1));
             p.play(0);
             ASSERT_TRUE(p.waitForPosition(1));
             p.play(1);
         }},
    };
    ASSERT_TRUE(s_server->makeDefault(44100));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList files = wavFiles(signal, c.spans);
        ASSERT_FALSE(files.isEmpty());
        QueuePlayback playback(files);
        const Audio heard = record(44100, playback, [&] { c.act(playback); });
        const Measurement m = measure(heard, signal, c.heard);
        std::cout << c.name << ": largest step ratio " << m.largestStepRatio << "\n" << describe(m);
        SCOPED_TRACE(describe(m));
        ASSERT_EQ(m.problem, "");
        EXPECT_LE(m.largestStepRatio, 1.5) << "a click";
        for (const Join &join : m.joins)
            EXPECT_EQ(join.together, 0) << "two tracks sound at once";
    }
}

// A frame of the recording is silent below this on both channels.
constexpr float kSilent = 1e-4f;

// The loudest sample on either channel over recording frames [from, to).
float loudest(const Audio &recording, std::int64_t from, std::int64_t to)
{
    float peak = 0;
    for (std::int64_t i = std::max<std::int64_t>(from, 0); i < std::min(to, recording.frames()); ++i)
        peak = std::max({peak, std::abs(recording.at(i, 0)), std::abs(recording.at(i, 1))});
    return peak;
}

bool silentAt(const Audio &recording, std::int64_t i)
{
    return std::abs(recording.at(i, 0)) < kSilent && std::abs(recording.at(i, 1)) < kSilent;
}

// The largest step anywhere in the recording next to the signal's own, per channel: above 1.5
// is a click.
double clickRatio(const Audio &recording, const Audio &signal)
{
    const double signalStep[2]
        = {largestStep(signal, 0, signal.frames(), 0), largestStep(signal, 0, signal.frames(), 1)};
    return stepRatio(recording, 0, recording.frames(), signalStep);
}

// Where in `signal` the recording's frames from `recFrame` on are: the offset from a recording
// frame to the signal frame that sounds there, found where 64 frames match exactly.
std::optional<std::int64_t> signalOffsetAt(const Audio &recording, const Audio &signal, std::int64_t recFrame)
{
    constexpr std::int64_t kWindow = 64;
    if (recFrame < 0 || recFrame + kWindow > recording.frames())
        return std::nullopt;
    for (std::int64_t s = 0; s + kWindow <= signal.frames(); ++s) {
        bool same = true;
        for (std::int64_t k = 0; k < kWindow && same; ++k)
            for (int c = 0; c < 2 && same; ++c)
                same = std::abs(recording.at(recFrame + k, c) - signal.at(s + k, c)) < 1e-5f;
        if (same)
            return s - recFrame;
    }
    return std::nullopt;
}

// The recording over frames [from, to) as `signal` (placed at `offset`) times one gain: the
// gain that fits best and what is left over (RMS).
struct GainFit {
    double gain = 0;
    double residual = 1;
};
GainFit fitGain(const Audio &recording, const Audio &signal, std::int64_t offset, std::int64_t from, std::int64_t to)
{
    double both = 0, reference = 0;
    for (std::int64_t f = from; f < to; ++f)
        for (int c = 0; c < 2; ++c) {
            both += double(recording.at(f, c)) * signal.at(f + offset, c);
            reference += double(signal.at(f + offset, c)) * signal.at(f + offset, c);
        }
    GainFit fit;
    if (reference <= 0 || to <= from)
        return fit;
    fit.gain = both / reference;
    double left = 0;
    for (std::int64_t f = from; f < to; ++f)
        for (int c = 0; c < 2; ++c) {
            const double d = recording.at(f, c) - fit.gain * signal.at(f + offset, c);
            left += d * d;
        }
    fit.residual = std::sqrt(left / double(2 * (to - from)));
    return fit;
}

// The controls, heard: commands given to the engine while the sink is recorded, each placed in
// the recording where it was given, and what the sound server held meanwhile.
class Controls {
public:
    explicit Controls(int rate) : m_recording(rate), m_rate(rate) {}

    bool start() { return m_recording.start(); }
    // Gives a command; `kind` says what is heard of it.
    // A mark only notes when something was done.
    enum class Kind { silence, sound, track, level, mark };
    void press(const char *name, Kind kind, const std::function<void()> &command, Span track = {})
    {
        m_commands.push_back({name, kind, m_recording.frameAt(std::chrono::steady_clock::now()), track});
        command();
    }
    // Runs the event loop until `condition` holds (or for `seconds` without one), asking the sound
    // server all the while what it holds.
    bool wait(double seconds, const std::function<bool()> &condition = {})
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(qint64(seconds * 1000));
        return waitUntil(
            [&] {
                if (const auto held = SoundServer::held())
                    m_mostHeld = std::max(m_mostHeld, *held);
                else
                    ++m_unanswered;
                m_recording.frames();
                return condition ? condition() : std::chrono::steady_clock::now() >= until;
            },
            int(seconds * 1000) + 1000);
    }
    double mostHeld() const { return m_mostHeld; }
    // Where the `index`th command was given in the recording.
    std::int64_t commandFrame(std::size_t index) const { return m_commands.at(index).frame; }
    std::size_t commands() const { return m_commands.size(); }
    std::optional<std::int64_t> markFrame() const
    {
        for (const Command &c : m_commands)
            if (c.kind == Kind::mark)
                return c.frame;
        return std::nullopt;
    }
    int unanswered() const { return m_unanswered; }
    // How long after the `index`th command the recording last sounded, in ms (-1: not after it).
    double lastSoundAfter(const Audio &recording, std::size_t index) const
    {
        const std::int64_t from = m_commands.at(index).frame;
        for (std::int64_t i = recording.frames() - 1; i >= std::max<std::int64_t>(0, from); --i)
            if (std::abs(recording.at(i, 0)) > 1e-3f || std::abs(recording.at(i, 1)) > 1e-3f)
                return double(i - from) * 1000.0 / m_rate;
        return -1;
    }
    Audio stop()
    {
        m_recording.recordFurther(0.5);
        return m_recording.stop();
    }

    // How long after each command it was heard, in ms: the sound fading out for good (a pause),
    // back (a play) or the new track's first sample (a track); -1 when it never was.
    struct Heard {
        std::string name;
        Kind kind;
        double ms;
    };
    std::vector<Heard> heard(const Audio &recording, const Audio &signal) const
    {
        std::vector<Heard> result;
        for (const Command &c : m_commands) {
            if (c.kind == Kind::mark)
                continue;
            std::int64_t at = -1;
            // A pause is heard where its fade begins, a ramp before the silence.
            if (c.kind == Kind::silence && (at = silenceFrom(recording, c.frame)) >= 0)
                at = std::max(c.frame, at - std::int64_t(m_rate) * gst::OutputStream::kRampMs / 1000);
            else if (c.kind == Kind::sound)
                at = soundFrom(recording, c.frame);
            else if (c.kind == Kind::level)
                at = levelChangeFrom(recording, signal, c.frame);
            else if (const TrackHeard track
                     = locate(recording, signal, c.track, std::max<std::int64_t>(0, c.frame - m_rate));
                     track.found)
                at = track.start;
            result.push_back({c.name, c.kind, at < 0 ? -1.0 : double(at - c.frame) * 1000.0 / m_rate});
        }
        return result;
    }

private:
    // The first frame from `from` on after which the recording stays silent for 50 ms.
    static std::int64_t silenceFrom(const Audio &a, std::int64_t from)
    {
        const std::int64_t needed = a.rate / 20;
        for (std::int64_t i = std::max<std::int64_t>(0, from), run = 0; i < a.frames(); ++i) {
            run = silentAt(a, i) ? run + 1 : 0;
            if (run == needed)
                return i + 1 - needed;
        }
        return -1;
    }
    // The first frame from `from` on that is no longer the signal at the level it had before.
    std::int64_t levelChangeFrom(const Audio &recording, const Audio &signal, std::int64_t from) const
    {
        const auto offset = signalOffsetAt(recording, signal, from - m_rate / 5);
        if (!offset)
            return -1;
        for (std::int64_t i = from; i < recording.frames() && i + *offset < signal.frames(); ++i)
            if (std::abs(recording.at(i, 0) - signal.at(i + *offset, 0)) > 1e-3f
                || std::abs(recording.at(i, 1) - signal.at(i + *offset, 1)) > 1e-3f)
                return i;
        return -1;
    }
    static std::int64_t soundFrom(const Audio &a, std::int64_t from)
    {
        for (std::int64_t i = std::max<std::int64_t>(0, from); i < a.frames(); ++i)
            if (std::abs(a.at(i, 0)) > 1e-3f || std::abs(a.at(i, 1)) > 1e-3f)
                return i;
        return -1;
    }

    struct Command {
        std::string name;
        Kind kind;
        std::int64_t frame;
        Span track;
    };
    SinkRecording m_recording;
    int m_rate;
    std::vector<Command> m_commands;
    double m_mostHeld = 0;
    int m_unanswered = 0;
};

std::string describe(const std::vector<Controls::Heard> &heard, double mostHeld)
{
    std::string text;
    for (const auto &h : heard)
        text += h.name + " heard after " + std::to_string(int(std::lround(h.ms))) + " ms; ";
    return text + "the sound server held at most " + std::to_string(int(std::lround(mostHeld * 1000))) + " ms";
}

// A file read through a named pipe, as from a share that falls behind: to each reader in turn,
// its first `head` bytes at once and the rest `hold` after those were taken. The player reads it
// as it would a slow file; nothing in it says when more will come. A reader that leaves early
// (one that only looks at the file's start) does not end it for the next.
class SlowFile {
public:
    SlowFile(const QString &from, const QString &path, qint64 head, std::chrono::milliseconds hold)
    {
        QFile file(from);
        if (!file.open(QIODevice::ReadOnly))
            return;
        m_bytes = file.readAll();
        const QByteArray name = QFile::encodeName(path);
        if (::mkfifo(name.constData(), 0600) != 0)
            return;
        m_ready = true;
        m_writer = std::thread([this, name, head, hold] {
            while (serve(name, std::min<qint64>(head, m_bytes.size()), hold)) {}
        });
    }
    ~SlowFile()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_writer.joinable())
            m_writer.join();
    }
    bool isReady() const { return m_ready; }
    // The whole file went through the pipe to a reader.
    bool isWritten() const { return m_written; }

private:
    // Serves one reader; false once told to stop.
    bool serve(const QByteArray &name, qint64 head, std::chrono::milliseconds hold)
    {
        // A reader gone away ends the writing to it here, not the test.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        int fd = -1;
        while (fd < 0) {
            fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            std::unique_lock lock(m_mutex);
            if (fd < 0 && m_wake.wait_for(lock, std::chrono::milliseconds(5), [this] { return m_stop; }))
                return false;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        const auto send = [&](qint64 from, qint64 to) {
            while (from < to) {
                const ssize_t n = ::write(fd, m_bytes.constData() + from, std::size_t(to - from));
                if (n <= 0)
                    return false;
                from += n;
            }
            return true;
        };
        bool stopped = false;
        if (send(0, head)) {
            std::unique_lock lock(m_mutex);
            stopped = m_wake.wait_for(lock, hold, [this] { return m_stop; });
        }
        if (!stopped && send(head, m_bytes.size()))
            m_written = true;
        ::close(fd);
        return !stopped;
    }

    QByteArray m_bytes;
    bool m_ready = false;
    std::atomic<bool> m_written = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_writer;
};

// The longest run of silence in the recording over frames [from, to), in seconds; a silence
// before the first sound there does not count.
double longestSilence(const Audio &recording, std::int64_t from, std::int64_t to)
{
    std::int64_t longest = 0;
    bool sounded = false;
    for (std::int64_t i = std::max<std::int64_t>(from, 0), run = 0; i < std::min(to, recording.frames()); ++i) {
        const bool silent = silentAt(recording, i);
        sounded = sounded || !silent;
        run = silent && sounded ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return double(longest) / recording.rate;
}

// Whatever came before (the queue played to its end, a long pause, a seek, a track that could
// not play, a file that fell behind so that the output ran dry), the output sends the sound
// server no more than the little it has chosen to keep, so a pause is heard at once; and the
// sound fades out and in where it stops and starts again, also where it moves to another
// device and where the output ran dry, rather than breaking off. Before the output's stamps
// followed its clock in every state: after the end of the queue, Play then Pause went on sounding 0.9-1 s after the
// Pause, the server holding 1.4-1.5 s of the stream.
TEST_F(SampleExactListeningTest, ThePauseIsHeardAtOnceWhateverCameBefore)
{
    // Where the file that falls behind stops coming for a while, in seconds.
    static constexpr double kHeldBackFrom = 0.8;
    const Audio signal = continuousSignal(44100, 6.0);
    const std::int64_t cut = 44100 * 3;
    const Span first{0, cut}, second{cut, signal.frames()};
    using Kind = Controls::Kind;
    struct Case {
        const char *name;
        std::vector<Span> spans;
        std::function<void(QueuePlayback &, Controls &)> before;
        int failures = 0; // the tracks that cannot play: a file that is not audio after the first
        bool firstFallsBehind = false; // the first file comes through a pipe that holds back its second half
    };
    const Case cases[] = {
        {"the queue played to its end",
         {first, second},
         [](QueuePlayback &p, Controls &c) {
             p.play(0);
             ASSERT_TRUE(c.wait(20, [&] {
                 return p.engine().playbackState() == PlaybackState::paused && p.failures() == 0 && p.waitForTheEnd(0);
             }));
             c.wait(1.0);
             c.press("play after the end", Kind::sound, [&] { p.engine().togglePlayback(); });
         }},
        {"a long pause",
         {first, second},
         [](QueuePlayback &p, Controls &c) {
             p.play(0);
             ASSERT_TRUE(p.waitForPosition(0.5));
             c.press("pause", Kind::silence, [&] { p.engine().togglePlayback(); });
             c.wait(4.0);
             c.press("play after a long pause", Kind::sound, [&] { p.engine().togglePlayback(); });
         }},
        {"a seek",
         {first, second},
         [](QueuePlayback &p, Controls &) {
             p.play(0);
             ASSERT_TRUE(p.waitForPosition(0.5));
             p.engine().seekToProgress(0.1);
         }},
        {"a switch of output device and back, then the next track",
         {first, second},
         [](QueuePlayback &p, Controls &c) {
             p.play(0);
             ASSERT_TRUE(p.waitForPosition(0.5));
             p.engine().setAudioOutputDevice(SoundServer::sinkName(48000));
             c.wait(0.7);
             // The default output, which the queue names again for each track it starts.
             c.press("back to the default output", Kind::mark, [&] { p.engine().setAudioOutputDevice(std::nullopt); });
             ASSERT_TRUE(c.wait(10, [&] { return p.engine().currentTrack()->id == "2"; }));
         }},
        {"a track that could not play",
         {first, second},
         [](QueuePlayback &p, Controls &c) {
             p.play(0);
             ASSERT_TRUE(c.wait(20, [&] { return p.failures() == 1; }));
             c.wait(0.5);
             c.press("play the track after it", Kind::sound, [&] { p.play(2); });
         },
         1},
        {"the output ran dry",
         {first, second},
         [](QueuePlayback &p, Controls &) {
             p.play(0);
             ASSERT_TRUE(p.waitForPosition(kHeldBackFrom + 0.4));
         },
         0,
         true},
    };
    ASSERT_TRUE(s_server->makeDefault(44100));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList files = wavFiles(signal, c.spans);
        ASSERT_FALSE(files.isEmpty());
        if (c.failures) {
            QFile broken(m_dir.filePath(QStringLiteral("broken.wav")));
            ASSERT_TRUE(broken.open(QIODevice::WriteOnly) && broken.write(QByteArray(4096, 'x')) == 4096);
            files.insert(1, broken.fileName());
        }
        std::optional<SlowFile> slow;
        if (c.firstFallsBehind) {
            // Longer than the player keeps decoded ahead: the output runs dry for a while.
            // At a path of its own: nothing left over from the cases before may open it.
            const QString path = m_dir.filePath(QStringLiteral("slow.wav"));
            slow.emplace(files[0], path, qint64(44 + kHeldBackFrom * 44100 * 4), std::chrono::milliseconds(1500));
            ASSERT_TRUE(slow->isReady());
            files[0] = path;
        }
        QueuePlayback playback(files);
        Controls controls(44100);
        ASSERT_TRUE(controls.start());
        c.before(playback, controls);
        if (::testing::Test::HasFatalFailure())
            return;
        controls.wait(1.5);
        controls.press("pause", Kind::silence, [&] { playback.engine().togglePlayback(); });
        controls.wait(0.5);
        const Audio heard = controls.stop();
        const auto delays = controls.heard(heard, signal);
        std::cout << c.name << ": " << describe(delays, controls.mostHeld()) << "\n";
        SCOPED_TRACE(describe(delays, controls.mostHeld()));
        EXPECT_EQ(controls.unanswered(), 0) << "the sound server did not say what it held";
        EXPECT_LE(controls.mostHeld(), 0.3);
        for (const auto &d : delays) {
            SCOPED_TRACE(d.name);
            EXPECT_GE(d.ms, 0) << "never heard";
            EXPECT_LE(d.ms, heardWithin(100));
        }
        EXPECT_EQ(playback.failures(), c.failures);
        const std::int64_t pausedAt = controls.commandFrame(controls.commands() - 1);
        if (const auto mark = controls.markFrame()) {
            // The sound comes back soon after it and goes on unbroken up to the pause.
            std::int64_t back = *mark;
            while (back < pausedAt && silentAt(heard, back))
                ++back;
            const double broken = longestSilence(heard, back, pausedAt);
            std::cout << c.name << ": back after " << (back - *mark) * 1000 / heard.rate << " ms, then silent for "
                      << std::lround(broken * 1000) << " ms\n";
            EXPECT_LT(back - *mark, heard.rate * 4 / 10) << "the sound did not come back";
            EXPECT_LT(broken, 0.005) << "the sound broke off after the move";
        }
        const double ratio = clickRatio(heard, signal);
        std::cout << c.name << ": largest step ratio " << ratio << "\n";
        // Where a track cannot play, the one before it breaks off where its file does.
        if (c.failures == 0) {
            EXPECT_LE(ratio, 1.5) << "a click";
        }
        if (slow) {
            EXPECT_TRUE(slow->isWritten());
            const double dry = longestSilence(heard, 0, pausedAt);
            std::cout << c.name << ": silent for " << std::lround(dry * 1000) << " ms while it waited\n";
            EXPECT_GE(dry, 0.2) << "the output never ran dry";
        }
    }
}

// In plain playing, Pause, Play and a seek are heard within 60 ms and Next within 100 ms, still
// fading over a few milliseconds rather than clicking. Before, the fade began after all the
// sound server held: Pause was heard after 63-78 ms (150-180 ms before the output limited what
// it sends), Next after 75-84 ms; then, with what was sent taken back, the new place or track
// still came only after the silence over the rest of it: a seek after 71-72 ms.
TEST_F(SampleExactListeningTest, CommandsAreHeardAtOnce)
{
    const Audio signal = continuousSignal(44100, 6.0);
    const std::int64_t cut = 110251;
    const Span second{cut, signal.frames()};
    const QStringList files = twoTracks(signal, cut);
    ASSERT_FALSE(files.isEmpty());
    using Kind = Controls::Kind;
    QueuePlayback playback(files);
    Controls controls(44100);
    ASSERT_TRUE(controls.start());
    playback.play(0);
    ASSERT_TRUE(playback.waitForPosition(0.8));
    controls.press("pause", Kind::silence, [&] { playback.engine().togglePlayback(); });
    controls.wait(0.5);
    controls.press("play", Kind::sound, [&] { playback.engine().togglePlayback(); });
    controls.wait(0.6);
    // Ahead, to a place not heard yet: where its first sample sounds.
    controls.press(
        "seek", Kind::track, [&] { playback.engine().seekToProgress(0.8); }, Span{cut * 4 / 5, cut});
    controls.wait(0.2);
    controls.press(
        "next", Kind::track, [&] { playback.play(1); }, second);
    ASSERT_TRUE(playback.waitForPosition(0.6));
    controls.press("pause", Kind::silence, [&] { playback.engine().togglePlayback(); });
    controls.wait(0.5);
    // While what Play sent first, with its fade in, is still ahead.
    controls.press("play again", Kind::sound, [&] { playback.engine().togglePlayback(); });
    controls.wait(0.05);
    controls.press("pause right after play", Kind::silence, [&] { playback.engine().togglePlayback(); });
    controls.wait(0.5);
    const Audio heard = controls.stop();
    const auto delays = controls.heard(heard, signal);
    std::cout << "commands: " << describe(delays, controls.mostHeld()) << "\n";
    SCOPED_TRACE(describe(delays, controls.mostHeld()));
    for (const auto &d : delays) {
        SCOPED_TRACE(d.name);
        EXPECT_GE(d.ms, 0) << "never heard";
        EXPECT_LE(d.ms, heardWithin(d.name == "next" ? 100 : 60));
    }
}

// Runs the event loop until the first track has sounded up to `seconds`, as its player says.
bool waitUntilTheFirstTrackIsAt(QueuePlayback &playback, double seconds)
{
    return waitUntil(
        [&] {
            const Player *player = playback.engine().player();
            return player && playback.engine().currentTrack()->id == "1" && player->currentTimeSeconds() >= seconds;
        },
        20000);
}

// A pause in the last moments of a track is heard as soon as any other and holds; Play brings
// the rest of the track and the next one, whole, and Next the next one, once. Where the first
// track's end still sounds before the fade, the queue moves on to the next one, paused. Before,
// the fade began after all that had been sent, in the next track, and the queue played that one
// on: the pause was never heard.
TEST_F(SampleExactListeningTest, APauseJustBeforeATrackEndsIsHeardAtOnceAndHolds)
{
    const Audio signal = continuousSignal(44100, 7.0);
    const std::int64_t cut = 220501;
    const Span second{cut, signal.frames()};
    const QStringList files = twoTracks(signal, cut);
    ASSERT_FALSE(files.isEmpty());
    using Kind = Controls::Kind;
    struct Case {
        double before; // seconds before the first track's end that the pause is given
        bool firstStaysCurrent;
        bool next = false; // Next after the pause, not Play
    };
    // Samples of the next track had gone out (up to 0.16 s ahead), and the first one's end can
    // still be taken back; then too late for that.
    for (const Case c : {Case{0.13, true}, Case{0.09, true}, Case{0.09, true, true}, Case{0.015, false}}) {
        SCOPED_TRACE(std::to_string(c.before) + " s before the end" + (c.next ? ", then Next" : ""));
        QueuePlayback playback(files);
        Controls controls(44100);
        ASSERT_TRUE(controls.start());
        playback.play(0);
        ASSERT_TRUE(waitUntilTheFirstTrackIsAt(playback, double(cut) / 44100 - c.before));
        controls.press("pause", Kind::silence, [&] { playback.engine().togglePlayback(); });
        controls.wait(0.5);
        EXPECT_EQ(playback.engine().playbackState(), PlaybackState::paused);
        EXPECT_EQ(playback.engine().currentTrack()->id, c.firstStaysCurrent ? "1" : "2");
        if (c.next)
            controls.press(
                "next", Kind::track, [&] { playback.play(1); }, second);
        else
            controls.press("play", Kind::sound, [&] { playback.engine().togglePlayback(); });
        ASSERT_TRUE(controls.wait(20, [&] { return playback.waitForTheEnd(0); }));
        const Audio heard = controls.stop();
        const auto delays = controls.heard(heard, signal);
        const TrackHeard next = locate(heard, signal, second);
        std::cout << c.before << " s before the end: " << describe(delays, controls.mostHeld()) << "\n";
        SCOPED_TRACE(describe(delays, controls.mostHeld()));
        for (const auto &d : delays) {
            SCOPED_TRACE(d.name);
            EXPECT_GE(d.ms, 0) << "never heard";
            EXPECT_LE(d.ms, heardWithin(d.name == "next" ? 100 : 60));
        }
        // The next track from its first sample to its last, once, and nothing after it.
        EXPECT_TRUE(next.found);
        EXPECT_EQ(next.occurrences, 1);
        EXPECT_GT(next.correlation, 0.999);
        EXPECT_LT(loudest(heard, next.start + second.length(), heard.frames()), kSilent)
            << "sound after the last track";
        EXPECT_LT(loudest(heard,
                          controls.commandFrame(0)
                              + std::int64_t(44100 * (heardWithin(60) + gst::OutputStream::kRampMs) / 1000),
                          controls.commandFrame(1)),
                  kSilent)
            << "sound during the pause";
        if (c.next)
            continue;
        // The sound goes on after the pause from the sample where its fade ended: none lost or
        // heard twice.
        std::int64_t faded = controls.commandFrame(0);
        while (faded < heard.frames() && !silentAt(heard, faded))
            ++faded;
        std::int64_t resumed = controls.commandFrame(1);
        while (resumed < heard.frames() && silentAt(heard, resumed))
            ++resumed;
        const auto beforePause = signalOffsetAt(heard, signal, controls.commandFrame(0) - 4410);
        const auto afterPlay = signalOffsetAt(heard, signal, resumed + 44100 * gst::OutputStream::kRampMs / 1000);
        ASSERT_TRUE(beforePause && afterPlay) << "the signal is not heard as it is";
        std::cout << "went on " << (resumed + *afterPlay) - (faded + *beforePause)
                  << " frames after where it faded out\n";
        EXPECT_LE(std::abs((resumed + *afterPlay) - (faded + *beforePause + 1)), 2);
    }
}

// A seek in the last moments of a track, while the next one's first samples have gone out, is
// heard at once and the track plays on from there. Before, the output went on with the next
// track once it had faded out, and the track sought came to its end at once.
TEST_F(SampleExactListeningTest, ASeekJustBeforeATrackEndsIsHeardAtOnce)
{
    const Audio signal = continuousSignal(44100, 7.0);
    const std::int64_t cut = 220501;
    const QStringList files = twoTracks(signal, cut);
    ASSERT_FALSE(files.isEmpty());
    QueuePlayback playback(files);
    Controls controls(44100);
    ASSERT_TRUE(controls.start());
    playback.play(0);
    ASSERT_TRUE(waitUntilTheFirstTrackIsAt(playback, double(cut) / 44100 - 0.09));
    controls.press(
        "seek", Controls::Kind::track, [&] { playback.engine().seekToProgress(0.5); }, Span{cut / 2, cut});
    ASSERT_TRUE(controls.wait(20, [&] { return playback.waitForTheEnd(0); }));
    const Audio heard = controls.stop();
    const auto delays = controls.heard(heard, signal);
    std::cout << "seek before the end: " << describe(delays, controls.mostHeld()) << "\n";
    ASSERT_EQ(delays.size(), 1u);
    EXPECT_GE(delays[0].ms, 0) << "never heard";
    EXPECT_LE(delays[0].ms, heardWithin(60));
    const TrackHeard next = locate(heard, signal, Span{cut, signal.frames()});
    EXPECT_TRUE(next.found);
    EXPECT_EQ(next.occurrences, 1);
}

// Next in the last moments of a track, while the next one's first samples have gone out after
// its end, is heard as at any other time: the rest of the track fades out and the next one starts
// from its first sample, once. Before, the next track only followed the first one's end, up to
// 0.3 s later. In the very last moments, where that end is about to sound, the next one follows
// it as at a plain join.
TEST_F(SampleExactListeningTest, NextJustBeforeATrackEndsIsHeardAtOnce)
{
    const Audio signal = continuousSignal(44100, 7.0);
    const std::int64_t cut = 220501;
    const Span second{cut, signal.frames()};
    const QStringList files = twoTracks(signal, cut);
    ASSERT_FALSE(files.isEmpty());
    for (const double before : {0.25, 0.15, 0.03}) {
        SCOPED_TRACE(std::to_string(before) + " s before the end");
        QueuePlayback playback(files);
        Controls controls(44100);
        ASSERT_TRUE(controls.start());
        playback.play(0);
        ASSERT_TRUE(waitUntilTheFirstTrackIsAt(playback, double(cut) / 44100 - before));
        const double left = double(cut) / 44100 - playback.engine().player()->currentTimeSeconds();
        ASSERT_GT(left, before - 0.02) << "Next came too late to show anything";
        controls.press(
            "next", Controls::Kind::track, [&] { playback.play(1); }, second);
        ASSERT_TRUE(controls.wait(20, [&] { return playback.waitForTheEnd(0); }));
        const Audio heard = controls.stop();
        const auto delays = controls.heard(heard, signal);
        std::cout << "next " << std::lround(left * 1000)
                  << " ms before the end: " << describe(delays, controls.mostHeld()) << "\n";
        ASSERT_EQ(delays.size(), 1u);
        EXPECT_GE(delays[0].ms, 0) << "never heard";
        EXPECT_LE(delays[0].ms, heardWithin(100));
        const TrackHeard next = locate(heard, signal, second);
        EXPECT_TRUE(next.found);
        EXPECT_EQ(next.occurrences, 1);
        EXPECT_GT(next.correlation, 0.999);
        // Nothing of the first track after Next should have been heard.
        EXPECT_LT(loudest(heard, controls.commandFrame(0) + std::int64_t(44100 * heardWithin(100) / 1000), next.start),
                  kSilent)
            << "the first track played on";
        EXPECT_LE(clickRatio(heard, signal), 1.5) << "a click";
    }
}

// The sound server takes what it holds no further ahead of what is heard than the output keeps
// handed to it (60 ms at least): else it runs short and starts over again and again. Before the
// output set the server's buffer, the sink played 90 ms ahead and the server ran short 16 times a
// second.
TEST_F(SampleExactListeningTest, TheSoundServerPlaysNoFurtherAheadThanItIsHanded)
{
    const Audio signal = continuousSignal(44100, 3.0);
    const QStringList files = wavFiles(signal, {Span{0, signal.frames()}});
    ASSERT_FALSE(files.isEmpty());
    ASSERT_TRUE(s_server->makeDefault(44100));
    QueuePlayback playback(files);
    playback.play(0);
    ASSERT_TRUE(playback.waitForPosition(0.5));
    // Nothing records: the sink is set for this stream alone.
    const auto latency = SoundServer::sinkLatency(SoundServer::sinkName(44100));
    ASSERT_TRUE(latency.has_value()) << "the sound server did not say";
    EXPECT_GT(*latency, 0.0);
    EXPECT_LT(*latency, 0.05);
}

// A change of volume is heard at once, over a short ramp, and the stream goes on in place: after
// the ramp the recording is the same signal, only quieter, with no sample lost or sent twice. So
// too just before a track ends, where the next track's first samples have gone out already.
TEST_F(SampleExactListeningTest, AVolumeChangeIsHeardAtOnceAndTheStreamGoesOnInPlace)
{
    const Audio signal = continuousSignal(44100, 7.0);
    const std::int64_t cut = 220501;
    struct Case {
        const char *name;
        bool twoTracks;
        double at; // where in the first track the volume changes
    };
    const Case cases[] = {{"in a track", false, 1.3}, {"just before a track ends", true, double(cut) / 44100 - 0.09}};
    ASSERT_TRUE(s_server->makeDefault(44100));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList files = c.twoTracks ? twoTracks(signal, cut) : wavFiles(signal, {Span{0, signal.frames()}});
        ASSERT_FALSE(files.isEmpty());
        QueuePlayback playback(files);
        Controls controls(44100);
        ASSERT_TRUE(controls.start());
        playback.play(0);
        ASSERT_TRUE(waitUntilTheFirstTrackIsAt(playback, c.at));
        controls.press("volume down", Controls::Kind::level, [&] { playback.engine().setPlaybackVolume(0.4); });
        controls.wait(0.6);
        const Audio heard = controls.stop();
        const auto delays = controls.heard(heard, signal);
        std::cout << "volume " << c.name << ": " << describe(delays, controls.mostHeld()) << "\n";
        ASSERT_EQ(delays.size(), 1u);
        EXPECT_GE(delays[0].ms, 0) << "never heard";
        EXPECT_LE(delays[0].ms, heardWithin(60));
        // Well after the ramp, the signal where it was before, scaled.
        const std::int64_t from = heard.frames() - 44100 / 2;
        const auto offset = signalOffsetAt(heard, signal, controls.commandFrame(0) - 44100 / 2);
        ASSERT_TRUE(offset.has_value()) << "the signal was not found before the change";
        ASSERT_LT(from + 4410 + *offset, signal.frames());
        const GainFit fit = fitGain(heard, signal, *offset, from, from + 4410);
        EXPECT_LT(fit.gain, 0.9) << "quieter";
        EXPECT_GT(fit.gain, 0.05) << "still heard";
        EXPECT_LT(fit.residual, 1e-4) << "the same samples in the same place, scaled (gain " << fit.gain << ")";
        EXPECT_LE(clickRatio(heard, signal), 1.5) << "a click";
    }
}

// A pause given at once after a change of volume, before what the change sends again has gone,
// falls silent as any pause does: nothing sent before the change sounds after the fade. Before,
// it sounded on at the old level till 75-90 ms after the pause.
TEST_F(SampleExactListeningTest, APauseRightAfterAVolumeChangeFallsSilentForGood)
{
    const Audio signal = continuousSignal(44100, 6.0);
    const QStringList files = wavFiles(signal, {Span{0, signal.frames()}});
    ASSERT_FALSE(files.isEmpty());
    ASSERT_TRUE(s_server->makeDefault(44100));
    QueuePlayback playback(files);
    Controls controls(44100);
    ASSERT_TRUE(controls.start());
    playback.play(0);
    ASSERT_TRUE(playback.waitForPosition(1.0));
    controls.wait(0.3);
    playback.engine().setPlaybackVolume(0.6f);
    controls.press("pause", Controls::Kind::silence, [&] { playback.engine().togglePlayback(); });
    controls.wait(0.5);
    const Audio heard = controls.stop();
    const auto delays = controls.heard(heard, signal);
    std::cout << "volume, then pause: " << describe(delays, controls.mostHeld()) << "\n";
    ASSERT_EQ(delays.size(), 1u);
    EXPECT_GE(delays[0].ms, 0) << "never heard";
    EXPECT_LE(delays[0].ms, heardWithin(60));
    EXPECT_LE(controls.lastSoundAfter(heard, 0), heardWithin(60) + gst::OutputStream::kRampMs)
        << "sound after the pause";
}

} // namespace
} // namespace lunavo::listening
