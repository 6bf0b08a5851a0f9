/*
 * Runs the camera settings panel: it builds the widgets and dialogs, keeps the device list and its
 * switch in step with what is open, and ties the panel to one camera at a time. bindCamera
 * replaces the camera, and every connection it makes goes into connections_, so disconnectToCamera
 * can undo exactly that set before the next camera arrives. The device-list state works as one
 * unit: openCameras_ holds at most the one open device, pendingReopen_ holds a device lost by
 * disconnection, and noAutoOpen_ records a user close. refreshFromCameraInfo relies on the binding
 * being done first, because it reads camera_ and cameraKey_ to pick the stored row and hands the
 * record to that camera.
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


// The upgrade helper receives a callback rather than a camera, so it reads upgradeTarget() each
// time it needs one and sees whatever is bound at that moment. The default factory is the free
// function ::createCamera, not the member of the same name.
CamSettings::CamSettings(QWidget *parent)
    : QTabWidget(parent), ui(new Ui::CamSettings), ipDialog_(new IpSetting),
      unlockDialog_(new UnlockAdvancedSettings),
      upgrade_(new FirmwareUpgrade(this, [this] { return upgradeTarget(); })), factory_(::createCamera)
{
    // Registered before the UI or any camera connection exists, so the camera types can travel
    // through queued connections to and from the camera's thread.
    registerCameraMetaTypes();
    ui->setupUi(this);
    ui->config_label->hide();
    for (QWidget *unused : {static_cast<QWidget *>(ui->presetConfig_comboBox), static_cast<QWidget *>(ui->presetSettings_btn),
                            static_cast<QWidget *>(ui->basicSettingsSave_btn), static_cast<QWidget *>(ui->advancedSettingsSave_btn)})
        unused->setEnabled(false);

    for (QComboBox *combo : findChildren<QComboBox *>())
        combo->setProperty("flag", QStringLiteral("Combox"));
    for (QPushButton *button : {ui->focusSub_btn, ui->focusAdd_btn, ui->montorCenter_btn, ui->wBOnce_btn,
                                ui->basicSettingsSave_btn, ui->basicSettingsAllReset_btn, ui->cameraUpgrade_btn,
                                ui->advancedSettingsAllReset_btn, ui->advancedSettingsSave_btn})
        button->setProperty("flag", QStringLiteral("LinearGradient"));

    // Always starts on the first tab, whatever the form left selected.
    setCurrentIndex(0);
    // Both dialogs are made without a parent, so they are separate windows that stay hidden until
    // asked for, and the destructor deletes them itself.
    unlockDialog_->hide();
    ipDialog_->hide();
    // The upgrade helper's requests are re-emitted as the panel's own signals, which
    // connectToCamera ties to the bound camera; with no camera bound they reach nothing.
    connect(upgrade_, &FirmwareUpgrade::upgradeCamera, this, &CamSettings::upgradeCamera);
    connect(upgrade_, &FirmwareUpgrade::getCameraUpgradeStatus, this, &CamSettings::getCameraUpgradeStatus);
    connect(unlockDialog_, &UnlockAdvancedSettings::showProduceTestDialog, this,
            &CamSettings::onShowProduceTestDialog);
    connect(ipDialog_, &IpSetting::ipChanged, this, &CamSettings::setCameraIp);
    // tabBarClicked fires before currentChanged, so the handler can act before the advanced tab is
    // shown.
    connect(tabBar(), &QTabBar::tabBarClicked, this, &CamSettings::onTabWidgetClicked);
    linkSlidersToSpinBoxes();

    // Defaults first, then the no-camera look, which hides everything except the device list and
    // its switch.
    resetControlsToDefaults();
    resetControlsForNoCamera();
}

// Disconnecting first means no camera report arrives while the members below are being deleted.
CamSettings::~CamSettings()
{
    disconnectToCamera();
    delete produceTestDialog_;
    delete upgrade_;
    delete unlockDialog_;
    delete ui;
    delete ipDialog_;
}

// Only later createCamera calls use the new factory. An empty function makes createCamera bind
// null.
void CamSettings::setCameraFactory(CameraFactory factory)
{
    factory_ = std::move(factory);
}

void CamSettings::resizeEvent(QResizeEvent *event)
{
    // Keeps the tab bar at least as wide as the panel on every resize.
    tabBar()->setMinimumWidth(event->size().width());
    QTabWidget::resizeEvent(event);
}

// Each slider and its spin box follow each other. A spin-box edit moves the slider, which then
// fires the slider's own valueChanged handler, so typed values reach the camera by the same path
// as dragged ones.
void CamSettings::linkSlidersToSpinBoxes()
{
    const std::pair<QSlider *, QSpinBox *> pairs[] = {
        {ui->focusValue_horizontalSlider, ui->focusValue_spinBox},
        {ui->focusRegionX_horizontalSlider, ui->focusRegionX_spinBox},
        {ui->focusRegionY_horizontalSlider, ui->focusRegionY_spinBox},
        {ui->brightness_horizontalSlider, ui->brightness_spinBox},
        {ui->shutter_horizontalSlider, ui->shutter_spinBox},
        {ui->gain_horizontalSlider, ui->gain_spinBox},
        {ui->wBRed_horizontalSlider, ui->wBRed_spinBox},
        {ui->wBGreen_horizontalSlider, ui->wBGreen_spinBox},
        {ui->wBBlue_horizontalSlider, ui->wBBlue_spinBox},
        {ui->hue_horizontalSlider, ui->hue_spinBox},
        {ui->saturation_horizontalSlider, ui->saturation_spinBox},
        {ui->contrast_horizontalSlider, ui->contrast_spinBox},
        {ui->sharpness_horizontalSlider, ui->sharpness_spinBox},
        {ui->gamma_horizontalSlider, ui->gamma_spinBox},
        {ui->antiReflective_horizontalSlider, ui->antiReflective_spinBox},
    };
    // The two-way link does not loop, because setValue emits valueChanged only when the value
    // actually changes.
    for (const auto &pair : pairs) {
        connect(pair.first, &QSlider::valueChanged, pair.second, &QSpinBox::setValue);
        connect(pair.second, QOverload<int>::of(&QSpinBox::valueChanged), pair.first, &QSlider::setValue);
    }
}

// ---------------------------------------------------------------- camera binding

QSharedPointer<BaseCamera> CamSettings::createCamera(const CameraOpenSettings &settings)
{
    // A network camera is named by its model, which getCameraModel obtains from the device. A USB
    // camera is named by its device path.
    const QString name = settings.isNetwork ? getCameraModel(settings) : settings.usb.devicePath;
    const QSharedPointer<BaseCamera> camera = factory_ ? factory_(name) : QSharedPointer<BaseCamera>();
    // Open settings are set before login, and neither step runs when the factory returns null.
    if (camera) {
        camera->setOpenSettings(settings);
        camera->login(settings);
    }
    // Binding runs even with a null camera, so a failed create also unbinds the previous camera
    // and clears its state.
    bindCamera(camera, settings);
    // After binding, camera_ is the same object as camera, or null.
    return camera_;
}

void CamSettings::bindCamera(const QSharedPointer<BaseCamera> &camera, const CameraOpenSettings &settings)
{
    // Stored even when camera is null.
    openSettings_ = settings;
    // The old camera's connections are dropped while camera_ still holds it, before the pointer is
    // replaced.
    disconnectToCamera();
    camera_ = camera;
    // Per-binding state starts empty. A held row, an unfinished start or an old device name never
    // carries over to the next camera.
    cameraKey_.clear();
    heldRow_.reset();
    startingCamera_ = false;
    boundDeviceName_.clear();
    connectToCamera();
    if (camera_) {
        camera_->setSettingsPanel(this);
        cameraKey_ = camera_->uniqueName();
        // The network address or USB path, compared by closeCameraForReason against the name a
        // close report carries.
        boundDeviceName_ = settings.isNetwork ? settings.network.address : settings.usb.devicePath;
    }
}

// Every connection is appended to connections_ so disconnectToCamera removes exactly these. None
// is given a connection type, so Qt's automatic choice makes them queued when the camera lives on
// another thread.
void CamSettings::connectToCamera()
{
    if (!camera_)
        return;
    BaseCamera *camera = camera_.data();
    QList<QMetaObject::Connection> &list = connections_;

    // Signal to signal: the camera's picture-scale request is passed straight on from the panel.
    list << connect(camera, &BaseCamera::signalSetPicScale, this, &CamSettings::signalSetPicScale);

    // Control changes: each panel setCamera signal drives the matching camera onSet slot.
    list << connect(this, &CamSettings::setCameraFocusMode, camera, &BaseCamera::onSetFocusMode);
    list << connect(this, &CamSettings::setCameraFocusValue, camera, &BaseCamera::onSetFocusValue);
    list << connect(this, &CamSettings::setCameraFocusAdd, camera, &BaseCamera::onSetFocusAdd);
    list << connect(this, &CamSettings::setCameraFocusSub, camera, &BaseCamera::onSetFocusSub);
    list << connect(this, &CamSettings::setCameraFocusOnce, camera, &BaseCamera::onSetFocusOnce);
    list << connect(this, &CamSettings::setCameraExpMode, camera, &BaseCamera::onSetExpMode);
    list << connect(this, &CamSettings::setCameraExpCompValue, camera, &BaseCamera::onSetExpCompValue);
    list << connect(this, &CamSettings::setCameraExpGainValue, camera, &BaseCamera::onSetExpGainValue);
    list << connect(this, &CamSettings::setCameraExpTime, camera, &BaseCamera::onSetExpTime);
    list << connect(this, &CamSettings::saveCameraConfig, camera, &BaseCamera::onSaveCameraConfig);
    list << connect(this, &CamSettings::setCameraIp, camera, &BaseCamera::onSetIp);
    list << connect(this, &CamSettings::upgradeCamera, camera, &BaseCamera::onUpgrade);
    list << connect(this, &CamSettings::setCameraFocusRegionStatus, camera, &BaseCamera::onSetFocusRegionStatus);
    list << connect(this, &CamSettings::setCameraFocusRegion, camera, &BaseCamera::onSetFocusRegion);
    list << connect(this, &CamSettings::setCameraFlickStatus, camera, &BaseCamera::onSetFilckStatus);
    list << connect(this, &CamSettings::setCameraMotorCenter, camera, &BaseCamera::onSetMotorCenter);
    list << connect(this, &CamSettings::setCameraWbMode, camera, &BaseCamera::onSetWbMode);
    list << connect(this, &CamSettings::setCameraWbRedValue, camera, &BaseCamera::onSetWbRedValue);
    list << connect(this, &CamSettings::setCameraWbGreenValue, camera, &BaseCamera::onSetWbGreenValue);
    list << connect(this, &CamSettings::setCameraWbBlueValue, camera, &BaseCamera::onSetWbBlueValue);
    list << connect(this, &CamSettings::setCameraMirrorStatus, camera, &BaseCamera::onSetMirrorStatus);
    list << connect(this, &CamSettings::setCameraFlipStatus, camera, &BaseCamera::onSetFlipStatus);
    list << connect(this, &CamSettings::setCameraHueValue, camera, &BaseCamera::onSetHueValue);
    list << connect(this, &CamSettings::setCameraSaturationValue, camera, &BaseCamera::onSetSaturationValue);
    list << connect(this, &CamSettings::setCameraContrastValue, camera, &BaseCamera::onSetContrastValue);
    list << connect(this, &CamSettings::setCameraSharpnessValue, camera, &BaseCamera::onSetSharpnessValue);
    list << connect(this, &CamSettings::setCameraDZoomValue, camera, &BaseCamera::onSetDZoomValue);
    list << connect(this, &CamSettings::setCameraZoomValue, camera, &BaseCamera::onSetZoomValue);
    list << connect(this, &CamSettings::setCameraDefogStatus, camera, &BaseCamera::onSetDefogStatus);
    list << connect(this, &CamSettings::setCameraMonoChromeStatus, camera, &BaseCamera::onSetMonoChromeStatus);
    list << connect(this, &CamSettings::setCameraGammaValue, camera, &BaseCamera::onSetGammaValue);
    list << connect(this, &CamSettings::resetCamera, camera, &BaseCamera::onReset);
    list << connect(this, &CamSettings::setCameraWhiteBalanceOnce, camera, &BaseCamera::onSetWhiteBalanceOnce);
    list << connect(this, &CamSettings::setCameraDisplayMode, camera, &BaseCamera::onSetCameraDisplayMode);
    list << connect(this, &CamSettings::resetCameraBasicSettings, camera, &BaseCamera::onResetBasicSettings);
    list << connect(this, &CamSettings::resetCameraAdvancedSettings, camera, &BaseCamera::onResetAdvancedSettings);

    // Read requests: each getCamera signal asks the camera for one current value.
    list << connect(this, &CamSettings::getCameraFocusMode, camera, &BaseCamera::onGetFocusMode);
    list << connect(this, &CamSettings::getCameraFocusValue, camera, &BaseCamera::onGetFocusValue);
    list << connect(this, &CamSettings::getCameraExpMode, camera, &BaseCamera::onGetExpMode);
    list << connect(this, &CamSettings::getCameraExpCompValue, camera, &BaseCamera::onGetExpCompValue);
    list << connect(this, &CamSettings::getCameraExpGainValue, camera, &BaseCamera::onGetExpGainValue);
    list << connect(this, &CamSettings::getCameraExpTime, camera, &BaseCamera::onGetExpTime);
    list << connect(this, &CamSettings::getCameraIpInfo, camera, &BaseCamera::onGetIpInfo);
    list << connect(this, &CamSettings::getCameraUpgradeStatus, camera, &BaseCamera::onGetUpgradeStatus);
    list << connect(this, &CamSettings::getCameraFocusRegion, camera, &BaseCamera::onGetFocusRegion);
    list << connect(this, &CamSettings::getCameraWbMode, camera, &BaseCamera::onGetWbMode);
    list << connect(this, &CamSettings::getCameraWbRedValue, camera, &BaseCamera::onGetWbRedValue);
    list << connect(this, &CamSettings::getCameraWbGreenValue, camera, &BaseCamera::onGetWbGreenValue);
    list << connect(this, &CamSettings::getCameraWbBlueValue, camera, &BaseCamera::onGetWbBlueValue);
    list << connect(this, &CamSettings::getCameraMirrorStatus, camera, &BaseCamera::onGetMirrorStatus);
    list << connect(this, &CamSettings::getCameraFlipStatus, camera, &BaseCamera::onGetFlipStatus);
    list << connect(this, &CamSettings::getCameraHueValue, camera, &BaseCamera::onGetHueValue);
    list << connect(this, &CamSettings::getCameraSaturationValue, camera, &BaseCamera::onGetSaturationValue);
    list << connect(this, &CamSettings::getCameraContrastValue, camera, &BaseCamera::onGetContrastValue);
    list << connect(this, &CamSettings::getCameraSharpnessValue, camera, &BaseCamera::onGetSharpnessValue);
    list << connect(this, &CamSettings::getCameraDZoomValue, camera, &BaseCamera::onGetDZoomValue);
    list << connect(this, &CamSettings::getCameraZoomValue, camera, &BaseCamera::onGetZoomValue);
    list << connect(this, &CamSettings::getCameraDefogStatus, camera, &BaseCamera::onGetDefogStatus);
    list << connect(this, &CamSettings::getCameraGammaValue, camera, &BaseCamera::onGetGammaValue);
    list << connect(this, &CamSettings::getCameraMonoChromeStatus, camera, &BaseCamera::onGetMonoChromeStatus);
    list << connect(this, &CamSettings::getCameraFlickStatus, camera, &BaseCamera::onGetFlickStatus);
    list << connect(this, &CamSettings::getCameraDisplayMode, camera, &BaseCamera::onGetCameraDisplayMode);

    // Answers: each camera send signal lands in the matching onRecvCamera slot.
    list << connect(camera, &BaseCamera::sendFocusMode, this, &CamSettings::onRecvCameraFocusMode);
    list << connect(camera, &BaseCamera::sendFocusValue, this, &CamSettings::onRecvCameraFocusValue);
    list << connect(camera, &BaseCamera::sendExpMode, this, &CamSettings::onRecvCameraExpMode);
    list << connect(camera, &BaseCamera::sendExpCompValue, this, &CamSettings::onRecvCameraExpCompValue);
    list << connect(camera, &BaseCamera::sendExpGainValue, this, &CamSettings::onRecvCameraExpGainValue);
    list << connect(camera, &BaseCamera::sendExpTime, this, &CamSettings::onRecvCameraExpTime);
    list << connect(camera, &BaseCamera::sendIpInfo, this, &CamSettings::onRecvCameraIpInfo);
    list << connect(camera, &BaseCamera::sendUpgradeStatus, this, &CamSettings::onRecvCameraUpgradeStatus);
    list << connect(camera, &BaseCamera::sendFocusRegionStatus, this, &CamSettings::onRecvCameraFocusRegionStatus);
    list << connect(camera, &BaseCamera::sendFocusRegion, this, &CamSettings::onRecvCameraFocusRegion);
    list << connect(camera, &BaseCamera::sendWbRedValue, this, &CamSettings::onRecvCameraWbRedValue);
    list << connect(camera, &BaseCamera::sendWbGreenValue, this, &CamSettings::onRecvCameraWbGreenValue);
    list << connect(camera, &BaseCamera::sendWbBlueValue, this, &CamSettings::onRecvCameraWbBlueValue);
    list << connect(camera, &BaseCamera::sendMirrorStatus, this, &CamSettings::onRecvCameraMirrorStatus);
    list << connect(camera, &BaseCamera::sendFlipStatus, this, &CamSettings::onRecvCameraFlipStatus);
    list << connect(camera, &BaseCamera::sendHueValue, this, &CamSettings::onRecvCameraHueValue);
    list << connect(camera, &BaseCamera::sendSaturationValue, this, &CamSettings::onRecvCameraSaturationValue);
    list << connect(camera, &BaseCamera::sendContrastValue, this, &CamSettings::onRecvCameraContrastValue);
    list << connect(camera, &BaseCamera::sendSharpnessValue, this, &CamSettings::onRecvCameraSharpnessValue);
    list << connect(camera, &BaseCamera::sendDZoomValue, this, &CamSettings::onRecvCameraDZoomValue);
    list << connect(camera, &BaseCamera::sendZoomValue, this, &CamSettings::onRecvCameraZoomValue);
    list << connect(camera, &BaseCamera::sendDefogStatus, this, &CamSettings::onRecvCameraDefogStatus);
    list << connect(camera, &BaseCamera::sendGammaValue, this, &CamSettings::onRecvCameraGammaValue);
    list << connect(camera, &BaseCamera::sendMonoChromeStatus, this, &CamSettings::onRecvCameraMonoChromeStatus);
    list << connect(camera, &BaseCamera::sendFlickStatus, this, &CamSettings::onRecvCameraFlickStatus);
    list << connect(camera, &BaseCamera::sendWbMode, this, &CamSettings::onRecvCameraWbMode);
    list << connect(camera, &BaseCamera::sendDisplayModeValue, this, &CamSettings::onRecvCameraDisplayMode);

    // If the production-test window does not exist yet, nothing is connected for it here.
    connectProduceTestDialog();
}

void CamSettings::connectProduceTestDialog()
{
    // Both must exist. Its connections join connections_, so an unbind removes them along with the
    // rest.
    if (!camera_ || !produceTestDialog_)
        return;
    BaseCamera *camera = camera_.data();
    connections_ << connect(produceTestDialog_, &ProduceTestDialog::signalCalibrationCurve, camera,
                            &BaseCamera::onCalibrateCurve);
    connections_ << connect(produceTestDialog_, &ProduceTestDialog::signalValidationCurve, camera,
                            &BaseCamera::onValidateCurve);
}

void CamSettings::disconnectToCamera()
{
    for (const QMetaObject::Connection &connection : qAsConst(connections_))
        disconnect(connection);
    connections_.clear();
    // Marks of changes sent to the previous camera say nothing about the next one.
    sentNotTaken_.clear();
    // Bumping the generation lets anything that captured an earlier binding_ value recognise it as
    // stale.
    ++binding_;
}

void CamSettings::setPlayThread(const QSharedPointer<CameraPlayThread> &thread)
{
    // Replacing the shared pointer drops this panel's hold on the previous thread. bindCamera does
    // not hand a camera to the thread, so a thread set before binding gets its camera only from a
    // later call here.
    playThread_ = thread;
    if (playThread_ && camera_)
        playThread_->setCaptureCamera(camera_);
}

void CamSettings::refreshFromCameraInfo(const QSharedPointer<CameraParameters> &params)
{
    // A null record leaves the controls exactly as they are.
    if (!params)
        return;
    // The row is held only when the camera reports that its stored row needs rewriting and that
    // row's key is this camera's own database key.
    heldRow_.reset();
    if (camera_) {
        const StoredRowReport stored = camera_->storedRowReport();
        if (stored.needsRewrite() && stored.key == CameraDatabase::lookupKey(cameraKey_))
            heldRow_ = stored.row;
    }
    // The camera's start: what the panel fills in and what the camera then
    // reports of its own set-up are the stored row or the camera's own
    // values, none of them a change of the user's, so none is stored.
    const int start = ++startCount_;
    // Stays false without a camera, because no start reports will follow.
    startingCamera_ = !camera_.isNull();
    showAllControls();
    // The flag covers both the fill and the frame-rate list, because both move widgets whose
    // handlers would otherwise treat the moves as user changes.
    fillingControls_ = true;
    fillControlsFromParameters(*params);
    setFpsListforCurRes(false);
    fillingControls_ = false;
    // Without a camera, the controls are filled but nothing is sent.
    if (!camera_)
        return;
    // The camera takes the record on its own thread, where its slots run; the
    // values it pushes to the device come back through its send signals,
    // queued to this thread ahead of the end of the start.
    const QWeakPointer<BaseCamera> weak = camera_;
    // The camera is held weakly and the panel through QPointer, so the queued lambdas do nothing
    // for an object released before they run. The record is copied because params may change or go
    // away.
    const QPointer<CamSettings> panel = this;
    const CameraParameters record = *params;
    // Using the camera as context runs the lambda on the camera's thread. Its reply is queued back
    // to this thread after any send signals that initSettingsPanel queued, so the start ends only
    // after those reports.
    QMetaObject::invokeMethod(
        camera_.data(),
        [weak, panel, record, start] {
            if (const QSharedPointer<BaseCamera> camera = weak.toStrongRef())
                camera->initSettingsPanel(record, 0, false);
            // The window stops this thread before it deletes the panel.
            if (panel)
                QMetaObject::invokeMethod(
                    panel.data(),
                    [panel, start] {
                        // Only the latest start may end the starting state. For example, two
                        // refreshes take starts 1 and 2; when start 1's reply arrives late it
                        // finds startCount_ at 2 and leaves startingCamera_ set until start 2's
                        // reply.
                        if (panel && panel->startCount_ == start)
                            panel->startingCamera_ = false;
                    },
                    Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------- device list

CameraTypeAndName CamSettings::itemDevice(int index) const
{
    // An index with no item, such as -1, yields an empty QVariant and so a default-constructed
    // pair.
    return ui->camera_comboBox->itemData(index).value<CameraTypeAndName>();
}

int CamSettings::findDeviceItem(const CameraTypeAndName &device) const
{
    // A linear scan that returns the first item whose type and name both match.
    for (int i = 0; i < ui->camera_comboBox->count(); ++i) {
        const CameraTypeAndName item = itemDevice(i);
        if (item.first == device.first && item.second == device.second)
            return i;
    }
    return -1;
}

void CamSettings::setOpened(bool opened)
{
    opened_ = opened;
    // setChecked does not emit clicked, so this changes only the switch's look, never the open
    // state.
    ui->cameraSwitch_btn->setChecked(opened);
}

void CamSettings::detectDevices(QMap<QString, QPair<CameraType, QString>> cameraNames)
{
    // A poll identical to the last one rebuilds nothing unless a lost camera is waiting to be
    // reopened.
    if (cameraNames == deviceMap_ && pendingReopen_.isEmpty())
        return;
    deviceMap_ = cameraNames;
    // An open camera missing from the poll stays in the list, so it can still be selected and
    // closed.
    for (auto open = openCameras_.cbegin(); open != openCameras_.cend(); ++open)
        if (!deviceMap_.contains(open.key()))
            deviceMap_.insert(open.key(), open.value());

    // Clearing and refilling fires the current-index handler, which resets opened_ from whichever
    // item is selected at each step; the open case below sets it back.
    ui->camera_comboBox->clear();
    int openIndex = -1;
    for (auto device = deviceMap_.cbegin(); device != deviceMap_.cend(); ++device) {
        ui->camera_comboBox->addItem(device.value().second,
                                     QVariant::fromValue(CameraTypeAndName(device.value().first, device.key())));
        if (openCameras_.contains(device.key()))
            openIndex = ui->camera_comboBox->count() - 1;
    }

    // While a camera is open, the list only reselects it and nothing else opens.
    if (!openCameras_.isEmpty()) {
        ui->camera_comboBox->setCurrentIndex(openIndex);
        setOpened(true);
        return;
    }
    if (deviceMap_.isEmpty())
        return;

    // Every list handed in here is a whole poll, the USB probe and the
    // network cameras both answered: the camera to open is known now, and
    // waiting longer only delays the first picture.
    QString toOpen;
    // A pending reopen takes precedence and is consumed only when its device is present; otherwise
    // it waits for a later poll. A single device opens by itself only with no reopen pending, no
    // earlier user close, and a device not in upgrade mode. For example, two devices listed means
    // nothing opens.
    if (!pendingReopen_.isEmpty() && deviceMap_.contains(pendingReopen_)) {
        toOpen = pendingReopen_;
        pendingReopen_.clear();
    } else if (pendingReopen_.isEmpty() && deviceMap_.size() == 1 && !noAutoOpen_
               && !isUpgradeModeDevice(deviceMap_.firstKey())) {
        toOpen = deviceMap_.firstKey();
    }
    if (toOpen.isEmpty())
        return;
    const int index = findDeviceItem(CameraTypeAndName(deviceMap_.value(toOpen).first, toOpen));
    // opened_ is checked again here because the refill above may have set it.
    if (index < 0 || opened_)
        return;
    ui->camera_comboBox->setCurrentIndex(index);
    // Goes through on_cameraSwitch_btn_clicked exactly as a user click would.
    ui->cameraSwitch_btn->click();
}

void CamSettings::on_cameraSwitch_btn_clicked()
{
    if (ui->camera_comboBox->count() == 0) {
        // With an empty list the click has toggled the switch, so the check state is put back.
        setOpened(opened_);  // the click toggled the button; nothing is open or closed
        return;
    }
    const CameraTypeAndName device = itemDevice(ui->camera_comboBox->currentIndex());
    const QString uniqueName = device.second;
    // Network devices always carry a fixed friendly name rather than the list text.
    const QString friendlyName =
        device.first == CameraNetwork ? QStringLiteral("NetCamera") : ui->camera_comboBox->currentText();

    // When the selected item is open, it is closed. When a different device is open instead, the
    // click only restores the switch.
    if (opened_) {
        if (openCameras_.contains(uniqueName)) {
            openCameras_.remove(uniqueName);
            setOpened(false);
            // The device is removed from openCameras_ first; CloseDone still passes
            // closeCameraForReason's guard.
            closeCameraForReason(uniqueName, CloseDone);
        } else {
            setOpened(opened_);
        }
        return;
    }
    if (openCameras_.isEmpty()) {
        // The device is recorded as open before openCam is emitted; if bring-up fails,
        // deviceClosed removes it again.
        openCameras_.insert(uniqueName, CameraTypeAndName(device.first, friendlyName));
        setOpened(true);
        emit openCam(friendlyName, uniqueName);
        return;
    }
    // A second camera is refused while one is open: the switch is set back and a modal notice is
    // shown.
    setOpened(false);
    QMessageBox box(QMessageBox::Information, tr("Notice"), tr("The number of cameras is greater than 1"));
    box.addButton(tr("OK"), QMessageBox::AcceptRole);
    box.exec();
}

void CamSettings::on_camera_comboBox_currentIndexChanged(int index)
{
    // The switch shows as open only when the newly selected item is the open device.
    setOpened(index >= 0 && openCameras_.contains(itemDevice(index).second));
}

void CamSettings::deviceClosed(QString uniqueName)
{
    // Any pending reopen is dropped, even for a name that is not open.
    pendingReopen_.clear();
    if (!openCameras_.contains(uniqueName))
        return;
    openCameras_.remove(uniqueName);
    // The switch is reset only when the closed device is the one selected in the list.
    if (itemDevice(ui->camera_comboBox->currentIndex()).second == uniqueName)
        setOpened(false);
}

void CamSettings::closeCameraForReason(QString cameraName, CameraCloseReason reason)
{
    // Bound means the report names the device the current camera was opened under.
    const bool bound = camera_ && cameraName == boundDeviceName_;
    // A capture thread may report the loss of a camera the user has just
    // closed: that late report must neither close the next camera nor queue
    // the closed one for reopening.
    if (!bound && !openCameras_.contains(cameraName) && reason != CloseDone)
        return;

    // deviceClosed clears pendingReopen_, so a disconnection must set it afterwards, as it does
    // below. A user close turns off auto-open for the rest of the run.
    deviceClosed(cameraName);
    if (reason == CloseDone)
        noAutoOpen_ = true;
    else if (reason == CloseDisconnected)
        pendingReopen_ = cameraName;

    if (bound) {
        // Connections are dropped before the pointer is released, so no report from this camera
        // reaches the panel afterwards.
        disconnectToCamera();
        camera_.reset();
        cameraKey_.clear();
        boundDeviceName_.clear();
        // Its IP settings go with it, before the close is told: an Ok could
        // no longer reach it.
        if (ipDialog_->isVisible())
            ipDialog_->reject();
    }
    // The controls are reset on every close that passes the guard, whether or not a camera was
    // bound.
    resetControlsToDefaults();
    emit closeCam(cameraName, reason);
    // After the close has gone out: a network upgrade that can no longer be
    // followed says so in a box of its own.
    if (bound)
        upgrade_->cameraClosed();
}
