#pragma once

#include <cstdint>
#include <cstddef>
#include <gst/gst.h>
#include <optional>

// The encoder's delay and padding of an MP3, as its first frame (Xing/Info, with a LAME tag)
// states them. GStreamer's MPEG audio parser reads them only when the tag names the lame
// encoder; ffmpeg's libmp3lame encoder writes the same tag under its own name ("Lavc", "Lavf"),
// which the parser leaves unread, so its delay and padding would be heard between tracks.
// Internal to the platform library.
namespace lunavo::gst {

struct Mp3Padding {
    int rate = 0;
    std::uint32_t samplesPerFrame = 0;
    std::uint32_t frames = 0; // audio frames after the Info frame
    std::uint32_t delay = 0; // samples the encoder put before the first one
    std::uint32_t padding = 0; // samples it put after the last one
};

// The delay and padding that the tag of the Info frame `data` states, when the tag is one
// written by ffmpeg; none for any other frame or tag (a lame tag is the parser's to read).
std::optional<Mp3Padding> foreignLameTag(const std::uint8_t *data, std::size_t size);

// Watches the output of the MPEG audio parser `parser`: when its stream begins with an Info
// frame whose tag foreignLameTag reads, the frames that hold the delay and padding are marked
// for the decoder to clip them, and the timestamps are moved so that the first sample of the
// music is at zero, as the parser does for lame's own tag; the length and the end of the
// seekable range the parser answers lose the delay and padding too, so that the stream's
// length is that of its music.
void trimForeignLameTag(GstElement *parser);

// Trims, as trimForeignLameTag, every MPEG audio parser added from now on to `bin` or to any
// bin inside it.
void trimForeignLameTagsIn(GstBin *bin);

} // namespace lunavo::gst
