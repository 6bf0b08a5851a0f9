// Binding the panel to a camera: every control of the panel reaches the
// camera, every camera notification comes back, and nothing stays connected
// to a camera the panel has let go.
#include "settings_ui_test_support.h"

#include <QButtonGroup>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>

#include <algorithm>
#include <iterator>

namespace {

// Fixture giving each test a fresh panel; bind() makes a RecordingCamera, expects insertRowFor and
// bindThroughFactory to succeed for its name, and hands the camera back with an empty call record.
class Binding : public CountedDatabase
{
protected:

    // Binds a new recording camera through createCamera and returns it.
    QSharedPointer<RecordingCamera> bind(const QString &name = kRecordingCameraName)
    {
        auto camera = QSharedPointer<RecordingCamera>::create(name);
        EXPECT_TRUE(insertRowFor(name));
        EXPECT_TRUE(bindThroughFactory(panel, camera, name));
        // Calls made while binding are dropped, so a test sees only the calls its own actions
        // cause.
        camera->clearCalls();
        return camera;
    }

    // One panel per test; TenSwitchesLeaveOnlyTheLastCameraConnected binds ten cameras to it in
    // turn.
    CamSettings panel;
};

// The panel's sliders and buttons of one kind that it shows, except those
// that are not for the camera: the open/close switch, the upgrade dialog, the
// presets and save buttons (always disabled), the focus frame (drawn by the
// view) and the region position (taken from the picture). Combo boxes reach
// the capture thread, not the camera.
template <typename Control>
QList<Control *> shownControls(CamSettings &panel)
{
    // Matched exactly against objectName(); any shown control not listed here is expected to reach
    // the camera.
    static const QStringList notForTheCamera = {
        "cameraSwitch_btn",    "cameraUpgrade_btn",   "presetSettings_btn",           "basicSettingsSave_btn",
        "advancedSettingsSave_btn", "showFocusFrame_rBtn", "focusRegionX_horizontalSlider",
        "focusRegionY_horizontalSlider"};
    QList<Control *> controls;
    // Hidden controls are skipped; shownIn takes a C string, so the name goes through Latin-1
    // first.
    for (Control *control : panel.findChildren<Control *>())
        if (shownIn(panel, control->objectName().toLatin1().constData())
            && !notForTheCamera.contains(control->objectName()))
            controls << control;
    return controls;
}

// Slider values and radio-button checks of the panel, by object name.
QMap<QString, int> controlStates(CamSettings &panel)
{
    // Radio buttons are stored as 1 or 0 beside slider values, so two snapshots compare as plain
    // maps keyed by object name.
    QMap<QString, int> states;
    for (QSlider *slider : panel.findChildren<QSlider *>())
        states[slider->objectName()] = slider->value();
    for (QRadioButton *radio : panel.findChildren<QRadioButton *>())
        states[radio->objectName()] = radio->isChecked() ? 1 : 0;
    return states;
}

// The radio buttons that go off when `radio` goes on.
QList<QRadioButton *> exclusivePartners(QRadioButton *radio)
{
    QList<QRadioButton *> partners;
    // In a button group, the partners are the group's other radio buttons; other button types in
    // the group are skipped.
    if (radio->group()) {
        for (QAbstractButton *button : radio->group()->buttons())
            if (button != radio && qobject_cast<QRadioButton *>(button))
                partners << static_cast<QRadioButton *>(button);
    } else if (radio->autoExclusive()) {
        // Without a group, Qt's auto-exclusivity ties only direct children of one parent that are
        // auto-exclusive themselves, hence FindDirectChildrenOnly and the second autoExclusive
        // check.
        const auto siblings =
            radio->parentWidget()->findChildren<QRadioButton *>(QString(), Qt::FindDirectChildrenOnly);
        for (QRadioButton *sibling : siblings)
            if (sibling != radio && sibling->autoExclusive())
                partners << sibling;
    }
    // Empty for a radio that is neither grouped nor auto-exclusive.
    return partners;
}

} // namespace

TEST_F(Binding, EveryControlOfTheBoundPanelReachesTheCamera)
{
    auto camera = bind();
    // Parameters with every feature supported make the panel show all its controls, so
    // shownControls covers the full set.
    panel.refreshFromCameraInfo(QSharedPointer<CameraParameters>::create(everythingSupported()));
    QStringList unheard;
    // Clears the record, performs one user action and notes the control if the camera logged no
    // call, so one failure lists every silent control.
    const auto reaches = [&](QWidget *control, const std::function<void()> &use) {
        camera->clearCalls();
        use();
        if (camera->calls().isEmpty())
            unheard << control->objectName();
    };
    // Each slider moves one step, up unless at its maximum; a slider at 100 of 100 goes to 99, so
    // the value always changes.
    for (QSlider *slider : shownControls<QSlider>(panel))
        reaches(slider, [slider] { slider->setValue(slider->value() + (slider->value() < slider->maximum() ? 1 : -1)); });
    for (QPushButton *button : shownControls<QPushButton>(panel))
        reaches(button, [button] {
            // A disabled button ignores click(), so it is enabled first.
            button->setEnabled(true);
            button->click();
        });
    // A radio button that is on in its group is clicked after the others.
    QList<QRadioButton *> checked;
    for (QRadioButton *radio : shownControls<QRadioButton>(panel)) {
        // Clicking an auto-exclusive radio that is already on changes nothing, so it waits until a
        // partner's click has turned it off.
        if (radio->isChecked() && radio->autoExclusive()) {
            checked << radio;
            continue;
        }
        reaches(radio, [radio] {
            radio->setEnabled(true);
            radio->click();
        });
    }
    // A partner's click has turned each of these off, so this click switches it back on and must
    // reach the camera.
    for (QRadioButton *radio : checked)
        reaches(radio, [radio] { radio->click(); });
    EXPECT_EQ(unheard, QStringList());
}

TEST_F(Binding, EachNotificationMovesItsOwnControlOnlyAndThePictureScaleIsRelayed)
{
    auto camera = bind();
    panel.refreshFromCameraInfo(QSharedPointer<CameraParameters>::create(everythingSupported()));
    RecordingCamera &from = *camera;
    const auto slider = [&](const char *name) { return child<QSlider>(panel, name); };
    // Each report gets a value its control does not show yet: a slider one step
    // off, a switch the other way round, a mode its button on. A button of an
    // exclusive set takes the others along; `alsoMoves` are the controls the
    // panel's own rules move with it.
    const QStringList focusRule = {"clickFocus_rBtn", "showFocusFrame_rBtn"};
    // control names the slider or radio the report should move (null: none may move), send emits
    // the camera's notification with a value, and alsoMoves lists controls the panel's own rules
    // may move without failing.
    const struct {
        const char *control;
        std::function<void(int)> send;
        QStringList alsoMoves;
    } reports[] = {
        {"focusValue_horizontalSlider", [&](int v) { emit from.sendFocusValue(v); }, {}},
        {"brightness_horizontalSlider", [&](int v) { emit from.sendExpCompValue(v); }, {}},
        {"gain_horizontalSlider", [&](int v) { emit from.sendExpGainValue(v); }, {}},
        {"shutter_horizontalSlider", [&](int v) { emit from.sendExpTime(v); }, {}},
        {"wBRed_horizontalSlider", [&](int v) { emit from.sendWbRedValue(v); }, {}},
        {"wBGreen_horizontalSlider", [&](int v) { emit from.sendWbGreenValue(v); }, {}},
        {"wBBlue_horizontalSlider", [&](int v) { emit from.sendWbBlueValue(v); }, {}},
        {"hue_horizontalSlider", [&](int v) { emit from.sendHueValue(v); }, {}},
        {"saturation_horizontalSlider", [&](int v) { emit from.sendSaturationValue(v); }, {}},
        {"contrast_horizontalSlider", [&](int v) { emit from.sendContrastValue(v); }, {}},
        {"sharpness_horizontalSlider", [&](int v) { emit from.sendSharpnessValue(v); }, {}},
        {"gamma_horizontalSlider", [&](int v) { emit from.sendGammaValue(v); }, {}},
        {"zoom_horizontalSlider", [&](int v) { emit from.sendZoomValue(v); }, {}},
        {"digitalZoom_horizontalSlider", [&](int v) { emit from.sendDZoomValue(v); }, {}},
        {"focusRegionX_horizontalSlider",
         [&](int v) { emit from.sendFocusRegion(v, slider("focusRegionY_horizontalSlider")->value()); }, {}},
        {"focusRegionY_horizontalSlider",
         [&](int v) { emit from.sendFocusRegion(slider("focusRegionX_horizontalSlider")->value(), v); }, {}},
        {"horizontalFlip_rBtn", [&](int on) { emit from.sendMirrorStatus(on); }, {}},
        {"verticalFlip_rBtn", [&](int on) { emit from.sendFlipStatus(on); }, {}},
        {"activeDefog_rBtn", [&](int on) { emit from.sendDefogStatus(on); }, {}},
        {"colorModeMono_rBtn", [&](int on) { emit from.sendMonoChromeStatus(on); }, {}},
        {"pLF50Hz_rBtn", [&](int on) { emit from.sendFlickStatus(on); }, {}},
        {"expAuto_rBtn", [&](int on) { emit from.sendExpMode(on ? ExposureAuto : ExposureManual); }, {}},
        {"wBAuto_rBtn", [&](int on) { emit from.sendWbMode(on ? WbAuto : WbManual); }, {}},
        {"focusManual_rBtn", [&](int) { emit from.sendFocusMode(FocusManual); }, focusRule},
        {"focusOnce_rBtn", [&](int) { emit from.sendFocusMode(FocusOnce); }, focusRule},
        {"focusAuto_rBtn", [&](int) { emit from.sendFocusMode(FocusAuto); }, focusRule},
        {nullptr, [&](int on) { emit from.sendFocusRegionStatus(on); }, {}},
        {nullptr, [&](int) { emit from.sendDisplayModeValue(DisplayMode(1)); }, {}},
    };
    for (const auto &report : reports) {
        const QMap<QString, int> before = controlStates(panel);
        QMap<QString, int> expected = before;
        // Rows without a control send 1 and expect every control to stay.
        int value = 1;
        if (auto *own = report.control ? panel.findChild<QSlider *>(report.control) : nullptr) {
            // A slider at 50 of 100 gets 51, at 100 of 100 gets 99; only that slider is expected
            // to change.
            value = own->value() < own->maximum() ? own->value() + 1 : own->value() - 1;
            expected[report.control] = value;
        } else if (auto *own = report.control ? panel.findChild<QRadioButton *>(report.control) : nullptr) {
            const QList<QRadioButton *> others = exclusivePartners(own);
            // An off radio, or one with several partners, is reported on; a lone switch that is on
            // is reported off.
            value = others.size() > 1 || !own->isChecked() ? 1 : 0;
            expected[report.control] = value;
            for (QRadioButton *other : others)
                expected[other->objectName()] = others.size() == 1 ? !value : 0;
        }
        report.send(value);
        const QMap<QString, int> after = controlStates(panel);
        QStringList moved;
        // Each control whose state differs from the expected one and is not in alsoMoves is listed
        // with its actual and expected values.
        for (auto it = after.begin(); it != after.end(); ++it)
            if (it.value() != expected.value(it.key()) && !report.alsoMoves.contains(it.key()))
                moved << QStringLiteral("%1 %2 (not %3)").arg(it.key()).arg(it.value()).arg(expected.value(it.key()));
        EXPECT_EQ(moved, QStringList()) << (report.control ? report.control : "(none)");
    }

    // A report gives way to the user's change of its own control while that
    // change is still on its way to the camera's thread (held here), and to
    // no other: a gain report with an exposure-time change on its way moves
    // the gain slider, with a gain change on its way it does not.
    QThread control;
    control.start();
    // On its own thread the camera's queued work can be held back, leaving the user's changes
    // pending.
    camera->moveToThread(&control);
    const char *const guarded[] = {"focusValue_horizontalSlider", "brightness_horizontalSlider",
                                   "gain_horizontalSlider",       "shutter_horizontalSlider",
                                   "wBRed_horizontalSlider",      "wBGreen_horizontalSlider",
                                   "wBBlue_horizontalSlider",     "hue_horizontalSlider",
                                   "contrast_horizontalSlider",   "sharpness_horizontalSlider",
                                   "gamma_horizontalSlider"};
    const auto offByOne = [](QSlider *control) {
        return control->value() < control->maximum() ? control->value() + 1 : control->value() - 1;
    };
    const int count = int(std::size(guarded));
    for (int i = 0; i < count; ++i) {
        QSlider *own = slider(guarded[i]);
        // The next name, wrapping at the end: gamma pairs with focusValue.
        QSlider *other = slider(guarded[(i + 1) % count]);
        const auto report = std::find_if(std::begin(reports), std::end(reports), [&](const auto &candidate) {
            return candidate.control && qstrcmp(candidate.control, guarded[i]) == 0;
        });
        ASSERT_NE(report, std::end(reports)) << guarded[i];
        QSemaphore busy;
        // Blocks the camera's thread until busy is released, so the changes below stay queued
        // behind it.
        QMetaObject::invokeMethod(camera.data(), [&busy] { busy.acquire(); }, Qt::QueuedConnection);
        other->setValue(offByOne(other));
        const int reported = offByOne(own);
        // Only the neighbour's change is pending, so this report must move the slider.
        report->send(reported);
        EXPECT_EQ(own->value(), reported) << guarded[i] << " with " << guarded[(i + 1) % count] << " on its way";
        const int chosen = offByOne(own);
        // Trace: own at 50, reported 51, chosen 52, next report 53; with its own change pending
        // the slider must stay at 52.
        own->setValue(chosen);
        report->send(offByOne(own));
        EXPECT_EQ(own->value(), chosen) << guarded[i] << " with its own change on its way";
        busy.release();
        // Lets the queue drain so the next pair starts with nothing pending.
        ASSERT_TRUE(threadCaughtUp(camera.data()));
    }
    // moveToThread is called from the object's current thread, so the move back runs on the
    // control thread and the test blocks until it has happened.
    QMetaObject::invokeMethod(
        camera.data(), [&] { camera->moveToThread(QCoreApplication::instance()->thread()); },
        Qt::BlockingQueuedConnection);
    control.quit();
    control.wait();

    // The focus region is relayed as setFocusRegionUI with the same x and y, and the picture scale
    // once with its value.
    QSignalSpy regionUi(&panel, &CamSettings::setFocusRegionUI);
    QSignalSpy scale(&panel, &CamSettings::signalSetPicScale);
    emit from.sendFocusRegion(5, 6);
    emit from.signalSetPicScale(3);
    ASSERT_EQ(regionUi.count(), 1);
    EXPECT_EQ(regionUi.at(0).at(0).toInt(), 5);
    EXPECT_EQ(regionUi.at(0).at(1).toInt(), 6);
    ASSERT_EQ(scale.count(), 1);
    EXPECT_EQ(scale.at(0).at(0).toInt(), 3);
}

TEST_F(Binding, TenSwitchesLeaveOnlyTheLastCameraConnected)
{
    QList<QSharedPointer<RecordingCamera>> cameras;
    // Names differ only in their last digit, 0 to 9; each bind replaces the camera before it.
    for (int i = 0; i < 10; ++i)
        cameras << bind(QStringLiteral("usb-recording&vid_0000&pid_000%1#000000").arg(i));
    panel.refreshFromCameraInfo(QSharedPointer<CameraParameters>::create(everythingSupported()));
    for (const auto &camera : cameras)
        camera->clearCalls();

    // Only the tenth camera may hear it: the nine released ones get no call and have no listener
    // left on sendHueValue.
    emit panel.setCameraHueValue(5);
    for (int i = 0; i < 9; ++i) {
        EXPECT_TRUE(cameras[i]->calls().isEmpty()) << i;
        EXPECT_FALSE(cameras[i]->isHeard(&BaseCamera::sendHueValue)) << i;
    }
    EXPECT_EQ(cameras[9]->calls(), QStringList({"onSetHueValue 5"}));
    // A released camera's report must not reach the panel's contrast slider.
    emit cameras[3]->sendContrastValue(99);
    EXPECT_NE(child<QSlider>(panel, "contrast_horizontalSlider")->value(), 99);

    // Closing under the bound camera's name leaves the panel without a camera and disconnected
    // from it.
    panel.closeCameraForReason(QStringLiteral("usb-recording&vid_0000&pid_0009#000000"), CloseDone);
    EXPECT_FALSE(panel.camera());
    EXPECT_FALSE(cameras[9]->isHeard(&BaseCamera::sendHueValue));
    cameras[9]->clearCalls();
    emit panel.setCameraHueValue(6);
    EXPECT_TRUE(cameras[9]->calls().isEmpty());
}

TEST_F(Binding, UnknownModelBindsNothing)
{
    // The factory returns a null pointer, so createCamera must return null and bind nothing.
    panel.setCameraFactory([](const QString &) { return QSharedPointer<BaseCamera>(); });
    CameraOpenSettings settings;
    settings.usb.devicePath = QStringLiteral("usb-unknown&vid_0000&pid_9999#000000");
    EXPECT_FALSE(panel.createCamera(settings));
    EXPECT_FALSE(panel.camera());
}

TEST_F(Binding, CameraIsReleasedOnItsControlThread)
{
    QThread control;
    control.start();
    panel.setCameraFactory(createCamera);
    CameraOpenSettings settings;
    settings.usb.devicePath = usbcam::kVirtualCameraPath;
    settings.usb.controlContext = -1;
    QSharedPointer<BaseCamera> camera = panel.createCamera(settings);
    ASSERT_TRUE(camera);
    camera->moveToThread(&control);
    // Atomic because the destroyed handler runs on whichever thread deletes the camera while the
    // test thread polls it.
    std::atomic<QThread *> diedOn{nullptr};
    // DirectConnection runs the handler on the deleting thread itself, so currentThread() names
    // that thread.
    QObject::connect(camera.data(), &QObject::destroyed, camera.data(),
                     [&diedOn] { diedOn = QThread::currentThread(); }, Qt::DirectConnection);
    camera.reset();  // the panel holds the last reference now
    // The test expects this to free the camera on the control thread it was moved to, not the
    // test's.
    panel.closeCameraForReason(usbcam::kVirtualCameraPath, CloseDone);
    // waitFor keeps polling until the handler has run.
    EXPECT_TRUE(waitFor([&] { return diedOn.load() != nullptr; }));
    EXPECT_EQ(diedOn.load(), &control);
    control.quit();
    control.wait();
}

TEST_F(Binding, CameraGetsItsOpenSettingsAndThePanel)
{
    auto camera = bind();
    // The bound camera must know its panel, its open settings' device path and its unique name,
    // all the name used by bind().
    EXPECT_EQ(camera->settingsPanel(), &panel);
    EXPECT_EQ(camera->getOpenSettings().usb.devicePath, kRecordingCameraName);
    EXPECT_EQ(camera->uniqueName(), kRecordingCameraName);
}
