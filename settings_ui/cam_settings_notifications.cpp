/*
 * Puts values reported by the camera into the panel's controls. Handlers for columns the user can
 * change drop a report while onItsWay() holds for that column. The other handlers go straight to
 * the update. Every handler that updates a control holds a CameraReport across that update.
 * Setting a slider or radio fires the same slot a user change does, so reports may also move
 * dependent controls such as colour mode or digital zoom.
 */
#include "cam_settings.h"

#include "firmware_upgrade.h"
#include "ip_setting.h"
#include "log.h"
#include "produce_test_dialog.h"
#include "ui_camsettings.h"
#include "unlock_advanced_settings.h"

#include <QCheckBox>
#include <QDebug>
#include <QGroupBox>
#include <QMessageBox>
#include <QPointer>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTabBar>

#include <optional>

#include "cam_settings_helpers.h"

using namespace cam_settings_detail;

// ---------------------------------------------------------------- camera notifications
//
// A value the camera reports while the user's change of that control is
// still on its way to it was read before the change: the camera then makes
// the change, and the panel keeps showing it.

void CamSettings::onRecvCameraFocusMode(FocusMode mode)
{
    // Mode reports are not checked with onItsWay(), so setFocusModeUI() applies them whatever is
    // pending.
    const CameraReport report(this);
    setFocusModeUI(mode);
}

void CamSettings::onRecvCameraFocusValue(int value)
{
    // For example, after the user moves focus to 300, a report of 250 read before the change is
    // dropped and the slider keeps showing 300.
    if (onItsWay("focusValue"))
        return;
    const CameraReport report(this);
    ui->focusValue_horizontalSlider->setValue(value);
}

void CamSettings::onRecvCameraExpMode(ExposureMode mode)
{
    const CameraReport report(this);
    setExpModeUI(mode);
}

void CamSettings::onRecvCameraExpCompValue(int value)
{
    if (onItsWay("exposureCompensation"))
        return;
    const CameraReport report(this);
    ui->brightness_horizontalSlider->setValue(value);
}

void CamSettings::onRecvCameraExpGainValue(int value)
{
    if (onItsWay("exposureGain"))
        return;
    const CameraReport report(this);
    ui->gain_horizontalSlider->setValue(value);
}

void CamSettings::onRecvCameraExpTime(int time)
{
    if (onItsWay("exposureTime"))
        return;
    const CameraReport report(this);
    ui->shutter_horizontalSlider->setValue(time);
}

void CamSettings::onRecvCameraIpInfo(IpInfo info)
{
    // A report that arrives while the dialog is open only raises it. Otherwise the dialog is
    // filled and shown modally, and this call blocks until it closes.
    if (ipDialog_->isVisible()) {
        ipDialog_->raise();
        return;
    }
    ipDialog_->setIpInfo(info);
    ipDialog_->exec();
}

void CamSettings::onRecvCameraFocusRegionStatus(bool enable)
{
    qDebug() << "onRecvCameraFocusRegionStatus:" << enable;
}

void CamSettings::onRecvCameraFocusRegion(int x, int y)
{
    const CameraReport report(this);
    ui->focusRegionX_horizontalSlider->setValue(x);
    ui->focusRegionY_horizontalSlider->setValue(y);
    // The sliders and setFocusRegionUI both receive the camera's point.
    emit setFocusRegionUI(x, y);
}

void CamSettings::onRecvCameraWbMode(WbMode mode)
{
    const CameraReport report(this);
    setWbModeUI(mode);
}

void CamSettings::onRecvCameraWbRedValue(int value)
{
    if (onItsWay("whiteBalanceR"))
        return;
    const CameraReport report(this);
    ui->wBRed_horizontalSlider->setValue(value);
}

void CamSettings::onRecvCameraWbGreenValue(int value)
{
    if (onItsWay("whiteBalanceG"))
        return;
    const CameraReport report(this);
    ui->wBGreen_horizontalSlider->setValue(value);
}

void CamSettings::onRecvCameraWbBlueValue(int value)
{
    if (onItsWay("whiteBalanceB"))
        return;
    const CameraReport report(this);
    ui->wBBlue_horizontalSlider->setValue(value);
}

void CamSettings::onRecvCameraMirrorStatus(bool enable)
{
    if (onItsWay("mirror"))
        return;
    const CameraReport report(this);
    ui->horizontalFlip_rBtn->setChecked(enable);
}

void CamSettings::onRecvCameraFlipStatus(bool enable)
{
    if (onItsWay("flip"))
        return;
    const CameraReport report(this);
    ui->verticalFlip_rBtn->setChecked(enable);
}

void CamSettings::onRecvCameraHueValue(int value)
{
    if (onItsWay("hueValue"))
        return;
    const CameraReport report(this);
    ui->hue_horizontalSlider->setValue(value);
}

void CamSettings::onRecvCameraSaturationValue(int value)
{
    // No on-its-way check is made here. Setting the slider runs the saturation slot, which also
    // moves the colour-mode radios.
    const CameraReport report(this);
    ui->saturation_horizontalSlider->setValue(value);
}

void CamSettings::onRecvCameraContrastValue(int value)
{
    if (onItsWay("contrastValue"))
        return;
    const CameraReport report(this);
    ui->contrast_horizontalSlider->setValue(value);
}

void CamSettings::onRecvCameraSharpnessValue(int value)
{
    if (onItsWay("sharpnessValue"))
        return;
    const CameraReport report(this);
    ui->sharpness_horizontalSlider->setValue(value);
}

void CamSettings::onRecvCameraDZoomValue(int value)
{
    const CameraReport report(this);
    ui->digitalZoom_horizontalSlider->setValue(value);
}

void CamSettings::onRecvCameraZoomValue(int value)
{
    // Setting optical zoom below its maximum also zeroes digital zoom through the slider slot.
    const CameraReport report(this);
    ui->zoom_horizontalSlider->setValue(value);
}

void CamSettings::onRecvCameraDefogStatus(bool enable)
{
    if (onItsWay("defogMode"))
        return;
    const CameraReport report(this);
    ui->activeDefog_rBtn->setChecked(enable);
}

void CamSettings::onRecvCameraGammaValue(int value)
{
    if (onItsWay("HDRValue"))
        return;
    const CameraReport report(this);
    ui->gamma_horizontalSlider->setValue(value);
}

void CamSettings::onRecvCameraMonoChromeStatus(bool enable)
{
    // Only the radio for the reported state is checked, and radio auto-exclusivity unchecks its
    // sibling.
    const CameraReport report(this);
    (enable ? ui->colorModeMono_rBtn : ui->colorModeRGB_rBtn)->setChecked(true);
}

void CamSettings::onRecvCameraFlickStatus(bool enable)
{
    // true means 50 Hz, matching the flicker request that the 50 Hz radio sends.
    const CameraReport report(this);
    (enable ? ui->pLF50Hz_rBtn : ui->pLF60Hz_rBtn)->setChecked(true);
}

void CamSettings::onRecvCameraDisplayMode(DisplayMode)
{
    // No control of the panel shows the display mode.
}
