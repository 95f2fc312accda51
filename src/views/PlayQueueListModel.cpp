#include "PlayQueueListModel.h"

#include "ViewFormat.h"

using namespace Qt::StringLiterals;

namespace lunavo {

PlayQueueListModel::PlayQueueListModel(Clock &clock, qint64 hideDelayMs, QObject *parent)
    : QAbstractListModel(parent)
    , m_clock(clock)
    , m_hideDelayMs(hideDelayMs)
{
}

PlayQueueListModel::~PlayQueueListModel()
{
    if (m_hideTimer != 0)
        m_clock.cancel(m_hideTimer);
}

void PlayQueueListModel::setInputs(PlayQueueListInputs inputs)
{
    const bool wasBusy = isBusy();
    // The rows depend on the tracks and the current one only. The flags change on their own
    // while a drag is under way (the sync of an earlier move ending, a play request ending),
    // and a reset would take the dragged row out of the list.
    const bool rowsChange = inputs.visiblePlayQueue != m_inputs.visiblePlayQueue
                            || inputs.currentTrackID != m_inputs.currentTrackID
                            || inputs.currentQueueIndex != m_inputs.currentQueueIndex;
    m_inputs = std::move(inputs);
    if (rowsChange)
        rebuild();
    else
        Q_EMIT stateChanged();
    if (isBusy() != wasBusy)
        syncQueueActivityIndicator(isBusy());
}

void PlayQueueListModel::setLocalMode(bool localMode)
{
    if (localMode == m_isLocalMode)
        return;
    m_isLocalMode = localMode;
    Q_EMIT stateChanged();
}

void PlayQueueListModel::rebuild()
{
    beginResetModel();
    m_firstPosition.clear();
    m_firstPosition.reserve(m_inputs.visiblePlayQueue.size());
    // Walked from the end, so each id keeps its first position.
    for (int position = int(m_inputs.visiblePlayQueue.size()) - 1; position >= 0; --position)
        m_firstPosition[m_inputs.visiblePlayQueue.at(position).id] = position;
    m_currentIndex = -1;
    const int index = m_inputs.currentQueueIndex;
    if (m_inputs.currentTrackID) {
        if (index >= 0 && index < m_inputs.visiblePlayQueue.size()
            && m_inputs.visiblePlayQueue.at(index).id == *m_inputs.currentTrackID)
            m_currentIndex = index;
        else
            m_currentIndex = m_firstPosition.value(*m_inputs.currentTrackID, -1);
    }
    m_rows.clear();
    const int first = (m_currentIndex >= 0 && !m_showsPlayedTracks) ? m_currentIndex : 0;
    m_rows.reserve(m_inputs.visiblePlayQueue.size() - first);
    for (int position = first; position < m_inputs.visiblePlayQueue.size(); ++position)
        m_rows.append(position);
    endResetModel();
    Q_EMIT stateChanged();
}

std::optional<int> PlayQueueListModel::positionOf(const QString &id) const
{
    const auto found = m_firstPosition.constFind(id);
    if (found == m_firstPosition.cend())
        return std::nullopt;
    return *found;
}

QList<MediaTrack> PlayQueueListModel::displayedTracks() const
{
    QList<MediaTrack> tracks;
    tracks.reserve(m_rows.size());
    for (int position : m_rows)
        tracks.append(m_inputs.visiblePlayQueue.at(position));
    return tracks;
}

bool PlayQueueListModel::hasUpcomingTracks() const
{
    return m_currentIndex >= 0 && m_currentIndex < m_inputs.visiblePlayQueue.size() - 1;
}

bool PlayQueueListModel::isUpcomingTrack(const QString &id) const
{
    const std::optional<int> position = positionOf(id);
    return position && isUpcomingAt(*position);
}

bool PlayQueueListModel::isUpcomingAt(int position) const
{
    return m_currentIndex >= 0 && position > m_currentIndex;
}

bool PlayQueueListModel::isUpcomingRow(int row) const
{
    const int position = queuePosition(row);
    return position >= 0 && isUpcomingAt(position);
}

bool PlayQueueListModel::isCurrentRow(int row) const
{
    const int position = queuePosition(row);
    return position >= 0 && position == m_currentIndex;
}

int PlayQueueListModel::queuePosition(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row) : -1;
}

bool PlayQueueListModel::isCurrentTrack(const QString &id) const
{
    return m_inputs.currentTrackID && *m_inputs.currentTrackID == id;
}

std::optional<int> PlayQueueListModel::relativeQueueOrder(const QString &id) const
{
    const std::optional<int> position = positionOf(id);
    return position ? numberAt(*position) : std::nullopt;
}

std::optional<int> PlayQueueListModel::numberAt(int position) const
{
    if (m_currentIndex == -1)
        return position + 1;
    if (position >= m_currentIndex)
        return position - m_currentIndex + 1;
    return std::nullopt;
}

QString PlayQueueListModel::stationContinuationHelp() const
{
    return m_inputs.isStationContinuationEnabled ? u"Disable Station Continuation"_s : u"Enable Station Continuation"_s;
}

QString PlayQueueListModel::emptyStateText() const
{
    return m_isLocalMode ? u"No tracks in queue."_s
                         : u"Start playback from an album, playlist, or station to create an editable queue."_s;
}

int PlayQueueListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant PlayQueueListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const int position = m_rows.at(index.row());
    const MediaTrack &track = m_inputs.visiblePlayQueue.at(position);
    switch (role) {
    case TrackIDRole:
        return track.id;
    case TitleRole:
        return track.title;
    case SubtitleRole:
        if (track.trackArtist)
            return *track.trackArtist;
        if (track.albumArtist)
            return *track.albumArtist;
        return track.albumName;
    case DurationRole:
        return viewformat::formattedDuration(track.durationMilliseconds).value_or(QString());
    case NumberRole: {
        const std::optional<int> number = numberAt(position);
        return number ? QString::number(*number) : QString();
    }
    case IsCurrentRole:
        return position == m_currentIndex;
    case IsUpcomingRole:
        return isUpcomingAt(position);
    default:
        return {};
    }
}

QHash<int, QByteArray> PlayQueueListModel::roleNames() const
{
    return {{TrackIDRole, "trackId"},   {TitleRole, "title"},         {SubtitleRole, "subtitle"},
            {DurationRole, "duration"}, {NumberRole, "queueNumber"}, {IsCurrentRole, "isCurrent"},
            {IsUpcomingRole, "isUpcoming"}};
}

void PlayQueueListModel::appear()
{
    syncQueueActivityIndicator(isBusy());
}

void PlayQueueListModel::syncQueueActivityIndicator(bool isActive)
{
    if (m_hideTimer != 0)
        m_clock.cancel(m_hideTimer);
    m_hideTimer = 0;
    if (isActive) {
        if (!m_isIndicatorVisible) {
            m_isIndicatorVisible = true;
            Q_EMIT stateChanged();
        }
        return;
    }
    m_hideTimer = m_clock.schedule(m_hideDelayMs, [this] {
        m_hideTimer = 0;
        if (m_isIndicatorVisible) {
            m_isIndicatorVisible = false;
            Q_EMIT stateChanged();
        }
    });
}

void PlayQueueListModel::togglePlayedTracks()
{
    m_showsPlayedTracks = !m_showsPlayedTracks;
    rebuild();
}

std::optional<int> PlayQueueListModel::pressedEntryPosition(int pressedRow, const QString &pressedTrackID) const
{
    // The row while it still shows that track; else wherever the track shows now.
    if (pressedRow >= 0 && pressedRow < m_rows.size()
        && m_inputs.visiblePlayQueue.at(m_rows.at(pressedRow)).id == pressedTrackID)
        return m_rows.at(pressedRow);
    for (int position : m_rows)
        if (m_inputs.visiblePlayQueue.at(position).id == pressedTrackID)
            return position;
    return std::nullopt;
}

void PlayQueueListModel::selectTrack(int pressedRow, const QString &pressedTrackID)
{
    const std::optional<int> position = pressedEntryPosition(pressedRow, pressedTrackID);
    if (!position)
        return;
    if (m_showsPlayedTracks) {
        m_showsPlayedTracks = false;
        rebuild();
    }
    Q_EMIT selectTrackRequested(pressedTrackID, *position);
}

void PlayQueueListModel::removeTrack(int pressedRow, const QString &pressedTrackID)
{
    const std::optional<int> position = pressedEntryPosition(pressedRow, pressedTrackID);
    // Only upcoming tracks can be removed; the pressed one may have started playing meanwhile.
    if (position && isUpcomingAt(*position))
        Q_EMIT removeTrackRequested(pressedTrackID, *position);
}

} // namespace lunavo
