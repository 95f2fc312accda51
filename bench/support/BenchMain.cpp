#include "core/HugePages.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

// Benchmarks drive Qt objects and coroutines, so every benchmark program runs inside a QCoreApplication, with the
// program's own allocator setting.
int main(int argc, char **argv)
{
    lunavo::useOneMallocArena();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
