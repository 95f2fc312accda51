#include <QCoreApplication>
#include <benchmark/benchmark.h>

// Benchmarks drive Qt objects and coroutines, so every benchmark program runs inside a QCoreApplication.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
