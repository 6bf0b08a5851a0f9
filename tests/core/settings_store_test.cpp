#include "ini_file.h"
#include "ini_lock.h"
#include "settings_store.h"

#include "private_volume.h"
#include "speaking_child.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <QFile>
#include <QLockFile>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <random>
#include <tuple>
#include <ctime>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Settings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        store().setBaseFolderForTesting(dir.path());
    }
    static SettingsStore &store() { return SettingsStore::instance(); }
    void writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(dir.path() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    QString ini(const QString &name) const { return dir.path() + "/" + name; }
    QTemporaryDir dir;
};

CalibrationRecord calibration(const QString &name, double length, const QString &unit, double real)
{
    CalibrationRecord record;
    record.name = name;
    record.length = length;
    record.unit = unit;
    record.real = real;
    return record;
}

} // namespace

TEST_F(Settings, MissingConfigGivesExactlyTheTwelveDefaults)
{
    const QMap<int, QVariant> draw = store().loadDraw();
    EXPECT_EQ(draw.keys(), QList<int>({0, 2, 3, 5, 9, 10, 11, 14, 19, 21, 25, 32}));
    EXPECT_EQ(draw[PointWidth].toInt(), 1);
    EXPECT_EQ(draw[LineWidth].toInt(), 1);
    EXPECT_EQ(draw[LineStyle].toInt(), 1);
    EXPECT_EQ(draw[TextSize].toInt(), 13);
    EXPECT_EQ(draw[LTextWidth].toInt(), 13);
    EXPECT_EQ(draw[SaveType].toInt(), 1);
    EXPECT_EQ(draw[QuickSavePath].toString(), SettingsStore::defaultPicturePath());
    EXPECT_TRUE(draw[QuickSavePath].toString().endsWith("/" + QCoreApplication::applicationName()));
}

TEST_F(Settings, StoredValuesWinOverDefaultsAndComeBackAsText)
{
    store().setDrawValue(TextSize, 20);
    store().setDrawValue(FloatNum, 3);
    store().setDrawValue(LineColor, QColor(Qt::red));
    const QMap<int, QVariant> draw = store().loadDraw();
    EXPECT_EQ(draw[TextSize].toInt(), 20);
    EXPECT_EQ(draw[FloatNum].toInt(), 3);
    EXPECT_EQ(draw[LineColor].value<QColor>(), QColor(Qt::red));
    EXPECT_EQ(draw.size(), 14);
    // The file uses the draw table's key names.
    QSettings raw(ini("config.ini"), QSettings::IniFormat);
    EXPECT_EQ(raw.value("draw/TextSize").toInt(), 20);
    EXPECT_TRUE(raw.contains("draw/Line_Color"));
}

TEST_F(Settings, EveryDrawIdHasItsKey)
{
    EXPECT_EQ(SettingsStore::drawKey(0), "PointWidth");
    EXPECT_EQ(SettingsStore::drawKey(10), "DrawCross_Width");
    EXPECT_EQ(SettingsStore::drawKey(17), "DrawGridlines_VLines");
    EXPECT_EQ(SettingsStore::drawKey(26), "LLine_Color");
    EXPECT_EQ(SettingsStore::drawKey(38), "SaveGraphics");
    EXPECT_TRUE(SettingsStore::drawKey(39).isEmpty());
    EXPECT_TRUE(SettingsStore::drawKey(-1).isEmpty());
    // A value of each key's kind, from a file as the program stores it.
    const QSettings sample(QStringLiteral(CORE_TEST_DATA "/config.ini"), QSettings::IniFormat);
    for (int id = 0; id < kDrawPropertyCount; ++id) {
        const QVariant value = sample.value("draw/" + SettingsStore::drawKey(id));
        store().setDrawValue(id, value);
        QVariant out;
        ASSERT_TRUE(store().drawValue(id, out)) << id;
        EXPECT_EQ(out, value) << id;
    }
}

TEST_F(Settings, EveryKeyNameReadsFromAStoredFile)
{
    // Files as the program stores them, every key of every table present.
    for (const char *name : {"config.ini", "calibration.ini"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(CORE_TEST_DATA "/") + name, ini(name))) << name;
    const QSettings stored(ini("config.ini"), QSettings::IniFormat);
    const QMap<int, QVariant> draw = store().loadDraw();
    EXPECT_EQ(draw.size(), kDrawPropertyCount);
    for (int id = 0; id < kDrawPropertyCount; ++id) {
        const QVariant value = stored.value("draw/" + SettingsStore::drawKey(id));
        EXPECT_EQ(draw.value(id), value) << SettingsStore::drawKey(id).toStdString();
        QVariant out;
        EXPECT_TRUE(store().drawValue(id, out)) << id;
        EXPECT_EQ(out, value) << id;
    }
    QVariant out;
    ASSERT_TRUE(store().baseValue(0, out));
    EXPECT_EQ(out.toString(), "/data/upgrade/firmware.qpk");
    EXPECT_EQ(store().openedImagePath(), "/data/pictures");
    ASSERT_TRUE(store().keyBindValue(0, out));
    EXPECT_EQ(out.toInt(), 2);
    const QMap<int, QVariant> burst = store().loadBurstMode();
    EXPECT_EQ(burst.value(0).toInt(), 12);
    EXPECT_EQ(burst.value(1).toInt(), 30);
    const QMap<int, QVariant> calibrationSettings = store().loadCalibrationSettings();
    EXPECT_EQ(calibrationSettings.value(0).toInt(), 1);
    EXPECT_EQ(calibrationSettings.value(1).toInt(), 2);
    EXPECT_EQ(calibrationSettings.value(2).toInt(), 3);
}

TEST_F(Settings, WrittenFilesUseTheStoredKeyNames)
{
    for (int id = 0; id < kDrawPropertyCount; ++id)
        store().setDrawValue(id, 100 + id);
    for (int id = 0; id < 2; ++id) {
        store().setBaseValue(id, "x");
        store().setBurstModeValue(id, 1);
    }
    store().setKeyBindValue(0, 1);
    for (int id = 0; id < 3; ++id) {
        CalibrationRecord record = calibration("stage", 1, "mm", 4);
        record.width = 1920;
        store().addCalibration(record);
        store().setCalibrationSetting(id, 1);
    }
    store().saveCrossLines({CrossInfo()});
    for (const char *name : {"config.ini", "calibration.ini", "cross.ini"}) {
        QStringList stored = QSettings(QStringLiteral(CORE_TEST_DATA "/") + name, QSettings::IniFormat).allKeys();
        QStringList written = QSettings(ini(name), QSettings::IniFormat).allKeys();
        stored.sort();
        written.sort();
        EXPECT_EQ(written, stored) << name;
    }
}

TEST_F(Settings, MissingKeyLeavesOutUntouched)
{
    QVariant out(42);
    EXPECT_FALSE(store().drawValue(Language, out));
    EXPECT_EQ(out.toInt(), 42);
    EXPECT_FALSE(store().drawValue(99, out));
    EXPECT_FALSE(store().baseValue(5, out));
    EXPECT_FALSE(store().keyBindValue(0, out));
    EXPECT_EQ(out.toInt(), 42);
}

TEST_F(Settings, IdsOutsideATableWriteNothing)
{
    store().setDrawValue(39, 1);
    store().setDrawValue(-1, 1);
    store().setBaseValue(2, "x");
    store().setKeyBindValue(1, 2);
    store().setBurstModeValue(2, 3);
    store().setCalibrationSetting(3, 4);
    EXPECT_FALSE(QFile::exists(ini("config.ini")) && QSettings(ini("config.ini"), QSettings::IniFormat).allKeys().size());
    EXPECT_FALSE(QFile::exists(ini("calibration.ini"))
                 && QSettings(ini("calibration.ini"), QSettings::IniFormat).allKeys().size());
}

TEST_F(Settings, OtherGroupsRoundTrip)
{
    store().setBaseValue(0, "/tmp/update.qpk");
    store().setOpenedImagePath("/tmp/pictures");
    store().setKeyBindValue(0, 2);
    store().setBurstModeValue(0, 5);
    store().setBurstModeValue(1, 30);
    store().setCalibrationSetting(1, -1); // none chosen
    store().setCalibrationSetting(2, 1);
    QVariant out;
    ASSERT_TRUE(store().baseValue(0, out));
    EXPECT_EQ(out.toString(), "/tmp/update.qpk");
    EXPECT_EQ(store().openedImagePath(), "/tmp/pictures");
    ASSERT_TRUE(store().keyBindValue(0, out));
    EXPECT_EQ(out.toInt(), 2);
    const auto burst = store().loadBurstMode();
    EXPECT_EQ(burst.value(0).toInt(), 5);
    EXPECT_EQ(burst.value(1).toInt(), 30);
    const auto calibrationSettings = store().loadCalibrationSettings();
    EXPECT_EQ(calibrationSettings.keys(), QList<int>({1, 2}));
    QSettings raw(ini("config.ini"), QSettings::IniFormat);
    EXPECT_EQ(raw.value("burst_mode/Interval").toInt(), 30);
    EXPECT_EQ(raw.value("key_bind/MouseWheel").toInt(), 2);
    EXPECT_EQ(raw.value("base/OpenedImgPath").toString(), "/tmp/pictures");
}

TEST_F(Settings, OpenedImagePathIsEmptyUntilOneIsStored)
{
    EXPECT_TRUE(store().openedImagePath().isEmpty());
}

TEST_F(Settings, CommonToolsRoundTripAsOneMap)
{
    EXPECT_TRUE(store().loadCommonTools().isEmpty());
    QVariantMap tools{{"Line", true}, {"Cir", false}, {"count", 3}};
    store().saveCommonTools(tools);
    const QVariantMap back = store().loadCommonTools();
    EXPECT_EQ(back.size(), 3);
    EXPECT_TRUE(back.value("Line").toBool());
    EXPECT_EQ(back.value("count").toInt(), 3);
}

TEST_F(Settings, CalibrationsAppendInQtArrayLayout)
{
    CalibrationRecord ruler = calibration("ruler", 100, "um", 2.5);
    ruler.width = 1920;
    EXPECT_TRUE(store().addCalibration(ruler));
    {
        QSettings raw(ini("calibration.ini"), QSettings::IniFormat);
        EXPECT_EQ(raw.value("calibrate/size").toInt(), 1);
        EXPECT_EQ(raw.value("calibrate/1/name").toString(), "ruler");
        EXPECT_EQ(raw.value("calibrate/1/width").toInt(), 1920);
    }
    // Without a width the entry has the form older versions wrote.
    EXPECT_TRUE(store().addCalibration(calibration("grid", 0.5, "mm", 1.25)));
    EXPECT_FALSE(QSettings(ini("calibration.ini"), QSettings::IniFormat).contains("calibrate/2/width"));
    const auto list = store().calibrations();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].width, 1920);
    EXPECT_EQ(list[1].name, "grid");
    EXPECT_DOUBLE_EQ(list[1].length, 0.5);
    EXPECT_EQ(list[1].unit, "mm");
    EXPECT_DOUBLE_EQ(list[1].real, 1.25);
    EXPECT_EQ(list[1].width, 0);
}

TEST_F(Settings, DisplayTextUsesSixSignificantDigits)
{
    EXPECT_EQ(calibration("ruler", 100, "um", 1).displayText(), "ruler, 100um");
    EXPECT_EQ(calibration("a", 0.5, "mm", 1).displayText(), "a, 0.5mm");
    EXPECT_EQ(calibration("b", 2345678, "mil", 1).displayText(), "b, 2.34568e+06mil");
}

TEST_F(Settings, CalibrationsWithTheSameTextStayApartAndGoOneByOne)
{
    store().addCalibration(calibration("ruler", 100, "um", 1));
    store().addCalibration(calibration("keep", 3, "mm", 2));
    store().addCalibration(calibration("ruler", 100, "um", 3));
    store().addCalibration(calibration("ruler", 100.5, "um", 4));
    auto list = store().calibrations();
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[0].displayText(), list[2].displayText());
    EXPECT_NE(list[0].id, list[2].id);
    EXPECT_FALSE(list[0].id.isEmpty());

    EXPECT_TRUE(store().removeCalibration(list[2].id));
    list = store().calibrations();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].name, "ruler");
    EXPECT_DOUBLE_EQ(list[0].real, 1.0);
    EXPECT_EQ(list[1].name, "keep");
    EXPECT_DOUBLE_EQ(list[2].length, 100.5);
    QSettings raw(ini("calibration.ini"), QSettings::IniFormat);
    EXPECT_EQ(raw.value("calibrate/size").toInt(), 3);
    EXPECT_FALSE(raw.contains("calibrate/4/name"));

    // An id nobody has removes nothing and says so.
    EXPECT_FALSE(store().removeCalibration("ruler, 100um"));
    EXPECT_EQ(store().calibrations().size(), 3);
}

TEST_F(Settings, CalibrationsOfTheOldFormLoadAndDeleteOneByOne)
{
    // Written by a version without ids: two entries with the same text.
    writeFile("calibration.ini",
              "[calibrate]\nsize=3\n1\\name=ruler\n1\\length=100\n1\\unit=um\n1\\real=1\n"
              "2\\name=ruler\n2\\length=100\n2\\unit=um\n2\\real=2\n"
              "3\\name=grid\n3\\length=0.5\n3\\unit=mm\n3\\real=2.5\n3\\id=#1\n");
    auto list = store().calibrations();
    ASSERT_EQ(list.size(), 3);
    QSet<QString> ids;
    for (const CalibrationRecord &record : list)
        ids.insert(record.id);
    EXPECT_EQ(ids.size(), 3);
    EXPECT_EQ(store().calibrations()[1].id, list[1].id);  // the same file gives the same ids

    EXPECT_TRUE(store().removeCalibration(list[0].id));
    const auto after = store().calibrations();
    ASSERT_EQ(after.size(), 2);
    EXPECT_DOUBLE_EQ(after[0].real, 2.0);
    EXPECT_EQ(after[0].id, list[1].id);  // stored now, no longer a place
    EXPECT_EQ(after[1].name, "grid");
    EXPECT_EQ(after[1].id, list[2].id);
    EXPECT_TRUE(store().removeCalibration(after[1].id));
    ASSERT_EQ(store().calibrations().size(), 1);
    EXPECT_EQ(store().calibrations()[0].name, "ruler");
}

TEST_F(Settings, CalibrationThatCannotBeWrittenIsReported)
{
    store().addCalibration(calibration("ruler", 100, "um", 1));
    const QString id = store().calibrations()[0].id;
    // A folder in place of the file: nothing can be written there.
    ASSERT_TRUE(QFile::remove(ini("calibration.ini")));
    ASSERT_TRUE(QDir(dir.path()).mkdir("calibration.ini"));
    EXPECT_FALSE(store().addCalibration(calibration("grid", 1, "mm", 2)));
    QString cause;
    EXPECT_FALSE(store().removeCalibration(id, &cause));
    EXPECT_EQ(cause, "a folder has its name");
}

// A file edited by hand is read as QSettings reads it: every key, whatever
// the lines it can't read ("#" comments, stray words), Windows line ends and
// lines continued with a backslash; a byte order mark at its start is a
// mark. Such a file is used and written (the unreadable lines go, as with
// QSettings' write). A text with no key in it is none of ours and stays.
TEST_F(Settings, AHandEditedFileIsReadAsQSettingsReadsIt)
{
    const QByteArray calibrations = "# my calibrations\r\n[calibrate]\r\nsize=1\r\n1\\name=long \\\r\n ruler\r\n"
                                    "1\\length=1\r\n1\\unit=mm\r\n1\\real=5\r\n[settings]\r\nUnit=2\r\n";
    writeFile("calibration.ini", calibrations);
    writeFile("config.ini", "\xef\xbb\xbf[draw]\nTextSize 21\nFloatNum=3\nPrefixData=\xc3\xa9t\xc3\xa9\n");
    const QByteArray notes = "Things to buy\n# a new lamp\n";
    writeFile("cross.ini", notes);
    QSettings byQt(ini("calibration.ini"), QSettings::IniFormat);
    ASSERT_EQ(store().calibrations().size(), 1);
    EXPECT_EQ(store().calibrations()[0].name, byQt.value("calibrate/1/name").toString());
    EXPECT_EQ(store().calibrations()[0].name, "long  ruler");
    EXPECT_EQ(store().loadCalibrationSettings().value(2).toInt(), 2);
    EXPECT_EQ(store().loadDraw().value(FloatNum).toInt(), 3);
    EXPECT_EQ(store().loadDraw().value(PrefixData).toString(), QString::fromUtf8("\xc3\xa9t\xc3\xa9"));
    const QList<SettingsFileProblem> problems = store().unusableFiles();
    ASSERT_EQ(problems.size(), 1);
    EXPECT_EQ(problems[0].path, ini("cross.ini"));

    EXPECT_TRUE(store().addCalibration(calibration("grid", 1, "mm", 2)));
    store().setDrawValue(TextSize, 20);
    store().saveCrossLines({CrossInfo()});
    QSettings written(ini("calibration.ini"), QSettings::IniFormat);
    EXPECT_EQ(written.status(), QSettings::NoError);
    EXPECT_EQ(written.value("calibrate/1/name").toString(), "long  ruler");
    EXPECT_EQ(written.value("calibrate/2/name").toString(), "grid");
    EXPECT_EQ(written.value("settings/Unit").toInt(), 2);
    EXPECT_EQ(store().loadDraw().value(PrefixData).toString(), QString::fromUtf8("\xc3\xa9t\xc3\xa9"));
    EXPECT_EQ(store().loadDraw().value(TextSize).toInt(), 20);
    QFile kept(ini("cross.ini"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), notes);
}

TEST_F(Settings, DamagedCalibrationsAreLeftOutNamedAndKeptAsTheyAre)
{
    writeFile("calibration.ini", "[calibrate]\nsize=5\n1\\name=odd\n1\\length=abc\n1\\unit=um\n1\\real=2\n"
                                 "2\\name=ruler\n2\\length=1\n2\\unit=mm\n2\\real=5\n2\\width=1920\n"
                                 "3\\name=flat\n3\\length=1\n3\\unit=mm\n3\\real=-5\n"
                                 "4\\name=wide\n4\\length=1\n4\\unit=mm\n4\\real=nan\n4\\width=1e9\n"
                                 "5\\name=old\n5\\length=2\n5\\unit=um\n5\\real=0.5\n");
    auto list = store().calibrations();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].name, "ruler");
    EXPECT_EQ(list[0].width, 1920);
    EXPECT_EQ(list[1].name, "old");
    EXPECT_EQ(list[1].width, 0);
    const QList<IgnoredSettings> ignored = store().ignoredSettings();
    ASSERT_EQ(ignored.size(), 1);
    EXPECT_EQ(ignored[0].path, ini("calibration.ini"));
    EXPECT_TRUE(ignored[0].keys.isEmpty());
    EXPECT_EQ(ignored[0].calibrations, QStringList({"odd (entry 1)", "flat (entry 3)", "wide (entry 4)"}));

    // Removing a calibration rewrites the list: the damaged entries stay as
    // they were, only moved up.
    EXPECT_TRUE(store().removeCalibration(list[0].id));
    QSettings raw(ini("calibration.ini"), QSettings::IniFormat);
    EXPECT_EQ(raw.value("calibrate/size").toInt(), 4);
    EXPECT_EQ(raw.value("calibrate/1/length").toString(), "abc");
    EXPECT_EQ(raw.value("calibrate/2/real").toString(), "-5");
    EXPECT_EQ(raw.value("calibrate/3/width").toString(), "1e9");
    list = store().calibrations();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].name, "old");
}

TEST_F(Settings, CrossLinesAreRewrittenWithTheirSize)
{
    CrossInfo line;
    line.direct = 1;
    line.width = 2;
    line.color = Qt::green;
    line.pos = QPointF(10.5, 20);
    line.lock = true;
    store().saveCrossLines({line, line, line});
    store().saveCrossLines({line});
    QSettings raw(ini("cross.ini"), QSettings::IniFormat);
    EXPECT_EQ(raw.value("cross/size").toInt(), 1);
    EXPECT_EQ(raw.value("cross/1/pos").toPointF(), QPointF(10.5, 20));
    EXPECT_EQ(raw.value("cross/1/color").value<QColor>(), QColor(Qt::green));
    EXPECT_TRUE(raw.value("cross/1/lock").toBool());
    store().saveCrossLines({});
    QSettings again(ini("cross.ini"), QSettings::IniFormat);
    EXPECT_EQ(again.value("cross/size").toInt(), 0);
}

TEST_F(Settings, GarbageFilesReadAsDefaultsAndStayUntouched)
{
    QByteArray garbage;
    for (int i = 0; i < 4096; ++i)
        garbage.append(char((i * 7919) & 0xff));
    for (const char *name : {"config.ini", "calibration.ini", "cross.ini"})
        writeFile(name, garbage);
    const auto draw = store().loadDraw();
    EXPECT_EQ(draw.value(TextSize).toInt(), 13);
    EXPECT_EQ(draw.value(LineWidth).toInt(), 1);
    EXPECT_TRUE(store().calibrations().isEmpty());
    EXPECT_TRUE(store().loadCommonTools().isEmpty());
    EXPECT_TRUE(store().loadBurstMode().isEmpty());

    // Nothing is written over a file the store could not read.
    store().setDrawValue(FloatNum, 4);
    store().saveCommonTools({{"a", 1}});
    EXPECT_FALSE(store().addCalibration(calibration("ruler", 100, "um", 2)));
    store().saveCrossLines({CrossInfo()});
    QVariant out;
    EXPECT_FALSE(store().drawValue(FloatNum, out));
    for (const char *name : {"config.ini", "calibration.ini", "cross.ini"}) {
        QFile file(ini(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), garbage) << name;
    }
    const QList<SettingsFileProblem> problems = store().unusableFiles();
    ASSERT_EQ(problems.size(), 3);
    EXPECT_EQ(problems[0].path, ini("config.ini"));
    EXPECT_FALSE(problems[0].reason.isEmpty());
}

TEST_F(Settings, OversizedFileIsNeitherParsedNorWritten)
{
    // Two megabytes of a valid INI file: far more than any settings file.
    QByteArray big = "[draw]\nTextSize=40\n";
    while (big.size() < 2 * 1024 * 1024)
        big += "[filler]\nkey=" + QByteArray(1000, 'x') + "\n";
    writeFile("config.ini", big);
    EXPECT_EQ(store().loadDraw().value(TextSize).toInt(), 13);
    store().setDrawValue(TextSize, 20);
    QFile file(ini("config.ini"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), big);
    ASSERT_EQ(store().unusableFiles().size(), 1);
}

TEST_F(Settings, UsableFilesAreNoProblem)
{
    store().setDrawValue(TextSize, 20);
    writeFile("calibration.ini", "[settings]\nUnit=2\n");
    EXPECT_TRUE(store().unusableFiles().isEmpty());
}

TEST_F(Settings, EmptyAndUnreadableFilesReadAsDefaults)
{
    writeFile("config.ini", "");
    EXPECT_EQ(store().loadDraw().size(), 12);
    store().setDrawValue(TextSize, 30);
    if (::geteuid() != 0) {
        QFile::setPermissions(ini("config.ini"), QFileDevice::Permissions());
        EXPECT_EQ(store().loadDraw().value(TextSize).toInt(), 13);
    }
}

TEST_F(Settings, ValuesOutOfRangeReadAsAbsentAndAreNamed)
{
    writeFile("config.ini", "[CommonTool]\ncommontool=just text\n"
                            "[draw]\nLine_Width=-3\nTextSize=1\nDrawMark_Width=nan\nDrawCross_Width=1e308\n"
                            "Line_Color=notacolor\nRingDistance1=1e308\nTextFont=Sans\nLText_Width=@Variant(garbage)\nFloatNum=4\n"
                            "PrefixData=" + QByteArray(100 * 1024, 'p') + "\n"
                            "[burst_mode]\nNumber=-1\nInterval=5\n");
    EXPECT_TRUE(store().loadCommonTools().isEmpty());
    const auto draw = store().loadDraw();
    EXPECT_EQ(draw.value(LineWidth).toInt(), 1);
    EXPECT_EQ(draw.value(TextSize).toInt(), 13);
    EXPECT_EQ(draw.value(CrossWidth).toInt(), 1);
    EXPECT_EQ(draw.value(LTextWidth).toInt(), 13);
    EXPECT_FALSE(draw.contains(LineColor));
    EXPECT_FALSE(draw.contains(RingDistance1));
    EXPECT_FALSE(draw.contains(PrefixData));
    EXPECT_EQ(draw.value(TextFont).toString(), "Sans");
    EXPECT_EQ(draw.value(FloatNum).toInt(), 4);
    QVariant out = 7;
    EXPECT_FALSE(store().drawValue(PrefixData, out));
    EXPECT_EQ(out.toInt(), 7);
    EXPECT_EQ(store().loadBurstMode().keys(), QList<int>({1}));

    const QList<IgnoredSettings> ignored = store().ignoredSettings();
    ASSERT_EQ(ignored.size(), 1);
    EXPECT_EQ(ignored[0].path, ini("config.ini"));
    QStringList keys = ignored[0].keys;
    keys.sort();
    EXPECT_EQ(keys, QStringList({"DrawCross_Width", "DrawMark_Width", "LText_Width", "Line_Color", "Line_Width", "Number",
                                 "PrefixData", "RingDistance1", "TextSize"}));
    EXPECT_TRUE(store().unusableFiles().isEmpty());
}

TEST_F(Settings, AFileNotUsedIsLoggedOnce)
{
    static int notUsed;
    notUsed = 0;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        if (text.startsWith("Settings file not used"))
            ++notUsed;
    });
    writeFile("config.ini", QByteArray(64, '\x01'));
    for (int i = 0; i < 20; ++i)
        store().loadDraw();
    store().unusableFiles();
    qInstallMessageHandler(previous);
    EXPECT_EQ(notUsed, 1);
}

// Whether a file can be used is judged again once it changed on disk.
TEST_F(Settings, AFileIsJudgedAgainWhenItChangesOnDisk)
{
    const auto bytesOf = [this](const char *name) {
        QFile file(ini(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray garbage(64, '\x01');
    store().setDrawValue(TextSize, 20);
    ASSERT_EQ(store().loadDraw().value(TextSize).toInt(), 20);
    writeFile("config.ini", garbage);
    store().setDrawValue(FloatNum, 2);
    EXPECT_EQ(bytesOf("config.ini"), garbage);
    ASSERT_EQ(store().unusableFiles().size(), 1);

    writeFile("calibration.ini", garbage);
    ASSERT_EQ(store().unusableFiles().size(), 2);
    writeFile("calibration.ini", "[settings]\nUnit=2\n");
    EXPECT_EQ(store().loadCalibrationSettings().value(2).toInt(), 2);
    store().setCalibrationSetting(2, 3);
    EXPECT_EQ(store().loadCalibrationSettings().value(2).toInt(), 3);
    EXPECT_EQ(store().unusableFiles().size(), 1);

    // Put back in one step from a copy of the same size and time (a backup
    // restored, an editor's save): a file of its own, not the one judged.
    writeFile("config.ini", "[draw]\nTextSize=20\n");
    ASSERT_EQ(store().loadDraw().value(TextSize).toInt(), 20);
    struct stat judged {};
    ASSERT_EQ(::stat(QFile::encodeName(ini("config.ini")).constData(), &judged), 0);
    const QByteArray sameSize(int(judged.st_size), '\x01');
    writeFile("restored.ini", sameSize);
    const timespec times[2] = {judged.st_atim, judged.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(ini("restored.ini")).constData(), times, 0), 0);
    ASSERT_EQ(std::rename(QFile::encodeName(ini("restored.ini")).constData(),
                          QFile::encodeName(ini("config.ini")).constData()),
              0);
    store().setDrawValue(FloatNum, 2);
    EXPECT_EQ(bytesOf("config.ini"), sameSize);
    EXPECT_EQ(store().unusableFiles().size(), 1);
}

// A write that does not fit leaves the file as it was and is kept: it is
// what reads give, it is told once for each file however many writes then
// fail for the same cause, with every other file not stored, and each
// failure is logged; a calibration's caller gets the cause to tell itself.
// When space returns, everything kept is stored by itself; a failure after
// that is told again. The close stores what is kept, and names in the log
// what still can't be stored.
TEST_F(Settings, WritesThatDoNotFitAreKeptToldOncePerFileAndStoredWhenSpaceReturns)
{
    const QString volume = privateVolume();
    if (volume.isEmpty()) {
        runOnPrivateVolume("Settings.WritesThatDoNotFitAreKeptToldOncePerFileAndStoredWhenSpaceReturns", "64k",
                           dir.path());
        return;
    }
    store().setBaseFolderForTesting(volume);
    QList<SettingsWriteFailure> told;
    store().setWriteFailureHandler([&told](const SettingsWriteFailure &failure) { told << failure; });
    const auto bytes = [&volume](const char *name) {
        QFile file(volume + "/" + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    store().setBurstModeValue(0, 5);
    const QByteArray before = bytes("config.ini");
    // One page left: the lock fits, the new file does not.
    {
        QFile gap(volume + "/gap");
        ASSERT_TRUE(gap.open(QIODevice::WriteOnly) && gap.write(QByteArray(4096, 'g')) == 4096);
    }
    ASSERT_TRUE(fillVolume(volume));
    ASSERT_TRUE(QFile::remove(volume + "/gap"));
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        if (text.startsWith("Settings "))
            logged << text;
    });
    const QString full = "No space left on device";
    for (int number : {1, 12})
        store().setBurstModeValue(0, number);
    store().setDrawValue(TextSize, 20);
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0].path, volume + "/config.ini");
    EXPECT_EQ(told[0].cause, full);
    EXPECT_TRUE(told[0].othersNotStored.isEmpty());
    QString cause;
    CalibrationRecord ruler = calibration("ruler", 100, "um", 1);
    EXPECT_FALSE(store().addCalibration(ruler, &cause));
    EXPECT_EQ(cause, full);
    CrossInfo line;
    line.pos = QPointF(12, 34);
    store().saveCrossLines({line});
    const QString database = volume + "/setting.db";
    store().noteWriteOf(database, "database or disk is full");
    ASSERT_EQ(told.size(), 3);
    EXPECT_EQ(told[1].path, volume + "/cross.ini");
    const QMap<QString, QString> others{{volume + "/config.ini", full}, {volume + "/calibration.ini", full}};
    EXPECT_EQ(told[1].othersNotStored, others);
    EXPECT_EQ(told[2].path, database);
    EXPECT_EQ(told[2].othersNotStored.size(), 3);
    EXPECT_EQ(bytes("config.ini"), before);
    EXPECT_EQ(QDir(volume).entryList({".*.new"}, QDir::Hidden | QDir::Files), QStringList());
    EXPECT_EQ(logged.size(), 6) << logged.join("\n").toStdString();
    EXPECT_EQ(store().loadBurstMode().value(0).toInt(), 12);
    ASSERT_EQ(store().calibrations().size(), 1);
    EXPECT_EQ(store().calibrations()[0].name, "ruler");

    ASSERT_TRUE(QFile::remove(volume + "/filler"));
    EXPECT_TRUE(waitFor([&] {
        return bytes("config.ini").contains("Number=12") && bytes("config.ini").contains("TextSize=20")
               && bytes("calibration.ini").contains("name=ruler") && bytes("cross.ini").contains("1\\pos=");
    }));
    EXPECT_EQ(told.size(), 3);
    store().noteWriteOf(database, QString());
    ASSERT_TRUE(fillVolume(volume));
    store().setBurstModeValue(0, 13);
    EXPECT_EQ(told.size(), 4);
    // Space back just before the close: the close stores it, not a retry.
    ASSERT_TRUE(QFile::remove(volume + "/filler"));
    store().storeKeptAtExit();
    EXPECT_TRUE(bytes("config.ini").contains("Number=13"));
    ASSERT_TRUE(fillVolume(volume));
    store().setBurstModeValue(0, 14);
    store().storeKeptAtExit();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(logged.contains("Settings lost: burst_mode/Number could not be stored in " + volume
                                + "/config.ini (" + full + ")"))
        << logged.join("\n").toStdString();
    store().setWriteFailureHandler({});
}

// Calibrations added and removed while the disk is full, beside keys of the
// same file, are kept in one place only: whatever number of writes and
// retries fail meanwhile, each is listed once, and stored once when space
// returns (by a retry into a file that held entries, by the close into none).
TEST_F(Settings, ChangesKeptThroughFailedRetriesAreStoredOnce)
{
    const QString volume = privateVolume();
    if (volume.isEmpty()) {
        runOnPrivateVolume("Settings.ChangesKeptThroughFailedRetriesAreStoredOnce", "64k", dir.path());
        return;
    }
    LogCatcher log;
    const auto failedRetries = [&log] { return log.lines.filter("Kept settings not stored yet").size(); };
    for (const bool hadEntries : {true, false}) {
        SCOPED_TRACE(hadEntries ? "a file with entries" : "no file");
        const QString folder = volume + (hadEntries ? "/entries" : "/none");
        ASSERT_TRUE(QDir().mkpath(folder));
        store().setBaseFolderForTesting(folder);
        QStringList expected;
        QString gone;
        if (hadEntries) {
            ASSERT_TRUE(store().addCalibration(calibration("old", 5, "um", 0.5)));
            ASSERT_TRUE(store().addCalibration(calibration("gone", 6, "um", 0.6)));
            expected = store().calibrationIds();
            gone = expected.takeLast();
        }
        ASSERT_TRUE(fillVolume(volume));
        log.lines.clear();
        CalibrationRecord added = calibration("added", 1, "mm", 10);
        CalibrationRecord dropped = calibration("dropped", 2, "mm", 20);
        added.id = CalibrationRecord::newId();
        dropped.id = CalibrationRecord::newId();
        EXPECT_FALSE(store().addCalibration(dropped));
        store().setCalibrationSetting(2, 1);  // a Unit chosen meanwhile
        EXPECT_TRUE(store().removeCalibration(dropped.id));  // never stored: nothing to write
        EXPECT_EQ(store().loadCalibrationSettings().value(2).toInt(), 1);
        EXPECT_FALSE(store().addCalibration(added));
        if (hadEntries) {
            EXPECT_FALSE(store().removeCalibration(gone));
        }
        expected << added.id;
        // Each write of the file tries everything kept for it again.
        for (const int unit : {1, 2, 3})
            store().setCalibrationSetting(2, unit);
        ASSERT_TRUE(waitFor([&] { return failedRetries() >= 2; }));
        EXPECT_EQ(store().calibrationIds().join(" "), expected.join(" "));
        EXPECT_EQ(store().loadCalibrationSettings().value(2).toInt(), 3);

        ASSERT_TRUE(QFile::remove(volume + "/filler"));
        const QString path = folder + "/calibration.ini";
        const auto bytes = [&path] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        if (hadEntries) {
            ASSERT_TRUE(waitFor([&] { return bytes().contains("name=added"); }));  // by a retry
        } else {
            store().storeKeptAtExit();  // space back just before the close: the close stores it
        }
        const QByteArray stored = bytes();
        EXPECT_EQ(stored.count("name=added"), 1) << stored.toStdString();
        EXPECT_FALSE(stored.contains("name=dropped") || stored.contains("name=gone")) << stored.toStdString();
        EXPECT_TRUE(stored.contains(QString("size=%1\n").arg(expected.size()).toUtf8())) << stored.toStdString();
        EXPECT_TRUE(stored.contains("Unit=3")) << stored.toStdString();
        // As the next start reads it, with nothing kept.
        store().setBaseFolderForTesting(folder);
        EXPECT_EQ(store().calibrationIds().join(" "), expected.join(" "));
    }
}

namespace {

QStringList entriesOf(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

QByteArray linkText(const QString &path)
{
    char text[4096];
    const ssize_t size = ::readlink(QFile::encodeName(path).constData(), text, sizeof text);
    return size < 0 ? QByteArray() : QByteArray(text, int(size));
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// A settings file that is a link, or a chain of links (as a dotfile manager
// makes them), stays so: the file at the chain's end holds the change when
// the call returns, in the mode it had, and nothing else is left beside it.
// A loop of links is a file that can't be read, named with the system's
// cause, and never written.
TEST_F(Settings, WritesGoToTheEndOfTheLinksInTheFilesMode)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("dots"));
    writeFile("real.ini", "[draw]\nTextSize=20\n");
    ASSERT_TRUE(QFile::setPermissions(ini("real.ini"), QFile::ReadOwner | QFile::WriteOwner));
    ASSERT_EQ(::symlink("../real.ini", QFile::encodeName(ini("dots/mid.ini")).constData()), 0);
    ASSERT_EQ(::symlink("dots/mid.ini", QFile::encodeName(ini("config.ini")).constData()), 0);
    store().setDrawValue(PrefixData, "sample");
    EXPECT_EQ(linkText(ini("config.ini")), "dots/mid.ini");
    EXPECT_EQ(linkText(ini("dots/mid.ini")), "../real.ini");
    const QByteArray stored = bytesOf(ini("real.ini"));
    EXPECT_TRUE(stored.contains("PrefixData=sample") && stored.contains("TextSize=20")) << stored.toStdString();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(ini("real.ini")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(entriesOf(dir.path()), QStringList({"config.ini", "dots", "real.ini"}));
    EXPECT_EQ(entriesOf(ini("dots")), QStringList({"mid.ini"}));

    ASSERT_EQ(::symlink("loop.ini", QFile::encodeName(ini("calibration.ini")).constData()), 0);
    ASSERT_EQ(::symlink("calibration.ini", QFile::encodeName(ini("loop.ini")).constData()), 0);
    const QList<SettingsFileProblem> problems = store().unusableFiles();
    ASSERT_EQ(problems.size(), 1);
    EXPECT_EQ(problems[0].path, ini("calibration.ini"));
    EXPECT_TRUE(problems[0].reason.contains("Too many levels of symbolic links")) << problems[0].reason.toStdString();
    EXPECT_FALSE(store().addCalibration(calibration("ruler", 100, "um", 1)));
    EXPECT_EQ(linkText(ini("calibration.ini")), "loop.ini");

    // A link in a linked folder: its ".." is the parent of the folder the
    // folder's link leads to, as the system reads it.
    ASSERT_TRUE(QDir(dir.path()).mkpath("dots/Vreal"));
    ASSERT_EQ(::symlink("dots/Vreal", QFile::encodeName(ini("Vorenta")).constData()), 0);
    writeFile("dots/Vreal/real-config.ini", "[draw]\nTextSize=21\n");
    ASSERT_EQ(::symlink("../Vreal/real-config.ini", QFile::encodeName(ini("dots/Vreal/config.ini")).constData()), 0);
    store().setBaseFolderForTesting(ini("Vorenta"));
    store().setDrawValue(PrefixData, "linked");
    const QByteArray linked = bytesOf(ini("dots/Vreal/real-config.ini"));
    EXPECT_TRUE(linked.contains("PrefixData=linked") && linked.contains("TextSize=21")) << linked.toStdString();
    EXPECT_EQ(linkText(ini("dots/Vreal/config.ini")), "../Vreal/real-config.ini");
    // A plain file in the linked folder takes the one lock it has.
    EXPECT_TRUE(store().addCalibration(calibration("linked", 1, "mm", 1000)));
    EXPECT_TRUE(bytesOf(ini("dots/Vreal/calibration.ini")).contains("name=linked"));
    EXPECT_EQ(entriesOf(ini("dots/Vreal")), QStringList({"calibration.ini", "config.ini", "real-config.ini"}));
}

// What is read is what is on disk, whatever its size and time: on a file
// system with whole-second times a change of the same size within the same
// second looks like no change at all, and a write laid over what was read
// before it would put the old value back.
TEST_F(Settings, WhatIsReadIsWhatIsOnDiskWhateverItsSizeAndTime)
{
    const QByteArray path = QFile::encodeName(ini("config.ini"));
    const timespec second[2] = {{1700000000, 0}, {1700000000, 0}};
    store().setDrawValue(PrefixData, "a1");
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), second, 0), 0);
    ASSERT_EQ(store().loadDraw().value(PrefixData).toString(), "a1");
    const QByteArray before = bytesOf(ini("config.ini"));
    writeFile("config.ini", QByteArray(before).replace("PrefixData=a1", "PrefixData=a2"));
    ASSERT_EQ(bytesOf(ini("config.ini")).size(), before.size());
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), second, 0), 0);
    EXPECT_EQ(store().loadDraw().value(PrefixData).toString(), "a2");
    store().setDrawValue(FloatNum, 2);
    const QByteArray after = bytesOf(ini("config.ini"));
    EXPECT_TRUE(after.contains("PrefixData=a2") && after.contains("FloatNum=2")) << after.toStdString();
}

namespace {

// Sets the time of `path` `ageMs` back from now, as if it was made then.
bool age(const QString &path, qint64 ageMs)
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 then = qint64(now.tv_sec) * 1000000000 + now.tv_nsec - ageMs * 1000000;
    const timespec times[2] = {{time_t(then / 1000000000), long(then % 1000000000)},
                               {time_t(then / 1000000000), long(then % 1000000000)}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

ino_t inodeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Counts the opens of one file of a folder from its start. Its closes are
// watched too: the kernel folds an event into the one before it when the
// two are the same.
class OpenCount
{
public:
    OpenCount(const QString &folder, const QByteArray &name) : name_(name)
    {
        descriptor_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(descriptor_, QFile::encodeName(folder).constData(), IN_OPEN | IN_CLOSE);
    }
    ~OpenCount() { ::close(descriptor_); }
    int count()
    {
        alignas(inotify_event) char events[4096];
        ssize_t got = 0;
        while ((got = ::read(descriptor_, events, sizeof events)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(events + at);
                count_ += (event->mask & IN_OPEN) && event->len > 0 && name_ == event->name ? 1 : 0;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return count_;
    }

private:
    QByteArray name_;
    int descriptor_ = -1;
    int count_ = 0;
};

} // namespace

namespace {

struct SettingsWriter : SpeakingChild
{
    SettingsWriter(const QString &folder, const QStringList &arguments)
        : SpeakingChild(QStringLiteral(SETTINGS_WRITER_PATH), QStringList{folder} + arguments)
    {
    }
};

} // namespace

// Two copies of the program on one home take turns on each file: a key or a
// calibration one of them stored stays, one it removed stays removed, and
// ids stay unique, however their writes interleave.
TEST_F(Settings, TwoCopiesOfTheProgramWritingTheSameFilesLoseNothing)
{
    constexpr int kTurns = 60;
    SettingsWriter other(dir.path(), {"turns", QString::number(kTurns)});
    ASSERT_TRUE(other.says("up"));
    QSet<QString> expected;
    for (int turn = 0; turn < kTurns; ++turn) {
        const QString name = QString("this-%1").arg(turn);
        store().addCalibration(calibration(name, 2, "um", 0.5));
        expected << name;
        if (turn == kTurns / 2)
            store().setBurstModeValue(0, 7);
    }
    for (int turn = 0; turn < kTurns; ++turn)
        if (turn % 3 != 1 || turn == kTurns - 1)
            expected << QString("writer-%1").arg(turn);
    ASSERT_TRUE(other.says("turned")) << other.said.toStdString();
    // What a lock kept is stored as at a close, one copy after the other.
    store().storeKeptAtExit();
    other.process.write("go\n");
    ASSERT_TRUE(waitFor([&] { return other.process.state() == QProcess::NotRunning; }));
    EXPECT_EQ(other.process.exitCode(), 0);
    store().setBaseFolderForTesting(dir.path());
    QSet<QString> names;
    QSet<QString> ids;
    for (const CalibrationRecord &record : store().calibrations()) {
        names << record.name;
        ids << record.id;
    }
    EXPECT_EQ(names, expected);
    EXPECT_EQ(ids.size(), store().calibrations().size());
    EXPECT_EQ(store().loadBurstMode().value(0).toInt(), 7);
    EXPECT_EQ(store().loadDraw().value(PrefixData).toString(), QString("writer-%1").arg(kTurns - 1));
}

// Two copies of the program on one settings folder: the stored choice is
// the calibration either of them chose last, whatever the other adds or
// removes, also when the choice had to wait for the file's lock. "Index"
// stays the place of that calibration in the file, as older versions read
// it; the chosen one removed leaves none chosen.
TEST_F(Settings, TheCalibrationChosenLastStaysChosenWhateverAnotherCopyAddsOrRemoves)
{
    for (const char *name : {"C0", "C1", "C2", "C3", "C4"})
        store().addCalibration(calibration(name, 1, "mm", 1));
    const auto idOf = [&](const QString &name) {
        QString id;
        for (const CalibrationRecord &record : store().calibrations())
            id = record.name == name ? record.id : id;
        return id;
    };
    const auto choose = [&](const QString &name) {
        store().setCalibrationSetting(1, store().calibrationIds().indexOf(idOf(name)));
    };
    const auto chosenInFile = [&] {
        QSettings file(ini("calibration.ini"), QSettings::IniFormat);
        const int place = file.value("settings/Index", -1).toInt();
        return place < 0 ? QString("none") : file.value(QString("calibrate/%1/name").arg(place + 1)).toString();
    };
    SettingsWriter other(dir.path(), {"calibrate"});
    ASSERT_TRUE(other.says("up"));
    const auto tell = [&](const QByteArray &line) {
        other.said.clear();
        other.process.write(line + "\n");
        return other.says("ok");
    };
    const auto whileLocked = [&](const std::function<void()> &changes) {
        SettingsWriter holder(dir.path(), {"hold", "calibration.ini"});
        ASSERT_TRUE(holder.says("held"));
        changes();
        holder.process.write("0\n");
        ASSERT_TRUE(holder.says("mine"));
    };

    choose("C3");
    ASSERT_TRUE(tell("remove C1"));
    EXPECT_EQ(chosenInFile(), "C3");
    ASSERT_TRUE(tell("choose C4"));
    store().removeCalibration(store().calibrationIds().first());
    EXPECT_EQ(chosenInFile(), "C4");
    ASSERT_TRUE(tell("remove C4"));
    EXPECT_EQ(chosenInFile(), "none");
    // Added and chosen while the file is locked; the other copy adds one
    // before these are stored.
    whileLocked([&] {
        store().addCalibration(calibration("B", 1, "mm", 1));
        choose("B");
    });
    ASSERT_TRUE(tell("add A"));
    store().storeKeptAtExit();
    EXPECT_EQ(chosenInFile(), "B");
    // Chosen while the file is locked, and chosen again by the other copy
    // before that is stored.
    whileLocked([&] { choose("C2"); });
    ASSERT_TRUE(tell("choose A"));
    store().storeKeptAtExit();
    EXPECT_EQ(chosenInFile(), "A");
    EXPECT_EQ(store().calibrations().value(store().loadCalibrationSettings().value(1).toInt()).name, "A");

    // Generated turns of both copies: the file keeps the calibrations in
    // the order added and chooses the one chosen last, none once that one
    // is removed.
    QStringList names;
    for (const CalibrationRecord &record : store().calibrations())
        names << record.name;
    QString chosen = "A";
    std::mt19937 random(20261213);
    for (int turn = 0; turn < 60; ++turn) {
        const bool here = random() % 2 == 0;
        const int what = names.isEmpty() ? 0 : int(random() % 3);
        const QString name = what == 0 ? QString("G%1").arg(turn) : names.at(int(random() % names.size()));
        SCOPED_TRACE(QString("turn %1: %2 %3 %4").arg(turn).arg(here ? "here" : "other").arg(what).arg(name).toStdString());
        if (what == 0)
            names << name;
        if (what == 1)
            names.removeOne(name);
        chosen = what == 2 ? name : what == 1 && chosen == name ? "none" : chosen;
        if (!here) {
            ASSERT_TRUE(tell(QByteArray(what == 0 ? "add " : what == 1 ? "remove " : "choose ") + name.toUtf8()));
        } else if (what == 0) {
            store().addCalibration(calibration(name, 1, "mm", 1));
        } else if (what == 1) {
            store().removeCalibration(idOf(name));
        } else {
            choose(name);
        }
        QStringList inFile;
        for (const CalibrationRecord &record : store().calibrations())
            inFile << record.name;
        ASSERT_EQ(inFile, names);
        ASSERT_EQ(chosenInFile(), chosen);
    }
    other.process.closeWriteChannel();
    EXPECT_TRUE(other.ends());
}

// A copy of the program killed at any moment of its writes leaves at most
// the new file it was writing and its lock beside the settings file, which
// itself is whole; the next write takes both over and leaves nothing.
TEST_F(Settings, AWriteKilledAtAnyMomentLeavesAtMostOneFileThatTheNextWriteTakesOver)
{
    // A large file, so that the writes take a while.
    QByteArray large = "[draw]\nTextSize=20\n[filler]\n";
    for (int i = 0; i < 20000; ++i)
        large += "key" + QByteArray::number(i) + "=" + QByteArray(20, 'v') + "\n";
    writeFile("config.ini", large);
    QStringList told;
    store().setWriteFailureHandler([&told](const SettingsWriteFailure &failure) { told << failure.cause; });
    std::mt19937 random(20261213);
    int leftBehind = 0;
    for (int kill = 0; kill < 100 && leftBehind < 3; ++kill) {
        SCOPED_TRACE(kill);
        {
            SettingsWriter other(dir.path(), {"forever"});
            ASSERT_TRUE(other.says("up"));
            // Killed once a new file shows beside the settings file (in the
            // middle of a write), or at a moment drawn at random (taking the
            // lock, letting it go, between writes).
            QElapsedTimer looking;
            looking.start();
            if (kill % 2 == 1)
                QThread::usleep(random() % 20000);
            while (kill % 2 == 0 && entriesOf(dir.path()).filter(QRegularExpression("^\\.config\\.ini")).isEmpty()
                   && looking.elapsed() < 20000)
                QThread::usleep(50);
            ::kill(pid_t(other.process.processId()), SIGKILL);
            ASSERT_TRUE(other.process.waitForFinished());
        }
        QStringList extra = entriesOf(dir.path());
        extra.removeOne("config.ini");
        extra.removeOne("config.ini.lock");
        EXPECT_TRUE(extra.isEmpty() || extra == QStringList({".config.ini.new"})) << extra.join(" ").toStdString();
        leftBehind += extra.size();
        // Killed before it wrote its lock file, the copy left it empty: that
        // is taken over once it is older than the bound.
        if (QFile::exists(ini("config.ini.lock")) && bytesOf(ini("config.ini.lock")).isEmpty()) {
            ASSERT_TRUE(age(ini("config.ini.lock"), kStaleLockMs + 1000));
        }
        EXPECT_EQ(store().loadDraw().value(TextSize).toInt(), 20);
        EXPECT_TRUE(store().unusableFiles().isEmpty());
        // Whatever the killed copy left, its lock holds no write back.
        store().setDrawValue(FloatNum, kill % 5);
        EXPECT_TRUE(told.isEmpty()) << told.join(", ").toStdString();
        EXPECT_EQ(store().loadDraw().value(FloatNum).toInt(), kill % 5);
    }
    store().setWriteFailureHandler({});
    EXPECT_GE(leftBehind, 3);
    store().setDrawValue(PrefixData, "after");
    EXPECT_EQ(entriesOf(dir.path()), QStringList({"config.ini"}));
    EXPECT_EQ(store().loadDraw().value(PrefixData).toString(), "after");
}

// A lock a writer lives behind is never taken from it before QSettings' own
// writer would take it: not while it holds it, however long, and not in the
// moments QSettings' writer shows no flock (its lock file made and not yet
// filled, or closed and not yet removed), also when it held the lock past
// the bound and is then held up letting go, and removes whatever is at its
// path. Changes meanwhile, this program's and those of a QSettings writer
// that comes behind it, are kept and stored beside what that writer wrote.
// A change waits a quarter second for the lock and the close longer, looking
// again at growing intervals, so that a writer waiting beside it gets its turn.
TEST_F(Settings, ALockIsKeptWhileItsWriterLivesHeldUpAtAnyStep)
{
    QStringList told;
    store().setWriteFailureHandler([&told](const SettingsWriteFailure &failure) { told << failure.cause; });
    const QString lock = ini("config.ini.lock");
    const auto lockAgeMs = [&] {
        struct stat info {};
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return ::stat(QFile::encodeName(lock).constData(), &info) != 0
                   ? -1
                   : qint64(now.tv_sec - info.st_mtim.tv_sec) * 1000 + (now.tv_nsec - info.st_mtim.tv_nsec) / 1000000;
    };
    const auto stored = [&](const QByteArray &key) { return bytesOf(ini("config.ini")).contains(key); };
    writeFile("config.ini", "[draw]\nTextSize=20\n");
    {
        SettingsWriter writer(dir.path(), {"steps", "config.ini"});
        std::unique_ptr<SettingsWriter> behind;
        int step = 0;
        // Each hold-up lasts until the lock is that old: 2 s after it was
        // made, past the bound holding it, and 2 s more letting it go.
        for (const auto &[word, heldUpToMs] : {std::pair<const char *, int>{"made", 2000},
                                               {"locked", kStaleLockMs + 500},
                                               {"closed", kStaleLockMs + 2500}}) {
            SCOPED_TRACE(word);
            ASSERT_TRUE(writer.says(word)) << writer.said.toStdString();
            const ino_t writers = inodeOf(lock);
            // Held up there: the change made while the lock was empty is
            // told once its retry finds the writer's name in it.
            EXPECT_TRUE(waitFor([&] {
                return (lockAgeMs() >= heldUpToMs && (step != 1 || !told.isEmpty())) || inodeOf(lock) != writers;
            }));
            store().setDrawValue(RingDistance1 + step, step + 1);
            ++step;
            EXPECT_FALSE(stored("Distance"));
            EXPECT_EQ(inodeOf(lock), writers);
            // A QSettings writer comes while it lets go, and waits for it.
            if (step == 3) {
                behind = std::make_unique<SettingsWriter>(dir.path(), QStringList{"hold", "config.ini", "behind"});
                ASSERT_TRUE(behind->says("up"));
            }
            writer.process.write("\n");
        }
        EXPECT_TRUE(writer.says("mine")) << writer.said.toStdString();
        ASSERT_TRUE(behind->says("held")) << behind->said.toStdString();
        store().setDrawValue(LineDistance2, 4);
        EXPECT_FALSE(stored("LineDistance2=4"));
        behind->process.write("0\n");
        EXPECT_TRUE(behind->says("mine")) << behind->said.toStdString();
    }
    told.removeDuplicates();
    EXPECT_EQ(told, QStringList({"another program is writing it"}));
    told.clear();
    store().storeKeptAtExit();
    const QByteArray all = bytesOf(ini("config.ini"));
    for (const char *key : {"done=true", "behind=true", "TextSize=20", "RingDistance1=1", "RingDistance2=2",
                            "LineDistance1=3", "LineDistance2=4"})
        EXPECT_TRUE(all.contains(key)) << key << "\n" << all.toStdString();

    // Another copy holds the lock for `holdMs` once a write waits: whether
    // the write (a change, or the close's store of one the lock kept) stored
    // its value with no failure told, the copy's lock never taken from it.
    // The hold is timed on the monotonic clock both processes share: a try
    // in which a busy machine kept the copy from letting go within the
    // write's wait proves nothing and is made again.
    enum Outcome { Stored, NotStored, TooLate };
    const auto whileHeld = [&](int holdMs, int waitMs, bool atClose, const QString &value) {
        SettingsWriter holder(dir.path(), {"hold", "config.ini"});
        if (!holder.says("held"))
            return NotStored;
        if (atClose) {
            OpenCount looks(dir.path(), "config.ini.lock");
            store().setDrawValue(PrefixData, value);
            EXPECT_EQ(told, QStringList({"another program is writing it"}));
            EXPECT_FALSE(bytesOf(ini("config.ini")).contains("PrefixData=" + value.toUtf8()));
            // At 0, 0.1 and 0.25 s (a busy machine makes fewer looks, not more).
            EXPECT_LE(looks.count(), 3);
            told.clear();
        }
        holder.process.write(QByteArray::number(holdMs) + "\n");
        holder.process.waitForBytesWritten();
        QElapsedTimer clock;
        clock.start();
        const qint64 start = clock.msecsSinceReference();
        if (atClose)
            store().storeKeptAtExit();
        else
            store().setDrawValue(PrefixData, value);
        const bool stored = bytesOf(ini("config.ini")).contains("PrefixData=" + value.toUtf8()) && told.isEmpty();
        EXPECT_TRUE(holder.says("mine")) << holder.said.toStdString();
        const qint64 letGo = holder.said.mid(holder.said.indexOf("mine") + 4).trimmed().toLongLong();
        if (stored || letGo - start < waitMs - 20)
            return stored ? Stored : NotStored;
        // Told, and stored by a later write: as from the start.
        told.clear();
        store().storeKeptAtExit();
        return TooLate;
    };
    for (const auto &[holdMs, waitMs, atClose] : {std::tuple<int, int, bool>{100, 250, false}, {600, 1000, true}}) {
        SCOPED_TRACE(atClose ? "at the close" : "a change");
        Outcome outcome = TooLate;
        for (int attempt = 0; attempt < 5 && outcome == TooLate; ++attempt)
            outcome = whileHeld(holdMs, waitMs, atClose, QString("value-%1-%2").arg(holdMs).arg(attempt));
        EXPECT_EQ(outcome, Stored);
    }
    EXPECT_TRUE(told.isEmpty()) << told.join(", ").toStdString();
    store().setWriteFailureHandler({});
}

// The lock of a writer that is gone is taken over: at once when it names a
// process of this machine that has ended, this very process (which holds no
// lock it doesn't know of) or a running process of another program (a pid
// used again); an empty one (its writer killed while it took it) once it is
// older than the bound, also one dated ahead (the clock set back). A lock
// that names a running process of its own program stays that writer's until
// QSettings' own writer would take it. A change that met an empty lock is
// told nothing: the retry that comes as soon as the lock can be taken over,
// before its first interval when that is sooner, stores it; the close waits
// for that.
TEST_F(Settings, ALockLeftByAWriterThatIsGoneIsTakenOver)
{
    QStringList told;
    store().setWriteFailureHandler([&told](const SettingsWriteFailure &failure) { told << failure.cause; });
    const QString lock = ini("config.ini.lock");
    const auto stored = [&](const QByteArray &key) { return bytesOf(ini("config.ini")).contains(key); };
    // What QLockFile writes for this process; the same with the pid of
    // another process, and with the name of that process's program.
    QLockFile ours(ini("scratch.lock"));
    ASSERT_TRUE(ours.tryLock(0));
    const QByteArray thisProcess = bytesOf(ini("scratch.lock"));
    ours.unlock();
    const auto naming = [&](qint64 pid, const QByteArray &program) {
        QList<QByteArray> lines = thisProcess.split('\n');
        lines[0] = QByteArray::number(pid);
        if (!program.isEmpty())
            lines[1] = program;
        return lines.join('\n');
    };
    QProcess ended;
    ended.start("true", QStringList());
    ASSERT_TRUE(ended.waitForStarted());
    const qint64 endedPid = ended.processId();
    ASSERT_TRUE(ended.waitForFinished());
    SettingsWriter running(dir.path(), {"hold", "other.ini"});
    ASSERT_TRUE(running.says("held"));
    const qint64 runningPid = running.process.processId();

    int value = 0;
    for (const auto &[what, left] : {std::pair<const char *, QByteArray>{"ended", naming(endedPid, {})},
                                     {"this process", thisProcess},
                                     {"a pid used again", naming(runningPid, {})},
                                     {"empty, dated ahead", QByteArray()}}) {
        SCOPED_TRACE(what);
        writeFile("config.ini.lock", left);
        ASSERT_TRUE(age(lock, left.isEmpty() ? -3 * kStaleLockMs : 0));
        store().setDrawValue(PrefixData, QString("v%1").arg(++value));
        EXPECT_TRUE(stored("PrefixData=v" + QByteArray::number(value)));
        EXPECT_FALSE(QFile::exists(lock));
    }
    EXPECT_TRUE(told.isEmpty()) << told.join(", ").toStdString();

    // A running writer's lock, with no flock (closed and not yet removed).
    writeFile("config.ini.lock", naming(runningPid, "settings_writer"));
    ASSERT_TRUE(age(lock, kStaleLockMs + 1000));
    store().setDrawValue(FloatNum, 1);
    ASSERT_TRUE(age(lock, kWritersLockMs - 1000));
    store().setDrawValue(TextSize, 21);
    EXPECT_FALSE(stored("FloatNum") || stored("TextSize"));
    EXPECT_TRUE(QFile::exists(lock));
    EXPECT_EQ(told, QStringList({"another program is writing it"}));
    ASSERT_TRUE(age(lock, kWritersLockMs + 1000));
    store().setDrawValue(TextSize, 22);
    EXPECT_TRUE(stored("FloatNum=1") && stored("TextSize=22"));
    EXPECT_FALSE(QFile::exists(lock));
    told.clear();

    // An empty lock is waited for, and then taken over by the retry that
    // comes when it can be, with nothing told; when that is sooner than the
    // retry's first interval (1 s), that soon.
    writeFile("config.ini.lock", "");
    ASSERT_TRUE(age(lock, kStaleLockMs - 1500));
    store().setDrawValue(FloatNum, 2);
    EXPECT_FALSE(stored("FloatNum=2"));
    EXPECT_TRUE(QFile::exists(lock));
    EXPECT_TRUE(waitFor([&] { return stored("FloatNum=2"); }, 10000));
    writeFile("config.ini.lock", "");
    ASSERT_TRUE(age(lock, kStaleLockMs - 600));
    store().setDrawValue(FloatNum, 3);
    QElapsedTimer sinceTheChange;
    sinceTheChange.start();
    EXPECT_TRUE(waitFor([&] { return stored("FloatNum=3"); }, 10000));
    EXPECT_LT(sinceTheChange.elapsed(), 900);
    EXPECT_TRUE(told.isEmpty()) << told.join(", ").toStdString();

    // The close takes over one made just now.
    writeFile("config.ini.lock", "");
    store().setDrawValue(FloatNum, 4);
    EXPECT_FALSE(stored("FloatNum=4"));
    EXPECT_TRUE(store().storeKeptAtExit().isEmpty());
    EXPECT_TRUE(stored("FloatNum=4"));
    EXPECT_FALSE(QFile::exists(lock));
    EXPECT_TRUE(told.isEmpty()) << told.join(", ").toStdString();
    store().setWriteFailureHandler({});

    // A writer of this program held up inside its lock until that was taken
    // over (its lock file removed, another writer's made) writes nothing
    // when it goes on, and leaves the other writer's lock as it is.
    const IniWrite late = updateIniFile(ini("config.ini"), 0, [&](IniEntries &entries) {
        entries.set("draw/PrefixData", "late");
        QFile::remove(lock);
        writeFile("config.ini.lock", thisProcess);
    });
    EXPECT_EQ(late.result, IniWrite::Failed);
    EXPECT_EQ(late.cause, "another program is writing it");
    EXPECT_FALSE(stored("PrefixData=late"));
    EXPECT_EQ(bytesOf(lock), thisProcess);
    EXPECT_FALSE(QFile::exists(ini(".config.ini.new")));
}

TEST(SettingsTypes, EnumerationsAreRegisteredByName)
{
    registerSettingsMetaTypes();
    EXPECT_NE(QMetaType::type("KeyFunction"), 0);
    EXPECT_NE(QMetaType::type("MyLanguage"), 0);
    EXPECT_NE(QMetaType::type("ImgFormat"), 0);
    EXPECT_EQ(imgFormatExtension(ImgFormat::Tiff), ".tiff");
    EXPECT_EQ(imgFormatExtension(static_cast<ImgFormat>(9)), ".jpg");
}

namespace {

// What QSettings reads from `bytes`, through a file no QSettings object has
// seen before (its cache is keyed by path).
QMap<QString, QVariant> readByQt(const QString &folder, const QByteArray &bytes, bool *formatError = nullptr)
{
    static int files = 0;
    const QString path = folder + QString("/qt-%1.ini").arg(++files);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    file.close();
    QSettings settings(path, QSettings::IniFormat);
    QMap<QString, QVariant> values;
    for (const QString &key : settings.allKeys())
        values.insert(key, settings.value(key));
    if (formatError)
        *formatError = settings.status() == QSettings::FormatError;
    return values;
}

std::string described(const QMap<QString, QVariant> &values)
{
    QString text;
    QDebug(&text) << values;
    return text.toStdString();
}

QMap<QString, QVariant> asMap(const IniEntries &entries)
{
    QMap<QString, QVariant> values;
    for (const QString &key : entries.keys())
        values.insert(key, entries.value(key));
    return values;
}

} // namespace

// The settings files are read and written without QSettings, in its format:
// over generated keys and values (every escape, quoting, list and typed
// value the format has) and generated hand-edited text (blanks, comments,
// quotes, continued lines, odd sections, lines without "="), what this
// program writes reads the same through QSettings as what QSettings writes,
// and what it reads of any text is what QSettings reads, format error
// included.
TEST(IniFormat, ReadsAndWritesWhatQSettingsDoes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::mt19937 random(20261213);
    const auto pick = [&random](int count) { return int(random() % unsigned(count)); };
    const QStringList pieces = {"a", "Z", "7", " ", "\t", ";", ",", "=", "\"", "\\", "/", "%", "@", "@@", "[", "]",
                                "\n", "\r", QString(QChar(0)), "\x01", "\x7f", QString::fromUtf8("é"),
                                QString::fromUtf8("中文"), QString::fromUtf8("😀"), "x41", "0", "General"};
    const auto text = [&](int most) {
        QString result;
        for (int i = pick(most + 1); i > 0; --i)
            result += pieces.at(pick(pieces.size()));
        return result;
    };
    const auto value = [&]() -> QVariant {
        switch (pick(10)) {
        case 0: return int(random());
        case 1: return double(int(random())) / 1024.0;
        case 2: return pick(2) == 1;
        case 3: return QColor(pick(256), pick(256), pick(256), pick(256));
        case 4: return QPointF(pick(5000) / 8.0, -pick(5000) / 3.0);
        case 5: return QVariantMap{{text(3), text(3)}, {"tool", pick(30)}};
        case 6: {
            QStringList list;
            for (int i = pick(4); i > 0; --i)
                list << text(4);
            return list;
        }
        case 7: return text(6).toLatin1();
        default: return text(8);
        }
    };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        IniEntries entries;
        QTemporaryDir qtDir;
        QSettings byQt(qtDir.path() + "/written.ini", QSettings::IniFormat);
        for (int i = pick(12); i >= 0; --i) {
            QString key = text(3).remove('/') + "k";
            if (pick(4) > 0)
                key = (pick(5) == 0 ? "General" : text(2).remove('/') + "g") + "/" + key;
            if (pick(4) == 0)
                key = "list/" + QString::number(pick(3) + 1) + "/" + key;
            const QVariant written = value();
            entries.set(key, written);
            byQt.setValue(key, written);
        }
        byQt.sync();
        QFile qtFile(byQt.fileName());
        ASSERT_TRUE(qtFile.open(QIODevice::ReadOnly));
        const QByteArray qtBytes = qtFile.readAll();
        const QByteArray ours = formatIni(entries);
        EXPECT_EQ(described(readByQt(dir.path(), ours)), described(readByQt(dir.path(), qtBytes)))
            << ours.toStdString();
        IniEntries parsed;
        ASSERT_TRUE(parseIni(qtBytes, &parsed)) << qtBytes.toStdString();
        EXPECT_EQ(described(asMap(parsed)), described(readByQt(dir.path(), qtBytes))) << qtBytes.toStdString();
    }
    const QByteArrayList lines = {"[draw]", "[ %General ]", "[general]", "[a%20b\\c]", "[broken", "key=value",
                                  "  spaced key  =  spaced value  ", "quoted=\" a, b \" , c", "list=a,b,,c",
                                  "escaped=\\x4e2d\\0\\t\\\"x\\\\", "cont=first\\\nsecond", "; comment",
                                  "# not a comment", "nothing here", "x=1 ; tail", "crlf=1\r", "q=\"open, ended",
                                  "@at=@@x", "v=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)", "size=3", "p=@Point(1 2)",
                                  "e=", "u=%U4E2D", "\xef\xbb\xbf" "bom=\xc3\xa9"};
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        QByteArray typed;
        for (int i = pick(8); i >= 0; --i)
            typed += lines.at(pick(lines.size())) + (pick(6) == 0 ? "\r\n" : "\n");
        // A byte order mark at the very start is read as a mark, where
        // QSettings keeps it in the first key (a hand-edited file's case
        // above); anywhere else both read it as three characters of a key.
        if (typed.startsWith("\xef\xbb\xbf"))
            typed.prepend(' ');
        bool formatError = false;
        const QMap<QString, QVariant> qt = readByQt(dir.path(), typed, &formatError);
        IniEntries parsed;
        EXPECT_EQ(parseIni(typed, &parsed), !formatError) << typed.toStdString();
        EXPECT_EQ(described(asMap(parsed)), described(qt)) << typed.toStdString();
    }
}
