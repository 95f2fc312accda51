#include "GstMp3Padding.h"

#include <gst/audio/audio.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

namespace lunavo::gst {

namespace {

// Every MP3 decoder gives its first sample this many samples late.
constexpr std::uint32_t kDecoderDelay = 529;

std::uint32_t readBe32(const std::uint8_t *p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

struct Trim {
    std::optional<Mp3Padding> padding; // on the streaming thread only
    // The time the delay and padding take, once the tag is read: what the parser's length and
    // seekable range lose. Queries come from any thread.
    std::atomic<GstClockTime> removed{0};
};

// Both probes of a parser share its trim; each holds it until GStreamer lets go of the probe.
using SharedTrim = std::shared_ptr<Trim>;

// The clipping and the shift of one frame, in the way the parser does it for lame's tag.
void trimFrame(GstBuffer *buffer, const Mp3Padding &mp3)
{
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(pts))
        return;
    const std::uint64_t spf = mp3.samplesPerFrame;
    const std::uint64_t frame = gst_util_uint64_scale_round(pts, std::uint64_t(mp3.rate), GST_SECOND * spf);
    const std::uint64_t from = frame * spf;
    const std::uint64_t to = from + spf;
    const std::uint64_t start = std::uint64_t(mp3.delay) + kDecoderDelay;
    const std::uint64_t total = std::uint64_t(mp3.frames) * spf;
    const std::uint64_t end = total + kDecoderDelay > mp3.padding ? total + kDecoderDelay - mp3.padding : 0;
    auto samplesToTime
        = [&](std::uint64_t samples) { return gst_util_uint64_scale_int(samples, GST_SECOND, mp3.rate); };
    GstClockTime decrement = samplesToTime(start);
    std::uint64_t clipStart = 0, clipEnd = 0;
    if (frame >= mp3.frames) {
        // Frames beyond what the header counts (files joined byte by byte) play on unclipped.
        decrement += samplesToTime(mp3.padding > kDecoderDelay ? mp3.padding - kDecoderDelay : 0);
    } else if (to <= start) {
        clipStart = spf;
        GST_BUFFER_DURATION(buffer) = 0;
    } else if (from < start) {
        clipStart = start - from;
        GST_BUFFER_DURATION(buffer) = samplesToTime(to - start);
    } else if (from >= end) {
        // Wholly padding: clipped, and stamped where the music ended.
        clipEnd = spf;
        GST_BUFFER_DURATION(buffer) = 0;
        decrement += samplesToTime(from - end);
    } else if (to > end) {
        clipEnd = to - end;
        GST_BUFFER_DURATION(buffer) = samplesToTime(end - from);
    }
    if (clipStart || clipEnd)
        gst_buffer_add_audio_clipping_meta(buffer, GST_FORMAT_DEFAULT, clipStart, clipEnd);
    GST_BUFFER_PTS(buffer) = pts > decrement ? pts - decrement : 0;
    const GstClockTime dts = GST_BUFFER_DTS(buffer);
    if (GST_CLOCK_TIME_IS_VALID(dts))
        GST_BUFFER_DTS(buffer) = dts > decrement ? dts - decrement : 0;
}

// The time the delay and padding take; none when they would take all of it (a damaged tag):
// the parser's own length stands then.
GstClockTime removedTime(const Mp3Padding &mp3)
{
    const std::uint64_t cut = std::uint64_t(mp3.delay) + mp3.padding;
    if (cut >= std::uint64_t(mp3.frames) * mp3.samplesPerFrame)
        return 0;
    return gst_util_uint64_scale_int(cut, GST_SECOND, mp3.rate);
}

// An answer of the parser, on its way out: its length, and the end of its seekable range, are
// those of the whole stream; the music is shorter by the delay and padding.
GstPadProbeReturn onAnswered(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    const GstClockTime removed = static_cast<SharedTrim *>(data)->get()->removed.load();
    GstQuery *query = GST_PAD_PROBE_INFO_QUERY(info);
    if (!removed || !query || !gst_query_is_writable(query))
        return GST_PAD_PROBE_OK;
    const gint64 cut = gint64(removed);
    if (GST_QUERY_TYPE(query) == GST_QUERY_DURATION) {
        GstFormat format = GST_FORMAT_UNDEFINED;
        gint64 duration = -1;
        gst_query_parse_duration(query, &format, &duration);
        if (format == GST_FORMAT_TIME && duration > cut)
            gst_query_set_duration(query, GST_FORMAT_TIME, duration - cut);
    } else if (GST_QUERY_TYPE(query) == GST_QUERY_SEEKING) {
        GstFormat format = GST_FORMAT_UNDEFINED;
        gboolean seekable = FALSE;
        gint64 start = -1, end = -1;
        gst_query_parse_seeking(query, &format, &seekable, &start, &end);
        if (format == GST_FORMAT_TIME && end - cut > std::max<gint64>(start, 0))
            gst_query_set_seeking(query, format, seekable, start, end - cut);
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onParsed(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    Trim *trim = static_cast<SharedTrim *>(data)->get();
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer)
        return GST_PAD_PROBE_OK;
    // The parser marks the Info frame to be dropped: it holds no music, only the header.
    if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DECODE_ONLY)) {
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            if (auto padding = foreignLameTag(map.data, map.size))
                trim->padding = padding;
            gst_buffer_unmap(buffer, &map);
        }
        const GstClockTime removed = trim->padding ? removedTime(*trim->padding) : 0;
        if (trim->removed.exchange(removed) != removed) {
            // The parser stated its length as it read this frame: whoever asked then, asks again.
            if (GstElement *parser = gst_pad_get_parent_element(pad)) {
                gst_element_post_message(parser, gst_message_new_duration_changed(GST_OBJECT(parser)));
                gst_object_unref(parser);
            }
        }
        return GST_PAD_PROBE_OK;
    }
    if (!trim->padding)
        return GST_PAD_PROBE_OK;
    buffer = gst_buffer_make_writable(buffer);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    trimFrame(buffer, *trim->padding);
    return GST_PAD_PROBE_OK;
}

} // namespace

std::optional<Mp3Padding> foreignLameTag(const std::uint8_t *data, std::size_t size)
{
    if (!data || size < 4)
        return std::nullopt;
    const std::uint32_t header = readBe32(data);
    if ((header & 0xffe00000u) != 0xffe00000u)
        return std::nullopt;
    const unsigned version = (header >> 19) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const unsigned layer = (header >> 17) & 3; // 1: Layer III
    const unsigned rateIndex = (header >> 10) & 3;
    if (version == 1 || layer != 1 || rateIndex == 3)
        return std::nullopt;
    static const int rates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    const int row = version == 3 ? 0 : version == 2 ? 1 : 2;
    const bool mono = ((header >> 6) & 3) == 3;
    const std::size_t sideInfo = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    std::size_t at = 4 + sideInfo;
    if (size < at + 8 || (std::memcmp(data + at, "Info", 4) != 0 && std::memcmp(data + at, "Xing", 4) != 0))
        return std::nullopt;
    const std::uint32_t flags = readBe32(data + at + 4);
    at += 8;
    if (!(flags & 0x1))
        return std::nullopt; // without the count of frames the end is not known
    if (size < at + 4)
        return std::nullopt;
    Mp3Padding mp3;
    mp3.rate = rates[row][rateIndex];
    mp3.samplesPerFrame = version == 3 ? 1152 : 576;
    mp3.frames = readBe32(data + at);
    at += 4;
    if (flags & 0x2)
        at += 4; // bytes
    if (flags & 0x4)
        at += 100; // table of contents
    if (flags & 0x8)
        at += 4; // quality
    // The tag: the encoder's name (9 bytes), 12 bytes of other things, then 12 bits of delay
    // and 12 of padding.
    if (size < at + 24)
        return std::nullopt;
    const std::uint8_t *tag = data + at;
    if (std::memcmp(tag, "Lavc", 4) != 0 && std::memcmp(tag, "Lavf", 4) != 0)
        return std::nullopt;
    const std::uint32_t both = std::uint32_t(tag[21]) << 16 | tag[22] << 8 | tag[23];
    mp3.delay = both >> 12;
    mp3.padding = both & 0xfff;
    if (mp3.frames == 0)
        return std::nullopt;
    return mp3;
}

void trimForeignLameTag(GstElement *parser)
{
    GstPad *pad = gst_element_get_static_pad(parser, "src");
    if (!pad)
        return;
    const auto trim = std::make_shared<Trim>();
    const GDestroyNotify release = [](gpointer data) { delete static_cast<SharedTrim *>(data); };
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &onParsed, new SharedTrim(trim), release);
    // After the parser answered: the answer can still be changed there.
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_QUERY_UPSTREAM | GST_PAD_PROBE_TYPE_PULL), &onAnswered,
                      new SharedTrim(trim), release);
    gst_object_unref(pad);
}

namespace {
void onDeepElementAdded(GstBin *, GstBin *, GstElement *element, gpointer)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    if (factory && std::strcmp(GST_OBJECT_NAME(factory), "mpegaudioparse") == 0)
        trimForeignLameTag(element);
}
} // namespace

void trimForeignLameTagsIn(GstBin *bin)
{
    g_signal_connect(bin, "deep-element-added", G_CALLBACK(&onDeepElementAdded), nullptr);
}

} // namespace lunavo::gst
