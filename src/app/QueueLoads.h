#pragma once

#include "PlayQueueModel.h"
#include "core/CancelToken.h"
#include "core/MediaService.h"
#include "core/PlexRecords.h"

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

namespace lunavo {

// What play and enqueue requests ask of the backend, and what they bring back for the queue
// manager to install. Free coroutines over a backend: they never touch the queue manager, so
// they need no lifetime guard; whatever they read of the queue they are handed.

// What a load asks while it runs: whether its backend is still the source (a load stops
// between two requests when it is not) and the shuffle flag as it stands when a server queue
// is created.
struct LoadQuestions {
    std::function<bool()> sourceStillActive;
    std::function<bool()> isShuffleEnabled;
};

// What a play request installs: a client list with the track to keep current, or a server
// snapshot with its continuation mode; then the line logged once it is installed.
struct LoadedQueue {
    QList<MediaTrack> tracks;
    std::optional<QString> keepID;
    std::optional<PlayQueueSnapshot> snapshot;
    QueueContinuationMode mode = QueueContinuationMode::finite;
    // A track-list snapshot keeps its own selection; playback starts at this entry instead.
    std::optional<KeptEntry> startAt;
    QString logLine;
    // False for an album without tracks on a server: the queue is emptied, nothing plays.
    bool play = true;
    // False when the server the snapshot came from is no longer the chosen one: its tracks
    // are installed as a client queue.
    bool keepsServerLink = true;
};

// A play context of a backend with a server-library home: the backend, its selected server and
// the account token.
struct PlexContext {
    std::shared_ptr<MediaService> service;
    PlexServer server;
    QString userToken;

    ServerLibraryHome &home() const { return *service->serverLibraryHome(); }
};

namespace queueloads {

// Each load throws the backend's error; nothing (no value) when its backend stopped being
// the source between two of its requests.
QCoro::Task<std::optional<LoadedQueue>> loadAlbum(std::shared_ptr<MediaService> service, MediaAlbum album,
                                                  LoadQuestions questions);
QCoro::Task<std::optional<LoadedQueue>> loadPlaylist(std::shared_ptr<MediaService> service, MediaPlaylist playlist,
                                                     LoadQuestions questions);
QCoro::Task<std::optional<LoadedQueue>> loadStation(std::shared_ptr<MediaService> service, MediaStation station);
QCoro::Task<std::optional<LoadedQueue>> loadTrackList(std::shared_ptr<MediaService> service, QList<MediaTrack> tracks,
                                                      QString startID);
// An album's radio: its station looked up on the server (none is an invalid response), then
// a station queue created from it.
QCoro::Task<std::optional<LoadedQueue>> loadAlbumRadio(PlexContext context, QString albumRatingKey,
                                                       LoadQuestions questions);

} // namespace queueloads

// What differs between the play requests: the id the requested item shows as pending, the log
// lines, and the load.
struct PlayRequest {
    using Load = std::function<QCoro::Task<std::optional<LoadedQueue>>(std::shared_ptr<MediaService>, LoadQuestions)>;
    QString pendingID;
    QString firstLine;
    QString failurePrefix; // followed by the error's description
    Load load;
};

namespace queueloads {

PlayRequest playRequestFor(const MediaAlbum &album);
PlayRequest playRequestFor(const MediaPlaylist &playlist);
PlayRequest playRequestFor(const MediaStation &station);
// Plays `tracks` from `startID`.
PlayRequest playRequestFor(const QList<MediaTrack> &tracks, QString startID);
// A station suggestion: an album's radio through Plex, an artist's station through the
// backend; nothing for a suggestion that names neither.
std::optional<PlayRequest> playRequestFor(const PlexContext &context, const MediaStationRecommendation &recommendation);

} // namespace queueloads

// What differs between the enqueue requests: the server call, the tracks of the local path,
// and the texts of their log lines.
struct EnqueueRequest {
    // `knownItemIDs` are the item keys of the queue as the request was made.
    using ServerCall
        = std::function<QCoro::Task<PlayQueueSnapshot>(std::shared_ptr<MediaService>, qint64 playQueueID, bool playNext,
                                                       QStringList knownItemIDs, QString anchorItemID)>;
    using LocalTracks = std::function<QCoro::Task<QList<MediaTrack>>(std::shared_ptr<MediaService>)>;
    // Looks up what to add first; false ends the request without a word.
    using Prepare = std::function<QCoro::Task<bool>()>;

    QString addedWhat; // "Added <addedWhat> to server play queue <id>"
    QString fromWhat; // "Enqueued <n> track(s)<fromWhat>"
    QString failurePrefix; // followed by the error's description
    bool showsBanner = false;
    std::optional<QueueContinuationMode> serverMode;
    ServerCall serverCall;
    LocalTracks localTracks;
    Prepare prepare;
};

// What an enqueue brought back: the server's whole queue, or tracks to add to a client queue.
struct EnqueueAnswer {
    std::optional<PlayQueueSnapshot> snapshot;
    QList<MediaTrack> tracks;
};

namespace queueloads {

EnqueueRequest enqueueRequestFor(const MediaAlbum &album);
EnqueueRequest enqueueRequestFor(const MediaPlaylist &playlist);
EnqueueRequest enqueueRequestFor(const MediaStation &station);
EnqueueRequest enqueueRequestFor(const QList<MediaTrack> &tracks);
// A station suggestion: an artist's station through the backend, an album's through Plex.
EnqueueRequest enqueueRequestForRecommendation(const MediaStation &artistStation);
EnqueueRequest enqueueRequestForAlbumRadio(PlexContext context, QString albumRatingKey);
// Either of the two, as the suggestion names; nothing for one that names neither.
std::optional<EnqueueRequest> enqueueRequestFor(const PlexContext &context,
                                                const MediaStationRecommendation &recommendation);

// Runs the request: the server call when `serverQueueID` (asked after the request's own
// lookup) names a server queue, else the local tracks. Nothing when the lookup found nothing,
// or when after it `stillCurrent` says the queue the request was made for is gone (another
// queue, or another server chosen): its id may then name an unrelated queue.
QCoro::Task<std::optional<EnqueueAnswer>> runEnqueue(std::shared_ptr<MediaService> service, EnqueueRequest request,
                                                     bool playNext,
                                                     std::function<std::optional<qint64>()> serverQueueID,
                                                     QStringList knownItemIDs, QString anchorItemID,
                                                     std::function<bool()> stillCurrent);

// Removes `items` from a server queue from the last to the first, each request awaited before
// the next, and answers the snapshot of the last request. Nothing once `token` is cancelled:
// at once, even while a request still waits for its answer.
QCoro::Task<std::optional<PlayQueueSnapshot>> removeQueueItems(std::shared_ptr<MediaService> service,
                                                               qint64 playQueueID, QStringList items, int window,
                                                               CancelToken token);

} // namespace queueloads

} // namespace lunavo
