#include "PlayerObservers.h"

#include <type_traits>

namespace lunavo {

// One watch: what it reports is queued on the receiver and dropped once the watch has ended.
class PlayerObservers::Watch {
public:
    explicit Watch(QObject *receiver) : m_receiver(receiver) {}
    ~Watch()
    {
        *m_alive = false;
        QObject::disconnect(connection);
    }

    // A function that queues `deliver` with its arguments on the receiver, to run only while
    // this watch lives.
    template <typename... Args>
    std::function<void(Args...)> queued(std::type_identity_t<std::function<void(Args...)>> deliver) const
    {
        return [receiver = m_receiver, alive = m_alive, deliver = std::move(deliver)](Args... args) {
            QMetaObject::invokeMethod(
                receiver,
                [alive, deliver, args...] {
                    if (*alive)
                        deliver(args...);
                },
                Qt::QueuedConnection);
        };
    }

    QMetaObject::Connection connection;

private:
    QObject *m_receiver;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

PlayerObservers::PlayerObservers(QObject *receiver, Events &events) : m_receiver(receiver), m_events(events) {}

PlayerObservers::~PlayerObservers() = default;

void PlayerObservers::observeItem(const std::shared_ptr<PlayerItem> &item)
{
    ++*m_itemGeneration;
    m_itemEnd.reset();
    auto end = std::make_unique<Watch>(m_receiver);
    end->connection = QObject::connect(item.get(), &PlayerItem::didPlayToEndTime, m_receiver,
                                       end->queued<>([events = &m_events] { events->itemEnded(); }));
    m_itemEnd = std::move(end);

    // The item is held from its report to the delivery: the engine then tells whether it is
    // still the player's.
    auto status = std::make_unique<Watch>(m_receiver);
    const auto queued = status->queued<std::shared_ptr<PlayerItem>, PlayerItemStatus>(
        [events = &m_events](std::shared_ptr<PlayerItem> strongItem, PlayerItemStatus value) {
            if (strongItem)
                events->itemStatusChanged(std::move(strongItem), value);
        });
    const auto deliver = [queued, weakItem = std::weak_ptr<PlayerItem>(item)](PlayerItemStatus value) {
        queued(weakItem.lock(), value);
    };
    status->connection = QObject::connect(item.get(), &PlayerItem::statusChanged, m_receiver, deliver);
    m_itemStatus = std::move(status);
    deliver(item->status()); // the initial value
}

void PlayerObservers::observePlayer(Player &player)
{
    if (!m_timeObserverToken) {
        m_time = std::make_unique<Watch>(m_receiver);
        // A time is delivered only while the item it was reported for is still the one watched.
        const auto deliver = m_time->queued<double, quint64>(
            [events = &m_events, generation = m_itemGeneration](double seconds, quint64 reportedFor) {
                if (reportedFor == *generation)
                    events->timeAdvanced(seconds);
            });
        m_timeObserverToken = player.addPeriodicTimeObserver(
            [deliver, generation = m_itemGeneration](double seconds) { deliver(seconds, *generation); });
    }
    if (m_timeControlStatus)
        return;
    auto watch = std::make_unique<Watch>(m_receiver);
    const auto deliver = watch->queued<TimeControlStatus>(
        [events = &m_events](TimeControlStatus status) { events->timeControlStatusChanged(status); });
    watch->connection = QObject::connect(&player, &Player::timeControlStatusChanged, m_receiver, deliver);
    m_timeControlStatus = std::move(watch);
    deliver(player.timeControlStatus()); // the initial value
}

void PlayerObservers::stop(Player *player)
{
    if (player && m_timeObserverToken)
        player->removeTimeObserver(*m_timeObserverToken);
    m_timeObserverToken.reset();
    m_time.reset();
    m_itemEnd.reset();
    m_itemStatus.reset();
    m_timeControlStatus.reset();
}

void PlayerObservers::seek(Player &player, double time, std::function<void(bool finished, Player *player)> done)
{
    player.seek(time,
                [receiver = QPointer<QObject>(m_receiver), seeking = QPointer<Player>(&player), done](bool finished) {
                    if (!receiver)
                        return;
                    QMetaObject::invokeMethod(
                        receiver.data(),
                        [receiver, seeking, done, finished] {
                            if (receiver)
                                done(finished, seeking.data());
                        },
                        Qt::QueuedConnection);
                });
}

} // namespace lunavo
