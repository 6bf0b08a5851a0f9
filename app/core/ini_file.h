// The settings files in Qt's INI format, read and written by the one room
// that owns how: other processes write them too (another copy of the
// program, an older version through QSettings), so a change is made under
// the file's lock, laid over the file as it is on disk at that moment, and
// committed in one step.
//
// What a caller may rely on:
// - Every read reads the file's bytes: no cache trusts a file whose size and
//   time look unchanged (file systems with whole-second times, a file put
//   back from a copy).
// - A write takes the lock QSettings takes for the same file ("<path>.lock",
//   see ini_lock.h for when one is taken over), so writers of this program
//   and of QSettings take turns; under it the file is read afresh, only the
//   caller's change is laid over it, and the result replaces the file in one
//   rename, only while the lock is still this write's.
// - A link, or a chain of links, stays as it is: the file at its end is
//   written (and locked too); a loop of links is an error.
// - A relative link is followed from the real folder it sits in, as the
//   system follows it (".." in a link inside a linked folder).
// - The new file is written beside that file under one fixed name
//   (".<name>.new") and renamed over it: a crash at any moment leaves at most
//   that one file (and its lock, taken over as ini_lock.h says), and the
//   next write reuses its name. The file's mode is kept.
// - A file with lines QSettings can't read (a "#" comment) is used with the
//   keys it reads; a write drops those lines, as QSettings' write does. A
//   UTF-8 byte order mark at its start is read as a mark.
// - Every failure names the system's cause ("No space left on device").
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

// More entries than any list the program keeps (at most a thousand overlay
// lines, a few dozen calibrations): a list claiming more ("<list>/size") is
// damage, and reading up to it would take the program's memory and time.
constexpr int kMaxIniArrayEntries = 10000;

// The keys of a settings file as QSettings names them ("draw/TextSize",
// "calibrate/1/name"; a key of the file's [General] section has no group),
// in the order of the file, with their values as QSettings reads them.
class IniEntries
{
public:
    bool contains(const QString &key) const { return values_.contains(key); }
    QVariant value(const QString &key, const QVariant &fallback = QVariant()) const
    {
        return values_.value(key, fallback);
    }
    // A key already there keeps its place; a new one goes last.
    void set(const QString &key, const QVariant &value);
    void remove(const QString &key);
    // Every key under "group/".
    void removeGroup(const QString &group);
    const QStringList &keys() const { return order_; }
    // The keys directly in `group` ("TextSize" of "draw/TextSize").
    QStringList childKeys(const QString &group) const;
    // The first parts of keys that have more than one.
    QStringList childGroups() const;

private:
    QStringList order_;
    QHash<QString, QVariant> values_;
};

// Reads the text of an INI file as QSettings does (sections, escapes,
// quoted and listed values, "@Variant(...)" and the other typed values).
// False when QSettings would report a format error for it; `entries` then
// holds what could be read.
bool parseIni(const QByteArray &text, IniEntries *entries);
// The text QSettings reads `entries` back from.
QByteArray formatIni(const IniEntries &entries);

struct IniFileState
{
    bool exists = false;
    // Why the file is not used as a settings file (not one: no key in it, or
    // bytes no text has; too large; can't be read), for the user; empty when
    // it is used.
    QString unusable;
    IniEntries entries;
    QByteArray bytes;
};

// The file as it is on disk now.
IniFileState readIniFile(const QString &path);

struct IniWrite
{
    enum Result { Done, NotUsed, Failed };
    Result result = Failed;
    QString cause;  // Failed: why, as the system words it
    // Failed on a lock: in how many milliseconds it is taken over by its age
    // (-1: can't be told), and whether it names a writer that may be running
    // (else it is an empty lock, which nobody writes behind).
    int retryInMs = -1;
    bool lockOfAWriter = true;
};

// Under the file's lock, waiting at most `lockWaitMs` for it: reads the file
// afresh, lets `change` lay this process's changes over what it holds and
// puts the result in its place. A file that is not used (see IniFileState)
// is left as it is (NotUsed); a result equal to the file is not written.
IniWrite updateIniFile(const QString &path, int lockWaitMs, const std::function<void(IniEntries &)> &change);
