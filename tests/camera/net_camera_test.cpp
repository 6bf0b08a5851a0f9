// The network camera against the simulated camera on loopback: login, the
// stored row of each device, the refresh from the device, every control
// request with its reply, refused and unanswered requests, the stream and its
// decoder, a camera that goes away mid-stream, and the bring-up away from the
// calling thread. Requests and replies as texts are checked on their own.
#include "net_test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <functional>
#include <tuple>

namespace {

class NetCameraLogin : public NetCameraFixture {};
class NetCameraRefresh : public NetCameraFixture {};
class NetCameraControls : public NetCameraFixture {};
class NetCameraFailures : public NetCameraFixture {};
class NetCameraStream : public NetCameraFixture {};

} // namespace

// ---- request texts and replies ----

TEST(NetCameraRequests, TextsAreJsonWhateverTheyHold)
{
    NetworkOpenSettings network;
    network.address = QStringLiteral("10.0.0.7");
    // A quote and a backslash in the user name must come back intact after parsing, which shows
    // the request text escapes them instead of pasting them in as they are.
    network.user = QStringLiteral("ad\"min\\");
    network.password = QString(300, QLatin1Char('p'));  // longer than any fixed buffer
    network.port = QStringLiteral("8080");
    // fromJson yields an empty object for text that is not JSON, so every check below would fail
    // on a malformed request rather than pass by accident.
    const QJsonObject login = QJsonDocument::fromJson(netrequest::loginText(network)).object();
    EXPECT_EQ(login.value("cmd").toString(), "login");
    EXPECT_EQ(login.value("ip").toString(), "10.0.0.7");
    // The port is held as text in the settings but must travel as a JSON number, so "8080" has to
    // arrive as 8080.
    EXPECT_EQ(login.value("port").toInt(), 8080);
    EXPECT_EQ(login.value("login").toObject().value("username").toString(), network.user);
    EXPECT_EQ(login.value("login").toObject().value("passwd").toString(), network.password);

    // Empty, zero, above 65535, with trailing letters, or negative: each of these ports makes
    // loginText return an empty request, so nothing unusable is ever handed on.
    for (const char *port : {"", "0", "65536", "80x", "-1"}) {
        network.port = QLatin1String(port);
        EXPECT_TRUE(netrequest::loginText(network).isEmpty()) << port;
    }

    // A command without arguments is compared byte for byte, so member order and spacing of this
    // short form are fixed.
    EXPECT_EQ(netrequest::commandText("system"), QByteArray("{\"cmd\":\"system\"}"));
    // The arguments are nested under a member named like the command, here "set_img_awb", and a
    // quote inside a value must survive the round trip.
    const QJsonObject image =
        QJsonDocument::fromJson(netrequest::commandText("set_img_awb", {{"awb", "man\"ual"}, {"r", 600}})).object();
    EXPECT_EQ(image.value("set_img_awb").toObject().value("awb").toString(), "man\"ual");
    EXPECT_EQ(image.value("set_img_awb").toObject().value("r").toInt(), 600);
}

TEST(NetCameraRequests, EachReplyShapeIsJudged)
{
    // The library's result and reply text, and what the caller is told. Only
    // an accepted reply hands out the object named like the command.
    struct Shape {
        int result;
        const char *text;
        NetReply::Status status;
        int code;
        bool unreachable;
    };
    // Read down the table: a top-level and an inner code both count, and any non-zero whole number
    // in either refuses with that number; a string holding a whole number counts as that number; a
    // code present but not a whole number refuses with -1; unreadable text fails with code 0; only
    // the library's timeout and failure results mark the device unreachable; a non-zero library
    // result with readable text is a refusal carrying that result as its code.
    const Shape shapes[] = {
        {0, R"({"cmd":"x","code":0,"x":{"code":0,"v":7}})", NetReply::Accepted, 0, false},
        {0, R"({"cmd":"x","x":{"v":7}})", NetReply::Accepted, 0, false},
        {0, R"({"cmd":"x","code":"0","x":{"v":7}})", NetReply::Accepted, 0, false},
        {0, R"({"cmd":"x","code":4099,"x":{"v":7}})", NetReply::Refused, 4099, false},
        {0, R"({"cmd":"x","code":0,"x":{"code":4100,"v":7}})", NetReply::Refused, 4100, false},
        {0, R"({"cmd":"x","x":{"code":"4101","v":7}})", NetReply::Refused, 4101, false},
        {0, R"({"cmd":"x","code":-3,"x":{"v":7}})", NetReply::Refused, -3, false},
        // A code that is there but reads as no whole number is no acceptance.
        {0, R"({"cmd":"x","code":"busy","x":{"v":7}})", NetReply::Refused, -1, false},
        {0, R"({"cmd":"x","code":"","x":{"v":7}})", NetReply::Refused, -1, false},
        {0, R"({"cmd":"x","code":true,"x":{"v":7}})", NetReply::Refused, -1, false},
        {0, R"({"cmd":"x","code":false,"x":{"v":7}})", NetReply::Refused, -1, false},
        {0, R"({"cmd":"x","code":null,"x":{"v":7}})", NetReply::Refused, -1, false},
        {0, R"({"cmd":"x","x":{"code":{},"v":7}})", NetReply::Refused, -1, false},
        {0, R"({"cmd":"x","x":{"code":[0],"v":7}})", NetReply::Refused, -1, false},
        {0, R"({"cmd":"x","code":0.5,"x":{"v":7}})", NetReply::Refused, -1, false},
        {0, R"({"cmd":"x","code":1e20,"x":{"v":7}})", NetReply::Refused, -1, false},
        // Nothing the program can read: the device was reached, though.
        {0, "not json", NetReply::Failed, 0, false},
        {0, "", NetReply::Failed, 0, false},
        {0, "[1,2]", NetReply::Failed, 0, false},
        {0, nullptr, NetReply::Failed, 0, false},
        // The library's own results.
        {TROVIX_TIMEOUT, nullptr, NetReply::TimedOut, TROVIX_TIMEOUT, true},
        {TROVIX_FAILED, nullptr, NetReply::Failed, TROVIX_FAILED, true},
        {TROVIX_DEVICE_CODE, R"({"cmd":"x","code":"busy","x":{"v":7}})", NetReply::Refused, TROVIX_DEVICE_CODE, false},
        {4102, R"({"cmd":"x","code":4102,"x":{"v":7}})", NetReply::Refused, 4102, false},
    };
    for (const Shape &shape : shapes) {
        // A null text is shown as "(no text)" because building a std::string from a null pointer
        // is undefined behaviour.
        SCOPED_TRACE(std::to_string(shape.result) + " " + (shape.text ? shape.text : "(no text)"));
        // The third argument names the command, so the member "x" of an accepted reply becomes the
        // body.
        const NetReply reply = netrequest::evaluate(shape.result, shape.text, "x");
        EXPECT_EQ(reply.status, shape.status);
        EXPECT_EQ(reply.code, shape.code);
        EXPECT_EQ(reply.ok(), shape.status == NetReply::Accepted);
        EXPECT_EQ(reply.unreachable(), shape.unreachable);
        // toInt(-1) gives -1 when "v" is absent, so this checks that the body is filled only for
        // accepted replies and stays empty for every other status.
        EXPECT_EQ(reply.body.value("v").toInt(-1), shape.status == NetReply::Accepted ? 7 : -1);
    }
    // Accepted without the command's object: nothing to read, no error.
    const NetReply bare = netrequest::evaluate(0, R"({"cmd":"x","code":0})", "x");
    EXPECT_TRUE(bare.ok());
    EXPECT_TRUE(bare.body.isEmpty());
}

TEST(NetCameraRequests, MembersAreReadOnlyWithTheirType)
{
    // One member per JSON type: whole number, fraction, numeric string, number beyond int,
    // boolean, and a nested path.
    const QJsonObject values =
        QJsonDocument::fromJson("{\"a\":7,\"b\":1.5,\"c\":\"7\",\"d\":1e20,\"e\":true,\"r\":{\"m\":{\"max\":9}}}")
            .object();
    int number = -1;
    // The name list is a path walked from the outer object inward, as the second call through "r",
    // "m", "max" shows.
    EXPECT_TRUE(netrequest::readInt(values, {"a"}, number));
    EXPECT_EQ(number, 7);
    EXPECT_TRUE(netrequest::readInt(values, {"r", "m", "max"}, number));
    EXPECT_EQ(number, 9);
    number = -1;
    // A fraction, a string, a number too large for int, a boolean and an absent member are all
    // rejected; no conversion between types is attempted.
    for (const char *name : {"b", "c", "d", "e", "missing"})
        EXPECT_FALSE(netrequest::readInt(values, {name}, number)) << name;
    // After five failed reads the output still holds -1, so a failed read never writes to its
    // output.
    EXPECT_EQ(number, -1);
    bool flag = false;
    // readBool refuses the number 7: a number is not taken for a boolean.
    EXPECT_FALSE(netrequest::readBool(values, {"a"}, flag));
    EXPECT_TRUE(netrequest::readBool(values, {"e"}, flag));
}

TEST(NetCameraRequests, OneSetOfCredentials)
{
    // Only the address comes from the caller; user, password and the port "80" come from the
    // helper, which later tests rely on when they log in by address alone.
    const CameraOpenSettings open = networkOpenSettings("10.253.0.1");
    EXPECT_TRUE(open.isNetwork);
    EXPECT_EQ(open.network.address, "10.253.0.1");
    EXPECT_EQ(open.network.user, NetCameraCredentials::user);
    EXPECT_EQ(open.network.password, NetCameraCredentials::password);
    EXPECT_EQ(open.network.port, "80");
}

// ---- login ----

TEST_F(NetCameraLogin, TakesTheModelAndKeysTheCameraByDevice)
{
    auto camera = loggedIn<E530NetCamera>("E530_IPC");
    EXPECT_NE(camera->loginId(), 0);
    EXPECT_EQ(camera->modelText(), "E530_IPC");
    // cameraName is the address the simulated camera listens on.
    EXPECT_EQ(camera->cameraName(), "127.0.0.1");
    // Without a serial number the address tells cameras of one model apart.
    EXPECT_EQ(camera->uniqueName(), "E530_IPC@127.0.0.1");
    // received() holds the raw request texts in arrival order, so entry 0 is the login itself and
    // carries the shared credentials.
    const QJsonObject login = QJsonDocument::fromJson(QByteArray::fromStdString(sim.received().at(0))).object();
    EXPECT_EQ(login.value("cmd").toString(), "login");
    EXPECT_EQ(login.value("login").toObject().value("username").toString(), "admin");
    EXPECT_EQ(login.value("login").toObject().value("passwd").toString(), "730418");
    // Straight after login the camera asks for "system", from which the model and the serial
    // number are taken.
    EXPECT_EQ(sim.commands().at(1), "system");

    // Once the device reports a serial number, the key switches from the address to the serial,
    // and a second login to the same device gets its own login id.
    sim.setGroup("system", R"({"sn": "SN-0042", "hw_ver": "HW-2", "sw_ver": "SW-3"})");
    auto second = loggedIn<E530NetCamera>("E530_IPC");
    EXPECT_EQ(second->uniqueName(), "E530_IPC@SN-0042");
    EXPECT_EQ(second->serialNumber(), "SN-0042");
    EXPECT_NE(second->loginId(), camera->loginId());
}

TEST_F(NetCameraLogin, RefusedLoginLeavesNoLogin)
{
    // refuse(4101) makes the simulator decline the login with that code.
    sim.setLoginReply(simcam::Reply::refuse(4101));
    E530NetCamera camera;
    EXPECT_FALSE(camera.login(settings()));
    EXPECT_EQ(camera.loginId(), 0);
    // With no login there is no key, so nothing can be stored in the database under this camera.
    EXPECT_TRUE(camera.uniqueName().isEmpty());
    CameraOpenSettings badPort = settings();
    badPort.network.port = QStringLiteral("http");
    // A port that is not a number fails the login as well, since no request text can be built for
    // it.
    EXPECT_FALSE(camera.login(badPort));
}

TEST_F(NetCameraLogin, CameraThatDoesNotTellItsModelIsLoggedOutAgain)
{
    // The queued reply to "system" carries no model, so the camera cannot tell what it is talking
    // to.
    sim.queueReply(simcam::Reply::answer(R"({"cmd":"system","system":{"sw_ver":"1"}})"));
    E530NetCamera camera;
    EXPECT_FALSE(camera.login(settings()));
    EXPECT_EQ(camera.loginId(), 0);
    // The session that was opened is closed again; waitFor lets the logout reach the simulator
    // after login has already returned false.
    EXPECT_TRUE(waitFor([&] { return sim.commands().back() == "logout"; }, 3000));
}

TEST_F(NetCameraLogin, ModelProbeLogsOutWhateverTheAnswer)
{
    sim.setModel("W640_IPC");
    // getCameraModel logs in, reads the model and logs out, even on success.
    EXPECT_EQ(getCameraModel(settings()), "W640_IPC");
    EXPECT_TRUE(waitFor([&] { return sim.commands().back() == "logout"; }, 3000));
    // A refused "system" request gives an empty model, and the session is still closed.
    sim.queueReply(simcam::Reply::refuse(4099));
    EXPECT_EQ(getCameraModel(settings()), "");
    EXPECT_TRUE(waitFor([&] { return sim.commands().back() == "logout"; }, 3000));
    // With the login itself refused there is no session, so no logout is awaited here.
    sim.setLoginReply(simcam::Reply::refuse(4101));
    EXPECT_EQ(getCameraModel(settings()), "");
}

TEST_F(NetCameraLogin, TwoCamerasOfOneModelKeepTheirOwnRows)
{
    // A row kept under the bare model text by an earlier version becomes the
    // starting row of each camera of that model.
    CameraRow old;
    // The contrast 77 marks this row, so a camera row copied from it can be recognised below.
    old.contrastValue = 77;
    old.resolution = old.pictureResolution = "1920x1080";
    // The row is stored under the bare model text, not under a model@serial key.
    ASSERT_TRUE(CameraDatabase::instance().insertRow("E530_IPC", old));

    sim.setGroup("system", R"({"sn": "SN-A"})");
    auto first = loggedIn<E530NetCamera>("E530_IPC");
    CameraParameters record;
    // The first query for a key creates that camera's row, starting from the row stored under its
    // model.
    first->queryParameters(record);
    sim.setGroup("system", R"({"sn": "SN-B"})");
    auto second = loggedIn<E530NetCamera>("E530_IPC");
    second->queryParameters(record);

    // Saving to the first camera's key changes only its row: SN-A gets 12 while SN-B keeps the 77
    // both were started from.
    ASSERT_TRUE(CameraDatabase::instance().saveCameraProperty(first->uniqueName(), "contrastValue", 12));
    CameraRow rowA, rowB;
    ASSERT_TRUE(CameraDatabase::instance().findRow("E530_IPC@SN-A", rowA));
    ASSERT_TRUE(CameraDatabase::instance().findRow("E530_IPC@SN-B", rowB));
    EXPECT_EQ(rowA.contrastValue, 12);
    EXPECT_EQ(rowB.contrastValue, 77);
}

TEST_F(NetCameraLogin, FirstSeenCameraGetsItsModelsDefaultRow)
{
    // No row exists for this model or this camera, so the first query falls back to the model's
    // built-in defaults.
    auto camera = loggedIn<W620NetCamera>("W620_IPC");
    CameraParameters record;
    EXPECT_TRUE(camera->queryParameters(record));
    CameraRow row;
    ASSERT_TRUE(CameraDatabase::instance().findRow("W620_IPC@127.0.0.1", row));
    // 60 fps and a red gain of 490 are the W620 defaults, written into the new row and handed back
    // in the record.
    EXPECT_EQ(row.fps, 60);
    EXPECT_EQ(row.whiteBalanceR, 490);
    EXPECT_EQ(record.fps, 60);
    EXPECT_EQ(record.resolution.text, "1920x1080");
}

// ---- refresh ----

TEST_F(NetCameraRefresh, ReadsEveryValueTheDeviceHolds)
{
    // setGroup fixes what the simulated device answers for that group of values until it is set
    // again.
    sim.setGroup("system", R"({"hw_ver": "HW-9", "sw_ver": "SW-8"})");
    // The ranges travel with the values, so the refresh must take minimum and maximum from the
    // reply rather than keep its own.
    sim.setGroup("meexposure", R"({"expo_type": 1, "shuttertime": 333, "a_gain": 12,
                                   "range": {"shuttertime": {"min": 2, "max": 900}, "a_gain": {"min": 0, "max": 64}}})");
    sim.setGroup("image", R"({"focus_mode": 0, "focus_value": 100, "bright": 40, "contrast": 61, "saturation": 0,
                              "hue": 44, "sharpness": 9, "ezoom_value": 3})");
    sim.setGroup("roi", R"({"roi": true, "roi_x": 3, "roi_y": 4})");
    sim.setGroup("awb", R"({"awb": "manual"})");
    sim.setGroup("awb_gains", R"({"r": 600, "gb": 250, "b": 400})");
    sim.setGroup("mirror_flip", R"({"mirror": true, "flip": false})");
    sim.setGroup("gamma", R"({"level": 4})");
    sim.setGroup("gamma_range", R"({"range": {"level": {"min": 1, "max": 9}}})");
    sim.setGroup("demist", R"({"demist": true})");
    sim.setGroup("flick", R"({"flick": true})");
    sim.setGroup("mode", R"({"mode": 1})");
    auto camera = loggedIn<NetCamera>("E530_IPC");
    CameraParameters out;
    // A compensation of 56 is placed in the record beforehand to show it survives a refresh made
    // in manual exposure.
    out.exposureCompensation.value = 56;
    // mark() notes how many requests the simulator has seen, so commandsSince counts only the
    // refresh.
    const size_t from = mark();
    ASSERT_TRUE(camera->queryParameters(out));

    // Hardware and software versions come from "system"; the third part of the name comes from
    // none of the groups set here.
    EXPECT_EQ(camera->displayName(), "HW-9 SW-8 5.1.0");
    EXPECT_EQ(out.exposureMode, ExposureManual);
    EXPECT_EQ(out.exposureTime.value, 333);
    EXPECT_EQ(out.exposureTime.minimum, 2);
    EXPECT_EQ(out.exposureTime.maximum, 900);
    EXPECT_EQ(out.exposureGain.value, 12);
    EXPECT_EQ(out.exposureGain.maximum, 64);
    EXPECT_EQ(out.focusMode, FocusAuto);
    // The device and the user count focus on different scales; in these tests the user's value is
    // the device's plus 25, as 100 becoming 125 here and 140 becoming 165 below show.
    EXPECT_EQ(out.focus.value, 125);  // the device's 100 in the user's scale
    EXPECT_EQ(out.focus.maximum, 400);
    EXPECT_TRUE(out.focusRegionEnabled);
    EXPECT_EQ(out.focusRegionX, 3);
    EXPECT_EQ(out.focusRegionY, 4);
    EXPECT_EQ(out.zoom.value, 3);
    EXPECT_EQ(out.exposureCompensation.value, 56);  // manual exposure: the stored value stays
    // The compensation maximum of 255 is fixed by the camera, since no group set here names it.
    EXPECT_EQ(out.exposureCompensation.maximum, 255);
    EXPECT_EQ(out.contrast.value, 61);
    EXPECT_EQ(out.saturation.value, 0);
    // A saturation of 0 from the device is read as monochrome being on.
    EXPECT_TRUE(out.monochromeOn);
    EXPECT_EQ(out.hue.value, 44);
    EXPECT_EQ(out.sharpness.value, 9);
    EXPECT_EQ(out.whiteBalanceMode, WbManual);
    EXPECT_EQ(out.whiteBalanceRed.value, 600);
    EXPECT_EQ(out.whiteBalanceGreen.value, 250);
    EXPECT_EQ(out.whiteBalanceBlue.value, 400);
    // 4095 is the camera's own limit for the gains; awb_gains sends no range.
    EXPECT_EQ(out.whiteBalanceBlue.maximum, 4095);
    EXPECT_TRUE(out.mirror);
    EXPECT_FALSE(out.flip);
    EXPECT_EQ(out.gamma.value, 4);
    EXPECT_EQ(out.gamma.maximum, 9);
    EXPECT_TRUE(out.defogOn);
    EXPECT_TRUE(out.flickerOn);
    // The device's mode 1 is read as DisplayMetallography.
    EXPECT_EQ(out.displayMode, DisplayMetallography);

    // What a plain network camera offers.
    EXPECT_TRUE(out.focus.supported && out.focusSlider && out.exposureSupported && out.whiteBalanceSupported);
    // These flags describe the plain network camera; model classes may offer more.
    EXPECT_TRUE(out.resolutionSelectable && out.frameRateSelectable && out.extraControlB);
    EXPECT_FALSE(out.zoom.supported || out.gamma.supported || out.defogSupported || out.streamFormatSelectable);
    EXPECT_EQ(out.streamFormats, QList<int>{StreamMjpeg});

    // get_image names the login as "idx"; the others the stream index 0.
    EXPECT_EQ(intAt(lastArgs("get_image"), "idx"), camera->loginId());
    EXPECT_EQ(intAt(lastArgs("img_roi"), "idx"), 0);
    EXPECT_EQ(intAt(lastArgs("img_mode"), "idx"), 0);
    // A full refresh is exactly twelve requests; adding or dropping a read changes this count.
    EXPECT_EQ(commandsSince(from).size(), 12u);
}

TEST_F(NetCameraRefresh, MissingOrRefusedValuesLeaveTheStoredOnes)
{
    auto camera = loggedIn<NetCamera>("E530_IPC");
    // Queued replies answer the next requests in order: "system" gets an empty answer, the
    // exposure request an empty object, and the first image request a refusal.
    sim.queueReply(simcam::Reply::answer());                                         // system
    sim.queueReply(simcam::Reply::answer(R"({"cmd":"img_meexposure","code":0})"));  // nothing in it
    sim.queueReply(simcam::Reply::refuse(4099));                                     // get_image
    CameraParameters out;
    out.contrast.value = 33;
    out.focus.value = 210;
    out.exposureMode = ExposureManual;
    // The refresh reports failure because one request was refused, yet it goes on with the rest.
    EXPECT_FALSE(camera->refreshFromDevice(out));
    EXPECT_EQ(out.contrast.value, 33);
    EXPECT_EQ(out.focus.value, 210);
    EXPECT_EQ(out.exposureMode, ExposureManual);
    // 628 comes from the simulator's own white-balance gains, so the requests after the refusal
    // were still made and read.
    EXPECT_EQ(out.whiteBalanceRed.value, 628);  // later requests were still answered
}

// ---- controls ----

TEST_F(NetCameraControls, ExposureRequestsAndTheirRules)
{
    auto camera = ready<E530NetCamera>("E530_IPC");
    LogCatcher log;
    // Gain is refused locally while exposure is automatic; only the log says why.
    camera->onSetExpGainValue(20);
    EXPECT_TRUE(log.contains("Exposure gain can only be modified in manual mode!"));
    camera->onSetExpMode(ExposureManual);
    // The device writes manual exposure as expo_type 1.
    EXPECT_EQ(intAt(group("meexposure"), "expo_type"), 1);
    // The mode goes with the time and gain the camera holds.
    EXPECT_EQ(intAt(lastArgs("set_img_meexposure"), "shuttertime"), 150);
    EXPECT_EQ(intAt(lastArgs("set_img_meexposure"), "a_gain"), 0);
    camera->onSetExpGainValue(20);
    EXPECT_EQ(intAt(lastArgs("set_img_meexposure"), "a_gain"), 20);
    camera->onSetExpTime(200);
    // Setting the time resends the gain of 20 set just before, so neither setter can overwrite the
    // other's value.
    EXPECT_EQ(intAt(group("meexposure"), "shuttertime"), 200);
    EXPECT_EQ(intAt(group("meexposure"), "a_gain"), 20);
    // Compensation is refused while exposure is manual.
    camera->onSetExpCompValue(70);
    EXPECT_TRUE(log.contains("Bright can only be modified in auto mode!"));

    camera->onSetExpMode(ExposureAuto);
    EXPECT_EQ(intAt(group("meexposure"), "expo_type"), 0);
    camera->onSetExpCompValue(70);
    // Compensation travels as "bright" in the image group.
    EXPECT_EQ(intAt(group("image"), "bright"), 70);
    const size_t from = mark();
    // An unchanged value sends nothing, and an exposure mode outside the known ones is dropped
    // before any request.
    camera->onSetExpCompValue(70);                 // unchanged
    camera->onSetExpMode(ExposureMode(3));         // no such mode
    EXPECT_TRUE(commandsSince(from).empty());

    QSignalSpy mode(camera.get(), &BaseCamera::sendExpMode);
    QSignalSpy compensation(camera.get(), &BaseCamera::sendExpCompValue);
    QSignalSpy gain(camera.get(), &BaseCamera::sendExpGainValue);
    QSignalSpy time(camera.get(), &BaseCamera::sendExpTime);
    // The compensation getter reads the "exposure" group, not the image's "bright", so 66 rather
    // than the 70 sent above is reported.
    sim.setGroup("exposure", R"({"compensation": 66})");
    camera->onGetExpMode();
    camera->onGetExpCompValue();
    camera->onGetExpGainValue();
    camera->onGetExpTime();
    EXPECT_EQ(compensation.at(0).at(0).toInt(), 66);
    // Gain and time are reported as set earlier in this test.
    EXPECT_EQ(gain.at(0).at(0).toInt(), 20);
    EXPECT_EQ(time.at(0).at(0).toInt(), 200);

    // The device's exposure types: 0 auto, 1 manual; the refresh takes any
    // other for manual, the getter tells nothing of it.
    for (const auto &[type, told, refreshed] : {std::tuple{0, 1, ExposureAuto}, std::tuple{1, 2, ExposureManual},
                                                std::tuple{2, 0, ExposureManual}}) {
        SCOPED_TRACE(type);
        sim.setGroup("meexposure", "{\"expo_type\": " + std::to_string(type) + "}");
        mode.clear();
        camera->onGetExpMode();
        ASSERT_EQ(mode.count(), told ? 1 : 0);
        if (told) {
            EXPECT_EQ(mode.at(0).at(0).value<ExposureMode>(), ExposureMode(told));
        }
        CameraParameters out;
        // Starting from 0 shows the refresh wrote the mode rather than leaving an earlier value in
        // place.
        out.exposureMode = 0;
        camera->refreshFromDevice(out);
        EXPECT_EQ(out.exposureMode, refreshed);
    }
}

TEST_F(NetCameraControls, WhiteBalanceStartsManualFromTheCamerasGains)
{
    // These are the gains the camera holds while balancing automatically.
    sim.setGroup("awb_gains", R"({"r": 611, "gb": 244, "b": 433})");
    auto camera = ready<NetCamera>("E530_IPC");
    LogCatcher log;
    // Gains are refused locally while white balance is automatic.
    camera->onSetWbRedValue(300);
    EXPECT_TRUE(log.contains("Red can only be modified in manual mode!"));
    QSignalSpy red(camera.get(), &BaseCamera::sendWbRedValue);
    // Switching to manual sends the gains the camera holds and tells the panel the red gain once,
    // so the sliders start where the camera stood.
    camera->onSetWbMode(WbManual);
    ASSERT_EQ(red.count(), 1);
    EXPECT_EQ(red.at(0).at(0).toInt(), 611);
    const QJsonObject awb = lastArgs("set_img_awb");
    EXPECT_EQ(awb.value("awb").toString(), "manual");
    EXPECT_EQ(intAt(awb, "r"), 611);
    EXPECT_EQ(intAt(awb, "gb"), 244);
    // Green travels twice, as "gb" and "gr", always with the same value.
    EXPECT_EQ(intAt(awb, "gr"), 244);
    EXPECT_EQ(intAt(awb, "b"), 433);

    // In manual mode each gain setter lands in the device's awb_gains group.
    camera->onSetWbRedValue(700);
    camera->onSetWbGreenValue(260);
    camera->onSetWbBlueValue(500);
    EXPECT_EQ(intAt(group("awb_gains"), "r"), 700);
    EXPECT_EQ(intAt(group("awb_gains"), "gb"), 260);
    EXPECT_EQ(intAt(group("awb_gains"), "b"), 500);

    QSignalSpy redRead(camera.get(), &BaseCamera::sendWbRedValue);
    QSignalSpy green(camera.get(), &BaseCamera::sendWbGreenValue);
    QSignalSpy blue(camera.get(), &BaseCamera::sendWbBlueValue);
    camera->onGetWbRedValue();
    camera->onGetWbGreenValue();
    camera->onGetWbBlueValue();
    // value(0) yields an empty QVariant instead of an out-of-range access when a spy caught
    // nothing, so a missing signal fails the check rather than crashing.
    EXPECT_EQ(redRead.value(0).value(0).toInt(), 700);
    EXPECT_EQ(green.value(0).value(0).toInt(), 260);
    EXPECT_EQ(blue.value(0).value(0).toInt(), 500);

    camera->onSetWbMode(WbAuto);
    EXPECT_EQ(group("awb").value("awb").toString(), "auto");
    // Only "auto" and "manual", as written, mean a mode.
    QSignalSpy mode(camera.get(), &BaseCamera::sendWbMode);
    // Each pair holds the device's text and the WbMode emitted and recorded, 0 meaning neither;
    // "Auto" and "" do not match, so case matters.
    for (const auto &[text, told] : {std::pair{"manual", 2}, std::pair{"auto", 1}, std::pair{"Auto", 0},
                                     std::pair{"", 0}}) {
        SCOPED_TRACE(text);
        sim.setGroup("awb", std::string(R"({"awb": ")") + text + "\"}");
        mode.clear();
        camera->onGetWbMode();
        ASSERT_EQ(mode.count(), told ? 1 : 0);
        if (told) {
            EXPECT_EQ(mode.at(0).at(0).value<WbMode>(), WbMode(told));
        }
        CameraParameters out;
        // Starting from 0 shows the refresh leaves the mode untouched for an unknown text.
        out.whiteBalanceMode = 0;
        camera->refreshFromDevice(out);
        EXPECT_EQ(out.whiteBalanceMode, told);
    }
}

TEST_F(NetCameraControls, OnceWhiteBalanceKeepsTheGainsTheCameraFoundInAuto)
{
    sim.setGroup("awb_gains", R"({"r": 611, "gb": 244, "b": 433})");
    auto camera = ready<NetCamera>("E530_IPC");
    camera->onSetWbMode(WbManual);
    // In auto mode the camera settles on gains of its own, while the one-shot
    // white balance waits.
    QTimer settle;
    // The timer runs only while waitFor turns the event loop; once the device has been put into
    // automatic balance it moves the gains to 702/250/380 and stops.
    QObject::connect(&settle, &QTimer::timeout, [&] {
        if (group("awb").value("awb").toString() != "auto")
            return;
        sim.setGroup("awb_gains", R"({"r": 702, "gb": 250, "b": 380})");
        settle.stop();
    });
    settle.start(5);
    QSignalSpy red(camera.get(), &BaseCamera::sendWbRedValue);
    QSignalSpy blue(camera.get(), &BaseCamera::sendWbBlueValue);
    const size_t from = mark();
    // The one-shot first switches to automatic balance, later reads the gains the camera found,
    // then sends manual mode with them.
    camera->onSetWhiteBalanceOnce();
    // Back at once, with manual mode still to come: the slot waits in no
    // event loop of its own.
    EXPECT_TRUE(camera->isContinuing());
    ASSERT_TRUE(waitFor([&] { return !camera->isContinuing(); }));
    // Exactly three requests: automatic mode, the gain read, manual mode.
    EXPECT_EQ(commandsSince(from), (std::vector<std::string>{"set_img_awb", "info_img_awb", "set_img_awb"}));
    const QJsonObject awb = lastArgs("set_img_awb");
    EXPECT_EQ(awb.value("awb").toString(), "manual");
    EXPECT_EQ(intAt(awb, "r"), 702);
    EXPECT_EQ(intAt(awb, "b"), 380);
    // The panel learns the new gains once, when manual mode is taken.
    ASSERT_EQ(red.count(), 1);
    EXPECT_EQ(red.at(0).at(0).toInt(), 702);
    EXPECT_EQ(blue.at(0).at(0).toInt(), 380);
    EXPECT_EQ(camera->parameters().whiteBalanceMode, WbManual);

    // A white-balance choice made while a one-shot waits supersedes its
    // manual half: auto stays auto; a gain ends the automatic phase at once
    // and is kept in manual mode.
    camera->onSetWhiteBalanceOnce();
    // Choosing automatic while the one-shot waits means no manual request follows.
    camera->onSetWbMode(WbAuto);
    ASSERT_TRUE(waitFor([&] { return !camera->isContinuing(); }));
    EXPECT_EQ(group("awb").value("awb").toString(), "auto");
    EXPECT_EQ(camera->parameters().whiteBalanceMode, WbAuto);
    camera->onSetWhiteBalanceOnce();
    // A gain ends the wait at once and is itself sent in manual mode.
    camera->onSetWbRedValue(650);
    ASSERT_TRUE(waitFor([&] { return !camera->isContinuing(); }));
    EXPECT_EQ(lastArgs("set_img_awb").value("awb").toString(), "manual");
    EXPECT_EQ(intAt(lastArgs("set_img_awb"), "r"), 650);
    EXPECT_EQ(camera->parameters().whiteBalanceMode, WbManual);
    EXPECT_EQ(camera->parameters().whiteBalanceRed.value, 650);

    // A second one-shot 0.7 s into the first one's second gets a full second
    // of its own (its timer may fire up to 5 % early).
    camera->onSetWhiteBalanceOnce();
    // Sleeping blocks this thread's event loop, so no timer of the first one-shot can fire
    // meanwhile.
    QThread::msleep(700);
    // The second call restarts the wait instead of keeping the first one's remaining 0.3 s.
    camera->onSetWhiteBalanceOnce();
    QElapsedTimer second;
    second.start();
    ASSERT_TRUE(waitFor([&] { return group("awb").value("awb").toString() == "manual"; }));
    // 900 ms stays below the 950 ms that a one-second timer firing 5 % early would give; if the
    // first one's timer were kept, manual mode would arrive after about 300 ms.
    EXPECT_GE(second.elapsed(), 900);
}

TEST_F(NetCameraControls, PictureRequestsCarryTheWholeImageRecord)
{
    auto camera = ready<NetCamera>("E530_IPC");
    camera->onSetContrastValue(61);
    camera->onSetHueValue(45);
    camera->onSetSaturationValue(90);
    camera->onSetSharpnessValue(11);
    // Every picture setter sends the whole image record, so the last set_image holds all four
    // values just set.
    const QJsonObject image = lastArgs("set_image");
    EXPECT_EQ(intAt(image, "contrast"), 61);
    EXPECT_EQ(intAt(image, "hue"), 45);
    EXPECT_EQ(intAt(image, "saturation"), 90);
    EXPECT_EQ(intAt(image, "sharpness"), 11);
    // "bright" carries the compensation the camera holds, though no compensation setter ran here.
    EXPECT_EQ(intAt(image, "bright"), 56);
    // The focus position goes back as the device holds it.
    EXPECT_EQ(intAt(image, "focus_mode"), 1);
    EXPECT_EQ(intAt(image, "focus_value"), 175);
    EXPECT_EQ(intAt(group("image"), "focus_value"), 175);

    // onSetFilckStatus is the slot's name as declared.
    camera->onSetFilckStatus(true);
    EXPECT_TRUE(group("flick").value("flick").toBool());
    camera->onSetGammaValue(7);
    EXPECT_EQ(intAt(group("gamma"), "level"), 7);

    // Monochrome keeps the saturation it replaced.
    camera->onSetMonoChromeStatus(true);
    EXPECT_EQ(intAt(group("image"), "saturation"), 0);
    // Turning monochrome on a second time sends nothing.
    size_t from = mark();
    camera->onSetMonoChromeStatus(true);
    EXPECT_TRUE(commandsSince(from).empty());
    QSignalSpy saturation(camera.get(), &BaseCamera::sendSaturationValue);
    // Turning it off sends the saturation of 90 it replaced and tells the panel.
    camera->onSetMonoChromeStatus(false);
    EXPECT_EQ(intAt(group("image"), "saturation"), 90);
    EXPECT_EQ(saturation.at(0).at(0).toInt(), 90);

    QSignalSpy contrast(camera.get(), &BaseCamera::sendContrastValue);
    QSignalSpy gamma(camera.get(), &BaseCamera::sendGammaValue);
    QSignalSpy mono(camera.get(), &BaseCamera::sendMonoChromeStatus);
    QSignalSpy flick(camera.get(), &BaseCamera::sendFlickStatus);
    // The getter reads the device's contrast and also stores it in the record, as the check on
    // parameters() shows.
    sim.setGroup("image", R"({"contrast": 48})");
    camera->onGetContrastValue();
    camera->onGetGammaValue();
    camera->onGetMonoChromeStatus();
    camera->onGetFlickStatus();
    EXPECT_EQ(contrast.at(0).at(0).toInt(), 48);
    EXPECT_EQ(camera->parameters().contrast.value, 48);
    // Gamma, monochrome and flicker are reported from the values set earlier in this test.
    EXPECT_EQ(gamma.at(0).at(0).toInt(), 7);
    EXPECT_FALSE(mono.at(0).at(0).toBool());
    EXPECT_TRUE(flick.at(0).at(0).toBool());

    // Unchanged values send nothing; the plain camera has no zoom or defog.
    from = mark();
    camera->onSetContrastValue(48);
    camera->onSetFilckStatus(true);
    camera->onSetZoomValue(3);
    camera->onSetDefogStatus(true);
    EXPECT_TRUE(commandsSince(from).empty());
}

TEST_F(NetCameraControls, MirrorAndFlipEachTravelInTheirOwnMember)
{
    auto camera = ready<NetCamera>("E530_IPC");
    // Each setter in each direction, with the other one on and off.
    struct Step {
        bool mirrorSetter;
        bool on;
        bool mirror, flip;  // the camera afterwards
    };
    // Each row is the setter used, its argument, and the camera's mirror and flip afterwards; the
    // member not being set keeps its value in every row.
    const Step steps[] = {
        {true, true, true, false},   {false, true, true, true},   {true, false, false, true},
        {false, false, false, false}, {false, true, false, true},  {true, true, true, true},
        {false, false, true, false},  {true, false, false, false},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(std::string(step.mirrorSetter ? "mirror " : "flip ") + (step.on ? "on" : "off"));
        if (step.mirrorSetter)
            camera->onSetMirrorStatus(step.on);
        else
            camera->onSetFlipStatus(step.on);
        // Both members go out in every set_img_mirror_flip request, so each setter has to resend
        // the other's value.
        const QJsonObject sent = lastArgs("set_img_mirror_flip");
        EXPECT_EQ(sent.value("mirror"), QJsonValue(step.mirror));
        EXPECT_EQ(sent.value("flip"), QJsonValue(step.flip));
        EXPECT_EQ(camera->parameters().mirror, step.mirror);
        EXPECT_EQ(camera->parameters().flip, step.flip);
    }

    QSignalSpy mirror(camera.get(), &BaseCamera::sendMirrorStatus);
    QSignalSpy flip(camera.get(), &BaseCamera::sendFlipStatus);
    for (const auto &[mirrorOn, flipOn] : {std::pair{true, false}, std::pair{false, true}}) {
        // Built with QJsonDocument so the booleans are JSON true and false, not text.
        sim.setGroup("mirror_flip", QJsonDocument(QJsonObject{{"mirror", mirrorOn}, {"flip", flipOn}})
                                        .toJson(QJsonDocument::Compact)
                                        .toStdString());
        mirror.clear();
        flip.clear();
        camera->onGetMirrorStatus();
        camera->onGetFlipStatus();
        EXPECT_EQ(mirror.value(0).value(0), QVariant(mirrorOn));
        EXPECT_EQ(flip.value(0).value(0), QVariant(flipOn));
        CameraParameters out;
        // A fresh record shows the refresh fills mirror and flip itself.
        camera->refreshFromDevice(out);
        EXPECT_EQ(out.mirror, mirrorOn);
        EXPECT_EQ(out.flip, flipOn);
    }
}

TEST_F(NetCameraControls, RangeEndsReachTheDeviceAsTheyAre)
{
    auto camera = ready<NetCamera>("E530_IPC");
    NetCamera &c = *camera;
    const auto manualExposure = [&] { c.onSetExpMode(ExposureManual); };
    const auto autoExposure = [&] { c.onSetExpMode(ExposureAuto); };
    const auto manualBalance = [&] { c.onSetWbMode(WbManual); };
    struct Control {
        const char *name;
        // A pointer to member lets one loop reach each control's range in the record.
        ControlRange CameraParameters::*range;
        int minimum, maximum;  // as the panel is told after the refresh
        // Puts the camera in the mode the setter requires; empty where no mode is needed.
        std::function<void()> prepare;
        // The setter slot, called through a member-function pointer.
        void (NetCamera::*set)(int);
        const char *cmd;
        std::vector<const char *> members;  // where the value goes on the wire
    };
    // Exposure time, gain and gamma ranges are the simulated device's.
    const Control controls[] = {
        {"contrast", &CameraParameters::contrast, 0, 100, {}, &NetCamera::onSetContrastValue, "set_image",
         {"contrast"}},
        {"hue", &CameraParameters::hue, 0, 100, {}, &NetCamera::onSetHueValue, "set_image", {"hue"}},
        {"saturation", &CameraParameters::saturation, 0, 255, {}, &NetCamera::onSetSaturationValue, "set_image",
         {"saturation"}},
        {"sharpness", &CameraParameters::sharpness, 0, 15, {}, &NetCamera::onSetSharpnessValue, "set_image",
         {"sharpness"}},
        {"compensation", &CameraParameters::exposureCompensation, 0, 255, autoExposure, &NetCamera::onSetExpCompValue,
         "set_image", {"bright"}},
        {"time", &CameraParameters::exposureTime, 1, 1000, manualExposure, &NetCamera::onSetExpTime,
         "set_img_meexposure", {"shuttertime"}},
        {"gain", &CameraParameters::exposureGain, 0, 100, manualExposure, &NetCamera::onSetExpGainValue,
         "set_img_meexposure", {"a_gain"}},
        {"red", &CameraParameters::whiteBalanceRed, 1, 4095, manualBalance, &NetCamera::onSetWbRedValue, "set_img_awb",
         {"r"}},
        {"green", &CameraParameters::whiteBalanceGreen, 1, 4095, manualBalance, &NetCamera::onSetWbGreenValue,
         "set_img_awb", {"gb", "gr"}},
        {"blue", &CameraParameters::whiteBalanceBlue, 1, 4095, manualBalance, &NetCamera::onSetWbBlueValue,
         "set_img_awb", {"b"}},
        {"gamma", &CameraParameters::gamma, 0, 10, {}, &NetCamera::onSetGammaValue, "set_img_hdr_gamma", {"level"}},
    };
    for (const Control &control : controls) {
        SCOPED_TRACE(control.name);
        // Each range is checked as the camera holds it before any value is sent.
        EXPECT_EQ((c.parameters().*control.range).minimum, control.minimum);
        EXPECT_EQ((c.parameters().*control.range).maximum, control.maximum);
        if (control.prepare)
            control.prepare();
        // Maximum first, then minimum, so the second value always differs from the first and the
        // rule that an unchanged value sends nothing cannot hide a request.
        for (const int end : {control.maximum, control.minimum}) {
            const size_t from = mark();
            (c.*control.set)(end);
            EXPECT_FALSE(commandsSince(from).empty()) << end;
            // Each end reaches every wire member unclipped; green is checked in both "gb" and
            // "gr".
            for (const char *member : control.members)
                EXPECT_EQ(intAt(lastArgs(control.cmd), member), end) << member;
            // The record takes the end value only after the request was accepted.
            EXPECT_EQ((c.parameters().*control.range).value, end);
        }
    }
    // Focus: 1 to 400 in the user's scale; the plain camera has no focus slots.
    EXPECT_EQ(c.parameters().focus.minimum, 1);
    EXPECT_EQ(c.parameters().focus.maximum, 400);
}

TEST_F(NetCameraControls, OnceFocusBecomesManualWhereTheCameraFocused)
{
    auto camera = ready<NetCamera>("E530_IPC");
    CameraParameters record = camera->parameters();
    record.focusMode = FocusOnce;
    // setParameters puts the camera in one-shot focus without sending anything.
    camera->setParameters(record);
    sim.setGroup("image", R"({"focus_value": 140})");
    const size_t from = mark();
    camera->onSetContrastValue(70);
    // Before sending the image record the camera asks where it has focused, so the focus position
    // it sends is current.
    EXPECT_EQ(commandsSince(from), (std::vector<std::string>{"get_image", "set_image"}));
    EXPECT_EQ(intAt(lastArgs("set_image"), "focus_mode"), 1);
    EXPECT_EQ(intAt(lastArgs("set_image"), "focus_value"), 140);
    EXPECT_EQ(camera->parameters().focusMode, FocusManual);
    // One-shot turns into manual at the device's 140, recorded as 165 in the user's scale.
    EXPECT_EQ(camera->parameters().focus.value, 165);
}

TEST_F(NetCameraControls, IpConfigurationIsSentOnceAndOnlyWhenUsable)
{
    auto camera = ready<NetCamera>("E530_IPC");
    QSignalSpy info(camera.get(), &BaseCamera::sendIpInfo);
    camera->onGetIpInfo();
    ASSERT_EQ(info.count(), 1);
    EXPECT_EQ(info.at(0).at(0).value<IpInfo>().ip, "10.253.0.1");

    IpInfo fixed;
    fixed.ip = "10.253.0.9";
    fixed.netmask = "255.255.255.0";
    fixed.gateway = "10.253.0.254";
    camera->onSetIp(fixed);
    EXPECT_EQ(group("ipv4").value("ip").toString(), "10.253.0.9");
    size_t from = mark();
    // The same configuration again sends nothing.
    camera->onSetIp(fixed);
    EXPECT_TRUE(commandsSince(from).empty());

    IpInfo broken = fixed;
    // An octet of 300 is no address, and an address carrying a quote and extra members is no
    // dotted address either; neither sends anything.
    broken.ip = "10.253.0.300";
    camera->onSetIp(broken);
    broken.ip = "10.253.0.10\",\"dhcp\":true";
    camera->onSetIp(broken);
    EXPECT_TRUE(commandsSince(from).empty());

    IpInfo dhcp;
    // With DHCP chosen no address is needed, and the request goes out.
    dhcp.dhcp = true;
    camera->onSetIp(dhcp);
    EXPECT_TRUE(group("ipv4").value("dhcp").toBool());
}

TEST_F(NetCameraControls, UpgradeSendsTheFileAndReportsItsProgress)
{
    auto camera = ready<W710NetCamera>("W710_IPC");
    QTemporaryDir folder;
    const QString path = folder.path() + "/update_w710_v2.qpk";
    // An odd size and a byte pattern that depends on position make any lost, repeated or reordered
    // byte show in the comparison below.
    QByteArray firmware(100 * 1024 + 17, '\0');
    for (int i = 0; i < firmware.size(); ++i)
        firmware[i] = char(i * 7 + i / 251);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(firmware);
    file.close();
    // The direct call takes a null progress callback and reports success once the file was sent.
    EXPECT_TRUE(camera->upgradeFirmware(path, nullptr));

    QSignalSpy status(camera.get(), &BaseCamera::sendUpgradeStatus);
    // The slot reports nothing on acceptance; progress is only learned by asking.
    camera->onUpgrade(path);
    EXPECT_EQ(status.count(), 0);  // accepted: progress comes by asking
    ASSERT_TRUE(waitFor(
        [&] {
            // Each poll asks for the status, so the loop ends on the first "done" report; 20 s
            // leaves room for the whole transfer.
            camera->onGetUpgradeStatus();
            return !status.isEmpty() && status.last().at(0).toString() == "done";
        },
        20000));
    EXPECT_EQ(status.last().at(1).toDouble(), 100.0);
    EXPECT_EQ(QByteArray::fromStdString(sim.upgradeData()), firmware);

    // A file the library cannot send is reported at once.
    camera->onUpgrade(folder.path() + "/update_w710_missing.qpk");
    EXPECT_EQ(status.last().at(0).toString(), "");
    EXPECT_EQ(status.last().at(1).toDouble(), -1.0);
}

TEST_F(NetCameraControls, UnsupportedSlotsSendNothing)
{
    auto camera = ready<NetCamera>("E530_IPC");
    LogCatcher log;
    const size_t from = mark();
    // Focus, motor, display mode and saving the configuration are not offered by the plain network
    // camera, so none of these slots sends anything.
    camera->onSetFocusMode(FocusManual);
    camera->onSetFocusValue(100);
    camera->onGetFocusValue();
    camera->onSetFocusRegion(1, 1);
    camera->onSetMotorCenter();
    camera->onSetCameraDisplayMode(DisplayMetallography);
    camera->onSaveCameraConfig();
    EXPECT_TRUE(commandsSince(from).empty());
    EXPECT_TRUE(log.contains("Current camera does not support to set focus mode!"));
    EXPECT_TRUE(log.contains("NetCamera does not support save camera config!"));
}

// ---- refused and unanswered requests ----

TEST_F(NetCameraFailures, OnlyAnAcceptedReplyChangesTheRecordOrReachesThePanel)
{
    auto camera = ready<NetCamera>("E530_IPC");
    QSignalSpy hue(camera.get(), &BaseCamera::sendHueValue);
    // "code" at the top of a reply and inside the command's object (null:
    // left out), as devices write them.
    struct Shape {
        const char *top;
        const char *inner;
        bool accepted;
    };
    const Shape shapes[] = {
        {"0", "0", true},
        {nullptr, nullptr, true},
        {"\"0\"", nullptr, true},
        {"4099", nullptr, false},
        {"0", "4100", false},
        {nullptr, "\"4101\"", false},
        {"\"busy\"", nullptr, false},
        {nullptr, "\"\"", false},
        {"true", nullptr, false},
        {"null", nullptr, false},
        {nullptr, "{}", false},
        {"0.5", nullptr, false},
    };
    // Builds the reply {"cmd":cmd, optional top code, cmd:{optional inner code, optional member}}
    // for a shape, so each code placement is tried on a setter and on a getter.
    const auto reply = [](const QString &cmd, const Shape &shape, const QString &member) {
        QStringList inner;
        if (shape.inner)
            inner << QStringLiteral("\"code\":") + shape.inner;
        if (!member.isEmpty())
            inner << member;
        QString text = "{\"cmd\":\"" + cmd + "\",";
        if (shape.top)
            text += QStringLiteral("\"code\":") + shape.top + ",";
        return (text + "\"" + cmd + "\":{" + inner.join(',') + "}}").toStdString();
    };
    // The expected contrast moves only when a reply is accepted.
    int contrast = camera->parameters().contrast.value;
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(reply("x", shape, {}));
        sim.queueReply(simcam::Reply::answer(reply("set_image", shape, {})));
        // Asking for one more than the expected value makes every attempt a change, so the
        // unchanged-value rule never suppresses a request.
        camera->onSetContrastValue(contrast + 1);
        if (shape.accepted)
            ++contrast;
        EXPECT_EQ(camera->parameters().contrast.value, contrast);

        hue.clear();
        // The getter's reply carries hue 77, which reaches the panel only when accepted.
        sim.queueReply(simcam::Reply::answer(reply("get_image", shape, "\"hue\":77")));
        camera->onGetHueValue();
        ASSERT_EQ(hue.count(), shape.accepted ? 1 : 0);
        if (shape.accepted) {
            EXPECT_EQ(hue.at(0).at(0).toInt(), 77);
        }
    }

    // Accepted, but without the value or with one of another type.
    hue.clear();
    // Three accepted replies in turn: only a code, the hue as a string, no command object; none
    // yields a hue.
    sim.queueReply(simcam::Reply::answer(R"({"cmd":"get_image","code":0,"get_image":{"code":0}})"));
    sim.queueReply(simcam::Reply::answer(R"({"cmd":"get_image","code":0,"get_image":{"hue":"77"}})"));
    sim.queueReply(simcam::Reply::answer(R"({"cmd":"get_image","code":0})"));
    for (int i = 0; i < 3; ++i)
        camera->onGetHueValue();
    EXPECT_EQ(hue.count(), 0);
    QSignalSpy info(camera.get(), &BaseCamera::sendIpInfo);
    // An address record holding only "ip" is not reported to the panel.
    sim.queueReply(simcam::Reply::answer(R"({"cmd":"ipv4","ipv4":{"ip":"1.2.3.4"}})"));
    camera->onGetIpInfo();
    EXPECT_EQ(info.count(), 0);
}

TEST_F(NetCameraFailures, EverySetterKeepsTheOldValueWhenRefusedAndSendsItAgain)
{
    auto camera = ready<NetCamera>("E530_IPC");
    NetCamera &c = *camera;
// Reads one record member as int, so every setter row compares the same way.
#define HELD(member) [](const CameraParameters &p) { return int(p.member); }
    struct Setter {
        const char *name;
        std::function<void()> set;
        std::function<int(const CameraParameters &)> held;
        int wanted;
    };
    // In this order: gain, time and the gains need manual mode, the
    // compensation auto exposure.
    const Setter setters[] = {
        {"exposure mode", [&] { c.onSetExpMode(ExposureManual); }, HELD(exposureMode), ExposureManual},
        {"gain", [&] { c.onSetExpGainValue(9); }, HELD(exposureGain.value), 9},
        {"time", [&] { c.onSetExpTime(400); }, HELD(exposureTime.value), 400},
        {"exposure mode back", [&] { c.onSetExpMode(ExposureAuto); }, HELD(exposureMode), ExposureAuto},
        {"compensation", [&] { c.onSetExpCompValue(90); }, HELD(exposureCompensation.value), 90},
        {"white balance mode", [&] { c.onSetWbMode(WbManual); }, HELD(whiteBalanceMode), WbManual},
        {"red", [&] { c.onSetWbRedValue(700); }, HELD(whiteBalanceRed.value), 700},
        {"green", [&] { c.onSetWbGreenValue(300); }, HELD(whiteBalanceGreen.value), 300},
        {"blue", [&] { c.onSetWbBlueValue(500); }, HELD(whiteBalanceBlue.value), 500},
        {"white balance mode back", [&] { c.onSetWbMode(WbAuto); }, HELD(whiteBalanceMode), WbAuto},
        {"mirror", [&] { c.onSetMirrorStatus(true); }, HELD(mirror), 1},
        {"flip", [&] { c.onSetFlipStatus(true); }, HELD(flip), 1},
        {"flicker", [&] { c.onSetFilckStatus(true); }, HELD(flickerOn), 1},
        {"gamma", [&] { c.onSetGammaValue(5); }, HELD(gamma.value), 5},
        {"contrast", [&] { c.onSetContrastValue(70); }, HELD(contrast.value), 70},
        {"hue", [&] { c.onSetHueValue(60); }, HELD(hue.value), 60},
        {"saturation", [&] { c.onSetSaturationValue(90); }, HELD(saturation.value), 90},
        {"sharpness", [&] { c.onSetSharpnessValue(12); }, HELD(sharpness.value), 12},
        {"monochrome", [&] { c.onSetMonoChromeStatus(true); }, HELD(saturation.value), 0},
        {"colour", [&] { c.onSetMonoChromeStatus(false); }, HELD(saturation.value), 90},
    };
#undef HELD
    for (const Setter &setter : setters) {
        SCOPED_TRACE(setter.name);
        const int before = setter.held(c.parameters());
        // The value wanted must differ from the one held, or the unchanged-value rule would send
        // nothing and the test would prove nothing.
        ASSERT_NE(before, setter.wanted);
        // Only the first attempt is refused; the retry is answered normally.
        sim.queueReply(simcam::Reply::refuse(4099));
        size_t from = mark();
        setter.set();
        EXPECT_FALSE(commandsSince(from).empty());
        // A refused request leaves the record as it was.
        EXPECT_EQ(setter.held(c.parameters()), before);
        from = mark();
        setter.set();
        // The retry is sent although the same value was asked for, because the comparison is made
        // with the record, which kept the old value.
        EXPECT_FALSE(commandsSince(from).empty());
        EXPECT_EQ(setter.held(c.parameters()), setter.wanted);
    }
}

TEST_F(NetCameraFailures, SilentDeviceTimesOutAndNothingIsCached)
{
    auto camera = ready<NetCamera>("E530_IPC");
    QSignalSpy hue(camera.get(), &BaseCamera::sendHueValue);
    // Two unanswered requests: the set and the get below.
    sim.queueReply(simcam::Reply::silent());
    sim.queueReply(simcam::Reply::silent());
    camera->onSetHueValue(80);
    camera->onGetHueValue();
    // 50 is the hue the camera held before; an unanswered set does not change it.
    EXPECT_EQ(camera->parameters().hue.value, 50);
    EXPECT_EQ(hue.count(), 0);

    // A refresh stops asking once the device has stopped answering.
    sim.queueReply(simcam::Reply::silent());
    CameraParameters out;
    out.contrast.value = 33;
    const size_t from = mark();
    EXPECT_FALSE(camera->refreshFromDevice(out));
    EXPECT_EQ(commandsSince(from), std::vector<std::string>{"system"});
    EXPECT_EQ(out.contrast.value, 33);
}

// ---- stream ----

TEST_F(NetCameraStream, PicturesOfTheStreamSizeComeThrough)
{
    auto camera = ready<E530NetCamera>("E530_IPC");
    CameraOpenSettings open = settings();
    open.network.width = 320;
    open.network.height = 240;
    open.network.fps = 25;
    // Opening the stream sends set_stream with the size and frame rate from the settings.
    ASSERT_TRUE(camera->open(open));
    const QJsonObject stream = lastArgs("set_stream");
    EXPECT_EQ(stream.value("fmt").toString(), "mjpeg");
    EXPECT_EQ(stream.value("wh").toString(), "320*240");
    EXPECT_EQ(stream.value("rc_mode").toString(), "cbr");
    EXPECT_EQ(stream.value("quality").toString(), "high");
    EXPECT_EQ(intAt(stream, "i_interval"), 90);
    EXPECT_EQ(intAt(stream, "frame_rate"), 25);
    EXPECT_EQ(intAt(stream, "bitrate"), 86000);

    // Counts decoded pictures of the given size until count are seen or 10 s pass; any picture of
    // another size is a failure, and empty frames are skipped.
    auto pictures = [&](int width, int height, int count) {
        int seen = 0, other = 0;
        waitFor(
            [&] {
                const VideoFrame frame = camera->getVideoFrameData();
                if (frame.size() != 0)
                    ++(frame.width() == width && frame.height() == height ? seen : other);
                return seen >= count;
            },
            10000);
        EXPECT_EQ(other, 0);
        return seen;
    };
    EXPECT_EQ(pictures(320, 240, 5), 5);

    // After a new size only pictures of that size are handed out, and those
    // of the old size that waited to be read are gone: they don't hold back
    // the new ones.
    const int sent = sim.picturesSent();
    ASSERT_TRUE(waitFor([&] { return sim.picturesSent() >= sent + 30; }));
    open.network.width = 160;
    open.network.height = 120;
    ASSERT_TRUE(camera->reopen(open));
    EXPECT_EQ(lastArgs("set_stream").value("wh").toString(), "160*120");
    int oldSize = 0;
    // The decoder is read directly here; each record handed out must be freed, and the pointer is
    // reset so no record is freed twice.
    dec_frame *record = nullptr;
    EXPECT_TRUE(waitFor([&] {
        const bool got = trovix_dec_get_md_data(NetCamera::kDecoderId, &record) == TROVIX_OK;
        const bool newSize = got && record->width == 160;
        oldSize += got && !newSize;
        if (record)
            trovix_dec_free_md_data(record);
        record = nullptr;
        return newSize;
    }));
    // At most 10 old-size pictures came before the first new one, though at least 30 were waiting,
    // so the waiting ones were dropped.
    EXPECT_LE(oldSize, 10);
    EXPECT_EQ(pictures(160, 120, 5), 5);

    EXPECT_TRUE(camera->close());
    // Closing the stream also ends the login.
    EXPECT_EQ(camera->loginId(), 0);
    // Opening the decoder id succeeds only if close released it; the test closes it again so later
    // tests find it free.
    EXPECT_EQ(trovix_dec_open(NetCamera::kDecoderId, nullptr), 0);  // the decoder was closed
    trovix_dec_close(NetCamera::kDecoderId);
}

TEST_F(NetCameraStream, RefusedStreamSettingsFailOpenAndCloseTheDecoder)
{
    auto camera = ready<E530NetCamera>("E530_IPC");
    // The first request the open makes is refused, and open closes the decoder again.
    sim.queueReply(simcam::Reply::refuse(4099));
    EXPECT_FALSE(camera->open(settings()));
    EXPECT_EQ(trovix_dec_open(NetCamera::kDecoderId, nullptr), 0);
    trovix_dec_close(NetCamera::kDecoderId);

    // Now the first request is answered and the second refused; afterwards no stream is left
    // running and the decoder is free.
    sim.queueReply(simcam::Reply::answer());
    sim.queueReply(simcam::Reply::refuse(4099));
    EXPECT_FALSE(camera->open(settings()));
    EXPECT_EQ(sim.streamingClients(), 0);
    EXPECT_EQ(trovix_dec_open(NetCamera::kDecoderId, nullptr), 0);
    trovix_dec_close(NetCamera::kDecoderId);

    // A refused reopen ends the stream: the decoder is closed.
    ASSERT_TRUE(camera->open(settings()));
    sim.queueReply(simcam::Reply::refuse(4099));
    EXPECT_FALSE(camera->reopen(settings()));
    EXPECT_EQ(trovix_dec_open(NetCamera::kDecoderId, nullptr), 0);
    trovix_dec_close(NetCamera::kDecoderId);
}

TEST_F(NetCameraStream, FailedBindClosesTheDecoderItOpened)
{
    auto camera = ready<E530NetCamera>("E530_IPC");
    // Another decoder already listens to this login's stream.
    ASSERT_EQ(trovix_dec_open(101, nullptr), 0);
    ASSERT_EQ(trovix_dec_bind(101, camera->loginId(), 0, 0, 0), 0);
    LogCatcher log;
    EXPECT_FALSE(camera->open(settings()));
    EXPECT_TRUE(log.contains("Bind decoder failed!"));
    // The failed open also ends the login.
    EXPECT_EQ(camera->loginId(), 0);
    EXPECT_EQ(trovix_dec_open(NetCamera::kDecoderId, nullptr), 0);
    trovix_dec_close(NetCamera::kDecoderId);
    // Both decoder ids are released so later tests start clean.
    trovix_dec_close(101);
}

TEST_F(NetCameraStream, SecondCameraCannotTakeTheDecoderAndDroppingOneFreesIt)
{
    auto first = ready<E530NetCamera>("E530_IPC");
    auto second = ready<E530NetCamera>("E530_IPC");
    ASSERT_TRUE(first->open(settings()));
    LogCatcher log;
    // The decoder id is already taken by the first camera, so the second cannot open.
    EXPECT_FALSE(second->open(settings()));
    EXPECT_TRUE(log.contains("Create decoder failed!"));
    second.reset();  // its failed open must not close the first one's decoder
    // While the first camera holds the id, opening it again gives 4 instead of 0.
    EXPECT_EQ(trovix_dec_open(NetCamera::kDecoderId, nullptr), 4);
    first.reset();   // dropped without close: decoder and login end with it
    EXPECT_EQ(trovix_dec_open(NetCamera::kDecoderId, nullptr), 0);
    trovix_dec_close(NetCamera::kDecoderId);
}

TEST_F(NetCameraStream, CameraClosingMidStreamEndsTheCaptureAsDisconnected)
{
    auto made = ready<E530NetCamera>("E530_IPC");
    // The shared pointer takes ownership, since the play thread holds the camera as a
    // QSharedPointer<BaseCamera>.
    QSharedPointer<BaseCamera> camera(made.release());
    CameraOpenSettings open = settings();
    open.network.width = 320;
    open.network.height = 240;
    // The thread opens the camera with these settings, so the stream runs at 320x240.
    camera->setOpenSettings(open);
    CameraPlayThread thread;
    thread.setCaptureCamera(camera);
    QSignalSpy closed(&thread, &CameraPlayThread::CameraCloseForReason);
    thread.setRunFlag(true);
    thread.start();
    // At least three pictures must arrive before the connection is cut, so the cut happens
    // mid-stream.
    ASSERT_TRUE(waitFor([&] { return thread.receivedFrameCount() >= 3; }, 10000));
    // Dropping every client connection makes the camera go away for the thread.
    sim.closeClients();
    // The thread must end by itself within 15 s once the stream is gone.
    ASSERT_TRUE(thread.wait(15000));
    QCoreApplication::processEvents();
    ASSERT_EQ(closed.count(), 1);
    EXPECT_EQ(closed.at(0).at(0).toString(), "127.0.0.1");
    // The reason says disconnected and the name is the camera's address.
    EXPECT_EQ(closed.at(0).at(1).value<CameraCloseReason>(), CloseDisconnected);

    // The connection is gone: requests fail at once and nothing is cached.
    auto *net = static_cast<NetCamera *>(camera.data());
    QSignalSpy hue(net, &BaseCamera::sendHueValue);
    net->onGetHueValue();
    net->onSetHueValue(90);
    EXPECT_EQ(hue.count(), 0);
    // The hue stays at 50: nothing from the dead connection enters the record.
    EXPECT_EQ(net->parameters().hue.value, 50);
}

// ---- bring-up ----

TEST_F(NetCameraLogin, BringUpRunsOnTheControlThreadAndAnswersOnTheCallers)
{
    // The control thread runs its own event loop, where the camera is made and logged in.
    QThread control;
    control.start();
    sim.setModel("Y260_IPC");
    QSharedPointer<BaseCamera> camera;
    bool done = false;
    QThread *answeredOn = nullptr;
    QObject context;
    // The callback runs in context's thread, here the test's own, with the camera or a null
    // pointer and a reason.
    bringUpNetworkCamera(&control, settings(), &context, [&](QSharedPointer<BaseCamera> made, CameraCloseReason) {
        camera = made;
        answeredOn = QThread::currentThread();
        done = true;
    });
    // Bring-up returns before any work is done.
    EXPECT_FALSE(done);
    ASSERT_TRUE(waitFor([&] { return done; }, 10000));
    ASSERT_TRUE(camera);
    EXPECT_NE(qobject_cast<Y260NetCamera *>(camera.data()), nullptr);
    // The camera lives on the control thread, while the answer arrives on the caller's thread.
    EXPECT_EQ(camera->thread(), &control);
    EXPECT_EQ(answeredOn, QThread::currentThread());
    EXPECT_EQ(camera->uniqueName(), "Y260_IPC@127.0.0.1");
    // The open settings given are kept on the camera.
    EXPECT_EQ(camera->getOpenSettings().network.port, settings().network.port);
    camera.reset();

    // A camera that does not answer keeps the caller's thread free meanwhile.
    sim.setLoginReply(simcam::Reply::silent());
    done = false;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // Ticks every 50 ms count how long the caller's event loop kept running while the login hung.
    ticker.start(50);
    CameraCloseReason reason = CloseDone;
    bringUpNetworkCamera(&control, settings(), &context, [&](QSharedPointer<BaseCamera> made, CameraCloseReason why) {
        camera = made;
        reason = why;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }, 15000));
    EXPECT_FALSE(camera);
    // Not an unsupported model: the camera could not be opened.
    EXPECT_EQ(reason, CloseOpenFailed);
    // More than 20 ticks is over a second of the caller's event loop turning meanwhile.
    EXPECT_GT(ticks, 20);
    // The thread is stopped and awaited before its QThread object goes out of scope, since
    // destroying a running QThread is fatal.
    control.quit();
    control.wait();
}

// ---- discovery ----

TEST(NetCameraDiscovery, ListsOnlyUsableAddressesOnce)
{
    // The list mixes one good entry, a good entry with a port out of range, a repeated address,
    // malformed, reserved and broadcast addresses, an address with trailing text, a non-string
    // address, an entry without an address, and items that are not objects.
    const QByteArray list = R"([
        {"ip": "10.253.0.7", "sn": "SN-1", "discover": {"model": "W710_IPC", "port": 8080}},
        {"ip": "10.253.0.8", "sn": "SN-2", "discover": {"port": 70000}},
        {"ip": "10.253.0.7", "sn": "SN-3"},
        {"ip": "1.2.3"}, {"ip": "01.2.3.4"}, {"ip": "0.1.2.3"}, {"ip": "224.0.0.1"},
        {"ip": "255.255.255.255"}, {"ip": "10.0.0.1;rm"}, {"ip": 7}, {"sn": "no address"}, 5, "x"
    ])";
    const QList<DiscoveredCamera> cameras = parseDiscoveredCameras(list);
    ASSERT_EQ(cameras.size(), 2);
    EXPECT_EQ(cameras[0].address, "10.253.0.7");
    EXPECT_EQ(cameras[0].serial, "SN-1");
    EXPECT_EQ(cameras[0].model, "W710_IPC");
    EXPECT_EQ(cameras[0].port, 8080);
    EXPECT_EQ(cameras[1].address, "10.253.0.8");
    EXPECT_EQ(cameras[1].port, 0);
    // Text that is not JSON, a single object instead of a list, and empty input each give no
    // cameras.
    EXPECT_TRUE(parseDiscoveredCameras("not json").isEmpty());
    EXPECT_TRUE(parseDiscoveredCameras("{\"ip\":\"10.0.0.1\"}").isEmpty());
    EXPECT_TRUE(parseDiscoveredCameras(QByteArray()).isEmpty());
}

TEST(NetCameraDiscovery, RunsInsideItsOwnNetworkNamespace)
{
    // Inside the namespace the child run must not start itself again.
    if (inPrivateNetwork())
        GTEST_SKIP() << "already inside the namespace";
    // Runs the NetCameraInNamespace tests in a child process with its own network; where that
    // cannot be set up the test is skipped with the reason given.
    const NamespaceRun run = runInPrivateNetwork("NetCameraInNamespace.*");
    if (!run.ran)
        GTEST_SKIP() << run.why;
    // The child must report exactly one passed test and exit with 0, so a skip inside it counts as
    // a failure here.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
    EXPECT_EQ(run.status, 0);
}

// Inside the namespace: the simulated camera is found by discovery, listed by
// its address, and opened as the device list would open it; the serial
// number discovery reported keys its row.
TEST(NetCameraInNamespace, DiscoveredCameraIsListedAndOpensByItsAddress)
{
    if (!inPrivateNetwork())
        GTEST_SKIP() << "runs only inside its own network namespace";
    registerCameraMetaTypes();
    QTemporaryDir folder;
    // A fresh database in a temporary folder keeps this run's rows away from any other.
    ASSERT_EQ(CameraDatabase::instance().openOrCreate(folder.path() + "/setting.db"), CameraDatabase::OpenResult::Opened);
    simcam::SimCamera sim;
    sim.setModel("W710_IPC");
    // Port 0 lets the system choose; the port actually bound is returned and 0 means the start
    // failed.
    const uint16_t port = sim.start(0, kPrivateAddress);
    ASSERT_NE(port, 0);
    simcam::SimDiscovery discovery;
    // The discovery answer carries the serial, the model and the camera's port.
    ASSERT_TRUE(discovery.start(57975, simcam::discoveryAnswer("SIM-5", "W710_IPC", port)));
    // The device library is started before discovery and shut down at the end.
    startDeviceSdk();
    QStringList addresses;
    // The assignment inside the lambda keeps the last list read while discovery is retried for up
    // to 8 s.
    EXPECT_TRUE(waitFor([&] { return !(addresses = discoverNetworkCameras()).isEmpty(); }, 8000));
    EXPECT_EQ(addresses, QStringList{kPrivateAddress});

    CameraOpenSettings open = networkOpenSettings(addresses.value(0));
    // networkOpenSettings sets port 80, so the port the simulator actually bound has to replace
    // it.
    open.network.port = QString::number(port);
    EXPECT_EQ(getCameraModel(open), "W710_IPC");
    // createCamera picks the camera class from the model text.
    QSharedPointer<BaseCamera> camera = createCamera(getCameraModel(open));
    ASSERT_TRUE(camera);
    ASSERT_TRUE(camera->login(open));
    EXPECT_EQ(camera->uniqueName(), "W710_IPC@SIM-5");
    // The camera is dropped before the device library shuts down and the database closes.
    camera.reset();
    shutdownDeviceSdk();
    CameraDatabase::instance().close();
}
