#include "settings_store.h"

#include "ini_file.h"
#include "ini_lock.h"
#include "retry_schedule.h"

#include <QColor>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include <sys/stat.h>

namespace {

const char *const kDrawKeyNames[kDrawPropertyCount] = {
    "PointWidth", "PointColor", "Line_Width", "Line_Style", "Line_Color", "TextSize", "TextFont", "TextColor",
    "Antialiasing", "QuickSavePath", "DrawCross_Width", "DrawCross_Style", "DrawCross_Color",
    "DrawGridlines_Width", "DrawGridlines_Style", "DrawGridlines_Color", "DrawGridlines_HLines",
    "DrawGridlines_VLines", "DrawMark_Width", "DrawMark_Style", "DrawMark_Color", "LText_Width", "LText_Font",
    "LText_Color", "LLine_Width", "LLine_Style", "LLine_Color", "RingDistance1", "RingDistance2",
    "LineDistance1", "LineDistance2", "FloatNum", "SaveType", "PrefixData", "QuickSave", "PhotoFormat",
    "Language", "SnapOpenImage", "SaveGraphics",
};

const QString kDrawGroup = QStringLiteral("draw");
const QString kBaseGroup = QStringLiteral("base");
const QString kSettingsGroup = QStringLiteral("settings");
const QString kBurstGroup = QStringLiteral("burst_mode");
const QString kKeyBindGroup = QStringLiteral("key_bind");
const QString kCalibrateArray = QStringLiteral("calibrate");

// What a stored value may be. A value outside its rule is damage (a
// hand-edited or broken file): it reads as absent, so the default applies.
enum class Kind { Any, Integer, Number, Flag, Colour, Text };
struct ValueRule
{
    Kind kind;
    double low;
    double high;  // Text: the longest text, in characters
};

constexpr ValueRule kAnything{Kind::Any, 0, 0};
constexpr ValueRule kAnyInteger{Kind::Integer, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
// A choice from a list a panel offers.
constexpr ValueRule offered(OfferedRange range)
{
    return {Kind::Integer, double(range.first), double(range.last)};
}
// The widest pen the drawing code draws: point handles, which no panel sets.
constexpr ValueRule kPointWidth{Kind::Integer, 0, 36};
constexpr ValueRule kPenWidth = offered(kOfferedPenWidths);
constexpr ValueRule kFontSize = offered(kOfferedFontSizes);
constexpr ValueRule kPenStyle = offered(kOfferedPenStyles);
constexpr ValueRule kColour{Kind::Colour, 0, 0};
constexpr ValueRule kFlag{Kind::Flag, 0, 0};
constexpr ValueRule kFontFamily{Kind::Text, 0, 256};
constexpr ValueRule kPath{Kind::Text, 0, 4096};
// Offset distances in the current length unit; the shapes take at most 1e6.
constexpr ValueRule kDistance{Kind::Number, -1e6, 1e6};
constexpr ValueRule kLineCount = offered(kOfferedGridLines);

const ValueRule kDrawRules[kDrawPropertyCount] = {
    kPointWidth, kColour, kPenWidth, kPenStyle, kColour, kFontSize, kFontFamily, kColour,  // PointWidth..TextColor
    kFlag, kPath, kPenWidth, kPenStyle, kColour,                                           // ..CrossColor
    kPenWidth, kPenStyle, kColour, kLineCount, kLineCount,                                 // gridlines
    kPenWidth, kPenStyle, kColour,                                                         // marks
    kFontSize, kFontFamily, kColour, kPenWidth, kPenStyle, kColour,                        // annotations
    kDistance, kDistance, kDistance, kDistance,                                            // ring and line offsets
    offered(kOfferedDecimals),                                                             // FloatNum
    {Kind::Integer, 0, 7},                                                // SaveType: naming bits
    {Kind::Text, 0, double(kLongestPhotoPrefix)},                         // PrefixData: part of a file name
    kFlag,                                                                // QuickSave
    {Kind::Integer, double(ImgFormat::Jpg), double(ImgFormat::Tiff)},     // PhotoFormat
    offered(kOfferedLanguages),                                           // Language
    kFlag, kFlag,                                                         // SnapOpenImage, SaveGraphics
};

ValueRule ruleOf(const QString &group, const QString &key)
{
    if (group == kDrawGroup) {
        for (int id = 0; id < kDrawPropertyCount; ++id)
            if (key == QLatin1String(kDrawKeyNames[id]))
                return kDrawRules[id];
    } else if (group == kBaseGroup) {
        return kPath;
    } else if (group == kBurstGroup) {
        return offered(kBurstModeValues);
    } else if (group == kKeyBindGroup) {
        if (key == QLatin1String("MouseWheel"))
            return offered(kOfferedWheelFunctions);
        return kAnyInteger;
    } else if (group == kSettingsGroup) {
        if (key == QLatin1String("Unit"))
            return offered(kOfferedUnits);
        // A place in the list of stored calibrations; -1 for none.
        if (key == QLatin1String("Index"))
            return {Kind::Integer, -1, kMaxIniArrayEntries - 1};
        return kAnyInteger;
    }
    return kAnything;
}

bool acceptable(const ValueRule &rule, const QVariant &value)
{
    switch (rule.kind) {
    case Kind::Any:
        return true;
    case Kind::Integer:
    case Kind::Number: {
        bool ok = false;
        const double number = value.toDouble(&ok);
        if (!ok || !std::isfinite(number) || number < rule.low || number > rule.high)
            return false;
        return rule.kind == Kind::Number || number == std::floor(number);
    }
    case Kind::Flag: {
        if (value.type() == QVariant::Bool)
            return true;
        const QString text = value.toString().trimmed().toLower();
        return text == QLatin1String("true") || text == QLatin1String("false") || text == QLatin1String("1")
               || text == QLatin1String("0");
    }
    case Kind::Colour:
        if (value.type() == QVariant::Color)
            return value.value<QColor>().isValid();
        return value.type() == QVariant::String && QColor::isValidColor(value.toString());
    case Kind::Text:
        return value.type() == QVariant::String && value.toString().size() <= rule.high;
    }
    return false;
}

// The groups whose values have rules, in the two files that hold them.
const QString *const kRuledGroups[] = {&kBaseGroup, &kDrawGroup, &kBurstGroup, &kKeyBindGroup, &kSettingsGroup};

// Keys whose stored values break their rule, in file order.
QStringList ignoredKeys(const IniEntries &entries)
{
    QStringList keys;
    for (const QString *group : kRuledGroups)
        for (const QString &key : entries.childKeys(*group))
            if (!acceptable(ruleOf(*group, key), entries.value(*group + QLatin1Char('/') + key)))
                keys << key;
    return keys;
}

QString translated(const char *text)
{
    return QCoreApplication::translate("SettingsStore", text);
}

// What tells one state of a file on disk from another, for the log only:
// what a file holds is read afresh every time.
struct FileStamp
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};  // status change: permissions, owner, renames
    bool operator==(const FileStamp &other) const
    {
        const auto same = [](const timespec &a, const timespec &b) {
            return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        return exists == other.exists && device == other.device && inode == other.inode && size == other.size
               && same(modified, other.modified) && same(changed, other.changed);
    }
};

FileStamp stampOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

// The file each unusable file was last named in the log for, so that it is
// named once, not on every read, and again once it changed.
struct Verdict
{
    FileStamp stamp;
    QString reason;
};

struct Verdicts
{
    QMutex mutex;
    QHash<QString, Verdict> byPath;
};

Verdicts &fileVerdicts()
{
    static Verdicts verdicts;
    return verdicts;
}

// One INI file as it is on disk now. A file that is not a settings file, or
// one that Qt cannot parse, reads as empty: the caller sees no keys rather
// than half-parsed garbage. Such a file is never written either, so what it
// holds stays as it is.
class Ini
{
public:
    explicit Ini(const QString &path) : state_(readIniFile(path))
    {
        const FileStamp stamp = stampOf(path);
        Verdicts &verdicts = fileVerdicts();
        const QMutexLocker lock(&verdicts.mutex);
        const auto known = verdicts.byPath.constFind(path);
        if (known != verdicts.byPath.cend() && known->stamp == stamp && known->reason == state_.unusable)
            return;
        verdicts.byPath.insert(path, {stamp, state_.unusable});
        if (!state_.unusable.isEmpty())
            qWarning().noquote() << "Settings file not used:" << path << "-" << state_.unusable;
    }
    bool readable() const { return state_.unusable.isEmpty(); }
    QString reason() const { return state_.unusable; }
    // Empty when the file is not used.
    const IniEntries &entries() const
    {
        static const IniEntries none;
        return readable() ? state_.entries : none;
    }

private:
    IniFileState state_;
};

QVariant inUse(const QString &path, const QString &group, const QString &key, const QVariant &stored);

bool readKey(const QString &path, const QString &group, const QMap<int, QString> &keys, int id, QVariant &out)
{
    const auto key = keys.find(id);
    if (key == keys.end())
        return false;
    Ini ini(path);
    if (!ini.readable())
        return false;
    const QVariant value = inUse(path, group, *key, ini.entries().value(group + QLatin1Char('/') + *key));
    if (!value.isValid() || !acceptable(ruleOf(group, *key), value))
        return false;
    out = value;
    return true;
}

QMap<int, QVariant> readGroup(const QString &path, const QString &group, const QMap<int, QString> &keys)
{
    QMap<int, QVariant> result;
    Ini ini(path);
    if (!ini.readable())
        return result;
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
        const QVariant value =
            inUse(path, group, it.value(), ini.entries().value(group + QLatin1Char('/') + it.value()));
        if (value.isValid() && acceptable(ruleOf(group, it.value()), value))
            result.insert(it.key(), value);
    }
    return result;
}

// Wider than any camera picture: a larger width is damage.
constexpr int kMaxPictureWidth = 100000;

// A stored calibration number that is a positive finite number, else 0.
double positiveNumber(const QVariant &value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok && std::isfinite(number) && number > 0.0 ? number : 0.0;
}

// One element of array "calibrate" as the file holds it.
struct StoredCalibration
{
    CalibrationRecord record;
    // Damaged: the length or the scale is not a positive number, or a width
    // is there but is none. Such an entry is not measured with.
    bool usable = true;
    // Every key of the element as stored, so that a rewrite of the list
    // keeps what this version does not read.
    QVariantMap keys;
};

// Element `index` (from 1) of array `array`, as Qt lays arrays out: one
// group a number, and the count in "<array>/size".
QString elementGroup(const QString &array, int index)
{
    return array + QLatin1Char('/') + QString::number(index);
}

int arraySize(const IniEntries &entries, const QString &array)
{
    return qMax(0, entries.value(array + QStringLiteral("/size")).toInt());
}

// Puts `elements` in the place of array `array`; keys that are there already
// keep their place, and what the array held beyond them goes.
void writeArray(IniEntries &entries, const QString &array, const QList<QVariantMap> &elements)
{
    QSet<QString> written;
    QList<QPair<QString, QVariant>> values;
    for (int i = 0; i < elements.size(); ++i) {
        const QString group = elementGroup(array, i + 1) + QLatin1Char('/');
        const QVariantMap &element = elements.at(i);
        for (auto key = element.cbegin(); key != element.cend(); ++key) {
            values.append({group + key.key(), key.value()});
            written.insert(group + key.key());
        }
    }
    const QString sizeKey = array + QStringLiteral("/size");
    for (const QString &key : entries.keys())
        if (key.startsWith(array + QLatin1Char('/')) && key != sizeKey && !written.contains(key))
            entries.remove(key);
    entries.set(sizeKey, elements.size());
    for (const auto &value : qAsConst(values))
        entries.set(value.first, value.second);
}

StoredCalibration readCalibration(const IniEntries &entries, const QString &group)
{
    StoredCalibration stored;
    for (const QString &key : entries.childKeys(group))
        stored.keys.insert(key, entries.value(group + QLatin1Char('/') + key));
    CalibrationRecord &record = stored.record;
    record.name = stored.keys.value(QStringLiteral("name")).toString();
    record.length = positiveNumber(stored.keys.value(QStringLiteral("length")));
    record.unit = stored.keys.value(QStringLiteral("unit")).toString();
    record.real = positiveNumber(stored.keys.value(QStringLiteral("real")));
    record.id = stored.keys.value(QStringLiteral("id")).toString();
    stored.usable = record.length > 0.0 && record.real > 0.0;
    const QVariant width = stored.keys.value(QStringLiteral("width"));
    if (width.isValid()) {
        const double pixels = positiveNumber(width);
        if (pixels >= 1.0 && pixels <= kMaxPictureWidth && pixels == std::floor(pixels))
            record.width = int(pixels);
        else
            stored.usable = false;
    }
    return stored;
}

QVariantMap calibrationKeys(const CalibrationRecord &record)
{
    QVariantMap keys{{QStringLiteral("name"), record.name},
                     {QStringLiteral("length"), record.length},
                     {QStringLiteral("unit"), record.unit},
                     {QStringLiteral("real"), record.real},
                     {QStringLiteral("id"), record.id}};
    // Without a width the record reads as older versions wrote it.
    if (record.width > 0)
        keys.insert(QStringLiteral("width"), record.width);
    return keys;
}


// The array "calibrate" with an id on every entry. An entry without one, or
// with one an earlier entry already has (a hand-edited file), is known by
// its place: the same file always gives the same ids.
QList<StoredCalibration> readCalibrations(const IniEntries &stored)
{
    QList<StoredCalibration> entries;
    QSet<QString> seen;
    const int count = arraySize(stored, kCalibrateArray);
    for (int i = 0; i < count; ++i) {
        StoredCalibration entry = readCalibration(stored, elementGroup(kCalibrateArray, i + 1));
        QString &id = entry.record.id;
        if (id.isEmpty() || seen.contains(id)) {
            id = QStringLiteral("#") + QString::number(i + 1);
            while (seen.contains(id))
                id += QStringLiteral("#");
        }
        seen.insert(id);
        entries.append(entry);
    }
    return entries;
}

// Writes that did not reach their file (a full disk, a read-only file),
// by file: the values in use, kept until a later write of the file or a
// retry stores them, or the program closes. Each write of a file writes
// what is kept for it too.
struct KeptFile
{
    // "group/key" → value.
    QMap<QString, QVariant> keys;
    // Calibrations removed and added, by id and in the order made.
    QStringList removedCalibrations;
    QList<CalibrationRecord> addedCalibrations;
    bool crossKept = false;
    QList<CrossInfo> crossLines;
    // The calibration chosen ("Index"): its id, empty for none, and the one
    // the file chose when it was chosen. Kept by identity, as other copies
    // add and remove entries meanwhile, and written as its place in the
    // list as it is written.
    bool choiceKept = false;
    QString chosenId;
    QString choiceBase;
};

struct KeptWrites
{
    QMutex mutex;
    QHash<QString, KeptFile> files;
};

KeptWrites &keptWrites()
{
    static KeptWrites kept;
    return kept;
}

QString keyPath(const QString &group, const QString &key)
{
    return group + QLatin1Char('/') + key;
}

void writeCrossLines(IniEntries &entries, const QList<CrossInfo> &lines)
{
    QList<QVariantMap> elements;
    for (const CrossInfo &line : lines)
        elements.append({{QStringLiteral("direct"), line.direct},
                         {QStringLiteral("width"), line.width},
                         {QStringLiteral("color"), line.color},
                         {QStringLiteral("pos"), line.pos},
                         {QStringLiteral("lock"), line.lock},
                         {QStringLiteral("visible"), line.visible}});
    writeArray(entries, QStringLiteral("cross"), elements);
}

const QString kIndexKey = QStringLiteral("settings/Index");

// The calibration "Index" names in a file: an entry's id, or none (-1, or
// an Index that names no entry); absent when the file has none.
struct FileChoice
{
    bool present = false;
    QString id;
};

FileChoice fileChoice(const IniEntries &entries, const QList<StoredCalibration> &calibrations)
{
    const QVariant index = entries.value(kIndexKey);
    if (!index.isValid())
        return {};
    bool ok = false;
    const int place = index.toInt(&ok);
    return {true, ok && place >= 0 && place < calibrations.size() ? calibrations.at(place).record.id : QString()};
}

// Lays what is kept for a file over what the file holds now.
void applyKept(IniEntries &entries, const KeptFile &kept)
{
    QList<StoredCalibration> calibrations = readCalibrations(entries);
    const FileChoice chosenBefore = fileChoice(entries, calibrations);
    if (!kept.removedCalibrations.isEmpty()) {
        // The entries left keep their order and every key they had; an
        // entry known by its place keeps that id from now on.
        calibrations.erase(std::remove_if(calibrations.begin(), calibrations.end(),
                                          [&kept](const StoredCalibration &entry) {
                                              return kept.removedCalibrations.contains(entry.record.id);
                                          }),
                           calibrations.end());
        QList<QVariantMap> elements;
        for (const StoredCalibration &entry : qAsConst(calibrations)) {
            QVariantMap keys = entry.keys;
            keys.insert(QStringLiteral("id"), entry.record.id);
            elements.append(keys);
        }
        writeArray(entries, kCalibrateArray, elements);
    }
    // One the file holds already (stored by an earlier try, or by another
    // copy of the program) is not appended again: ids stay unique.
    int count = arraySize(entries, kCalibrateArray);
    QStringList written;
    for (const StoredCalibration &entry : qAsConst(calibrations))
        written << entry.record.id;
    for (const CalibrationRecord &record : kept.addedCalibrations) {
        if (written.contains(record.id))
            continue;
        written << record.id;
        ++count;
        const QVariantMap keys = calibrationKeys(record);
        for (auto key = keys.cbegin(); key != keys.cend(); ++key)
            entries.set(elementGroup(kCalibrateArray, count) + QLatin1Char('/') + key.key(), key.value());
        entries.set(kCalibrateArray + QStringLiteral("/size"), count);
    }
    for (auto key = kept.keys.cbegin(); key != kept.keys.cend(); ++key)
        entries.set(key.key(), key.value());
    if (kept.crossKept)
        writeCrossLines(entries, kept.crossLines);
    // The choice names the same calibration after the write: this copy's
    // choice, unless another copy chose another one since it was made; else
    // the file's own, moved with its entry when entries before it went, and
    // none when its entry went itself.
    if (kept.choiceKept) {
        const bool choseSince = !chosenBefore.id.isEmpty() && chosenBefore.id != kept.choiceBase;
        entries.set(kIndexKey, written.indexOf(choseSince ? chosenBefore.id : kept.chosenId));
    } else if (chosenBefore.present && !chosenBefore.id.isEmpty() && !kept.removedCalibrations.isEmpty()) {
        entries.set(kIndexKey, written.indexOf(chosenBefore.id));
    }
}

// Whether a write was made and reached the file; why not, as the system
// words it, when it failed.
struct Written
{
    enum State { Skipped, Done, Failed };
    State state = Skipped;
    QString cause;
    int retryInMs = -1;  // see IniWrite
    bool lockOfAWriter = true;
};

// How long a write waits for another program's lock on the file: a user's
// change at most a quarter second, so that it never holds the window longer;
// a retry not at all; the store at the close, all files together, long
// enough for a lock whose writer is gone to be taken over.
constexpr int kChangeLockWaitMs = 250;
constexpr int kRetryLockWaitMs = 0;
constexpr int kCloseLockWaitMs = kStaleLockMs + 1000;

// Keeps a change for `path` (`keep` adds it to what is kept) and writes
// everything kept for the file in one go; what reached the file is no
// longer kept. A file that is not used is not written, and nothing is kept
// for it.
Written writeKept(const QString &path, int lockWaitMs, const std::function<void(KeptFile &)> &keep = {})
{
    KeptWrites &kept = keptWrites();
    const QMutexLocker lock(&kept.mutex);
    if (!Ini(path).readable())
        return {};
    if (keep)
        keep(kept.files[path]);
    const auto file = kept.files.find(path);
    if (file == kept.files.end())
        return {};
    const IniWrite write = updateIniFile(path, lockWaitMs, [&file](IniEntries &entries) { applyKept(entries, *file); });
    if (write.result == IniWrite::Failed)
        return {Written::Failed, write.cause, write.retryInMs, write.lockOfAWriter};
    kept.files.erase(file);
    return {write.result == IniWrite::Done ? Written::Done : Written::Skipped, QString()};
}

Written writeKey(const QString &path, const QString &group, const QMap<int, QString> &keys, int id,
                 const QVariant &value)
{
    const auto key = keys.find(id);
    if (key == keys.end())
        return {};
    return writeKept(path, kChangeLockWaitMs,
                     [&](KeptFile &file) { file.keys.insert(keyPath(group, *key), value); });
}

// The value of a key as the program uses it: what is kept for it, else `stored`.
QVariant inUse(const QString &path, const QString &group, const QString &key, const QVariant &stored)
{
    KeptWrites &kept = keptWrites();
    const QMutexLocker lock(&kept.mutex);
    const auto file = kept.files.constFind(path);
    if (file == kept.files.cend())
        return stored;
    return file->keys.value(keyPath(group, key), stored);
}

// What is kept for `path`, for the log: the keys, the calibrations added
// and removed, the overlay lines.
QStringList keptItems(const KeptFile &file)
{
    QStringList items = file.keys.keys();
    for (const CalibrationRecord &record : file.addedCalibrations)
        items << QStringLiteral("calibration \"%1\"").arg(record.displayText());
    for (const QString &id : file.removedCalibrations)
        items << QStringLiteral("removal of calibration %1").arg(id);
    if (file.crossKept)
        items << QStringLiteral("%1 overlay lines").arg(file.crossLines.size());
    if (file.choiceKept)
        items << kIndexKey;
    return items;
}

// "Index" of group "settings" is a place in array "calibrate": one at or
// past its end names no stored entry (a list cut short or edited by hand)
// and is damage like a value out of its range.
bool indexPastTheList(const IniEntries &entries)
{
    const QString key = QStringLiteral("Index");
    const QVariant index = entries.value(kSettingsGroup + QLatin1Char('/') + key);
    if (!index.isValid() || !acceptable(ruleOf(kSettingsGroup, key), index))
        return false;
    return index.toInt() >= arraySize(entries, kCalibrateArray);
}

// The files whose settings are not all stored, with the cause told, and who
// hears of a new one.
struct WriteFailures
{
    QMutex mutex;
    QMap<QString, QString> notStored;
    // Files whose write met an empty lock and was not told: the retry that
    // comes when that lock is taken over tells what it can't store.
    QSet<QString> untold;
    SettingsStore::WriteFailureHandler handler;
};

WriteFailures &writeFailures()
{
    static WriteFailures failures;
    return failures;
}

bool isUntold(const QString &path)
{
    WriteFailures &failures = writeFailures();
    const QMutexLocker lock(&failures.mutex);
    return failures.untold.contains(path);
}

// A file that fails is told once, with every other file not stored at that
// moment, until a write of it goes through and ends its failure; another
// file failing meanwhile, for whatever cause, is told in its turn, and so is
// a new cause. Every failed write is logged, also one told already. Returns
// the cause of a failed write, else an empty text.
QString noteWrite(const QString &path, const Written &written, bool callerReports = false)
{
    WriteFailures &failures = writeFailures();
    if (written.state == Written::Done) {
        const QMutexLocker lock(&failures.mutex);
        failures.notStored.remove(path);
        failures.untold.remove(path);
    }
    if (written.state != Written::Failed)
        return QString();
    const QString &cause = written.cause;
    qWarning().noquote() << "Settings not saved to" << path << "-" << cause;
    SettingsStore::WriteFailureHandler handler;
    SettingsWriteFailure told{path, cause, {}};
    {
        const QMutexLocker lock(&failures.mutex);
        failures.untold.remove(path);
        if (failures.notStored.value(path) == cause)
            return cause;
        failures.notStored.insert(path, cause);
        if (!callerReports)
            handler = failures.handler;
        told.othersNotStored = failures.notStored;
        told.othersNotStored.remove(path);
    }
    if (handler)
        handler(told);
    return cause;
}

// Writes everything kept, file by file, all of them within one wait of
// `lockWaitMs` for locks; true when nothing is left to try (a file no longer
// used is not tried). A failure is told again only for a file whose last
// failure was not told (`tellUntold`). `causes` gets why each file that
// failed did, `retryInMs` when a lock that held one back is taken over, the
// soonest.
bool storeAllKept(int lockWaitMs, QHash<QString, QString> *causes = nullptr, int *retryInMs = nullptr,
                  bool tellUntold = false)
{
    QStringList paths;
    {
        KeptWrites &kept = keptWrites();
        const QMutexLocker lock(&kept.mutex);
        paths = kept.files.keys();
    }
    bool left = false;
    QElapsedTimer waited;
    waited.start();
    for (const QString &path : paths) {
        const Written written = writeKept(path, int(qMax<qint64>(0, lockWaitMs - waited.elapsed())));
        if (written.state == Written::Done) {
            qDebug().noquote() << "Kept settings stored in" << path;
            noteWrite(path, written);
        }
        if (written.state == Written::Failed && causes)
            causes->insert(path, written.cause);
        if (written.state == Written::Failed && tellUntold && written.lockOfAWriter && isUntold(path))
            noteWrite(path, written);
        if (written.retryInMs >= 0 && retryInMs)
            *retryInMs = *retryInMs >= 0 ? qMin(*retryInMs, written.retryInMs) : written.retryInMs;
        left = left || written.state == Written::Failed;
    }
    return !left;
}

RetrySchedule &keptRetry()
{
    // As the camera settings are tried again: 1 s after the last failure,
    // then at twice the interval before, up to 4 s.
    // A lock whose writer is gone is tried again as soon as it can be taken over.
    static RetrySchedule retry(QStringLiteral("Kept settings"), 1000, 4000, [] {
        int retryInMs = -1;
        const bool done = storeAllKept(kRetryLockWaitMs, nullptr, &retryInMs, true);
        if (retryInMs >= 0)
            keptRetry().nextWithin(retryInMs);
        return done;
    });
    return retry;
}

// A write of the store's own files: one that failed is tried again later.
// One held back by an empty lock is not told: nobody writes behind it, and
// the retry that comes once it is taken over (within kStaleLockMs) stores
// the change, or tells why not. Returns the cause told, else an empty text.
QString noteStoreWrite(const QString &path, const Written &written, bool callerReports = false)
{
    if (written.state != Written::Failed)
        return noteWrite(path, written, callerReports);
    keptRetry().restart(written.retryInMs);
    if (written.lockOfAWriter || written.retryInMs < 0)
        return noteWrite(path, written, callerReports);
    qDebug().noquote() << "Settings for" << path << "wait for an empty lock to be taken over in" << written.retryInMs
                       << "ms";
    WriteFailures &failures = writeFailures();
    const QMutexLocker lock(&failures.mutex);
    if (!failures.notStored.contains(path))
        failures.untold.insert(path);
    return QString();
}

// Why a settings file that can't be used was not written, for the caller
// that tells the user; the reason a file is not used was told when it was
// found.
QString notUsedCause(const QString &path)
{
    if (QFileInfo(path).isDir())
        return translated("a folder has its name");
    return translated("the file is not used");
}

} // namespace

QString imgFormatExtension(ImgFormat format)
{
    switch (format) {
    case ImgFormat::Bmp: return QStringLiteral(".bmp");
    case ImgFormat::Tiff: return QStringLiteral(".tiff");
    case ImgFormat::Jpg: break;
    }
    return QStringLiteral(".jpg");
}

QString CalibrationRecord::displayText() const
{
    return name + QStringLiteral(", ") + QString::number(length, 'g', 6) + unit;
}

QString CalibrationRecord::newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

SettingsStore &SettingsStore::instance()
{
    static SettingsStore store;  // thread-safe first-use creation
    return store;
}

SettingsStore::SettingsStore()
{
    setBaseFolderForTesting(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    baseKeys_ = {{0, QStringLiteral("UpgradeFilePath")}, {1, QStringLiteral("OpenedImgPath")}};
    for (int id = 0; id < kDrawPropertyCount; ++id)
        drawKeys_.insert(id, QString::fromLatin1(kDrawKeyNames[id]));
    settingsKeys_ = {{0, QStringLiteral("Mode")}, {1, QStringLiteral("Index")}, {2, QStringLiteral("Unit")}};
    burstModeKeys_ = {{0, QStringLiteral("Number")}, {1, QStringLiteral("Interval")}};
    keyBindKeys_ = {{0, QStringLiteral("MouseWheel")}};
}

void SettingsStore::setWriteFailureHandler(WriteFailureHandler handler)
{
    WriteFailures &failures = writeFailures();
    const QMutexLocker lock(&failures.mutex);
    failures.handler = std::move(handler);
}

void SettingsStore::noteWriteOf(const QString &path, const QString &cause)
{
    noteWrite(path, {cause.isEmpty() ? Written::Done : Written::Failed, cause});
}

void SettingsStore::setBaseFolderForTesting(const QString &folder)
{
    {
        WriteFailures &failures = writeFailures();
        const QMutexLocker lock(&failures.mutex);
        failures.notStored.clear();
        failures.untold.clear();
    }
    {
        KeptWrites &kept = keptWrites();
        const QMutexLocker lock(&kept.mutex);
        kept.files.clear();
    }
    configPath_ = folder + QStringLiteral("/config.ini");
    calibrationPath_ = folder + QStringLiteral("/calibration.ini");
    crossPath_ = folder + QStringLiteral("/cross.ini");
}

QString SettingsStore::drawKey(int id)
{
    return id >= 0 && id < kDrawPropertyCount ? QString::fromLatin1(kDrawKeyNames[id]) : QString();
}

QString SettingsStore::defaultPicturePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + QStringLiteral("/")
           + QCoreApplication::applicationName();
}

QMap<int, QVariant> SettingsStore::loadDraw() const
{
    QMap<int, QVariant> result = readGroup(configPath_, kDrawGroup, drawKeys_);
    auto fill = [&result](int id, const QVariant &value) {
        if (!result.contains(id))
            result.insert(id, value);
    };
    fill(QuickSavePath, defaultPicturePath());
    for (int id : {LineStyle, CrossStyle, GridlinesStyle, MarkStyle, LLineStyle, SaveType})
        fill(id, 1);
    fill(TextSize, 13);
    fill(LTextWidth, 13);
    for (int id : {LineWidth, CrossWidth, PointWidth})
        fill(id, 1);
    return result;
}

bool SettingsStore::drawValue(int id, QVariant &out) const
{
    return readKey(configPath_, kDrawGroup, drawKeys_, id, out);
}

void SettingsStore::setDrawValue(int id, const QVariant &value) const
{
    noteStoreWrite(configPath_, writeKey(configPath_, kDrawGroup, drawKeys_, id, value));
}

bool SettingsStore::baseValue(int id, QVariant &out) const
{
    return readKey(configPath_, kBaseGroup, baseKeys_, id, out);
}

void SettingsStore::setBaseValue(int id, const QVariant &value) const
{
    noteStoreWrite(configPath_, writeKey(configPath_, kBaseGroup, baseKeys_, id, value));
}

QString SettingsStore::openedImagePath() const
{
    QVariant value;
    return baseValue(1, value) ? value.toString() : QString();
}

void SettingsStore::setOpenedImagePath(const QString &path) const
{
    setBaseValue(1, path);
}

bool SettingsStore::keyBindValue(int id, QVariant &out) const
{
    return readKey(configPath_, kKeyBindGroup, keyBindKeys_, id, out);
}

void SettingsStore::setKeyBindValue(int id, const QVariant &value) const
{
    noteStoreWrite(configPath_, writeKey(configPath_, kKeyBindGroup, keyBindKeys_, id, value));
}

QMap<int, QVariant> SettingsStore::loadBurstMode() const
{
    return readGroup(configPath_, kBurstGroup, burstModeKeys_);
}

void SettingsStore::setBurstModeValue(int id, const QVariant &value) const
{
    noteStoreWrite(configPath_, writeKey(configPath_, kBurstGroup, burstModeKeys_, id, value));
}

QMap<int, QVariant> SettingsStore::loadCalibrationSettings() const
{
    QMap<int, QVariant> values = readGroup(calibrationPath_, kSettingsGroup, settingsKeys_);
    bool choiceKept = false;
    QString chosen;
    {
        KeptWrites &kept = keptWrites();
        const QMutexLocker lock(&kept.mutex);
        const auto file = kept.files.constFind(calibrationPath_);
        choiceKept = file != kept.files.cend() && file->choiceKept;
        chosen = choiceKept ? file->chosenId : QString();
    }
    // A choice not stored yet: its place in the list in use.
    if (choiceKept) {
        values.insert(1, calibrationIds().indexOf(chosen));
    } else if (values.contains(1)) {
        Ini ini(calibrationPath_);
        if (ini.readable() && indexPastTheList(ini.entries()))
            values.remove(1);
    }
    return values;
}

void SettingsStore::setCalibrationSetting(int id, const QVariant &value) const
{
    if (id != 1) {
        noteStoreWrite(calibrationPath_, writeKey(calibrationPath_, kSettingsGroup, settingsKeys_, id, value));
        return;
    }
    // "Index" is a place in the list, which other copies of the program
    // change: the choice is kept as the calibration it names. A value that
    // names none is stored as it is.
    bool isPlace = false;
    const int place = value.toInt(&isPlace);
    const QStringList ids = calibrationIds();
    if (!isPlace || place < -1 || place >= ids.size()) {
        noteStoreWrite(calibrationPath_, writeKept(calibrationPath_, kChangeLockWaitMs, [&](KeptFile &file) {
                           file.choiceKept = false;
                           file.keys.insert(kIndexKey, value);
                       }));
        return;
    }
    QString base;
    {
        Ini ini(calibrationPath_);
        base = fileChoice(ini.entries(), readCalibrations(ini.entries())).id;
    }
    const QString chosen = place >= 0 ? ids.at(place) : QString();
    noteStoreWrite(calibrationPath_, writeKept(calibrationPath_, kChangeLockWaitMs, [&](KeptFile &file) {
                       file.keys.remove(kIndexKey);
                       file.choiceKept = true;
                       file.chosenId = chosen;
                       file.choiceBase = base;
                   }));
}

QVariantMap SettingsStore::loadCommonTools() const
{
    Ini ini(configPath_);
    if (!ini.readable())
        return {};
    const QString group = QStringLiteral("CommonTool");
    const QString key = QStringLiteral("commontool");
    return inUse(configPath_, group, key, ini.entries().value(keyPath(group, key))).toMap();
}

void SettingsStore::saveCommonTools(const QVariantMap &tools) const
{
    noteStoreWrite(configPath_, writeKept(configPath_, kChangeLockWaitMs, [&tools](KeptFile &file) {
                       file.keys.insert(keyPath(QStringLiteral("CommonTool"), QStringLiteral("commontool")), tools);
                   }));
}

bool SettingsStore::addCalibration(const CalibrationRecord &record, QString *cause) const
{
    CalibrationRecord stored = record;
    if (stored.id.isEmpty())
        stored.id = CalibrationRecord::newId();
    // Appending to a file Qt cannot parse would write over what it holds.
    const Written written =
        writeKept(calibrationPath_, kChangeLockWaitMs,
                  [&stored](KeptFile &file) { file.addedCalibrations.append(stored); });
    if (written.state == Written::Skipped) {
        if (cause)
            *cause = notUsedCause(calibrationPath_);
        return false;
    }
    const QString failure = noteStoreWrite(calibrationPath_, written, true);
    if (cause)
        *cause = failure;
    return written.state == Written::Done || (written.state == Written::Failed && failure.isEmpty());
}

namespace {

// The calibrations of the file as the program uses them: without those whose
// removal is kept, with those whose addition is.
QList<StoredCalibration> calibrationsInUse(const QString &path, const IniEntries &stored)
{
    QList<StoredCalibration> entries = readCalibrations(stored);
    KeptWrites &kept = keptWrites();
    const QMutexLocker lock(&kept.mutex);
    const auto file = kept.files.constFind(path);
    if (file == kept.files.cend())
        return entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&file](const StoredCalibration &entry) {
                                     return file->removedCalibrations.contains(entry.record.id);
                                 }),
                  entries.end());
    for (const CalibrationRecord &record : file->addedCalibrations) {
        if (std::any_of(entries.cbegin(), entries.cend(),
                        [&record](const StoredCalibration &entry) { return entry.record.id == record.id; }))
            continue;
        StoredCalibration entry;
        entry.record = record;
        entries.append(entry);
    }
    return entries;
}

} // namespace

QList<CalibrationRecord> SettingsStore::calibrations() const
{
    Ini ini(calibrationPath_);
    if (!ini.readable())
        return {};
    QList<CalibrationRecord> records;
    for (const StoredCalibration &entry : calibrationsInUse(calibrationPath_, ini.entries()))
        if (entry.usable)
            records.append(entry.record);
    return records;
}

QStringList SettingsStore::calibrationIds() const
{
    Ini ini(calibrationPath_);
    if (!ini.readable())
        return {};
    QStringList ids;
    for (const StoredCalibration &entry : calibrationsInUse(calibrationPath_, ini.entries()))
        ids << entry.record.id;
    return ids;
}

bool SettingsStore::removeCalibration(const QString &id, QString *cause) const
{
    if (cause)
        cause->clear();
    {
        // One the file never took goes without a write.
        KeptWrites &kept = keptWrites();
        const QMutexLocker lock(&kept.mutex);
        const auto file = kept.files.find(calibrationPath_);
        if (file != kept.files.end()) {
            QList<CalibrationRecord> &added = file->addedCalibrations;
            const auto found = std::find_if(added.begin(), added.end(),
                                            [&id](const CalibrationRecord &record) { return record.id == id; });
            if (found != added.end()) {
                added.erase(found);
                if (added.isEmpty() && file->removedCalibrations.isEmpty() && file->keys.isEmpty() && !file->choiceKept)
                    kept.files.erase(file);
                return true;
            }
        }
    }
    Ini ini(calibrationPath_);
    if (!ini.readable()) {
        if (cause)
            *cause = notUsedCause(calibrationPath_);
        return false;
    }
    if (!calibrationIds().contains(id))
        return false;
    const Written written =
        writeKept(calibrationPath_, kChangeLockWaitMs, [&id](KeptFile &file) { file.removedCalibrations.append(id); });
    const QString failure = noteStoreWrite(calibrationPath_, written, true);
    if (cause)
        *cause = failure;
    return written.state == Written::Done || (written.state == Written::Failed && failure.isEmpty());
}

void SettingsStore::saveCrossLines(const QList<CrossInfo> &lines) const
{
    noteStoreWrite(crossPath_, writeKept(crossPath_, kChangeLockWaitMs, [&lines](KeptFile &file) {
                       file.crossKept = true;
                       file.crossLines = lines;
                   }));
}

QList<LostSettings> SettingsStore::storeKeptAtExit() const
{
    QHash<QString, QString> causes;
    storeAllKept(kCloseLockWaitMs, &causes);
    KeptWrites &kept = keptWrites();
    const QMutexLocker lock(&kept.mutex);
    QList<LostSettings> lost;
    for (auto file = kept.files.cbegin(); file != kept.files.cend(); ++file) {
        const QString cause = causes.value(file.key(), notUsedCause(file.key()));
        lost.append({file.key(), keptItems(*file), cause});
        qWarning().noquote() << QStringLiteral("Settings lost: %1 could not be stored in %2 (%3)")
                                    .arg(lost.last().items.join(QStringLiteral(", ")), file.key(), cause);
    }
    kept.files.clear();
    return lost;
}

QList<SettingsFileProblem> SettingsStore::unusableFiles() const
{
    QList<SettingsFileProblem> problems;
    for (const QString &path : {configPath_, calibrationPath_, crossPath_}) {
        const QString reason = Ini(path).reason();
        if (!reason.isEmpty())
            problems.append({path, reason});
    }
    return problems;
}

QList<IgnoredSettings> SettingsStore::ignoredSettings() const
{
    QList<IgnoredSettings> ignored;
    for (const QString &path : {configPath_, calibrationPath_}) {
        Ini ini(path);
        if (!ini.readable())
            continue;
        IgnoredSettings found{path, ignoredKeys(ini.entries()), {}};
        if (path == calibrationPath_) {
            if (indexPastTheList(ini.entries()))
                found.keys << QStringLiteral("Index");
            const QList<StoredCalibration> entries = readCalibrations(ini.entries());
            for (int i = 0; i < entries.size(); ++i)
                if (!entries.at(i).usable)
                    found.calibrations << translated("%1 (entry %2)").arg(entries.at(i).record.name.left(64)).arg(i + 1);
        }
        if (!found.keys.isEmpty() || !found.calibrations.isEmpty())
            ignored.append(found);
    }
    return ignored;
}

void registerSettingsMetaTypes()
{
    qRegisterMetaType<DrawProperty>("DrawProperty");
    qRegisterMetaType<KeyFunction>("KeyFunction");
    qRegisterMetaType<MyLanguage>("MyLanguage");
    qRegisterMetaType<ImgFormat>("ImgFormat");
}
