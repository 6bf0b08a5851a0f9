// The cap_* and cam_* entry points: control handles, open streams and frame
// slots on top of the backends.
#include "backend.h"
#include "capture.h"
#include "control.h"
#include "v4l2_backend.h"
#include "virtual_backend.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace usbcam {

// The backends and tables below live as long as the process and are never
// destroyed: a capture thread still running while the process ends must not
// reach an object whose destructor has already run.
std::vector<CameraBackend *> activeBackends()
{
    // Both backends are created on the first call and never deleted. The order fixed here is the
    // order in which backendFor asks and probeAll lists: V4L2 devices first, then the virtual
    // camera.
    static V4l2Backend *const v4l2 = new V4l2Backend;
    static VirtualBackend *const virtualCamera = new VirtualBackend;
    return {v4l2, virtualCamera};
}

// Returns the first backend, in activeBackends order, whose handles() accepts the path, or nullptr
// when none does. cap_open and cam_find_context then fail with their error value.
CameraBackend *backendFor(const std::string &path)
{
    for (CameraBackend *backend : activeBackends())
        if (backend->handles(path))
            return backend;
    return nullptr;
}

// Codes 0 to 13 index the table, so code 0 gives 640x480 and code 8 gives 2592x1944. Any other
// code, including a negative one or 14, falls back to 1920x1080.
void sizeForResolutionCode(int code, int &width, int &height)
{
    static const int sizes[][2] = {{640, 480},   {1280, 720},  {1344, 1008}, {1536, 1024}, {1824, 1216},
                                   {1920, 1080}, {2048, 1080}, {2016, 1512}, {2592, 1944}, {2720, 1824},
                                   {3072, 2048}, {3840, 2160}, {4000, 3000}, {5440, 3648}};
    // The table has 14 rows, so code 13 (5440x3648) is the last valid one.
    if (code < 0 || code >= int(sizeof sizes / sizeof sizes[0])) {
        width = 1920;
        height = 1080;
        return;
    }
    width = sizes[code][0];
    height = sizes[code][1];
}

namespace {

// Control handles are never reused: a handle of a released context answers -1
// instead of reaching another camera.
struct ControlTable {
    std::mutex mutex;
    // Only ever grows, including across cam_free_context and cam_get_context. A released handle
    // number is never given to another device.
    int32_t nextHandle = 1;
    // Maps each handle to the device path it was opened for and its control device. Only devices
    // whose openControl succeeded are entered.
    std::map<int32_t, std::pair<std::string, std::shared_ptr<ControlDevice>>> handles;
};

ControlTable &controls()
{
    static ControlTable *const table = new ControlTable;
    return *table;
}

// Copies the shared_ptr while the lock is held. If another thread erases the handle meanwhile, the
// device still lives until this call ends. An unknown or released handle gives nullptr.
std::shared_ptr<ControlDevice> deviceFor(int32_t handle)
{
    ControlTable &table = controls();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto found = table.handles.find(handle);
    return found == table.handles.end() ? nullptr : found->second.second;
}

// Concatenates each backend's probe() in backend order. Collecting stops at CAM_MAX_DEVICES in
// total, which keeps fillBuffer's index below that count.
std::vector<DeviceInfo> probeAll()
{
    std::vector<DeviceInfo> devices;
    for (CameraBackend *backend : activeBackends()) {
        for (DeviceInfo &device : backend->probe()) {
            if (devices.size() >= CAM_MAX_DEVICES)
                return devices;
            devices.push_back(std::move(device));
        }
    }
    return devices;
}

// Copies at most size - 1 bytes and zero-fills the rest, so the text always ends in NUL; size must
// be at least 1. Example: "abc" into 8 bytes gives 3 characters and 5 zero bytes.
void copyText(char *target, size_t size, const std::string &text)
{
    const size_t length = std::min(text.size(), size - 1);
    std::memcpy(target, text.data(), length);
    std::memset(target + length, 0, size - length);
}

// The caller must hold table.mutex. std::map walks handles in ascending order, so the lowest
// handle for the path wins. Returns -1 when the path has none.
int32_t handleOfPathLocked(ControlTable &table, const std::string &path)
{
    for (const auto &entry : table.handles)
        if (entry.second.first == path)
            return entry.first;
    return -1;
}

// The caller holds table.mutex. A device without an open control is listed with handle -1, which
// tells the caller to use cam_find_context or cam_get_context for it.
void fillBuffer(cam_probe_buffer *buffer, const std::vector<DeviceInfo> &devices, ControlTable &table)
{
    std::memset(buffer, 0, sizeof *buffer);
    for (size_t i = 0; i < devices.size(); ++i) {
        copyText(buffer->devices[i].name, CAM_NAME_SIZE, devices[i].name);
        copyText(buffer->devices[i].path, CAM_PATH_SIZE, devices[i].path);
        buffer->devices[i].handle = handleOfPathLocked(table, devices[i].path);
    }
    buffer->count = int32_t(devices.size());
}

// Frames handed out by cap_read live in slots; a stream keeps a few spare
// ones so that 4K frames are not allocated anew every time.
struct SlotPool;

struct FrameSlot {
    I420Frame frame;
    std::shared_ptr<SlotPool> pool;
};

struct SlotPool {
    std::mutex mutex;
    std::vector<FrameSlot *> spare;

    ~SlotPool()
    {
        for (FrameSlot *slot : spare)
            delete slot;
    }
};

struct OpenStream {
    std::unique_ptr<CaptureStream> stream;
    std::shared_ptr<SlotPool> pool = std::make_shared<SlotPool>();
    bool gone = false;
};

// Each cap_read waits at most this long. A read that ends neither with a frame nor with Gone is
// reported as CAP_NO_FRAME.
constexpr int kReadTimeoutMs = 30;

} // namespace
} // namespace usbcam

using namespace usbcam;

extern "C" {

// Probing runs without the table lock and opens no controls; the lock is taken only to read the
// handles into the buffer. Returns the device count, or -1 for a null buffer.
int cam_probe_devices(cam_probe_buffer *buffer)
{
    if (!buffer)
        return -1;
    const std::vector<DeviceInfo> devices = probeAll();
    ControlTable &table = controls();
    std::lock_guard<std::mutex> lock(table.mutex);
    fillBuffer(buffer, devices, table);
    return buffer->count;
}

// Drops every handle; nextHandle stays, so old handles answer -1 from now on. A control device in
// use by a running call lives on through that call's shared_ptr.
int cam_free_context(void)
{
    ControlTable &table = controls();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.handles.clear();
    return 0;
}

// Controls are opened before the lock is taken. The whole table is then replaced with fresh
// handles numbered on from nextHandle. The return value is the number probed, not the number
// opened, and a null buffer is allowed.
int cam_get_context(cam_probe_buffer *buffer)
{
    const std::vector<DeviceInfo> devices = probeAll();
    std::vector<std::pair<std::string, std::shared_ptr<ControlDevice>>> opened;
    for (const DeviceInfo &device : devices) {
        CameraBackend *backend = backendFor(device.path);
        std::shared_ptr<ControlDevice> control = backend ? backend->openControl(device.path) : nullptr;
        opened.push_back({device.path, std::move(control)});
    }
    ControlTable &table = controls();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.handles.clear();
    for (auto &entry : opened)
        if (entry.second)
            table.handles[table.nextHandle++] = std::move(entry);
    if (buffer)
        fillBuffer(buffer, devices, table);
    return int(devices.size());
}

int32_t cam_find_context(const char *path)
{
    if (!path || !*path)
        return -1;
    const std::string wanted = path;
    ControlTable &table = controls();
    int32_t stale = -1;
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        // The lock is released before alive() is asked, so the device query never runs under the
        // table mutex.
        stale = handleOfPathLocked(table, wanted);
    }
    if (stale >= 0) {
        const std::shared_ptr<ControlDevice> device = deviceFor(stale);
        if (device && device->alive())
            return stale;
        // The camera was pulled out and plugged in again at the same path:
        // the old handle keeps answering -1, a fresh one reaches the device.
        std::lock_guard<std::mutex> lock(table.mutex);
        // Example: handle 3 for a camera that was replugged is erased here; the code below then
        // opens the camera again under a new handle such as 5.
        table.handles.erase(stale);
    }
    CameraBackend *backend = backendFor(wanted);
    if (!backend)
        return -1;
    // The path must appear in the backend's current probe. This keeps a handle from being made for
    // a device that is not plugged in.
    bool listed = false;
    for (const DeviceInfo &device : backend->probe())
        listed = listed || device.path == wanted;
    if (!listed)
        return -1;
    std::shared_ptr<ControlDevice> control = backend->openControl(wanted);
    if (!control)
        return -1;
    std::lock_guard<std::mutex> lock(table.mutex);
    // Another thread may have added a handle for this path while the lock was free. That handle is
    // returned, and the control just opened is released when control goes out of scope.
    const int32_t existing = handleOfPathLocked(table, wanted);
    if (existing >= 0)
        return existing;
    const int32_t handle = table.nextHandle++;
    table.handles[handle] = {wanted, std::move(control)};
    return handle;
}

int cam_get_version(int32_t handle, int32_t *version)
{
    // *version is written only when the device reports a non-negative version.
    const auto device = deviceFor(handle);
    if (!device || !version)
        return -1;
    const int value = device->version();
    if (value < 0)
        return -1;
    *version = value;
    return 0;
}

int cam_save_config(int32_t handle)
{
    const auto device = deviceFor(handle);
    return device ? device->saveConfig() : -1;
}

// Each use defines cam_get_<name> and cam_set_<name> for one Control value. Both answer -1 when
// the handle reaches no device; otherwise they return the device's result as it is.
#define VORENTA_CAM_PAIR(name, control)                                          \
    int32_t cam_get_##name(int32_t handle)                                       \
    {                                                                            \
        const auto device = deviceFor(handle);                                   \
        return device ? device->get(Control::control) : -1;                      \
    }                                                                            \
    int cam_set_##name(int32_t handle, int32_t value)                            \
    {                                                                            \
        const auto device = deviceFor(handle);                                   \
        return device ? device->set(Control::control, value) : -1;               \
    }

// For example, the zoom line yields cam_get_zoom and cam_set_zoom bound to Control::Zoom, and
// flick is bound to Control::Flicker.
VORENTA_CAM_PAIR(exposure_mode, ExposureMode)
VORENTA_CAM_PAIR(exposure_time, ExposureTime)
VORENTA_CAM_PAIR(exposure_gain, ExposureGain)
VORENTA_CAM_PAIR(exposure_compensation, ExposureCompensation)
VORENTA_CAM_PAIR(white_balance_mode, WhiteBalanceMode)
VORENTA_CAM_PAIR(white_balance_component_red, WhiteBalanceRed)
VORENTA_CAM_PAIR(white_balance_component_green, WhiteBalanceGreen)
VORENTA_CAM_PAIR(white_balance_component_blue, WhiteBalanceBlue)
VORENTA_CAM_PAIR(focus, Focus)
VORENTA_CAM_PAIR(focus_mode, FocusMode)
VORENTA_CAM_PAIR(zoom, Zoom)
VORENTA_CAM_PAIR(demist, Demist)
VORENTA_CAM_PAIR(hue, Hue)
VORENTA_CAM_PAIR(saturation, Saturation)
VORENTA_CAM_PAIR(contrast, Contrast)
VORENTA_CAM_PAIR(sharpness, Sharpness)
VORENTA_CAM_PAIR(gamma, Gamma)
VORENTA_CAM_PAIR(flip, Flip)
VORENTA_CAM_PAIR(mirror, Mirror)
VORENTA_CAM_PAIR(flick, Flicker)

#undef VORENTA_CAM_PAIR

#define VORENTA_CAM_RANGE(name, control)                                                        \
    int cam_get_##name##_range(int32_t handle, int32_t *minimum, int32_t *maximum, int32_t *defaultValue) \
    {                                                                                           \
        const auto device = deviceFor(handle);                                                  \
        ControlRange range;                                                                     \
        if (!device || !minimum || !maximum || !defaultValue || device->range(Control::control, range) != 0) \
            return -1;                                                                          \
        *minimum = range.minimum;                                                               \
        *maximum = range.maximum;                                                               \
        *defaultValue = range.defaultValue;                                                     \
        return 0;                                                                               \
    }

VORENTA_CAM_RANGE(exposure_gain, ExposureGain)
VORENTA_CAM_RANGE(exposure_compensation, ExposureCompensation)
VORENTA_CAM_RANGE(hue, Hue)
VORENTA_CAM_RANGE(saturation, Saturation)
VORENTA_CAM_RANGE(contrast, Contrast)
VORENTA_CAM_RANGE(sharpness, Sharpness)
VORENTA_CAM_RANGE(gamma, Gamma)

#undef VORENTA_CAM_RANGE

int cam_get_focus_region(int32_t handle, int32_t *x, int32_t *y)
{
    // *x and *y are written only when focusRegion succeeds.
    const auto device = deviceFor(handle);
    int rx = 0, ry = 0;
    if (!device || !x || !y || device->focusRegion(rx, ry) != 0)
        return -1;
    *x = rx;
    *y = ry;
    return 0;
}

int cam_set_focus_region(int32_t handle, int32_t x, int32_t y)
{
    const auto device = deviceFor(handle);
    return device ? device->setFocusRegion(x, y) : -1;
}

int cam_trigger_focus_once(int32_t handle)
{
    const auto device = deviceFor(handle);
    return device ? device->triggerFocusOnce() : -1;
}

int cam_focus_cure_test(int32_t handle)
{
    const auto device = deviceFor(handle);
    return device ? device->focusCurveTest() : -1;
}

int cam_focus_cure_check(int32_t handle)
{
    const auto device = deviceFor(handle);
    return device ? device->focusCurveCheck() : -1;
}

int cap_open(cap_record *record)
{
    // A record whose priv is already set is taken to be open and is refused; cap_close clears priv
    // so the record can be opened again.
    if (!record || record->priv)
        return CAP_ERROR;
    // strnlen bounds the read to the field, so a path that fills device_path without a NUL still
    // yields a bounded string.
    const std::string path(record->device_path, strnlen(record->device_path, sizeof record->device_path));
    CameraBackend *backend = backendFor(path);
    if (!backend)
        return CAP_ERROR;
    StreamRequest request;
    // An explicit size wins only when both parts are positive. Otherwise resolution_code picks the
    // size, e.g. width 0 with code 11 asks for 3840x2160.
    if (record->width > 0 && record->height > 0) {
        request.width = record->width;
        request.height = record->height;
    } else {
        sizeForResolutionCode(record->resolution_code, request.width, request.height);
    }
    request.fps = record->fps > 0 ? record->fps : 30;
    // stream_format 1 asks for NV12 and 2 for YUYV; any other value asks for MJPEG.
    request.preferred = record->stream_format == 1 ? StreamFormat::Nv12
                        : record->stream_format == 2 ? StreamFormat::Yuyv : StreamFormat::Mjpeg;
    auto stream = backend->openStream(path, request);
    if (!stream)
        return CAP_ERROR;
    auto *open = new OpenStream;
    const size_t bytes = stream->deviceFrameBytes();
    // The frame size is clamped to INT32_MAX to fit the 32-bit field.
    record->buffer_size = bytes > size_t(INT32_MAX) ? INT32_MAX : int32_t(bytes);
    // The size the stream actually uses overwrites the requested one.
    record->width = stream->width();
    record->height = stream->height();
    open->stream = std::move(stream);
    record->priv = open;
    return CAP_OK;
}

int cap_read(cap_record *record, cap_frame *frame)
{
    if (!record || !record->priv || !frame)
        return CAP_ERROR;
    auto *open = static_cast<OpenStream *>(record->priv);
    if (open->gone)
        return CAP_GONE;
    FrameSlot *slot = nullptr;
    {
        std::lock_guard<std::mutex> lock(open->pool->mutex);
        // Reuses a spare slot when one exists; only when the pool is empty is a new slot allocated
        // below.
        if (!open->pool->spare.empty()) {
            slot = open->pool->spare.back();
            open->pool->spare.pop_back();
        }
    }
    if (!slot)
        slot = new FrameSlot;
    // Set on every read because free_frame moves the pool reference out of the slot.
    slot->pool = open->pool;
    const ReadResult result = open->stream->read(slot->frame, kReadTimeoutMs);
    if (result != ReadResult::Frame) {
        if (result == ReadResult::Gone)
            open->gone = true;
        // Handing the unused slot to free_frame returns it to the pool and zeroes *frame, so the
        // caller never sees stale plane pointers.
        frame->priv = slot;
        free_frame(frame);
        return result == ReadResult::Gone ? CAP_GONE : CAP_NO_FRAME;
    }
    I420Frame &image = slot->frame;
    // Chroma planes cover half the width, rounded up. A width of 1921 gives 961, and a width of
    // 1920 gives stride_y 1920 and stride_u and stride_v 960.
    const int chromaWidth = (image.width + 1) / 2;
    frame->y = image.y();
    frame->u = image.u();
    frame->v = image.v();
    frame->priv = slot;
    frame->format = CAP_FORMAT_I420;
    frame->width = image.width;
    frame->height = image.height;
    frame->stride_y = image.width;
    frame->stride_u = chromaWidth;
    frame->stride_v = chromaWidth;
    return CAP_OK;
}

void free_frame(cap_frame *frame)
{
    // Because priv is zeroed at the end, freeing the same frame twice does nothing the second
    // time.
    if (!frame || !frame->priv)
        return;
    auto *slot = static_cast<FrameSlot *>(frame->priv);
    // The local copy may be the last reference once cap_close has run. The pool is then destroyed
    // at return and deletes the slot just kept.
    std::shared_ptr<SlotPool> pool = std::move(slot->pool);
    bool kept = false;
    if (pool) {
        std::lock_guard<std::mutex> lock(pool->mutex);
        // At most two spare slots are kept per stream; any further slot is deleted.
        if (pool->spare.size() < 2) {
            pool->spare.push_back(slot);
            kept = true;
        }
    }
    if (!kept)
        delete slot;
    std::memset(frame, 0, sizeof *frame);
}

int cap_close(cap_record *record)
{
    if (!record || !record->priv)
        return CAP_ERROR;
    // Destroys the stream and drops its pool reference. Frames still held keep the pool alive, and
    // free_frame later returns or deletes their slots. A second close on the same record gives
    // CAP_ERROR.
    delete static_cast<OpenStream *>(record->priv);
    record->priv = nullptr;
    return CAP_OK;
}

} // extern "C"
