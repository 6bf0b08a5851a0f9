/*
 * Keeps each camera's settings as one row of a SQLite table, using one shared connection guarded
 * by a recursive mutex so the locking methods can call each other. Start-up goes through
 * openOrCreate, which checks the file, the table, its integrity and its columns before any use.
 * Reads and writes go through exec, which runs each statement in its own transaction. A change
 * that fails is kept in unsaved_ by key. It is written later by the camera's next lookup or
 * change, by retryKept on the retry schedule, or at exit by storeKeptAtExit. ChangeWait shortens
 * the lock wait while recent changes keep meeting another program's lock.
 */
#include "camera_database.h"

#include "retry_schedule.h"
#include "settings_store.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSqlRecord>
#include <QStandardPaths>

namespace {

// Every name in columns() must be a column here; openLocked's column probe turns a camera table
// lacking any of them into OtherTable.
const char *const kCreateTable =
    "CREATE TABLE camera (id INTEGER PRIMARY KEY AUTOINCREMENT, pid VARCHAR(100) NOT NULL, isnv12 INTEGER NOT "
    "NULL, decodeWay INTEGER(40) NOT NULL,exposureMode INTEGER(40) NOT NULL,exposureGain INTEGER(40) NOT "
    "NULL,exposureCompensation INTEGER(40) NOT NULL,exposureTime INTEGER(40) NOT NULL,Zoom INTEGER(40) NOT "
    "NULL,whiteBalanceMode INTEGER(40) NOT NULL,whiteBalanceR INTEGER(40) NOT NULL,whiteBalanceG INTEGER(40) NOT "
    "NULL,whiteBalanceB INTEGER(40) NOT NULL,hueValue INTEGER(40) NOT NULL,saturationValue INTEGER(40) NOT "
    "NULL,contrastValue INTEGER(40) NOT NULL,sharpnessValue INTEGER(40) NOT NULL,flip INTEGER(40) NOT NULL,mirror "
    "INTEGER(40) NOT NULL,focusMode INTEGER(40) NOT NULL,focusValue INTEGER(40) NOT NULL,HDRValue INTEGER(40) NOT "
    "NULL,defogMode INTEGER(40) NOT NULL,frameMode INTEGER(40) NOT NULL,resolution VARCHAR(20) NOT NULL,fps "
    "INTEGER(40) NOT NULL,bitrate INTEGER(40) NOT NULL,pictureResolution VARCHAR(20) NOT NULL)";

// Reports whether the variant converted to an int; a string such as "abc" gives false, with out
// set to whatever toInt returned.
bool toInt(const QVariant &value, int &out)
{
    bool ok = false;
    out = value.toInt(&ok);
    return ok;
}

} // namespace

// Position matters: fromValues and set index by the order of columns(), with pid at 0 and 27
// entries in all.
QVariantList CameraRow::values() const
{
    return {pid,          isnv12,         decodeWay,     exposureMode,   exposureGain,  exposureCompensation,
            exposureTime, zoom,           whiteBalanceMode, whiteBalanceR, whiteBalanceG, whiteBalanceB,
            hueValue,     saturationValue, contrastValue, sharpnessValue, flip,          mirror,
            focusMode,    focusValue,     hdrValue,      defogMode,      frameMode,     resolution,
            fps,          bitrate,        pictureResolution};
}

// Parses into a local row and copies it out only at the end, so a false return leaves `row` as it
// was.
bool CameraRow::fromValues(const QVariantList &values, CameraRow &row)
{
    if (values.size() != CameraDatabase::columns().size())
        return false;
    CameraRow result;
    result.pid = values[0].toString();
    // The 22 int fields in column order, filling columns 1 to 22.
    int *const numbers[] = {&result.isnv12,        &result.decodeWay,       &result.exposureMode,
                            &result.exposureGain,  &result.exposureCompensation, &result.exposureTime,
                            &result.zoom,          &result.whiteBalanceMode, &result.whiteBalanceR,
                            &result.whiteBalanceG, &result.whiteBalanceB,   &result.hueValue,
                            &result.saturationValue, &result.contrastValue, &result.sharpnessValue,
                            &result.flip,          &result.mirror,          &result.focusMode,
                            &result.focusValue,    &result.hdrValue,        &result.defogMode,
                            &result.frameMode};
    int column = 1;
    for (int *number : numbers) {
        if (!toInt(values[column++], *number))
            return false;
    }
    // Column 23 here, followed by fps (24), bitrate (25) and pictureResolution (26).
    result.resolution = values[column++].toString();
    if (!toInt(values[column++], result.fps) || !toInt(values[column++], result.bitrate))
        return false;
    result.pictureResolution = values[column].toString();
    row = result;
    return true;
}

// Rebuilds the whole value list and reparses it, so set("fps", "abc") fails in fromValues and
// *this keeps its old values.
bool CameraRow::set(const QString &column, const QVariant &value)
{
    const int index = CameraDatabase::columns().indexOf(column);
    if (index < 0)
        return false;
    QVariantList list = values();
    list[index] = value;
    return fromValues(list, *this);
}

// A function-local static: one instance, built on the first call.
CameraDatabase &CameraDatabase::instance()
{
    static CameraDatabase database;
    return database;
}

// The retry schedule calls retryKept; it is built before the connection and uses the lock-burst
// and maximum intervals.
CameraDatabase::CameraDatabase()
    : retry_(std::make_unique<RetrySchedule>(QStringLiteral("Kept camera settings"), kLockBurstMs, kRetryMaxMs,
                                             [this] { return retryKept(); }))
{
    // Reuses an already registered default connection without opening it, or registers the SQLite
    // driver as the default one.
    database_ = QSqlDatabase::contains(QSqlDatabase::defaultConnection)
                    ? QSqlDatabase::database(QSqlDatabase::defaultConnection, false)
                    : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
}

CameraDatabase::~CameraDatabase() = default;

QString CameraDatabase::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/setting.db");
}

// Example: "pci/usb2/port3-ABCDEFG" loses "ABCDEFG" and is then cut from "usb", giving
// "usb2/port3-". A name of 7 characters or fewer gives an empty key.
QString CameraDatabase::lookupKey(const QString &uniqueName)
{
    if (uniqueName.contains(QLatin1String("IPC")))
        return uniqueName;
    // The last 7 characters of a USB path change from one plug-in to the next.
    QString key = uniqueName.left(qMax(0, uniqueName.size() - 7));
    // The position is found in the full name but applied to the shortened key, so an "usb" found
    // only in the last 7 characters leaves an empty key.
    const int usb = uniqueName.indexOf(QLatin1String("usb"));
    if (usb >= 0)
        key = key.mid(usb);
    return key;
}

// Built once; the order must match CameraRow::values and fromValues.
const QStringList &CameraDatabase::columns()
{
    static const QStringList list = {
        "pid",           "isnv12",         "decodeWay",     "exposureMode",   "exposureGain",  "exposureCompensation",
        "exposureTime",  "Zoom",           "whiteBalanceMode", "whiteBalanceR", "whiteBalanceG", "whiteBalanceB",
        "hueValue",      "saturationValue", "contrastValue", "sharpnessValue", "flip",          "mirror",
        "focusMode",     "focusValue",     "HDRValue",      "defogMode",      "frameMode",     "resolution",
        "fps",           "bitrate",        "pictureResolution"};
    return list;
}

const QString &CameraDatabase::createTableSql()
{
    static const QString text = QString::fromLatin1(kCreateTable);
    return text;
}

// Gives an empty string when both texts are empty; noteChange puts a generic reason in its place.
QString CameraDatabase::causeOf(const QSqlError &error)
{
    // The driver's text only names its own step ("Unable to fetch row").
    const QString sqlite = error.databaseText().trimmed();
    return sqlite.isEmpty() ? error.driverText().trimmed() : sqlite;
}

void CameraDatabase::setDatabaseName(const QString &path)
{
    // The new name only takes effect at the next open, so an open connection is closed first.
    QMutexLocker lock(&mutex_);
    if (database_.isOpen())
        database_.close();
    // What was kept belongs to the file it did not reach.
    if (path != database_.databaseName())
        unsaved_.clear();
    database_.setDatabaseName(path);
}

QString CameraDatabase::databaseName() const
{
    QMutexLocker lock(&mutex_);
    return database_.databaseName();
}

// Already open returns true without applying the busy timeout again.
bool CameraDatabase::open()
{
    QMutexLocker lock(&mutex_);
    if (database_.isOpen())
        return true;
    // The busy timeout must be set before opening; it becomes the default that ChangeWait restores
    // to.
    database_.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    if (!database_.open()) {
        qWarning() << "Open database failed:" << database_.databaseName() << causeOf(database_.lastError());
        return false;
    }
    return true;
}

void CameraDatabase::close()
{
    QMutexLocker lock(&mutex_);
    if (database_.isOpen())
        database_.close();
}

bool CameraDatabase::isOpen() const
{
    QMutexLocker lock(&mutex_);
    return database_.isOpen();
}

// The recursive mutex lets this call the other locking methods. A different path also drops every
// kept change.
void CameraDatabase::testOpen(const QString &path)
{
    QMutexLocker lock(&mutex_);
    setDatabaseName(path);
    open();
    close();
}

namespace {

// SQLite's primary result code of a failed statement (the low byte of an
// extended one).
int primaryCode(const QSqlError &error)
{
    // Example: an extended code of 261 masks to 5. A native code that is not a number gives 0,
    // which counts as neither damage nor a lock.
    return error.nativeErrorCode().toInt() & 0xff;
}

// SQLite's own verdict on the file's content (SQLITE_CORRUPT 11 and
// SQLITE_NOTADB 26); other failures (busy or locked by another program, no
// permission, input/output) say nothing about the file itself.
bool isDamage(const QSqlError &error)
{
    const int code = primaryCode(error);
    return code == 11 || code == 26;
}

// Another connection's lock on the file (SQLITE_BUSY 5, SQLITE_LOCKED 6).
bool isLockedOut(const QSqlError &error)
{
    const int code = primaryCode(error);
    return code == 5 || code == 6;
}

} // namespace

// Runs with the mutex held by openOrCreate. Each check comes in order: open, table probe, create
// or integrity check, then column probe.
CameraDatabase::OpenResult CameraDatabase::openLocked(const QString &path, QString &reason)
{
    const QFileInfo info(path);
    // Only the parent folder is made here; SQLite creates the file itself at open.
    if (!info.exists())
        QDir().mkpath(info.absolutePath());
    setDatabaseName(path);
    if (!open()) {
        reason = causeOf(database_.lastError());
        return OpenResult::Failed;
    }
    // Opening reads nothing of the file: the first statement finds out
    // whether it is SQLite at all.
    QSqlQuery query(database_);
    if (!query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name='camera'"))) {
        reason = causeOf(query.lastError());
        return isDamage(query.lastError()) ? OpenResult::Damaged : OpenResult::Failed;
    }
    const bool exists = query.next();
    // Releases the probe's read before the CREATE statement runs on the same connection.
    query.finish();
    if (!exists) {
        // Goes through exec, so the CREATE commits in its own transaction, and a damage code is
        // still told apart from other failures.
        const Result created = exec(createTableSql());
        if (!created.ok) {
            reason = causeOf(created.error);
            return isDamage(created.error) ? OpenResult::Damaged : OpenResult::Failed;
        }
        return OpenResult::Opened;
    }
    // A file cut short or damaged inside still has a readable schema page;
    // only reading every page finds it. The file is a few pages long.
    if (!query.exec(QStringLiteral("PRAGMA quick_check"))) {
        reason = causeOf(query.lastError());
        return isDamage(query.lastError()) ? OpenResult::Damaged : OpenResult::Failed;
    }
    // The check's first row is "ok" when nothing is wrong; otherwise that row holds the first
    // problem, which becomes the reason.
    if (!query.next() || query.value(0).toString() != QLatin1String("ok")) {
        reason = query.value(0).toString();
        return OpenResult::Damaged;
    }
    // Finishes the check's read before the column probe.
    query.finish();
    // Every column the cameras read and write must be there.
    // A column that is not there fails the statement with SQLITE_ERROR (1);
    // another program holding the file at this moment gives SQLITE_BUSY.
    if (!query.exec(QStringLiteral("SELECT %1 FROM camera LIMIT 0").arg(columns().join(QLatin1Char(','))))) {
        reason = causeOf(query.lastError());
        if (isDamage(query.lastError()))
            return OpenResult::Damaged;
        // A missing column gives code 1 (OtherTable); any other non-damage code, such as a lock,
        // gives Failed.
        return primaryCode(query.lastError()) == 1 ? OpenResult::OtherTable : OpenResult::Failed;
    }
    return OpenResult::Opened;
}

// Closing on every result but Opened makes later exec calls return ok = false without touching the
// file.
CameraDatabase::OpenResult CameraDatabase::openOrCreate(const QString &path, QString *reason)
{
    QMutexLocker lock(&mutex_);
    QString why;
    const OpenResult result = openLocked(path, why);
    if (result != OpenResult::Opened) {
        qWarning().noquote() << "Database" << path << "not used:" << why;
        close();
    }
    if (reason)
        *reason = why;
    return result;
}

// On a closed database the error stays invalid. storeKept passes that on, and retryKept drops the
// key as having no row.
CameraDatabase::Result CameraDatabase::exec(const QString &sql, const QVariantList &bound)
{
    QMutexLocker lock(&mutex_);
    // The query is made on this connection from the start: a query without
    // one would look up the default connection, which belongs to the thread
    // that opened it (the cameras read and write from the control thread;
    // the mutex keeps the uses apart).
    Result result{QSqlQuery(database_), QSqlError(), false};
    if (!database_.isOpen())
        return result;
    // Every statement, reads included, gets its own transaction; the return value of transaction()
    // is not checked.
    database_.transaction();
    bool prepared = result.query.prepare(sql);
    if (prepared) {
        for (const QVariant &value : bound)
            result.query.addBindValue(value);
        result.ok = result.query.exec();
    }
    // Taken even when prepare failed, so the prepare error reaches the caller.
    result.error = result.query.lastError();
    // A statement that ran but whose commit failed still counts as failed, with the commit's
    // error.
    if (result.ok && !database_.commit()) {
        result.ok = false;
        result.error = database_.lastError();
    }
    // Also rolls back after a failed prepare or a failed commit.
    if (!result.ok)
        database_.rollback();
    return result;
}

// Missing, Damaged and Failed all collapse to false here.
bool CameraDatabase::findRow(const QString &key, CameraRow &row)
{
    return lookupRow(key, row) == Lookup::Found;
}

CameraDatabase::Lookup CameraDatabase::lookupRow(const QString &key, CameraRow &row, QString *cause)
{
    // An empty key is refused before taking the mutex and sets no cause.
    if (key.isEmpty())
        return Lookup::Failed;
    QMutexLocker lock(&mutex_);
    const auto failed = [cause](Lookup lookup, const QString &why) {
        if (cause)
            *cause = why;
        return lookup;
    };
    // The user's changes that have not reached the file yet go first; a
    // camera opened again uses them, stored or not.
    if (unsaved_.contains(key) && storeKept(key).ok) {
        unsaved_.remove(key);
        if (unsaved_.isEmpty())
            noteAllStored();
    }
    // With duplicate rows for a key, the lowest id wins, as in findId.
    const QString sql = QStringLiteral("SELECT %1 FROM camera WHERE pid = ? ORDER BY id LIMIT 1").arg(columns().join(','));
    Result result = exec(sql, {key});
    if (!result.ok) {
        if (database_.isOpen())
            qWarning() << "Read camera row failed:" << causeOf(result.error);
        return failed(Lookup::Failed, causeOf(result.error));
    }
    // No row and no error means Missing; an error met while stepping, such as a lock, means
    // Failed.
    if (!result.query.next()) {
        const QSqlError error = result.query.lastError();
        return error.isValid() ? failed(Lookup::Failed, causeOf(error)) : Lookup::Missing;
    }
    QVariantList values;
    for (int i = 0; i < columns().size(); ++i)
        values << result.query.value(i);
    // A Damaged result leaves `row` unchanged, because fromValues writes only on success.
    if (!CameraRow::fromValues(values, row)) {
        qWarning() << "Camera row of" << key << "holds values that are not numbers";
        return failed(Lookup::Damaged,
                      QCoreApplication::translate("CameraDatabase", "it holds values that are not numbers"));
    }
    return Lookup::Found;
}

// An empty map when nothing is kept for the key.
QVariantMap CameraDatabase::keptChanges(const QString &key) const
{
    QMutexLocker lock(&mutex_);
    return unsaved_.value(key);
}

// The pid is replaced by `key`. storeKept passes logFailure false so a retry does not log again.
CameraDatabase::Result CameraDatabase::insert(const QString &key, const CameraRow &row, bool logFailure)
{
    CameraRow keyed = row;
    keyed.pid = key;
    QStringList marks;
    // One placeholder per column, 27 in all.
    for (int i = 0; i < columns().size(); ++i)
        marks << QStringLiteral("?");
    const QString sql =
        QStringLiteral("INSERT INTO camera (%1) VALUES (%2)").arg(columns().join(','), marks.join(','));
    const Result result = exec(sql, keyed.values());
    if (!result.ok && logFailure && database_.isOpen())
        qWarning() << "Insert camera row failed for" << key << ":" << causeOf(result.error);
    return result;
}

// Neither keeps the row on failure nor reports through noteChange; the caller tells the user using
// `error`.
bool CameraDatabase::insertRow(const QString &key, const CameraRow &row, QString *error)
{
    if (key.isEmpty())
        return false;
    QMutexLocker lock(&mutex_);
    const Result result = insert(key, row);
    if (!result.ok && error)
        *error = causeOf(result.error);
    return result.ok;
}

// `id` stays invalid when there is no row. An error raised while stepping turns ok false even
// though the statement ran.
CameraDatabase::Result CameraDatabase::findId(const QString &key, QVariant &id)
{
    Result found = exec(QStringLiteral("SELECT id FROM camera WHERE pid = ? ORDER BY id LIMIT 1"), {key});
    id = QVariant();
    if (found.ok && found.query.next()) {
        id = found.query.value(0);
    } else if (found.ok && found.query.lastError().isValid()) {
        found.ok = false;
        found.error = found.query.lastError();
    }
    // Releases the read so the next statement can run on the connection.
    found.query.finish();
    return found;
}

// A change that did not reach the file (a full disk, a read-only file,
// another program's lock) is told to the user like the other settings
// files' failures; one that did ends the cause. A database that is not open
// is not used in this run, which the user was told at start.
void CameraDatabase::noteChange(const Result &changed)
{
    // Restarts lockMet_ only on a lock failure; anything else invalidates it, so ChangeWait waits
    // fully on the next change.
    if (!changed.ok && isLockedOut(changed.error))
        lockMet_.start();
    else
        lockMet_.invalidate();
    // A closed database is neither reported nor retried.
    if (!database_.isOpen())
        return;
    QString cause;
    if (!changed.ok) {
        cause = causeOf(changed.error);
        if (cause.isEmpty())
            cause = QCoreApplication::translate("CameraDatabase", "the file could not be written");
    }
    // A change that went through ends the cause only when nothing else is
    // still kept (another camera's changes).
    if (!changed.ok || unsaved_.isEmpty())
        SettingsStore::instance().noteWriteOf(databaseName(), cause);
    // Called on each failure that left something kept, so retries count from the latest failure.
    if (!changed.ok && !unsaved_.isEmpty())
        retry_->restart();
}

void CameraDatabase::noteAllStored()
{
    // An empty cause tells the settings store the write succeeded.
    SettingsStore::instance().noteWriteOf(databaseName(), QString());
}

// How long the statements of one change wait for another program's lock:
// not at all while the changes before it keep meeting it (kLockBurstMs),
// the full time otherwise. Reads when a camera is brought up always wait.
class CameraDatabase::ChangeWait
{
public:
    // Example: a lock met 300 ms ago gives 0 ms; one met 1500 ms ago, or none, gives 250 ms.
    explicit ChangeWait(CameraDatabase &database)
        : ChangeWait(database,
                     database.lockMet_.isValid() && !database.lockMet_.hasExpired(kLockBurstMs) ? 0 : kBusyTimeoutMs)
    {
    }
    ChangeWait(CameraDatabase &database, int milliseconds) : database_(database.database_), milliseconds_(milliseconds)
    {
        if (milliseconds_ != kBusyTimeoutMs)
            setBusyTimeout(milliseconds_);
    }
    // Callers declare the wait after their QMutexLocker, so it is destroyed first and the timeout
    // is restored while the mutex is still held.
    ~ChangeWait()
    {
        if (milliseconds_ != kBusyTimeoutMs)
            setBusyTimeout(kBusyTimeoutMs);
    }
    ChangeWait(const ChangeWait &) = delete;
    ChangeWait &operator=(const ChangeWait &) = delete;

private:
    // Does nothing on a closed connection.
    void setBusyTimeout(int milliseconds)
    {
        // A setting of the connection: it takes no lock on the file.
        if (database_.isOpen())
            QSqlQuery(database_).exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(milliseconds));
    }

    // The owner's connection; a ChangeWait must not outlive it.
    QSqlDatabase &database_;
    const int milliseconds_;
};

// Unlike saveCameraProperty, it writes every column and inserts the row when the camera has none.
bool CameraDatabase::replaceRow(const QString &key, const CameraRow &row)
{
    if (key.isEmpty())
        return false;
    QMutexLocker lock(&mutex_);
    const ChangeWait wait(*this);
    CameraRow keyed = row;
    keyed.pid = key;
    const auto done = [&](const Result &changed) {
        // A stored whole row supersedes anything kept for the key.
        if (changed.ok) {
            unsaved_.remove(key);
        } else if (database_.isOpen()) {
            // Keeps the whole row (26 columns), which storeKept needs in order to insert a row the
            // camera lacks.
            QVariantMap whole;
            const QVariantList values = keyed.values();
            for (int i = 1; i < columns().size(); ++i)  // pid aside
                whole.insert(columns()[i], values[i]);
            unsaved_.insert(key, whole);
        }
        noteChange(changed);
        return changed.ok;
    };
    QVariant id;
    const Result found = findId(key, id);
    if (!found.ok) {
        if (database_.isOpen())
            qWarning() << "Replace camera row failed for" << key << ":" << causeOf(found.error);
        return done(found);
    }
    // No row yet: insert sets the pid to `key` itself.
    if (!id.isValid())
        return done(insert(key, row));
    QStringList assignments;
    for (const QString &column : columns())
        assignments << column + QStringLiteral(" = ?");
    // 27 column values followed by the id, matching the 28 placeholders.
    QVariantList bound = keyed.values();
    bound << id;
    const Result updated =
        exec(QStringLiteral("UPDATE camera SET %1 WHERE id = ?").arg(assignments.join(QLatin1Char(','))), bound);
    if (!updated.ok)
        qWarning() << "Replace camera row failed for" << key << ":" << causeOf(updated.error);
    return done(updated);
}

bool CameraDatabase::saveCameraProperty(const QString &uniqueName, const QString &column, const QVariant &value)
{
    const QString key = lookupKey(uniqueName);
    if (key.isEmpty()) {
        qWarning() << "saveCameraProperty error. Empty key for camera" << uniqueName;
        return false;
    }
    // Writing pid would move the row to another key, so it is refused along with unknown names.
    if (column == QLatin1String("pid") || !columns().contains(column)) {
        qWarning() << "saveCameraProperty error. Unknown column" << column;
        return false;
    }
    QVariant stored = value;
    // Only the two resolution columns take text; for any other column "30" is stored as 30 and
    // "abc" is refused.
    if (column != QLatin1String("resolution") && column != QLatin1String("pictureResolution")) {
        int number = 0;
        if (!toInt(value, number)) {
            qWarning() << "saveCameraProperty error. Not a whole number for" << column << ":" << value;
            return false;
        }
        stored = number;
    }
    // Lookup and update as one unit, so that no other writer slips between.
    QMutexLocker lock(&mutex_);
    const ChangeWait wait(*this);
    // The camera's changes that did not reach the file go with this one.
    QVariantMap changes = unsaved_.take(key);
    // The new value replaces a kept value for the same column.
    changes.insert(column, stored);
    QVariant id;
    const Result found = findId(key, id);
    if (!found.ok) {
        // The merged changes are kept again only while the file is open.
        if (database_.isOpen()) {
            qWarning() << "saveCameraProperty error. Reading the row of" << key << "failed:" << causeOf(found.error);
            unsaved_.insert(key, changes);
        }
        noteChange(found);
        return false;
    }
    // Without a row the call returns before noteChange, so lockMet_ and the settings store are
    // left as they were.
    if (!id.isValid()) {
        qDebug().noquote() << "saveCameraProperty error. Can not find the entry for cur camera " + key;
        return false;
    }
    // Example: kept {fps: 25} plus a new hueValue gives one UPDATE of both columns.
    const Result updated = updateColumns(id, changes);
    if (!updated.ok) {
        qWarning() << "saveCameraProperty error. Update of" << changes.keys() << "failed:" << causeOf(updated.error);
        unsaved_.insert(key, changes);
    }
    noteChange(updated);
    return updated.ok;
}

// Runs with the mutex held by its callers; it leaves unsaved_ to them.
CameraDatabase::Result CameraDatabase::storeKept(const QString &key)
{
    const QVariantMap changes = unsaved_.value(key);
    QVariant id;
    const Result found = findId(key, id);
    if (!found.ok)
        return found;
    if (!id.isValid()) {
        // Only a whole row, kept by replaceRow, makes one.
        CameraRow row;
        // 26 entries means a whole row kept by replaceRow; fewer columns cannot make a row.
        if (changes.size() == columns().size() - 1) {
            for (auto change = changes.cbegin(); change != changes.cend(); ++change)
                row.set(change.key(), change.value());
            // logFailure is false because retries are not reported again.
            return insert(key, row, false);
        }
        qDebug().noquote() << "saveCameraProperty error. Can not find the entry for cur camera " + key;
        // found succeeded, so the error is invalid; retryKept reads that as a camera without a row
        // and drops its changes.
        Result none = found;
        none.ok = false;
        return none;
    }
    return updateColumns(id, changes);
}

CameraDatabase::Result CameraDatabase::updateColumns(const QVariant &id, const QVariantMap &changes)
{
    // The columns are names of the fixed list above, never caller text.
    QStringList assignments;
    QVariantList bound;
    for (auto change = changes.cbegin(); change != changes.cend(); ++change) {
        // QVariantMap iterates in key order: {fps: 25, Zoom: 2} gives "Zoom = ?,fps = ?", because
        // uppercase sorts first.
        assignments << change.key() + QStringLiteral(" = ?");
        bound << change.value();
    }
    // The id goes last, matching the WHERE placeholder.
    bound << id;
    return exec(QStringLiteral("UPDATE camera SET %1 WHERE id = ?").arg(assignments.join(QLatin1Char(','))), bound);
}

// The schedule calls this; a closed database returns true because nothing can be written this run.
bool CameraDatabase::retryKept()
{
    QMutexLocker lock(&mutex_);
    if (unsaved_.isEmpty() || !database_.isOpen())
        return true;
    // A zero wait keeps the application's thread from blocking on another program's lock.
    const ChangeWait wait(*this, 0);
    bool failed = false;
    // keys() is a copy, so take and remove inside the loop are safe.
    for (const QString &key : unsaved_.keys()) {
        const Result stored = storeKept(key);
        if (stored.ok) {
            qDebug() << "Kept camera settings of" << key << "stored:" << unsaved_.take(key).keys();
        } else if (stored.error.isValid()) {
            failed = true;
        } else {
            unsaved_.remove(key);  // the camera's row is gone
        }
    }
    // A failed retry is not reported again; full success ends the reported cause.
    if (!failed)
        noteAllStored();
    return !failed;
}

QList<LostSettings> CameraDatabase::storeKeptAtExit()
{
    QMutexLocker lock(&mutex_);
    QList<LostSettings> lost;
    // After the first lock failure the remaining cameras try without waiting. With three cameras
    // under a lock that is about one second in all, not three.
    bool lockMet = false;
    for (const QString &key : unsaved_.keys()) {
        // One wait for another program's lock, not one per camera.
        QString cause = QStringLiteral("the file is not open");
        if (database_.isOpen()) {
            // Scoped to this branch, so the timeout is restored before the next camera.
            const ChangeWait wait(*this, lockMet ? 0 : kExitBusyTimeoutMs);
            const Result stored = storeKept(key);
            if (stored.ok)
                continue;
            lockMet = lockMet || isLockedOut(stored.error);
            // An invalid error means storeKept found no row and had no whole row to insert.
            cause = stored.error.isValid() ? causeOf(stored.error) : QStringLiteral("the camera has no row");
        }
        const QString columns = unsaved_.value(key).keys().join(QStringLiteral(", "));
        qWarning().noquote() << QStringLiteral("Camera settings lost: %1 of camera %2 could not be stored in %3 (%4)")
                                    .arg(columns, key, databaseName(), cause);
        lost.append({databaseName(), {QCoreApplication::translate("CameraDatabase", "%1 of camera %2").arg(columns, key)},
                     cause});
    }
    // Every kept change is dropped, whether it was stored or reported as lost.
    unsaved_.clear();
    return lost;
}
