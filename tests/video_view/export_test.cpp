// CSV export and the table text of a shape.
#include "measure_export.h"
#include "test_support.h"

#include <QFile>
#include <QMap>
#include <gtest/gtest.h>

namespace {

// Reads a reference file from the test data folder; a failed open is recorded as a non-fatal
// failure naming the file.
QByteArray golden(const char *name)
{
    QFile file(QStringLiteral(VIDEO_VIEW_DATA "/") + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Gives the i-th key from measureColumnKeys the column kFirstValueColumn + i, so the column order
// follows the key list.
QMap<QString, int> englishColumns()
{
    QMap<QString, int> columns;
    const QStringList keys = measureColumnKeys();
    for (int i = 0; i < keys.size(); ++i)
        columns.insert(keys[i], kFirstValueColumn + i);
    return columns;
}

}  // namespace

TEST(MeasureCsv, MatchesGoldenFile)
{
    const QList<MeasurementRecord> records = {
        {1, "Line", "[1] Len = 120.50um"},
        {2, "Rect", "[2] Wid = 10.00pix\n[2] Hei = 5.00pix\n[2] CLen = 30.00pix\n[2] Area = 50.00pix²"},
        {4, "LText", "say \"hello\""},
        {5, "LText", "=HYPERLINK(\"http://example.invalid\")"},
        {6, "LText", "+1"},
        {7, "LText", "-2 mm"},
        {8, "LText", "@SUM(A1)"},
        {9, "LText", "测量 – 中文"},
        {0, "Cir", "R = 3.00pix"},
    };
    // The records cover quotes, leading formula signs and non-ASCII text, so the golden file pins
    // each escaping rule byte for byte.
    EXPECT_EQ(measurementCsv(records), golden("measurements.csv"));
}

TEST(MeasureCsv, EmptyListIsAnEmptyFile)
{
    EXPECT_TRUE(measurementCsv({}).isEmpty());
}

TEST(MeasureCsv, FieldRules)
{
    EXPECT_EQ(csvField("a\"b"), QByteArray("\"a\"\"b\""));
    // A leading formula sign gets an apostrophe inside the quotes; the tab case shows a leading
    // tab is treated the same.
    EXPECT_EQ(csvField("=1+1"), QByteArray("\"'=1+1\""));
    EXPECT_EQ(csvField("\t=1"), QByteArray("\"'\t=1\""));
    // A minus sign that isn't the first character needs no apostrophe.
    EXPECT_EQ(csvField("1-2"), QByteArray("\"1-2\""));
    // Line breaks inside a field are written as CRLF.
    EXPECT_EQ(csvField("a\nb"), QByteArray("\"a\r\nb\""));
    EXPECT_EQ(csvField(""), QByteArray("\"\""));
}

TEST(MeasureCsv, WritesWholeFileOrReportsFailure)
{
    QString error;
    const QString path = testHomeFolder() + "/export.csv";
    ASSERT_TRUE(writeMeasurementCsv({{1, "Line", "[1] Len = 1pix"}}, path, &error));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("1,\"Line\""));
    // The parent folder doesn't exist, so the write must fail and fill in the error text.
    EXPECT_FALSE(writeMeasurementCsv({}, testHomeFolder() + "/no/such/folder/x.csv", &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(MeasureTableText, ValuesSpreadOverColumnsByKey)
{
    const MeasurementRow row =
        measurementRow("Rect\n[2] Wid = 10pix\n[2] Hei = 5pix\n[2] CLen = 30pix\n[2] Area = 50pix²", englishColumns());
    EXPECT_EQ(row.name, "Rect");
    EXPECT_EQ(row.values[8], "10pix");
    EXPECT_EQ(row.values[9], "5pix");
    EXPECT_EQ(row.values[4], "30pix");
    EXPECT_EQ(row.values[5], "50pix²");
    // Columns with no matching line stay marked empty.
    for (int column : {2, 3, 6, 7, 10})
        EXPECT_FALSE(row.hasValue[column]) << column;
}

TEST(MeasureTableText, LinesWithoutValueFillNothingAndExtraEqualsStops)
{
    // Only "R = 2 = 3" gives a value, and the text after its second equals sign is dropped,
    // leaving "2"; the prose line and the blank lines fill nothing.
    const MeasurementRow row = measurementRow("Cir\nthree points make no circle\nR = 2 = 3\n\n", englishColumns());
    EXPECT_EQ(row.values[10], "2");
    int filled = 0;
    for (bool has : row.hasValue)
        filled += has;
    EXPECT_EQ(filled, 1);
}

TEST(MeasureTableText, ShapeNamesWithoutTranslationStay)
{
    EXPECT_EQ(translateShapeNames("HLine\nAngle = 3"), "HLine\nAngle = 3");
}
