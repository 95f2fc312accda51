#include "NowPlayingPublisher.h"

#include "core/Http.h"
#include "core/Log.h"
#include "core/Task.h"
#include "core/Worker.h"
#include "playback/PlaybackDiagnostics.h"

#include <QCryptographicHash>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace lunavo {

std::optional<RemoteRequest> remoteRequest(RemoteCommand command, PlaybackState state)
{
    const bool running = state == PlaybackState::playing || state == PlaybackState::buffering;
    switch (command) {
    case RemoteCommand::play: return running ? std::nullopt : std::optional(RemoteRequest::togglePlayback);
    case RemoteCommand::pause: return running ? std::optional(RemoteRequest::togglePlayback) : std::nullopt;
    case RemoteCommand::togglePlayPause: return RemoteRequest::togglePlayback;
    case RemoteCommand::nextTrack: return RemoteRequest::nextTrack;
    case RemoteCommand::previousTrack: return RemoteRequest::previousTrack;
    case RemoteCommand::changePlaybackPosition: return RemoteRequest::seek;
    case RemoteCommand::changeVolume: return RemoteRequest::volume;
    }
    return std::nullopt;
}

using playback::logPlayback;

namespace {

// The file extension for image bytes, from their signature; none when they are no image.
std::optional<QString> imageFileExtension(const QByteArray &bytes)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return QStringLiteral("png");
    if (bytes.startsWith("\xff\xd8\xff"))
        return QStringLiteral("jpg");
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return QStringLiteral("gif");
    if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return QStringLiteral("webp");
    if (bytes.startsWith("BM") && bytes.size() > 54)
        return QStringLiteral("bmp");
    return std::nullopt;
}

// The names the artwork files are written under: a SHA-256 in hex and an image extension.
bool isNowPlayingArtworkFileName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}\\.(png|jpg|gif|webp|bmp)$"));
    return pattern.match(name).hasMatch();
}

// Private cache folder (mode 0700) of the now-playing artwork.
QString artworkCacheFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/lunavo/now-playing");
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

} // namespace

NowPlayingPublisher::NowPlayingPublisher(std::shared_ptr<NowPlayingCenter> center, Source &source, QObject *parent)
    : QObject(parent), m_center(std::move(center)), m_source(source)
{
    if (!m_center)
        return;
    connect(
        m_center.get(), &NowPlayingCenter::commandReceived, this,
        [this](RemoteCommand command, double value) {
            if (const auto request = remoteRequest(command, m_source.nowPlayingSnapshot().state))
                m_source.remoteRequested(*request, value);
        },
        Qt::QueuedConnection);
}

NowPlayingPublisher::~NowPlayingPublisher()
{
    if (m_artworkTask)
        m_artworkTask->cancel();
}

void NowPlayingPublisher::trackChanged(const MediaTrack &track)
{
    m_trackID = track.id;
    m_artwork.reset();
    refresh();
    loadArtwork(track);
}

void NowPlayingPublisher::notifySeeked(double positionSeconds)
{
    if (m_center)
        m_center->notifySeeked(positionSeconds);
}

void NowPlayingPublisher::volumeChanged(double volume)
{
    if (m_center)
        m_center->setVolume(volume);
}

QNetworkAccessManager *NowPlayingPublisher::network()
{
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    return m_network;
}

void NowPlayingPublisher::refresh()
{
    const NowPlayingSnapshot now = m_source.nowPlayingSnapshot();
    if (now.metadata == TrackMetadata::placeholder()) {
        clear();
        return;
    }
    if (!m_center)
        return;
    NowPlayingInfo info;
    info.trackID = m_trackID.value_or(QString());
    info.title = now.metadata.trackName;
    info.album = now.metadata.albumName;
    info.elapsedSeconds = now.position;
    info.playbackRate = now.state == PlaybackState::playing ? 1.0 : 0.0;
    info.artist = now.metadata.trackArtist ? now.metadata.trackArtist : now.metadata.albumArtist;
    if (now.duration > 0)
        info.durationSeconds = now.duration;
    info.artworkFile = m_artwork;
    info.canSeek = now.canSeek;
    m_center->setNowPlayingInfo(info);
    switch (now.state) {
    case PlaybackState::playing:
    case PlaybackState::buffering: m_center->setPlaybackState(NowPlayingPlaybackState::playing); break;
    case PlaybackState::paused: m_center->setPlaybackState(NowPlayingPlaybackState::paused); break;
    case PlaybackState::stopped: m_center->setPlaybackState(NowPlayingPlaybackState::stopped); break;
    }
    const bool bufferingEnded = m_shownState == PlaybackState::buffering && now.state != PlaybackState::buffering;
    m_shownState = now.state;
    if (bufferingEnded)
        announcePositionAfterBuffering();
}

// The desktop moved the position on while the track waited for data, or since the stall began.
// Announced on the next turn: the tick that ends buffering publishes the position only after
// the new state.
void NowPlayingPublisher::announcePositionAfterBuffering()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            const NowPlayingSnapshot now = m_source.nowPlayingSnapshot();
            if (!m_center || now.metadata == TrackMetadata::placeholder() || now.state == PlaybackState::buffering
                || now.state == PlaybackState::stopped)
                return;
            m_center->notifySeeked(now.position);
        },
        Qt::QueuedConnection);
}

void NowPlayingPublisher::clear()
{
    if (m_artworkTask)
        m_artworkTask->cancel();
    m_artwork.reset();
    m_trackID.reset();
    m_shownState = PlaybackState::stopped;
    if (m_center) {
        m_center->setNowPlayingInfo(std::nullopt);
        m_center->setPlaybackState(NowPlayingPlaybackState::stopped);
    }
}

void NowPlayingPublisher::loadArtwork(const MediaTrack &track)
{
    if (m_artworkTask)
        m_artworkTask->cancel();
    if (!track.artworkURL)
        return;
    CancelToken token;
    m_artworkTask = token;
    spawn(lcPlayback(), QStringLiteral("Now playing artwork"),
          [self = QPointer<NowPlayingPublisher>(this), url = *track.artworkURL, trackID = track.id, title = track.title,
           token]() -> QCoro::Task<> {
              QByteArray bytes;
              QString failure;
              if (url.isLocalFile()) {
                  auto read = onWorker(Pool::worker, [path = url.toLocalFile()]() -> std::optional<QByteArray> {
                      QFile file(path);
                      if (!file.open(QIODevice::ReadOnly))
                          return std::nullopt;
                      return file.readAll();
                  });
                  const std::optional<QByteArray> contents = co_await read;
                  if (contents)
                      bytes = *contents;
                  else
                      failure = QStringLiteral("The file could not be read.");
              } else if (self) {
                  try {
                      auto request = http::send(self->network(), QNetworkRequest(url), http::Options{}, token);
                      const http::Response response = co_await request;
                      bytes = response.body;
                  } catch (const std::exception &error) {
                      failure = describeError(error);
                  }
              }
              if (!self)
                  co_return;
              if (!failure.isEmpty()) {
                  if (!token.isCancelled() && self->m_trackID == trackID)
                      logPlayback(QStringLiteral("Now playing artwork load failed for %1: %2").arg(title, failure));
                  co_return;
              }
              const auto extension = imageFileExtension(bytes);
              if (token.isCancelled() || !extension || self->m_trackID != trackID)
                  co_return;
              // Published as a private file: the artwork URL may carry a credential.
              const QString name
                  = QString::fromLatin1(QCryptographicHash::hash(trackID.toUtf8(), QCryptographicHash::Sha256).toHex());
              const QString fileName = name + QLatin1Char('.') + *extension;
              auto write = onWorker(Pool::worker, [bytes, fileName]() -> QString {
                  const QString path = artworkCacheFolder() + QLatin1Char('/') + fileName;
                  QSaveFile file(path);
                  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
                      return {};
                  // Only the shown artwork is kept: earlier tracks' files would pile up for good.
                  // Files of any other name are not ours to delete.
                  const QFileInfo written(path);
                  for (const QFileInfo &earlier : written.dir().entryInfoList(QDir::Files))
                      if (earlier.fileName() != written.fileName() && isNowPlayingArtworkFileName(earlier.fileName()))
                          QFile::remove(earlier.filePath());
                  return path;
              });
              const QString path = co_await write;
              if (!self || path.isEmpty() || token.isCancelled() || self->m_trackID != trackID)
                  co_return;
              self->m_artwork = QUrl::fromLocalFile(path);
              self->refresh();
          });
}

} // namespace lunavo
