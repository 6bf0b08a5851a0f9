/*
 * Drives one networked camera through the device SDK: `login` obtains a session id, and every
 * request, stream command and decoder binding is sent under the id then held in the atomic
 * `loginId_`. `open` needs that id. It opens the decoder, binds it to the session's channel and
 * stream, sends the stream settings and asks the device to open its stream. The capture loop then
 * pulls decoded pictures through `getVideoFrameData`. `queryParameters` fills a parameter record
 * from the database row and then overwrites it with what the device answers. `mutex_` guards the
 * open settings and the identity texts. `loginId_` and `decoderOpen_` are swapped atomically, so
 * `close`, a failed open and the destructor each release the session and the decoder at most once.
 */
#include "net_camera.h"

#include "frame_convert.h"
#include "net_devices.h"
#include "trovix.h"

#include <QDebug>
#include <QMessageBox>
#include <QMutexLocker>
#include <QRegularExpression>

#include <algorithm>

using netrequest::readBool;
using netrequest::readInt;
using netrequest::readString;

namespace {

// Model texts a firmware file can be for, in the order they are looked for,
// and the token its file name must carry.
const std::pair<const char *, const char *> kUpgradeModels[] = {
    {"W710_IPC", "w710"}, {"Y260_IPC", "y260"}, {"W620_IPC", "w620"}, {"W640_IPC", "w640"},
    {"E520_IPC", "e520"}, {"E530_IPC", "e530"}, {"E540_IPC", "e540"},
};

// A serial number a device or discovery reports, if it can key a row:
// printable ASCII, at most 64 characters.
QString usableSerial(const QString &text)
{
    // Surrounding blanks are dropped, so " AB12 " yields "AB12". An empty result means the serial
    // is unusable, as it does for an empty text or one longer than 64 characters.
    const QString serial = text.trimmed();
    if (serial.isEmpty() || serial.size() > 64)
        return QString();
    // A single control or non-ASCII character rejects the whole serial; nothing is stripped out of
    // it.
    for (const QChar c : serial) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return QString();
    }
    return serial;
}

} // namespace

NetCamera::NetCamera(QObject *parent) : BaseCamera(parent)
{
    // This class offers only MJPEG, and `queryParameters` copies this list into every record it
    // fills.
    streamFormats_ = {StreamMjpeg};
    resetFrameRateLists();
}

NetCamera::~NetCamera()
{
    // A camera dropped without close (a failed open or reopen, a bring-up
    // given up) leaves neither its decoder nor its login behind.
    closeDecoder();
    // Swapping in 0 makes a logout already done by `close` a no-op here.
    const int id = loginId_.exchange(0);
    if (id != 0)
        trovix_logout(id);
}

QDebug NetCamera::log()
{
    // Without spaces or quotes, so callers write their own separators, as in "id: ".
    return qDebug().nospace().noquote();
}

// ---- records and names ----

CameraOpenSettings NetCamera::getOpenSettings()
{
    CameraOpenSettings settings;
    settings.network = networkSettings();
    settings.isNetwork = true;
    return settings;
}

void NetCamera::setOpenSettings(const CameraOpenSettings &settings)
{
    QMutexLocker lock(&mutex_);
    openSettings_ = settings.network;
}

NetworkOpenSettings NetCamera::networkSettings() const
{
    QMutexLocker lock(&mutex_);
    return openSettings_;
}

// Both lists keep only rates up to `maximum`; for example, with 30 the list {15, 25, 30, 60}
// becomes {15, 25, 30}.
void NetCamera::limitFrameRates(int maximum)
{
    const auto upTo = [maximum](QList<int> rates) {
        rates.erase(std::remove_if(rates.begin(), rates.end(), [maximum](int rate) { return rate > maximum; }),
                    rates.end());
        return rates;
    };
    setFrameRateLists(upTo(lowResFrameRates()), upTo(highResFrameRates()));
}

int NetCamera::defaultFrameRate()
{
    return networkSettings().fps;
}

bool NetCamera::isSystemSupported()
{
    return true;
}

QString NetCamera::cameraName()
{
    // The address serves as the name, so the capture loop's close reasons carry it.
    return networkSettings().address;
}

QString NetCamera::modelText() const
{
    QMutexLocker lock(&mutex_);
    return modelText_;
}

QString NetCamera::serialNumber() const
{
    QMutexLocker lock(&mutex_);
    return serialNumber_;
}

void NetCamera::prepareCaptureParams() {}

// The device's codes are 0, 1 and 2, and any other mode gives -1. `refreshFromDevice` reads the
// code back and stores it plus one.
int NetCamera::toDeviceFocusMode(int mode)
{
    switch (mode) {
    case FocusAuto: return 0;
    case FocusManual: return 1;
    case FocusOnce: return 2;
    default: return -1;
    }
}

QString NetCamera::versionDisplayText() const
{
    QMutexLocker lock(&mutex_);
    // Hardware and software versions, a space between them, then a fixed version suffix.
    return hardwareVersion_ + QLatin1Char(' ') + softwareVersion_ + QStringLiteral(" 5.1.0");
}

void NetCamera::takeSystemInfo(const QJsonObject &system)
{
    QString model, hardware, software, serial;
    readString(system, {"model"}, model);
    readString(system, {"hw_ver"}, hardware);
    readString(system, {"sw_ver"}, software);
    readString(system, {"sn"}, serial);
    QMutexLocker lock(&mutex_);
    modelText_ = model;
    hardwareVersion_ = hardware;
    softwareVersion_ = software;
    // Model and version texts are always replaced, even with empty ones. The serial is replaced
    // only by a usable one, otherwise the stored serial stays.
    if (!usableSerial(serial).isEmpty())
        serialNumber_ = usableSerial(serial);
}

// ---- requests ----

NetReply NetCamera::request(const QString &cmd, const QJsonObject &args)
{
    // The reply is returned whether it failed or not, so callers decide. A failure is logged as
    // "no answer" on timeout, otherwise with its code.
    const NetReply reply = netrequest::send(loginId_.load(), netrequest::commandText(cmd, args), cmd);
    if (!reply.ok())
        log() << "NetCamera request " << cmd << " failed: "
              << (reply.status == NetReply::TimedOut ? QStringLiteral("no answer") : QString::number(reply.code));
    return reply;
}

QJsonObject NetCamera::channelArgs() const
{
    return QJsonObject{{QStringLiteral("chnn"), channel_}};
}

QJsonObject NetCamera::streamArgs() const
{
    return QJsonObject{{QStringLiteral("chnn"), channel_}, {QStringLiteral("idx"), streamIndex_}};
}

QJsonObject NetCamera::gainArgs() const
{
    // The gains are always read on channel 0.
    return QJsonObject{{QStringLiteral("chnn"), 0}};
}

NetReply NetCamera::whiteBalanceGains()
{
    return request(QStringLiteral("info_img_awb"), gainArgs());
}

QJsonObject NetCamera::imageArgs() const
{
    // Here "idx" carries the session id, not the stream index that `streamArgs` sends.
    return QJsonObject{{QStringLiteral("chnn"), channel_}, {QStringLiteral("idx"), loginId_.load()}};
}

NetReply NetCamera::getImage()
{
    return request(QStringLiteral("get_image"), imageArgs());
}

// ---- login ----

bool NetCamera::login(const CameraOpenSettings &settings)
{
    {
        QMutexLocker lock(&mutex_);
        // The serial is cleared so that one from an earlier device can never key this login's row.
        openSettings_ = settings.network;
        serialNumber_.clear();
    }
    prepareCaptureParams();
    const QByteArray text = netrequest::loginText(settings.network);
    // `loginText` returns an empty text when the port cannot be used, and login stops before any
    // SDK call.
    if (text.isEmpty()) {
        log() << "Login failed: the port " << settings.network.port << " is not a port number";
        return false;
    }
    int id = 0;
    const int result = trovix_login(&id, text.constData());
    // Success needs both the OK code and a non-zero id; otherwise the stored id is cleared.
    if (result != TROVIX_OK || id == 0) {
        log() << "Login failed. address: " << settings.network.address << ", code: " << result;
        loginId_.store(0);
        return false;
    }
    // The new session is installed before the previous one is logged out, so a failed login never
    // ends a working session.
    const int previous = loginId_.exchange(id);
    if (previous != 0)
        trovix_logout(previous);

    const NetReply system = request(QStringLiteral("system"));
    takeSystemInfo(system.body);
    const QString model = modelText();
    // Without a model the fresh session is logged out again, because the model is required to
    // build `uniqueName_`.
    if (!system.ok() || model.isEmpty()) {
        log() << "Login: the camera at " << settings.network.address << " did not tell its model";
        logout();
        return false;
    }

    // The serial number keys the camera's row; discovery knows it when the
    // device itself does not say.
    QString key = serialNumber();
    if (key.isEmpty()) {
        // If several discovered entries share the address, the last one wins. The result is stored
        // even when it is empty.
        for (const DiscoveredCamera &found : discoveredNetworkCameras()) {
            if (found.address == settings.network.address)
                key = usableSerial(found.serial);
        }
        QMutexLocker lock(&mutex_);
        serialNumber_ = key;
    }
    // With model "M" and no usable serial this gives "M@" followed by the address; with serial "S"
    // it gives "M@S".
    uniqueName_ = model + QLatin1Char('@') + (key.isEmpty() ? settings.network.address : key);
    log() << "Login succeed. id: " << id;
    return true;
}

bool NetCamera::logout()
{
    // The id is cleared before the SDK call, so a refused logout still leaves no session recorded
    // and returns false.
    const int id = loginId_.exchange(0);
    if (id == 0 || trovix_logout(id) != TROVIX_OK)
        return false;
    log() << "Logout succeed. id: " << id;
    return true;
}

// ---- stream ----

bool NetCamera::setStream(const QString &format, const QString &rateControl, const QString &size,
                          const QString &quality, int frameRate, int bitrate, int gop)
{
    QJsonObject args = streamArgs();
    args.insert(QStringLiteral("fmt"), format);
    args.insert(QStringLiteral("rc_mode"), rateControl);
    args.insert(QStringLiteral("wh"), size);
    args.insert(QStringLiteral("quality"), quality);
    args.insert(QStringLiteral("frame_rate"), frameRate);
    args.insert(QStringLiteral("bitrate"), bitrate);
    args.insert(QStringLiteral("i_interval"), gop);
    // The command text is built here rather than through `request`, so it can be logged in full
    // before sending.
    const QByteArray text = netrequest::commandText(QStringLiteral("set_stream"), args);
    log() << "setStream" << QString::fromUtf8(text);
    return netrequest::send(loginId_.load(), text, QStringLiteral("set_stream")).ok();
}

namespace {

bool sendStreamSettings(NetCamera &camera, const NetworkOpenSettings &s)
{
    // The format is always "mjpeg" and the size is written "W*H", for example "1920*1080"; the
    // profile travels as the quality field.
    return camera.setStream(QStringLiteral("mjpeg"), s.rateControl, QStringLiteral("%1*%2").arg(s.width).arg(s.height),
                            s.profile, s.fps, s.bitrate, s.gop);
}

} // namespace

bool NetCamera::open(const CameraOpenSettings &settings)
{
    setOpenSettings(settings);
    if (trovix_dec_open(kDecoderId, nullptr) != TROVIX_OK) {
        log() << "Create decoder failed!";
        return false;
    }
    // The flag is set before binding so that `closeDecoder` releases the decoder when any later
    // step fails.
    decoderOpen_.store(true);
    // Only a failed bind also ends the session; the later failures keep the login.
    if (trovix_dec_bind(kDecoderId, loginId_.load(), channel_, streamIndex_, 0) != TROVIX_OK) {
        closeDecoder();
        logout();
        log() << "Bind decoder failed!";
        return false;
    }
    if (!sendStreamSettings(*this, settings.network)) {
        closeDecoder();
        log() << "Open: the camera refused the stream settings";
        return false;
    }
    if (!request(QStringLiteral("open_stream"), streamArgs()).ok()) {
        closeDecoder();
        log() << "Open: the camera did not open its stream";
        return false;
    }
    return true;
}

bool NetCamera::reopen(const CameraOpenSettings &settings)
{
    setOpenSettings(settings);
    prepareCaptureParams();
    // Pictures of the old size still waiting in the decoder are only
    // dropped, one a read, and the new ones come behind them: on a busy
    // machine that backlog outlasts the failed reads after which the capture
    // takes the camera for gone. Bound again, the decoder starts empty.
    if (decoderOpen_.load() && trovix_dec_bind(kDecoderId, loginId_.load(), channel_, streamIndex_, 0) != TROVIX_OK) {
        // The capture loop does not call `close` after a failed reopen, so the decoder is released
        // here; the session then lasts until the destructor.
        closeDecoder();
        log() << "Reopen: binding the decoder again failed";
        return false;
    }
    // Unlike `open`, no "open_stream" request follows; only the stream settings are sent again.
    if (sendStreamSettings(*this, settings.network))
        return true;
    closeDecoder();
    return false;
}

bool NetCamera::closeDecoder()
{
    // The swap makes repeated calls harmless: only the first one after an open calls the SDK, and
    // later calls return false.
    if (!decoderOpen_.exchange(false))
        return false;
    trovix_dec_unbind(kDecoderId);
    trovix_dec_close(kDecoderId);
    return true;
}

bool NetCamera::close()
{
    // Always reports success, whatever the two releases return.
    closeDecoder();
    logout();
    return true;
}

VideoFrame NetCamera::getVideoFrameData()
{
    dec_frame *record = nullptr;
    if (trovix_dec_get_md_data(kDecoderId, &record) != TROVIX_OK) {
        // A record handed out despite the failure is freed anyway. The empty frame returned counts
        // as a failed read in the capture loop.
        if (record)
            trovix_dec_free_md_data(record);
        return VideoFrame();
    }
    // Compared against the current settings, so after a switch to 1280x720 a leftover 1920x1080
    // picture yields an empty frame, which the capture loop counts as a failed read.
    const NetworkOpenSettings settings = networkSettings();
    VideoFrame frame;
    // Pictures of another size (the camera is changing its stream) are dropped.
    if (record->width == settings.width && record->height == settings.height)
        frame = makeVideoFrame(*record);
    // Freed whether or not a frame was made from it.
    trovix_dec_free_md_data(record);
    return frame;
}

// ---- parameters ----

bool NetCamera::queryParameters(CameraParameters &out)
{
    // Rows used to be kept per model; a camera seen for the first time since
    // takes its model's old row as its own.
    const QString model = modelText();
    CameraRow row;
    CameraDatabase &database = CameraDatabase::instance();
    // The model's row is copied only when the model and unique name are both known, the unique key
    // has no row yet and the model has one.
    if (!model.isEmpty() && !uniqueName_.isEmpty()
        && database.lookupRow(CameraDatabase::lookupKey(uniqueName_), row) == CameraDatabase::Lookup::Missing
        && database.lookupRow(model, row) == CameraDatabase::Lookup::Found) {
        database.insertRow(CameraDatabase::lookupKey(uniqueName_), row);
    }
    // Database values come first; the capability lists, the flags below and the device's answers
    // then override them.
    loadSettingsFromDb(out);
    // What the model offers, also when its row could not be read.
    out.streamFormats = streamFormats_;
    out.resolutions = resolutions_;

    // These capability flags are fixed for this class and do not depend on anything the device
    // reports.
    out.focus.supported = true;
    out.hue.supported = true;
    out.saturation.supported = true;
    out.contrast.supported = true;
    out.sharpness.supported = true;
    out.focusPresent = true;
    out.focusSlider = true;
    out.focusOnceSupported = true;
    out.exposureSupported = true;
    out.whiteBalanceSupported = true;
    out.flipMirrorSupported = true;
    out.monochromeSupported = true;
    out.resolutionSelectable = true;
    out.frameRateSelectable = true;
    out.extraControlB = true;

    out.zoom.supported = false;
    out.digitalZoom.supported = false;
    out.gamma.supported = false;
    out.focusRegionSupported = false;
    out.panelPageFlag = false;
    out.defogSupported = false;
    out.flickerSupported = false;
    out.qualitySelectable = false;
    out.streamFormatSelectable = false;
    out.extraControlA = false;
    out.mainToolsFlag = false;
    out.extraFlag = false;

    // The device's answers replace the database values they cover; the return value tells whether
    // every request succeeded.
    const bool complete = refreshFromDevice(out);
    checkStoredControls(out);
    return complete;
}

bool NetCamera::refreshFromDevice(CameraParameters &out)
{
    bool complete = true;
    bool reachable = true;
    // Each value is asked for once; a device that has stopped answering is
    // not asked again for every one that remains.
    auto step = [&](const QString &cmd, const QJsonObject &args) -> NetReply {
        // Once a reply says the device is unreachable, every later step returns an empty reply,
        // whose reads leave the record's earlier values in place.
        if (!reachable)
            return NetReply();
        NetReply reply = request(cmd, args);
        complete = complete && reply.ok();
        reachable = !reply.unreachable();
        return reply;
    };

    const NetReply system = step(QStringLiteral("system"), {});
    if (system.ok()) {
        takeSystemInfo(system.body);
        displayText_ = versionDisplayText();
    }

    const NetReply exposure = step(QStringLiteral("img_meexposure"), channelArgs());
    int number = 0;
    // A type of 0 means auto exposure; any other number means manual.
    if (readInt(exposure.body, {"expo_type"}, number))
        out.exposureMode = number == 0 ? ExposureAuto : ExposureManual;
    // Uses the mode just read, or the stored one if the device gave none.
    if (out.exposureMode == ExposureManual) {
        readInt(exposure.body, {"shuttertime"}, out.exposureTime.value);
        readInt(exposure.body, {"a_gain"}, out.exposureGain.value);
    }
    readInt(exposure.body, {"range", "shuttertime", "max"}, out.exposureTime.maximum);
    readInt(exposure.body, {"range", "shuttertime", "min"}, out.exposureTime.minimum);
    out.exposureTime.defaultValue = 150;
    readInt(exposure.body, {"range", "a_gain", "max"}, out.exposureGain.maximum);
    readInt(exposure.body, {"range", "a_gain", "min"}, out.exposureGain.minimum);
    out.exposureGain.defaultValue = 0;

    const NetReply image = step(QStringLiteral("get_image"), imageArgs());
    // Codes 0 to 2 are stored plus one, so 1 becomes 2; other codes leave the stored mode.
    if (readInt(image.body, {"focus_mode"}, number) && number >= 0 && number <= 2)
        out.focusMode = number + 1;
    if (readInt(image.body, {"focus_value"}, number))
        out.focus.value = number + kFocusOffset;
    out.focus.minimum = 1;
    out.focus.maximum = 400;
    out.focus.defaultValue = 200;

    const NetReply roi = step(QStringLiteral("img_roi"), streamArgs());
    readBool(roi.body, {"roi"}, out.focusRegionEnabled);
    readInt(roi.body, {"roi_x"}, out.focusRegionX);
    readInt(roi.body, {"roi_y"}, out.focusRegionY);

    // Zoom comes from the same "get_image" reply, without a further request.
    readInt(image.body, {"ezoom_value"}, out.zoom.value);
    readInt(image.body, {"range", "ezoom_value", "max"}, out.zoom.maximum);
    readInt(image.body, {"range", "ezoom_value", "min"}, out.zoom.minimum);
    out.zoom.defaultValue = 0;
    log() << "NetCamera zoom value:" << out.zoom.value;

    // Brightness is taken as compensation only in auto exposure.
    if (out.exposureMode == ExposureAuto)
        readInt(image.body, {"bright"}, out.exposureCompensation.value);
    // Compensation and saturation keep their existing step; only their range and default are set.
    out.exposureCompensation.setRange(0, 255, 56, out.exposureCompensation.step);

    readInt(image.body, {"contrast"}, out.contrast.value);
    out.contrast.setRange(0, 100, 50, 1);
    readInt(image.body, {"saturation"}, out.saturation.value);
    out.saturation.setRange(0, 255, 128, out.saturation.step);
    // Monochrome is derived, not asked for: it is on exactly when saturation reads 0.
    out.monochromeOn = out.saturation.value == 0;
    readInt(image.body, {"hue"}, out.hue.value);
    out.hue.setRange(0, 100, 50, 1);
    readInt(image.body, {"sharpness"}, out.sharpness.value);
    out.sharpness.setRange(0, 15, 8, 1);

    QString awb;
    if (readString(step(QStringLiteral("img_awb"), channelArgs()).body, {"awb"}, awb)) {
        // Any other text leaves the stored white-balance mode.
        if (awb == QLatin1String("auto"))
            out.whiteBalanceMode = WbAuto;
        else if (awb == QLatin1String("manual"))
            out.whiteBalanceMode = WbManual;
    }
    const NetReply gains = step(QStringLiteral("info_img_awb"), gainArgs());
    readInt(gains.body, {"r"}, out.whiteBalanceRed.value);
    readInt(gains.body, {"gb"}, out.whiteBalanceGreen.value);
    readInt(gains.body, {"b"}, out.whiteBalanceBlue.value);

    const NetReply mirrorFlip = step(QStringLiteral("img_mirror_flip"), channelArgs());
    readBool(mirrorFlip.body, {"mirror"}, out.mirror);
    readBool(mirrorFlip.body, {"flip"}, out.flip);
    // The 1 to 4095 range is set for all three gains even when the device gave no values.
    for (ControlRange *component : {&out.whiteBalanceRed, &out.whiteBalanceGreen, &out.whiteBalanceBlue}) {
        component->minimum = 1;
        component->maximum = 4095;
    }

    readInt(step(QStringLiteral("img_hdr_gamma"), streamArgs()).body, {"level"}, out.gamma.value);
    // The current level is read with the stream arguments, while its range comes from a separate
    // defaults request on the channel.
    const NetReply gammaRange = step(QStringLiteral("default_img_hdr_gamma"), channelArgs());
    readInt(gammaRange.body, {"range", "level", "max"}, out.gamma.maximum);
    readInt(gammaRange.body, {"range", "level", "min"}, out.gamma.minimum);
    out.gamma.defaultValue = 0;

    readBool(step(QStringLiteral("motor_demist"), channelArgs()).body, {"demist"}, out.defogOn);
    readBool(step(QStringLiteral("img_flick_hz"), channelArgs()).body, {"flick"}, out.flickerOn);
    readInt(step(QStringLiteral("img_mode"), streamArgs()).body, {"mode"}, out.displayMode);

    if (!complete)
        log() << "NetCamera: the camera did not answer every request; its stored values stand for the rest";
    return complete;
}

// ---- firmware upgrade ----

const char *NetCamera::upgradeFileProblem(const QString &filePath, const QString &modelText)
{
    // Plain text, not patterns: ".qpk" is the extension, not "any character, then qpk".
    if (!filePath.contains(QLatin1String("update"), Qt::CaseInsensitive)
        || !filePath.contains(QLatin1String(".qpk"), Qt::CaseInsensitive))
        return QT_TR_NOOP("Invalid upgrade file name!");
    const char *token = nullptr;
    // The first table entry contained in the model text wins, so the table order decides between
    // overlapping texts.
    for (const auto &model : kUpgradeModels) {
        // A containment test, not equality: any model text that includes the entry matches it.
        if (modelText.contains(QLatin1String(model.first))) {
            token = model.second;
            break;
        }
    }
    if (!token)
        return QT_TR_NOOP("Current camera is not support upgrading by net!");
    // The token is matched anywhere in the path, ignoring case.
    if (!filePath.contains(QLatin1String(token), Qt::CaseInsensitive))
        return QT_TR_NOOP("The upgrade file is not for current camera!");
    // A null result means the file passed every check.
    return nullptr;
}

bool NetCamera::upgradeFirmware(const QString &filePath, QWidget *parent)
{
    const char *problem = upgradeFileProblem(filePath, modelText());
    // A file that passes returns true without any dialog.
    if (!problem)
        return true;
    log() << problem;
    // `QT_TR_NOOP` only marked the text, and the translation happens here; the dialog is modal and
    // blocks until OK.
    QMessageBox box(QMessageBox::Warning, tr("Warning"), tr(problem), QMessageBox::NoButton, parent);
    box.addButton(tr("OK"), QMessageBox::AcceptRole);
    // The dialog is fixed at its hinted size so it cannot be resized.
    box.setFixedSize(box.sizeHint());
    box.exec();
    return false;
}
