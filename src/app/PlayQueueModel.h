#pragma once

#include "core/Records.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace lunavo {

// The address of a track inside a server play queue: its item id, else its own id.
inline QString itemKey(const MediaTrack &track) { return track.playQueueItemID.value_or(track.id); }

// The entry a rebuild of the play order keeps current. A server gives every entry of its queue
// an item id of its own; a client queue may hold one track more than once, its copies told
// apart only by their places.
struct KeptEntry {
    std::optional<QString> id;
    // The entry's item id in a server queue: it names the entry even where the track repeats.
    std::optional<QString> itemID;
    // The entry's place in the canonical order, where known; it counts only while it holds `id`.
    int canonicalIndex = -1;

    KeptEntry() = default;
    KeptEntry(std::optional<QString> trackID) : id(std::move(trackID)) {}
    KeptEntry(std::optional<QString> trackID, std::optional<QString> item, int index)
        : id(std::move(trackID)), itemID(std::move(item)), canonicalIndex(index)
    {
    }
    // `track`'s own entry: its id and its item id.
    static KeptEntry of(const MediaTrack &track) { return KeptEntry(track.id, track.playQueueItemID, -1); }
    static KeptEntry of(const std::optional<MediaTrack> &track) { return track ? of(*track) : KeptEntry(); }
};

// Whether the loaded queue is a server station that may grow at its tail.
enum class QueueContinuationMode { finite, plexArtistStation, plexAlbumStation };

// The play queue as plain data: the canonical order, the play order derived from it (shuffled
// or not), the current position, the link to a play queue kept on a server and the
// continuation mode. No signals and no waits: the queue manager decides when to change it and
// publishes what changed. Edits that move the position return the index to publish instead of
// setting it, so the queue manager keeps the order in which its listeners hear of a change.
class PlayQueueModel {
public:
    // Draws a whole number in [0, bound); the shuffles take their order from it.
    using RandomSource = std::function<quint64(quint64 bound)>;

    // What a play-order rebuild left: the index to publish, or an emptied queue.
    struct QueueEdit {
        int currentIndex = 0;
        bool emptied = false;
    };
    // What a removal left: whether the current track went, the index to publish, and
    // whether the queue is empty now.
    struct Removal {
        bool wasCurrent = false;
        int currentIndex = 0;
        bool emptied = false;
    };

    // One edit of the play order, in its places: the entry at `index` moved in front of
    // `target` (the end when past the last), or removed.
    struct PlayOrderEdit {
        enum class Kind { move, remove };
        Kind kind = Kind::move;
        int index = 0;
        int target = 0;
        bool operator==(const PlayOrderEdit &) const = default;

        // Applies the edit to a list in the play order's places.
        template <typename List>
        void applyTo(List &list) const
        {
            if (kind == Kind::remove) {
                list.removeAt(index);
                return;
            }
            const int to = std::min(index < target ? target - 1 : target, int(list.size()) - 1);
            const auto first = list.begin();
            if (index < to)
                std::rotate(first + index, first + index + 1, first + to + 1);
            else
                std::rotate(first + to, first + index, first + index + 1);
        }
    };

    // `random` defaults to the system generator.
    explicit PlayQueueModel(RandomSource random = {});

    const QList<MediaTrack> &orderedPlaybackQueue() const { return m_ordered; }
    const QList<MediaTrack> &playbackQueue() const { return m_playOrder; }
    // Raised by every change of the play order: equal numbers mean the same play order.
    quint64 playOrderRevision() const { return m_playOrderRevision; }
    // The edits that made the play order of now out of the one at `revision`, oldest first;
    // none when it was replaced as a whole since then, or edited too often to tell.
    std::optional<QList<PlayOrderEdit>> playOrderEditsSince(quint64 revision) const;
    int currentIndex() const { return m_currentIndex; }
    void setCurrentIndex(int index) { m_currentIndex = index; }
    std::optional<qint64> playQueueID() const { return m_playQueueID; }
    std::optional<int> playQueueVersion() const { return m_playQueueVersion; }
    int playQueueTotalCount() const { return m_playQueueTotalCount; }
    QueueContinuationMode continuationMode() const { return m_continuationMode; }
    void setContinuationMode(QueueContinuationMode mode) { m_continuationMode = mode; }

    // The track at the current index, and the one after it; none outside the play order.
    std::optional<MediaTrack> current() const;
    std::optional<MediaTrack> next() const;
    bool isIndexInside() const { return m_currentIndex >= 0 && m_currentIndex < m_playOrder.size(); }
    bool isOnLastTrack() const { return m_currentIndex >= 0 && m_currentIndex == m_playOrder.size() - 1; }
    // The first track of the play order with `id`; -1 for none.
    int indexOf(const std::optional<QString> &id) const { return indexIn(m_playOrder, id); }
    static int indexIn(const QList<MediaTrack> &tracks, const std::optional<QString> &id);
    // The kept entry in `tracks`: the one with its item id, else the one at its canonical index
    // when that holds its id, else the first track with its id; -1 for none.
    static int indexOfKept(const QList<MediaTrack> &tracks, const KeptEntry &kept);
    // The first track of `tracks` whose item key is `key`; -1 for none.
    static int indexOfItem(const QList<MediaTrack> &tracks, const QString &key);
    // A row's own entry: `position` when the track there has `id`, else the first track with it.
    int entryIndex(const QString &id, std::optional<int> position) const;
    // The current entry's place in the canonical order; -1 without a current track.
    int currentCanonicalIndex() const;
    // The current entry as a rebuild keeps it: its track, its item id and its canonical place.
    KeptEntry currentEntry() const;
    // Everything known of the queue: the server total or the play order, whichever is larger.
    int requestWindow() const;
    // The largest of the server total and the two orders.
    qsizetype largestCount() const;
    // The play order with `tracks` after the current track (`next`) or at its end.
    QList<MediaTrack> playOrderWith(const QList<MediaTrack> &tracks, bool next) const;
    // The item keys of the play order from `from` on.
    QStringList itemKeys(qsizetype from = 0) const;

    // A client queue of `tracks` in the canonical order: no server link, finite.
    void installLocal(QList<MediaTrack> tracks);
    // The same, with the play order equal to it as given (a local edit, a restore).
    void installLocalAsPlayed(QList<MediaTrack> tracks);
    // Ends the link to the server's play queue and keeps the lists and the position: a client
    // queue of what is held now, finite.
    void unlinkFromServer() { unlink(int(m_ordered.size())); }
    // The canonical order as it was (a refused shuffle rolls back to it).
    void setOrderedPlaybackQueue(QList<MediaTrack> tracks) { setOrdered(std::move(tracks)); }
    // A server snapshot's link and tracks as the canonical order.
    void installSnapshot(const PlayQueueSnapshot &snapshot);
    // Rebuilds the play order keeping `kept` current: with shuffle the kept entry first and the
    // rest in random order. An empty canonical order empties the play order and makes the
    // queue finite.
    QueueEdit reorder(const KeptEntry &kept, bool shuffle);
    // The same keeping the track `keepingTrackID`; `keptIndex`, when it holds that track in the
    // canonical order, names which copy of a repeated track is the kept one.
    QueueEdit reorder(std::optional<QString> keepingTrackID, bool shuffle, int keptIndex = -1)
    {
        return reorder(KeptEntry(std::move(keepingTrackID), std::nullopt, keptIndex), shuffle);
    }
    // Inserts into the canonical order after `currentCanonicalIndex` (playNext) or at the end.
    void insert(const QList<MediaTrack> &tracks, bool playNext, int currentCanonicalIndex);
    // Removes the entry at `index` of the play order, and the same entry from the canonical
    // order (a shuffled play order knows where each of its entries came from; otherwise the
    // copy with the same rank among the tracks of its id), so both lists stay in step.
    Removal removeAt(int index);
    // Moves the entry at `source` in front of `target` (the end when past the last); the play
    // order becomes the canonical order. The current index stays: both lie after it.
    void move(int source, int target);
    // Keeps the played tracks and the current one (the first `index` + 1) as both orders.
    void keepThroughCurrent(int index);
    // Empty lists, no server link, finite.
    void clear();

private:
    // Sets the play order to the canonical order shuffled with `kept` first, and notes where
    // each entry came from.
    void drawPlayOrder(int kept);
    void unlink(int count);
    // The lists are replaced through these: the old list, when this held it last, is freed on
    // the worker pool (a queue of tens of thousands of tracks takes the main thread tens of
    // milliseconds to free).
    void setOrdered(QList<MediaTrack> tracks);
    void setPlayOrder(QList<MediaTrack> tracks);
    void noteEdit(PlayOrderEdit edit);

    RandomSource m_random;
    QList<MediaTrack> m_ordered;
    QList<MediaTrack> m_playOrder;
    // For a play order drawn from the canonical order, the canonical place of each of its
    // entries; empty while the play order is the canonical order place by place.
    QList<int> m_origin;
    quint64 m_playOrderRevision = 0;
    // The latest edits, each with the revision it made; they tell every revision from
    // `m_editsFrom` on.
    QList<std::pair<quint64, PlayOrderEdit>> m_edits;
    quint64 m_editsFrom = 0;
    int m_currentIndex = 0;
    std::optional<qint64> m_playQueueID;
    std::optional<int> m_playQueueVersion;
    int m_playQueueTotalCount = 0;
    QueueContinuationMode m_continuationMode = QueueContinuationMode::finite;
};

} // namespace lunavo
