// Another copy of the program writing the settings files of a folder, as the
// settings store of Vorenta does. It says "up" once its store is set up.
//   settings_writer FOLDER turns N   N turns: draw/PrefixData "writer-<turn>"
//                                    and a calibration "writer-<turn>"; every
//                                    third turn removes the one before; then
//                                    says "turned" and, once a line comes on
//                                    its input, stores what a lock kept from
//                                    the files, as at the program's close
//   settings_writer FOLDER forever   sets draw/PrefixData until it is killed
//   settings_writer FOLDER calibrate takes a line at a time and says "ok"
//                                    once it is done: "add NAME", "remove
//                                    NAME", "choose NAME" (as the measuring
//                                    panel chooses a calibration); stores what
//                                    a lock kept at the end of its input
//   settings_writer FOLDER hold FILE [KEY]
//                                    takes the lock of FILE as QSettings does
//                                    (a QLockFile, waiting as it waits) and
//                                    says "held"; once a number of
//                                    milliseconds comes on its input, holds
//                                    it that much longer, writes FILE as
//                                    QSettings does when KEY is given (what
//                                    it read under the lock, with the key
//                                    [hold] KEY=true), lets it go and says
//                                    "mine" if the lock file was still its own,
//                                    with the moment it let go (milliseconds
//                                    of the monotonic clock)
//   settings_writer FOLDER steps FILE takes the lock of FILE as QLockFile
//                                    does, writes FILE as QSettings does and
//                                    lets the lock go, a step at a time; it
//                                    says "made" (the lock file made),
//                                    "locked" (flocked, filled, FILE read),
//                                    "closed" (FILE written with the key
//                                    [steps] done=true, the lock file
//                                    closed) and waits for a line after
//                                    each; then it removes whatever is at
//                                    the lock's path, as QLockFile does, and
//                                    says "mine" if that was its own lock
//                                    file throughout
#include "settings_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QSysInfo>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Says `word` and waits for a line on the input; false when none comes.
bool sayAndWait(const char *word)
{
    std::puts(word);
    std::fflush(stdout);
    char line[16];
    return std::fgets(line, sizeof line, stdin) != nullptr;
}

// Writes `path` as QSettings does: `read` (what it read under the lock) with
// one key more, in one rename.
bool writeAsQSettings(const QString &path, const QByteArray &read, const QByteArray &group, const QByteArray &key)
{
    QSaveFile written(path);
    return written.open(QIODevice::WriteOnly) && written.write(read + "\n[" + group + "]\n" + key + "=true\n") >= 0
           && written.commit();
}

// Each step QSettings' writer takes, in its order, with a pause after each
// that could be a hold-up of any length.
int lockAndWriteInSteps(const QString &path)
{
    const QByteArray lockName = QFile::encodeName(path + QStringLiteral(".lock"));
    const int descriptor = ::open(lockName.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    struct stat made {};
    if (descriptor < 0 || ::fstat(descriptor, &made) != 0)
        return 4;
    bool mine = true;
    const auto stillMine = [&] {
        struct stat now {};
        mine = mine && ::stat(lockName.constData(), &now) == 0 && now.st_ino == made.st_ino;
    };
    if (!sayAndWait("made"))
        return 3;
    stillMine();
    // QLockFile goes on when its flock fails.
    ::flock(descriptor, LOCK_EX | LOCK_NB);
    const QByteArray contents = QByteArray::number(qint64(::getpid())) + '\n'
                                + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n'
                                + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n'
                                + QSysInfo::bootUniqueId() + '\n';
    if (::write(descriptor, contents.constData(), size_t(contents.size())) != contents.size())
        return 4;
    QFile file(path);
    const QByteArray read = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    file.close();
    if (!sayAndWait("locked"))
        return 3;
    stillMine();
    if (!writeAsQSettings(path, read, "steps", "done"))
        return 4;
    ::close(descriptor);
    if (!sayAndWait("closed"))
        return 3;
    stillMine();
    ::unlink(lockName.constData());
    std::puts(mine ? "mine" : "taken from it");
    std::fflush(stdout);
    return 0;
}

} // namespace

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
        QFile file(path);
        const QByteArray read = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        file.close();
        std::puts("held");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return 3;
        QThread::msleep(ulong(std::atoi(line)));
        struct stat now {};
        const bool mine = ::stat(lockName.constData(), &now) == 0
                          && now.st_ino == taken.st_ino && now.st_dev == taken.st_dev;
        if (argc > 4 && !writeAsQSettings(path, read, "hold", argv[4]))
            return 4;
        lock.unlock();
        QElapsedTimer clock;
        clock.start();
        std::printf("%s %lld\n", mine ? "mine" : "taken from it", static_cast<long long>(clock.msecsSinceReference()));
        std::fflush(stdout);
        return 0;
    }
    if (std::strcmp(argv[2], "steps") == 0 && argc > 3)
        return lockAndWriteInSteps(QString::fromLocal8Bit(argv[1]) + QLatin1Char('/') + QString::fromLocal8Bit(argv[3]));
    if (std::strcmp(argv[2], "calibrate") == 0) {
        char line[256];
        while (std::fgets(line, sizeof line, stdin)) {
            const QStringList words = QString::fromUtf8(line).trimmed().split(QLatin1Char(' '));
            const QString name = words.value(1);
            QString id;
            for (const CalibrationRecord &record : store.calibrations())
                id = record.name == name ? record.id : id;
            if (words.value(0) == QLatin1String("add")) {
                CalibrationRecord record;
                record.name = name;
                record.length = 1;
                record.unit = QStringLiteral("mm");
                record.real = 1;
                store.addCalibration(record);
            } else if (words.value(0) == QLatin1String("remove")) {
                store.removeCalibration(id);
            } else if (words.value(0) == QLatin1String("choose")) {
                store.setCalibrationSetting(1, store.calibrationIds().indexOf(id));
            }
            std::puts("ok");
            std::fflush(stdout);
        }
        store.storeKeptAtExit();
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
