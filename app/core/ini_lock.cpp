#include "ini_lock.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QSysInfo>
#include <QThread>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Removals and fresh files that keep failing (another writer making and
// dropping its lock without end) give way to the ordinary wait.
constexpr int kMaxImmediateRounds = 100;
constexpr int kFirstPauseMs = 100;
constexpr int kLongestPauseMs = 1000;

QString systemCause(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool sameFile(const struct stat &one, const struct stat &other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The file name of the program a process of this machine runs, as QLockFile
// names it: the end of /proc/<pid>/exe, without the mark the kernel adds
// when the file was replaced since ("(deleted)"). Empty when the process
// can't be looked at.
QByteArray programOf(qint64 pid)
{
    char link[4096];
    const QByteArray path = "/proc/" + QByteArray::number(pid) + "/exe";
    const ssize_t length = ::readlink(path.constData(), link, sizeof link - 1);
    if (length <= 0)
        return QByteArray();
    QByteArray program(link, int(length));
    const QByteArray deleted(" (deleted)");
    if (program.endsWith(deleted))
        program.chop(deleted.size());
    return program.mid(program.lastIndexOf('/') + 1);
}

// What QLockFile writes into a lock it holds: pid, program name, host,
// machine id and boot id, a line each.
QByteArray lockFileContents()
{
    const qint64 pid = ::getpid();
    return QByteArray::number(pid) + '\n' + programOf(pid) + '\n' + QSysInfo::machineHostName().toUtf8() + '\n'
           + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() + '\n';
}

// Why the writer named in a lock's text is shown to be gone, for the log;
// empty when it may be running. As QLockFile judges it, and also when the
// lock names this very process, which holds no lock it doesn't know of (a
// sandbox gives each start of the program the same pid).
QString whyWriterIsGone(const QByteArray &text)
{
    const QList<QByteArray> lines = text.split('\n');
    bool isNumber = false;
    const qint64 pid = lines.value(0).toLongLong(&isNumber);
    if (!isNumber || pid <= 0 || pid > INT_MAX)
        return QString();
    const QByteArray host = lines.value(2);
    const QByteArray machine = lines.value(3);
    const QByteArray boot = lines.value(4);
    // A writer of another machine (a shared folder) can't be looked at.
    if ((!host.isEmpty() && host != QSysInfo::machineHostName().toUtf8())
        || (!machine.isEmpty() && machine != QSysInfo::machineUniqueId()))
        return QString();
    if (!boot.isEmpty() && boot != QSysInfo::bootUniqueId())
        return QStringLiteral("it was left before the system last started");
    if (pid == ::getpid())
        return QStringLiteral("it names this process, which does not hold it");
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return QStringLiteral("process %1 that took it is gone").arg(pid);
    // Without /proc nothing more can be told: the writer may be running.
    if (programOf(::getpid()).isEmpty())
        return QString();
    const QByteArray program = programOf(pid);
    if (program != lines.value(1))
        return QStringLiteral("process %1 runs %2, not %3 that took it")
            .arg(pid)
            .arg(QString::fromLocal8Bit(program.isEmpty() ? QByteArray("a program that can't be looked at") : program),
                 QString::fromUtf8(lines.value(1)));
    return QString();
}

// Why the lock file open as `descriptor` (`info` its status) is taken
// over, for the log; empty when it isn't, with `met` (when given) set to
// how long it is until its age makes it so and whether it names a writer.
// Its flock is not asked here: a lock is only removed under a flock of the
// remover's own.
QString whyTakenOver(int descriptor, const struct stat &info, IniLock::Met *met = nullptr)
{
    char text[1024];
    const ssize_t got = ::pread(descriptor, text, sizeof text, 0);
    const QByteArray contents(text, int(qMax<ssize_t>(got, 0)));
    const QString gone = whyWriterIsGone(contents);
    if (!gone.isEmpty())
        return gone;
    // An empty lock names no writer: its maker was killed, or is between
    // making it and filling it, which takes no time. One that names a
    // writer that may be running is that writer's until QSettings' own
    // writer would take it over. Either way by the file's age, the clock
    // set back (after a crash) included.
    const bool empty = contents.isEmpty();
    const qint64 boundMs = empty ? kStaleLockMs : kWritersLockMs;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 ageMs = qint64(now.tv_sec - info.st_mtim.tv_sec) * 1000
                         + (qint64(now.tv_nsec) - qint64(info.st_mtim.tv_nsec)) / 1000000;
    if (qAbs(ageMs) > boundMs)
        return empty ? QStringLiteral("it is empty, and %1 ms old").arg(ageMs)
                     : QStringLiteral("no program has held it for %1 ms").arg(ageMs);
    if (met) {
        met->takenOverInMs = int(boundMs - ageMs + 1);
        met->writer = !empty;
    }
    return QString();
}

} // namespace

bool writeWhole(int descriptor, const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(descriptor, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        done += written;
    }
    return true;
}

IniLock::IniLock(QString lockPath) : path_(std::move(lockPath)) {}

IniLock::~IniLock()
{
    release();
}

QString IniLock::take(int waitMs)
{
    release();
    met_ = Met();
    QElapsedTimer waited;
    waited.start();
    int pauseMs = kFirstPauseMs;
    for (int round = 0;; ++round) {
        QString cause;
        const Attempt attempt = tryCreate(&cause);
        if (attempt == Attempt::Taken)
            return QString();
        if (attempt == Attempt::Failed)
            return cause;
        const bool again = attempt == Attempt::LostIt || removeIfTakenOver();
        if (again && round < kMaxImmediateRounds)
            continue;
        const qint64 left = waitMs - waited.elapsed();
        if (left <= 0)
            return QCoreApplication::translate("SettingsStore", "another program is writing it");
        QThread::msleep(ulong(qMin<qint64>(pauseMs, left)));
        pauseMs = qMin(2 * pauseMs, kLongestPauseMs);
    }
}

IniLock::Attempt IniLock::tryCreate(QString *cause)
{
    const QByteArray name = QFile::encodeName(path_);
    const int descriptor = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        if (errno == EEXIST)
            return Attempt::Exists;
        *cause = systemCause(errno);
        return Attempt::Failed;
    }
    // Held by a remover: this file was found taken over while it was being
    // made (its maker held up past the bound), and goes. A file system
    // without flock is used without it, as QLockFile does.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(descriptor);
        return Attempt::LostIt;
    }
    // Removed, and perhaps made anew by another writer, before the flock.
    struct stat made {};
    struct stat there {};
    if (::fstat(descriptor, &made) != 0 || ::stat(name.constData(), &there) != 0 || !sameFile(made, there)) {
        ::close(descriptor);
        return Attempt::LostIt;
    }
    if (!writeWhole(descriptor, lockFileContents())) {
        const int error = errno;
        ::unlink(name.constData());
        ::close(descriptor);
        *cause = systemCause(error);
        return Attempt::Failed;
    }
    ::fdatasync(descriptor);
    descriptor_ = descriptor;
    device_ = made.st_dev;
    inode_ = made.st_ino;
    return Attempt::Taken;
}

bool IniLock::removeIfTakenOver()
{
    met_ = Met();
    const QByteArray name = QFile::encodeName(path_);
    const int descriptor = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0)
        return errno == ENOENT;
    struct stat seen {};
    Met met;
    if (::fstat(descriptor, &seen) != 0 || !S_ISREG(seen.st_mode) || whyTakenOver(descriptor, seen, &met).isEmpty()) {
        met_ = met;
        ::close(descriptor);
        return false;
    }
    QString reason;
    {
        // QLockFile's removers take this one before they look again and remove.
        QLockFile removal(path_ + QStringLiteral(".rmlock"));
        struct stat now {};
        struct stat again {};
        // Under the flock no writer holds it, and none can take it back: a
        // second look that it is the same file, and still taken over.
        if (removal.tryLock(0) && ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 && ::stat(name.constData(), &now) == 0
            && sameFile(now, seen) && ::fstat(descriptor, &again) == 0) {
            reason = whyTakenOver(descriptor, again);
            if (!reason.isEmpty() && ::unlink(name.constData()) != 0)
                reason.clear();
        }
    }
    ::close(descriptor);
    if (reason.isEmpty())
        return false;
    qWarning().noquote() << "Took over the lock" << path_ << "-" << reason;
    return true;
}

bool IniLock::stillHeld() const
{
    struct stat there {};
    return descriptor_ >= 0 && ::stat(QFile::encodeName(path_).constData(), &there) == 0 && there.st_dev == device_
           && there.st_ino == inode_;
}

void IniLock::release()
{
    if (descriptor_ < 0)
        return;
    // Removed while the flock still keeps every remover out: the path then
    // names this file, or nothing of this lock's.
    if (!stillHeld())
        qWarning().noquote() << "The lock" << path_ << "was removed while this program held it";
    else if (::unlink(QFile::encodeName(path_).constData()) != 0)
        qWarning().noquote() << "Could not remove the lock" << path_ << ":" << systemCause(errno);
    ::close(descriptor_);
    descriptor_ = -1;
}
