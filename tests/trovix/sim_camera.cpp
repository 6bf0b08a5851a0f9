/*
 * Simulates a camera for tests: a TCP server that speaks a framed protocol with 12-byte headers,
 * answers JSON text requests from a cJSON settings tree, streams encoded test pictures, and a UDP
 * responder answers discovery broadcasts. SimCamera runs two threads. run() polls the listener, a
 * wake pipe and the clients; it parses input and flushes each client's output buffer. stream()
 * encodes pictures at the configured rate and appends them to those same buffers. Clients,
 * scheduled replies, the tree and the records are touched under mu_. Test-thread setters change
 * them and then write to the wake pipe, so the poll loop acts at once instead of after its
 * timeout.
 */
#include "sim_camera.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace simcam {

// Uses the steady clock, so due times and deadlines built from it are unaffected by wall-clock
// changes.
static long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Same monotonic clock as nowMs, in microseconds; it supplies media timestamps when no explicit
// one is given.
static long long nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Appends v little-endian: 0x01020304 becomes the bytes 04 03 02 01.
static void put32(std::string &s, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

static void put16(std::string &s, uint16_t v)
{
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}

// Reads four bytes little-endian starting at at; the caller must ensure at+3 is inside s.
static uint32_t get32(const std::string &s, size_t at)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

// Packs three 32-bit words. Word 0 holds magic in its low 24 bits, version in bits 24-27 and klass
// in bits 28-31. Word 1 holds the body length in its low 24 bits and kind in bits 24-27. Word 2
// carries sub in its high 16 bits. For example, kind 2 with a 5-byte body gives word 1 =
// 0x02000005; handleInput reads these fields back with the same masks.
std::string nsppHeader(uint32_t kind, uint32_t length, uint32_t klass, uint32_t sub, uint32_t magic, uint32_t version)
{
    std::string h;
    put32(h, (magic & 0xFFFFFF) | (version & 0xF) << 24 | (klass & 0xF) << 28);
    put32(h, (length & 0xFFFFFF) | (kind & 0xF) << 24);
    put32(h, (sub & 0xFFFF) << 16);
    return h;
}

// The length field is derived from the body, so the header always describes exactly the bytes that
// follow.
std::string nsppFrame(uint32_t kind, const std::string &body, uint32_t klass, uint32_t sub)
{
    return nsppHeader(kind, static_cast<uint32_t>(body.size()), klass, sub) + body;
}

// Kind 2 carries JSON text and kind 0xE is a heartbeat with an empty body; handleInput dispatches
// on the same kind values.
std::string textFrame(const std::string &json) { return nsppFrame(2, json); }
std::string heartbeatFrame() { return nsppHeader(0xE, 0); }

// Builds a 32-byte media header followed by the payload. The header holds a fixed 16-bit word, the
// media type and frame kind bytes, the payload size, 8 zero bytes, the 64-bit pts as low then high
// 32-bit halves, key1, key2 and 4 zero bytes.
std::string mediaBody(const std::string &payload, uint16_t key1, uint16_t key2, uint8_t frameKind, uint8_t mediaType,
                      uint64_t ptsUs)
{
    std::string m;
    put16(m, 0x0120);
    m.push_back(static_cast<char>(mediaType));
    m.push_back(static_cast<char>(frameKind));
    put32(m, static_cast<uint32_t>(payload.size()));
    m.append(8, '\0');
    put32(m, static_cast<uint32_t>(ptsUs));
    put32(m, static_cast<uint32_t>(ptsUs >> 32));
    put16(m, key1);
    put16(m, key2);
    m.append(4, '\0');
    return m + payload;
}

// Built once on first use (static initialisation is thread-safe). It is a 16x16 grayscale ramp of
// values 0..255, compressed at quality 80. The result is an empty string if compression fails.
const std::string &tinyJpeg()
{
    static const std::string jpeg = [] {
        unsigned char pixels[16 * 16];
        for (int i = 0; i < 256; i++)
            pixels[i] = static_cast<unsigned char>(i);
        tjhandle h = tjInitCompress();
        unsigned char *out = nullptr;
        unsigned long size = 0;
        std::string result;
        if (h && tjCompress2(h, pixels, 16, 16, 16, TJPF_GRAY, &out, &size, TJSAMP_GRAY, 80, 0) == 0)
            result.assign(reinterpret_cast<char *>(out), size);
        tjFree(out);
        if (h)
            tjDestroy(h);
        return result;
    }();
    return jpeg;
}

// Rolling hash over the bytes. Each char is sign-extended first, so bytes of 0x80 and above
// contribute as negative values. a and h form a two-stage state, and whenever the sum has its top
// bit set, 2147483647 is subtracted.
uint32_t h1(const std::string &bytes)
{
    uint32_t a = 312737325u, h = 934013177u;
    for (char ch : bytes) {
        uint32_t t = (static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(ch))) * 7152373u) ^ a;
        t += h;
        h = a;
        a = static_cast<int32_t>(t) >= 0 ? t : t - 2147483647u;
    }
    return a;
}

// Builds a 20-byte header, then the body (only for type 2 and up), then a 12-byte trailer. Header
// word 1 is 20 plus the body size, with 2<<24 set for types 2 and up. Header word 4 is twice the
// h1 of the first 16 bytes, and the trailer's last word is twice the h1 of its first 8 bytes. For
// example, type 2 with a 10-byte body gives word 1 = 0x0200001E and 42 bytes in all.
std::string bcastFrame(int type, const std::string &body, uint8_t randomByte)
{
    std::string b = type >= 2 ? body : std::string();
    std::string f;
    put32(f, 0x01FA5A5F);
    put32(f, static_cast<uint32_t>(20 + b.size()) | (type >= 2 ? 2u : 0u) << 24);
    put32(f, 0);
    f.push_back(static_cast<char>(type));
    f.append(3, '\0');
    put32(f, 2u * h1(f.substr(0, 16)));
    f += b;
    std::string tr;
    put32(tr, 0);
    put32(tr, 0xF5A5AF00u | randomByte);
    put32(tr, 2u * h1(tr));
    return f + tr;
}

// Produces {"sn":...,"discover":{"model":...,"port":...,"protocol":"nspp"}}, which callers can
// pass to SimDiscovery::start as the answer body.
std::string discoveryAnswer(const std::string &sn, const std::string &model, uint16_t port)
{
    cJSON *root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "sn", sn.c_str());
    cJSON *discover = cJSON_AddObjectToObject(root, "discover");
    cJSON_AddStringToObject(discover, "model", model.c_str());
    cJSON_AddNumberToObject(discover, "port", port);
    cJSON_AddStringToObject(discover, "protocol", "nspp");
    char *printed = cJSON_PrintUnformatted(root);
    std::string text = printed;
    cJSON_free(printed);
    cJSON_Delete(root);
    return text;
}

// ---- the network the camera would answer on ----
bool networkIsPrivate(std::string *why)
{
    // Returns true only if every listed interface is loopback, a dummy, or a veth whose peer lives
    // in another namespace. Otherwise it returns false and why names the first offending
    // interface, or says the listing failed. why must not be null.
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        *why = "the network interfaces can't be listed";
        return false;
    }
    struct {
        nlmsghdr header;
        ifinfomsg info;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.info.ifi_family = AF_UNSPEC;
    // A dump request for all links; a short or failed send counts as an unlistable network.
    bool ok = send(fd, &request, sizeof request, 0) == ssize_t(sizeof request), done = false;
    if (!ok)
        *why = "the network interfaces can't be listed";
    std::vector<char> buffer(65536);
    // The kernel can batch several link messages into one recv, so parsing continues until
    // NLMSG_DONE arrives or something fails.
    while (ok && !done) {
        ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            *why = "the network interfaces can't be listed";
            ok = false;
            break;
        }
        int left = int(n);
        for (nlmsghdr *h = reinterpret_cast<nlmsghdr *>(buffer.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                *why = "the network interfaces can't be listed";
                ok = done = false;
                break;
            }
            if (h->nlmsg_type != RTM_NEWLINK)
                continue;
            auto *info = static_cast<ifinfomsg *>(NLMSG_DATA(h));
            // The attribute space is the message length minus the netlink header and the ifinfomsg
            // that precede the attributes.
            int length = int(h->nlmsg_len) - int(NLMSG_LENGTH(sizeof *info));
            std::string name, kind;
            bool peerElsewhere = false;
            for (rtattr *a = IFLA_RTA(info); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
                if (a->rta_type == IFLA_IFNAME) {
                    name = static_cast<const char *>(RTA_DATA(a));
                } else if (a->rta_type == IFLA_LINK_NETNSID) {
                    // A link-netnsid attribute means the interface's peer is in a different
                    // namespace, which makes a veth acceptable.
                    peerElsewhere = true;
                } else if (a->rta_type == IFLA_LINKINFO) {
                    // The kind ("veth", "dummy", ...) is nested inside IFLA_LINKINFO, so that
                    // attribute's payload is walked separately.
                    int nestedLength = int(RTA_PAYLOAD(a));
                    for (rtattr *b = static_cast<rtattr *>(RTA_DATA(a)); RTA_OK(b, nestedLength);
                         b = RTA_NEXT(b, nestedLength)) {
                        if (b->rta_type == IFLA_INFO_KIND)
                            kind = static_cast<const char *>(RTA_DATA(b));
                    }
                }
            }
            if ((info->ifi_flags & IFF_LOOPBACK) || kind == "dummy" || (kind == "veth" && !peerElsewhere))
                continue;
            // Only the first offending interface is described; ok turning false also ends the
            // outer loop after this batch.
            if (ok)
                *why = "interface " + name + (kind.empty() ? "" : " (" + kind + ")") +
                       " may reach beyond this network namespace";
            ok = false;
        }
    }
    close(fd);
    return ok;
}

// ---- SimCamera ----
// The device state: one group of settings per getter. Setters change the
// members of their groups that the request names with the same JSON type.
static const char *const kInitialState = R"({
 "system": {"model": "E530_IPC", "sw_ver": "V5.1.0 sim", "hw_ver": "SIM-1"},
 "image": {"focus_mode": 1, "focus_value": 175, "ezoom_value": 0, "bright": 56, "contrast": 50,
           "saturation": 128, "hue": 50, "sharpness": 8, "range": {"ezoom_value": {"min": 0, "max": 174}}},
 "exposure": {"compensation": 56},
 "meexposure": {"expo_type": 0, "shuttertime": 150, "a_gain": 0,
                "range": {"shuttertime": {"min": 1, "max": 1000}, "a_gain": {"min": 0, "max": 100}}},
 "awb": {"awb": "auto"},
 "awb_gains": {"r": 628, "gb": 256, "b": 421},
 "mirror_flip": {"mirror": false, "flip": false},
 "flick": {"flick": false},
 "gamma": {"level": 1},
 "gamma_range": {"range": {"level": {"min": 0, "max": 10}}},
 "demist": {"demist": false},
 "roi": {"roi": false, "roi_x": 0, "roi_y": 0, "code": 0},
 "mode": {"mode": 0},
 "ipv4": {"dhcp": false, "ip": "10.253.0.1", "gateway": "10.253.0.254", "netmask": "255.255.255.0",
          "dns1": "", "dns2": ""},
 "stream": {"fmt": "mjpeg", "rc_mode": "vbr", "wh": "1920*1080", "quality": "high", "frame_rate": 30,
            "bitrate": 4096, "i_interval": 30}
})";

// The requests the camera knows. A new request is one more entry here (and
// its group in the state above).
const std::vector<SimCamera::Command> &SimCamera::commandTable()
{
    using C = SimCamera::Command;
    // Each entry gives the name, Get or Set, the state groups and an optional member to call after
    // the answer. A Get answers with its first group only. A Set merges into every group it lists,
    // so set_img_awb updates both awb and awb_gains. open_stream lists no group and only runs its
    // hook.
    static const std::vector<C> table = {
        { "system", C::Get, { "system" }, nullptr },
        { "get_image", C::Get, { "image" }, nullptr },
        { "set_image", C::Set, { "image" }, nullptr },
        { "img_exposure", C::Get, { "exposure" }, nullptr },
        { "img_meexposure", C::Get, { "meexposure" }, nullptr },
        { "set_img_meexposure", C::Set, { "meexposure" }, nullptr },
        { "img_awb", C::Get, { "awb" }, nullptr },
        { "info_img_awb", C::Get, { "awb_gains" }, nullptr },
        { "set_img_awb", C::Set, { "awb", "awb_gains" }, nullptr },
        { "img_mirror_flip", C::Get, { "mirror_flip" }, nullptr },
        { "set_img_mirror_flip", C::Set, { "mirror_flip" }, nullptr },
        { "img_flick_hz", C::Get, { "flick" }, nullptr },
        { "set_img_flick_hz", C::Set, { "flick" }, nullptr },
        { "img_hdr_gamma", C::Get, { "gamma" }, nullptr },
        { "default_img_hdr_gamma", C::Get, { "gamma_range" }, nullptr },
        { "set_img_hdr_gamma", C::Set, { "gamma" }, nullptr },
        { "motor_demist", C::Get, { "demist" }, nullptr },
        { "set_motor_demist", C::Set, { "demist" }, nullptr },
        { "img_roi", C::Get, { "roi" }, nullptr },
        { "set_img_roi", C::Set, { "roi" }, nullptr },
        { "img_mode", C::Get, { "mode" }, nullptr },
        { "set_img_mode", C::Set, { "mode" }, &SimCamera::displayModeChanged },
        { "ipv4", C::Get, { "ipv4" }, nullptr },
        { "set_ipv4", C::Set, { "ipv4" }, nullptr },
        { "set_stream", C::Set, { "stream" }, &SimCamera::streamSettingsChanged },
        { "open_stream", C::Set, {}, &SimCamera::openStream },
    };
    return table;
}

// Linear search of the table; unknown names, including the empty one, give nullptr.
const SimCamera::Command *SimCamera::findCommand(const std::string &name)
{
    for (const auto &c : commandTable()) {
        if (name == c.name)
            return &c;
    }
    return nullptr;
}

SimCamera::SimCamera() : state_(cJSON_Parse(kInitialState)) {}
// stop() joins both threads before the tree is freed, since both of them read state_.
SimCamera::~SimCamera()
{
    stop();
    cJSON_Delete(state_);
}

// Port 0 binds an ephemeral port; the real port is read back with getsockname and returned. The
// return value is 0 on any failure.
uint16_t SimCamera::start(uint16_t port, const std::string &address)
{
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        bind(listenFd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listenFd_, 64) != 0) {
        close(listenFd_);
        listenFd_ = -1;
        return 0;
    }
    socklen_t len = sizeof a;
    getsockname(listenFd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The wake pipe is non-blocking, so wake() never stalls and run() can drain it until it is
    // empty.
    if (pipe2(wakeFd_, O_NONBLOCK | O_CLOEXEC) != 0)
        return 0;
    // running_ is set before the threads start, otherwise their loops would exit at once.
    running_ = true;
    thread_ = std::thread([this] { run(); });
    streamThread_ = std::thread([this] { stream(); });
    return port_;
}

void SimCamera::stop()
{
    // The exchange makes stop idempotent, so the destructor can call it again. The pipe write
    // breaks run() out of poll, and the notify, made under mu_, ends stream()'s wait.
    if (running_.exchange(false)) {
        wake();
        {
            std::lock_guard<std::mutex> lock(mu_);
            streamWake_.notify_all();
        }
        thread_.join();
        streamThread_.join();
    }
    // Sockets close only after the threads are joined, so run() never polls a closed descriptor.
    for (auto &kv : clients_)
        close(kv.first);
    clients_.clear();
    if (listenFd_ >= 0)
        close(listenFd_);
    listenFd_ = -1;
    for (int &fd : wakeFd_) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

void SimCamera::wake()
{
    // If the pipe is full, a wakeup is already pending, so a failed write loses nothing.
    if (wakeFd_[1] >= 0) {
        char c = 1;
        ssize_t n = write(wakeFd_[1], &c, 1);
        (void)n;
    }
}

void SimCamera::setLoginReply(const Reply &r)
{
    std::lock_guard<std::mutex> lock(mu_);
    login_ = r;
}

void SimCamera::setLogoutReply(const Reply &r)
{
    std::lock_guard<std::mutex> lock(mu_);
    logout_ = r;
}

// While reading is off, run() stops polling clients for input, so their data stays in the socket
// buffers until it is turned back on.
void SimCamera::setReading(bool on)
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        reading_ = on;
    }
    wake();
}

// Queued replies are used first in, first out, one per request other than login and logout, ahead
// of the chooser and the standing reply.
void SimCamera::queueReply(const Reply &r)
{
    std::lock_guard<std::mutex> lock(mu_);
    replies_.push_back(r);
}

// The fallback reply when the queue is empty and no chooser is set.
void SimCamera::setStandingReply(const Reply &r)
{
    std::lock_guard<std::mutex> lock(mu_);
    standing_ = r;
}

// The chooser runs inside handleText with mu_ held, so it must not call SimCamera methods that
// lock mu_.
void SimCamera::setReplyChooser(std::function<Reply(const std::string &text)> choose)
{
    std::lock_guard<std::mutex> lock(mu_);
    chooser_ = std::move(choose);
}

void SimCamera::setHeartbeatMs(int ms)
{
    std::lock_guard<std::mutex> lock(mu_);
    heartbeatMs_ = ms;
}

// The caller must hold mu_. The bytes go only to clients connected now, appended after whatever
// each one already has buffered.
void SimCamera::broadcast(const std::string &bytes)
{
    for (auto &kv : clients_)
        kv.second.out += bytes;
}

void SimCamera::sendText(const std::string &json)
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        broadcast(textFrame(json));
    }
    wake();
}

void SimCamera::sendRaw(const std::string &bytes)
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        broadcast(bytes);
    }
    wake();
}

// Each client gets the bytes in chunk-sized pieces gapMs apart, the first one gapMs from now. For
// example, 10 bytes with chunk 4 and a 5 ms gap give pieces of 4, 4 and 2 bytes at +5, +10 and +15
// ms. lastDue_ moves to the last piece, so replies scheduled afterwards wait behind it.
void SimCamera::sendRawSplit(const std::string &bytes, size_t chunk, int gapMs)
{
    std::lock_guard<std::mutex> lock(mu_);
    long long due = nowMs();
    for (auto &kv : clients_) {
        long long at = due;
        for (size_t i = 0; i < bytes.size(); i += chunk) {
            at += gapMs;
            pending_.push_back(Pending{ at, kv.first, bytes.substr(i, chunk) });
        }
        lastDue_ = std::max(lastDue_, at);
    }
}

void SimCamera::sendMedia(const std::string &payload, uint16_t key1, uint16_t key2, uint8_t frameKind,
                          uint8_t mediaType, int64_t ptsUs)
{
    // A negative ptsUs means "now" on the steady clock in microseconds.
    uint64_t pts = static_cast<uint64_t>(ptsUs < 0 ? nowUs() : ptsUs);
    sendRaw(nsppFrame(1, mediaBody(payload, key1, key2, frameKind, mediaType, pts)));
}

// The close is left to run(), which also drops every pending reply so none of them reaches a later
// connection.
void SimCamera::closeClients()
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        closeAll_ = true;
    }
    wake();
}

// The concatenated bodies of every kind 1, sub 1 frame received so far.
std::string SimCamera::upgradeData()
{
    std::lock_guard<std::mutex> lock(mu_);
    return upgradeData_;
}

int SimCamera::upgradeBlocks()
{
    std::lock_guard<std::mutex> lock(mu_);
    return upgradeBlocks_;
}

// The skew is added to both the pack count and the byte count in the upgrade_packs answer.
void SimCamera::setUpgradeCountSkew(int skew)
{
    std::lock_guard<std::mutex> lock(mu_);
    upgradeSkew_ = skew;
}

std::vector<std::string> SimCamera::received()
{
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
}

std::vector<std::string> SimCamera::commands()
{
    std::lock_guard<std::mutex> lock(mu_);
    return commands_;
}

int SimCamera::openConnections()
{
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(clients_.size());
}

int SimCamera::streamingClients()
{
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(std::count_if(clients_.begin(), clients_.end(),
                                          [](const auto &kv) { return kv.second.streaming; }));
}

// Returns the group as compact JSON, or an empty string if it does not exist.
std::string SimCamera::group(const std::string &name)
{
    std::lock_guard<std::mutex> lock(mu_);
    const cJSON *g = cJSON_GetObjectItemCaseSensitive(state_, name.c_str());
    if (!g)
        return {};
    char *printed = cJSON_PrintUnformatted(g);
    std::string text = printed;
    cJSON_free(printed);
    return text;
}

// Unlike a Set request, this adds missing members and replaces any member regardless of its type.
// It also creates the group if needed. Invalid JSON changes no members. Parsing happens before the
// lock is taken.
void SimCamera::setGroup(const std::string &name, const std::string &json)
{
    cJSON *values = cJSON_Parse(json.c_str());
    std::lock_guard<std::mutex> lock(mu_);
    cJSON *g = cJSON_GetObjectItemCaseSensitive(state_, name.c_str());
    if (!g)
        g = cJSON_AddObjectToObject(state_, name.c_str());
    for (const cJSON *item = values ? values->child : nullptr; item; item = item->next) {
        cJSON *copy = cJSON_Duplicate(item, 1);
        if (cJSON_GetObjectItemCaseSensitive(g, item->string))
            cJSON_ReplaceItemInObjectCaseSensitive(g, item->string, copy);
        else
            cJSON_AddItemToObject(g, item->string, copy);
    }
    cJSON_Delete(values);
    // A change to the stream settings makes stream() rebuild its encoder on the next picture.
    if (name == "stream")
        streamGeneration_++;
}

void SimCamera::setModel(const std::string &model)
{
    cJSON *values = cJSON_CreateObject();
    cJSON_AddStringToObject(values, "model", model.c_str());
    char *printed = cJSON_PrintUnformatted(values);
    setGroup("system", printed);
    cJSON_free(printed);
    cJSON_Delete(values);
}

void SimCamera::setJpegChroma422(bool on)
{
    std::lock_guard<std::mutex> lock(mu_);
    jpeg422_ = on;
    // The chroma choice is read only when the generation changes, so bumping it applies the new
    // setting on the next picture.
    streamGeneration_++;
}

void SimCamera::setJpegMediaType(uint8_t type)
{
    std::lock_guard<std::mutex> lock(mu_);
    jpegMediaType_ = type;
}

// Checks cond every 2 ms on the caller's thread, plus once more after the deadline, so a condition
// that becomes true at the very end still counts.
bool SimCamera::waitFor(const std::function<bool()> &cond, int ms)
{
    long long until = nowMs() + ms;
    while (nowMs() < until) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cond();
}

// Replies go out in request order: a later reply never overtakes an earlier
// one, whatever their delays; one in its own time goes after its delay alone.
long long SimCamera::schedule(int fd, const std::string &bytes, int delayMs, bool ownTime)
{
    // The caller holds mu_. Example: a reply with a 100 ms delay scheduled at t=0 is due at 100. A
    // reply with no delay scheduled at t=10 is also due at max(10, 100) = 100, so it still goes
    // second. With ownTime, the due time is now plus the delay, and lastDue_ is left alone.
    long long due = nowMs() + delayMs;
    if (!ownTime)
        lastDue_ = due = std::max(due, lastDue_);
    pending_.push_back(Pending{ due, fd, bytes });
    return due;
}

long long SimCamera::clockMs() { return nowMs(); }

// One entry per counted request: its due time, or -1 when it was left unanswered.
std::vector<long long> SimCamera::answerTimes()
{
    std::lock_guard<std::mutex> lock(mu_);
    return answerTimes_;
}

static std::string print(cJSON *json)
{
    char *printed = cJSON_PrintUnformatted(json);
    // A failed print gives an empty string rather than a null pointer.
    std::string text = printed ? printed : "";
    cJSON_free(printed);
    return text;
}

// Copies the members of args into group where the group has a member of that
// name and JSON type.
static void mergeInto(cJSON *group, const cJSON *args)
{
    // A member that is missing, or held with another type, is ignored. For example, {"bright":"x"}
    // leaves bright at 56, and objects such as "range" can never be replaced this way.
    for (const cJSON *item = args ? args->child : nullptr; item; item = item->next) {
        const cJSON *held = cJSON_GetObjectItemCaseSensitive(group, item->string);
        const bool sameType = held && ((cJSON_IsNumber(held) && cJSON_IsNumber(item)) ||
                                       (cJSON_IsString(held) && cJSON_IsString(item)) ||
                                       (cJSON_IsBool(held) && cJSON_IsBool(item)));
        if (sameType)
            cJSON_ReplaceItemInObjectCaseSensitive(group, item->string, cJSON_Duplicate(item, 1));
    }
}

// The answer names the command and carries its object under the command's
// name, with "code" 0 there and at the top; the request comes back under
// "echo".
std::string SimCamera::answerCommand(const Command &command, Client &c, const cJSON *req)
{
    // Example for get_image: {"cmd":"get_image","get_image":{...image
    // members...,"code":0},"code":0,"echo":{...request...}}. Set commands answer with an object
    // holding only "code".
    cJSON *out = cJSON_CreateObject();
    cJSON_AddStringToObject(out, "cmd", command.name);
    cJSON *body = nullptr;
    const cJSON *args = cJSON_GetObjectItemCaseSensitive(req, command.name);
    if (command.kind == Command::Get) {
        const cJSON *g = cJSON_GetObjectItemCaseSensitive(state_, command.groups[0]);
        body = g ? cJSON_Duplicate(g, 1) : cJSON_CreateObject();
    } else {
        // A Set takes its values from the object under the command's own name in the request; a
        // missing or non-object value changes nothing.
        for (const char *name : command.groups) {
            cJSON *g = cJSON_GetObjectItemCaseSensitive(state_, name);
            if (g && cJSON_IsObject(args))
                mergeInto(g, args);
        }
        body = cJSON_CreateObject();
    }
    cJSON_AddNumberToObject(body, "code", 0);
    cJSON_AddItemToObject(out, command.name, body);
    cJSON_AddNumberToObject(out, "code", 0);
    cJSON_AddItemToObject(out, "echo", cJSON_Duplicate(req, 1));
    // The hook runs after the merge and with mu_ held, so any state it writes overrides what the
    // request merged.
    if (command.after)
        (this->*command.after)(c, args);
    std::string text = print(out);
    cJSON_Delete(out);
    return text;
}

void SimCamera::handleText(Client &c, const std::string &text)
{
    // Called from handleInput with mu_ held. Every text is recorded, even one that does not parse.
    received_.push_back(text);
    cJSON *req = cJSON_Parse(text.c_str());
    const cJSON *cmdItem = req ? cJSON_GetObjectItemCaseSensitive(req, "cmd") : nullptr;
    std::string cmd = cJSON_IsString(cmdItem) ? cmdItem->valuestring : "";
    commands_.push_back(cmd);
    // Reply precedence: the login or logout reply for those commands; otherwise the front of the
    // queue, then the chooser, then the standing reply.
    Reply r = standing_;
    if (cmd == "login") {
        r = login_;
    } else if (cmd == "logout") {
        r = logout_;
    } else if (!replies_.empty()) {
        r = replies_.front();
        replies_.pop_front();
    } else if (chooser_) {
        r = chooser_(text);
    }
    std::string answer;
    // login and logout do not add to answerTimes, so its entries line up with the other requests.
    const bool counted = cmd != "login" && cmd != "logout";
    // Nothing is sent. HangUp also makes run() close the connection once this input has been
    // handled.
    if (r.kind == Reply::Silent || r.kind == Reply::HangUp) {
        c.hangUp = r.kind == Reply::HangUp;
        if (counted)
            answerTimes_.push_back(-1);
        cJSON_Delete(req);
        return;
    }
    const std::string name = cmd.empty() ? "answer" : cmd;
    // A refusal carries r.code both at the top level and under the command's name.
    if (r.kind == Reply::Refuse) {
        cJSON *out = cJSON_CreateObject();
        cJSON_AddStringToObject(out, "cmd", cmd.c_str());
        cJSON_AddNumberToObject(out, "code", r.code);
        cJSON_AddNumberToObject(cJSON_AddObjectToObject(out, name.c_str()), "code", r.code);
        answer = print(out);
        cJSON_Delete(out);
    } else if (!r.json.empty()) {
        answer = r.json;
    } else if (cmd == "upgrade_packs") {
        answer = "{\"cmd\":\"upgrade_packs\",\"upgrade_packs\":{\"code\":0,\"packs\":" +
                 std::to_string(upgradeBlocks_ + upgradeSkew_) + ",\"bits\":" +
                 std::to_string(upgradeData_.size() + static_cast<size_t>(upgradeSkew_)) + "}}";
    } else if (cmd == "login") {
        answer = "{\"cmd\":\"login\",\"code\":0,\"login\":{\"qqssid\":\"S1\",\"qqauth\":\"A1\"}}";
    } else if (const Command *command = findCommand(cmd)) {
        answer = answerCommand(*command, c, req);
    } else {
        // An unknown command gets a generic success under its name, with the request echoed back.
        cJSON *out = cJSON_CreateObject();
        cJSON_AddStringToObject(out, "cmd", cmd.c_str());
        cJSON_AddNumberToObject(cJSON_AddObjectToObject(out, name.c_str()), "code", 0);
        if (req)
            cJSON_AddItemToObject(out, "echo", cJSON_Duplicate(req, 1));
        answer = print(out);
        cJSON_Delete(out);
    }
    cJSON_Delete(req);
    // With twice, both copies travel in one pending entry and so arrive together.
    const long long due = schedule(c.fd, r.twice ? textFrame(answer) + textFrame(answer) : textFrame(answer), r.delayMs, r.ownTime);
    if (counted)
        answerTimes_.push_back(due);
    if (r.repeatMs >= 0) // out of turn: it holds back no later reply
        pending_.push_back(Pending{ nowMs() + r.repeatMs, c.fd, textFrame(answer) });
}

// ---- streaming ----
static int memberInt(const cJSON *object, const char *name, int fallback)
{
    // The fallback applies when the member is missing or not a number; valueint truncates
    // fractional values.
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsNumber(item) ? item->valueint : fallback;
}

void SimCamera::openStream(Client &c, const cJSON *args)
{
    // needKey makes this client skip pictures until a key frame arrives. keyRequested_ makes the
    // encoder produce one on the next picture. The notify ends stream()'s idle wait at once.
    c.streaming = true;
    c.needKey = true;
    // chnn and idx become key1 and key2 in every media body sent to this client.
    c.channel = uint16_t(memberInt(args, "chnn", 0));
    c.index = uint16_t(memberInt(args, "idx", 0));
    keyRequested_ = true;
    streamWake_.notify_all();
}

void SimCamera::streamSettingsChanged(Client &, const cJSON *) { streamGeneration_++; }

// Like the cameras with display modes, it picks its own contrast and gamma
// for the new mode: 60 and 1 for Default, 55 and 3 for Metallography.
void SimCamera::displayModeChanged(Client &, const cJSON *args)
{
    // Only modes 0 and 1 are recognised; a missing or other mode leaves contrast and gamma as they
    // are.
    const int mode = memberInt(args, "mode", -1);
    if (mode != 0 && mode != 1)
        return;
    cJSON *image = cJSON_GetObjectItemCaseSensitive(state_, "image");
    cJSON *gamma = cJSON_GetObjectItemCaseSensitive(state_, "gamma");
    if (image)
        cJSON_ReplaceItemInObjectCaseSensitive(image, "contrast", cJSON_CreateNumber(mode == 0 ? 60 : 55));
    if (gamma)
        cJSON_ReplaceItemInObjectCaseSensitive(gamma, "level", cJSON_CreateNumber(mode == 0 ? 1 : 3));
}

namespace {

// These defaults apply to any member the stream group lacks or has in a form that cannot be
// parsed.
struct StreamSettings {
    bool h264 = false;
    int width = 1920, height = 1080, fps = 30, gop = 30;
};

StreamSettings streamSettings(const cJSON *group)
{
    StreamSettings s;
    const cJSON *fmt = cJSON_GetObjectItemCaseSensitive(group, "fmt");
    s.h264 = cJSON_IsString(fmt) && (strcasecmp(fmt->valuestring, "h264") == 0 || strcasecmp(fmt->valuestring, "h.264") == 0);
    const cJSON *wh = cJSON_GetObjectItemCaseSensitive(group, "wh");
    int w = 0, h = 0;
    if (cJSON_IsString(wh) && sscanf(wh->valuestring, "%d*%d", &w, &h) == 2) {
        s.width = std::clamp(w, 16, 8192);
        s.height = std::clamp(h, 16, 8192);
    }
    s.fps = std::clamp(memberInt(group, "frame_rate", 30), 1, 120);
    s.gop = std::clamp(memberInt(group, "i_interval", 30), 1, 600);
    if (s.h264) {
        // 4:2:0 H.264 has even sizes.
        s.width &= ~1;
        s.height &= ~1;
    }
    return s;
}

} // namespace

// Sends the test picture to every client that opened the stream, at the
// frame rate of the stream settings. A client that can't keep up loses
// pictures and, for H.264, waits for the next key frame.
void SimCamera::stream()
{
    // A client with more than 16 MiB still unsent gets no more pictures until it catches up.
    constexpr size_t kMaxBacklog = 16u << 20;
    std::unique_ptr<PictureEncoder> encoder;
    StreamSettings settings;
    bool jpeg422 = true;
    uint8_t jpegType = kMediaMjpeg;
    // Generation -1 never matches, so the settings are read on the first pass that has a streaming
    // client.
    int generation = -1, index = 0;
    Picture picture;
    auto next = std::chrono::steady_clock::now();
    while (running_) {
        bool forceKey;
        {
            std::unique_lock<std::mutex> lock(mu_);
            auto anyStreaming = [this] {
                return std::any_of(clients_.begin(), clients_.end(), [](const auto &kv) { return kv.second.streaming; });
            };
            // While no one is streaming, this waits up to 50 ms or for a notify. Resetting next
            // stops a later start from sending a burst of frames to catch up.
            if (!anyStreaming()) {
                streamWake_.wait_for(lock, std::chrono::milliseconds(50));
                next = std::chrono::steady_clock::now();
                continue;
            }
            // New settings discard the encoder and ask for a key frame for every client, because
            // deltas from the old encoder are useless to a new one.
            if (generation != streamGeneration_ || !encoder) {
                generation = streamGeneration_;
                settings = streamSettings(cJSON_GetObjectItemCaseSensitive(state_, "stream"));
                jpeg422 = jpeg422_;
                encoder.reset();
                keyRequested_ = true;
                for (auto &kv : clients_)
                    kv.second.needKey = true;
            }
            jpegType = jpegMediaType_;
            // The key request is taken and cleared in one step, so a request made during encoding
            // is kept for the next picture.
            forceKey = keyRequested_;
            keyRequested_ = false;
        }
        // The encoder is built and used outside the lock, so run() keeps serving clients
        // meanwhile. A null encoder gives empty data, and then nothing is sent.
        if (!encoder)
            encoder = settings.h264 ? makeH264Encoder(settings.width, settings.height, settings.fps, settings.gop)
                                    : makeJpegEncoder();
        // index increases every pass, so consecutive pictures differ; 4:2:2 applies only to JPEG.
        drawTestPicture(picture, settings.width, settings.height, !settings.h264 && jpeg422, index++);
        bool key = false;
        const long long pts = nowUs();
        const std::string data = encoder ? encoder->encode(picture, forceKey, &key) : std::string();
        if (!data.empty()) {
            std::lock_guard<std::mutex> lock(mu_);
            for (auto &kv : clients_) {
                Client &c = kv.second;
                // A client waiting for a key frame skips deltas; it always gets key frames and,
                // with JPEG, every picture.
                if (!c.streaming || (c.needKey && !key))
                    continue;
                // An overloaded client loses this picture and then needs a key frame, which is
                // requested for the next encode.
                if (c.out.size() > kMaxBacklog) {
                    c.needKey = true;
                    keyRequested_ = true;
                    continue;
                }
                c.needKey = false;
                // Frame kind 1 marks a key picture and 2 any other; the media type is H.264 or the
                // configured JPEG type.
                c.out += nsppFrame(1, mediaBody(data, c.channel, c.index, key ? 1 : 2,
                                                settings.h264 ? kMediaH264 : jpegType, uint64_t(pts)));
                picturesSent_++;
            }
        }
        // Wakes run() so the new bytes go out now rather than after its poll timeout.
        wake();
        // The frame interval uses integer division: 30 fps gives 33333 µs.
        next += std::chrono::microseconds(1000000 / settings.fps);
        const auto now = std::chrono::steady_clock::now();
        if (next < now - std::chrono::milliseconds(100))
            next = now; // fell far behind: don't try to catch up
        std::unique_lock<std::mutex> lock(mu_);
        // Sleeps until the next frame; only stop() clearing running_ ends the wait early.
        streamWake_.wait_until(lock, next, [this] { return !running_; });
    }
}

void SimCamera::handleInput(Client &c)
{
    // Frames are taken from the front of the buffer while a whole header is present.
    while (c.in.size() >= 12) {
        uint32_t w0 = get32(c.in, 0), w1 = get32(c.in, 4);
        uint32_t len = w1 & 0xFFFFFF, kind = (w1 >> 24) & 0xF;
        // A bad magic discards everything buffered and counts one bad frame; there is no attempt
        // to find the next header.
        if ((w0 & 0xFFFFFF) != 0xFA5A5F) {
            badFrames_++;
            c.in.clear();
            return;
        }
        // For example, a header announcing 100 bytes with only 50 buffered leaves the buffer
        // untouched until more input arrives.
        if (c.in.size() < 12 + len)
            return;
        uint32_t sub = get32(c.in, 8) >> 16;
        std::string body = c.in.substr(12, len);
        c.in.erase(0, 12 + len);
        // Heartbeats are only counted, text goes to handleText, and kind 1 frames with sub 1 add
        // an upgrade block. Any other frame is dropped.
        if (kind == 0xE) {
            heartbeats_++;
        } else if (kind == 2) {
            handleText(c, body);
        } else if (kind == 1 && sub == 1) {
            upgradeData_ += body;
            upgradeBlocks_++;
        }
    }
}

void SimCamera::run()
{
    // Each pass does three things. Under mu_, it applies closeAll, moves due replies into the
    // buffers, sends a heartbeat and builds the poll set. It then polls without the lock. Finally,
    // under mu_ again, it handles the wake pipe, a new connection and client I/O.
    while (running_) {
        std::vector<pollfd> fds;
        bool reading;
        {
            std::lock_guard<std::mutex> lock(mu_);
            long long now = nowMs();
            if (closeAll_) {
                for (auto &kv : clients_)
                    close(kv.first);
                clients_.clear();
                pending_.clear();
                closeAll_ = false;
            }
            // Whatever is due goes, in the order it was scheduled.
            for (auto p = pending_.begin(); p != pending_.end();) {
                // Entries not yet due stay in place; ownTime and repeat entries can be due before
                // older entries and go first.
                if (p->due > now) {
                    ++p;
                    continue;
                }
                auto it = clients_.find(p->fd);
                // Entries for connections that have closed are dropped without being sent.
                if (it != clients_.end())
                    it->second.out += p->bytes;
                p = pending_.erase(p);
            }
            // While the interval is positive, each client gets a heartbeat frame at least that
            // many milliseconds apart.
            if (heartbeatMs_ > 0 && now - lastHeartbeat_ >= heartbeatMs_) {
                lastHeartbeat_ = now;
                broadcast(heartbeatFrame());
            }
            // The listener and the wake pipe always take slots 0 and 1; the client slots start at
            // 2.
            fds.push_back(pollfd{ listenFd_, POLLIN, 0 });
            fds.push_back(pollfd{ wakeFd_[0], POLLIN, 0 });
            reading = reading_;
            for (auto &kv : clients_) {
                const short events = static_cast<short>((reading ? POLLIN : 0) | (kv.second.out.empty() ? 0 : POLLOUT));
                if (events) // one not read nor written to is not polled: its hang-up would wake every poll
                    fds.push_back(pollfd{ kv.first, events, 0 });
            }
        }
        // The 2 ms timeout bounds how late a due reply or heartbeat is moved into a buffer when
        // nothing else wakes the loop.
        poll(fds.data(), fds.size(), 2);
        std::lock_guard<std::mutex> lock(mu_);
        if (fds[1].revents & POLLIN) {
            char buf[64];
            // The pipe is drained until empty so it does not keep waking every later poll.
            while (read(wakeFd_[0], buf, sizeof buf) > 0) {
            }
        }
        if (fds[0].revents & POLLIN) {
            // Client sockets are non-blocking, so recv and send return EAGAIN instead of blocking
            // while mu_ is held.
            int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                // Each answer goes out as it is written, so that what a test
                // or benchmark times is the library's, not this end's Nagle.
                int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                // operator[] creates the client entry with its defaults.
                clients_[fd].fd = fd;
                accepted_++;
            }
        }
        // Slots from 2 on are clients; the map lookup skips any descriptor that is no longer
        // there.
        for (size_t i = 2; i < fds.size(); i++) {
            auto it = clients_.find(fds[i].fd);
            if (it == clients_.end())
                continue;
            Client &c = it->second;
            bool dead = false;
            // POLLHUP and POLLERR also go to recv, which reports the closure as 0 or an error.
            // Each wakeup reads at most 64 KiB.
            if (reading && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buf[65536];
                ssize_t n = recv(c.fd, buf, sizeof buf, 0);
                if (n > 0) {
                    c.in.append(buf, static_cast<size_t>(n));
                    handleInput(c);
                    // A HangUp reply ends the connection after this input is processed.
                    dead = c.hangUp;
                } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    dead = true;
                }
            }
            // Each wakeup makes one send; whatever the kernel does not take stays at the front of
            // out for the next round.
            if (!dead && (fds[i].revents & POLLOUT) && !c.out.empty()) {
                ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
                if (n > 0)
                    c.out.erase(0, static_cast<size_t>(n));
                else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                    dead = true;
            }
            if (dead) {
                close(c.fd);
                clients_.erase(it);
            }
        }
    }
}

// ---- SimDiscovery ----
SimDiscovery::~SimDiscovery() { stop(); }

bool SimDiscovery::start(uint16_t port, const std::string &respond)
{
    // The socket is bound on every address with broadcast enabled; respond is the body carried by
    // every discovery answer.
    respond_ = respond;
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd_);
        fd_ = -1;
        return false;
    }
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void SimDiscovery::stop()
{
    // The thread is joined before the socket closes, so run() never polls a closed descriptor.
    if (running_.exchange(false))
        thread_.join();
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

std::vector<std::string> SimDiscovery::messages()
{
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
}

// The 5 ms poll timeout bounds how long stop() waits for the loop to notice running_.
void SimDiscovery::run()
{
    while (running_) {
        pollfd p{ fd_, POLLIN, 0 };
        if (poll(&p, 1, 5) <= 0)
            continue;
        char buf[1500];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        // 32 bytes is the 20-byte header plus the 12-byte trailer, so anything shorter cannot be a
        // frame.
        if (n < 32)
            continue;
        std::string d(buf, static_cast<size_t>(n));
        if (get32(d, 0) != 0x01FA5A5F)
            continue;
        int type = static_cast<uint8_t>(d[12]);
        // The length field counts the header and body, so the trailer's 12 bytes are added. A
        // datagram shorter than that is ignored.
        uint32_t total = (get32(d, 4) & 0xFFFFFF) + 12;
        if (total > d.size())
            continue;
        if (type == 1) {
            discovers_++;
            // Answered by broadcast, as a camera does: the asker may share
            // this port, and a unicast answer could land on our own socket.
            std::string answer = bcastFrame(2, respond_);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
            // The answer goes to the asker's source port, on the broadcast address.
            to.sin_port = from.sin_port;
            sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        } else if (type == 3) {
            std::lock_guard<std::mutex> lock(mu_);
            // The body lies between the 20-byte header and the 12-byte trailer. For example, a
            // length field of 33 gives total 45 and a 13-byte body at offset 20.
            messages_.push_back(d.substr(20, total - 32));
        }
    }
}

} // namespace simcam
