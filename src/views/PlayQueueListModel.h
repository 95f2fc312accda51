#pragma once

#include "core/Clock.h"
#include "core/Records.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>
#include <QHash>
#include <optional>

namespace lunavo {

// What the play-queue list shows of the queue manager.
struct PlayQueueListInputs {
    PlayQueueListInputs() = default;

    QList<MediaTrack> visiblePlayQueue;
    std::optional<QString> currentTrackID;
    // Where the current track stands in the play order, which tells it from a copy of the
    // same track; -1 when not known (then the first visible track with its id is current).
    int currentQueueIndex = -1;
    bool isQueueOperationInProgress = false;
    bool isQueueReorderSyncInProgress = false;
    bool isStationContinuationEnabled = false;
    bool canToggleStationContinuation = false;
};

// The queue tab's list: played tracks folded away unless opened, the current track numbered
// 1 and the upcoming ones after it, and a busy indicator that lingers 0.25 s after the queue
// stops being busy. Rows are the displayed tracks: the visible queue from its first shown
// position on. A change of the queue reaches the view as the rows inserted, removed or moved
// (never as a reset), so the rows that stay keep their delegates, a drag under way among them
// included, and a long list costs the view only the rows on screen. The tracks the rows read
// are a list of the model's own, brought up to date by the stretch that changed (a moved track
// is rotated into place): it does not share the queue's list, so an edit of a long queue
// changes that list in place instead of copying it.
class PlayQueueListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the panel's views")
    Q_PROPERTY(bool showsPlayedTracks READ showsPlayedTracks NOTIFY stateChanged)
    Q_PROPERTY(bool showsPlayedTracksButton READ showsPlayedTracksButton NOTIFY stateChanged)
    Q_PROPERTY(bool isQueueActivityIndicatorVisible READ isQueueActivityIndicatorVisible NOTIFY stateChanged)
    Q_PROPERTY(bool canClearUpcomingTracks READ canClearUpcomingTracks NOTIFY stateChanged)
    Q_PROPERTY(bool isQueueOperationInProgress READ isQueueOperationInProgress NOTIFY stateChanged)
    Q_PROPERTY(bool showsStationContinuationButton READ showsStationContinuationButton NOTIFY stateChanged)
    Q_PROPERTY(bool isStationContinuationEnabled READ isStationContinuationEnabled NOTIFY stateChanged)
    Q_PROPERTY(QString stationContinuationHelp READ stationContinuationHelp NOTIFY stateChanged)
    Q_PROPERTY(bool isLocalMode READ isLocalMode WRITE setLocalMode NOTIFY stateChanged)
    Q_PROPERTY(QString emptyStateText READ emptyStateText NOTIFY stateChanged)
    Q_PROPERTY(int count READ rowCountValue NOTIFY stateChanged)
public:
    enum Role {
        TrackIDRole = Qt::UserRole + 1,
        TitleRole,
        SubtitleRole,
        DurationRole,
        NumberRole,
        IsCurrentRole,
        IsUpcomingRole
    };
    static constexpr qint64 kActivityIndicatorHideDelayMs = 250;

    explicit PlayQueueListModel(Clock &clock = Clock::system(), qint64 hideDelayMs = kActivityIndicatorHideDelayMs,
                                QObject *parent = nullptr);
    ~PlayQueueListModel() override;

    void setInputs(PlayQueueListInputs inputs);
    const PlayQueueListInputs &inputs() const { return m_inputs; }
    bool isLocalMode() const { return m_isLocalMode; }
    void setLocalMode(bool localMode);

    // Derived values.
    int currentTrackIndex() const { return m_currentIndex; }
    QList<MediaTrack> displayedTracks() const;
    // The ids of the displayed tracks, without copying the tracks.
    QStringList displayedTrackIDs() const;
    bool hasUpcomingTracks() const;
    bool isBusy() const { return m_inputs.isQueueOperationInProgress || m_inputs.isQueueReorderSyncInProgress; }
    // By id: the first visible track with it.
    bool isUpcomingTrack(const QString &id) const;
    bool isCurrentTrack(const QString &id) const;
    // 1 for the current track, 2 for the next; from 1 when nothing is current; none for a
    // played track or an id not in the queue.
    std::optional<int> relativeQueueOrder(const QString &id) const;
    // By row: the row's own entry, so the copy of a track queued twice is not the one playing.
    bool isUpcomingRow(int row) const;
    bool isCurrentRow(int row) const;
    // The row's place in the play order; -1 for no row.
    int queuePosition(int row) const;
    // The row's track id; empty for no row.
    QString trackIDAtRow(int row) const;
    // The first upcoming row (the rows before it are played or current); the row count when
    // nothing is upcoming.
    int firstUpcomingRow() const;
    // Whether the last change of the rows left the queue's tracks as they were (played rows
    // folded or unfolded, another current track), as against new tracks or a new order.
    bool lastUpdateKeptTracks() const { return m_lastUpdateKeptTracks; }

    bool showsPlayedTracks() const { return m_showsPlayedTracks; }
    bool showsPlayedTracksButton() const { return m_currentIndex >= 1; }
    bool isQueueActivityIndicatorVisible() const { return m_isIndicatorVisible; }
    bool canClearUpcomingTracks() const { return hasUpcomingTracks() && !m_inputs.isQueueOperationInProgress; }
    bool isQueueOperationInProgress() const { return m_inputs.isQueueOperationInProgress; }
    bool showsStationContinuationButton() const { return m_inputs.canToggleStationContinuation; }
    bool isStationContinuationEnabled() const { return m_inputs.isStationContinuationEnabled; }
    QString stationContinuationHelp() const;
    QString emptyStateText() const;
    int rowCountValue() const { return rowCount(); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The list came on screen: the indicator follows the current busy state.
    Q_INVOKABLE void appear();
    // The list left the screen: the played tracks fold away, so a queue tab built again starts
    // at the current track.
    Q_INVOKABLE void disappear();
    // A new opening of the panel: the played tracks folded away, the indicator as busy as the
    // queue is now.
    void panelReopened();
    Q_INVOKABLE void togglePlayedTracks();
    // A row's actions, given the row and the track it showed when it was pressed: they act on
    // that track even when the list has moved before the release.
    Q_INVOKABLE void selectTrack(int pressedRow, const QString &pressedTrackID);
    Q_INVOKABLE void removeTrack(int pressedRow, const QString &pressedTrackID);
    Q_INVOKABLE void toggleStationContinuation() { Q_EMIT toggleStationContinuationRequested(); }
    Q_INVOKABLE void clearUpcomingTracks() { Q_EMIT clearUpcomingTracksRequested(); }
    Q_INVOKABLE void importLocalFiles() { Q_EMIT importLocalFilesRequested(); }

Q_SIGNALS:
    void stateChanged();
    // The displayed tracks changed (after the row signals): new tracks or a new current one,
    // or the played tracks folded or unfolded.
    void displayedTracksChanged();
    // `position` is the row's place in the play order.
    void selectTrackRequested(const QString &id, int position);
    void removeTrackRequested(const QString &id, int position);
    void toggleStationContinuationRequested();
    void clearUpcomingTracksRequested();
    void importLocalFilesRequested();

private:
    // Brings the rows to `inputs` (or to the current inputs with the played tracks folded as
    // `showsPlayedTracks` says), sending the smallest row changes that get there.
    void updateRows(PlayQueueListInputs inputs, bool showsPlayedTracks);
    int positionOfRow(int row) const;
    const MediaTrack &trackAtRow(int row) const;
    void syncQueueActivityIndicator(bool isActive);
    std::optional<int> positionOf(const QString &id) const;
    bool isUpcomingAt(int position) const;
    std::optional<int> numberAt(int position) const;
    std::optional<int> pressedEntryPosition(int pressedRow, const QString &pressedTrackID) const;

    Clock &m_clock;
    qint64 m_hideDelayMs;
    PlayQueueListInputs m_inputs;
    bool m_isLocalMode = false;
    bool m_showsPlayedTracks = false;
    bool m_isIndicatorVisible = false;
    Clock::TimerId m_hideTimer = 0;
    int m_currentIndex = -1;
    // Row 0 shows this position of the visible queue; the rest follow in order.
    int m_firstShown = 0;
    // While a replaced stretch of rows is on its way out and its successor not yet in: the
    // rows from `m_hiddenFrom` on show the positions `m_hiddenCount` further on.
    int m_hiddenFrom = 0;
    int m_hiddenCount = 0;
    bool m_lastUpdateKeptTracks = true;
    // Each id's first position, built when first asked for after a change.
    mutable std::optional<QHash<QString, int>> m_firstPosition;
};

} // namespace lunavo
