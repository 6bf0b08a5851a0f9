/*
 * Builds the measurement side panel: buttons that switch the drawing tool, seven shortcut buttons
 * bound to tool names, controls for line and text properties, a unit list and a calibration list.
 * Each choice is sent to the views by a signal and, unless restoring_ is set, written to
 * SettingsStore. loadSettings sets restoring_ while it selects stored values, so the views learn
 * them but nothing is written back. Shortcut bindings live in commonTools_, keyed by button and
 * saved by object name, and calibrations_ holds the records behind the calibration rows by id. The
 * constructor fills the lists with signals blocked; stored choices are picked only by
 * loadSettings.
 */
#include "measure_widget.h"

#include "calibration_combo_box.h"
#include "calibration_widget.h"
#include "common_tool_set_dialog.h"
#include "line_width_combobox.h"
#include "offered_lists.h"
#include "swatch.h"
#include "ui_measurewidget.h"

#include <QColorDialog>
#include <QMessageBox>
#include <QTabBar>

#include <algorithm>
#include <cmath>

namespace {

// One drawing tool. name is both the tool button's object name without "_btn" and the icon file
// name, and toolTip is marked for translation in the MeasureWidget context so tr can translate it
// when it is used.
struct Tool {
    const char *name;
    DrawType type;
    const char *toolTip;
};

const Tool kTools[] = {
    {"drawLine", DrawType::Line, QT_TRANSLATE_NOOP("MeasureWidget", "Line")},
    {"drawHLine", DrawType::HLine, QT_TRANSLATE_NOOP("MeasureWidget", "HLine")},
    {"drawVLine", DrawType::VLine, QT_TRANSLATE_NOOP("MeasureWidget", "VLine")},
    {"drawPar", DrawType::Par, QT_TRANSLATE_NOOP("MeasureWidget", "ParLine")},
    {"drawVer", DrawType::Ver, QT_TRANSLATE_NOOP("MeasureWidget", "VerLine")},
    {"drawTwoCircle", DrawType::TCir, QT_TRANSLATE_NOOP("MeasureWidget", "TwoCircle")},
    {"drawLineCircle", DrawType::LCir, QT_TRANSLATE_NOOP("MeasureWidget", "LineCircle")},
    {"drawRect", DrawType::Rect, QT_TRANSLATE_NOOP("MeasureWidget", "Rect")},
    {"drawPoly", DrawType::Poly, QT_TRANSLATE_NOOP("MeasureWidget", "Poly")},
    {"drawCircle", DrawType::Cir, QT_TRANSLATE_NOOP("MeasureWidget", "Circle")},
    {"drawArc", DrawType::Arc, QT_TRANSLATE_NOOP("MeasureWidget", "Arc")},
    {"drawAng", DrawType::Ang, QT_TRANSLATE_NOOP("MeasureWidget", "Ang")},
    {"drawThreeAng", DrawType::ThreeAng, QT_TRANSLATE_NOOP("MeasureWidget", "Angle")},
};

// Linear search by name; an empty or unknown name gives nullptr.
const Tool *findTool(const QString &name)
{
    for (const Tool &tool : kTools)
        if (name == QLatin1String(tool.name))
            return &tool;
    return nullptr;
}

QIcon toolIcon(const QString &name)
{
    // E.g. "drawRect" gives ":/pic/drawRect.png" from the resources.
    return QIcon(QStringLiteral(":/pic/%1.png").arg(name));
}

}  // namespace

MeasureWidget::MeasureWidget(QWidget *parent) : QWidget(parent), ui(new Ui::MeasureWidget)
{
    ui->setupUi(this);
    // The settings and clear buttons start hidden; clear_btn stays in use through
    // slotClearDrawType.
    ui->measureSetBtn_btn->hide();
    setAutoFillBackground(true);

    ui->clear_btn->hide();
    // The flag property groups widgets by role, with one value for titles, one for combo boxes and
    // one for the edge button.
    for (QWidget *title : {ui->mode_lab, ui->drawCommonTool_lab, ui->calibrationTool_lab, ui->measureResult_lab,
                           ui->measureTool_lab, ui->line_lab, ui->font_lab})
        title->setProperty("flag", QStringLiteral("Title"));
    for (QWidget *box : std::initializer_list<QWidget *>{ui->calibrate_comboBox, ui->unit_comboBox, ui->lineSize_comboBox,
                                                         ui->fontSize_comboBox, ui->font_comboBox,
                                                         ui->lineStylePic_comboBox})
        box->setProperty("flag", QStringLiteral("Combox"));
    ui->edge_btn->setProperty("flag", QStringLiteral("LinearGradient"));
    ui->lineStylePic_comboBox->setStyleSheet(QStringLiteral("background-color:rgb(79,86,96);border: none;"));

    connect(ui->lineStylePic_comboBox, &QLineWidthCombobox::SelectedItemChanged, this,
            &MeasureWidget::onLineStylePic_Cbox_IndexChanged);

    // Same order as the defaults below and as applyCommonTools, so index i always names the same
    // button.
    QPushButton *const shortcuts[] = {ui->drawCommonBtn1_btn, ui->drawCommonBtn2_btn, ui->drawCommonBtn3_btn,
                                      ui->drawCommonBtn4_btn, ui->drawCommonBtn5_btn, ui->drawCommonBtn6_btn,
                                      ui->drawCommonBtn7_btn};
    const QVariantMap stored = SettingsStore::instance().loadCommonTools();
    // With nothing stored, the buttons are bound by position to the seven default tool names.
    if (stored.isEmpty()) {
        // The form's icons already show these tools.
        const char *const defaults[] = {"drawRect", "drawLineCircle", "drawCircle", "drawLine",
                                        "drawVer",  "drawPar",        "drawThreeAng"};
        for (int i = 0; i < 7; ++i)
            commonTools_.insert(shortcuts[i], QString::fromLatin1(defaults[i]));
    } else {
        // Otherwise only buttons whose object name is stored get a binding. An empty tool name
        // hides its button, and a button missing from the store keeps its form icon but has no
        // binding and no tooltip.
        for (QPushButton *button : ui->commonTool_wid->findChildren<QPushButton *>()) {
            if (!stored.contains(button->objectName()))
                continue;
            const QString tool = stored.value(button->objectName()).toString();
            commonTools_.insert(button, tool);
            if (tool.isEmpty())
                button->hide();
            else
                button->setIcon(toolIcon(tool));
        }
    }

    addOfferedPenStyles(ui->lineStylePic_comboBox);
    addOfferedNumbers(ui->lineSize_comboBox, kOfferedPenWidths);
    // All offered widths show at once, without scrolling.
    ui->lineSize_comboBox->setMaxVisibleItems(kOfferedPenWidths.count());
    addOfferedNumbers(ui->fontSize_comboBox, kOfferedFontSizes);
    setOfferedRange(ui->floatNum_spbox, kOfferedDecimals);
    {
        // Blocked so adding the first unit does not fire on_unit_comboBox_currentIndexChanged and
        // store it.
        const QSignalBlocker blocker(ui->unit_comboBox);
        for (const char *unit : kLengthUnits)
            ui->unit_comboBox->addItem(QString::fromLatin1(unit));
    }

    // Signals are off while rows are added, since addCalibration selects each new row; the list is
    // then left with nothing chosen until loadSettings picks the stored choice.
    ui->calibrate_comboBox->blockSignals(true);
    for (const CalibrationRecord &record : SettingsStore::instance().calibrations())
        addCalibration(record, false);
    ui->calibrate_comboBox->setCurrentIndex(-1);
    ui->calibrate_comboBox->blockSignals(false);

    refreshCommonToolTips();
    // Removing a row through the list also drops its record and asks the store to drop its entry.
    connect(ui->calibrate_comboBox, &ComboBox::itemRemoved, this, &MeasureWidget::removeCalibrateData);
}

MeasureWidget::~MeasureWidget()
{
    delete ui;
}

void MeasureWidget::loadSettings()
{
    // restoring_ stays set until the end, so the change slots fired by the selections below reach
    // the views but write nothing back.
    restoring_ = true;
    const QMap<int, QVariant> calibration = SettingsStore::instance().loadCalibrationSettings();
    // "Index" counts the stored entries, also those the list leaves out;
    // with none stored (or one past the stored entries) the first row is
    // chosen, and a damaged entry chosen leaves none chosen.
    ComboBox *list = ui->calibrate_comboBox;
    if (calibration.contains(1)) {
        // Key 1 holds a position in calibrationIds; e.g. 2 picks the third stored id, which is
        // then looked up in the list by key. An out-of-range position gives an empty id and no
        // row.
        const QString chosen = SettingsStore::instance().calibrationIds().value(calibration.value(1).toInt());
        list->setCurrentIndex(chosen.isEmpty() ? -1 : list->findData(chosen, ComboBox::KeyRole));
    } else {
        list->setCurrentIndex(0);
    }
    // Remembered so storeCalibrationChoice can tell a real new choice from the restored one.
    storedChoice_ = list->currentIndex() < 0 ? QString() : list->currentData(ComboBox::KeyRole).toString();
    // The store leaves out a unit the list does not offer: "pix" stays.
    if (calibration.contains(2))
        ui->unit_comboBox->setCurrentIndex(calibration.value(2).toInt());

    const QMap<int, QVariant> draw = SettingsStore::instance().loadDraw();
    ui->lineColor_tBtn->setStyleSheet(swatchStyleSheet(storedColor(draw.value(LineColor))));
    ui->lineStylePic_comboBox->setCurrentStyle(static_cast<Qt::PenStyle>(draw.value(LineStyle).toInt()));
    // The store hands on only widths and sizes the lists offer.
    ui->lineSize_comboBox->setCurrentIndex(draw.value(LineWidth).toInt() - kOfferedPenWidths.first);
    ui->fontColor_tBtn->setStyleSheet(swatchStyleSheet(storedColor(draw.value(TextColor))));
    // Matched by text, so a size the list lacks leaves the list as it was.
    ui->fontSize_comboBox->setCurrentText(QString::number(draw.value(TextSize).toInt()));
    // Without a stored font, the list keeps its own.
    if (draw.contains(TextFont))
        ui->font_comboBox->setCurrentFont(QFont(draw.value(TextFont).toString()));
    ui->antialiasing_checkBox->setChecked(draw.value(Antialiasing).toBool());
    ui->floatNum_spbox->setValue(draw.value(FloatNum).toInt());
    restoring_ = false;
}

// ---------------------------------------------------------------- draw buttons

void MeasureWidget::on_drawLine_btn_clicked() { emit signalSetDrawMode(DrawType::Line); }
void MeasureWidget::on_drawHLine_btn_clicked() { emit signalSetDrawMode(DrawType::HLine); }
void MeasureWidget::on_drawVLine_btn_clicked() { emit signalSetDrawMode(DrawType::VLine); }
void MeasureWidget::on_drawPar_btn_clicked() { emit signalSetDrawMode(DrawType::Par); }
void MeasureWidget::on_drawVer_btn_clicked() { emit signalSetDrawMode(DrawType::Ver); }
void MeasureWidget::on_drawTwoCircle_btn_clicked() { emit signalSetDrawMode(DrawType::TCir); }
void MeasureWidget::on_drawLineCircle_btn_clicked() { emit signalSetDrawMode(DrawType::LCir); }
void MeasureWidget::on_drawRect_btn_clicked() { emit signalSetDrawMode(DrawType::Rect); }
void MeasureWidget::on_drawPoly_btn_clicked() { emit signalSetDrawMode(DrawType::Poly); }
void MeasureWidget::on_drawCircle_btn_clicked() { emit signalSetDrawMode(DrawType::Cir); }
void MeasureWidget::on_drawArc_btn_clicked() { emit signalSetDrawMode(DrawType::Arc); }
void MeasureWidget::on_drawAng_btn_clicked() { emit signalSetDrawMode(DrawType::Ang); }
void MeasureWidget::on_drawThreeAng_btn_clicked() { emit signalSetDrawMode(DrawType::ThreeAng); }

void MeasureWidget::on_drawLineCalibrate_btn_clicked()
{
    // Only a press that leaves the button checked starts calibration; unchecking emits nothing,
    // and onCaliOver unchecks both buttons when done.
    if (ui->drawLineCalibrate_btn->isChecked())
        emit signalSetDrawMode(DrawType::LCali);
}

void MeasureWidget::on_drawCircleCalibrate_btn_clicked()
{
    if (ui->drawCircleCalibrate_btn->isChecked())
        emit signalSetDrawMode(DrawType::CCali);
}

void MeasureWidget::on_exportCSV_btn_clicked()
{
    emit signalExportData();
}

void MeasureWidget::on_edge_btn_clicked(bool checked)
{
    // The check is set explicitly so the button shows the state even when the slot is called
    // directly rather than by a click.
    ui->edge_btn->setChecked(checked);
    emit signalEdgeEnable(checked);
}

void MeasureWidget::slotClearDrawType()
{
    // The hidden member of the exclusive group takes the check.
    ui->clear_btn->setChecked(true);
}

// ---------------------------------------------------------------- shortcut buttons

void MeasureWidget::useCommonTool(QPushButton *button)
{
    // The bound name plus "_btn" names a tool button; e.g. "drawRect" finds drawRect_btn, whose
    // click runs its slot and emits the draw mode. An empty or unknown binding finds nothing and
    // emits nothing.
    const QString target = commonTools_.value(button) + QStringLiteral("_btn");
    for (QPushButton *tool : ui->measureTool_wid->findChildren<QPushButton *>()) {
        if (tool->objectName() == target) {
            // Clicked and then unchecked, so the tool takes effect while its own button does not
            // look selected.
            tool->click();
            tool->setChecked(false);
            break;
        }
    }
    // Takes the group's check from the tool button; button 1 is not
    // checkable, so after it the tool button stays pressed instead.
    button->setChecked(true);
}

void MeasureWidget::on_drawCommonBtn1_btn_clicked() { useCommonTool(ui->drawCommonBtn1_btn); }
void MeasureWidget::on_drawCommonBtn2_btn_clicked() { useCommonTool(ui->drawCommonBtn2_btn); }
void MeasureWidget::on_drawCommonBtn3_btn_clicked() { useCommonTool(ui->drawCommonBtn3_btn); }
void MeasureWidget::on_drawCommonBtn4_btn_clicked() { useCommonTool(ui->drawCommonBtn4_btn); }
void MeasureWidget::on_drawCommonBtn5_btn_clicked() { useCommonTool(ui->drawCommonBtn5_btn); }
void MeasureWidget::on_drawCommonBtn6_btn_clicked() { useCommonTool(ui->drawCommonBtn6_btn); }
void MeasureWidget::on_drawCommonBtn7_btn_clicked() { useCommonTool(ui->drawCommonBtn7_btn); }

void MeasureWidget::on_commonSetBtn_btn_clicked()
{
    // applyCommonTools stays connected while the dialog lives, so it may run while exec waits.
    CommonToolSetDialog dialog;
    connect(&dialog, &CommonToolSetDialog::sendCommonBtn, this, &MeasureWidget::applyCommonTools);
    dialog.setCommonTools(commonTools_);
    dialog.exec();
    // After the dialog closes, every binding in commonTools_ is saved, changed or not, keyed by
    // object name so the constructor can find them again.
    refreshCommonToolTips();
    QVariantMap stored;
    for (auto it = commonTools_.cbegin(); it != commonTools_.cend(); ++it)
        stored.insert(it.key()->objectName(), it.value());
    SettingsStore::instance().saveCommonTools(stored);
}

void MeasureWidget::applyCommonTools(const QStringList &tools)
{
    QPushButton *const shortcuts[] = {ui->drawCommonBtn1_btn, ui->drawCommonBtn2_btn, ui->drawCommonBtn3_btn,
                                      ui->drawCommonBtn4_btn, ui->drawCommonBtn5_btn, ui->drawCommonBtn6_btn,
                                      ui->drawCommonBtn7_btn};
    // Tools go to buttons by position, and tools beyond seven are ignored. Buttons without a tool
    // get an empty binding and are hidden, which the constructor repeats on load; e.g. five tools
    // hide buttons 6 and 7.
    for (int i = 0; i < 7; ++i) {
        QPushButton *button = shortcuts[i];
        if (i < tools.size()) {
            commonTools_[button] = tools[i];
            button->setIcon(toolIcon(tools[i]));
            button->show();
        } else {
            commonTools_[button] = QString();
            button->hide();
        }
    }
}

void MeasureWidget::refreshCommonToolTips()
{
    // Buttons with an empty or unknown binding keep whatever tooltip they had; tr finds the
    // strings because they were marked with this class's context.
    for (auto it = commonTools_.cbegin(); it != commonTools_.cend(); ++it)
        if (const Tool *tool = findTool(it.value()))
            it.key()->setToolTip(tr(tool->toolTip));
}

void MeasureWidget::retranslate()
{
    // The shortcut tooltips are set again after retranslateUi so they follow the new language as
    // well.
    ui->retranslateUi(this);
    refreshCommonToolTips();
}

// ---------------------------------------------------------------- properties

void MeasureWidget::storeDraw(DrawProperty id, const QVariant &value)
{
    // Skipped while loadSettings restores, so restored values are not written back.
    if (!restoring_)
        SettingsStore::instance().setDrawValue(id, value);
}

void MeasureWidget::storeCalibrationSetting(int id, const QVariant &value)
{
    if (!restoring_)
        SettingsStore::instance().setCalibrationSetting(id, value);
}

void MeasureWidget::storeAndSend(DrawProperty id, const QVariant &value)
{
    // Storing may be skipped, but the signal is sent in every case.
    storeDraw(id, value);
    emit drawChange(id, value);
}

void MeasureWidget::on_floatNum_spbox_valueChanged(int arg1)
{
    // Labels read the decimals from the store; the views are told so that
    // the labels already shown take them at once.
    storeAndSend(FloatNum, arg1);
}

void MeasureWidget::on_antialiasing_checkBox_clicked(bool checked)
{
    storeAndSend(Antialiasing, checked);
}

void MeasureWidget::on_lineColor_tBtn_clicked()
{
    // Cancelling the dialog returns an invalid colour, which changes nothing.
    const QColor color = QColorDialog::getColor(Qt::white, nullptr, QString());
    if (!color.isValid())
        return;
    ui->lineColor_tBtn->setStyleSheet(swatchStyleSheet(color));
    storeAndSend(LineColor, color);
    // Points follow the line colour; the store keeps only the line's.
    emit drawChange(PointColor, color);
}

void MeasureWidget::on_lineSize_comboBox_currentIndexChanged(int index)
{
    // Index -1 means no selection and is ignored; otherwise the row maps back to a width by adding
    // the first offered width, the inverse of the step in loadSettings.
    if (index < 0)
        return;
    storeAndSend(LineWidth, index + kOfferedPenWidths.first);
}

void MeasureWidget::onLineStylePic_Cbox_IndexChanged(Qt::PenStyle style)
{
    storeAndSend(LineStyle, int(style));
}

void MeasureWidget::on_fontColor_tBtn_clicked()
{
    const QColor color = QColorDialog::getColor(Qt::white, nullptr, QString());
    if (!color.isValid())
        return;
    ui->fontColor_tBtn->setStyleSheet(swatchStyleSheet(color));
    storeAndSend(TextColor, color);
}

void MeasureWidget::on_font_comboBox_currentFontChanged(const QFont &font)
{
    // The store keeps only the family name, while the views get the whole font.
    storeDraw(TextFont, font.family());
    emit drawChange(TextFont, font);
}

void MeasureWidget::on_fontSize_comboBox_currentTextChanged(const QString &text)
{
    // Text that is not a number becomes 0 through toInt.
    storeAndSend(TextSize, text.toInt());
}

// ---------------------------------------------------------------- unit and calibrations

void MeasureWidget::on_unit_comboBox_currentIndexChanged(int index)
{
    // Indexes not in kOfferedUnits are ignored, so kLengthUnits is read only at offered positions;
    // the choice is stored under key 2, where loadSettings reads it.
    if (!kOfferedUnits.contains(index))
        return;
    storeCalibrationSetting(2, index);
    emit signalUnitChange(QString::fromLatin1(kLengthUnits[index]));
}

void MeasureWidget::on_calibrate_comboBox_currentIndexChanged(int index)
{
    // Qt::UserRole is read as the scale, and the width comes from the record for the row's id, or
    // from a default-constructed record if that id is not in calibrations_. E.g. with no row
    // chosen, real 0 becomes 1.0 below and width 0 is sent.
    double real = index >= 0 ? ui->calibrate_comboBox->itemData(index, Qt::UserRole).toDouble() : 0.0;
    const int width =
        index >= 0 ? calibrations_.value(ui->calibrate_comboBox->itemData(index, ComboBox::KeyRole).toString()).width : 0;
    // No calibration (none chosen, the last one deleted, or a stored one
    // without a usable value): one micrometre per pixel, the views' own default.
    if (!std::isfinite(real) || real <= 0.0)
        real = 1.0;
    // The choice is stored before the views are told of the new scale.
    storeCalibrationChoice();
    emit calibrateChange(real, width);
}

void MeasureWidget::storeCalibrationChoice()
{
    const int row = ui->calibrate_comboBox->currentIndex();
    // No row gives an empty id, which indexOf below turns into -1.
    const QString chosen = row < 0 ? QString() : ui->calibrate_comboBox->itemData(row, ComboBox::KeyRole).toString();
    // A row moved by a deletion is no new choice: another copy of the
    // program may have chosen since, and its choice stays.
    if (restoring_ || chosen == storedChoice_)
        return;
    storedChoice_ = chosen;
    // The chosen calibration's place among the stored entries; -1 for none,
    // and for one the file did not take.
    SettingsStore::instance().setCalibrationSetting(1, SettingsStore::instance().calibrationIds().indexOf(chosen));
}

void MeasureWidget::addCalibration(const CalibrationRecord &info, bool save)
{
    // Works on a copy so an id can be assigned. With save false (loading) the record is only
    // listed; with save true it gets a new id if it has none and goes to the store, which writes
    // any failure reason into cause.
    CalibrationRecord record = info;
    bool saved = true;
    QString cause;
    if (save) {
        if (record.id.isEmpty())
            record.id = CalibrationRecord::newId();
        saved = SettingsStore::instance().addCalibration(record, &cause);
    }
    calibrations_.insert(record.id, record);
    ui->calibrate_comboBox->addRow(record.displayText(), record.real, record.id);
    // The new row is selected; with signals on, this runs
    // on_calibrate_comboBox_currentIndexChanged and tells the views the new scale.
    ui->calibrate_comboBox->setCurrentIndex(ui->calibrate_comboBox->count() - 1);
    if (saved)
        return;
    // A file that is not used is never written: the calibration then lives
    // until the program closes.
    const bool kept = SettingsStore::instance().calibrationIds().contains(record.id);
    const QString path = SettingsStore::instance().calibrationPath();
    QMessageBox::warning(nullptr, tr("Warning"),
                         kept ? tr("The calibration could not be saved to %1 (%2); it is kept and saved once the "
                                   "file can be written again.")
                                    .arg(path, cause)
                              : tr("The calibration could not be saved to %1 (%2); it is kept until the program "
                                   "closes.")
                                    .arg(path, cause));
}

void MeasureWidget::removeCalibrateData(const QString &text, const QVariant &id)
{
    // The record leaves calibrations_ before the store is asked, so it is gone from the panel even
    // if the file keeps the entry.
    const QString key = id.toString();
    calibrations_.remove(key);
    QString cause;
    if (!SettingsStore::instance().removeCalibration(key, &cause)) {
        // Without a cause the file does not hold that entry (any more), and
        // a file that is not used never takes one: either way it goes with
        // its row. A removal the file could not take is kept and made later.
        const QString path = SettingsStore::instance().calibrationPath();
        // used turns false when the calibration file is listed among the unusable files.
        bool used = true;
        for (const SettingsFileProblem &problem : SettingsStore::instance().unusableFiles())
            used = used && problem.path != path;
        if (cause.isEmpty() || !used)
            return;
        QMessageBox::warning(nullptr, tr("Warning"),
                             tr("The calibration \"%1\" could not be removed from %2 (%3); it is removed from the "
                                "file once the file can be written again.")
                                 .arg(text, path, cause));
    }
}

void MeasureWidget::onCaliOver(double pixels, int pictureWidth)
{
    // Existing calibrations reach the dialog sorted by display text; stable_sort keeps records
    // with equal text in calibrations_' own order.
    QList<CalibrationRecord> list = calibrations_.values();
    std::stable_sort(list.begin(), list.end(), [](const CalibrationRecord &a, const CalibrationRecord &b) {
        return a.displayText() < b.displayText();
    });
    CalibrationWidget dialog(pixels, list, nullptr);
    if (dialog.exec() == QDialog::Accepted) {
        CalibrationRecord info = dialog.calibrationInfo();
        // A negative picture width is stored as 0.
        info.width = qMax(0, pictureWidth);
        addCalibration(info, true);
    }
    // Whether or not the dialog was accepted, both calibration buttons are unchecked and the views
    // go back to hand mode.
    ui->drawLineCalibrate_btn->setChecked(false);
    ui->drawCircleCalibrate_btn->setChecked(false);
    emit signalSetDrawMode(DrawType::Hand);
}

void MeasureWidget::resizeEvent(QResizeEvent *event)
{
    // The tab bar is kept at least as wide as the panel, before the base handler runs.
    if (QTabBar *bar = ui->measure_tWid->findChild<QTabBar *>())
        bar->setMinimumWidth(width());
    QWidget::resizeEvent(event);
}
