// The lock a settings file is written under: "<file>.lock" beside it, the
// lock file QSettings takes for the same file (a QLockFile), made and filled
// as QLockFile makes and fills it, so that this program, its older versions
// and any QSettings writer take turns on the file.
//
// What a caller may rely on:
// - A lock is taken over at once only when its writer is shown to be gone:
//   it names a process of this machine that has ended, one of an earlier
//   boot, this very process (which holds no lock it doesn't know of), or a
//   running process of another program than the one it names (a pid used
//   again). QLockFile judges a lock so too.
// - A lock that names a process that runs the program named in it is that
//   writer's, whatever step of its lock the writer is at, and however long
//   it is held up there, until the lock is older than kWritersLockMs:
//   QSettings' own writer takes such a lock over then too.
// - An empty lock (a writer killed while it took the lock) is taken over
//   once it is older than kStaleLockMs. Its maker fills it right after
//   making it; a writer held up longer than that in between loses it.
// - Ages count from the lock file's time, either way: a lock dated in the
//   future (the clock set back) is as old as it is far ahead.
// - A lock a writer holds carries the kernel's flock on its file from just
//   after the file is made until the file is closed. A lock file is removed
//   only under a flock of the remover's own, after a second look that it is
//   the same file and still taken over, so a holder is never removed while
//   it holds that flock, whatever is in the file; removals are kept apart
//   from QLockFile's own by the "<lock>.rmlock" QLockFile takes for them.
// - This program's own lock checks after it takes the flock, and again before
//   each write, that its file is still the one at the path: a copy held up
//   so long that its lock was taken over finds out and writes nothing. It
//   lets go by removing its file while it still holds the flock, so a late
//   removal never takes another writer's lock.
// - A wait for a held lock looks again at growing intervals (0.1 s, then
//   twice the one before, at most 1 s), as QLockFile does, so that another
//   writer that waits too gets its turn.
//
// What can't be told apart, here as in QSettings: a writer held up longer
// than kWritersLockMs loses its lock; a writer in another pid namespace is
// looked at by a number that means another process here; on a file system
// with whole-second times an empty lock may be taken over up to a second
// early.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Writes all of `bytes` at `descriptor`; false with errno set when the
// file system takes no more (ENOSPC when a write takes nothing).
bool writeWhole(int descriptor, const QByteArray &bytes);

// How old an empty lock file must be before it is taken over.
constexpr int kStaleLockMs = 4000;
// How old a lock file that names a running writer must be before it is
// taken over: QSettings' own stale time.
constexpr int kWritersLockMs = 30000;

class IniLock
{
public:
    explicit IniLock(QString lockPath);
    ~IniLock();
    IniLock(const IniLock &) = delete;
    IniLock &operator=(const IniLock &) = delete;

    // Takes the lock, waiting at most `waitMs` for another holder (a lock
    // that is taken over is so at once, also with no wait). Empty when
    // taken, else why not, for the user.
    QString take(int waitMs);
    // The lock a refused `take` met last.
    struct Met
    {
        // In how many milliseconds it is taken over by its age; -1 when it
        // can't be told.
        int takenOverInMs = -1;
        // It names a writer that may be running (else it is empty).
        bool writer = true;
    };
    Met met() const { return met_; }
    // Whether the lock file at the path is still the one this lock made.
    bool stillHeld() const;
    void release();

private:
    enum class Attempt { Taken, Exists, LostIt, Failed };
    Attempt tryCreate(QString *cause);
    // Removes the lock file when it is taken over (see above); true when it
    // is gone (removed, or no longer there). When it stays, notes in met_
    // how long until its age makes it so.
    bool removeIfTakenOver();

    const QString path_;
    int descriptor_ = -1;
    Met met_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};
