// Another copy of the program writing the settings files of a folder, as the
// settings store of Vorenta does. It says "up" once its store is set up.
//   settings_writer FOLDER turns N   N turns: draw/PrefixData "writer-<turn>"
//                                    and a calibration "writer-<turn>"; every
//                                    third turn removes the one before; then
//                                    says "turned" and, once a line comes on
//                                    its input, stores what a lock kept from
//                                    the files, as at the program's close
//   settings_writer FOLDER forever   sets draw/PrefixData until it is killed
//   settings_writer FOLDER hold FILE takes the lock of FILE as a writer does
//                                    and says "held"; once a number of
//                                    milliseconds comes on its input, holds
//                                    it that much longer, lets it go and says
//                                    "mine" if the lock file was still its own,
//                                    with the moment it let go (milliseconds
//                                    of the monotonic clock)
#include "settings_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 3)
        return 2;
    SettingsStore &store = SettingsStore::instance();
    store.setBaseFolderForTesting(QString::fromLocal8Bit(argv[1]));
    std::puts("up");
    std::fflush(stdout);
    if (std::strcmp(argv[2], "hold") == 0 && argc > 3) {
        const QString path = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/') + QString::fromLocal8Bit(argv[3]);
        const QByteArray lockName = QFile::encodeName(path + QStringLiteral(".lock"));
        QLockFile lock(QFile::decodeName(lockName));
        struct stat taken {};
        if (!lock.tryLock(10000) || ::stat(lockName.constData(), &taken) != 0)
            return 4;
        std::puts("held");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return 3;
        QThread::msleep(ulong(std::atoi(line)));
        struct stat now {};
        const bool mine = ::stat(lockName.constData(), &now) == 0
                          && now.st_ino == taken.st_ino && now.st_dev == taken.st_dev;
        lock.unlock();
        QElapsedTimer clock;
        clock.start();
        std::printf("%s %lld\n", mine ? "mine" : "taken from it", static_cast<long long>(clock.msecsSinceReference()));
        std::fflush(stdout);
        return 0;
    }
    if (std::strcmp(argv[2], "forever") == 0) {
        for (long turn = 0;; ++turn)
            store.setDrawValue(PrefixData, QStringLiteral("writer-%1").arg(turn));
    }
    const int turns = argc > 3 ? std::atoi(argv[3]) : 0;
    QString previous;
    for (int turn = 0; turn < turns; ++turn) {
        CalibrationRecord record;
        record.name = QStringLiteral("writer-%1").arg(turn);
        record.length = 1;
        record.unit = QStringLiteral("mm");
        record.real = 1;
        record.id = CalibrationRecord::newId();
        // What another writer's lock keeps from the file is stored later.
        store.setDrawValue(PrefixData, record.name);
        store.addCalibration(record);
        if (turn % 3 == 2)
            store.removeCalibration(previous);
        previous = record.id;
    }
    std::puts("turned");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 3;
    store.storeKeptAtExit();
    return 0;
}
