// The lock a settings file is written under: "<file>.lock" beside it, the
// lock file QSettings takes for the same file (a QLockFile), made and filled
// as QLockFile makes and fills it, so that this program, its older versions
// and any QSettings writer take turns on the file.
//
// What a caller may rely on:
// - A lock a writer holds carries the kernel's flock on its file from just
//   after the file is made until the file is removed. Such a lock is never
//   taken over, however long its holder is held up (stopped, or slow).
// - A lock with no flock on it is taken over at once when it names a process
//   of this machine that is gone (or of an earlier boot), and once its file
//   is older than kStaleLockMs otherwise: empty (a writer killed while it
//   took the lock), or naming a live process that doesn't hold it (a pid
//   used again). QSettings' own writer shows no flock in two short moments:
//   between making its file and locking it, and between letting go and
//   removing the file; it keeps its lock through a hold-up shorter than the
//   bound there.
// - This program's own lock checks after it takes the flock, and again before
//   each write, that its file is still the one at the path: a copy held up
//   so long that its lock was taken over finds out and writes nothing. It
//   lets go by removing its file while it still holds the flock, so a late
//   removal never takes another writer's lock.
// - A lock file is removed only under its flock, after a second look that
//   it is the same file and still taken over; removals are kept apart from
//   QLockFile's own by the "<lock>.rmlock" QLockFile takes for them.
// - A wait for a held lock looks again at growing intervals (0.1 s, then
//   twice the one before, at most 1 s), as QLockFile does, so that another
//   writer that waits too gets its turn.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Writes all of `bytes` at `descriptor`; false with errno set when the
// file system takes no more (ENOSPC when a write takes nothing).
bool writeWhole(int descriptor, const QByteArray &bytes);

// How old a lock file with no flock on it and no gone process named in it
// must be before it is taken over.
constexpr int kStaleLockMs = 4000;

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
    // After a `take` that was refused: in how many milliseconds the lock it
    // met is taken over, if its writer doesn't come back to it; -1 when it
    // is held or can't be told.
    int takenOverInMs() const { return takenOverInMs_; }
    // Whether the lock file at the path is still the one this lock made.
    bool stillHeld() const;
    void release();

private:
    enum class Attempt { Taken, Exists, LostIt, Failed };
    Attempt tryCreate(QString *cause);
    // Removes the lock file when it is taken over (see above); true when it
    // is gone (removed, or no longer there). When it stays, notes in
    // takenOverInMs_ how long until its age makes it so.
    bool removeIfTakenOver();

    const QString path_;
    int descriptor_ = -1;
    int takenOverInMs_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};
