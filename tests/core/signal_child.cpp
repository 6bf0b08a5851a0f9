// A program that closes on SIGTERM, SIGINT and SIGHUP as Vorenta does. It
// says "up" once its loop runs and "closing" once the loop has ended; its
// close then takes the milliseconds of its argument and says "closed", or
// hangs without one.
#include "termination_signals.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (!quitOnTerminationSignals())
        return 2;
    QTimer::singleShot(0, [] {
        std::puts("up");
        std::fflush(stdout);
    });
    QCoreApplication::exec();
    std::puts("closing");
    std::fflush(stdout);
    if (argc > 1) {
        QThread::msleep(std::strtoul(argv[1], nullptr, 10));
        std::puts("closed");
        return 0;
    }
    // Only a signal ends it; a child its test lost ends by itself.
    for (int i = 0; i < 600; ++i)
        QThread::msleep(100);
    return 3;
}
