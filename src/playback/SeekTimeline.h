#pragma once

#include "playback/PlaybackTypes.h"

#include <QString>
#include <QUuid>
#include <optional>

namespace lunavo {

// What the engine holds when a seek is asked for, or when a waiting seek may go.
struct SeekConditions {
    bool hasPlayer = false;
    // The current item's stream said it cannot seek.
    bool refusesSeeking = false;
    // The item is ready, its length known and it does not refuse seeking.
    bool canSeek = false;
    std::optional<ResolvedPlaybackDuration> duration;
};

// A seek asked for: ignored without a player or by a stream that cannot seek; carried out
// when the length is known and the item can seek; else it waits. Its progress is clamped to
// 0...1, a progress that is no number being the start.
struct SeekPlan {
    enum class Action { ignore, seek, wait };
    Action action = Action::ignore;
    double progress = 0;
};

// A waiting seek, when seekability may have changed: dropped once the stream said it cannot
// seek, carried out once it can, else it waits on.
enum class WaitingSeekStep { drop, seek, wait };

// Where playback is in the media, and the seeks that move it. The player's clock need not
// match the media: a stream that starts at a server-side offset counts from zero, and after
// a seek the anchor (media position, player time) maps later player times onto the media.
// Seeks are numbered so only the latest completion counts, and a seek asked for before it
// can be carried out waits here for its own preparation of its own track.
class SeekTimeline {
public:
    // The player time for a seek to `progress` of a track `durationSeconds` long: within the
    // last 2% it stops 2 s short of the end; rounded to the player's 1/600 s.
    static double planSeekTarget(double progress, double durationSeconds);
    // Seconds rounded to the player's time base of 1/600 s.
    static double playerTime(double seconds);
    static SeekPlan planSeek(const SeekConditions &conditions, double progress);
    static WaitingSeekStep planWaitingSeek(const SeekConditions &conditions);
    // The share of the track played, 0...1: a seek's target while it runs, else the position
    // over the known length (0 while none is known).
    static double progress(std::optional<double> pendingSeekProgress, double position, double knownDuration);
    // Zero for no position; capped at `knownDuration` when that is above zero.
    static double clampedPosition(double value, double knownDuration);

    // The media position for a raw player time.
    double logicalPosition(double rawPlayerSeconds, double knownDuration) const;

    // A new stream starts: no anchor, no waiting seek, and the stream's transport start.
    void startStream(std::optional<double> transportStart);
    // Nothing plays.
    void reset();

    // Numbers a new seek; completions of earlier ones no longer count.
    int beginSeek()
    {
        m_resumeTarget.reset();
        return ++m_seekID;
    }
    bool isCurrentSeek(int seekID) const { return seekID == m_seekID; }
    // Supersedes every running and waiting seek.
    void invalidate();

    void queue(double progress, QString itemID, QUuid token);
    // The waiting seek's progress when it was asked for this track and preparation; it is
    // given once. A seek of another track or preparation stays where it is.
    std::optional<double> takeDeferredSeek(const QString &itemID, const QUuid &token);
    void dropDeferredSeek() { m_deferredSeek.reset(); }

    // The player reached `playerSeconds` at media position `mediaSeconds`.
    void anchor(double mediaSeconds, double playerSeconds);

    // The position a rebuilt item is on its way to: it stands for the position until a seek
    // gets there (an anchor), another seek is asked for, or another stream starts.
    void resumeAt(std::optional<double> position) { m_resumeTarget = position; }
    const std::optional<double> &resumeTarget() const { return m_resumeTarget; }

    const std::optional<PendingDeferredSeek> &deferredSeek() const { return m_deferredSeek; }
    const std::optional<LogicalPlaybackAnchor> &currentAnchor() const { return m_anchor; }
    const std::optional<double> &transportStart() const { return m_transportStart; }

private:
    int m_seekID = 0;
    std::optional<PendingDeferredSeek> m_deferredSeek;
    std::optional<LogicalPlaybackAnchor> m_anchor;
    std::optional<double> m_transportStart;
    std::optional<double> m_resumeTarget;
};

} // namespace lunavo
