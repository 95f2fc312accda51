#include "LocalTrackMetadata.h"

#include "LocalPaths.h"
#include "core/Worker.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/trueaudiofile.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <gst/pbutils/pbutils.h>

#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace lunavo {

namespace {

// nullopt: the file has no picture item; an empty array: the first item holds no data.
using Picture = std::optional<QByteArray>;

QByteArray toBytes(const TagLib::ByteVector &bytes) { return QByteArray(bytes.data(), qsizetype(bytes.size())); }

QString toQString(const TagLib::String &text) { return QString::fromUtf8(text.toCString(true)); }

Picture firstPicture(const TagLib::ID3v2::Tag *tag)
{
    if (!tag)
        return std::nullopt;
    const auto frames = tag->frameListMap().find("APIC");
    if (frames == tag->frameListMap().end() || frames->second.isEmpty())
        return std::nullopt;
    const auto *frame = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame *>(frames->second.front());
    return frame ? toBytes(frame->picture()) : QByteArray();
}

Picture firstPicture(const TagLib::List<TagLib::FLAC::Picture *> &pictures)
{
    if (pictures.isEmpty())
        return std::nullopt;
    return toBytes(pictures.front()->data());
}

Picture firstPicture(TagLib::Ogg::XiphComment *comment)
{
    return comment ? firstPicture(comment->pictureList()) : std::nullopt;
}

Picture firstPicture(const TagLib::MP4::Tag *tag)
{
    if (!tag || !tag->contains("covr"))
        return std::nullopt;
    const TagLib::MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
    if (covers.isEmpty())
        return QByteArray();
    return toBytes(covers.front().data());
}

Picture firstPicture(const TagLib::ASF::Tag *tag)
{
    if (!tag)
        return std::nullopt;
    const auto attributes = tag->attributeListMap().find("WM/Picture");
    if (attributes == tag->attributeListMap().end() || attributes->second.isEmpty())
        return std::nullopt;
    const TagLib::ASF::Picture picture = attributes->second.front().toPicture();
    return picture.isValid() ? toBytes(picture.picture()) : QByteArray();
}

Picture firstPicture(const TagLib::APE::Tag *tag)
{
    if (!tag)
        return std::nullopt;
    // APE keys are stored upper-case; the front cover first, else any other cover item.
    const TagLib::APE::ItemListMap &items = tag->itemListMap();
    auto item = items.find("COVER ART (FRONT)");
    if (item == items.end()) {
        for (item = items.begin(); item != items.end(); ++item) {
            if (item->first.startsWith("COVER ART"))
                break;
        }
    }
    if (item == items.end())
        return std::nullopt;
    // A binary cover item is a file name, a NUL byte, then the image.
    const TagLib::ByteVector data = item->second.binaryData();
    const int nul = data.find('\0');
    return nul < 0 ? QByteArray() : toBytes(data.mid(uint(nul) + 1));
}

template <typename... Pictures>
Picture firstOf(Pictures... candidates)
{
    Picture result;
    ((result = result ? result : candidates()), ...);
    return result;
}

Picture embeddedPicture(TagLib::File *file)
{
    using namespace TagLib;
    if (auto *f = dynamic_cast<MPEG::File *>(file))
        return firstOf([f] { return f->hasID3v2Tag() ? firstPicture(f->ID3v2Tag()) : std::nullopt; },
                       [f] { return f->hasAPETag() ? firstPicture(f->APETag()) : std::nullopt; });
    if (auto *f = dynamic_cast<FLAC::File *>(file))
        return firstOf([f] { return firstPicture(f->pictureList()); },
                       [f] { return f->hasXiphComment() ? firstPicture(f->xiphComment()) : std::nullopt; },
                       [f] { return f->hasID3v2Tag() ? firstPicture(f->ID3v2Tag()) : std::nullopt; });
    if (auto *f = dynamic_cast<MP4::File *>(file))
        return firstPicture(f->tag());
    if (auto *f = dynamic_cast<ASF::File *>(file))
        return firstPicture(f->tag());
    if (auto *f = dynamic_cast<RIFF::WAV::File *>(file))
        return f->hasID3v2Tag() ? firstPicture(f->ID3v2Tag()) : std::nullopt;
    if (auto *f = dynamic_cast<RIFF::AIFF::File *>(file))
        return f->hasID3v2Tag() ? firstPicture(f->tag()) : std::nullopt;
    if (auto *f = dynamic_cast<TrueAudio::File *>(file))
        return f->hasID3v2Tag() ? firstPicture(f->ID3v2Tag()) : std::nullopt;
    if (auto *f = dynamic_cast<APE::File *>(file))
        return f->hasAPETag() ? firstPicture(f->APETag()) : std::nullopt;
    if (auto *f = dynamic_cast<WavPack::File *>(file))
        return f->hasAPETag() ? firstPicture(f->APETag()) : std::nullopt;
    if (auto *f = dynamic_cast<MPC::File *>(file))
        return f->hasAPETag() ? firstPicture(f->APETag()) : std::nullopt;
    // Vorbis, Opus, Speex and FLAC in Ogg all carry a Xiph comment.
    return firstPicture(dynamic_cast<Ogg::XiphComment *>(file->tag()));
}

// What one file says about itself, before fallbacks.
struct FileTags {
    std::optional<QString> title;
    std::optional<QString> artist;
    std::optional<QString> album;
    std::optional<QString> albumArtist;
    std::optional<int> trackNumber;
    std::optional<int> discNumber;
    std::optional<qint64> durationMs;
    Picture picture;
};

// Title, artist and album: the last value of the key decides.
std::optional<QString> lastValue(const TagLib::PropertyMap &properties, const char *key)
{
    const auto values = properties.find(key);
    if (values == properties.end() || values->second.isEmpty())
        return std::nullopt;
    return toQString(values->second.back());
}

// Track and disc number: the first value that parses decides.
std::optional<int> firstNumber(const TagLib::PropertyMap &properties, const char *key)
{
    const auto values = properties.find(key);
    if (values == properties.end())
        return std::nullopt;
    for (const TagLib::String &value : values->second) {
        if (auto number = LocalTrackMetadataLoader::integerMetadataValue(toQString(value)))
            return number;
    }
    return std::nullopt;
}

std::optional<qint64> discoveredDuration(const QString &path)
{
    if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, nullptr))
        return std::nullopt;
    GstDiscoverer *discoverer = gst_discoverer_new(5 * GST_SECOND, nullptr);
    if (!discoverer)
        return std::nullopt;
    std::optional<qint64> duration;
    const QByteArray uri = QUrl::fromLocalFile(path).toEncoded();
    if (GstDiscovererInfo *info = gst_discoverer_discover_uri(discoverer, uri.constData(), nullptr)) {
        if (gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK)
            duration = LocalTrackMetadataLoader::durationFromNanoseconds(gst_discoverer_info_get_duration(info));
        g_object_unref(info);
    }
    g_object_unref(discoverer);
    return duration;
}

FileTags readFileTags(const QString &path)
{
    FileTags tags;
    const QByteArray encodedPath = QFile::encodeName(path);
    // Read-only: TagLib opens a file by name for writing when it may, and closing a file
    // opened so tells folder watchers that it changed.
    TagLib::FileStream stream(encodedPath.constData(), true);
    TagLib::FileRef ref(&stream, true, TagLib::AudioProperties::Average);
    if (!ref.isNull()) {
        const TagLib::PropertyMap properties = ref.file()->properties();
        tags.title = lastValue(properties, "TITLE");
        tags.artist = lastValue(properties, "ARTIST");
        tags.album = lastValue(properties, "ALBUM");
        // Kept even when empty; TagLib itself drops empty values while reading, though.
        if (const auto values = properties.find("ALBUMARTIST"); values != properties.end() && !values->second.isEmpty())
            tags.albumArtist = toQString(values->second.front());
        tags.trackNumber = firstNumber(properties, "TRACKNUMBER");
        tags.discNumber = firstNumber(properties, "DISCNUMBER");
        if (const TagLib::AudioProperties *audio = ref.audioProperties(); audio && audio->lengthInMilliseconds() > 0)
            tags.durationMs = audio->lengthInMilliseconds();
        tags.picture = embeddedPicture(ref.file());
    }
    // TagLib knows no length for some formats (raw AAC, DSD); ask GStreamer. A file we
    // cannot even read has none either way.
    if (!tags.durationMs && QFileInfo(path).isReadable())
        tags.durationMs = discoveredDuration(path);
    return tags;
}

LocalTrackMetadata withFallbacks(const QUrl &url, FileTags tags)
{
    const QString path = localpaths::localFilePath(url).value_or(QString());
    LocalTrackMetadata metadata;
    const auto presentOr = [](const std::optional<QString> &value, const QString &fallback) {
        return value && !value->isEmpty() ? *value : fallback;
    };
    metadata.title = presentOr(tags.title, localpaths::deletingPathExtension(localpaths::lastComponent(path)));
    metadata.artist = presentOr(tags.artist, u"Unknown Artist"_s);
    metadata.albumArtist = tags.albumArtist ? tags.albumArtist : metadata.artist;
    // The folder of the standardized path, so that "Album/./Song.flac" belongs to Album.
    const QString standardized = localpaths::standardizedPath(url);
    QString folderName = localpaths::lastComponent(standardized.left(standardized.lastIndexOf(QLatin1Char('/')) + 1));
    if (folderName.isEmpty() || folderName == QLatin1String("/"))
        folderName = u"Unknown Album"_s;
    metadata.albumName = presentOr(tags.album, folderName);
    metadata.trackNumber = tags.trackNumber;
    metadata.discNumber = tags.discNumber;
    metadata.durationMs = tags.durationMs;
    return metadata;
}

// Writes embedded pictures into the cache folder, which it looks up once per batch.
class ArtworkWriter {
public:
    std::optional<QUrl> write(const QUrl &trackURL, const QByteArray &data)
    {
        if (!m_folderChecked) {
            m_folder = LocalTrackMetadataLoader::artworkFolder();
            m_folderChecked = true;
        }
        if (!m_folder)
            return std::nullopt;
        const QString filePath = *m_folder + QLatin1Char('/') + LocalTrackMetadataLoader::artworkFileName(trackURL);
        QSaveFile file(filePath);
        if (!file.open(QIODevice::WriteOnly))
            return std::nullopt;
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (file.write(data) != data.size() || !file.commit())
            return std::nullopt;
        return QUrl::fromLocalFile(filePath);
    }

private:
    bool m_folderChecked = false;
    std::optional<QString> m_folder;
};

struct ReadBatch {
    QList<LocalTrackMetadata> metadata;
    QHash<QUrl, QUrl> writtenArtwork;
};

// Worker thread: reads one file after another. `knownArtwork` holds the files written for
// these URLs earlier in this run, so each URL's picture is written at most once.
ReadBatch readBatch(const QList<QUrl> &urls, QHash<QUrl, QUrl> knownArtwork)
{
    ReadBatch batch;
    batch.metadata.reserve(urls.size());
    ArtworkWriter writer;
    for (const QUrl &url : urls) {
        FileTags tags = readFileTags(localpaths::localFilePath(url).value_or(QString()));
        const Picture picture = std::move(tags.picture);
        LocalTrackMetadata metadata = withFallbacks(url, std::move(tags));
        if (picture && !picture->isEmpty()) {
            if (const auto known = knownArtwork.constFind(url); known != knownArtwork.cend()) {
                metadata.artworkURL = *known;
            } else if (auto written = writer.write(url, *picture)) {
                knownArtwork.insert(url, *written);
                batch.writtenArtwork.insert(url, *written);
                metadata.artworkURL = *written;
            }
        }
        batch.metadata.append(std::move(metadata));
    }
    return batch;
}

} // namespace

QCoro::Task<QList<LocalTrackMetadata>> LocalTrackMetadataLoader::readMetadata(QList<QUrl> urls)
{
    if (urls.isEmpty())
        co_return {};
    QHash<QUrl, QUrl> known;
    for (const QUrl &url : std::as_const(urls)) {
        if (const auto entry = artworkCache().constFind(url); entry != artworkCache().cend())
            known.insert(url, *entry);
    }
    auto reading = onWorker(Pool::blocking,
                            [urls, known = std::move(known)]() mutable { return readBatch(urls, std::move(known)); });
    ReadBatch batch = co_await std::move(reading);
    for (auto entry = batch.writtenArtwork.cbegin(); entry != batch.writtenArtwork.cend(); ++entry) {
        if (!artworkCache().contains(entry.key()))
            artworkCache().insert(entry.key(), entry.value());
    }
    co_return std::move(batch.metadata);
}

std::optional<int> LocalTrackMetadataLoader::integerMetadataValue(const QString &text)
{
    const QStringList pieces = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    QStringView piece = pieces.first();
    bool negative = false;
    if (piece.startsWith(QLatin1Char('+')) || piece.startsWith(QLatin1Char('-'))) {
        negative = piece.front() == QLatin1Char('-');
        piece = piece.mid(1);
    }
    if (piece.isEmpty())
        return std::nullopt;
    // Accumulate as a negative number so that INT_MIN fits; stop as soon as int overflows.
    qint64 value = 0;
    for (const QChar c : piece) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 - (c.unicode() - '0');
        if (value < qint64(std::numeric_limits<int>::min()))
            return std::nullopt;
    }
    if (!negative) {
        value = -value;
        if (value > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    return int(value);
}

std::optional<qint64> LocalTrackMetadataLoader::durationFromNanoseconds(quint64 nanoseconds)
{
    if (nanoseconds == GST_CLOCK_TIME_NONE)
        return std::nullopt;
    const qint64 milliseconds = qint64(nanoseconds / 1'000'000);
    return milliseconds > 0 ? std::optional<qint64>(milliseconds) : std::nullopt;
}

std::optional<QString> LocalTrackMetadataLoader::artworkFolder()
{
    const QString cacheHome = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cacheHome.isEmpty() || !QDir().mkpath(cacheHome))
        return std::nullopt;
    const QString folder = cacheHome + u"/LunavoLocalArtwork"_s;
    const QByteArray encoded = QFile::encodeName(folder);
    ::mkdir(encoded.constData(), 0700); // fails harmlessly when it exists; checked below
    // Checked and tightened through one descriptor, so that nothing can swap the folder for a
    // link between the check and the chmod.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt; // missing, a symbolic link, or not a folder
    struct stat info {};
    const bool usable = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid()
        && ((info.st_mode & 0077) == 0 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return usable ? std::optional<QString>(folder) : std::nullopt;
}

QString LocalTrackMetadataLoader::artworkFileName(const QUrl &trackURL)
{
    const QByteArray digest
        = QCryptographicHash::hash(localpaths::standardizedPath(trackURL).toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex()) + u".artwork"_s;
}

QHash<QUrl, QUrl> &LocalTrackMetadataLoader::artworkCache()
{
    static QHash<QUrl, QUrl> cache;
    return cache;
}

} // namespace lunavo
