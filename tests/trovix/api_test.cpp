// Every export against the simulated network camera on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <sstream>
#include <cjson/cJSON.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <iostream>
#include <random>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <lauxlib.h>
#include <lualib.h>

#include "sdk.h"
#include "sim_camera.h"
#include "test_util.h"
#include "trovix.h"

using simcam::Reply;
using simcam::SimCamera;

namespace {

std::string loginText(uint16_t port, const char *passwd = "\"pw\"")
{
    return std::string("{\"ip\":\"127.0.0.1\",\"port\":") + std::to_string(port) +
           ",\"cmd\":\"login\",\"login\":{\"username\":\"admin\",\"passwd\":" + passwd + "}}";
}

using trovixtest::member;
using trovixtest::threadCount;

class Library : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = camera.start();
        ASSERT_NE(port, 0);
        ASSERT_EQ(trovix_init(""), 0);
    }
    void TearDown() override
    {
        trovix_quit();
        camera.stop();
    }
    int login()
    {
        int id = 0;
        EXPECT_EQ(trovix_login(&id, loginText(port).c_str()), 0);
        return id;
    }
    SimCamera camera;
    uint16_t port = 0;
};

} // namespace

TEST(Lifecycle, StartsAndStopsRepeatedly)
{
    // One cycle first: sanitizers start helper threads of their own on the
    // first thread a program creates.
    ASSERT_EQ(trovix_init(nullptr), 0);
    trovix_quit();
    int before = threadCount();
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(trovix_init(nullptr), 0);
        EXPECT_EQ(trovix_init(""), 1);
        EXPECT_EQ(trovix_quit(), 0);
    }
    EXPECT_EQ(trovix_quit(), 0);
    EXPECT_EQ(threadCount(), before);
}

TEST(Lifecycle, EveryExportAnswers1WhileStopped)
{
    int id = 77;
    char *text = reinterpret_cast<char *>(1);
    qv_buf_md *md = reinterpret_cast<qv_buf_md *>(1);
    EXPECT_EQ(trovix_login(&id, "{}"), 1);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(trovix_request(1000, "{}", &text), 1);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(trovix_logout(1000), 1);
    EXPECT_EQ(trovix_discover_open(nullptr), 1);
    EXPECT_EQ(trovix_discover_run(1), 1);
    EXPECT_EQ(trovix_md_get(0, 0, 0, 0, &md), 1);
    EXPECT_EQ(md, nullptr);
    EXPECT_EQ(trovix_md_add_listener("k", [](void *, int, int, int, int, int, qv_buf_md *) { return 0; }, nullptr), 1);
    EXPECT_EQ(trovix_md_buf_add(nullptr), 0);
    EXPECT_EQ(trovix_md_buf_sub(nullptr), 0);
    trovix_free(nullptr);
}

static std::map<std::string, std::string> g_override;
static int overrideLookup(const char *name, const char **text, size_t *len)
{
    auto it = g_override.find(name);
    if (it != g_override.end()) {
        *text = it->second.data();
        *len = it->second.size();
        return 1;
    }
    return trovix_script_lookup(name, text, len);
}

TEST(Lifecycle, StartFailsCleanlyWhenTheScriptsFail)
{
    ASSERT_EQ(trovix_init(nullptr), 0);
    trovix_quit();
    int before = threadCount();
    testing::internal::CaptureStderr();
    g_override = { { "sdk.loader", "this is not lua" } };
    EXPECT_NE(sdk_start(overrideLookup), 0);
    EXPECT_EQ(sdk_current(), nullptr);
    g_override = { { "sdk.loader", "function setup() return 0 end function init() return 1 end "
                                   "function quit() return 0 end return {}" } };
    EXPECT_NE(sdk_start(overrideLookup), 0);
    EXPECT_EQ(sdk_current(), nullptr);
    g_override = { { "sdk.loader", "function setup() return 0 end function init() error('no') end return {}" } };
    EXPECT_NE(sdk_start(overrideLookup), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("lua_helper: "), std::string::npos);
    EXPECT_EQ(threadCount(), before);
    // Nothing was left behind: a normal start still works.
    EXPECT_EQ(trovix_init(""), 0);
    EXPECT_EQ(trovix_quit(), 0);
}

TEST(Lifecycle, OnlyTheInterfaceIsExported)
{
    void *lib = dlopen(TROVIX_SHARED_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char *name : { "trovix_init", "trovix_quit", "trovix_login", "trovix_logout", "trovix_request",
                              "trovix_free", "trovix_discover_open", "trovix_discover_close", "trovix_discover_run",
                              "trovix_discover_get_devs", "trovix_discover_request", "trovix_md_add_listener",
                              "trovix_md_remove_listener", "trovix_md_get", "trovix_md_clear", "trovix_md_buf_add",
                              "trovix_md_buf_sub", "luaopen_trovix", "trovix_dec_open", "trovix_dec_close",
                              "trovix_dec_bind", "trovix_dec_unbind", "trovix_dec_get_md_data",
                              "trovix_dec_free_md_data" })
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    for (const char *name : { "qv_h1", "sdk_start", "ncm_connect", "clua_env_create", "pf_tick_ms" })
        EXPECT_EQ(dlsym(lib, name), nullptr) << name;
    dlclose(lib);
}

TEST_F(Library, LoginIdsStartAt1000AndCarryTheCredentials)
{
    EXPECT_EQ(login(), 1000);
    EXPECT_EQ(login(), 1001);
    auto texts = camera.received();
    ASSERT_GE(texts.size(), 1u);
    EXPECT_EQ(member(texts[0].c_str(), { "cmd" }), "login");
    EXPECT_EQ(member(texts[0].c_str(), { "qqssid" }), "730418");
    EXPECT_EQ(member(texts[0].c_str(), { "login", "username" }), "admin");
    EXPECT_EQ(member(texts[0].c_str(), { "login", "passwd" }), "pw");
}

TEST_F(Library, RefusedLoginReturnsTheDevicesCode)
{
    camera.setLoginReply(Reply::refuse(4101));
    int id = 55;
    EXPECT_EQ(trovix_login(&id, loginText(port).c_str()), 4101);
    EXPECT_EQ(id, 0);
    // The refused connection is closed.
    EXPECT_TRUE(SimCamera::waitFor([&] { return camera.openConnections() == 0; }, 20000));
}

TEST_F(Library, DeviceCodesThatCannotPassOnAreAResultOfTheirOwn)
{
    // Not an integer in int's range, or one that would read as one of the
    // library's own results: TROVIX_DEVICE_CODE, never 0. Others pass on.
    const std::pair<const char *, int> cases[] = {
        { "4294967296", TROVIX_DEVICE_CODE }, { "2", TROVIX_DEVICE_CODE }, { "1.5", TROVIX_DEVICE_CODE },
        { "NaN", TROVIX_DEVICE_CODE },        { "1e400", TROVIX_DEVICE_CODE }, { "-7", -7 },
    };
    for (const auto &c : cases) {
        camera.setLoginReply(Reply::answer(std::string("{\"cmd\":\"login\",\"code\":") + c.first + "}"));
        int id = 55;
        EXPECT_EQ(trovix_login(&id, loginText(port).c_str()), c.second) << c.first;
        EXPECT_EQ(id, 0) << c.first;
    }
}

TEST_F(Library, ALostConnectionFailsItsWaitingCallersAtOnce)
{
    // 1 (failed), not the time-out's 2: the answers break the connection.
    const std::string deep = "{\"cmd\":\"login\",\"code\":0,\"a\":" + std::string(100000, '[') +
                             std::string(100000, ']') + "}";
    camera.setLoginReply(Reply::answer(deep));
    int id = 55;
    EXPECT_EQ(trovix_login(&id, loginText(port).c_str()), 1);
    camera.setLoginReply(Reply::hangUp());
    EXPECT_EQ(trovix_login(&id, loginText(port).c_str()), 1);
    EXPECT_EQ(id, 0);
    camera.setLoginReply(Reply::answer());
    id = login();
    camera.queueReply(Reply::hangUp());
    char *reply = nullptr;
    EXPECT_EQ(trovix_request(id, "{\"cmd\":\"get_image\"}", &reply), 1);
    trovix_free(reply);
}

TEST_F(Library, LoginTextWithoutPasswordFailsWithoutConnecting)
{
    int id = 55;
    EXPECT_EQ(trovix_login(&id, loginText(port, "null").c_str()), 1);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(trovix_login(&id, "not json"), 1);
    EXPECT_EQ(trovix_login(&id, nullptr), 1);
    pf_sleep_ms(50);
    EXPECT_EQ(camera.connectionsAccepted(), 0);
}

TEST_F(Library, SilentLoginTimesOutAndIsLoggedOut)
{
    camera.setLoginReply(Reply::silent());
    int id = 55;
    uint64_t start = pf_clock_ms();
    EXPECT_EQ(trovix_login(&id, loginText(port).c_str()), 2);
    uint64_t waited = pf_clock_ms() - start;
    EXPECT_EQ(id, 0);
    // One reply time-out, not a second one after it.
    EXPECT_GE(waited, uint64_t(TROVIX_REPLY_TIMEOUT_MS) - 10);
    EXPECT_LT(waited, 2 * uint64_t(TROVIX_REPLY_TIMEOUT_MS));
    // The login the caller gave up on does not stay open.
    EXPECT_TRUE(SimCamera::waitFor(
        [&] {
            auto cmds = camera.commands();
            return std::find(cmds.begin(), cmds.end(), "logout") != cmds.end();
        },
        3000));
}

TEST_F(Library, RequestsAreAnsweredInOrder)
{
    int id = login();
    camera.queueReply(Reply::answer({}, 300)); // the first answer is slow
    std::string first, second;
    std::thread a([&] {
        char *text = nullptr;
        EXPECT_EQ(trovix_request(id, "{\"cmd\":\"get_image\",\"tag\":\"first\"}", &text), 0);
        first = member(text, { "echo", "tag" });
        trovix_free(text);
    });
    pf_sleep_ms(50);
    char *text = nullptr;
    EXPECT_EQ(trovix_request(id, "{\"cmd\":\"get_image\",\"tag\":\"second\"}", &text), 0);
    second = member(text, { "echo", "tag" });
    trovix_free(text);
    a.join();
    EXPECT_EQ(first, "first");
    EXPECT_EQ(second, "second");
}

TEST_F(Library, UnaskedAnswersDoNotShiftLaterOnes)
{
    int id = login();
    camera.sendText("{\"cmd\":\"alarm\",\"alarm\":{\"code\":0}}");
    camera.sendText("{\"cmd\":\"get_image\",\"stray\":true}");
    pf_sleep_ms(100);
    char *text = nullptr;
    EXPECT_EQ(trovix_request(id, "{\"cmd\":\"get_image\",\"tag\":\"mine\"}", &text), 0);
    EXPECT_EQ(member(text, { "echo", "tag" }), "mine");
    trovix_free(text);
}

// Answers carry no request id, so a login has one request of a command on
// the wire at a time. An answer that comes after its caller gave up is that
// request's, never the next one's: the next request of its command waits
// for it, and after a lost answer until it can no longer come (11 s after
// its request was sent), then goes. An answer of another command, also of
// one sent later, ends nothing but its own request.
TEST_F(Library, LateAndSilentAnswersDoNotShiftLaterOnes)
{
    int id = login();
    struct Asked {
        int code = -1;
        std::string got;
        long long tookMs = 0;
    };
    auto ask = [&](const char *cmd, const char *tag) {
        Asked a;
        char *text = nullptr;
        const long long start = SimCamera::clockMs();
        a.code = trovix_request(id, (std::string("{\"cmd\":\"") + cmd + "\",\"tag\":\"" + tag + "\"}").c_str(), &text);
        a.tookMs = SimCamera::clockMs() - start;
        a.got = a.code == 0 ? member(text, { "echo", "tag" }) : text ? "text" : "";
        trovix_free(text);
        return a;
    };
    auto expectOwn = [&](const Asked &a, const char *tag, long long withinMs) {
        EXPECT_EQ(a.code, 0) << tag;
        EXPECT_EQ(a.got, tag);
        EXPECT_LT(a.tookMs, withinMs) << tag;
    };
    auto sentLast = [&](const char *tag) {
        return SimCamera::waitFor(
            [&] {
                auto texts = camera.received();
                return !texts.empty() && member(texts.back().c_str(), { "tag" }) == tag;
            },
            5000);
    };
    camera.queueReply(Reply::answer({}, 6500));
    EXPECT_EQ(ask("get_x", "late").code, 2);
    expectOwn(ask("get_x", "after"), "after", 3000); // sent once the late answer came

    camera.queueReply(Reply::silent());
    EXPECT_EQ(ask("get_x", "lost").code, 2);
    expectOwn(ask("get_x", "next"), "next", 6000); // about 5 s
    expectOwn(ask("get_x", "again"), "again", 1000);

    // Answered past while it waited, with another get_x waiting behind it:
    // it still waits for its own answer until its caller gives up.
    camera.queueReply(Reply::silent());
    Asked lost, behind;
    std::thread lostCaller([&] { lost = ask("get_x", "lost3"); });
    ASSERT_TRUE(sentLast("lost3"));
    // Called before "past" (the command thread takes commands in order).
    sdk_ctx *ctx = sdk_current();
    const int32_t behindSeq = sdk_next_counter(ctx, &ctx->seq_counter);
    const long long behindCalled = SimCamera::clockMs();
    ASSERT_NE(sdk_submit(ctx, CMD_REQUEST, behindSeq, id, "{\"cmd\":\"get_x\",\"tag\":\"behind\"}", 1), nullptr);
    std::thread behindCaller([&] {
        char *text = nullptr;
        behind.code = sdk_wait(ctx, behindSeq, id, &text, nullptr);
        behind.tookMs = SimCamera::clockMs() - behindCalled;
        behind.got = behind.code == 0 ? member(text, { "echo", "tag" }) : "";
        trovix_free(text);
    });
    expectOwn(ask("get_y", "past"), "past", 1000);
    lostCaller.join();
    behindCaller.join();
    EXPECT_EQ(lost.code, 2);
    EXPECT_GE(lost.tookMs, TROVIX_REPLY_TIMEOUT_MS - 50);
    EXPECT_EQ(behind.code, 2); // never sent
    expectOwn(ask("get_x", "then3"), "then3", 6000);
    expectOwn(ask("get_x", "again3"), "again3", 1000);
}

// A request that waited behind another of its command is in question for
// 11 s from when it was sent, not from when it was called: its late answer
// is still its own, never the next request's.
TEST_F(Library, AQueuedRequestsAnswerTimeCountsFromItsSend)
{
    int id = login();
    auto ask = [&](const char *tag, int *code) {
        char *text = nullptr;
        *code = trovix_request(id, (std::string("{\"cmd\":\"get_x\",\"tag\":\"") + tag + "\"}").c_str(), &text);
        std::string got = *code == 0 ? member(text, { "echo", "tag" }) : "";
        trovix_free(text);
        return got;
    };
    // The first is answered after 3 s; the second, sent then, 8.5 s after
    // that: 11.5 s after it was called, long after its caller gave up.
    camera.queueReply(Reply::answer({}, 3000));
    camera.queueReply(Reply::answer({}, 8500));
    const long long start = SimCamera::clockMs();
    int firstCode = -1, secondCode = -1, thirdCode = -1;
    std::string first, third;
    std::thread a([&] { first = ask("first", &firstCode); });
    ASSERT_TRUE(SimCamera::waitFor([&] { return camera.received().size() == 2; }, 5000));
    ask("second", &secondCode);
    a.join();
    EXPECT_EQ(firstCode, 0);
    EXPECT_EQ(first, "first");
    EXPECT_EQ(secondCode, 2);
    // Called 8 s in: it goes once the second's answer came, and gets its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0LL, start + 8000 - SimCamera::clockMs())));
    third = ask("third", &thirdCode);
    EXPECT_EQ(thirdCode, 0);
    EXPECT_EQ(third, "third");
}

// An answer that names no command can only be told to a request without one
// that has the connection alone (or to a login alone on it); beside requests
// of commands it is dropped. And a request without one goes out only when
// nothing else of its connection is in question, so a late answer is never
// taken for its own.
TEST_F(Library, AnAnswerWithoutACommandGoesOnlyToARequestWithoutOne)
{
    camera.setLoginReply(Reply::answer("{\"code\":0,\"login\":{\"qqssid\":\"S1\",\"qqauth\":\"A1\"}}"));
    int id = login();
    ASSERT_NE(id, 0);
    camera.queueReply(Reply::answer("{\"code\":0,\"raw\":\"answer\"}"));
    char *text = nullptr;
    ASSERT_EQ(trovix_request(id, "raw text", &text), 0);
    EXPECT_EQ(member(text, { "raw" }), "answer");
    trovix_free(text);

    // get_x is lost; get_y's answer names no command.
    camera.queueReply(Reply::silent());
    camera.queueReply(Reply::answer("{\"code\":0,\"v\":\"y1\"}", 200));
    int lostCode = -1;
    std::thread lost([&] {
        char *got = nullptr;
        lostCode = trovix_request(id, "{\"cmd\":\"get_x\"}", &got);
        trovix_free(got);
    });
    ASSERT_TRUE(SimCamera::waitFor([&] { return camera.commands().back() == "get_x"; }, 5000));
    EXPECT_EQ(trovix_request(id, "{\"cmd\":\"get_y\"}", &text), 2);
    trovix_free(text);
    lost.join();
    EXPECT_EQ(lostCode, 2);

    // get_z's answer comes after its caller gave up: a request without a
    // command called then goes out only after it, and gets its own.
    camera.queueReply(Reply::answer("{\"cmd\":\"get_z\",\"code\":0,\"z\":\"late\"}", 7500));
    camera.queueReply(Reply::answer("{\"code\":0,\"raw\":\"mine\"}"));
    EXPECT_EQ(trovix_request(id, "{\"cmd\":\"get_z\"}", &text), 2);
    trovix_free(text);
    ASSERT_EQ(trovix_request(id, "raw again", &text), 0);
    EXPECT_EQ(member(text, { "raw" }), "mine");
    trovix_free(text);
}

static long logoutsOf(SimCamera &camera)
{
    const auto got = camera.commands();
    return std::count(got.begin(), got.end(), "logout");
}

// What the library says of a login: "doing", or "none" once it is over.
static std::string statusOf(int id)
{
    const std::string key = std::to_string(id);
    const std::string query = "{\"cmd\":\"status_connect\",\"status_connect\":[\"" + key + "\"]}";
    char *text = nullptr;
    const std::string status =
        trovix_request(0, query.c_str(), &text) == 0 ? member(text, { "status_connect", key }) : "";
    trovix_free(text);
    return status;
}

// A connection holds at most 1024 requests, in question or waiting: one
// beyond fails at once (1), none in question is forgotten for it, and
// another connection is served as before. Once their answer time is over,
// the connection takes requests again. Its logout is one more request; at
// the bound it ends the connection, and whoever waits on it gets 1 at once.
TEST_F(Library, RequestsBeyondAConnectionsBoundFailAtOnce)
{
    constexpr int kHeld = 1024, kFlood = 10000;
    int id = login();
    camera.setReplyChooser([](const std::string &text) {
        return text.find("never_") != std::string::npos ? Reply::silent() : Reply::answer();
    });
    SimCamera other;
    int otherId = 0;
    const uint16_t otherPort = other.start();
    ASSERT_EQ(trovix_login(&otherId, loginText(otherPort).c_str()), 0);
    // The second camera's request is in question all through the flood.
    other.queueReply(Reply::answer({}, 2000));
    std::string otherGot;
    int otherCode = -1;
    std::thread beside([&] {
        char *text = nullptr;
        otherCode = trovix_request(otherId, "{\"cmd\":\"get_image\",\"tag\":\"beside\"}", &text);
        otherGot = otherCode == 0 ? member(text, { "echo", "tag" }) : "";
        trovix_free(text);
    });
    ASSERT_TRUE(SimCamera::waitFor([&] { return other.commands().back() == "get_image"; }, 5000));

    sdk_ctx *ctx = sdk_current();
    std::vector<int32_t> seqs;
    for (int i = 0; i < kFlood; i++) {
        seqs.push_back(sdk_next_counter(ctx, &ctx->seq_counter));
        const std::string text = "{\"cmd\":\"never_" + std::to_string(i) + "\"}";
        ASSERT_NE(sdk_submit(ctx, CMD_REQUEST, seqs.back(), id, text.c_str(), 1), nullptr);
    }
    int failed = 0;
    for (int i = kHeld; i < kFlood; i++) {
        char *text = nullptr;
        const int code = sdk_wait(ctx, seqs[size_t(i)], id, &text, nullptr);
        trovix_free(text);
        if (code != 1)
            break; // not at once: the rest would take a caller's wait each
        failed++;
    }
    EXPECT_EQ(failed, kFlood - kHeld);
    char *text = nullptr;
    EXPECT_EQ(trovix_request(id, "{\"cmd\":\"get_image\"}", &text), 1);
    trovix_free(text);
    auto sent = [&] {
        auto cmds = camera.commands();
        return std::count_if(cmds.begin(), cmds.end(), [](const std::string &c) { return c.rfind("never_", 0) == 0; });
    };
    EXPECT_TRUE(SimCamera::waitFor([&] { return sent() == kHeld; }, 20000));
    beside.join();
    EXPECT_EQ(otherCode, 0);
    EXPECT_EQ(otherGot, "beside");

    int code = 1;
    SimCamera::waitFor(
        [&] {
            code = trovix_request(id, "{\"cmd\":\"get_image\",\"tag\":\"after\"}", &text);
            const bool own = code == 0 && member(text, { "echo", "tag" }) == "after";
            trovix_free(text);
            if (code == 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return own;
        },
        20000);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(sent(), kHeld);

    // A logout at the bound can't go out: it fails (1), never reaches the
    // camera, and the login's connection ends at once; by then every caller
    // still waiting on it has its 1 (it finds it at once), none waits for
    // its time-out. The second camera's connection is filled for it (the
    // first one's flood runs out one by one): 1,100 requests whose callers
    // wait, of which 76 failed at once.
    other.setReplyChooser([](const std::string &text) {
        return text.find("never_") != std::string::npos ? Reply::silent() : Reply::answer();
    });
    std::vector<int32_t> waiting;
    for (int i = 0; i < kHeld + 76; i++) {
        waiting.push_back(sdk_next_counter(ctx, &ctx->seq_counter));
        const std::string never = "{\"cmd\":\"never_again_" + std::to_string(i) + "\"}";
        ASSERT_NE(sdk_submit(ctx, CMD_REQUEST, waiting.back(), otherId, never.c_str(), 1), nullptr);
    }
    EXPECT_EQ(trovix_logout(otherId), 1);
    int answered = 0;
    pf_mutex_lock(&ctx->reply_lock);
    for (int32_t seq : waiting) {
        const int32_t key[2] = { seq, otherId };
        const qv_hmap_entry *e = qv_hmap_find(ctx->replies, key, sizeof key);
        answered += e && static_cast<ncm_reply *>(e->value)->code == 1;
    }
    pf_mutex_unlock(&ctx->reply_lock);
    EXPECT_EQ(answered, kHeld + 76);
    EXPECT_TRUE(SimCamera::waitFor([&] { return other.openConnections() == 0; }, 5000));
    EXPECT_EQ(logoutsOf(other), 0);
    other.stop();
}

// trovix_logout returns 0 once its logout is written to the connection,
// answered or not. One that still waits in the library behind what the
// camera doesn't read (more than the sockets' buffers hold) returns 2 after
// its caller's wait, keeps its connection through the library's clean-up
// (which meanwhile ends a logged-out connection to a second camera), and
// goes out, once, when the camera reads again.
TEST_F(Library, ALogoutReturns0OnceWrittenToTheConnection)
{
    camera.setLogoutReply(Reply::silent());
    EXPECT_EQ(trovix_logout(login()), 0);

    const int id = login();
    SimCamera other;
    int otherId = 0;
    ASSERT_EQ(trovix_login(&otherId, loginText(other.start()).c_str()), 0);
    camera.setReplyChooser([](const std::string &) { return Reply::silent(); });
    camera.setReading(false);
    sdk_ctx *ctx = sdk_current();
    const std::string pad(1u << 20, 'x');
    for (int i = 0; i < 24; i++) {
        const std::string fill = "{\"cmd\":\"fill_" + std::to_string(i) + "\",\"pad\":\"" + pad + "\"}";
        ASSERT_NE(sdk_submit(ctx, CMD_REQUEST, sdk_next_counter(ctx, &ctx->seq_counter), id, fill.c_str(), 0), nullptr);
    }
    int code = -1;
    uint64_t waited = 0;
    std::thread stuck([&] {
        const uint64_t called = pf_clock_ms();
        code = trovix_logout(id);
        waited = pf_clock_ms() - called;
    });
    // Once that logout has run, the other login's is written at once, and
    // the clean-up that ends its connection (within 10 s) finds this one's
    // logout not yet written.
    EXPECT_TRUE(SimCamera::waitFor([&] { return statusOf(id) == "none"; }, 5000));
    EXPECT_EQ(trovix_logout(otherId), 0);
    EXPECT_TRUE(SimCamera::waitFor([&] { return other.openConnections() == 0; }, 20000));
    stuck.join();
    EXPECT_EQ(code, 2);
    EXPECT_GE(waited, uint64_t(TROVIX_REPLY_TIMEOUT_MS) - 10);
    camera.setReading(true);
    EXPECT_TRUE(SimCamera::waitFor([&] { return logoutsOf(camera) == 2; }, 10000));
    // Closed once its logout has gone out: nothing more can come.
    EXPECT_TRUE(SimCamera::waitFor([&] { return camera.openConnections() == 0; }, 20000));
    EXPECT_EQ(logoutsOf(camera), 2);
}

// A logout whose caller gave up (2) while it waited still goes out, once:
// one that waited in the command queue behind a command thread held up, as
// soon as the thread goes on; one that waited behind a request without a
// command in question, which the camera never answers, once that request's
// 11 s are over (its connection is kept for it until then).
TEST_F(Library, ALogoutWhoseCallerGaveUpStillGoesOutOnce)
{
    // The library's own scripts; a request "hold" keeps the command thread
    // until the library next reads from a camera.
    trovix_quit();
    const char *loader = nullptr;
    size_t len = 0;
    ASSERT_TRUE(trovix_script_lookup("sdk.loader", &loader, &len));
    g_override = { { "sdk.loader", R"(
        local qv_ncm, qv_sys = require('qv_ncm'), require('qv_sys')
        local set_sdk = qv_ncm.set_sdk
        qv_ncm.set_sdk = function(login, logout, request)
            set_sdk(login, logout, function(seq, id, text, left)
                if text ~= 'hold' then return request(seq, id, text, left) end
                local reads = qv_ncm.reads()
                while qv_ncm.reads() == reads do qv_sys.sleep(2) end
                return 1
            end)
        end
    )" + std::string(loader, len) } };
    ASSERT_EQ(sdk_start(overrideLookup), 0);
    sdk_ctx *ctx = sdk_current();
    const auto submit = [&](int id, const char *text) {
        return sdk_submit(ctx, CMD_REQUEST, sdk_next_counter(ctx, &ctx->seq_counter), id, text, 0) != nullptr;
    };
    const int behindRequest = login(), behindThread = login();
    camera.queueReply(Reply::silent());
    ASSERT_TRUE(submit(behindRequest, "no command"));
    int code = -1;
    std::thread first([&] { code = trovix_logout(behindRequest); });
    // That logout has run before the thread is held.
    ASSERT_TRUE(SimCamera::waitFor([&] { return statusOf(behindRequest) == "none"; }, 5000));
    ASSERT_TRUE(submit(0, "hold"));
    EXPECT_EQ(trovix_logout(behindThread), 2);
    first.join();
    EXPECT_EQ(code, 2);
    camera.sendRaw(simcam::heartbeatFrame());
    EXPECT_TRUE(SimCamera::waitFor([&] { return logoutsOf(camera) == 2; }, 15000));
    EXPECT_TRUE(SimCamera::waitFor([&] { return camera.openConnections() == 0; }, 20000));
    EXPECT_EQ(logoutsOf(camera), 2);
}

// Requests leave at once, also one sent while another is unanswered: the
// library's framed connections don't hold small writes (Nagle's algorithm).
TEST_F(Library, FramedConnectionsSendEveryWriteAtOnce)
{
    login();
    int checked = 0;
    for (int fd = 0; fd < 4096; fd++) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != port)
            continue;
        int on = 0;
        len = sizeof on;
        ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
        EXPECT_NE(on, 0);
        checked++;
    }
    EXPECT_EQ(checked, 1);
}

// A copy of an answer can't be told from the next request's own answer
// unless it was read before that request was sent: a copy in the same
// write as its answer is dropped; one that comes while the next request
// waits is taken as that request's answer, and the request's own answer,
// coming when nothing waits, is dropped.
TEST_F(Library, ACopyIsDroppedWhenReadBeforeTheNextRequestAndTakenAfter)
{
    int id = login();
    auto ask = [&](const std::string &tag) {
        char *text = nullptr;
        EXPECT_EQ(trovix_request(id, ("{\"cmd\":\"get_image\",\"tag\":\"" + tag + "\"}").c_str(), &text), 0) << tag;
        std::string got = member(text, { "echo", "tag" });
        trovix_free(text);
        return got;
    };
    camera.setStandingReply(Reply::answer().sentTwice());
    for (int i = 0; i < 10; i++) {
        const std::string tag = "twice" + std::to_string(i);
        EXPECT_EQ(ask(tag), tag);
    }
    camera.setStandingReply(Reply::answer());
    // Also when the library takes the copy only after the next request went
    // out: a thousand unasked texts read with them keep it busy meanwhile.
    camera.queueReply(Reply::silent());
    std::string after;
    std::thread caller([&] {
        EXPECT_EQ(ask("held"), "held");
        after = ask("after");
    });
    ASSERT_TRUE(SimCamera::waitFor(
        [&] {
            auto texts = camera.received();
            return !texts.empty() && member(texts.back().c_str(), { "tag" }) == "held";
        },
        5000));
    const std::string held = simcam::textFrame("{\"cmd\":\"get_image\",\"code\":0,\"echo\":{\"tag\":\"held\"}}");
    std::string burst = held;
    for (int i = 0; i < 1000; i++)
        burst += simcam::textFrame("{\"cmd\":\"alarm\",\"n\":" + std::to_string(i) + "}");
    camera.sendRaw(burst + held);
    caller.join();
    EXPECT_EQ(after, "after");

    camera.queueReply(Reply::answer().repeatedAfter(300));
    camera.queueReply(Reply::answer({}, 1500));
    EXPECT_EQ(ask("first"), "first");
    EXPECT_EQ(ask("second"), "first");
    // Answered in order: once this is read, so is second's own answer.
    char *text = nullptr;
    ASSERT_EQ(trovix_request(id, "{\"cmd\":\"get_param\",\"tag\":\"other\"}", &text), 0);
    EXPECT_EQ(member(text, { "echo", "tag" }), "other");
    trovix_free(text);
    EXPECT_EQ(ask("third"), "third");
}

namespace {
// How callers ask: in rounds of one to three requests at once, each round
// after the last has ended; two or three callers that each ask one request
// at a time, 0 to 500 ms apart; or polls of two to six requests every T ms
// that don't wait for their answers. (Rounds of one request stand for one
// caller asking alone.)
enum class Schedule { Rounds, Callers, Polls };

// One request of a generated schedule, as its caller saw it and as the
// camera did. Its answer carries its tag as the value.
struct Asked {
    std::string cmd;
    long long calledMs = 0, endMs = 0;
    int code = -1;
    std::string value;
    int plannedMs = -1; // the camera's latency for it, chosen by the caller
    const char *fault = "in time";
    long long receivedMs = -1; // never sent when it stays -1
    long long dueMs = -1;      // when its answer went out; -1 none
    long long copyMs = -1;     // when a copy went out on its own
};

struct Unasked {
    std::string cmd, value;
    long long sentMs;
};

std::string answerOf(const std::string &cmd, const std::string &value)
{
    return "{\"cmd\":\"" + cmd + "\",\"code\":0,\"" + cmd + "\":{\"code\":0,\"v\":\"" + value + "\"}}";
}

// Longest from the camera sending an answer to its caller having it (ms).
constexpr long long kHandedOnMs = TROVIX_REPLY_TIMEOUT_MS / 2;

int pick(std::mt19937 &rng, int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }

// A healthy camera's latency: mostly quick, some slow.
int inTimeDelay(std::mt19937 &rng)
{
    const int kind = pick(rng, 0, 99);
    return kind < 90 ? pick(rng, 0, 10) : kind < 99 ? pick(rng, 10, 150) : pick(rng, 150, 800);
}
} // namespace

class AnswerSequences : public Library, public ::testing::WithParamInterface<Schedule> {};

// The library started with its own scripts, which also count, per login,
// the requests that had to wait in the library when they were called, and
// tell the count for the login id N when asked "held N" under id 0.
static void startCountingHeldRequests()
{
    const char *text = nullptr;
    size_t len = 0;
    ASSERT_TRUE(trovix_script_lookup("sdk.loader", &text, &len));
    g_override = { { "sdk.loader", R"(
        local conn, qv_ncm = require('sdk.ncm.conn'), require('qv_ncm')
        local held, submit, set_sdk = {}, conn.submit, qv_ncm.set_sdk
        conn.submit = function(id, ...)
            local ok = submit(id, ...)
            local r = conn.get(id)
            if ok and r.queued > 0 then held[id] = (held[id] or 0) + 1 end
            return ok
        end
        qv_ncm.set_sdk = function(login, logout, request)
            set_sdk(login, logout, function(seq, id, text, left)
                local of = text:match('^held (%d+)$')
                if not of then return request(seq, id, text, left) end
                qv_ncm.response_sdk(seq, 0, 0, tostring(held[tonumber(of)] or 0))
                return 0
            end)
        end
    )" + std::string(text, len) } };
    ASSERT_EQ(sdk_start(overrideLookup), 0);
}

static int heldRequests(int id)
{
    char *text = nullptr;
    EXPECT_EQ(trovix_request(0, ("held " + std::to_string(id)).c_str(), &text), 0);
    const int held = text ? atoi(text) : -1;
    trovix_free(text);
    return held;
}

// Over generated schedules (seeded; TROVIX_MATCH_SEED repeats one) of
// requests of two commands: 15 s of a healthy camera, then three times 3 s of
// faults, each followed by 24 s in time. The camera answers half of the
// requests in their own time (a quick answer overtakes a slow one asked
// before it; get_v is the slower command). It loses answers, sends
// them late (6.3 to 7.5 s) or twice in one write in the first, sends copies
// on their own (up to 2 s after the answer) and answers nobody asked for in
// the second, all of these in the third. Each caller's result is checked
// against the answer the camera sent for its request:
// - code 0 means its own answer, unless it took one that can't be told from
//   its own: a copy or an unasked answer read while it was in question, or
//   the answer of a request that lost its place so (also through others);
//   a request whose caller gave up before it was sent is never sent;
// - a request called more than 12 s after the last fault, and with none
//   while it waited, gets its own answer, handed on as it is read (within
//   half a caller's wait of the camera sending it: many times what a
//   machine busy at six times its cores adds, 1.6 s);
// - a second camera asked every 50 ms gets every answer of its own, and none
//   of its requests ever waits in the library for anything but its own
//   answer, whatever the first camera does.
TEST_P(AnswerSequences, GiveEveryRequestItsOwnAnswer)
{
    const char *given = getenv("TROVIX_MATCH_SEED");
    const unsigned seed = given ? unsigned(strtoul(given, nullptr, 10)) : std::random_device{}();
    std::cout << "seed " << seed << " (TROVIX_MATCH_SEED=" << seed << " repeats it)" << std::endl;
    RecordProperty("seed", std::to_string(seed));
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const Schedule schedule = GetParam();
    const int callers = pick(rng, 2, 3), pollSize = pick(rng, 2, 6), pollMs = pick(rng, 100, 1000);
    const char *commands[] = { "get_v", "get_w" };
    trovix_quit();
    startCountingHeldRequests();
    const int id = login();

    std::mutex mu;
    std::vector<Asked> asked(20000);
    std::vector<Unasked> unasked;
    std::atomic<int> tags{ 0 };
    // Faults of the episode under way: 1 lost, late and doubled answers, 2
    // answers out of turn (copies on their own, unasked answers), 3 all.
    std::atomic<int> episodeFaults{ 0 };
    std::atomic<bool> stop{ false };
    std::mt19937 cameraRng(seed + 1);
    camera.setReplyChooser([&](const std::string &text) {
        std::lock_guard<std::mutex> lock(mu);
        Asked &a = asked.at(std::stoul(member(text.c_str(), { "tag" })));
        a.receivedMs = SimCamera::clockMs();
        Reply r = Reply::answer(answerOf(a.cmd, std::to_string(&a - asked.data())),
                                a.plannedMs >= 0 ? a.plannedMs
                                                 : inTimeDelay(cameraRng) + (a.cmd == commands[0] ? 30 : 0));
        if (pick(cameraRng, 0, 1))
            r = r.inOwnTime();
        const int kinds = episodeFaults;
        if (kinds && pick(cameraRng, 0, 99) < 30) {
            const int low = kinds & 1 ? 0 : 3, high = kinds & 2 ? 3 : 2;
            switch (pick(cameraRng, low, high)) {
            case 0: a.fault = "lost"; return Reply::silent();
            case 1: a.fault = "late"; r.delayMs = pick(cameraRng, 6300, 7500); return r;
            case 2: a.fault = "sent twice"; return r.sentTwice();
            default: a.fault = "copied after"; r = r.repeatedAfter(pick(cameraRng, 50, 2000));
                     a.copyMs = a.receivedMs + r.repeatMs; return r;
            }
        }
        return r;
    });
    auto call = [&](std::mt19937 &callerRng, int plannedMs) {
        const int tag = tags++;
        Asked &a = asked.at(tag);
        const std::string request = "{\"cmd\":\"" + std::string(commands[pick(callerRng, 0, 1)]) + "\",\"tag\":" +
                                    std::to_string(tag) + "}";
        {
            std::lock_guard<std::mutex> lock(mu);
            a.cmd = member(request.c_str(), { "cmd" });
            a.plannedMs = plannedMs;
            a.calledMs = SimCamera::clockMs();
        }
        char *text = nullptr;
        const int code = trovix_request(id, request.c_str(), &text);
        std::lock_guard<std::mutex> lock(mu);
        a.endMs = SimCamera::clockMs();
        a.code = code;
        a.value = code == 0 ? member(text, { a.cmd, "v" }) : "";
        trovix_free(text);
    };

    // The second camera, on the same library.
    SimCamera other;
    const uint16_t otherPort = other.start();
    int otherId = 0;
    ASSERT_EQ(trovix_login(&otherId, loginText(otherPort).c_str()), 0);
    struct Paced {
        long long tookMs;
        bool own;
    };
    std::vector<Paced> paced;
    std::thread pacer([&] {
        for (int n = 0; !stop; n++) {
            const std::string tag = "p" + std::to_string(n);
            char *text = nullptr;
            const long long start = SimCamera::clockMs();
            const int code = trovix_request(otherId, ("{\"cmd\":\"get_image\",\"tag\":\"" + tag + "\"}").c_str(), &text);
            paced.push_back({ SimCamera::clockMs() - start, code == 0 && member(text, { "echo", "tag" }) == tag });
            trovix_free(text);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    std::vector<std::thread> drivers;
    for (int c = 0; c < (schedule == Schedule::Callers ? callers : 1); c++) {
        drivers.emplace_back([&, c] {
            std::mt19937 callerRng(seed + 2 + unsigned(c));
            std::deque<std::thread> polls;
            while (!stop) {
                if (schedule == Schedule::Rounds) {
                    // Latencies that fit one caller's wait, one answer after another.
                    std::vector<std::thread> round;
                    for (int k = pick(callerRng, 1, 3), budget = 4500; k > 0; k--) {
                        const int planned = std::min(budget, pick(callerRng, 0, 99) < 90 ? pick(callerRng, 0, 20)
                                                                                          : pick(callerRng, 20, 3000));
                        budget -= planned;
                        std::mt19937 own(callerRng());
                        round.emplace_back([&, own, planned]() mutable { call(own, planned); });
                    }
                    for (auto &t : round)
                        t.join();
                } else if (schedule == Schedule::Callers) {
                    call(callerRng, -1);
                    std::this_thread::sleep_for(std::chrono::milliseconds(pick(callerRng, 0, 500)));
                } else {
                    for (int k = 0; k < pollSize; k++) {
                        std::mt19937 own(callerRng());
                        polls.emplace_back([&, own]() mutable { call(own, -1); });
                    }
                    while (polls.size() > size_t(pollSize) * size_t(7000 / pollMs + 1)) {
                        polls.front().join();
                        polls.pop_front();
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
                }
            }
            for (auto &t : polls)
                t.join();
        });
    }
    const long long startMs = SimCamera::clockMs(), healthyUntil = startMs + 15000;
    auto until = [&](long long ms) {
        while (SimCamera::clockMs() < ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    until(healthyUntil);
    for (int episode = 0; episode < 3; episode++) {
        episodeFaults = episode + 1;
        const long long end = SimCamera::clockMs() + 3000;
        for (int n = 0; SimCamera::clockMs() < end; n++) {
            if (!(episodeFaults & 2)) {
                until(end);
                break;
            }
            const std::string cmd = commands[pick(rng, 0, 1)], value = "u" + std::to_string(episode) + "-" + std::to_string(n);
            {
                std::lock_guard<std::mutex> lock(mu);
                unasked.push_back({ cmd, value, SimCamera::clockMs() });
            }
            camera.sendText(answerOf(cmd, value));
            until(SimCamera::clockMs() + pick(rng, 300, 900));
        }
        episodeFaults = 0;
        until(SimCamera::clockMs() + 24000);
    }
    stop = true;
    for (auto &t : drivers)
        t.join();
    pacer.join();
    other.stop();

    // When each answer went out, from the camera's order of the requests.
    const std::vector<std::string> received = camera.received();
    const std::vector<long long> due = camera.answerTimes();
    size_t counted = 0;
    for (const std::string &text : received) {
        const std::string cmd = member(text.c_str(), { "cmd" });
        if (cmd != "login" && cmd != "logout" && counted < due.size())
            asked.at(std::stoul(member(text.c_str(), { "tag" }))).dueMs = due[counted++];
    }
    asked.resize(size_t(tags));
    std::vector<long long> faults;
    for (const Asked &a : asked) {
        if (a.receivedMs >= 0 && a.dueMs < 0)
            faults.push_back(a.receivedMs);
        if (a.dueMs > a.calledMs + TROVIX_REPLY_TIMEOUT_MS - 300) {
            // Late for its caller (also behind a late one), from the start.
            faults.push_back(a.receivedMs);
            faults.push_back(a.dueMs);
        }
        if (a.copyMs >= 0)
            faults.push_back(a.copyMs);
        if (a.fault == std::string("sent twice"))
            faults.push_back(a.dueMs);
    }
    for (const Unasked &u : unasked)
        faults.push_back(u.sentMs);
    std::sort(faults.begin(), faults.end());
    auto faultWithin = [&](long long from, long long to) {
        auto it = std::lower_bound(faults.begin(), faults.end(), from);
        return it != faults.end() && *it <= to;
    };
    // An answer that is not the request's own, taken with 0, can only be one
    // that can't be told from its own: a copy or an unasked answer read
    // while it was in question, or the answer of a request that lost its
    // place so, directly or to another answer displaced so.
    auto outOfTurn = [&](const std::string &cmd, long long from, long long to) {
        for (const Unasked &u : unasked) {
            if (u.cmd == cmd && u.sentMs >= from && u.sentMs <= to)
                return true;
        }
        return std::any_of(asked.begin(), asked.end(),
                           [&](const Asked &b) { return b.cmd == cmd && b.copyMs >= from && b.copyMs <= to; });
    };
    std::vector<int> displacedMemo(asked.size(), -1);
    std::function<bool(size_t)> displaced = [&](size_t m) {
        const Asked &b = asked[m];
        if (displacedMemo[m] < 0) {
            displacedMemo[m] = 0;
            bool lost = b.dueMs >= 0 && outOfTurn(b.cmd, b.receivedMs - 1000, b.dueMs);
            for (size_t k = 0; !lost && k < m; k++) {
                const Asked &c = asked[k];
                lost = c.cmd == b.cmd && c.dueMs >= b.receivedMs - 1000 && c.dueMs <= b.dueMs && displaced(k);
            }
            displacedMemo[m] = lost;
        }
        return displacedMemo[m] == 1;
    };
    auto excused = [&](size_t n) {
        const Asked &a = asked[n];
        if (a.value.empty())
            return false;
        if (a.value[0] == 'u') {
            return std::any_of(unasked.begin(), unasked.end(), [&](const Unasked &u) {
                return u.value == a.value && u.cmd == a.cmd && u.sentMs >= a.calledMs - 1000;
            });
        }
        const size_t m = std::stoul(a.value);
        if (m == n || m >= asked.size() || asked[m].cmd != a.cmd)
            return false;
        const Asked &b = asked[m];
        return b.copyMs >= a.calledMs - 1000 || (b.dueMs >= a.calledMs - 1000 && displaced(m));
    };
    auto describe = [&](size_t n) {
        const Asked &a = asked[n];
        std::ostringstream out;
        out << "request " << n << " " << a.cmd << " called at " << a.calledMs - startMs << " ms (" << a.fault;
        if (a.copyMs >= 0)
            out << " at " << a.copyMs - startMs << " ms";
        out << ", answer due " << (a.dueMs < 0 ? -1 : a.dueMs - a.calledMs) << " ms after the call): " << a.code
            << " \"" << a.value << "\" after " << a.endMs - a.calledMs << " ms";
        return out.str();
    };
    size_t strict = 0, afterFaults = 0;
    long long firstWrong = -1;
    for (size_t n = 0; n < asked.size(); n++) {
        const Asked &a = asked[n];
        const bool own = a.code == 0 && a.value == std::to_string(n);
        // Never sent once its caller had given up.
        bool right = (a.code == 2 || own || (a.code == 0 && excused(n))) && a.receivedMs < a.endMs + 500;
        EXPECT_TRUE(right) << describe(n);
        if (!faultWithin(a.calledMs - 12000, a.endMs)) {
            strict++;
            afterFaults += a.calledMs > healthyUntil;
            EXPECT_TRUE(own) << describe(n);
            EXPECT_LE(a.endMs - a.dueMs, kHandedOnMs) << describe(n);
            right = right && own && a.endMs - a.dueMs <= kHandedOnMs;
        }
        if (!right && firstWrong < 0)
            firstWrong = a.calledMs;
    }
    // What led up to the first wrong one.
    for (size_t n = 0; firstWrong >= 0 && n < asked.size(); n++) {
        if (asked[n].calledMs > firstWrong - 15000 && asked[n].calledMs <= firstWrong + 1000)
            std::cout << describe(n) << "\n";
    }
    for (const Unasked &u : unasked) {
        if (firstWrong >= 0 && u.sentMs > firstWrong - 15000 && u.sentMs <= firstWrong + 1000)
            std::cout << "unasked " << u.cmd << " \"" << u.value << "\" at " << u.sentMs - startMs << " ms\n";
    }
    // Recovery was there to check.
    EXPECT_GT(afterFaults, 0u);
    long long slowest = 0;
    for (const Paced &p : paced) {
        EXPECT_TRUE(p.own);
        slowest = std::max(slowest, p.tookMs);
    }
    EXPECT_EQ(heldRequests(otherId), 0);
    std::cout << asked.size() << " requests (" << strict << " after 12 s without a fault, " << afterFaults
              << " of them after faults; " << heldRequests(id) << " waited in the library), " << unasked.size()
              << " unasked answers; the second camera's " << paced.size() << " answers, the slowest after "
              << slowest << " ms" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Schedules, AnswerSequences,
                         ::testing::Values(Schedule::Rounds, Schedule::Callers, Schedule::Polls),
                         [](const ::testing::TestParamInfo<Schedule> &info) {
                             return std::string(info.param == Schedule::Rounds    ? "Rounds"
                                                : info.param == Schedule::Callers ? "Callers"
                                                                                  : "Polls");
                         });

TEST_F(Library, RequestWithoutALoginFailsAtOnce)
{
    char *text = reinterpret_cast<char *>(1);
    EXPECT_EQ(trovix_request(4242, "{\"cmd\":\"get_image\"}", &text), 1);
    EXPECT_EQ(text, nullptr);
}

TEST_F(Library, StatusConnectFollowsLoginAndLogout)
{
    int id = login();
    std::string query = "{\"cmd\":\"status_connect\",\"status_connect\":[\"" + std::to_string(id) + "\",7]}";
    char *text = nullptr;
    ASSERT_EQ(trovix_request(0, query.c_str(), &text), 0);
    EXPECT_EQ(member(text, { "status_connect", std::to_string(id) }), "doing");
    EXPECT_EQ(member(text, { "status_connect", "code" }), "0");
    trovix_free(text);
    EXPECT_EQ(trovix_logout(id), 0);
    ASSERT_EQ(trovix_request(0, query.c_str(), &text), 0);
    EXPECT_EQ(member(text, { "status_connect", std::to_string(id) }), "none");
    trovix_free(text);
    EXPECT_TRUE(SimCamera::waitFor(
        [&] {
            auto c = camera.commands();
            return !c.empty() && c.back() == "logout";
        },
        2000));
}

// Also while a thousand callers wait on a second, silent camera: an answer
// goes to its own caller only, and those waiting get nothing but their
// time-out.
TEST_F(Library, ManyConcurrentCallersEachGetTheirOwnAnswer)
{
    constexpr int kWaiting = 1000;
    int id = login();
    SimCamera silent;
    silent.setReplyChooser([](const std::string &) { return Reply::silent(); });
    int silentId = 0;
    ASSERT_EQ(trovix_login(&silentId, loginText(silent.start()).c_str()), 0);
    std::atomic<int> timedOut{ 0 };
    std::vector<std::thread> waiting;
    for (int i = 0; i < kWaiting; i++) {
        waiting.emplace_back([&, i] {
            char *text = nullptr;
            timedOut += trovix_request(silentId, ("{\"cmd\":\"quiet_" + std::to_string(i) + "\"}").c_str(), &text) == 2;
            trovix_free(text);
        });
    }
    ASSERT_TRUE(SimCamera::waitFor([&] { return silent.received().size() == size_t(kWaiting) + 1; }, 10000));
    std::atomic<int> wrong{ 0 }, done{ 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; i++) {
                std::string tag = std::to_string(t) + "-" + std::to_string(i);
                char *text = nullptr;
                int code = trovix_request(id, ("{\"cmd\":\"get_param\",\"tag\":\"" + tag + "\"}").c_str(), &text);
                if (code != 0 || member(text, { "echo", "tag" }) != tag)
                    wrong++;
                trovix_free(text);
                done++;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(done.load(), 200);
    EXPECT_EQ(wrong.load(), 0);
    for (auto &th : waiting)
        th.join();
    EXPECT_EQ(timedOut.load(), kWaiting);
    silent.stop();
}

TEST_F(Library, DeviceMisbehaviourDropsOnlyThatConnection)
{
    int bad = login();
    SimCamera other;
    uint16_t otherPort = other.start();
    int good = 0;
    ASSERT_EQ(trovix_login(&good, loginText(otherPort).c_str()), 0);
    camera.sendRaw(simcam::nsppHeader(2, 10, 0, 0, 0xBADBAD) + "0123456789");
    EXPECT_TRUE(SimCamera::waitFor([&] { return camera.openConnections() == 0; }, 20000));
    char *text = nullptr;
    EXPECT_EQ(trovix_request(bad, "{\"cmd\":\"get_image\"}", &text), 1);
    EXPECT_EQ(trovix_request(good, "{\"cmd\":\"get_image\"}", &text), 0);
    trovix_free(text);
    other.stop();
}

TEST_F(Library, DeviceClosingMidFrameEndsTheLogin)
{
    int id = login();
    std::string frame = simcam::textFrame("{\"cmd\":\"get_image\",\"long\":\"answer\"}");
    camera.sendRawSplit(frame.substr(0, 20), 5, 10);
    pf_sleep_ms(100);
    camera.closeClients();
    std::string query = "{\"cmd\":\"status_connect\",\"status_connect\":[\"" + std::to_string(id) + "\"]}";
    EXPECT_TRUE(SimCamera::waitFor(
        [&] {
            char *text = nullptr;
            trovix_request(0, query.c_str(), &text);
            bool none = member(text, { "status_connect", std::to_string(id) }) == "none";
            trovix_free(text);
            return none;
        },
        3000));
}

namespace {
struct Seen {
    std::atomic<int> calls{ 0 };
    std::string payload;
    int key1 = -1;
    int conn = -1;
};
int onMedia(void *user, int protocol, int conn, int key1, int key2, int stream, qv_buf_md *md)
{
    auto *seen = static_cast<Seen *>(user);
    if (seen->calls == 0) {
        seen->payload.assign(reinterpret_cast<char *>(md->buf.data + md->buf.start), md->buf.end - md->buf.start);
        seen->key1 = key1;
        seen->conn = conn;
    }
    seen->calls++;
    return 0;
}
} // namespace

TEST_F(Library, MediaCacheIsBoundedAndALoginsRecordsGoAtItsLogout)
{
    int id = login();
    auto cachedOf = [&](int conn, int key1) {
        qv_buf_md *md = nullptr;
        int rc = trovix_md_get(conn, key1, 0, 0, &md);
        trovix_md_buf_sub(md);
        return rc == 0;
    };
    auto cached = [&](int key1) { return cachedOf(id, key1); };
    uint32_t entries = 0;
    uint64_t bytes = 0;
    // Records under ever new keys: the newest ones that fit stay.
    for (int i = 0; i < 300; i++)
        camera.sendMedia("x", uint16_t(i), 0, 1, 5);
    ASSERT_TRUE(SimCamera::waitFor([&] { return cached(299); }, 20000));
    sdk_cache_usage(sdk_current(), &entries, &bytes);
    EXPECT_LE(entries, SDK_CACHE_MAX_ENTRIES);
    EXPECT_FALSE(cached(0));
    const std::string big(1u << 20, 'x');
    for (int i = 300; i < 380; i++)
        camera.sendMedia(big, uint16_t(i), 0, 1, 5);
    ASSERT_TRUE(SimCamera::waitFor([&] { return cached(379); }, 10000));
    sdk_cache_usage(sdk_current(), &entries, &bytes);
    EXPECT_LE(bytes, SDK_CACHE_MAX_BYTES);
    EXPECT_FALSE(cached(300));

    // At logout nothing of the login stays, nor comes in later; a second
    // login's record (the camera sends to both) stays.
    int other = login();
    camera.sendMedia("y", 400, 0, 1, 5);
    ASSERT_TRUE(SimCamera::waitFor([&] { return cached(400) && cachedOf(other, 400); }, 10000));
    EXPECT_EQ(trovix_logout(id), 0);
    sdk_cache_usage(sdk_current(), &entries, &bytes);
    EXPECT_EQ(entries, 1u);
    EXPECT_TRUE(cachedOf(other, 400));
    camera.sendMedia("x", 7, 0, 1, 5);
    ncm_queue_usage q{};
    EXPECT_TRUE(SimCamera::waitFor(
        [&] {
            ncm_queue_stats(sdk_current()->ncm_a, &q);
            return q.media_unwanted > 0;
        },
        3000));
    EXPECT_FALSE(cached(7));
}

TEST_F(Library, MediaReachesListenersAndTheCache)
{
    int id = login();
    Seen seen;
    ASSERT_EQ(trovix_md_add_listener("test", onMedia, &seen), 0);
    EXPECT_EQ(trovix_md_add_listener("test", onMedia, &seen), 1);
    EXPECT_EQ(trovix_md_remove_listener("never added"), 1);

    camera.sendMedia(simcam::tinyJpeg(), 3, 0, 1, 2);
    ASSERT_TRUE(SimCamera::waitFor([&] { return seen.calls >= 1; }, 20000));
    EXPECT_EQ(seen.payload, simcam::tinyJpeg());
    EXPECT_EQ(seen.key1, 3);
    EXPECT_EQ(seen.conn, id);
    qv_buf_md *md = nullptr;
    EXPECT_EQ(trovix_md_get(id, 3, 0, 0, &md), 5); // type 2 is not cached

    camera.sendMedia(simcam::tinyJpeg(), 1, 2, 1, 65);
    ASSERT_TRUE(SimCamera::waitFor([&] { return seen.calls >= 2; }, 20000));
    ASSERT_TRUE(SimCamera::waitFor([&] { return trovix_md_get(id, 1, 2, 0, &md) == 0; }, 20000));
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(md->head.media_type, 65);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(md->buf.data + md->buf.start), md->buf.end - md->buf.start),
              simcam::tinyJpeg());
    EXPECT_EQ(trovix_md_buf_add(md), 3); // the cache's, ours, and this one
    EXPECT_EQ(trovix_md_buf_sub(md), 2);
    EXPECT_EQ(trovix_md_clear(id, 1, 2, 0), 0);
    EXPECT_EQ(trovix_md_clear(id, 1, 2, 0), 5);
    qv_buf_md *none = nullptr;
    EXPECT_EQ(trovix_md_get(id, 1, 2, 0, &none), 5);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(trovix_md_buf_sub(md), 0); // only ours was left
    EXPECT_EQ(trovix_md_remove_listener("test"), 0);
}

TEST_F(Library, QuitClosesDeviceConnectionsFirst)
{
    login();
    login();
    EXPECT_EQ(camera.openConnections(), 2);
    EXPECT_EQ(trovix_quit(), 0);
    EXPECT_TRUE(SimCamera::waitFor([&] { return camera.openConnections() == 0; }, 20000));
}

TEST_F(Library, HeartbeatsFlowBothWays)
{
    camera.setHeartbeatMs(100);
    int id = login();
    pf_sleep_ms(400);
    char *text = nullptr;
    EXPECT_EQ(trovix_request(id, "{\"cmd\":\"get_image\"}", &text), 0);
    trovix_free(text);
}

TEST_F(Library, LuaModuleWrapsTheExports)
{
    trovix_quit(); // the module starts the library itself
    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    luaL_requiref(L, "trovix", luaopen_trovix, 1);
    lua_pop(L, 1);
    std::string script = "local t = trovix assert(t.init() == 0) "
                         "local code, id = t.login('" + loginText(port) + "') assert(code == 0 and id == 1000) "
                         "local c, text = t.request(id, '{\"cmd\":\"get_image\",\"tag\":\"lua\"}') "
                         "assert(c == 0 and text:find('lua')) "
                         "assert(t.logout(id) == 0) "
                         "assert(t.discover_get_devs() == '{}') "
                         "assert(not pcall(t.discover_run, 1)) "
                         "assert(t.save(id, 0, 0, 0, '/nonexistent/x') == false) "
                         "local fam, addr = t.gethostbyname('127.0.0.1') assert(fam == 'ipv4' and addr == '127.0.0.1') "
                         "t.quit() local c2, text2 = t.request(1, '{}') assert(c2 == 1 and text2 == '{}') return true";
    if (luaL_dostring(L, script.c_str()) != LUA_OK)
        ADD_FAILURE() << lua_tostring(L, -1);
    lua_close(L);
}

// The command thread's handling of commands and connection records, driven
// through a stand-in entry script that logs what it is handed.
TEST(CommandThread, CallbacksResultsAndConnectionRecords)
{
    g_override = { { "sdk.loader", R"(
        local ncm = require('qv_ncm')
        log = {}
        function setup() return 0 end
        function quit() return 0 end
        function init()
            ncm.set_sdk(function() return 1 end, function() return 0 end, function(seq, id, text)
                if text == 'dump' then ncm.response_sdk(seq, id, 0, table.concat(log, ',')) return 0 end
                if text == 'managers' then
                    local ok = ncm.get_ncm('Upgrade') ~= nil and ncm.get_ncm('other') == nil
                    ncm.response_sdk(seq, id, ok and 0 or 9, '') return 0
                end
                if text == 'fail' then return 7 end
                if text == 'boom' then error('boom') end
                if text == 'notint' then return 'x' end
                ncm.response_sdk(seq, id, 4098, 'device says no') return 0
            end)
            ncm.set_recv(function(id, proto, body)
                log[#log + 1] = 'recv:' .. id .. ':' .. proto .. ':' .. body
                if body == 'bye' then return 5 end
                return 0
            end)
            ncm.set_disconnect(function(id, code) log[#log + 1] = 'disc:' .. id .. ':' .. code return 0 end)
            return 0
        end
        return {})" } };
    ASSERT_EQ(sdk_start(overrideLookup), 0);
    sdk_ctx *ctx = sdk_current();
    auto text = [](const char *t) {
        qv_buf *b = qv_buf_new(static_cast<uint32_t>(strlen(t)) + 1);
        memcpy(b->data, t, strlen(t) + 1);
        b->end = static_cast<uint32_t>(strlen(t));
        return b;
    };
    auto request = [](const char *t, char **out = nullptr) { return trovix_request(1, t, out); };
    testing::internal::CaptureStderr();
    EXPECT_EQ(request("fail"), 1);
    EXPECT_EQ(request("boom"), 1);
    EXPECT_EQ(request("notint"), 1);
    EXPECT_EQ(request("managers"), 0);
    char *reply = nullptr;
    EXPECT_EQ(request("other", &reply), 4098); // a script's code passes through with its text
    EXPECT_STREQ(reply, "device says no");
    trovix_free(reply);
    int id = 9;
    EXPECT_EQ(trovix_login(&id, "{}"), 1);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(trovix_discover_open(nullptr), 1); // no discovery callbacks registered

    ncm_post_event(ctx->ncm_a, 20, 5000, NCM_EV_CONNECT);
    ncm_post_text(ctx->ncm_a, 20, 5000, text("hello"));
    ncm_post_text(ctx->ncm_a, 20, 5000, text(""));            // empty: nothing is called
    ncm_post_text(ctx->ncm_a, 20, 6000, text("stranger"));    // unregistered id
    ncm_post_event(ctx->ncm_a, 20, 5000, NCM_EV_CONNECT);     // a second connect ends it
    ncm_post_event(ctx->ncm_a, 20, 5001, NCM_EV_CONNECT);
    ncm_post_text(ctx->ncm_a, 20, 5001, text("bye"));         // recv answers 5
    ncm_post_event(ctx->ncm_a, 20, 5002, NCM_EV_CONNECT);
    ncm_post_event(ctx->ncm_a, 20, 5002, NCM_EV_IDLE);
    // Commands and records take turns on the thread: ask until all are in.
    const std::string expected = "recv:5000:20:hello,disc:6000:1,disc:5000:1,recv:5001:20:bye,disc:5001:5,disc:5002:1";
    std::string log;
    SimCamera::waitFor(
        [&] {
            EXPECT_EQ(request("dump", &reply), 0);
            log = reply ? reply : "";
            trovix_free(reply);
            return log == expected;
        },
        2000);
    EXPECT_EQ(log, expected);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("boom"), std::string::npos);
    EXPECT_EQ(trovix_quit(), 0);
}

// The upgrade manager is the library's: a script that frees its handle loses
// the handle, and the library still ends the manager once at quit.
TEST(CommandThread, ScriptsCannotFreeTheLibrarysUpgradeManager)
{
    g_override = { { "sdk.loader", R"(
        local ncm = require('qv_ncm')
        local sys = require('qv_sys')
        local net = require('qv_ncm_x')
        function setup() return 0 end
        function quit() return 0 end
        function init()
            ncm.set_sdk(function() return 1 end, function() return 0 end, function(seq, id, text)
                local up = ncm.get_ncm('upgrade')
                sys.free(up)
                local stale = pcall(net.recv, up)          -- the dropped handle is refused
                local again = net.recv(ncm.get_ncm('upgrade')) -- a new handle works
                ncm.response_sdk(seq, id, (not stale and again == false) and 0 or 9, '')
                return 0
            end)
            return 0
        end
        return {})" } };
    ASSERT_EQ(sdk_start(overrideLookup), 0);
    EXPECT_EQ(trovix_request(1, "free", nullptr), 0);
    EXPECT_EQ(trovix_quit(), 0);
}

// A connection manager that the scripts make on their own socket driver ends
// with the Lua state at quit: the next start makes one under the same name.
TEST(CommandThread, ScriptManagersEndWithTheLibrary)
{
    g_override = { { "sdk.loader", R"(
        local net, skdr, ncm_x = require('qv_net_x'), require('qv_skdr_x'), require('qv_ncm_x')
        function setup() return 0 end
        function quit() return 0 end
        function init()
            net.init()
            local m = ncm_x.create('script manager', skdr.create('script driver'))
            if m == nil then return 1 end
            net.start()
            ncm_x.connect(m, 7, 20, 0, '127.0.0.1', 9)
            return 0
        end
        return {})" } };
    for (int round = 0; round < 3; round++) {
        ASSERT_EQ(sdk_start(overrideLookup), 0) << round;
        EXPECT_EQ(trovix_quit(), 0);
    }
}

// A quit while callers still wait on answers or on the stream thread: they
// return 1 at once and nothing they hold is freed under them.
TEST_F(Library, QuitWhileCallersWaitEndsTheirWaits)
{
    int id = login();
    for (int i = 0; i < 4; i++)
        camera.queueReply(Reply::silent());
    std::atomic<int> finished{0};
    std::vector<std::thread> callers;
    const uint64_t asked = pf_clock_ms();
    for (int i = 0; i < 4; i++) {
        callers.emplace_back([&] {
            char *text = reinterpret_cast<char *>(1);
            EXPECT_EQ(trovix_request(id, "{\"cmd\":\"get_never\"}", &text), 1);
            EXPECT_EQ(text, nullptr);
            finished++;
        });
    }
    callers.emplace_back([&] {
        for (int i = 0; i < 200; i++) {
            std::string key = "k" + std::to_string(i);
            trovix_md_add_listener(key.c_str(), [](void *, int, int, int, int, int, qv_buf_md *) { return 0; },
                                   nullptr);
        }
        finished++;
    });
    pf_sleep_ms(200);
    EXPECT_EQ(trovix_quit(), 0);
    EXPECT_LT(pf_clock_ms() - asked, uint64_t(TROVIX_REPLY_TIMEOUT_MS)); // before any request could time out
    for (auto &t : callers)
        t.join();
    EXPECT_EQ(finished.load(), 5);
    char *text = nullptr;
    EXPECT_EQ(trovix_request(id, "{}", &text), 1); // stopped now
}
