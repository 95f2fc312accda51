#include "app/QueueOperationChain.h"
#include "playback/Completion.h"
#include "support/WaitUntilIdle.h"

#include <gtest/gtest.h>

namespace lunavo {
namespace {

using namespace Qt::StringLiterals;

// Runs each operation as it is, nothing before or after it.
class DirectRunner : public QueueOperationChain::Runner {
public:
    QCoro::Task<> runOperation(QueueOperationChain::Operation operation, CancelToken token) override
    {
        return operation(token);
    }
};

// A chain whose operations record each start and end; every operation waits on its own gate.
class QueueOperationChainTest : public ::testing::Test {
protected:
    QueueOperationChain::Operation held(const QString &name)
    {
        const Completion<bool> gate;
        gates.insert(name, gate);
        return [this, name, gate](CancelToken token) { return wait(this, name, gate, token); };
    }
    static QCoro::Task<> wait(QueueOperationChainTest *test, QString name, Completion<bool> gate, CancelToken token)
    {
        test->events.append(name + u" starts"_s);
        co_await gate;
        test->events.append(name + (token.isCancelled() ? u" ends cancelled"_s : u" ends"_s));
    }
    void open(const QString &name)
    {
        gates.value(name).resolve(true);
        testing::waitUntilIdle();
    }

    QStringList events;
    QHash<QString, Completion<bool>> gates;
    DirectRunner runner;
    std::unique_ptr<QueueOperationChain> chain = std::make_unique<QueueOperationChain>(runner);
};

TEST_F(QueueOperationChainTest, OperationsRunOneAfterAnotherInTheirOrder)
{
    chain->enqueue(held(u"a"_s));
    chain->enqueue(held(u"b"_s));
    chain->enqueue(held(u"c"_s));
    EXPECT_TRUE(chain->hasPending());
    EXPECT_EQ(events, QStringList{u"a starts"_s}) << "the first runs at once, the others wait";

    struct Step {
        QString opened;
        QStringList events;
    };
    for (const Step &step : {Step{u"b"_s, {"a starts"}}, // a later gate opening early changes nothing
                             Step{u"a"_s, {"a starts", "a ends", "b starts", "b ends", "c starts"}},
                             Step{u"c"_s, {"a starts", "a ends", "b starts", "b ends", "c starts", "c ends"}}}) {
        open(step.opened);
        EXPECT_EQ(events, step.events) << step.opened.toStdString();
    }
}

TEST_F(QueueOperationChainTest, CancellingReachesEveryUnfinishedLinkAndStartsANewChain)
{
    chain->enqueue(held(u"a"_s));
    chain->enqueue(held(u"b"_s));
    chain->cancelPending();
    EXPECT_FALSE(chain->hasPending());
    // A link after the cancellation has no predecessor: it runs alongside the older ones.
    chain->enqueue(held(u"c"_s));
    EXPECT_EQ(events, QStringList({"a starts", "c starts"}));

    open(u"a"_s);
    EXPECT_EQ(events, QStringList({"a starts", "c starts", "a ends cancelled", "b starts"}))
        << "the running link sees the cancellation; the waiting one still waits its turn and runs";
    open(u"b"_s);
    open(u"c"_s);
    EXPECT_EQ(events.mid(4), QStringList({"b ends cancelled", "c ends"})) << "the new chain is not cancelled";

    // A link that has finished is not cancelled again, nor is one enqueued later.
    chain->enqueue(held(u"d"_s));
    open(u"d"_s);
    chain->cancelPending();
    chain->enqueue(held(u"e"_s));
    open(u"e"_s);
    EXPECT_EQ(events.mid(6), QStringList({"d starts", "d ends", "e starts", "e ends"}));
}

TEST_F(QueueOperationChainTest, ADestroyedChainRunsNothingMore)
{
    chain->enqueue(held(u"a"_s));
    chain->enqueue(held(u"b"_s));
    chain->enqueue(held(u"c"_s));
    chain.reset();
    open(u"a"_s);
    open(u"b"_s);
    EXPECT_EQ(events, QStringList({"a starts", "a ends cancelled"}))
        << "the running one is cancelled and ends; the waiting ones never start";
}

} // namespace
} // namespace lunavo
