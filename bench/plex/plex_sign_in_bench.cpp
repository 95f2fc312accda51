#include "fakes/FakePlexServers.h"
#include "fakes/FakeUrlOpener.h"
#include "fakes/InMemorySecretStore.h"
#include "fakes/WaitUntil.h"
#include "plex/PlexAuthService.h"
#include "../support/LiveAllocations.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <benchmark/benchmark.h>
#include <unistd.h>

using namespace lunavo;
using namespace lunavo::testing;

namespace {

double residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return double(statm.readAll().split(' ').value(1).toLongLong()) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Sign-ins cancelled while they wait for the browser (the PIN poll sleeping, or a check on
// its way): what each one left running must end, so that nothing piles up.
void BM_CancelledSignIns(benchmark::State &state)
{
    QNetworkAccessManager manager;
    FakePlexAccountService account;
    account.pollsUntilAuthorized = -1;
    ManualClock clock;
    PlexAccountEndpoints endpoints;
    endpoints.accountService = account.baseURL();
    endpoints.signInPage = QUrl(account.baseURL().toString() + QStringLiteral("/auth"));
    auto browser = std::make_shared<FakeUrlOpener>();
    PlexAuthService service(&manager, KeychainStore(std::make_shared<InMemorySecretStore>()), browser, clock,
                            endpoints);
    const auto signIn = [&] {
        auto attempt = service.beginLogin();
        waitUntil([&] { return clock.pendingTimers() > 0; }); // polling
        if (state.range(0))
            clock.advance(PlexAuthService::kPollIntervalMs); // a check is on its way
        service.cancelLogin();
        waitUntil([&] { return attempt.isReady(); });
        account.clearRequests(); // the stand-ins' own records
        browser->opened.clear();
    };
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i) // warm up the network stack's own caches
            signIn();
        const auto blocks = lunavo::bench::liveAllocations();
        const double before = residentMegabytes();
        for (int i = 0; i < 100; ++i)
            signIn();
        QCoreApplication::sendPostedEvents();
        state.counters["live_blocks_growth"] = double(lunavo::bench::liveAllocations() - blocks);
        state.counters["rss_growth_MB"] = residentMegabytes() - before;
    }
    state.SetLabel(state.range(0) ? "cancelled during a check" : "cancelled while sleeping");
}

} // namespace

BENCHMARK(BM_CancelledSignIns)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
