/*
 * Drives a USB camera through a C capture layer (cap_* calls on record_) for the video stream and
 * a separate control handle (cam_* calls on usb_.controlContext) for image settings. login finds
 * the control handle from the device path. open copies the asked size, format and rate into usb_,
 * prepareCaptureParams turns them into record_, and cap_open writes the negotiated buffer size
 * back; getVideoFrameData then reads frames under streamMutex_. The setter slots keep params_ as a
 * cache of what was last sent and skip a write when the value or mode is unchanged, which is why
 * adoptParameters resets that cache. streamMutex_ guards record_ and usbMutex_ guards usb_; where
 * both are held, streamMutex_ is taken first.
 */
#include "uvc_camera.h"

#include "control.h"
#include "frame_convert.h"
#include "log.h"

#include <QDebug>
#include <QMutexLocker>

#include <cstring>

namespace {

// Returns a debug stream that puts no spaces between items and no quotes around strings, so each
// call builds one log line from its pieces.
QDebug logLine()
{
    return qDebug().nospace().noquote();
}

} // namespace

UvcCamera::UvcCamera(QObject *parent) : BaseCamera(parent) {}

UvcCamera::~UvcCamera()
{
    // The stream is closed only while the capture layer still holds state for it, and the stream
    // lock ensures no frame read runs meanwhile.
    QMutexLocker lock(&streamMutex_);
    if (record_.priv)
        cap_close(&record_);
}

// Order matters: fillParameters sets this camera's fixed ranges and flags, checkStoredControls and
// setBoardToRecord then work on the filled structure, and adoptParameters copies the result last,
// so the cache holds what those steps left. Success is reported in every case.
bool UvcCamera::queryParameters(CameraParameters &out)
{
    fillParameters(out);
    checkStoredControls(out);
    setBoardToRecord(out);
    adoptParameters(out);
    return true;
}

void UvcCamera::fillParameters(CameraParameters &out)
{
    // The three white balance gains share one range, 1 to 4095; the other ranges keep what the
    // caller passed in.
    for (ControlRange *component : {&out.whiteBalanceRed, &out.whiteBalanceGreen, &out.whiteBalanceBlue}) {
        component->minimum = 1;
        component->maximum = 4095;
    }
    out.resolutionSelectable = true;
    out.streamFormatSelectable = true;
    out.extraControlB = true;
}

void UvcCamera::adoptParameters(const CameraParameters &params)
{
    params_ = params;
    // Every cached value becomes -1, so the first set of each control differs from the cache and
    // reaches the device; e.g. a hue of 0 sent right after adoption is written, since 0 != -1.
    for (ControlRange *cached : {&params_.focus, &params_.exposureGain, &params_.exposureTime,
                                 &params_.exposureCompensation, &params_.whiteBalanceRed, &params_.whiteBalanceGreen,
                                 &params_.whiteBalanceBlue, &params_.zoom, &params_.digitalZoom, &params_.hue,
                                 &params_.saturation, &params_.contrast, &params_.sharpness, &params_.gamma})
        cached->value = -1;
    // Modes and switches start at auto and off, and the mode and switch setters compare against
    // these; asking for auto exposure right after adoption is therefore skipped as unchanged.
    params_.focusMode = FocusAuto;
    params_.exposureMode = ExposureAuto;
    params_.whiteBalanceMode = WbAuto;
    params_.flip = false;
    params_.mirror = false;
    params_.defogOn = false;
    params_.flickerOn = false;
    params_.monochromeOn = false;
}

CameraOpenSettings UvcCamera::getOpenSettings()
{
    CameraOpenSettings settings;
    // Only the USB part is filled, copied under usbMutex_ so it is not torn by open writing the
    // same fields.
    QMutexLocker lock(&usbMutex_);
    settings.usb = usb_;
    return settings;
}

void UvcCamera::setOpenSettings(const CameraOpenSettings &settings)
{
    QMutexLocker lock(&usbMutex_);
    usb_ = settings.usb;
}

int UvcCamera::defaultFrameRateFor(int streamFormat, int width, int height, uint32_t modelId)
{
    // Each side is cast to uint32_t before the 64-bit product, so the product cannot overflow;
    // e.g. 3840 x 2160 gives 8294400, which means 15 fps for NV12 and 30 for MJPEG.
    const uint64_t area = uint64_t(uint32_t(width)) * uint32_t(height);
    switch (streamFormat) {
    case StreamNv12:
        // Frames up to 2217984 pixels take the model switch below; e.g. 1920 x 1080 = 2073600
        // stays under it and gets 60 fps unless the model is listed. Larger frames step down by
        // size alone, whatever the model.
        if (area > 2217984) {
            if (area <= 5038848)
                return 30;
            if (area <= 6291456)
                return 25;
            if (area <= 8294400)
                return 15;
            if (area <= 12000000)
                return 10;
            return 7;
        }
        switch (modelId) {
        // The listed models get 30 instead of 60 for NV12 frames of this size.
        case 0x0610: case 0xE150: case 0xE170: case 0xE540: case 0x1330: case 0x1370: return 30;
        default: return 60;
        }
    case StreamMjpeg:
        // For MJPEG the cut-off is 2073600 itself, so 1920 x 1080 still takes the model switch,
        // while any larger frame gets 30, or 20 above 12000000 pixels.
        if (area > 2073600)
            return area <= 12000000 ? 30 : 20;
        switch (modelId) {
        case 0x0610: case 0xE150: case 0xE170: case 0xE540: return 30;
        default: return 60;
        }
    case StreamYuy2:
        // YUY2 ignores the model: 1280 x 1024 = 1310720 gives 80, and 1920 x 1080 gives 30.
        return area <= 1572864 ? 80 : 30;
    // Any stream format other than these three gets 30.
    default:
        return 30;
    }
}

int UvcCamera::defaultFrameRate()
{
    // The stream settings come from usb_ under its lock; params_.modelId is the one
    // queryParameters adopted.
    QMutexLocker lock(&usbMutex_);
    return defaultFrameRateFor(usb_.streamFormat, usb_.width, usb_.height, params_.modelId);
}

bool UvcCamera::isSystemSupported()
{
    return true;
}

// Always declines; no upgrade is attempted for this camera.
bool UvcCamera::upgradeFirmware(const QString &, QWidget *)
{
    return false;
}

QString UvcCamera::uniqueName()
{
    return uniqueName_;
}

// The display name is the device path too, the same string uniqueName returns.
QString UvcCamera::cameraName()
{
    return uniqueName_;
}

bool UvcCamera::login(const CameraOpenSettings &settings)
{
    // The device path becomes the camera's identity, used by open and by both name getters.
    uniqueName_ = settings.usb.devicePath;
    // The probe's handle may or may not have been handed in; the device path
    // decides which camera the controls reach.
    const int32_t context = settings.usb.controlContext >= 0
                                ? cam_find_context(uniqueName_.toLatin1().constData())
                                : settings.usb.controlContext;
    {
        // Stored under usbMutex_ because getOpenSettings and open read usb_ in other calls.
        QMutexLocker lock(&usbMutex_);
        usb_.devicePath = uniqueName_;
        usb_.controlContext = context;
    }
    // A handed-in handle of zero or more is replaced by the one found for the path, and a negative
    // one is kept as is; a negative result is only logged, and login still succeeds.
    if (context < 0)
        logLine() << "No control handle for " << uniqueName_ << "; camera controls are off";
    return true;
}

bool UvcCamera::logout()
{
    return true;
}

int UvcCamera::resolutionCode(int width, int height)
{
    // Looks up exact width and height pairs; any size not listed, such as 1920 x 1080, gets code
    // 5, which no table entry uses.
    static const int sizes[][3] = {{640, 480, 0},    {1280, 720, 1},   {1344, 1008, 2},  {1536, 1024, 3},
                                   {1824, 1216, 4},  {2048, 1080, 6},  {2016, 1512, 7},  {2592, 1944, 8},
                                   {2720, 1824, 9},  {3072, 2048, 10}, {3840, 2160, 11}, {4000, 3000, 12},
                                   {5440, 3648, 13}};
    for (const auto &size : sizes)
        if (size[0] == width && size[1] == height)
            return size[2];
    return 5;
}

void UvcCamera::prepareCaptureParams()
{
    // Locks are taken stream first, then USB, the same order open uses, so usb_ and record_ cannot
    // change under each other while the record is rebuilt.
    QMutexLocker lock(&streamMutex_);
    QMutexLocker usbLock(&usbMutex_);
    const QByteArray path = usb_.devicePath.toLatin1();
    // At most one byte less than the field is copied and the field is zero-filled first, so the
    // path is always terminated; a longer path is cut short.
    const int length = qMin(path.size(), int(sizeof record_.device_path) - 1);
    std::memset(record_.device_path, 0, sizeof record_.device_path);
    std::memcpy(record_.device_path, path.constData(), size_t(length));
    record_.resolution_code = resolutionCode(usb_.width, usb_.height);
    // NV12 maps to pixel format 0 and every other stream format to 2.
    record_.pixel_format = usb_.streamFormat == StreamNv12 ? 0 : 2;
    record_.capture_mode = 5;
    // Sized from the asked frame and format every time; the layer writes the
    // size of the format it negotiated back into the record.
    record_.buffer_size = captureBufferSize(usb_.width, usb_.height, usb_.streamFormat);
    record_.width = usb_.width;
    record_.height = usb_.height;
    record_.fps = usb_.fps;
    record_.stream_format = usb_.streamFormat;
}

bool UvcCamera::open(const CameraOpenSettings &settings)
{
    {
        // An open stream is closed first, so a second open starts from a closed record.
        QMutexLocker lock(&streamMutex_);
        if (record_.priv)
            cap_close(&record_);
        // Field by field: the control handle belongs to the control thread,
        // whose slots read it without a lock, so the stream never writes it.
        QMutexLocker usbLock(&usbMutex_);
        usb_.devicePath = uniqueName_;
        usb_.width = settings.usb.width;
        usb_.height = settings.usb.height;
        usb_.resolutionText = settings.usb.resolutionText;
        usb_.streamFormat = settings.usb.streamFormat;
        usb_.fps = settings.usb.fps;
        usb_.bufferSize = settings.usb.bufferSize;
    }
    // Both locks were released above because prepareCaptureParams takes them again itself.
    prepareCaptureParams();
    QMutexLocker lock(&streamMutex_);
    // On failure usb_.bufferSize keeps the size asked for in settings.
    if (cap_open(&record_) < 0) {
        logLine() << "Uvc camera open failed!";
        return false;
    }
    QMutexLocker usbLock(&usbMutex_);
    // After a successful open, the buffer size the capture layer wrote back replaces the asked
    // one, so getOpenSettings reports the negotiated size.
    usb_.bufferSize = record_.buffer_size;
    return true;
}

bool UvcCamera::close()
{
    QMutexLocker lock(&streamMutex_);
    if (cap_close(&record_) < 0) {
        logLine() << "Uvc camera close failed!";
        return false;
    }
    return true;
}

bool UvcCamera::reopen(const CameraOpenSettings &settings)
{
    // A failed close stops here, so the new settings are never tried on a stream that is still
    // open.
    if (!close())
        return false;
    return open(settings);
}

bool UvcCamera::isStreamOpen() const
{
    QMutexLocker lock(&streamMutex_);
    return record_.priv != nullptr;
}

cap_record UvcCamera::captureRecord() const
{
    QMutexLocker lock(&streamMutex_);
    // Returned by value, copied under the stream lock, so the caller gets one consistent snapshot.
    return record_;
}

VideoFrame UvcCamera::getVideoFrameData()
{
    QMutexLocker lock(&streamMutex_);
    cap_frame frame;
    // The frame is zeroed before the read; a failed read returns an empty VideoFrame without
    // calling free_frame.
    std::memset(&frame, 0, sizeof frame);
    if (cap_read(&record_, &frame) < 0)
        return VideoFrame();
    VideoFrame result = makeVideoFrame(frame);
    // free_frame runs only after makeVideoFrame has built the result, still under the lock taken
    // for the read.
    free_frame(&frame);
    return result;
}

int UvcCamera::readFirmwareVersion()
{
    int32_t version = 0;
    // 0 stands both for no control handle and for a failed query, so callers cannot tell either
    // from a real version 0.
    if (!hasControl() || cam_get_version(usb_.controlContext, &version) != 0)
        return 0;
    return version;
}

// ---- plain setters ----

void UvcCamera::setPlainValue(const char *slotName, ControlRange &cache, int value, int (*setter)(int32_t, int32_t),
                              bool log)
{
    // This is the shared path of the simple setters: nothing happens without a control handle or
    // when the value equals the cache. The cache is updated before the device call, so the same
    // value sent again is skipped.
    if (!hasControl() || value == cache.value)
        return;
    if (log)
        logLine() << slotName << ":" << value;
    cache.value = value;
    setter(usb_.controlContext, value);
}

void UvcCamera::onSetHueValue(int value)
{
    setPlainValue("onSetHueValue", params_.hue, value, cam_set_hue);
}

void UvcCamera::onSetSaturationValue(int value)
{
    setPlainValue("onSetSaturationValue", params_.saturation, value, cam_set_saturation);
}

void UvcCamera::onSetContrastValue(int value)
{
    setPlainValue("onSetContrastValue", params_.contrast, value, cam_set_contrast);
}

void UvcCamera::onSetSharpnessValue(int value)
{
    setPlainValue("onSetSharpnessValue", params_.sharpness, value, cam_set_sharpness);
}

void UvcCamera::onSetGammaValue(int value)
{
    setPlainValue("onSetGammaValue", params_.gamma, value, cam_set_gamma);
}

void UvcCamera::onSetExpCompValue(int value)
{
    // Compensation applies only in auto exposure; in any other mode the value is dropped and the
    // cache is left unchanged.
    if (params_.exposureMode != ExposureAuto)
        return;
    setPlainValue("onSetExpCompValue", params_.exposureCompensation, value, cam_set_exposure_compensation);
}

void UvcCamera::onSetExpGainValue(int value)
{
    // Gain and time apply only in manual exposure and are dropped otherwise, as compensation is
    // outside auto.
    if (params_.exposureMode != ExposureManual)
        return;
    setPlainValue("onSetExpGainValue", params_.exposureGain, value, cam_set_exposure_gain);
}

void UvcCamera::onSetExpTime(int time)
{
    if (params_.exposureMode != ExposureManual)
        return;
    setPlainValue("onSetExpTime", params_.exposureTime, time, cam_set_exposure_time);
}

void UvcCamera::onSetExpMode(ExposureMode mode)
{
    // Switching mode replays the cached values of the mode being entered, so the device takes the
    // last compensation, or time and gain, that were accepted while that mode was active. Modes
    // other than auto and manual are cached but send nothing.
    if (!hasControl() || mode == params_.exposureMode)
        return;
    logLine() << "onSetExpMode:" << int(mode);
    params_.exposureMode = mode;
    const int32_t context = usb_.controlContext;
    if (mode == ExposureAuto) {
        cam_set_exposure_mode(context, 1);
        cam_set_exposure_compensation(context, params_.exposureCompensation.value);
    } else if (mode == ExposureManual) {
        cam_set_exposure_mode(context, 0);
        cam_set_exposure_time(context, params_.exposureTime.value);
        cam_set_exposure_gain(context, params_.exposureGain.value);
    }
}

void UvcCamera::onSetWbMode(WbMode mode)
{
    // Runs before the checks, so it happens even when the mode is already set or there is no
    // control handle.
    supersedeWhiteBalanceOnce();
    if (!hasControl() || mode == params_.whiteBalanceMode)
        return;
    logLine() << "onSetWbMode:" << int(mode);
    params_.whiteBalanceMode = mode;
    const int32_t context = usb_.controlContext;
    if (mode == WbAuto) {
        cam_set_white_balance_mode(context, 1);
    } else if (mode == WbManual) {
        // Entering manual reads the gains the device is using into the cache and sends them to the
        // panel, so the sliders start from them and a slider set to the same gain is skipped.
        cam_set_white_balance_mode(context, 0);
        params_.whiteBalanceRed.value = cam_get_white_balance_component_red(context);
        params_.whiteBalanceGreen.value = cam_get_white_balance_component_green(context);
        params_.whiteBalanceBlue.value = cam_get_white_balance_component_blue(context);
        emit sendWbRedValue(params_.whiteBalanceRed.value);
        emit sendWbGreenValue(params_.whiteBalanceGreen.value);
        emit sendWbBlueValue(params_.whiteBalanceBlue.value);
    }
}

void UvcCamera::onSetWbRedValue(int value)
{
    // Runs before the mode check, so it happens even when the gain itself is dropped outside
    // manual mode.
    whiteBalanceGainChosen();
    if (params_.whiteBalanceMode != WbManual)
        return;
    setPlainValue("onSetWbRedValue", params_.whiteBalanceRed, value, cam_set_white_balance_component_red);
}

void UvcCamera::onSetWbGreenValue(int value)
{
    whiteBalanceGainChosen();
    if (params_.whiteBalanceMode != WbManual)
        return;
    setPlainValue("onSetWbGreenValue", params_.whiteBalanceGreen, value, cam_set_white_balance_component_green);
}

void UvcCamera::onSetWbBlueValue(int value)
{
    whiteBalanceGainChosen();
    if (params_.whiteBalanceMode != WbManual)
        return;
    setPlainValue("onSetWbBlueValue", params_.whiteBalanceBlue, value, cam_set_white_balance_component_blue);
}

void UvcCamera::onSetWhiteBalanceOnce()
{
    // The switch to auto comes before the manual step is scheduled, so that later switch starts
    // from auto and is not skipped as unchanged.
    onSetWbMode(WbAuto);
    // Manual mode then reads back the gains the board found.
    finishWhiteBalanceOnceLater([this] { onSetWbMode(WbManual); });
}

void UvcCamera::onSetFlipStatus(bool enable)
{
    // Flip, mirror and flicker follow one pattern: skipped without a handle or when the cached
    // switch already matches, otherwise cached and sent as 1 or 0.
    if (!hasControl() || enable == params_.flip)
        return;
    logLine() << "onSetFlipStatus:" << enable;
    params_.flip = enable;
    cam_set_flip(usb_.controlContext, enable ? 1 : 0);
}

void UvcCamera::onSetMirrorStatus(bool enable)
{
    if (!hasControl() || enable == params_.mirror)
        return;
    params_.mirror = enable;
    cam_set_mirror(usb_.controlContext, enable ? 1 : 0);
}

void UvcCamera::onSetFilckStatus(bool enable)
{
    if (!hasControl() || enable == params_.flickerOn)
        return;
    params_.flickerOn = enable;
    cam_set_flick(usb_.controlContext, enable ? 1 : 0);
}

void UvcCamera::onSetMonoChromeStatus(bool enable)
{
    int saturation = 0;
    // monochromeTarget decides whether anything changes and yields the saturation to write; the
    // write goes straight to cam_set_saturation, not through setPlainValue, and the signal updates
    // the panel's saturation.
    if (!hasControl() || !monochromeTarget(enable, saturation))
        return;
    commitMonochrome(enable, saturation);
    logLine() << "onSetMonoChromeStatus:" << enable << ", saturation=" << saturation;
    cam_set_saturation(usb_.controlContext, saturation);
    emit sendSaturationValue(saturation);
}

// ---- getters ----

void UvcCamera::onGetExpCompValue()
{
    // The getters read the device, not the cache, and emit what it returns; without a control
    // handle they emit nothing.
    if (hasControl())
        emit sendExpCompValue(cam_get_exposure_compensation(usb_.controlContext));
}

void UvcCamera::onGetExpGainValue()
{
    if (hasControl())
        emit sendExpGainValue(cam_get_exposure_gain(usb_.controlContext));
}

void UvcCamera::onGetExpTime()
{
    if (hasControl())
        emit sendExpTime(cam_get_exposure_time(usb_.controlContext));
}

void UvcCamera::onGetHueValue()
{
    if (hasControl())
        emit sendHueValue(cam_get_hue(usb_.controlContext));
}

void UvcCamera::onGetSaturationValue()
{
    if (!hasControl())
        return;
    const int value = cam_get_saturation(usb_.controlContext);
    logLine() << "get saturation:" << value << ", fd=" << usb_.controlContext;
    emit sendSaturationValue(value);
}

void UvcCamera::onGetContrastValue()
{
    if (hasControl())
        emit sendContrastValue(cam_get_contrast(usb_.controlContext));
}

void UvcCamera::onGetSharpnessValue()
{
    if (hasControl())
        emit sendSharpnessValue(cam_get_sharpness(usb_.controlContext));
}

void UvcCamera::onGetGammaValue()
{
    if (hasControl())
        emit sendGammaValue(cam_get_gamma(usb_.controlContext));
}

void UvcCamera::onGetWbRedValue()
{
    if (hasControl())
        emit sendWbRedValue(cam_get_white_balance_component_red(usb_.controlContext));
}

void UvcCamera::onGetWbGreenValue()
{
    if (hasControl())
        emit sendWbGreenValue(cam_get_white_balance_component_green(usb_.controlContext));
}

void UvcCamera::onGetWbBlueValue()
{
    if (hasControl())
        emit sendWbBlueValue(cam_get_white_balance_component_blue(usb_.controlContext));
}

void UvcCamera::onGetExpMode()
{
    if (!hasControl())
        return;
    const int mode = cam_get_exposure_mode(usb_.controlContext);
    // Only 0 and 1 are mapped; any other reply emits nothing.
    if (mode == 0)
        emit sendExpMode(ExposureManual);
    else if (mode == 1)
        emit sendExpMode(ExposureAuto);
}

void UvcCamera::onGetWbMode()
{
    if (!hasControl())
        return;
    const int mode = cam_get_white_balance_mode(usb_.controlContext);
    if (mode == 0)
        emit sendWbMode(WbManual);
    else if (mode == 1)
        emit sendWbMode(WbAuto);
}

void UvcCamera::onGetFlipStatus()
{
    // Only a reply of exactly 1 counts as on; any other value reports off.
    if (hasControl())
        emit sendFlipStatus(cam_get_flip(usb_.controlContext) == 1);
}

void UvcCamera::onGetMirrorStatus()
{
    if (hasControl())
        emit sendMirrorStatus(cam_get_mirror(usb_.controlContext) == 1);
}

void UvcCamera::onGetFlickStatus()
{
    if (hasControl())
        emit sendFlickStatus(cam_get_flick(usb_.controlContext) == 1);
}

void UvcCamera::onGetMonoChromeStatus()
{
    // Monochrome is not asked of the device; it is reported as on exactly when the saturation
    // reads 0.
    if (hasControl())
        emit sendMonoChromeStatus(cam_get_saturation(usb_.controlContext) == 0);
}

// ---- commands ----

void UvcCamera::onSaveCameraConfig()
{
    if (hasControl())
        cam_save_config(usb_.controlContext);
}

void UvcCamera::onReset()
{
    onResetBasicSettings();
    onResetAdvancedSettings();
}

void UvcCamera::onResetBasicSettings()
{
    resetBasicToDefaults();
}

void UvcCamera::onResetAdvancedSettings()
{
    resetAdvancedToDefaults();
}

void UvcCamera::resetAdvancedWithWhiteBalanceOnce()
{
    // Values are reset before the white balance steps. The panel is told the mode the cache holds,
    // which is auto only if the switch went through; without support it is told auto now and
    // manual later, with no device call.
    resetAdvancedValues();
    const bool supported = params_.whiteBalanceSupported;
    if (supported)
        onSetWbMode(WbAuto);
    emit sendWbMode(supported ? WbMode(params_.whiteBalanceMode) : WbAuto);
    // supported is captured by value, so the later step follows the answer read now even if
    // params_ changes meanwhile.
    finishWhiteBalanceOnceLater([this, supported] {
        // Manual mode reads the gains back and tells them to the panel.
        if (supported)
            onSetWbMode(WbManual);
        emit sendWbMode(supported ? WbMode(params_.whiteBalanceMode) : WbManual);
    });
}

// Both curve slots are empty and do nothing on this camera.
void UvcCamera::onCalibrateCurve() {}
void UvcCamera::onValidateCurve() {}

// ---- not supported on the plain USB camera ----

void UvcCamera::onSetFocusMode(FocusMode) { logLine() << "Current camera not support focus"; }
// Each of these slots only logs and changes no state; the device-prefixed focus methods below are
// separate and are not called from here.
void UvcCamera::onSetFocusValue(int) { logLine() << "Current camera not support focus"; }
void UvcCamera::onSetFocusAdd() { logLine() << "Current camera not support focus"; }
void UvcCamera::onSetFocusSub() { logLine() << "Current camera not support focus"; }
void UvcCamera::onSetFocusOnce() { logLine() << "Current camera not support focus"; }
void UvcCamera::onGetFocusMode() { logLine() << "Current camera not support focus"; }
void UvcCamera::onGetFocusValue() { logLine() << "Current camera not support focus"; }
void UvcCamera::onSetFocusRegion(int, int) { logLine() << "Current camera not support focus region"; }
void UvcCamera::onGetFocusRegion() { logLine() << "Current camera not support focus region"; }
void UvcCamera::onSetFocusRegionStatus(bool)
{
    logLine() << "Uvc camera does not support to set focus region status!";
}
void UvcCamera::onGetFocusRegionStatus()
{
    logLine() << "Uvc camera does not support to get focus region status!";
}
void UvcCamera::onSetZoomValue(int) { logLine() << "Current camera does not support to adjust zoom"; }
void UvcCamera::onGetZoomValue() { logLine() << "Current camera does not support zoom"; }
void UvcCamera::onSetDZoomValue(int) { logLine() << "Current camera does not support to adjust digit zoom"; }
void UvcCamera::onGetDZoomValue() { logLine() << "Current camera does not support digit zoom"; }
void UvcCamera::onSetDefogStatus(bool) { logLine() << "Current camera not support defog"; }
void UvcCamera::onGetDefogStatus() { logLine() << "Current camera not support defog"; }
void UvcCamera::onSetMotorCenter() { logLine() << "Current camera not support motor center"; }
void UvcCamera::onSetCameraDisplayMode(DisplayMode) { logLine() << "Current camera not support set display mode"; }
void UvcCamera::onGetCameraDisplayMode() { logLine() << "Current camera not support to get display mode!"; }
void UvcCamera::onSetIp(IpInfo) { logLine() << "Uvc camera does not support to set ip!"; }
void UvcCamera::onGetIpInfo() { logLine() << "Uvc camera does not support to get ip info!"; }
void UvcCamera::onUpgrade(QString) { logLine() << "Uvc camera does not support to upgrade!"; }
void UvcCamera::onGetUpgradeStatus() { logLine() << "Uvc camera does not support to get upgrade status!"; }

// ---- the E-series focus, shared with the models that have it ----

void UvcCamera::deviceSetFocusMode(FocusMode mode)
{
    // The device mode codes are 1 for auto, 2 for once and 0 for manual, the same mapping
    // deviceGetFocusMode reads back. Entering manual reads the current focus into the cache and
    // sends it to the panel.
    if (!hasControl() || mode == params_.focusMode)
        return;
    logLine() << "onSetFocusMode:" << int(mode);
    params_.focusMode = mode;
    const int32_t context = usb_.controlContext;
    if (mode == FocusAuto) {
        cam_set_focus_mode(context, 1);
    } else if (mode == FocusOnce) {
        cam_set_focus_mode(context, 2);
    } else if (mode == FocusManual) {
        cam_set_focus_mode(context, 0);
        params_.focus.value = cam_get_focus(context);
        emit sendFocusValue(params_.focus.value);
    }
}

void UvcCamera::deviceSetFocusValue(int value)
{
    // Focus values are taken only in manual mode, and only when they differ from the cache.
    if (!hasControl() || params_.focusMode != FocusManual || value == params_.focus.value)
        return;
    logLine() << "onSetFocusValue" << value;
    params_.focus.value = value;
    cam_set_focus(usb_.controlContext, value);
}

void UvcCamera::deviceSetFocusOnce()
{
    // A single focus run needs the once mode set first through deviceSetFocusMode; in any other
    // mode the call is dropped.
    if (!hasControl() || params_.focusMode != FocusOnce)
        return;
    logLine() << "onSetFocusOnce";
    cam_trigger_focus_once(usb_.controlContext);
}

void UvcCamera::deviceSetFocusRegion(int x, int y)
{
    // Regions apply only in auto focus, and a region equal to the cached one is not sent again.
    if (!hasControl() || params_.focusMode != FocusAuto)
        return;
    if (x == params_.focusRegionX && y == params_.focusRegionY)
        return;
    logLine() << "onSetFocusRegion, x=" << x << ", y=" << y;
    params_.focusRegionX = x;
    params_.focusRegionY = y;
    cam_set_focus_region(usb_.controlContext, x, y);
}

void UvcCamera::deviceSetMotorCenter()
{
    if (!hasControl())
        return;
    const int32_t context = usb_.controlContext;
    // Manual mode is cached and sent directly, not through deviceSetFocusMode, so no focus
    // read-back or signal happens before the centre is set.
    if (params_.focusMode != FocusManual) {
        params_.focusMode = FocusManual;
        cam_set_focus_mode(context, 0);
    }
    logLine() << "onSetMotorCenter";
    // The centre is half the cached maximum with integer division, e.g. 1023 gives 511; the value
    // is cached, sent and shown.
    params_.focus.value = params_.focus.maximum / 2;
    cam_set_focus(context, params_.focus.value);
    emit sendFocusValue(params_.focus.value);
}

void UvcCamera::deviceGetFocusMode()
{
    if (!hasControl())
        return;
    // Replies other than 0, 1 and 2 emit nothing.
    switch (cam_get_focus_mode(usb_.controlContext)) {
    case 0: emit sendFocusMode(FocusManual); break;
    case 1: emit sendFocusMode(FocusAuto); break;
    case 2: emit sendFocusMode(FocusOnce); break;
    default: break;
    }
}

void UvcCamera::deviceGetFocusValue()
{
    if (hasControl())
        emit sendFocusValue(cam_get_focus(usb_.controlContext));
}

void UvcCamera::deviceGetFocusRegion(bool cache)
{
    if (!hasControl())
        return;
    int32_t x = -1, y = -1;
    cam_get_focus_region(usb_.controlContext, &x, &y);
    // cache only decides whether params_ takes the region; the signal goes out either way, so a
    // caller can show the device's region without changing what deviceSetFocusRegion compares
    // against.
    if (cache) {
        params_.focusRegionX = x;
        params_.focusRegionY = y;
    }
    emit sendFocusRegion(x, y);
}
