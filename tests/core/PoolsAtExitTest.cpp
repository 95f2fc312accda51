#include "core/Worker.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

// The application object's end, on a QCoreApplication of the test's own (the shared test main keeps one for the whole
// run, so this binary has its own main).

using namespace lunavo;

namespace {

int g_argc = 1;
char g_name[] = "pools_at_exit_test";
char *g_argv[] = {g_name, nullptr};

QSemaphore g_gate;
std::atomic<bool> g_finished{false};
std::atomic<bool> g_postedToTheApplication{false};
bool g_finishedWhileTheApplicationLived = false;

} // namespace

// What runs on the blocking pool when the program ends (a pipeline on its way to NULL, a thumbnail being written)
// finishes while the application object still exists, as it did on Qt's own pool: it may still hand its result to
// the application, and nothing it uses is torn down under it.
TEST(PoolsAtExit, TheApplicationsEndWaitsForTheBlockingPool)
{
    auto application = std::make_unique<QCoreApplication>(g_argc, g_argv);
    // Post routines run in the reverse order of their adding, as the application object goes: this one last.
    qAddPostRoutine([] { g_finishedWhileTheApplicationLived = g_finished; });
    startOnWorker(Pool::blocking, [] {
        g_gate.acquire();
        g_postedToTheApplication = QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
        g_finished = true;
    });
    // And this one first: the job is let go only once the application is on its way out.
    qAddPostRoutine([] { g_gate.release(); });
    application.reset();
    EXPECT_TRUE(g_finishedWhileTheApplicationLived);
    EXPECT_TRUE(g_postedToTheApplication);
    threadPool(Pool::blocking).waitForDone();
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
