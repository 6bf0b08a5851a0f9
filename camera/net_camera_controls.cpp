// The control slots of the network camera: each control is one request to
// the device. A setter sends only a value that differs from the record and
// takes it into the record once the device has accepted it; a getter emits
// only what the device answered.
#include "net_camera.h"

#include "log.h"

#include <QDebug>
#include <QJsonDocument>

using netrequest::readBool;
using netrequest::readDouble;
using netrequest::readInt;
using netrequest::readString;

// ---- setting requests ----

bool NetCamera::setImage(int bright, int contrast, int saturation, int hue, int focusModeCode, int focusValue,
                         int zoomValue, int sharpness)
{
    // Sends all eight picture values in one set_image request, with the arguments built on top of
    // channelArgs(). The result is true only when the reply reports ok, and callers change their
    // record only on true.
    QJsonObject args = channelArgs();
    args.insert(QStringLiteral("bright"), bright);
    args.insert(QStringLiteral("contrast"), contrast);
    args.insert(QStringLiteral("saturation"), saturation);
    args.insert(QStringLiteral("hue"), hue);
    args.insert(QStringLiteral("focus_mode"), focusModeCode);
    args.insert(QStringLiteral("focus_value"), focusValue);
    // The caller supplies the combined zoom. applyImageSettings passes zoom plus digital zoom, so
    // a zoom of 3 with a digital zoom of 2 goes out as 5.
    args.insert(QStringLiteral("ezoom_value"), zoomValue);
    args.insert(QStringLiteral("sharpness"), sharpness);
    return request(QStringLiteral("set_image"), args).ok();
}

bool NetCamera::setImgMeExposure(int exposureType, int gain, int shutterTime)
{
    // Gain and shutter time are always sent together with the exposure type. A change to one must
    // therefore resend the other from the record. In this file the type code is 0 for auto and 1
    // for manual.
    QJsonObject args = channelArgs();
    args.insert(QStringLiteral("expo_type"), exposureType);
    args.insert(QStringLiteral("shuttertime"), shutterTime);
    args.insert(QStringLiteral("a_gain"), gain);
    return request(QStringLiteral("set_img_meexposure"), args).ok();
}

bool NetCamera::setImgAwb(const QString &awb, int blue, int greenB, int greenR, int red)
{
    // Every caller in this file passes the green gain twice, once as gb and once as gr, so the
    // camera's two green gains stay equal.
    QJsonObject args = channelArgs();
    args.insert(QStringLiteral("awb"), awb);
    args.insert(QStringLiteral("b"), blue);
    args.insert(QStringLiteral("gb"), greenB);
    args.insert(QStringLiteral("gr"), greenR);
    args.insert(QStringLiteral("r"), red);
    return request(QStringLiteral("set_img_awb"), args).ok();
}

bool NetCamera::setImgMirrorFlip(bool flip, bool mirror)
{
    // Flip and mirror are set in one request, so changing one of them resends the other as
    // recorded.
    QJsonObject args = channelArgs();
    args.insert(QStringLiteral("flip"), flip);
    args.insert(QStringLiteral("mirror"), mirror);
    return request(QStringLiteral("set_img_mirror_flip"), args).ok();
}

bool NetCamera::setImgRoi(bool roi, int x, int y, int roiMode)
{
    log() << "Net setFocusRegion: enable=" << roi << ", x=" << x << ", y=" << y << ", mode=" << roiMode;
    QJsonObject args = channelArgs();
    args.insert(QStringLiteral("roi"), roi);
    args.insert(QStringLiteral("roi_x"), x);
    args.insert(QStringLiteral("roi_y"), y);
    args.insert(QStringLiteral("roi_mode"), roiMode);
    return request(QStringLiteral("set_img_roi"), args).ok();
}

bool NetCamera::setImgMode(int mode)
{
    QJsonObject args = channelArgs();
    args.insert(QStringLiteral("mode"), mode);
    return request(QStringLiteral("set_img_mode"), args).ok();
}

bool NetCamera::setMotorDemist(bool demist)
{
    // Defog is always switched on channel 0.
    return request(QStringLiteral("set_motor_demist"),
                   QJsonObject{{QStringLiteral("chnn"), 0}, {QStringLiteral("demist"), demist}})
        .ok();
}

bool NetCamera::imageFocus(CameraParameters &next, bool plainFocusCode, int &modeCode, int &deviceFocusValue)
{
    // With plainFocusCode false, a Once mode is first turned into Manual at the position the
    // camera reports. With plainFocusCode true, Once is sent as it stands.
    if (next.focusMode == FocusOnce && !plainFocusCode) {
        // Once has done its work: the camera stays where it focused, in manual.
        int position = 0;
        // If the camera's focus cannot be read, nothing is sent and next keeps its Once mode. The
        // out parameters are left untouched.
        if (!readInt(getImage().body, {"focus_value"}, position))
            return false;
        next.focusMode = FocusManual;
        next.focus.value = position + kFocusOffset;
    }
    modeCode = toDeviceFocusMode(next.focusMode);
    deviceFocusValue = next.focus.value - kFocusOffset;
    return true;
}

bool NetCamera::applyImageSettings(CameraParameters &next, bool plainFocusCode)
{
    // Builds the full set_image request from next. The record takes next, including any Once to
    // Manual conversion from imageFocus, only after the camera has accepted it.
    int modeCode = 0;
    int focusValue = 0;
    if (!imageFocus(next, plainFocusCode, modeCode, focusValue))
        return false;
    if (!setImage(next.exposureCompensation.value, next.contrast.value, next.saturation.value, next.hue.value,
                  modeCode, focusValue, next.zoom.value + next.digitalZoom.value, next.sharpness.value))
        return false;
    // This line is reached only when both the focus lookup and set_image succeeded. On any failure
    // params_ stays as it was, so a later retry of the same value is not skipped as unchanged.
    params_ = next;
    return true;
}

void NetCamera::setImageValue(ControlRange CameraParameters::*control, int value)
{
    // The pointer to member picks which ControlRange of the record is compared and changed. One
    // routine therefore serves hue, saturation, contrast, sharpness and exposure compensation.
    if ((params_.*control).value == value)
        return;
    // A copy of the record is changed, not the record itself. For example, setting hue from 10 to
    // 12 sends all eight image values with hue 12, and params_ shows 12 only after the camera
    // accepts. The call passes next alone, so plainFocusCode takes its declared default.
    CameraParameters next = params_;
    (next.*control).value = value;
    applyImageSettings(next);
}

// ---- focus: not on the plain network camera ----

void NetCamera::onSetFocusMode(FocusMode)
{
    log() << "Current camera does not support to set focus mode!";
}

void NetCamera::onSetFocusValue(int)
{
    log() << "Current camera does not support to set focus!";
}

void NetCamera::onSetFocusAdd()
{
    log() << "current camera does not support to add focus!";
}

void NetCamera::onSetFocusSub()
{
    log() << "current camera does not support to sub focus!";
}

void NetCamera::onSetFocusOnce()
{
    log() << "current camera does not support to set focus once!";
}

// ---- exposure ----

void NetCamera::onSetExpMode(ExposureMode mode)
{
    // Only auto and manual are sent. Any other mode, or the mode already recorded, sends nothing.
    if (mode == params_.exposureMode || (mode != ExposureAuto && mode != ExposureManual))
        return;
    // The recorded gain and shutter time go with the new type, so the manual values are kept
    // across a mode switch.
    if (setImgMeExposure(mode == ExposureAuto ? 0 : 1, params_.exposureGain.value, params_.exposureTime.value))
        params_.exposureMode = mode;
}

void NetCamera::onSetExpCompValue(int value)
{
    // The compensation travels as the bright field of set_image and is refused unless the record
    // is in auto exposure.
    if (params_.exposureMode != ExposureAuto) {
        log() << "Bright can only be modified in auto mode!";
        return;
    }
    setImageValue(&CameraParameters::exposureCompensation, value);
}

void NetCamera::onSetExpGainValue(int value)
{
    if (params_.exposureMode != ExposureManual) {
        log() << "Exposure gain can only be modified in manual mode!";
        return;
    }
    // The && short-circuits, so an unchanged value sends no request. Type 1 keeps the camera in
    // manual exposure while the new gain is applied.
    if (value != params_.exposureGain.value && setImgMeExposure(1, value, params_.exposureTime.value))
        params_.exposureGain.value = value;
}

void NetCamera::onSetExpTime(int time)
{
    if (params_.exposureMode != ExposureManual) {
        log() << "Exposure time can only be modified in manual mode!";
        return;
    }
    // Same rule as the gain: the recorded gain is resent with the new time, and the record changes
    // only on success.
    if (time != params_.exposureTime.value && setImgMeExposure(1, params_.exposureGain.value, time))
        params_.exposureTime.value = time;
}

// ---- white balance ----

void NetCamera::onSetWbMode(WbMode mode)
{
    // This is called before any check, so it runs even when the requested mode is rejected or
    // unchanged.
    supersedeWhiteBalanceOnce();
    if (mode == params_.whiteBalanceMode || (mode != WbAuto && mode != WbManual))
        return;
    if (mode == WbManual) {
        // Manual starts from the gains the camera uses now.
        const NetReply gains = whiteBalanceGains();
        int red = 0, green = 0, blue = 0;
        // All three gains must be read. Red comes from r, green from gb and blue from b. If any
        // read fails, neither the record nor the camera's mode is touched.
        if (!readInt(gains.body, {"r"}, red) || !readInt(gains.body, {"gb"}, green)
            || !readInt(gains.body, {"b"}, blue)) {
            log() << "onSetWbMode: the camera did not tell its gains; white balance stays as it is";
            return;
        }
        // The read gains go into the record and out through the signals before the mode request is
        // sent. If setImgAwb then fails, the record holds the new gains while the mode stays as it
        // was.
        params_.whiteBalanceRed.value = red;
        params_.whiteBalanceGreen.value = green;
        params_.whiteBalanceBlue.value = blue;
        emit sendWbRedValue(red);
        emit sendWbGreenValue(green);
        emit sendWbBlueValue(blue);
    }
    const int green = params_.whiteBalanceGreen.value;
    // Auto is also sent with the recorded gains, because set_img_awb always carries all four gain
    // fields.
    if (setImgAwb(mode == WbAuto ? QStringLiteral("auto") : QStringLiteral("manual"), params_.whiteBalanceBlue.value,
                  green, green, params_.whiteBalanceRed.value))
        params_.whiteBalanceMode = mode;
}

void NetCamera::onSetWbRedValue(int value)
{
    // This is called before the mode check, so it runs even for a gain that is refused outside
    // manual mode.
    whiteBalanceGainChosen();
    if (params_.whiteBalanceMode != WbManual) {
        log() << "Red can only be modified in manual mode!";
        return;
    }
    const int green = params_.whiteBalanceGreen.value;
    // The blue gain and the green gain (sent as both gb and gr) come from the record. Only the red
    // gain changes, and only when it differs from the record.
    if (value != params_.whiteBalanceRed.value
        && setImgAwb(QStringLiteral("manual"), params_.whiteBalanceBlue.value, green, green, value))
        params_.whiteBalanceRed.value = value;
}

void NetCamera::onSetWbGreenValue(int value)
{
    whiteBalanceGainChosen();
    if (params_.whiteBalanceMode != WbManual) {
        log() << "Green can only be modified in manual mode!";
        return;
    }
    // Green is the one gain written to both gb and gr, keeping the two green channels equal.
    if (value != params_.whiteBalanceGreen.value
        && setImgAwb(QStringLiteral("manual"), params_.whiteBalanceBlue.value, value, value,
                     params_.whiteBalanceRed.value))
        params_.whiteBalanceGreen.value = value;
}

void NetCamera::onSetWbBlueValue(int value)
{
    whiteBalanceGainChosen();
    if (params_.whiteBalanceMode != WbManual) {
        log() << "Bule can only be modified in manual mode!";
        return;
    }
    const int green = params_.whiteBalanceGreen.value;
    // Red and both greens come from the record, and the record's blue changes only after the
    // camera accepts the request.
    if (value != params_.whiteBalanceBlue.value
        && setImgAwb(QStringLiteral("manual"), value, green, green, params_.whiteBalanceRed.value))
        params_.whiteBalanceBlue.value = value;
}

void NetCamera::onSetWhiteBalanceOnce()
{
    // The camera finds its gains in auto mode; manual then reads and keeps them.
    onSetWbMode(WbAuto);
    // The deferred switch to manual goes through onSetWbMode. That reads the gains auto mode
    // settled on, emits them and keeps them fixed. If the record is already auto, the call on the
    // line above changes nothing and only this deferred step has an effect.
    finishWhiteBalanceOnceLater([this] { onSetWbMode(WbManual); });
}

// ---- picture ----

void NetCamera::onSetMirrorStatus(bool enable)
{
    // The request carries the recorded flip with the new mirror value. An unchanged mirror value
    // sends nothing.
    if (enable != params_.mirror && setImgMirrorFlip(params_.flip, enable))
        params_.mirror = enable;
}

void NetCamera::onSetFlipStatus(bool enable)
{
    // The request carries the recorded mirror with the new flip value, and the record changes only
    // when the camera accepts.
    if (enable != params_.flip && setImgMirrorFlip(enable, params_.mirror))
        params_.flip = enable;
}

void NetCamera::onSetHueValue(int value)
{
    // Hue, saturation, contrast and sharpness all go through setImageValue. Each resends the whole
    // image set and updates the record only on success.
    setImageValue(&CameraParameters::hue, value);
}

void NetCamera::onSetSaturationValue(int value)
{
    setImageValue(&CameraParameters::saturation, value);
}

void NetCamera::onSetContrastValue(int value)
{
    setImageValue(&CameraParameters::contrast, value);
}

void NetCamera::onSetSharpnessValue(int value)
{
    setImageValue(&CameraParameters::sharpness, value);
}

void NetCamera::onSetDZoomValue(int)
{
    log() << "Current camera does not support to set dzoom!";
}

void NetCamera::onSetZoomValue(int)
{
    log() << "Current camera does not support to set zoom!";
}

void NetCamera::onSetDefogStatus(bool)
{
    log() << "Current camera does not support to set defog!";
}

void NetCamera::onSetMonoChromeStatus(bool enable)
{
    int saturation = 0;
    // monochromeTarget supplies the saturation to send. When it returns false, nothing is sent.
    if (!monochromeTarget(enable, saturation))
        return;
    CameraParameters next = params_;
    next.saturation.value = saturation;
    int modeCode = 0, focusValue = 0;
    // plainFocusCode true keeps a Once focus mode from being resolved here. The modified copy next
    // is never stored in params_; commitMonochrome records the outcome after set_image succeeds.
    if (!imageFocus(next, true, modeCode, focusValue)
        || !setImage(next.exposureCompensation.value, next.contrast.value, saturation, next.hue.value, modeCode,
                     focusValue, next.zoom.value + next.digitalZoom.value, next.sharpness.value))
        return;
    commitMonochrome(enable, saturation);
    // The emitted saturation lets listeners show the value the camera now uses.
    emit sendSaturationValue(saturation);
}

void NetCamera::onSetFilckStatus(bool enable)
{
    // An unchanged flicker setting sends no request. The record follows the camera only after it
    // accepts.
    if (enable == params_.flickerOn)
        return;
    QJsonObject args = channelArgs();
    args.insert(QStringLiteral("flick"), enable);
    if (request(QStringLiteral("set_img_flick_hz"), args).ok())
        params_.flickerOn = enable;
}

void NetCamera::onSetGammaValue(int value)
{
    // Gamma travels as level in its own request, separate from set_image. The record changes only
    // on success.
    if (value == params_.gamma.value)
        return;
    QJsonObject args = channelArgs();
    args.insert(QStringLiteral("level"), value);
    if (request(QStringLiteral("set_img_hdr_gamma"), args).ok())
        params_.gamma.value = value;
}

// ---- resets and camera-wide requests ----

void NetCamera::onReset()
{
    // Basic settings are reset before advanced ones.
    onResetBasicSettings();
    onResetAdvancedSettings();
}

void NetCamera::onResetBasicSettings()
{
    resetBasicToDefaults();
}

void NetCamera::onResetAdvancedSettings()
{
    resetAdvancedToDefaults();
}

void NetCamera::onCalibrateCurve() {}
void NetCamera::onValidateCurve() {}

void NetCamera::onSaveCameraConfig()
{
    log() << "NetCamera does not support save camera config!";
}

// The upgrade command names the camera's address and port from the open settings. QString::toInt
// yields 0 for a port text that is not a number.
void NetCamera::onUpgrade(QString filePath)
{
    // A library-level command (login id 0): the library reaches the camera itself.
    const NetworkOpenSettings settings = networkSettings();
    const QJsonObject credentials{{QStringLiteral("username"), settings.user},
                                  {QStringLiteral("passwd"), settings.password}};
    const QJsonObject upgrade{{QStringLiteral("cmd"), QStringLiteral("upgrade")},
                              {QStringLiteral("qqssid"), NetCameraCredentials::password},
                              {QStringLiteral("qqauth"), NetCameraCredentials::password},
                              {QStringLiteral("ip"), settings.address},
                              {QStringLiteral("port"), settings.port.toInt()},
                              {QStringLiteral("path"), filePath},
                              {QStringLiteral("upgrade"), credentials}};
    const QString cmd = QStringLiteral("upgrade");
    // The compact JSON goes to login id 0, and the command name is also passed to send.
    const NetReply reply = netrequest::send(0, QJsonDocument(upgrade).toJson(QJsonDocument::Compact), cmd);
    log() << "onUpgrade. FilePath=" << filePath << ", valid=" << reply.ok();
    // Unanswered within the library's wait, the upgrade may still go on: the
    // status polls tell how it ends.
    if (reply.status == NetReply::TimedOut)
        log() << "onUpgrade: the camera has not answered yet; its upgrade status will tell";
    else if (!reply.ok())
        emit sendUpgradeStatus(QString(), -1.0);
}

void NetCamera::onSetIp(IpInfo info)
{
    // While ipInfoSent_ is false, nothing counts as the same, so the first request is always sent.
    // After that, all six fields must match for the call to return early.
    const bool same = ipInfoSent_ && info.dhcp == ipInfo_.dhcp && info.ip == ipInfo_.ip
                      && info.gateway == ipInfo_.gateway && info.netmask == ipInfo_.netmask
                      && info.dns1 == ipInfo_.dns1 && info.dns2 == ipInfo_.dns2;
    if (same)
        return;
    log() << "onSetIp, dhcp=" << (info.dhcp ? "true" : "false") << ", ip=" << info.ip << ", gateway=" << info.gateway
          << ", netmask=" << info.netmask << ", dns1=" << info.dns1 << ", dns2=" << info.dns2;
    // A camera given an address it cannot use is lost to the user: a fixed
    // configuration needs plain addresses, and a DNS server is one or empty.
    auto optional = [](const QString &text) { return text.isEmpty() || netrequest::isPlainIpv4(text); };
    // With DHCP, only the DNS entries are checked, and each may be empty. A fixed configuration
    // needs a plain IPv4 address and netmask, while gateway and DNS may be empty. A fixed setup
    // with an empty netmask is therefore refused.
    const bool usable = info.dhcp
                            ? optional(info.dns1) && optional(info.dns2)
                            : netrequest::isPlainIpv4(info.ip) && netrequest::isPlainIpv4(info.netmask)
                                  && optional(info.gateway) && optional(info.dns1) && optional(info.dns2);
    if (!usable) {
        log() << "onSetIp: not a usable IPv4 configuration; nothing is sent";
        return;
    }
    const QJsonObject args{{QStringLiteral("dhcp"), info.dhcp},       {QStringLiteral("ip"), info.ip},
                           {QStringLiteral("gateway"), info.gateway}, {QStringLiteral("netmask"), info.netmask},
                           {QStringLiteral("dns1"), info.dns1},       {QStringLiteral("dns2"), info.dns2}};
    // The sent info becomes the comparison basis only after the camera accepts it. A failed
    // request leaves the old basis, so the same info is tried again on the next call.
    if (request(QStringLiteral("set_ipv4"), args).ok()) {
        ipInfo_ = info;
        ipInfoSent_ = true;
    }
}

void NetCamera::onSetFocusRegionStatus(bool)
{
    log() << "Current camera does not support to set focus region status!";
}

void NetCamera::onSetFocusRegion(int, int)
{
    log() << "Current camera does not support to set focus region!";
}

void NetCamera::onSetMotorCenter()
{
    log() << "Current Camera does not support to set motor center!";
}

void NetCamera::onSetCameraDisplayMode(DisplayMode)
{
    log() << "Current Camera does not support to set display mode!";
}

// ---- getters ----

void NetCamera::onGetFocusMode()
{
    log() << "Current camera does not support to get focus mode!";
}

void NetCamera::onGetFocusValue()
{
    log() << "Current camera does not support to get focus!";
}

void NetCamera::onGetExpMode()
{
    int type = 0;
    // expo_type 0 is reported as auto and 1 as manual. Any other value, or a failed read, emits
    // nothing.
    if (!readInt(request(QStringLiteral("img_meexposure"), channelArgs()).body, {"expo_type"}, type))
        return;
    if (type == 0)
        emit sendExpMode(ExposureAuto);
    else if (type == 1)
        emit sendExpMode(ExposureManual);
}

void NetCamera::onGetExpCompValue()
{
    int value = 0;
    // The compensation is read from img_exposure, not from the set_image fields it is written
    // through.
    if (readInt(request(QStringLiteral("img_exposure"), channelArgs()).body, {"compensation"}, value))
        emit sendExpCompValue(value);
}

void NetCamera::onGetExpGainValue()
{
    int value = 0;
    // Gain and shutter time are read from the same img_meexposure reply layout that
    // setImgMeExposure writes.
    if (readInt(request(QStringLiteral("img_meexposure"), channelArgs()).body, {"a_gain"}, value))
        emit sendExpGainValue(value);
}

void NetCamera::onGetExpTime()
{
    int value = 0;
    if (readInt(request(QStringLiteral("img_meexposure"), channelArgs()).body, {"shuttertime"}, value))
        emit sendExpTime(value);
}

void NetCamera::onGetWbMode()
{
    QString awb;
    if (!readString(request(QStringLiteral("img_awb"), channelArgs()).body, {"awb"}, awb))
        return;
    // Only the exact strings manual and auto are reported. Anything else emits nothing.
    if (awb == QLatin1String("manual"))
        emit sendWbMode(WbManual);
    else if (awb == QLatin1String("auto"))
        emit sendWbMode(WbAuto);
}

void NetCamera::onGetWbRedValue()
{
    int value = 0;
    // The white balance getters use the same whiteBalanceGains reply that onSetWbMode reads when
    // entering manual mode.
    if (readInt(whiteBalanceGains().body, {"r"}, value))
        emit sendWbRedValue(value);
}

void NetCamera::onGetWbGreenValue()
{
    int value = 0;
    // Green is reported from gb, the field onSetWbMode also takes as the green gain.
    if (readInt(whiteBalanceGains().body, {"gb"}, value))
        emit sendWbGreenValue(value);
}

void NetCamera::onGetWbBlueValue()
{
    int value = 0;
    if (readInt(whiteBalanceGains().body, {"b"}, value))
        emit sendWbBlueValue(value);
}

void NetCamera::onGetMirrorStatus()
{
    bool on = false;
    // Mirror and flip come from the same img_mirror_flip reply layout, each getter reading only
    // its own field.
    if (readBool(request(QStringLiteral("img_mirror_flip"), channelArgs()).body, {"mirror"}, on))
        emit sendMirrorStatus(on);
}

void NetCamera::onGetFlipStatus()
{
    bool on = false;
    if (readBool(request(QStringLiteral("img_mirror_flip"), channelArgs()).body, {"flip"}, on))
        emit sendFlipStatus(on);
}

void NetCamera::onGetHueValue()
{
    int value = 0;
    // getImage returns the same fields that set_image writes, so each picture getter reads its
    // value by the same name.
    if (readInt(getImage().body, {"hue"}, value))
        emit sendHueValue(value);
}

void NetCamera::onGetSaturationValue()
{
    int value = 0;
    if (readInt(getImage().body, {"saturation"}, value))
        emit sendSaturationValue(value);
}

void NetCamera::onGetContrastValue()
{
    // Unlike its neighbours, this getter reads straight into the record. A later
    // onSetContrastValue with the camera's current value then sends nothing.
    if (readInt(getImage().body, {"contrast"}, params_.contrast.value))
        emit sendContrastValue(params_.contrast.value);
}

void NetCamera::onGetSharpnessValue()
{
    int value = 0;
    if (readInt(getImage().body, {"sharpness"}, value))
        emit sendSharpnessValue(value);
}

void NetCamera::onGetDZoomValue()
{
    log() << "Current camera does not support to get dzoom!";
}

void NetCamera::onGetZoomValue()
{
    log() << "Current camera does not support to get zoom!";
}

void NetCamera::onGetDefogStatus()
{
    log() << "Current camera does not support to get defog!";
}

void NetCamera::onGetGammaValue()
{
    // Gamma is queried with streamArgs rather than channelArgs, and the answer also goes into the
    // record.
    if (readInt(request(QStringLiteral("img_hdr_gamma"), streamArgs()).body, {"level"}, params_.gamma.value))
        emit sendGammaValue(params_.gamma.value);
}

void NetCamera::onGetMonoChromeStatus()
{
    int saturation = 0;
    // Monochrome is reported as on exactly when the camera's saturation is 0.
    if (readInt(getImage().body, {"saturation"}, saturation))
        emit sendMonoChromeStatus(saturation == 0);
}

void NetCamera::onGetFlickStatus()
{
    bool on = false;
    if (readBool(request(QStringLiteral("img_flick_hz"), channelArgs()).body, {"flick"}, on))
        emit sendFlickStatus(on);
}

void NetCamera::onGetIpInfo()
{
    // The ipv4 query takes no arguments. Only dhcp is required; each address field the reply lacks
    // keeps its default in info.
    const NetReply reply = request(QStringLiteral("ipv4"));
    IpInfo info;
    if (!reply.ok() || !readBool(reply.body, {"dhcp"}, info.dhcp))
        return;
    readString(reply.body, {"ip"}, info.ip);
    readString(reply.body, {"gateway"}, info.gateway);
    readString(reply.body, {"netmask"}, info.netmask);
    readString(reply.body, {"dns1"}, info.dns1);
    readString(reply.body, {"dns2"}, info.dns2);
    emit sendIpInfo(info);
}

void NetCamera::onGetUpgradeStatus()
{
    const NetworkOpenSettings settings = networkSettings();
    const QString cmd = QStringLiteral("status_upgrade");
    // The status query goes to login id 0 like the upgrade itself, naming the same address and
    // port.
    const QJsonObject status{{QStringLiteral("cmd"), cmd},
                             {QStringLiteral("ip"), settings.address},
                             {QStringLiteral("port"), settings.port.toInt()}};
    const NetReply reply = netrequest::send(0, QJsonDocument(status).toJson(QJsonDocument::Compact), cmd);
    QString state;
    double percentage = 0;
    // Both status and percentage must be present. Otherwise nothing is logged or emitted.
    if (!readString(reply.body, {"status"}, state) || !readDouble(reply.body, {"percentage"}, percentage))
        return;
    log() << "onGetUpgradeStatus. status=" << state << ", percentage=" << percentage;
    emit sendUpgradeStatus(state, percentage);
}

void NetCamera::onGetFocusRegionStatus()
{
    log() << "Current camera does not support to get focus region status!";
}

void NetCamera::onGetFocusRegion()
{
    log() << "Current camera does not support to get focus region!";
}

void NetCamera::onGetCameraDisplayMode()
{
    log() << "Current camera does not support to get display mode!";
}
