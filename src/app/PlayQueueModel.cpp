/*
 * Keeps a play queue as two lists, the canonical order and the play order, and edits them. After a
 * shuffle m_origin holds, for each place of the play order, its index in the canonical order; when
 * it is empty, entries are matched by position or ID. Each change of the play order raises a
 * revision and either joins the edit log or empties it, so a reader can catch up in small steps.
 * Nothing here writes m_currentIndex: reorder() and removeAt() return the index that fits the new
 * play order.
 */
#include "PlayQueueModel.h"

#include "core/Worker.h"

#include <QRandomGenerator>
#include <algorithm>
#include <iterator>
#include <vector>

namespace lunavo {

PlayQueueModel::PlayQueueModel(RandomSource random) : m_random(std::move(random))
{
    // A random source must return a number below its bound, because the shuffle uses it directly
    // as an index.
    if (!m_random)
        m_random = [](quint64 bound) { return QRandomGenerator::global()->bounded(bound); };
}

std::optional<MediaTrack> PlayQueueModel::current() const
{
    if (isIndexInside())
        return m_playOrder.at(m_currentIndex);
    return std::nullopt;
}

std::optional<MediaTrack> PlayQueueModel::next() const
{
    // Widened before adding, so the largest int cannot overflow. An index of -1 makes the first
    // track the next one.
    const qsizetype next = qsizetype(m_currentIndex) + 1;
    if (next >= 0 && next < m_playOrder.size())
        return m_playOrder.at(next);
    return std::nullopt;
}

int PlayQueueModel::indexIn(const QList<MediaTrack> &tracks, const std::optional<QString> &id)
{
    if (!id)
        return -1;
    for (qsizetype i = 0; i < tracks.size(); ++i)
        if (tracks.at(i).id == *id)
            return int(i);
    return -1;
}

int PlayQueueModel::entryIndex(const QString &id, std::optional<int> position) const
{
    // The position tells copies of a repeated track apart, but it may be out of date, so it counts
    // only while the ID still matches there. Otherwise the first copy is taken.
    if (position && *position >= 0 && *position < m_playOrder.size() && m_playOrder.at(*position).id == id)
        return *position;
    return indexOf(id);
}

int PlayQueueModel::indexOfKept(const QList<MediaTrack> &tracks, const KeptEntry &kept)
{
    // The most exact mark is tried first: the queue item ID, then the old canonical index if the
    // same track is still there, then the first copy. In A B A, a kept A with index 2 and no item
    // ID gives 2, not 0.
    if (kept.itemID) {
        for (qsizetype i = 0; i < tracks.size(); ++i)
            if (tracks.at(i).playQueueItemID == kept.itemID)
                return int(i);
    }
    if (kept.id && kept.canonicalIndex >= 0 && kept.canonicalIndex < tracks.size()
        && tracks.at(kept.canonicalIndex).id == *kept.id)
        return kept.canonicalIndex;
    return indexIn(tracks, kept.id);
}

int PlayQueueModel::indexOfItem(const QList<MediaTrack> &tracks, const QString &key)
{
    for (qsizetype i = 0; i < tracks.size(); ++i)
        if (itemKey(tracks.at(i)) == key)
            return int(i);
    return -1;
}

int PlayQueueModel::currentCanonicalIndex() const
{
    const std::optional<MediaTrack> track = current();
    if (!track)
        return -1;
    // With A B C drawn as C A B the origins are 2 0 1, so current index 1 gives canonical index 0.
    // The ID comparison rejects an origin that no longer fits.
    if (m_origin.size() == m_playOrder.size()) {
        const int origin = m_origin.at(m_currentIndex);
        if (origin >= 0 && origin < m_ordered.size() && m_ordered.at(origin).id == track->id)
            return origin;
    } else if (m_origin.isEmpty() && m_ordered.size() == m_playOrder.size()
               && m_ordered.at(m_currentIndex).id == track->id) {
        // Both orders are one list: the current copy of a repeated track is the one at the
        // current index, not the first.
        return m_currentIndex;
    }
    return indexIn(m_ordered, track->id);
}

KeptEntry PlayQueueModel::currentEntry() const
{
    const std::optional<MediaTrack> track = current();
    if (!track)
        return {};
    return KeptEntry(track->id, track->playQueueItemID, currentCanonicalIndex());
}

int PlayQueueModel::requestWindow() const
{
    // The total can exceed the tracks held here, and the reverse is possible too, so the larger
    // one counts.
    return int(std::max(qsizetype(m_playQueueTotalCount), m_playOrder.size()));
}

qsizetype PlayQueueModel::largestCount() const
{
    return std::max({qsizetype(m_playQueueTotalCount), m_ordered.size(), m_playOrder.size()});
}

QStringList PlayQueueModel::itemKeys(qsizetype from) const
{
    QStringList keys;
    // A start past the end reserves nothing and gives an empty list; a negative start is not
    // allowed.
    keys.reserve(std::max<qsizetype>(0, m_playOrder.size() - from));
    for (qsizetype i = from; i < m_playOrder.size(); ++i)
        keys.append(itemKey(m_playOrder.at(i)));
    return keys;
}

void PlayQueueModel::setOrdered(QList<MediaTrack> tracks)
{
    releaseOnWorkerIfLast(std::exchange(m_ordered, std::move(tracks)));
    // The origins index the list just replaced and mean nothing for the new one.
    m_origin.clear();
}

void PlayQueueModel::setPlayOrder(QList<MediaTrack> tracks)
{
    releaseOnWorkerIfLast(std::exchange(m_playOrder, std::move(tracks)));
    m_origin.clear();
    ++m_playOrderRevision;
    // A whole new list cannot be told as single edits. The log starts over at the new revision,
    // and a reader with an older one gets no edits.
    m_edits.clear();
    m_editsFrom = m_playOrderRevision;
}

void PlayQueueModel::noteEdit(PlayOrderEdit edit)
{
    ++m_playOrderRevision;
    // A reader that far behind takes the whole play order instead.
    constexpr qsizetype kKeptEdits = 256;
    if (m_edits.size() == kKeptEdits) {
        // Drops the older half and moves the start to the last dropped revision. With edits 11 to
        // 266 held, 11 to 138 go and m_editsFrom becomes 138, so a reader at 138 can still
        // continue with 139.
        m_editsFrom = m_edits.at(kKeptEdits / 2 - 1).first;
        m_edits.remove(0, kKeptEdits / 2);
    }
    m_edits.append({m_playOrderRevision, edit});
}

std::optional<QList<PlayQueueModel::PlayOrderEdit>> PlayQueueModel::playOrderEditsSince(quint64 revision) const
{
    // A reader already at the current revision gets an empty list, which means nothing to do,
    // unlike no value.
    if (revision < m_editsFrom || revision > m_playOrderRevision)
        return std::nullopt;
    QList<PlayOrderEdit> edits;
    for (const auto &[made, edit] : m_edits) {
        if (made > revision)
            edits.append(edit);
    }
    return edits;
}

void PlayQueueModel::unlink(int count)
{
    m_continuationMode = QueueContinuationMode::finite;
    m_playQueueID.reset();
    m_playQueueVersion.reset();
    m_playQueueTotalCount = count;
}

void PlayQueueModel::installLocal(QList<MediaTrack> tracks)
{
    // The size is read before the list is moved away. Only the canonical order is replaced;
    // reorder() builds a play order from it.
    unlink(int(tracks.size()));
    setOrdered(std::move(tracks));
}

QList<MediaTrack> PlayQueueModel::playOrderWith(const QList<MediaTrack> &tracks, bool next) const
{
    QList<MediaTrack> edited = m_playOrder;
    // The limit covers an empty play order, where index 0 would otherwise insert at 1.
    const qsizetype at = next ? std::min(qsizetype(m_currentIndex) + 1, edited.size()) : edited.size();
    for (qsizetype i = 0; i < tracks.size(); ++i)
        edited.insert(at + i, tracks.at(i));
    return edited;
}

void PlayQueueModel::installLocalAsPlayed(QList<MediaTrack> tracks)
{
    unlink(int(tracks.size()));
    // Both orders now share one block of data, which removeAt() looks for to avoid copying the
    // tracks.
    setOrdered(tracks);
    setPlayOrder(std::move(tracks));
}

void PlayQueueModel::installSnapshot(const PlayQueueSnapshot &snapshot)
{
    m_playQueueID = snapshot.id;
    m_playQueueVersion = snapshot.version;
    m_playQueueTotalCount = snapshot.totalCount;
    setOrdered(snapshot.tracks);
}

void PlayQueueModel::drawPlayOrder(int kept)
{
    // The kept entry is one element, found by its index; every other element, copies of the
    // kept track included, goes into the shuffled rest. The shuffle runs over indices so
    // each track is copied once.
    const QList<MediaTrack> &tracks = m_ordered;
    QList<int> origin;
    origin.reserve(tracks.size());
    if (kept >= 0)
        origin.append(kept);
    for (int i = 0; i < tracks.size(); ++i)
        if (i != kept)
            origin.append(i);
    const qsizetype first = kept >= 0 ? 1 : 0;
    // Shuffles from the back and leaves a kept entry at place 0 alone. With four tracks and index
    // 2 kept, the origins start as 2 0 1 3 and the swaps stay within places 1 to 3.
    for (qsizetype r = origin.size() - first - 1; r > 0; --r) {
        const qsizetype j = qsizetype(m_random(quint64(r + 1)));
        std::swap(origin[first + r], origin[first + j]);
    }
    QList<MediaTrack> result;
    result.reserve(tracks.size());
    for (const int i : origin)
        result.append(tracks.at(i));
    setPlayOrder(std::move(result));
    // Must follow setPlayOrder(), which clears the origins.
    m_origin = std::move(origin);
}

PlayQueueModel::QueueEdit PlayQueueModel::reorder(const KeptEntry &keptEntry, bool shuffle)
{
    if (m_ordered.isEmpty()) {
        m_continuationMode = QueueContinuationMode::finite;
        setPlayOrder({});
        return QueueEdit{0, true};
    }
    const int kept = indexOfKept(m_ordered, keptEntry);
    if (shuffle)
        drawPlayOrder(kept);
    else
        setPlayOrder(m_ordered);
    // A shuffle puts the kept entry first, hence 0. Unshuffled it sits at its canonical index, and
    // an entry not found also gives 0.
    return QueueEdit{shuffle ? 0 : std::max(0, kept), false};
}

void PlayQueueModel::insert(const QList<MediaTrack> &tracks, bool playNext, int currentCanonicalIndex)
{
    qsizetype at = m_ordered.size();
    // Without a current entry the tracks go to the end. With current index 1 in A B C, two new
    // tracks land at 2 and 3, and an origin of 2 becomes 4.
    if (playNext && currentCanonicalIndex >= 0)
        at = currentCanonicalIndex + 1;
    for (qsizetype i = 0; i < tracks.size(); ++i)
        m_ordered.insert(at + i, tracks.at(i));
    // The entries of the play order after the insertion come from later places now.
    for (int &origin : m_origin)
        if (origin >= at)
            origin += int(tracks.size());
}

PlayQueueModel::Removal PlayQueueModel::removeAt(int index)
{
    Removal removal;
    removal.wasCurrent = index == m_currentIndex;
    const QString id = m_playOrder.at(index).id;
    // Counts the earlier copies of the same track, so the matching copy can be found in the
    // canonical order. For the second A of A B A the rank is 1.
    int rank = 0;
    for (int i = 0; i < index; ++i)
        if (m_playOrder.at(i).id == id)
            ++rank;
    removal.currentIndex = index < m_currentIndex ? m_currentIndex - 1 : m_currentIndex;
    if (!m_origin.isEmpty()) {
        // A drawn play order knows the entry's own place in the canonical order.
        const int origin = m_origin.at(index);
        // Later origins close the gap: removing place 1 from origins 2 0 1 leaves 1 0.
        m_ordered.removeAt(origin);
        m_origin.removeAt(index);
        for (int &later : m_origin)
            if (later > origin)
                --later;
        m_playOrder.removeAt(index);
    } else if (m_ordered.constData() == m_playOrder.constData() && m_ordered.size() == m_playOrder.size()) {
        // One list as both orders: let go of it first, so the play order loses the entry in
        // place instead of copying every track.
        m_ordered = QList<MediaTrack>();
        m_playOrder.removeAt(index);
        m_ordered = m_playOrder;
    } else {
        for (qsizetype i = 0; i < m_ordered.size(); ++i) {
            // The rank goes down only on a matching ID, because the right side is not evaluated
            // otherwise.
            if (m_ordered.at(i).id == id && rank-- == 0) {
                m_ordered.removeAt(i);
                break;
            }
        }
        m_playOrder.removeAt(index);
    }
    noteEdit({PlayOrderEdit::Kind::remove, index, 0});
    removal.emptied = m_playOrder.isEmpty();
    // Removing the current entry keeps the index, so the following track moves into it. If it was
    // the last of four, index 3 drops to 2.
    if (removal.emptied)
        removal.currentIndex = 0;
    else if (removal.wasCurrent)
        removal.currentIndex = std::min(removal.currentIndex, int(m_playOrder.size()) - 1);
    return removal;
}

void PlayQueueModel::move(int source, int target)
{
    // The canonical order shares the play order's data; letting go of it first edits the
    // play order in place instead of copying every track.
    setOrdered({});
    // The target is a gap counted before the entry is taken out: moving 1 to 4 lands at 3.
    const int to = std::min(source < target ? target - 1 : target, int(m_playOrder.size()) - 1);
    const PlayOrderEdit edit{PlayOrderEdit::Kind::move, source, target};
    if (m_playOrder.isDetached()) {
        // Only the tracks between the two places shift.
        edit.applyTo(m_playOrder);
    } else {
        // Another holder (a save under way, the shown list) keeps the old list: the new one is
        // made in its new order in one pass.
        const auto from = m_playOrder.cbegin();
        QList<MediaTrack> moved;
        moved.reserve(m_playOrder.size());
        const auto append = [&moved](auto begin, auto end) { std::copy(begin, end, std::back_inserter(moved)); };
        // In A B C D E, moving 1 to place 3 appends A, then C D, then B, then E.
        if (source < to) {
            append(from, from + source);
            append(from + source + 1, from + to + 1);
            moved.append(m_playOrder.at(source));
            append(from + to + 1, m_playOrder.cend());
        } else {
            append(from, from + to);
            moved.append(m_playOrder.at(source));
            append(from + to, from + source);
            append(from + source + 1, m_playOrder.cend());
        }
        releaseOnWorkerIfLast(std::exchange(m_playOrder, std::move(moved)));
    }
    noteEdit(edit);
    // The play order becomes the canonical order, so moving a track in a shuffled queue gives up
    // the order from before the shuffle.
    m_ordered = m_playOrder;
    m_origin.clear();
}

void PlayQueueModel::keepThroughCurrent(int index)
{
    // Index 2 keeps three tracks. The play order is cut first because the canonical order is then
    // taken from it.
    setPlayOrder(m_playOrder.mid(0, index + 1));
    setOrdered(m_playOrder);
}

void PlayQueueModel::clear()
{
    setOrdered({});
    setPlayOrder({});
    // Without this requestWindow() would still return the old total.
    unlink(0);
}

} // namespace lunavo
