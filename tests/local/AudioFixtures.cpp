#include "AudioFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <taglib/aifffile.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace lunavo::testing::audio {

namespace {

bool run(const QString &program, const QStringList &arguments)
{
    if (QStandardPaths::findExecutable(program).isEmpty())
        return false;
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// One template per format, made on first use and copied for every test.
QString templatePath(Format format)
{
    static QTemporaryDir folder;
    static QMap<Format, std::optional<QString>> made;
    if (const auto it = made.constFind(format); it != made.cend())
        return it->value_or(QString());
    const QString path = folder.filePath(u"template."_s + extension(format));
    bool ok = false;
    switch (format) {
    case Format::wav:
    case Format::aiff:
    case Format::flac:
    case Format::mp3:
    case Format::ogg:
    case Format::wv:
        ok = run(u"sox"_s,
                 {u"-n"_s, u"-r"_s, u"8000"_s, u"-c"_s, u"1"_s, path, u"synth"_s, u"0.5"_s, u"sine"_s, u"440"_s});
        break;
    case Format::m4a:
    case Format::adts: {
        // 0.5 s at 44.1 kHz in buffers of 1024 samples.
        QStringList pipeline{u"-q"_s,
                             u"audiotestsrc"_s,
                             u"num-buffers=22"_s,
                             u"samplesperbuffer=1024"_s,
                             u"!"_s,
                             u"audioconvert"_s,
                             u"!"_s,
                             u"avenc_aac"_s,
                             u"!"_s};
        if (format == Format::m4a)
            pipeline << u"mp4mux"_s;
        else
            pipeline << u"aacparse"_s << u"!"_s << u"audio/mpeg,stream-format=adts"_s;
        pipeline << u"!"_s << u"filesink"_s << u"location=%1"_s.arg(path);
        ok = run(u"gst-launch-1.0"_s, pipeline);
        break;
    }
    }
    ok = ok && QFileInfo(path).size() > 0;
    made.insert(format, ok ? std::optional<QString>(path) : std::nullopt);
    return ok ? path : QString();
}

TagLib::ID3v2::AttachedPictureFrame *pictureFrame(const QByteArray &data)
{
    auto *frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setMimeType("image/png");
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setPicture(TagLib::ByteVector(data.constData(), uint(data.size())));
    return frame;
}

TagLib::FLAC::Picture *flacPicture(const QByteArray &data)
{
    auto *picture = new TagLib::FLAC::Picture;
    picture->setMimeType("image/png");
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setData(TagLib::ByteVector(data.constData(), uint(data.size())));
    return picture;
}

TagLib::PropertyMap propertyMap(const Tags &tags)
{
    TagLib::PropertyMap map;
    for (auto it = tags.properties.cbegin(); it != tags.properties.cend(); ++it) {
        TagLib::StringList values;
        for (const QString &value : it.value())
            values.append(TagLib::String(value.toStdString(), TagLib::String::UTF8));
        map.insert(TagLib::String(it.key().toStdString(), TagLib::String::UTF8), values);
    }
    return map;
}

} // namespace

QString extension(Format format)
{
    switch (format) {
    case Format::wav: return u"wav"_s;
    case Format::aiff: return u"aiff"_s;
    case Format::wv: return u"wv"_s;
    case Format::flac: return u"flac"_s;
    case Format::mp3: return u"mp3"_s;
    case Format::ogg: return u"ogg"_s;
    case Format::m4a: return u"m4a"_s;
    case Format::adts: return u"aac"_s;
    }
    return {};
}

QString name(Format format) { return format == Format::adts ? u"adts"_s : extension(format); }

bool available(Format format) { return !templatePath(format).isEmpty(); }

bool make(Format format, const QString &path)
{
    const QString source = templatePath(format);
    if (source.isEmpty())
        return false;
    QFile::remove(path);
    return QDir().mkpath(QFileInfo(path).path()) && QFile::copy(source, path)
        && QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool tag(const QString &path, const Tags &tags)
{
    const QByteArray encoded = QFile::encodeName(path);
    TagLib::FileRef ref(encoded.constData());
    if (ref.isNull())
        return false;
    TagLib::File *file = ref.file();
    file->setProperties(propertyMap(tags));
    const char *apeCoverKeys[] = {"COVER ART (FRONT)", "COVER ART (BACK)"};
    int apeCovers = 0;
    for (const QByteArray &picture : tags.pictures) {
        if (auto *wavPack = dynamic_cast<TagLib::WavPack::File *>(file)) {
            if (apeCovers == 2)
                return false;
            // A cover item is a file name, a NUL byte, then the image.
            TagLib::ByteVector data("cover.png", 9);
            data.append('\0');
            data.append(TagLib::ByteVector(picture.constData(), uint(picture.size())));
            wavPack->APETag(true)->setData(apeCoverKeys[apeCovers++], data);
        } else if (auto *aiff = dynamic_cast<TagLib::RIFF::AIFF::File *>(file))
            aiff->tag()->addFrame(pictureFrame(picture));
        else if (auto *mpeg = dynamic_cast<TagLib::MPEG::File *>(file))
            mpeg->ID3v2Tag(true)->addFrame(pictureFrame(picture));
        else if (auto *wav = dynamic_cast<TagLib::RIFF::WAV::File *>(file))
            wav->ID3v2Tag()->addFrame(pictureFrame(picture));
        else if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(file))
            flac->addPicture(flacPicture(picture));
        else if (auto *vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File *>(file))
            vorbis->tag()->addPicture(flacPicture(picture));
        else if (auto *mp4 = dynamic_cast<TagLib::MP4::File *>(file)) {
            TagLib::MP4::CoverArtList covers;
            if (mp4->tag()->contains("covr"))
                covers = mp4->tag()->item("covr").toCoverArtList();
            covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::PNG,
                                                TagLib::ByteVector(picture.constData(), uint(picture.size()))));
            mp4->tag()->setItem("covr", covers);
        } else {
            return false;
        }
    }
    return file->save();
}

QByteArray pictureBytes(char seed)
{
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; i < 64; ++i)
        bytes.append(char(seed + i));
    return bytes;
}

} // namespace lunavo::testing::audio
