#include "ini_file.h"

#include "ini_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Settings files are a few kilobytes; anything this large is not one of
// ours, and parsing it on every read would stall the program.
constexpr qint64 kMaxSettingsFileSize = 1024 * 1024;
// The links the kernel follows in one path before it gives up (MAXSYMLINKS).
constexpr int kMaxLinks = 40;

QString translated(const char *text)
{
    return QCoreApplication::translate("SettingsStore", text);
}

QString systemCause(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Why parsed entries are no settings file; empty when they are one.
QString unusableReason(const IniEntries &entries)
{
    for (const QString &group : entries.childGroups()) {
        const QString sizeKey = group + QStringLiteral("/size");
        if (!entries.contains(sizeKey))
            continue;
        bool ok = false;
        const int size = entries.value(sizeKey).toInt(&ok);
        if (!ok || size < 0 || size > kMaxIniArrayEntries)
            return translated("The list \"%1\" claims %2 entries; more than %3 are taken for damage.")
                .arg(group, entries.value(sizeKey).toString().left(20))
                .arg(kMaxIniArrayEntries);
    }
    return QString();
}

// `path` with its folder resolved to the real one (every link in it
// followed), so that a link's relative text can be joined to it as the
// system joins it: ".." in a link that sits in a linked folder names the
// parent of the folder the link leads to, not of the link. False with
// errno set when the folder can't be resolved.
bool inRealFolder(const QString &path, QString *resolved)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    char *real = ::realpath(native(folder).constData(), nullptr);
    if (!real)
        return false;
    QString joined = QFile::decodeName(real);
    std::free(real);
    if (!joined.endsWith(QLatin1Char('/')))
        joined += QLatin1Char('/');
    *resolved = joined + path.mid(slash + 1);
    return true;
}

// The file `path` names at the end of its links (itself when it is none, or
// when nothing is there yet), in its real folder; false with `error` set
// when a folder or a link can't be read or the links go round.
bool followLinks(const QString &path, QString *target, int *error)
{
    QString current = QFileInfo(path).absoluteFilePath();
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        if (!inRealFolder(current, &current)) {
            *error = errno;
            return false;
        }
        struct stat info {};
        if (::lstat(native(current).constData(), &info) != 0) {
            if (errno != ENOENT) {
                *error = errno;
                return false;
            }
            *target = current;
            return true;
        }
        if (!S_ISLNK(info.st_mode)) {
            *target = current;
            return true;
        }
        QByteArray link(int(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
        const ssize_t length = ::readlink(native(current).constData(), link.data(), size_t(link.size()));
        if (length < 0) {
            *error = errno;
            return false;
        }
        link.truncate(int(length));
        const QString next = QFile::decodeName(link);
        // Not cleaned as text: the next turn resolves the folder it names.
        current = QDir::isAbsolutePath(next) ? next : current.left(current.lastIndexOf(QLatin1Char('/')) + 1) + next;
    }
    *error = ELOOP;
    return false;
}

// Puts `bytes` in the place of `target` in one rename, through the fixed
// name beside it; empty when done, else why not. Only ever run under the
// file's lock, so no other writer uses that name meanwhile; `stillLocked`
// says, just before the rename, whether that is still so.
QString replaceFile(const QString &target, const QByteArray &bytes, const struct stat *existing,
                    const std::function<bool()> &stillLocked)
{
    const QFileInfo info(target);
    const QString fresh = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".new");
    const QByteArray freshName = native(fresh);
    // What a write cut short by a crash left.
    if (::unlink(freshName.constData()) != 0 && errno != ENOENT)
        return systemCause(errno);
    const int descriptor = ::open(freshName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (descriptor < 0)
        return systemCause(errno);
    bool ok = !existing || ::fchmod(descriptor, existing->st_mode & 07777) == 0;
    ok = ok && writeWhole(descriptor, bytes) && ::fdatasync(descriptor) == 0;
    int error = errno;
    if (::close(descriptor) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // A lock taken over from this program (held up past the bound, or
    // removed by another program's late clean-up) no longer keeps another
    // writer out: nothing is put in place.
    if (ok && !stillLocked()) {
        ::unlink(freshName.constData());
        return translated("another program is writing it");
    }
    if (ok && ::rename(freshName.constData(), native(target).constData()) != 0) {
        ok = false;
        error = errno;
    }
    if (ok)
        return QString();
    ::unlink(freshName.constData());
    return systemCause(error);
}

} // namespace

IniFileState readIniFile(const QString &path)
{
    IniFileState state;
    const int descriptor = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) {
        if (errno != ENOENT) {
            state.exists = true;
            state.unusable = translated("The file cannot be read (%1).").arg(systemCause(errno));
        }
        return state;
    }
    state.exists = true;
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        state.unusable = translated("The file cannot be read (%1).").arg(systemCause(error));
        ::close(descriptor);
        return state;
    }
    if (!S_ISREG(info.st_mode) || info.st_size > kMaxSettingsFileSize) {
        ::close(descriptor);
        state.unusable = S_ISREG(info.st_mode) ? translated("The file is larger than %1 bytes.").arg(kMaxSettingsFileSize)
                                               : translated("The file is not a settings file.");
        return state;
    }
    state.bytes.resize(int(kMaxSettingsFileSize + 1));
    qint64 size = 0;
    int error = 0;
    while (size < state.bytes.size()) {
        const ssize_t got = ::read(descriptor, state.bytes.data() + size, size_t(state.bytes.size() - size));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            error = errno;
        if (got <= 0)
            break;
        size += got;
    }
    ::close(descriptor);
    state.bytes.truncate(int(size));
    if (error != 0) {
        state.unusable = translated("The file cannot be read (%1).").arg(systemCause(error));
        return state;
    }
    if (size > kMaxSettingsFileSize) {
        state.unusable = translated("The file is larger than %1 bytes.").arg(kMaxSettingsFileSize);
        return state;
    }
    // Qt writes INI files as text; control characters other than tabs and
    // line ends never occur in one.
    for (const char c : qAsConst(state.bytes)) {
        const auto byte = static_cast<uchar>(c);
        if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7f) {
            state.unusable = translated("The file is not a settings file.");
            return state;
        }
    }
    // QSettings reads every key of a file and skips the lines it can't read
    // (a "#" comment, a stray word); a text in which it finds no key at all
    // is none of ours (notes saved under its name), and is never written over.
    if (!parseIni(state.bytes, &state.entries) && state.entries.keys().isEmpty()) {
        state.unusable = translated("The file is not a settings file.");
        return state;
    }
    state.unusable = unusableReason(state.entries);
    return state;
}

IniWrite updateIniFile(const QString &path, int lockWaitMs, const std::function<void(IniEntries &)> &change)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString folder = QFileInfo(absolute).absolutePath();
    // The settings folder is made as QSettings makes it.
    errno = 0;
    if (!QDir().mkpath(folder))
        return {IniWrite::Failed, systemCause(errno != 0 ? errno : EACCES)};
    IniLock lock(absolute + QStringLiteral(".lock"));
    QString cause = lock.take(lockWaitMs);
    if (!cause.isEmpty())
        return {IniWrite::Failed, cause, lock.met().takenOverInMs, lock.met().writer};
    QString target;
    int error = 0;
    if (!followLinks(absolute, &target, &error))
        return {IniWrite::Failed, systemCause(error)};
    // A writer through a link's end (or another link to it) takes the lock
    // of that file: the two locks keep every writer of the file in turn.
    QString lockedFile;
    if (!inRealFolder(absolute, &lockedFile))
        return {IniWrite::Failed, systemCause(errno)};
    IniLock targetLock(target + QStringLiteral(".lock"));
    const bool throughLinks = target != lockedFile;
    if (throughLinks) {
        cause = targetLock.take(lockWaitMs);
        if (!cause.isEmpty())
            return {IniWrite::Failed, cause, targetLock.met().takenOverInMs, targetLock.met().writer};
    }
    const IniFileState state = readIniFile(target);
    if (!state.unusable.isEmpty())
        return {IniWrite::NotUsed, QString()};
    IniEntries entries = state.entries;
    change(entries);
    const QByteArray bytes = formatIni(entries);
    if (state.exists && bytes == state.bytes)
        return {IniWrite::Done, QString()};
    struct stat existing {};
    const bool exists = ::stat(native(target).constData(), &existing) == 0;
    // Put in its place, a file its owner made read-only would be written
    // after all.
    if (exists && ::access(native(target).constData(), W_OK) != 0)
        return {IniWrite::Failed, systemCause(errno)};
    cause = replaceFile(target, bytes, exists ? &existing : nullptr, [&] {
        return lock.stillHeld() && (!throughLinks || targetLock.stillHeld());
    });
    if (!cause.isEmpty())
        return {IniWrite::Failed, cause};
    return {IniWrite::Done, QString()};
}
