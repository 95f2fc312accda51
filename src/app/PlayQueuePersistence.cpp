#include "PlayQueuePersistence.h"

#include "LibraryStore.h"
#include "QueueCredentials.h"
#include "QueueManager.h"
#include "core/SettingsStore.h"
#include "core/Task.h"
#include "core/Worker.h"
#include "local/LocalFileImporter.h"
#include "playback/PlaybackEngine.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <unistd.h>

namespace lunavo {

namespace {

bool fileExists(const QString &path) { return ::access(QFile::encodeName(path).constData(), F_OK) == 0; }

bool sameList(const QList<MediaTrack> &a, const QList<MediaTrack> &b)
{
    return a.constData() == b.constData() && a.size() == b.size();
}

// The saved form of each track of the play order, made by whoever reads it first: the
// settings file's writer, when it writes the list.
SavedTrackList savedTracksOf(const QList<MediaTrack> &order)
{
    if (order.isEmpty())
        return {};
    return SavedTrackList::later([order] {
        QList<PersistedPlayQueueTrack> entries;
        entries.reserve(order.size());
        for (const MediaTrack &track : order)
            entries.append(PersistedPlayQueueTrack::fromMediaTrack(track));
        return entries;
    });
}

// The saved tracks `base` with the queue's edits since then applied, by whoever reads them first.
SavedTrackList editedTracks(const SavedTrackList &base, const QList<PlayQueueModel::PlayOrderEdit> &edits)
{
    return SavedTrackList::later([base, edits] {
        QList<PersistedPlayQueueTrack> entries = base.list();
        for (const PlayQueueModel::PlayOrderEdit &edit : edits)
            edit.applyTo(entries);
        return entries;
    });
}

// The older path list, made from the saved tracks when first read.
SavedPathList savedPathsOf(const SavedTrackList &tracks)
{
    return SavedPathList::later([tracks] {
        QStringList paths;
        paths.reserve(tracks.size());
        for (const PersistedPlayQueueTrack &entry : tracks) {
            if (QString path = PlayQueuePersistence::localQueuePath(entry); !path.isEmpty())
                paths.append(std::move(path));
        }
        return paths;
    });
}

} // namespace

// What the restore's worker makes of the saved tracks.
struct PlayQueuePersistence::SavedQueueRead {
    qsizetype savedCount = 0;
    // The current track and shuffle flag saved together with the tracks.
    std::optional<QString> currentTrackID;
    bool isShuffleEnabled = false;
    // The tracks whose files still exist, signed for the active backend.
    QList<MediaTrack> tracks;
    // The saved current entry's place among them, when it is still there.
    std::optional<int> currentIndex;
};

PlayQueuePersistence::PlayQueuePersistence(Parts parts, QObject *parent) : QObject(parent), m_parts(std::move(parts)) {}

QString PlayQueuePersistence::localQueuePath(const PersistedPlayQueueTrack &entry)
{
    if (const QUrl url(entry.streamURL, QUrl::StrictMode); url.isLocalFile())
        return QDir::cleanPath(url.toLocalFile());
    if (entry.id.startsWith(QLatin1Char('/')))
        return entry.id;
    return QString();
}

void PlayQueuePersistence::setSavedTracks(SavedTrackList tracks)
{
    m_baseTracks = tracks;
    m_editsSinceBase.clear();
    m_savedTracks = std::move(tracks);
}

SavedTrackList PlayQueuePersistence::savedTracksAfter(const QList<MediaTrack> &order)
{
    // Edits since the last save (a drop, a removal) are handed to the settings as the saved
    // tracks and those edits: the queue's own list is then never held by a save, and its next
    // edit changes it in place instead of copying every track. The edits are counted from the
    // newest saved list already made, so that making the next one copies a list once.
    const bool holdsLastSave
        = m_savedRevision && m_parts.settings.settings().lastPlayQueue.tracks.isSameAs(m_savedTracks);
    const std::optional<QList<PlayQueueModel::PlayOrderEdit>> edits
        = holdsLastSave ? m_parts.queue.playbackQueueEditsSince(*m_savedRevision) : std::nullopt;
    if (!edits || order.isEmpty()) {
        setSavedTracks(savedTracksOf(order));
        return m_savedTracks;
    }
    if (m_savedTracks.isMade()) {
        m_baseTracks = m_savedTracks;
        m_editsSinceBase.clear();
    }
    m_editsSinceBase += *edits;
    m_savedTracks = editedTracks(m_baseTracks, m_editsSinceBase);
    return m_savedTracks;
}

bool PlayQueuePersistence::isLocalMode() const
{
    return m_parts.settings.settings().mediaSource == ActiveMediaSource::local;
}

void PlayQueuePersistence::awaitRestore()
{
    m_awaitingRestore = true;
    ++m_restoreWait;
}

void PlayQueuePersistence::stopAwaitingRestore()
{
    m_awaitingRestore = false;
    ++m_restoreWait;
}

void PlayQueuePersistence::restoreEnded(quint64 wait)
{
    if (wait == m_restoreWait)
        m_awaitingRestore = false;
}

void PlayQueuePersistence::persistCurrentPlayQueue()
{
    const QList<MediaTrack> &order = m_parts.queue.playbackQueue();
    // A command before the saved queue is back (Next by a media key during the library load)
    // must not save the empty queue over it. A queue of the user's own is saved: the restore
    // then leaves it alone.
    if (m_awaitingRestore) {
        if (order.isEmpty())
            return;
        stopAwaitingRestore();
    }
    const std::optional<MediaTrack> current = m_parts.queue.currentTrack();
    const std::optional<QString> currentID = current ? std::optional(current->id) : std::nullopt;
    const std::optional<int> currentIndex = current ? std::optional(m_parts.queue.currentQueueIndex()) : std::nullopt;
    const AppSettings &settings = m_parts.settings.settings();
    const bool local = settings.mediaSource == ActiveMediaSource::local;

    // The profile holds this very play order's lists already (a repeated save, or only the
    // current track or the shuffle flag changed): they stay as they are.
    const quint64 revision = m_parts.queue.playbackQueueRevision();
    const bool sameQueue
        = m_savedRevision == revision || (!m_restoredQueue.isEmpty() && sameList(order, m_restoredQueue));
    AppSettings next = settings;
    if (!sameQueue || !settings.lastPlayQueue.tracks.isSameAs(m_savedTracks))
        next.lastPlayQueue.tracks = savedTracksAfter(order);
    next.lastPlayQueue.currentTrackID = currentID;
    next.lastPlayQueue.currentQueueIndex = currentIndex;
    next.lastPlayQueue.isShuffleEnabled = m_parts.queue.isShuffleEnabled();
    if (local) {
        if (!sameQueue || !settings.localQueue.filePaths.isSameAs(m_savedPaths))
            next.localQueue.filePaths = order.isEmpty() ? SavedPathList() : savedPathsOf(next.lastPlayQueue.tracks);
        next.localQueue.currentTrackID = currentID;
    }
    m_savedRevision = revision;
    if (!next.lastPlayQueue.tracks.isSameAs(m_savedTracks))
        setSavedTracks(next.lastPlayQueue.tracks);
    m_savedPaths = next.localQueue.filePaths;

    const bool changed = !next.lastPlayQueue.tracks.isSameAs(settings.lastPlayQueue.tracks)
        || next.lastPlayQueue.currentTrackID != settings.lastPlayQueue.currentTrackID
        || next.lastPlayQueue.currentQueueIndex != settings.lastPlayQueue.currentQueueIndex
        || next.lastPlayQueue.isShuffleEnabled != settings.lastPlayQueue.isShuffleEnabled
        || !next.localQueue.filePaths.isSameAs(settings.localQueue.filePaths)
        || next.localQueue.currentTrackID != settings.localQueue.currentTrackID;
    if (changed)
        m_parts.settings.setSettings(std::move(next));
}

void PlayQueuePersistence::restorePersistedPlayQueueIfNeeded()
{
    if (m_parts.library.libraryLoadError() || m_parts.engine.currentTrack()
        || !m_parts.queue.playbackQueue().isEmpty()) {
        restoreEnded(m_restoreWait);
        return;
    }
    restorePersistedPlayQueue();
}

void PlayQueuePersistence::restorePersistedPlayQueue()
{
    const LastPlayQueueSettings saved = m_parts.settings.settings().lastPlayQueue;
    const std::shared_ptr<MediaService> service = m_parts.mediaService();
    auto settling = m_parts.settings.savedQueueSettling();
    spawnOn(this, lcLibrary(), QStringLiteral("Saved queue restore"),
            std::function<QCoro::Task<>(PlayQueuePersistence &)>(
                [saved, service, settling](PlayQueuePersistence &self) {
                    return self.restore(saved, service, settling);
                }));
}

QCoro::Task<> PlayQueuePersistence::restore(LastPlayQueueSettings saved, std::shared_ptr<MediaService> service,
                                            std::function<LastPlayQueueSettings(LastPlayQueueSettings)> settling)
{
    QPointer<PlayQueuePersistence> self(this);
    const quint64 wait = m_restoreWait;
    const QueueCredentials credentials(service.get(), m_parts.library.selectedPlexServer());
    // Decoding the saved tracks, looking for their files and signing their addresses take a
    // while for a long queue: a worker does it.
    auto reading = onWorker(Pool::worker, [saved, settling, credentials, service] {
        SavedQueueRead read;
        const LastPlayQueueSettings settled = settling(saved);
        read.currentTrackID = settled.currentTrackID;
        read.isShuffleEnabled = settled.isShuffleEnabled;
        // The saved place of the current entry goes with the profile's current track: when the
        // lists came with a current track of their own, the place is not theirs.
        const std::optional<int> currentIndex
            = settled.currentTrackID == saved.currentTrackID ? saved.currentQueueIndex : std::nullopt;
        const QList<PersistedPlayQueueTrack> &entries = saved.tracks.list();
        read.savedCount = entries.size();
        read.tracks.reserve(entries.size());
        for (qsizetype i = 0; i < entries.size(); ++i) {
            MediaTrack track = entries.at(i).mediaTrack();
            if (track.streamURL.isLocalFile() && !fileExists(track.streamURL.toLocalFile()))
                continue;
            if (currentIndex == i)
                read.currentIndex = int(read.tracks.size());
            read.tracks.append(credentials.applied(std::move(track)));
        }
        return read;
    });
    SavedQueueRead read = co_await std::move(reading);
    if (!self)
        co_return;
    if (read.savedCount == 0) {
        auto legacy = restoreLegacyLocalQueueIfNeeded();
        co_await std::move(legacy);
    } else {
        installRestoredQueue(std::move(read), saved, service);
    }
    if (self)
        restoreEnded(wait);
}

bool PlayQueuePersistence::isStillIdle(const std::shared_ptr<MediaService> &service) const
{
    return m_parts.mediaService() == service && m_parts.queue.playbackQueue().isEmpty()
        && !m_parts.engine.currentTrack();
}

void PlayQueuePersistence::installRestoredQueue(SavedQueueRead read, const LastPlayQueueSettings &saved,
                                                const std::shared_ptr<MediaService> &service)
{
    // Something else was loaded or another source chosen while the files were looked for.
    if (!isStillIdle(service))
        return;
    if (read.tracks.isEmpty()) {
        m_parts.settings.update([](AppSettings &s) { s.lastPlayQueue = LastPlayQueueSettings::defaultValue(); });
        return;
    }
    // With every track still there, the lists the profile holds are this queue's.
    if (read.tracks.size() == read.savedCount) {
        m_restoredQueue = read.tracks;
        setSavedTracks(saved.tracks);
        m_savedPaths = m_parts.settings.settings().localQueue.filePaths;
    }
    m_parts.queue.restorePersistedQueue(read.tracks, read.currentTrackID, read.isShuffleEnabled, read.currentIndex);
    m_restoredQueue = QList<MediaTrack>();
    showRestoredCurrentTrack();
    persistCurrentPlayQueue();
}

void PlayQueuePersistence::showRestoredCurrentTrack()
{
    if (const std::optional<MediaTrack> current = m_parts.queue.currentTrack()) {
        m_parts.engine.updateNowPlaying(*current);
        m_parts.engine.preparePreviewTrack(*current);
    }
}

QCoro::Task<> PlayQueuePersistence::restoreLegacyLocalQueueIfNeeded()
{
    if (!isLocalMode())
        co_return;
    const LocalQueueSettings saved = m_parts.settings.settings().localQueue;
    QPointer<PlayQueuePersistence> self(this);
    struct Found {
        bool hasPaths = false;
        QList<QUrl> urls;
    };
    auto looking = onWorker(Pool::worker, [paths = saved.filePaths] {
        Found found;
        found.hasPaths = !paths.isEmpty();
        for (const QString &path : paths) {
            if (fileExists(path))
                found.urls.append(QUrl::fromLocalFile(path));
        }
        return found;
    });
    const Found found = co_await std::move(looking);
    if (!self || !found.hasPaths)
        co_return;
    if (found.urls.isEmpty()) {
        m_parts.settings.update([](AppSettings &s) { s.localQueue = LocalQueueSettings::defaultValue(); });
        co_return;
    }
    auto build = LocalFileImporter::buildTracks(found.urls);
    const LocalFileImportResult result = co_await std::move(build);
    // The user may have started something else while the files were read.
    if (!self || !isLocalMode() || !m_parts.queue.playbackQueue().isEmpty() || m_parts.engine.currentTrack())
        co_return;
    if (result.tracks.isEmpty()) {
        m_parts.settings.update([](AppSettings &s) { s.localQueue = LocalQueueSettings::defaultValue(); });
        co_return;
    }
    m_parts.queue.replacePlaybackQueue(result.tracks, saved.currentTrackID.value_or(result.tracks.first().id));
    showRestoredCurrentTrack();
    persistCurrentPlayQueue();
}

} // namespace lunavo
