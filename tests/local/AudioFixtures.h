#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QMap>
#include <optional>

// Tiny audio files made at test time (sox, and GStreamer for AAC/M4A), tagged with TagLib.
namespace lunavo::testing::audio {

enum class Format { wav, aiff, flac, mp3, ogg, wv, m4a, adts };

QString extension(Format format);
QString name(Format format);

// Whether this machine can make the format (sox / gst-launch-1.0 with an AAC encoder).
bool available(Format format);

// Copies a freshly made half-second mono sine of the format to `path`.
bool make(Format format, const QString &path);

// Tags written through TagLib's property map, plus embedded pictures in the format's own
// way (ID3v2 APIC, FLAC picture blocks, Xiph pictures, APE cover items, MP4 covr). Returns false on failure.
struct Tags {
    QMap<QString, QStringList> properties;
    QList<QByteArray> pictures;
};
bool tag(const QString &path, const Tags &tags);

// A few bytes standing for an image; the loader copies pictures without decoding them.
QByteArray pictureBytes(char seed);

} // namespace lunavo::testing::audio
