#pragma once

#include "core/CancelToken.h"
#include "core/PlexRecords.h"
#include "core/Records.h"
#include "platform/NowPlayingCenter.h"

#include <QObject>
#include <QUrl>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace lunavo {

// What the engine shows at this moment, read each time the information is published.
struct NowPlayingSnapshot {
    TrackMetadata metadata;
    double position = 0;
    double duration = 0;
    PlaybackState state = PlaybackState::stopped;
    bool canSeek = false;
};

// What a command from the desktop asks of the queue, or of the engine for the volume. Play and
// Pause ask for the toggle only when it changes something (buffering counts as playing);
// otherwise none.
enum class RemoteRequest { togglePlayback, nextTrack, previousTrack, seek, volume };
std::optional<RemoteRequest> remoteRequest(RemoteCommand command, PlaybackState state);

// Publishes the engine's track and state to the desktop's now-playing center (MPRIS here):
// the information, the playback state and seeks. When buffering ends, the position is
// announced as a seek: the desktop may have moved it on while nothing sounded. The track's
// artwork is fetched once per track and kept as a private cache file (its URL may carry a
// credential); only the shown track's file is kept. Remote commands from the center are mapped
// over the snapshot's state and handed on as requests.
class NowPlayingPublisher : public QObject {
public:
    // What is published and where the desktop's requests go: the engine.
    class Source {
    public:
        virtual ~Source() = default;
        // The engine's published values, read at each publish.
        virtual NowPlayingSnapshot nowPlayingSnapshot() const = 0;
        // What a desktop command asks for (with the position a seek names, the volume a volume
        // request asks for), on a later turn of the event loop; a command that asks nothing is
        // dropped.
        virtual void remoteRequested(RemoteRequest request, double value) = 0;
    };

    // `center` may be none.
    NowPlayingPublisher(std::shared_ptr<NowPlayingCenter> center, Source &source, QObject *parent = nullptr);
    ~NowPlayingPublisher() override;

    NowPlayingCenter *center() const { return m_center.get(); }
    // The network access the artwork is fetched with; one of its own is made when none is given.
    void setNetworkAccessManager(QNetworkAccessManager *network) { m_network = network; }

    // A new track is shown: its information at once, its artwork once fetched.
    void trackChanged(const MediaTrack &track);
    // Publishes the snapshot again; placeholder metadata clears.
    void refresh();
    void clear();
    void notifySeeked(double positionSeconds);
    void volumeChanged(double volume);

    const std::optional<QUrl> &artwork() const { return m_artwork; }

private:
    void loadArtwork(const MediaTrack &track);
    void announcePositionAfterBuffering();
    QNetworkAccessManager *network();

    std::shared_ptr<NowPlayingCenter> m_center;
    Source &m_source;
    std::optional<QString> m_trackID;
    PlaybackState m_shownState = PlaybackState::stopped;
    std::optional<CancelToken> m_artworkTask;
    std::optional<QUrl> m_artwork; // a private cache file
    QNetworkAccessManager *m_network = nullptr;
};

} // namespace lunavo
