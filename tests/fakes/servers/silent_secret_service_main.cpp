// The silent Secret Service as a program of its own, on the session bus it is given: prints
// "ready" once it owns the name, and runs until it is ended.
#include "fakes/SilentSecretService.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    lunavo::testing::SilentSecretService silent;
    if (!silent.own(QDBusConnection::sessionBus())) {
        std::fprintf(stderr, "could not own org.freedesktop.secrets on the session bus\n");
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}
