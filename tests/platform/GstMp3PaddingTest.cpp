#include "platform/GstMp3Padding.h"
#include "listening/ContinuousSignal.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace lunavo::gst;

// The delay and padding of an MP3 that ffmpeg's encoder made, read from its Info frame, and the
// file decoded through GStreamer's parser and decoders to exactly the samples it was made from.
namespace {

// An Info frame as the encoders write it: frame header, side information (zero), "Info" or
// "Xing", the flags and their fields, then the tag: the encoder's name, 12 bytes, 12 bits of
// delay and 12 of padding.
std::vector<std::uint8_t> infoFrame(std::uint32_t header, std::size_t sideInfo, const char *encoder,
                                    std::uint32_t flags, std::uint32_t frames, std::uint32_t delay,
                                    std::uint32_t padding)
{
    std::vector<std::uint8_t> frame;
    auto be32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            frame.push_back(std::uint8_t(v >> shift));
    };
    be32(header);
    frame.resize(frame.size() + sideInfo, 0);
    frame.insert(frame.end(), {'I', 'n', 'f', 'o'});
    be32(flags);
    if (flags & 0x1)
        be32(frames);
    if (flags & 0x2)
        be32(123456);
    if (flags & 0x4)
        frame.resize(frame.size() + 100, 7);
    if (flags & 0x8)
        be32(0);
    char name[9] = {};
    std::memcpy(name, encoder, std::min(std::strlen(encoder), sizeof name));
    frame.insert(frame.end(), name, name + 9);
    frame.resize(frame.size() + 12, 0);
    frame.push_back(std::uint8_t(delay >> 4));
    frame.push_back(std::uint8_t((delay & 0xf) << 4 | padding >> 8));
    frame.push_back(std::uint8_t(padding & 0xff));
    frame.resize(frame.size() + 12, 0);
    return frame;
}

constexpr std::uint32_t kMpeg1Stereo44k = 0xfffbb000u; // MPEG-1 Layer III, 192 kbit/s, 44.1 kHz
constexpr std::uint32_t kMpeg2Mono24k = 0xfff384c0u; // MPEG-2 Layer III, 24 kHz, mono

TEST(GstMp3PaddingTest, ReadsTheTagFfmpegWritesAndLeavesOthersToTheParser)
{
    struct Case {
        const char *name;
        std::vector<std::uint8_t> frame;
        std::optional<Mp3Padding> expected;
    };
    const Case cases[] = {
        {"ffmpeg's encoder", infoFrame(kMpeg1Stereo44k, 32, "Lavc59.37", 0xf, 90, 576, 704),
         Mp3Padding{44100, 1152, 90, 576, 704}},
        {"ffmpeg's muxer", infoFrame(kMpeg1Stereo44k, 32, "Lavf", 0x1, 12, 1105, 1),
         Mp3Padding{44100, 1152, 12, 1105, 1}},
        {"MPEG-2, mono", infoFrame(kMpeg2Mono24k, 9, "Lavc60.3", 0x3, 40, 576, 300),
         Mp3Padding{24000, 576, 40, 576, 300}},
        {"lame's own tag: the parser reads it", infoFrame(kMpeg1Stereo44k, 32, "LAME3.100", 0xf, 90, 576, 704),
         std::nullopt},
        {"no count of frames", infoFrame(kMpeg1Stereo44k, 32, "Lavc59.37", 0xe, 90, 576, 704), std::nullopt},
        {"no frames counted", infoFrame(kMpeg1Stereo44k, 32, "Lavc59.37", 0xf, 0, 576, 704), std::nullopt},
        {"not a frame", infoFrame(0x49443304u, 32, "Lavc59.37", 0xf, 90, 576, 704), std::nullopt},
        {"Layer II", infoFrame(0xfffdb000u, 32, "Lavc59.37", 0xf, 90, 576, 704), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = foreignLameTag(c.frame.data(), c.frame.size());
        ASSERT_EQ(read.has_value(), c.expected.has_value());
        if (!read)
            continue;
        EXPECT_EQ(read->rate, c.expected->rate);
        EXPECT_EQ(read->samplesPerFrame, c.expected->samplesPerFrame);
        EXPECT_EQ(read->frames, c.expected->frames);
        EXPECT_EQ(read->delay, c.expected->delay);
        EXPECT_EQ(read->padding, c.expected->padding);
    }
}

// The first bytes of a frame, placed right before a page that cannot be read: a read past
// them ends the test with a fault.
class GuardedBytes {
public:
    GuardedBytes()
    {
        m_page = std::size_t(sysconf(_SC_PAGESIZE));
        void *base = mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        m_base = base == MAP_FAILED ? nullptr : static_cast<std::uint8_t *>(base);
        if (m_base && mprotect(m_base + m_page, m_page, PROT_NONE) != 0) {
            munmap(m_base, 2 * m_page);
            m_base = nullptr;
        }
    }
    ~GuardedBytes()
    {
        if (m_base)
            munmap(m_base, 2 * m_page);
    }
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;

    bool valid() const { return m_base != nullptr; }
    const std::uint8_t *place(const std::vector<std::uint8_t> &bytes, std::size_t size)
    {
        std::uint8_t *at = m_base + m_page - size;
        std::memcpy(at, bytes.data(), size);
        return at;
    }

private:
    std::size_t m_page = 0;
    std::uint8_t *m_base = nullptr;
};

// A frame cut short anywhere, with any of the optional fields, is read no further than it goes.
// Before: a frame cut right after the flags had its count of frames read past its end.
TEST(GstMp3PaddingTest, AFrameCutShortIsNotReadPastItsEnd)
{
    GuardedBytes guarded;
    ASSERT_TRUE(guarded.valid());
    const std::vector<std::uint8_t> frames[] = {
        infoFrame(kMpeg1Stereo44k, 32, "Lavc59.37", 0xf, 90, 576, 704),
        infoFrame(kMpeg1Stereo44k, 32, "Lavf", 0x1, 12, 1105, 1),
        infoFrame(kMpeg2Mono24k, 9, "Lavc60.3", 0x3, 40, 576, 300),
        infoFrame(kMpeg1Stereo44k, 32, "Lavc59.37", 0xffffffffu, 90, 576, 704),
    };
    for (const auto &whole : frames) {
        // The tag's delay and padding end 12 bytes before the frame built here does.
        const std::size_t end = whole.size() - 12;
        SCOPED_TRACE(end);
        for (std::size_t size = 0; size < end; ++size)
            EXPECT_FALSE(foreignLameTag(guarded.place(whole, size), size)) << size;
        EXPECT_TRUE(foreignLameTag(guarded.place(whole, end), end));
    }
}

// A sound with no two stretches alike, as 16-bit samples.
std::vector<float> chirp(int rate, int frames)
{
    std::vector<float> samples(std::size_t(frames) * 2);
    for (int n = 0; n < frames; ++n) {
        const double t = double(n) / rate;
        const double level = std::min(1.0, (frames - n) / (0.01 * rate));
        samples[2 * n]
            = float(std::lround(0.4 * level * std::sin(6.2831853 * (300 * t + 400 * t * t)) * 32767) / 32768.0);
        samples[2 * n + 1]
            = float(std::lround(0.3 * level * std::sin(6.2831853 * (700 * t - 90 * t * t)) * 32767) / 32768.0);
    }
    return samples;
}

struct Decoded {
    std::vector<float> samples;
    gint64 duration = -1; // the length the pipeline answers once it has played to its end
};

Decoded decode(const QString &path, const char *decoder)
{
    const QByteArray description
        = QStringLiteral("filesrc location=\"%1\" ! %2 ! audioconvert ! audio/x-raw,format=F32LE,channels=2 "
                         "! appsink name=sink sync=false")
              .arg(path, QString::fromLatin1(decoder))
              .toUtf8();
    GstElement *pipeline = gst_parse_launch(description.constData(), nullptr);
    if (!pipeline)
        return {};
    trimForeignLameTagsIn(GST_BIN(pipeline));
    // An explicit parser is there before the signal is connected.
    if (GstElement *parser = gst_bin_get_by_name(GST_BIN(pipeline), "parser")) {
        trimForeignLameTag(parser);
        gst_object_unref(parser);
    }
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    Decoded decoded;
    std::vector<float> &samples = decoded.samples;
    while (GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_SECOND)) {
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        const std::size_t at = samples.size();
        samples.resize(at + gst_buffer_get_size(buffer) / sizeof(float));
        gst_buffer_extract(buffer, 0, samples.data() + at, gst_buffer_get_size(buffer));
        gst_sample_unref(sample);
    }
    if (!gst_element_query_duration(pipeline, GST_FORMAT_TIME, &decoded.duration))
        decoded.duration = -1;
    gst_object_unref(sink);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return decoded;
}

// The file's own samples come out, every one and no other, with each MP3 decoder GStreamer has,
// and the length the pipeline answers is theirs: before ffmpeg's tag was read, 1,280 more came
// out (its delay and padding); before the length lost them too, it was that of all the
// stream's frames, 1,741 samples (39 ms) longer.
TEST(GstMp3PaddingTest, AnMp3FromFfmpegDecodesToExactlyItsSamples)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        GTEST_FAIL() << "ffmpeg is not installed (scripts/packages.txt lists it)";
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    QTemporaryDir dir;
    const int rate = 44100, frames = 44100 * 3 / 2 + 77;
    const std::vector<float> original = chirp(rate, frames);
    const QString wav = dir.filePath(QStringLiteral("cut.wav")), mp3 = dir.filePath(QStringLiteral("cut.mp3"));
    const lunavo::listening::Audio signal{rate, original};
    ASSERT_TRUE(lunavo::listening::writeWav(wav, signal, {0, signal.frames()}));
    ASSERT_EQ(QProcess::execute(QStringLiteral("ffmpeg"),
                                {"-v", "error", "-y", "-i", wav, "-c:a", "libmp3lame", "-b:a", "192k", mp3}),
              0);
    for (const char *decoder :
         {"decodebin", "mpegaudioparse name=parser ! mpg123audiodec", "mpegaudioparse name=parser ! avdec_mp3"}) {
        SCOPED_TRACE(decoder);
        const Decoded result = decode(mp3, decoder);
        const std::vector<float> &decoded = result.samples;
        if (decoded.empty() && std::strcmp(decoder, "decodebin") != 0)
            continue; // that decoder is not installed here
        ASSERT_EQ(decoded.size(), original.size());
        // To the nanosecond the samples' length is rounded to.
        EXPECT_NEAR(double(result.duration), double(gst_util_uint64_scale_int(std::uint64_t(frames), GST_SECOND, rate)),
                    1.0)
            << "the length the pipeline answers";
        // In place: no shift matches the original better than none.
        auto error = [&](int shift) {
            double sum = 0;
            for (int n = 2000; n < frames - 2000; ++n)
                for (int c = 0; c < 2; ++c)
                    sum += std::pow(decoded[std::size_t(2 * n + c)] - original[std::size_t(2 * (n + shift) + c)], 2);
            return sum;
        };
        for (int shift : {-3, -2, -1, 1, 2, 3})
            EXPECT_LT(error(0), error(shift) / 4) << "shifted by " << shift;
    }
}

} // namespace
