#pragma once

#include "SampleMatch.h"

#include <QString>

// The signal tracks are cut from: a sine on the left, and on the right a mix of gliding tones
// that never repeats, so any stretch of it is found in one place only. It rises from silence
// over its first 10 ms and falls back over its last 10 ms, so its own ends make no step. Its
// samples are 16-bit values, exactly as a 16-bit file holds them.
namespace lunavo::listening {

Audio continuousSignal(int rate, double seconds);

// Frames [span.from, span.to) of `signal` as a 16-bit WAV file of `channels` (1: the left alone).
bool writeWav(const QString &path, const Audio &signal, Span span, int channels = 2);

// Encodes a WAV file into `format` ("wav" copies it; "flac", "mp3" (the lame program),
// "mp3-ffmpeg" (ffmpeg's libmp3lame encoder), "opus", "ogg", "aac"); the path of the result, or
// empty when the encoder is missing or failed.
QString encode(const QString &wavPath, const QString &format);

// Decodes `path` with the ffmpeg program, which removes the encoder's delay and padding as the
// file states them, into two channels of float at `rate` (Opus with libopus, the decoder
// GStreamer uses too); empty when it could not.
Audio decodeWithFfmpeg(const QString &path, int rate);

} // namespace lunavo::listening
