#pragma once

#include "platform/MediaPlayer.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

namespace lunavo {

// The engine's four watches on the player: the current item's end and status, the player's
// time-control status and its periodic time; and the completions of the seeks it asks for.
// Every report reaches the engine through its event loop, never inside the player's own call.
// A watch that was dropped or replaced reports nothing more, not even what it had already
// queued (nor a time the player reported for the item it has since replaced); a status watch
// starts with the value the item or player has now.
class PlayerObservers {
public:
    // Where the watches report, on the receiver's event loop: the engine.
    class Events {
    public:
        virtual ~Events() = default;
        virtual void itemEnded() = 0;
        virtual void itemStatusChanged(std::shared_ptr<PlayerItem> item, PlayerItemStatus status) = 0;
        virtual void timeControlStatusChanged(TimeControlStatus status) = 0;
        // The player's periodic time, in seconds.
        virtual void timeAdvanced(double seconds) = 0;
    };

    PlayerObservers(QObject *receiver, Events &events);
    ~PlayerObservers();
    PlayerObservers(const PlayerObservers &) = delete;
    PlayerObservers &operator=(const PlayerObservers &) = delete;

    // Watches `item`'s end and status in place of the item watched before.
    void observeItem(const std::shared_ptr<PlayerItem> &item);
    // Watches `player`'s periodic time and time-control status; a watch already running stays.
    void observePlayer(Player &player);
    // Ends every watch; `player` is the one whose periodic time was watched, if any.
    void stop(Player *player);

    // Asks `player` to seek to `time`; `done` gets whether the seek finished and the player
    // that seeked (none once it is gone), while the receiver lives. A seek is not a watch:
    // stop() leaves its completion to come.
    void seek(Player &player, double time, std::function<void(bool finished, Player *player)> done);

private:
    class Watch;

    QObject *m_receiver;
    Events &m_events;
    std::unique_ptr<Watch> m_itemEnd;
    std::unique_ptr<Watch> m_itemStatus;
    std::unique_ptr<Watch> m_timeControlStatus;
    std::unique_ptr<Watch> m_time;
    // Counts the items watched: a time reported for an earlier item is not delivered.
    std::shared_ptr<quint64> m_itemGeneration = std::make_shared<quint64>(0);
    std::optional<quint64> m_timeObserverToken;
};

} // namespace lunavo
