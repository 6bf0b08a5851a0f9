/*
 * Holds the model-independent part of a camera: its stream formats and sizes, its frame-rate
 * lists, its parameter record and a report on its stored database row. loadSettingsFromDb finds
 * the row by the camera's key and inserts the model's default row when there is none. It replaces
 * disallowed columns through allowedRow, applies unstored user changes, stores the report under a
 * mutex and maps the row into a CameraParameters. checkStoredControls later compares that row with
 * the ranges the device gives. The reset helpers drive the model's own setters and then emit what
 * the record holds. A one-shot white balance finishes on a timer, and a newer one-shot or a user
 * choice cancels it.
 */
#include "base_camera.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>

namespace {

// The frame rates the settings panel offers up to 1920x1080 and above it.
const QList<int> kLowResFrameRates = {25, 30, 50, 60};
const QList<int> kHighResFrameRates = {10, 15, 20, 25, 30};

// True when a size's text equals `text`; an empty list gives false.
bool offers(const QList<Resolution> &sizes, const QString &text)
{
    for (const Resolution &size : sizes)
        if (size.text == text)
            return true;
    return false;
}

// The panel's slider holds the control's range: a default outside it would
// be shown as the range's end while the camera took another value.
int defaultWithinRange(const ControlRange &control)
{
    // When maximum <= minimum there is no range to hold, so the default passes as it is. Example:
    // range 0..100 with default 128 gives 100.
    return control.maximum > control.minimum ? qBound(control.minimum, control.defaultValue, control.maximum)
                                             : control.defaultValue;
}

} // namespace

BaseCamera::BaseCamera(QObject *parent) : QObject(parent)
{
    // Each format starts with a single 1920x1080 size. A model may replace these;
    // loadSettingsFromDb returns false while resolutions_ is empty.
    resolutions_ = {{StreamMjpeg, {Resolution(1920, 1080)}}, {StreamNv12, {Resolution(1920, 1080)}}};
    streamFormats_ = {StreamMjpeg, StreamNv12};
}

BaseCamera::~BaseCamera() = default;

void BaseCamera::setSettingsPanel(QObject *panel)
{
    settingsPanel_ = panel;
}

void BaseCamera::initSettingsPanel(const CameraParameters &params, int value, bool skipApply)
{
    // The base class neither writes to the device nor emits, so it has no use for skipApply.
    Q_UNUSED(skipApply)
    params_ = params;
    panelValue_ = value;
    // The lists go back to the base sets each time a record is taken, so a model's own lists must
    // be set after this call.
    resetFrameRateLists();
}

QString BaseCamera::uniqueName()
{
    return uniqueName_;
}

void BaseCamera::applyDisplayModeLimits() {}

QString BaseCamera::displayName() const
{
    return displayText_;
}

ResolutionMap BaseCamera::resolutions() const
{
    return resolutions_;
}

QList<int> BaseCamera::lowResFrameRates() const
{
    QMutexLocker lock(&frameRatesMutex_);
    return lowResFrameRates_;
}

QList<int> BaseCamera::highResFrameRates() const
{
    QMutexLocker lock(&frameRatesMutex_);
    return highResFrameRates_;
}

void BaseCamera::resetFrameRateLists()
{
    setFrameRateLists(kLowResFrameRates, kHighResFrameRates);
}

void BaseCamera::setFrameRateLists(const QList<int> &low, const QList<int> &high)
{
    QMutexLocker lock(&frameRatesMutex_);
    lowResFrameRates_ = low;
    highResFrameRates_ = high;
}

CameraParameters BaseCamera::parameters() const
{
    return params_;
}

void BaseCamera::setParameters(const CameraParameters &params)
{
    params_ = params;
}

void BaseCamera::setDefaultRow(const CameraRow &row)
{
    defaultRow_ = row;
    hasDefaultRow_ = true;
}

QString BaseCamera::usbDisplayText(int firmwareVersion)
{
    // Example: firmware 105 gives "USB Camera   1.05 5.1.0".
    return QStringLiteral("USB Camera   %1 5.1.0").arg(firmwareVersion / 100.0, 0, 'f', 2);
}

StoredRowReport BaseCamera::storedRowReport() const
{
    // The report is returned by value under the lock, so a reader on another thread never sees one
    // that is half written.
    QMutexLocker lock(&storedRowMutex_);
    return storedRow_;
}

CameraRow BaseCamera::allowedRow(const CameraRow &stored, QStringList &ignored) const
{
    CameraRow row = stored;
    // A value stays when it equals the default row's value or lies within minimum..maximum.
    // Otherwise the default row's value replaces it and the column's name is added. Example: flip
    // 3 with range 0..1 and default 0 becomes 0, and "flip" is added.
    const auto check = [&](const char *column, int CameraRow::*field, int minimum, int maximum) {
        const int value = row.*field;
        // The model's own default is allowed whatever the limits say.
        if (value == defaultRow_.*field || (value >= minimum && value <= maximum))
            return;
        row.*field = defaultRow_.*field;
        ignored << QLatin1String(column);
    };
    check("isnv12", &CameraRow::isnv12, 0, 1);

    // A format counts as offered only when streamFormats_ lists it and it has at least one size.
    const auto offered = [this](int format) {
        return streamFormats_.contains(format) && !resolutions_.value(format).isEmpty();
    };
    if (!offered(row.decodeWay)) {
        // Fallback order: the default row's format, then the first offered entry of
        // streamFormats_. Example: stored 7, a default that is not offered, and formats {Mjpeg,
        // Nv12} with sizes only for Nv12: the loop stops at Nv12.
        row.decodeWay = defaultRow_.decodeWay;
        for (int i = 0; i < streamFormats_.size() && !offered(row.decodeWay); ++i)
            row.decodeWay = streamFormats_[i];
        // The last resort when no listed format has sizes. The first key of resolutions_ is used
        // even if streamFormats_ does not list it.
        if (!offered(row.decodeWay) && !resolutions_.isEmpty())
            row.decodeWay = resolutions_.firstKey();
        ignored << QStringLiteral("decodeWay");
    }
    // -1 none, 1 auto, 0 and 2 manual (the default rows store 0, the panel 2).
    check("exposureMode", &CameraRow::exposureMode, -1, 2);
    check("whiteBalanceMode", &CameraRow::whiteBalanceMode, -1, 2);
    for (const auto &flag : {std::make_pair("flip", &CameraRow::flip), std::make_pair("mirror", &CameraRow::mirror),
                             std::make_pair("defogMode", &CameraRow::defogMode),
                             std::make_pair("frameMode", &CameraRow::frameMode)})
        check(flag.first, flag.second, 0, 1);
    check("focusMode", &CameraRow::focusMode, FocusAuto, FocusOnce);

    // The sizes are looked up only after decodeWay is settled, so both size columns are checked
    // against the format the camera will really use.
    const QList<Resolution> sizes = resolutions_.value(row.decodeWay);
    for (const auto &size : {std::make_pair("resolution", &CameraRow::resolution),
                             std::make_pair("pictureResolution", &CameraRow::pictureResolution)}) {
        if (offers(sizes, row.*size.second))
            continue;
        // The default row's size is used when this format offers it; otherwise the first offered
        // size is used.
        row.*size.second = offers(sizes, defaultRow_.*size.second) ? defaultRow_.*size.second : sizes.value(0).text;
        ignored << QLatin1String(size.first);
    }

    // fps is checked against the span of both lists together, not against membership. With the
    // base lists, 10..60 passes, so 40 is kept.
    QList<int> rates = lowResFrameRates() + highResFrameRates();
    // Falls back to the constant lists so that min_element and max_element never run on an empty
    // range.
    if (rates.isEmpty())
        rates = kLowResFrameRates + kHighResFrameRates;
    check("fps", &CameraRow::fps, *std::min_element(rates.begin(), rates.end()),
          *std::max_element(rates.begin(), rates.end()));
    check("bitrate", &CameraRow::bitrate, 0, 2);
    return row;
}

bool BaseCamera::loadSettingsFromDb(CameraParameters &out)
{
    // Without a default row or sizes there is nothing to fall back on, so `out` and the report
    // stay untouched.
    if (!hasDefaultRow_ || resolutions_.isEmpty())
        return false;
    StoredRowReport report;
    // An empty key skips the database entirely, and the model's default row is used as it is.
    report.key = CameraDatabase::lookupKey(uniqueName_);
    CameraRow stored;
    bool loaded = false;
    if (report.key.isEmpty()) {
        qWarning() << "loadSettingsFromDb: no key in the camera name" << uniqueName_;
    } else {
        CameraDatabase &database = CameraDatabase::instance();
        switch (database.lookupRow(report.key, stored, &report.cause)) {
        case CameraDatabase::Lookup::Found:
            loaded = true;
            break;
        case CameraDatabase::Lookup::Missing:
            // When the insert fails, notStored holds the reason and loaded stays false. Otherwise
            // the row is read back, so `stored` comes from the file and not from defaultRow_.
            if (!database.insertRow(report.key, defaultRow_, &report.notStored))
                break;
            loaded = database.findRow(report.key, stored);
            if (!loaded)
                qWarning() << "loadSettingsFromDb: no camera row for" << report.key;
            break;
        case CameraDatabase::Lookup::Damaged:
            // A row that is there but unreadable keeps its place: another
            // default row under the same key would only pile up behind it on
            // every start. It is written anew when the user changes a setting.
            report.unreadable = true;
            qWarning() << "loadSettingsFromDb: camera row of" << report.key << "cannot be read:" << report.cause;
            break;
        case CameraDatabase::Lookup::Failed:
            // A healthy row another program holds stays as it is: a change
            // then writes only its own column.
            report.notRead = database.isOpen();
            qWarning() << "loadSettingsFromDb: camera row of" << report.key << "cannot be read:" << report.cause;
            break;
        }
    }
    // Without a row of its own the camera works with its model's defaults.
    report.row = loaded ? allowedRow(stored, report.ignored) : defaultRow_;
    // pid is always the lookup key, even an empty one.
    report.row.pid = report.key;
    if (!report.ignored.isEmpty())
        qWarning() << "loadSettingsFromDb: stored values of" << report.key << "not allowed, defaults used:"
                   << report.ignored;
    // What the user last set and the file did not take yet wins.
    if (!report.key.isEmpty()) {
        // Kept changes are applied after allowedRow, so they override sanitized values. Only
        // columns that row.set accepts are listed in kept.
        const QVariantMap kept = CameraDatabase::instance().keptChanges(report.key);
        for (auto change = kept.cbegin(); change != kept.cend(); ++change)
            if (report.row.set(change.key(), change.value()))
                report.kept << change.key();
        if (!report.kept.isEmpty())
            qDebug() << "loadSettingsFromDb: values of" << report.key << "not stored yet are used:" << report.kept;
    }
    // The mapping below works on this copy, so other threads can read storedRow_ through
    // storedRowReport while it runs.
    const CameraRow row = report.row;
    {
        QMutexLocker lock(&storedRowMutex_);
        storedRow_ = report;
    }

    out.streamFormats = streamFormats_;
    out.resolutions = resolutions_;
    out.decodeWay = row.decodeWay;
    // out.resolution changes only when the row's text matches a size of the chosen format;
    // otherwise it keeps its previous value.
    for (const Resolution &offered : resolutions_.value(row.decodeWay)) {
        if (offered.text == row.resolution) {
            out.resolution = offered;
            break;
        }
    }
    out.pictureResolution = row.pictureResolution;

    // -1 means the model has no exposure, and every exposure field of `out` stays as it was. A
    // mode of 1 means auto; 0 and 2 mean manual.
    if (row.exposureMode != -1) {
        out.exposureSupported = true;
        out.exposureMode = row.exposureMode == 1 ? ExposureAuto : ExposureManual;
        const std::pair<int, ControlRange *> exposure[] = {{row.exposureGain, &out.exposureGain},
                                                          {row.exposureCompensation, &out.exposureCompensation},
                                                          {row.exposureTime, &out.exposureTime}};
        for (const auto &entry : exposure) {
            // An exposure value of -1 leaves that control unsupported and unchanged.
            if (entry.first != -1) {
                entry.second->value = entry.first;
                entry.second->supported = true;
            }
        }
    }
    // Zoom is copied without touching zoom.supported.
    out.zoom.value = row.zoom;

    if (row.whiteBalanceMode != -1) {
        out.whiteBalanceSupported = true;
        out.whiteBalanceMode = row.whiteBalanceMode == 1 ? WbAuto : WbManual;
        // The gains are copied only in manual mode; in auto mode the record's gains are left as
        // they were.
        if (out.whiteBalanceMode == WbManual) {
            out.whiteBalanceRed.value = row.whiteBalanceR;
            out.whiteBalanceGreen.value = row.whiteBalanceG;
            out.whiteBalanceBlue.value = row.whiteBalanceB;
        }
    }

    const std::pair<int, ControlRange *> image[] = {{row.hueValue, &out.hue},
                                                   {row.saturationValue, &out.saturation},
                                                   {row.contrastValue, &out.contrast},
                                                   {row.sharpnessValue, &out.sharpness}};
    for (const auto &entry : image) {
        entry.second->value = entry.first;
        // Unlike the exposure controls, the value is copied even when it is -1, and supported says
        // whether it counts.
        entry.second->supported = entry.first != -1;
    }
    // Monochrome comes from saturation: it is supported whenever saturation is stored and on when
    // saturation is 0.
    out.monochromeSupported = row.saturationValue != -1;
    out.monochromeOn = row.saturationValue == 0;

    // Flip and mirror are always marked supported, whatever the row holds.
    out.flipMirrorSupported = true;
    out.flip = row.flip != 0;
    out.mirror = row.mirror != 0;

    if (row.focusValue != -1) {
        out.focus.supported = true;
        out.focusPresent = true;
        out.focusSlider = true;
        out.focus.value = row.focusValue;
        out.focusMode = row.focusMode;
    }

    out.gamma.value = row.hdrValue;
    out.defogOn = row.defogMode != 0;
    out.flickerOn = row.frameMode != 0;
    out.fps = row.fps;
    out.bitrate = row.bitrate;
    // True only when the row was read, or inserted and read back.
    return loaded;
}

void BaseCamera::checkStoredControls(CameraParameters &out)
{
    QMutexLocker lock(&storedRowMutex_);
    CameraRow &row = storedRow_.row;
    // Pairs each column name with its row field and the matching control of `out`. The names are
    // what ignored lists and what the sort below ranks.
    const struct {
        const char *column;
        int CameraRow::*field;
        ControlRange &control;
    } controls[] = {
        {"exposureGain", &CameraRow::exposureGain, out.exposureGain},
        {"exposureCompensation", &CameraRow::exposureCompensation, out.exposureCompensation},
        {"exposureTime", &CameraRow::exposureTime, out.exposureTime},
        {"whiteBalanceR", &CameraRow::whiteBalanceR, out.whiteBalanceRed},
        {"whiteBalanceG", &CameraRow::whiteBalanceG, out.whiteBalanceGreen},
        {"whiteBalanceB", &CameraRow::whiteBalanceB, out.whiteBalanceBlue},
        {"hueValue", &CameraRow::hueValue, out.hue},
        {"saturationValue", &CameraRow::saturationValue, out.saturation},
        {"contrastValue", &CameraRow::contrastValue, out.contrast},
        {"sharpnessValue", &CameraRow::sharpnessValue, out.sharpness},
        {"focusValue", &CameraRow::focusValue, out.focus},
        {"HDRValue", &CameraRow::hdrValue, out.gamma},
    };
    for (const auto &entry : controls) {
        const int stored = row.*entry.field;
        ControlRange &control = entry.control;
        // -1 is "none"; a control without a range, or whose value came from
        // the device rather than the row, has nothing to check against.
        if (stored == -1 || stored == defaultRow_.*entry.field || control.maximum <= control.minimum
            || control.value != stored || (stored >= control.minimum && stored <= control.maximum))
            continue;
        const int fallback = defaultRow_.*entry.field;
        // Example: stored exposureTime 5000, range 1..1000, default row 100: the control and the
        // row get 100 and "exposureTime" is added. A default also out of range gives the control's
        // defaultValue.
        control.value = fallback >= control.minimum && fallback <= control.maximum ? fallback : control.defaultValue;
        row.*entry.field = control.value;
        storedRow_.ignored << QLatin1String(entry.column);
        qWarning() << "Stored" << entry.column << "of" << storedRow_.key << "out of range:" << stored;
    }
    // Monochrome is recomputed only while the saturation control still holds the row's value,
    // which may have just been replaced above.
    if (row.saturationValue != -1 && out.saturation.value == row.saturationValue)
        out.monochromeOn = row.saturationValue == 0;
    // In the table's order, as the user finds them in the file.
    std::sort(storedRow_.ignored.begin(), storedRow_.ignored.end(), [](const QString &a, const QString &b) {
        // indexOf runs on each comparison. A name missing from columns() has index -1 and sorts
        // first.
        return CameraDatabase::columns().indexOf(a) < CameraDatabase::columns().indexOf(b);
    });
}

int BaseCamera::ignoreStoredValue(const char *column, int CameraRow::*field)
{
    QMutexLocker lock(&storedRowMutex_);
    // Both the row and the returned value become the default. The column name is added only once,
    // however often this is called.
    storedRow_.row.*field = defaultRow_.*field;
    if (!storedRow_.ignored.contains(QLatin1String(column)))
        storedRow_.ignored << QLatin1String(column);
    return defaultRow_.*field;
}

int BaseCamera::allowedStoredZoom(int stored, int highest)
{
    // Example: highest 200, stored 250 and default 0: a warning is logged and 0 is returned, with
    // "Zoom" marked ignored.
    if (stored == defaultRow_.zoom || (stored >= 0 && stored <= highest))
        return stored;
    qWarning() << "Stored Zoom out of range:" << stored;
    return ignoreStoredValue("Zoom", &CameraRow::zoom);
}

bool BaseCamera::monochromeTarget(bool enable, int &saturation) const
{
    if (enable) {
        // Monochrome is already in effect, so there is nothing to send.
        if (params_.saturation.value == 0)
            return false;
        saturation = 0;
        return true;
    }
    // Already in colour: nothing to restore.
    if (params_.saturation.value != 0 && !params_.monochromeOn)
        return false;
    // A saturation saved by switching on; else (monochrome stored in the
    // camera's row) the control's default.
    saturation = saturationSaved_ && savedSaturation_ > 0 ? savedSaturation_ : params_.saturation.defaultValue;
    return true;
}

void BaseCamera::commitMonochrome(bool enable, int saturation)
{
    if (enable) {
        // The saturation in use is saved before the assignment below overwrites it; reversing the
        // order would save the target 0.
        savedSaturation_ = params_.saturation.value;
        saturationSaved_ = true;
    } else {
        saturationSaved_ = false;
    }
    params_.monochromeOn = enable;
    params_.saturation.value = saturation;
}

int BaseCamera::resetControl(ControlRange CameraParameters::*control, void (BaseCamera::*setter)(int))
{
    // The clamped default is computed before the support check, so a missing control still reports
    // a sensible value to the panel.
    const int value = defaultWithinRange(params_.*control);
    if (!(params_.*control).supported)
        return value;
    (this->*setter)(value);
    // Returns what the record holds after the setter, which is what the panel is then told.
    return (params_.*control).value;
}

bool BaseCamera::resetSwitch(bool supported, bool CameraParameters::*state, void (BaseCamera::*setter)(bool))
{
    // A missing switch is reported as off without calling its setter.
    if (!supported)
        return false;
    (this->*setter)(false);
    return params_.*state;
}

void BaseCamera::resetBasicToDefaults()
{
    ExposureMode exposure = ExposureAuto;
    int compensation = defaultWithinRange(params_.exposureCompensation);
    if (params_.exposureSupported) {
        onSetExpMode(ExposureAuto);
        compensation = resetControl(&CameraParameters::exposureCompensation, &BaseCamera::onSetExpCompValue);
        // The mode is read back from the record, so the panel is told what the setter left.
        exposure = ExposureMode(params_.exposureMode);
    }
    emit sendExpMode(exposure);
    emit sendExpCompValue(compensation);

    FocusMode focus = FocusAuto;
    if (params_.focus.supported) {
        onSetFocusMode(FocusAuto);
        focus = FocusMode(params_.focusMode);
    }
    emit sendFocusMode(focus);
    // The region status is sent as on even when the model has no focus region.
    emit sendFocusRegionStatus(true);
    int x = 8, y = 7;
    if (params_.focusRegionSupported) {
        // The region acts in automatic focus once it is switched on.
        onSetFocusRegionStatus(true);
        onSetFocusRegion(x, y);
        x = params_.focusRegionX;
        y = params_.focusRegionY;
    }
    emit sendFocusRegion(x, y);
}

void BaseCamera::resetAdvancedValues()
{
    emit sendHueValue(resetControl(&CameraParameters::hue, &BaseCamera::onSetHueValue));
    const int saturation = resetControl(&CameraParameters::saturation, &BaseCamera::onSetSaturationValue);
    // Only a positive reset saturation ends monochrome; a default of 0 leaves monochrome on.
    if (params_.saturation.supported && saturation > 0) {
        // Colour again: a saturation kept when monochrome was switched on
        // has nothing left to restore.
        params_.monochromeOn = false;
        saturationSaved_ = false;
    }
    emit sendSaturationValue(saturation);
    emit sendContrastValue(resetControl(&CameraParameters::contrast, &BaseCamera::onSetContrastValue));
    emit sendSharpnessValue(resetControl(&CameraParameters::sharpness, &BaseCamera::onSetSharpnessValue));
    // Optical zoom first: digital zoom continues it.
    const int zoom = resetControl(&CameraParameters::zoom, &BaseCamera::onSetZoomValue);
    const int digitalZoom = resetControl(&CameraParameters::digitalZoom, &BaseCamera::onSetDZoomValue);
    emit sendZoomValue(zoom);
    emit sendDZoomValue(digitalZoom);
    emit sendGammaValue(resetControl(&CameraParameters::gamma, &BaseCamera::onSetGammaValue));
    emit sendFlipStatus(
        resetSwitch(params_.flipMirrorSupported, &CameraParameters::flip, &BaseCamera::onSetFlipStatus));
    emit sendMirrorStatus(
        resetSwitch(params_.flipMirrorSupported, &CameraParameters::mirror, &BaseCamera::onSetMirrorStatus));
    emit sendFlickStatus(
        resetSwitch(params_.flickerSupported, &CameraParameters::flickerOn, &BaseCamera::onSetFilckStatus));
    // No setter resets monochrome; it is reported from the record after the saturation reset.
    emit sendMonoChromeStatus(params_.monochromeSupported && params_.monochromeOn);
    emit sendDefogStatus(
        resetSwitch(params_.defogSupported, &CameraParameters::defogOn, &BaseCamera::onSetDefogStatus));
}

void BaseCamera::resetAdvancedToDefaults()
{
    resetAdvancedValues();
    WbMode mode = WbManual;
    // The clamped defaults are computed first so that a model without white balance can still tell
    // the panel them.
    int red = defaultWithinRange(params_.whiteBalanceRed);
    int green = defaultWithinRange(params_.whiteBalanceGreen);
    int blue = defaultWithinRange(params_.whiteBalanceBlue);
    if (params_.whiteBalanceSupported) {
        // The gains act only in manual white balance.
        onSetWbMode(WbManual);
        onSetWbRedValue(red);
        onSetWbGreenValue(green);
        onSetWbBlueValue(blue);
        // Mode and gains are read back from the record after the setters, as in resetControl.
        mode = WbMode(params_.whiteBalanceMode);
        red = params_.whiteBalanceRed.value;
        green = params_.whiteBalanceGreen.value;
        blue = params_.whiteBalanceBlue.value;
    }
    emit sendWbMode(mode);
    emit sendWbRedValue(red);
    emit sendWbGreenValue(green);
    emit sendWbBlueValue(blue);
}

void BaseCamera::continueAfter(int milliseconds, std::function<void()> next)
{
    // The count rises before scheduling and falls only after `next` returns, so isContinuing stays
    // true for the whole wait. With `this` as the timer's context, the lambda is dropped if the
    // camera is destroyed first.
    ++continuations_;
    QTimer::singleShot(milliseconds, this, [this, next = std::move(next)] {
        next();
        --continuations_;
    });
}

void BaseCamera::finishWhiteBalanceOnceLater(std::function<void()> manualAgain)
{
    // Each one-shot gets a new number. Example: one-shot 1 starts and one-shot 2 follows within
    // the delay; when timer 1 fires, waiting is 2, so it returns, and only one-shot 2 runs
    // manualAgain.
    const quint64 once = ++whiteBalanceOnces_;
    waitingWhiteBalanceOnce_ = once;
    continueAfter(kWhiteBalanceOnceMs, [this, once, manualAgain = std::move(manualAgain)] {
        if (waitingWhiteBalanceOnce_ != once)
            return;
        // Cleared before manualAgain, so a white-balance setter it calls sees no one-shot waiting.
        waitingWhiteBalanceOnce_ = 0;
        manualAgain();
    });
}

bool BaseCamera::supersedeWhiteBalanceOnce()
{
    const bool waiting = waitingWhiteBalanceOnce_ != 0;
    // Setting the field to 0 makes any pending timer return without running its manualAgain.
    waitingWhiteBalanceOnce_ = 0;
    return waiting;
}

void BaseCamera::whiteBalanceGainChosen()
{
    // The device is switched back to manual only when a one-shot was waiting and the record still
    // says auto, so that the chosen gain takes effect.
    if (supersedeWhiteBalanceOnce() && params_.whiteBalanceMode == WbAuto)
        onSetWbMode(WbManual);
}
