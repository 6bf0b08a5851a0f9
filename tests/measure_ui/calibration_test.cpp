// Calibrations: the list box with delete buttons, the calibration dialog, and
// the measuring tool panel making, choosing and deleting calibrations across
// restarts.
#include "calibration_combo_box.h"
#include "calibration_widget.h"
#include "measure_widget.h"
#include "panel_test_support.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include <memory>

namespace {

// Returns the delete button of the widget set on that row of the popup list, or null when the
// row's widget is not a ComboItem, so callers can assert on it before clicking.
QPushButton *deleteButtonOf(ComboBox &box, int row)
{
    auto *item = qobject_cast<ComboItem *>(box.comboView()->itemWidget(box.comboView()->item(row)));
    return item ? item->deleteButton() : nullptr;
}

// Builds a stored calibration without the dialog. Here real is micrometres per pixel:
// record("ruler", 1, "mm", 5) matches 1 mm over 200 pixels, 1000 / 200 = 5.
CalibrationRecord record(const QString &name, double length, const QString &unit, double real)
{
    CalibrationRecord r;
    r.name = name;
    r.length = length;
    r.unit = unit;
    r.real = real;
    return r;
}

}  // namespace

TEST(CalibrationListBox, FirstRowIsAnnouncedWithItsDataInPlace)
{
    ComboBox box;
    QList<double> seen;
    // Connected before any row exists, so it catches the change to index 0 that the first row
    // causes. The handler reads the row's data at that moment, so getting 2.5 shows the data was
    // set before the index changed.
    QObject::connect(&box, QOverload<int>::of(&QComboBox::currentIndexChanged), [&](int index) {
        seen << box.itemData(index, Qt::UserRole).toDouble();
    });
    box.addRow("ruler, 100um", 2.5, "a");
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), 2.5);
    EXPECT_EQ(box.currentIndex(), 0);
    // Counts the signals so far. A second row leaves the current index at 0, so the count must
    // stay the same.
    const int before = seen.size();
    box.addRow("grid, 1mm", 4.0, "b");
    EXPECT_EQ(seen.size(), before);  // a second row is not announced
    EXPECT_EQ(box.comboView()->item(1)->toolTip(), "grid, 1mm");
}

// Rows 0 and 1 share their text. Deleting row 1 must remove the one holding 2.0 and "b", not the
// first row with the same text.
TEST(CalibrationListBox, RowsWithTheSameTextGoOneAtATime)
{
    ComboBox box;
    box.resize(200, 30);
    // Shown so that the popup really opens and the popup's visibility after a delete means
    // something.
    box.show();
    box.addRow("ruler, 100um", 1.0, "a");
    box.addRow("ruler, 100um", 2.0, "b");
    box.addRow("grid, 1mm", 3.0, "c");
    QSignalSpy removed(&box, &ComboBox::itemRemoved);
    box.showPopup();
    QPushButton *button = deleteButtonOf(box, 1);
    ASSERT_NE(button, nullptr);
    // A QPointer turns null when its object is destroyed, so the button's deletion can be checked
    // without touching a dangling pointer.
    QPointer<QPushButton> watch(button);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed.at(0).at(0).toString(), "ruler, 100um");
    EXPECT_EQ(removed.at(0).at(1).toString(), "b");
    ASSERT_EQ(box.count(), 2);
    EXPECT_EQ(box.itemData(0, Qt::UserRole).toDouble(), 1.0);
    EXPECT_EQ(box.itemData(1, Qt::UserRole).toDouble(), 3.0);
    EXPECT_FALSE(box.view()->isVisible());
    // The row widget whose button was clicked goes once the click is over.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Only the deferred deletes were flushed, so the widget went by a deferred delete, not during
    // its own click.
    EXPECT_TRUE(watch.isNull());

    // The rows moved up: each button still deletes its own row.
    box.showPopup();
    // The rows are now 1.0/"a" and 3.0/"c". Row 1 is the former row 2, so its button must report
    // "c", not the key of the row it was first built for.
    QTest::mouseClick(deleteButtonOf(box, 1), Qt::LeftButton);
    ASSERT_EQ(removed.size(), 2);
    EXPECT_EQ(removed.at(1).at(1).toString(), "c");
    box.showPopup();
    QTest::mouseClick(deleteButtonOf(box, 0), Qt::LeftButton);
    EXPECT_EQ(box.count(), 0);
    // With no row left there is no current row, which is -1.
    EXPECT_EQ(box.currentIndex(), -1);
}

TEST(CalibrationDialog, ScaleFollowsLengthAndUnit)
{
    // The dialog gets a drawn length of 200 pixels and no stored calibrations. 1 mm over 200
    // pixels gives 0.005 mm/pixel. Switching to um changes only the unit in the text, not the
    // number.
    CalibrationWidget dialog(200, {});
    auto *name = dialog.findChild<QLineEdit *>("lineEdit");
    auto *length = dialog.findChild<QLineEdit *>("lineEdit_2");
    auto *unit = dialog.findChild<QComboBox *>("comboBox");
    auto *pixelLabel = dialog.findChild<QLabel *>("label_6");
    auto *scale = dialog.findChild<QLabel *>("label_7");
    EXPECT_EQ(pixelLabel->text(), "200 pixel");
    EXPECT_EQ(unit->currentText(), "mm");
    name->setText("ruler");
    // keyClicks types through the field's input checks as a user would, where setText skips them.
    QTest::keyClicks(length, "1");
    EXPECT_EQ(scale->text(), "0.005 mm/pixel");
    unit->setCurrentText("um");
    EXPECT_EQ(scale->text(), "0.005 um/pixel");
    EXPECT_EQ(pixelLabel->text(), "200 pixel");
}

TEST(CalibrationDialog, TheRecordKeepsMicrometresPerPixelInEveryUnit)
{
    // 10 of the unit over 100 pixels. Multiplying where the unit needs a
    // division (or the reverse) by 1000 or 25.4 gives another number.
    const struct {
        const char *unit;
        double real;
    } cases[] = {{"um", 0.1}, {"mm", 100.0}, {"mil", 2.54}};
    for (const auto &c : cases) {
        CalibrationWidget dialog(100, {});
        dialog.findChild<QLineEdit *>("lineEdit")->setText("ruler");
        dialog.findChild<QLineEdit *>("lineEdit_2")->setText("10");
        dialog.findChild<QComboBox *>("comboBox")->setCurrentText(c.unit);
        // The dialog's OK button. With a name, a length and a usable pixel length it accepts.
        dialog.findChild<QPushButton *>("pushButton")->click();
        ASSERT_EQ(dialog.result(), QDialog::Accepted) << c.unit;
        const CalibrationRecord info = dialog.calibrationInfo();
        EXPECT_EQ(info.unit, c.unit);
        EXPECT_DOUBLE_EQ(info.length, 10.0) << c.unit;
        EXPECT_DOUBLE_EQ(info.real, c.real) << c.unit;
    }
}

// A decimal comma, typed in a German locale or from habit in an English
// one, is a decimal separator like the dot: it never vanishes, turning 1,5
// into 15.
TEST(CalibrationDialog, LengthsTakeDecimalsButNoSignsOrLetters)
{
    // Saves the default locale so the locales set in the loop do not leak into later tests. It is
    // restored after the loop.
    const QLocale before;
    for (const QLocale::Language language : {QLocale::English, QLocale::German}) {
        QLocale::setDefault(QLocale(language));
        // In both strings the leading minus and the trailing x are refused. Only the middle three
        // characters stay, "0.5" or "0,5", and both read as 0.5.
        for (const char *typed : {"-0.5x", "-0,5x"}) {
            CalibrationWidget dialog(200, {});
            auto *length = dialog.findChild<QLineEdit *>("lineEdit_2");
            QTest::keyClicks(length, typed);
            EXPECT_EQ(length->text(), QString(typed).mid(1, 3)) << typed;
            dialog.findChild<QLineEdit *>("lineEdit")->setText("half");
            EXPECT_DOUBLE_EQ(dialog.calibrationInfo().length, 0.5) << typed;
            EXPECT_DOUBLE_EQ(dialog.calibrationInfo().real, 2.5) << typed;  // 0.5 mm over 200 px
        }
    }
    QLocale::setDefault(before);
}

TEST(CalibrationDialog, IncompleteOrRepeatedEntriesStayOpen)
{
    // One calibration is already stored: ruler, 1 mm, 5 um per pixel.
    CalibrationWidget dialog(200, {record("ruler", 1, "mm", 5)});
    auto *name = dialog.findChild<QLineEdit *>("lineEdit");
    auto *length = dialog.findChild<QLineEdit *>("lineEdit_2");
    auto *unit = dialog.findChild<QComboBox *>("comboBox");
    auto *error = dialog.findChild<QLabel *>("label_8");
    auto *ok = dialog.findChild<QPushButton *>("pushButton");
    dialog.show();
    EXPECT_FALSE(error->isVisible());

    name->setText("ruler");
    // A length of 0 counts as empty, so OK shows the error and the dialog is not accepted.
    length->setText("0");
    ok->click();
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "Calibration parameters cannot be empty");
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    // Now name, length and unit equal the stored entry, so OK reports a duplicate and the dialog
    // stays open.
    length->setText("1");
    ok->click();
    EXPECT_EQ(error->text(), "Calibration exist");
    EXPECT_TRUE(dialog.isVisible());

    name->setText("Ruler");  // differs in case: a new calibration
    ok->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    // Same name and length as the stored entry but in um. The duplicate check includes the unit,
    // so this one is accepted.
    CalibrationWidget other(200, {record("ruler", 1, "mm", 5)});
    other.findChild<QLineEdit *>("lineEdit")->setText("ruler");
    other.findChild<QLineEdit *>("lineEdit_2")->setText("1");
    other.findChild<QComboBox *>("comboBox")->setCurrentText("um");
    other.findChild<QPushButton *>("pushButton")->click();
    EXPECT_EQ(other.result(), QDialog::Accepted);
    (void)unit;
}

TEST(CalibrationDialog, AShapeWithoutLengthIsRefused)
{
    // Zero, negative and NaN pixel lengths: no scale is shown, OK is refused with an error, and
    // real stays 0.0 instead of a value computed from the bad length.
    for (double pixels : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN()}) {
        CalibrationWidget dialog(pixels, {});
        dialog.findChild<QLineEdit *>("lineEdit")->setText("ruler");
        dialog.findChild<QLineEdit *>("lineEdit_2")->setText("1");
        EXPECT_TRUE(dialog.findChild<QLabel *>("label_7")->text().isEmpty());
        dialog.findChild<QPushButton *>("pushButton")->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected) << pixels;
        EXPECT_FALSE(dialog.findChild<QLabel *>("label_8")->text().isEmpty());
        EXPECT_EQ(dialog.calibrationInfo().real, 0.0);
    }
}

namespace {

// Fills and accepts the calibration dialog when it comes.
std::unique_ptr<ModalAnswer<CalibrationWidget>> answerCalibration(const QString &name, const QString &length,
                                                                  const QString &unit)
{
    // Captures by value because the fill runs later, when the dialog opens, after this function's
    // parameters are gone. The unique_ptr keeps the answer alive until the caller checks it.
    return std::make_unique<ModalAnswer<CalibrationWidget>>([=](CalibrationWidget *dialog) {
        dialog->findChild<QLineEdit *>("lineEdit")->setText(name);
        dialog->findChild<QLineEdit *>("lineEdit_2")->setText(length);
        dialog->findChild<QComboBox *>("comboBox")->setCurrentText(unit);
        dialog->findChild<QPushButton *>("pushButton")->click();
    });
}

class PanelCalibration : public PanelTest
{
protected:
    // Finds the panel's calibration list by its object name. It is null if no such child exists.
    ComboBox *list(MeasureWidget &panel) { return panel.findChild<ComboBox *>("calibrate_comboBox"); }
};

}  // namespace

TEST_F(PanelCalibration, FirstStartChoosesNothingAndSendsNothing)
{
    MeasureWidget panel;
    QSignalSpy calibration(&panel, &MeasureWidget::calibrateChange);
    QSignalSpy unit(&panel, &MeasureWidget::signalUnitChange);
    // Nothing is stored yet, so loading chooses no row, emits neither signal, and the unit list
    // shows "pix".
    panel.loadSettings();
    EXPECT_EQ(list(panel)->count(), 0);
    EXPECT_EQ(list(panel)->currentIndex(), -1);
    EXPECT_TRUE(calibration.isEmpty());
    EXPECT_TRUE(unit.isEmpty());
    EXPECT_EQ(panel.findChild<QComboBox *>("unit_comboBox")->currentText(), "pix");
}

TEST_F(PanelCalibration, AcceptedCalibrationIsChosenStoredAndBackAfterARestart)
{
    {
        MeasureWidget panel;
        panel.loadSettings();
        QSignalSpy calibration(&panel, &MeasureWidget::calibrateChange);
        QSignalSpy mode(&panel, &MeasureWidget::signalSetDrawMode);
        // At the moment the value is sent, the store already holds the choice.
        QList<QVariant> storedIndexAtEmit;
        QObject::connect(&panel, &MeasureWidget::calibrateChange, [&] {
            // Setting key 1 is the stored Index, as the ignored-keys test below shows. It is read
            // while the signal is being emitted.
            storedIndexAtEmit << SettingsStore::instance().loadCalibrationSettings().value(1);
        });
        auto answer = answerCalibration("ruler", "0.5", "mm");
        // A line of 200 pixels was drawn. 0.5 mm = 500 um, and 500 / 200 = 2.5 um per pixel.
        panel.onCaliOver(200);
        ASSERT_TRUE(answer->answered());
        ASSERT_FALSE(calibration.isEmpty());
        EXPECT_DOUBLE_EQ(calibration.last().at(0).toDouble(), 2.5);
        EXPECT_EQ(storedIndexAtEmit.last().toInt(), 0);
        EXPECT_EQ(list(panel)->currentText(), "ruler, 0.5mm");
        ASSERT_EQ(mode.size(), 1);
        EXPECT_EQ(mode.at(0).at(0).value<DrawType>(), DrawType::Hand);
        // Entries in the file are numbered from 1, while the stored Index counts rows from 0.
        EXPECT_EQ(raw("calibration.ini", "calibrate/1/name").toString(), "ruler");
        EXPECT_EQ(raw("calibration.ini", "calibrate/1/real").toDouble(), 2.5);
        EXPECT_EQ(raw("calibration.ini", "settings/Index").toInt(), 0);
    }
    // A second panel on the same file must choose row 0 and send 2.5 exactly once.
    MeasureWidget again;
    QSignalSpy calibration(&again, &MeasureWidget::calibrateChange);
    again.loadSettings();
    ASSERT_EQ(list(again)->count(), 1);
    EXPECT_EQ(list(again)->currentIndex(), 0);
    ASSERT_EQ(calibration.size(), 1);
    EXPECT_DOUBLE_EQ(calibration.at(0).at(0).toDouble(), 2.5);
}

TEST_F(PanelCalibration, CancelledDialogAddsNothingButReleasesTheTool)
{
    MeasureWidget panel;
    panel.loadSettings();
    auto *lineTool = panel.findChild<QPushButton *>("drawLineCalibrate_btn");
    QSignalSpy mode(&panel, &MeasureWidget::signalSetDrawMode);
    // The line tool switches drawing to LCali. A cancelled dialog must still switch back to Hand,
    // which is the second mode signal.
    lineTool->click();
    ASSERT_EQ(mode.size(), 1);
    EXPECT_EQ(mode.at(0).at(0).value<DrawType>(), DrawType::LCali);
    ModalAnswer<CalibrationWidget> cancel([](CalibrationWidget *dialog) { dialog->reject(); });
    panel.onCaliOver(120);
    EXPECT_TRUE(cancel.answered());
    EXPECT_EQ(list(panel)->count(), 0);
    ASSERT_EQ(mode.size(), 2);
    EXPECT_EQ(mode.at(1).at(0).value<DrawType>(), DrawType::Hand);
    // Either no file was written or it holds no entries.
    EXPECT_FALSE(QFile::exists(ini("calibration.ini")) && raw("calibration.ini", "calibrate/size").toInt() > 0);
}

TEST_F(PanelCalibration, TwoCalibrationsWithTheSameTextStayTwoAndGoOneByOne)
{
    {
        MeasureWidget panel;
        panel.loadSettings();
        auto first = answerCalibration("ruler", "1", "mm");
        // 1 mm = 1000 um over 100 pixels is 10 um per pixel. The second one, 1 um over 100 pixels,
        // is 0.01.
        panel.onCaliOver(100);  // 10 um per pixel
        // The same name and length again, on another line: the dialog sees
        // the stored one and refuses; entered in "um" it is a second one.
        auto second = answerCalibration("ruler", "1", "um");
        panel.onCaliOver(100);
        ASSERT_EQ(list(panel)->count(), 2);
        // A copy with the same text, as an older version could have stored it.
        CalibrationRecord twin = record("ruler", 1, "mm", 20);
        // Written straight to the store, past the dialog's duplicate check. The open panel is not
        // reloaded, so the twin only appears after the restart.
        SettingsStore::instance().addCalibration(twin);
    }
    MeasureWidget panel;
    panel.loadSettings();
    ComboBox *box = list(panel);
    // Rows: 0 is "ruler, 1mm" (10), 1 is the um entry, 2 is the twin "ruler, 1mm" (20). Rows 0 and
    // 2 have the same text.
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->itemText(0), box->itemText(2));
    // Choosing a row stores its Index at once.
    box->setCurrentIndex(2);
    EXPECT_EQ(raw("calibration.ini", "settings/Index").toInt(), 2);
    // Another copy of the program chooses the second.
    QSettings(ini("calibration.ini"), QSettings::IniFormat).setValue("settings/Index", 1);
    QSignalSpy calibration(&panel, &MeasureWidget::calibrateChange);
    box->showPopup();
    // Deleting row 0 must drop stored entry 1, not the twin whose text is the same. The entry left
    // second in the store must be the twin with real 20.
    QTest::mouseClick(deleteButtonOf(*box, 0), Qt::LeftButton);
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->itemText(1), "ruler, 1mm");  // its twin stays
    const QList<CalibrationRecord> stored = SettingsStore::instance().calibrations();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].unit, "um");
    EXPECT_DOUBLE_EQ(stored[1].real, 20.0);
    // The other copy's choice moved up with its entry; this panel's row
    // moved up too, which is no new choice, and its value is sent.
    EXPECT_EQ(raw("calibration.ini", "settings/Index").toInt(), 0);
    ASSERT_FALSE(calibration.isEmpty());
    // The panel's row 2 moved to 1, the twin, so its 20 um per pixel is sent.
    EXPECT_DOUBLE_EQ(calibration.last().at(0).toDouble(), 20.0);
}

TEST_F(PanelCalibration, DeletingTheLastCalibrationSendsOneMicrometrePerPixel)
{
    SettingsStore::instance().addCalibration(record("ruler", 1, "mm", 5));
    MeasureWidget panel;
    panel.loadSettings();
    ComboBox *box = list(panel);
    // The single stored entry is chosen on load.
    ASSERT_EQ(box->currentIndex(), 0);
    QSignalSpy calibration(&panel, &MeasureWidget::calibrateChange);
    box->showPopup();
    QTest::mouseClick(deleteButtonOf(*box, 0), Qt::LeftButton);
    ASSERT_EQ(calibration.size(), 1);
    // With no calibration left the panel sends 1.0 and stores Index -1.
    EXPECT_DOUBLE_EQ(calibration.at(0).at(0).toDouble(), 1.0);
    EXPECT_EQ(raw("calibration.ini", "settings/Index").toInt(), -1);
    EXPECT_TRUE(SettingsStore::instance().calibrations().isEmpty());
}

// An Index or a unit that names nothing the panel has is damage: named,
// and the first row and "pix" are used, as with none stored.
TEST_F(PanelCalibration, AStoredIndexPastTheListIsNamedAndTheFirstRowChosen)
{
    SettingsStore::instance().addCalibration(record("ruler", 1, "mm", 5));
    // Key 1 (Index) is set to 1, past the only row 0; key 2 (Unit) is set to 9, past the unit
    // list.
    SettingsStore::instance().setCalibrationSetting(1, 1);
    SettingsStore::instance().setCalibrationSetting(2, 9);
    MeasureWidget panel;
    QSignalSpy calibration(&panel, &MeasureWidget::calibrateChange);
    QSignalSpy unit(&panel, &MeasureWidget::signalUnitChange);
    panel.loadSettings();
    EXPECT_EQ(list(panel)->currentText(), "ruler, 1mm");
    ASSERT_EQ(calibration.size(), 1);
    EXPECT_DOUBLE_EQ(calibration.at(0).at(0).toDouble(), 5.0);
    // The unit falls back to "pix", so no unit signal is sent.
    EXPECT_TRUE(unit.isEmpty());
    EXPECT_EQ(panel.findChild<QComboBox *>("unit_comboBox")->currentText(), "pix");
    const QList<IgnoredSettings> ignored = SettingsStore::instance().ignoredSettings();
    ASSERT_EQ(ignored.size(), 1);
    QStringList named = ignored.at(0).keys;
    // Sorted because the order in which the keys are named is not checked.
    named.sort();
    EXPECT_EQ(named, QStringList({"Index", "Unit"}));
    // Index 0 is that row: nothing to name.
    SettingsStore::instance().setCalibrationSetting(1, 0);
    SettingsStore::instance().setCalibrationSetting(2, 1);
    EXPECT_TRUE(SettingsStore::instance().ignoredSettings().isEmpty());
}

// "Index" counts the stored entries, a damaged one too, as every version
// reads it: the calibration chosen stays the one chosen.
TEST_F(PanelCalibration, TheStoredIndexCountsTheEntriesTheListLeavesOut)
{
    {
        QFile file(ini("calibration.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Entry 1 has a length that is not a number, so the list leaves it out and shows only B
        // and C. Index=1 counts every entry in the file from 0, so it still names B, which is row
        // 0 in the list.
        file.write("[calibrate]\nsize=3\n1\\name=A\n1\\length=abc\n1\\unit=mm\n1\\real=5\n"
                   "2\\name=B\n2\\length=1\n2\\unit=mm\n2\\real=2\n"
                   "3\\name=C\n3\\length=1\n3\\unit=mm\n3\\real=7\n[settings]\nIndex=1\n");
    }
    MeasureWidget panel;
    QSignalSpy calibration(&panel, &MeasureWidget::calibrateChange);
    panel.loadSettings();
    ComboBox *box = list(panel);
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->currentText(), "B, 1mm");
    ASSERT_EQ(calibration.size(), 1);
    // B's real of 2 is sent.
    EXPECT_DOUBLE_EQ(calibration.at(0).at(0).toDouble(), 2.0);

    box->setCurrentIndex(1);
    // Row 1, which is C, is entry 3 in the file, so the stored Index is 2, not 1.
    EXPECT_EQ(raw("calibration.ini", "settings/Index").toInt(), 2);
    // Deleting B moves C up a place in the file.
    box->showPopup();
    QTest::mouseClick(deleteButtonOf(*box, 0), Qt::LeftButton);
    EXPECT_EQ(box->currentText(), "C, 1mm");
    // After B goes, the file holds A and C. C is now entry 2, so its Index is 1 and it sits at
    // calibrate/2.
    EXPECT_EQ(raw("calibration.ini", "settings/Index").toInt(), 1);
    EXPECT_EQ(raw("calibration.ini", "calibrate/2/name").toString(), "C");
}

TEST_F(PanelCalibration, ACalibrationThatCannotBeWrittenIsReportedAndKeptForTheSession)
{
    MeasureWidget panel;
    panel.loadSettings();
    // A folder in place of the file: nothing can be written there.
    ASSERT_TRUE(QDir(dir.path()).mkdir("calibration.ini"));
    QSignalSpy calibration(&panel, &MeasureWidget::calibrateChange);
    auto answer = answerCalibration("ruler", "1", "mm");
    QString warning;
    // Records the warning's text and accepts the box so that onCaliOver can return.
    ModalAnswer<QMessageBox> report([&](QMessageBox *box) {
        warning = box->text();
        box->accept();
    });
    panel.onCaliOver(100);
    EXPECT_TRUE(report.answered());
    EXPECT_TRUE(warning.contains("could not be saved to " + ini("calibration.ini") + " (a folder has its name);"))
        << warning.toStdString();
    ASSERT_EQ(list(panel)->count(), 1);
    ASSERT_FALSE(calibration.isEmpty());
    // 1 mm = 1000 um over 100 pixels gives 10. It is sent even though it was not saved.
    EXPECT_DOUBLE_EQ(calibration.last().at(0).toDouble(), 10.0);
    // It never reached a file: it goes with its row, and nothing is said
    // of a file that never held it.
    ModalAnswer<QMessageBox> removal([](QMessageBox *box) { box->accept(); });
    list(panel)->showPopup();
    QTest::mouseClick(deleteButtonOf(*list(panel), 0), Qt::LeftButton);
    EXPECT_EQ(list(panel)->count(), 0);
    EXPECT_FALSE(removal.answered());
}

TEST_F(PanelCalibration, UnitRowIsStoredAndSentAsItsTextInEveryLanguage)
{
    MeasureWidget panel;
    panel.loadSettings();
    QSignalSpy unit(&panel, &MeasureWidget::signalUnitChange);
    QList<int> storedAtEmit;
    // Setting key 2 is the stored unit row. It is read while the signal is being emitted, to show
    // the store was updated first.
    QObject::connect(&panel, &MeasureWidget::signalUnitChange,
            [&] { storedAtEmit << SettingsStore::instance().loadCalibrationSettings().value(2).toInt(); });
    auto *units = panel.findChild<QComboBox *>("unit_comboBox");
    // Row 2 is sent as "mm" and stored as 2.
    units->setCurrentIndex(2);
    {
        QTranslator chinese;
        // Asserted so the later checks really run under the translation rather than passing with
        // untranslated texts.
        ASSERT_TRUE(chinese.load(":/Language/language_cn.qm"));
        QCoreApplication::installTranslator(&chinese);
        panel.retranslate();
        const QString accuracy = panel.findChild<QLabel *>("label")->text();
        // Chosen while the translation is installed. The signal must still carry "um", not the
        // translated text.
        units->setCurrentIndex(1);
        QCoreApplication::removeTranslator(&chinese);
        panel.retranslate();
        // The label captured earlier matches the translation, which shows retranslate applied the
        // installed translator.
        EXPECT_EQ(accuracy, chinese.translate("MeasureWidget", "Accuracy"));
    }
    ASSERT_EQ(unit.size(), 2);
    EXPECT_EQ(unit.at(0).at(0).toString(), "mm");
    EXPECT_EQ(unit.at(1).at(0).toString(), "um");
    // The store held each row index before its signal went out: 2 for "mm", then 1 for "um".
    EXPECT_EQ(storedAtEmit, QList<int>({2, 1}));

    MeasureWidget again;
    QSignalSpy restored(&again, &MeasureWidget::signalUnitChange);
    // The stored unit row 1 comes back after the restart and is sent as "um" exactly once.
    again.loadSettings();
    ASSERT_EQ(restored.size(), 1);
    EXPECT_EQ(restored.at(0).at(0).toString(), "um");
}
