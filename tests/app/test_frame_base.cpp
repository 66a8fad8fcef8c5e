// The main frame without widgets: version detection, the install parameters (AutoLogin) with their
// failures and codes, the login's retry, the login and product list against the simulated world,
// the close question and the devices window's first states.
#include "app/MyFrame_base.h"

#include "AppTestHome.h"
#include "app/MyApp_base.h"
#include "foundation/Monitor.h"
#include "foundation/Registra.h"
#include "foundation/Threads.h"
#include "platform/SettingsStore.h"
#include "platform/StandardFolders.h"
#include "protocol/AppGlobals.h"
#include "protocol/Catalogue.h"
#include "protocol/CryptITV.h"
#include "protocol/ServerProtocol.h"
#include "support/DemoUser.h"
#include "support/World.h"
#include "transfer/InternetITV.h"
#include "transfer/ManagerComm.h"
#include "window/ManagerUtils_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dltest::AppTestHome;
using dltest::CountOf;

using namespace dltest::demo; // the demo scenario's user

// Install parameters as the web shop makes them: zlib, Twofish, Base64.
DString Params(const std::string& json) {
    TCryptITV crypt("ZipTwoFishBase64");
    crypt.Carga_Llave(appkey);
    DString out;
    crypt.Encripta(json.c_str(), out);
    return out;
}

std::string LoginJson(bool login_ok, const char* idioma = "en", const char* password = kPassword) {
    return std::string("{\"loginOK\":") + (login_ok ? "true" : "false") + ",\"Email\":\"" + kUser +
           "\",\"Pwd\":\"" + password + "\",\"Token\":\"" + kToken + "\",\"sessionId\":\"" + kSession +
           "\",\"Idioma\":\"" + idioma + "\"}";
}

class TestHost : public TManagerDevicesHost {
public:
    int step2_calls = 0;
    int quits = 0;
    DString params;
    bool no_params = false;
    void InitCallStep2(const DString& p, bool np, TStringErr&) override {
        ++step2_calls;
        params = p;
        no_params = np;
    }
    void QuitApplication() override { ++quits; }
};

// A frame with its objects, the catalogue selected and a log of its own.
class FrameBase : public ::testing::Test {
protected:
    class Frame : public MyFrame_base {
    public:
        using MyFrame_base::MyFrame_base;
        DString title;

    protected:
        void SetTitleText(const DString& t) override { title = t; }
    };

    // The order matters here: the paths and data folder are set before the log file is named, the
    // locale is moved before a catalogue is selected, and the error flags are cleared so a code
    // left by an earlier test never shows in downloader_errorCode().
    void SetUp() override {
        Apple_Init_Paths("Downloader2");
        Registra_SetDataFolder(home.Shared().c_str());
        RegistraGPS.SetFileName(home.LogFile().c_str());
        TStringErr_i err;
        TStringNomFitx locale(home.dir().Path("locale").c_str());
        ASSERT_TRUE(MoveLocaleToFolder(locale, err)) << err.c_str();
        ASSERT_TRUE(SelectCatalogue(locale));
        ResetErrorFlags();
        frame.CreaUtilidades(650, 58, TStringNomFitx(home.dir().Path("qiwdata").c_str()));
        frame.SetDevices(&devices);
        // The frame's wait only records the milliseconds it is asked for, so the retry pause takes
        // no time and tests can check that it asked for exactly 7000.
        frame.espera = [this](int ms) { waits.push_back(ms); };
    }
    // Pairs with SelectCatalogue in SetUp, so each test starts without a catalogue still held from
    // the one before.
    void TearDown() override { ReleaseCatalogue(); }

    // Points the program at a running world.
    void UseWorld(const dltest::World& world) {
        // Both settings are program-wide, so the login and product calls that follow go to the
        // simulated service, with its certificate checked against the world's CA file.
        server_www_com = world.Get("web.host").c_str();
        TInternetITV::Set_CAFile(world.Get("ca_file").c_str());
    }

    AppTestHome home;
    TManagerDevices_base devices;
    // The frame is built with no application object; AStartUpErrorGoesStraightToTheErrorScreen
    // builds its own frame when it needs one.
    Frame frame{nullptr};
    std::vector<int> waits;
};

// Each row gives the stored version and the stored new-installation flag, and what they mean
// against the running version "149"; for example "148" with "1" gives update true but not a new
// installation, because the flag counts only when the stored version is "149".
TEST(Version, NewVersionAndNewInstallationDetection) {
    const struct {
        const char* stored;
        const char* new_installation;
        bool update;
        bool installed;
    } cases[] = {
        {"149", "0", false, false}, // the same version again
        {"149", "", false, false},  //
        {"", "", true, true},       // first run ever
        {"148", "0", true, false},  // an update
        {"148", "1", true, false},  // an update (the flag only counts for the same version)
        {"149", "1", true, true},   // an installer has just put this version in place
        {"150", "0", true, false},  // an older build after a newer one
    };
    for (const auto& c : cases) {
        TVersionCheck v = DetectaVersion(c.stored, c.new_installation, "149");
        EXPECT_EQ(v.update, c.update) << c.stored << "/" << c.new_installation;
        EXPECT_EQ(v.new_installation, c.installed) << c.stored << "/" << c.new_installation;
    }
}

// After one InitVersion the store holds the running version with the flag at "0", so a second call
// logs update=0 and newInstallation=0.
TEST_F(FrameBase, InitVersionRewritesTheStoredValues) {
    TManagerUtils_base::SetValue("148", "Version");
    TManagerUtils_base::SetValue("1", "NewInstallation");
    frame.InitVersion();
    DString version, installed;
    ASSERT_TRUE(TManagerUtils_base::GetValue(version, "Version"));
    ASSERT_TRUE(TManagerUtils_base::GetValue(installed, "NewInstallation"));
    EXPECT_STREQ(version.c_str(), "149");
    EXPECT_STREQ(installed.c_str(), "0");
    std::string log = home.Log();
    EXPECT_NE(log.find("MyFrame::Init() . Version=148 . NewInstallation=1 . update=1 . newInstallation=0"),
              std::string::npos);
    EXPECT_NE(log.find("OS Info=" + std::string(downloader_os.c_str())), std::string::npos);
    EXPECT_NE(log.find("Version App=149 . Build Number="), std::string::npos);

    frame.InitVersion();
    EXPECT_NE(
        home.Log().find("MyFrame::Init() . Version=149 . NewInstallation=0 . update=0 . newInstallation=0"),
        std::string::npos);
}

// Each case stops at a different stage and leaves its own code: empty 7310704, unreadable text
// 7310701, deciphered but not zlib 7310702, not a JSON object 7310703, and a refused or missing
// loginOK 73108.
TEST_F(FrameBase, AutoLoginFailuresAndTheirCodes) {
    // This is the same cipher and Base64 without the zlib step, so the text deciphers yet fails at
    // decompression.
    TCryptITV plain_method("TwoFishBase64");
    plain_method.Carga_Llave(appkey);
    DString not_zlib;
    plain_method.Encripta("deciphers, but is not a zlib stream", not_zlib);
    const std::string format = "Error in format. Format not accepted.";
    const struct {
        const char* what;
        DString params;
        int code;
        std::string message;
    } cases[] = {
        {"empty", "", 7310704, format},
        {"not Base64", "!!!not base64!!!", 7310701, format},
        {"an IV alone", "QUJDREVGR0hJSktMTU5PUA==", 7310701, format},
        {"not zlib", not_zlib, 7310702, format},
        {"not JSON", Params("this is no JSON"), 7310703, format},
        {"JSON but no object", Params("[1,2,3]"), 7310703, format},
        {"loginOK false", Params(LoginJson(false)), 73108, "Error during login process. Check credentials. "},
        {"loginOK missing", Params("{\"Email\":\"a@b\"}"), 73108,
         "Error during login process. Check credentials. "},
    };
    for (const auto& c : cases) {
        // The flags are cleared and the report flag is set before each case, so the check below
        // shows whether AutoLogin cleared it; only the 73108 cases leave it set.
        ResetErrorFlags();
        frame.m_comm->auto_report_flag = true;
        TStringErr_i err;
        EXPECT_FALSE(frame.AutoLogin(c.params, err)) << c.what;
        EXPECT_EQ(std::string(err.c_str()), c.message) << c.what;
        EXPECT_EQ(downloader_errorCode(), c.code) << c.what;
        // A link that cannot be read sends no support package; a refused login still may.
        EXPECT_EQ(frame.m_comm->auto_report_flag.load(), c.code == 73108) << c.what;
    }
    std::string log = home.Log();
    EXPECT_NE(log.find("parse json ---Error in format. Format not accepted.---"), std::string::npos);
    EXPECT_NE(log.find("parse loginOK ---Error during login process. Check credentials. ---"),
              std::string::npos);
    // The refused case carried kPassword inside its parameters, so this shows the parsed JSON is
    // never written to the log.
    EXPECT_EQ(log.find(kPassword), std::string::npos);
}

// A refused login waits once through espera and tries again. loginOK is therefore parsed twice,
// the retry line appears once, and the error of the last attempt is what comes back.
TEST_F(FrameBase, LoginRetriesOnceAfterSevenSeconds) {
    TStringErr_i err;
    EXPECT_FALSE(frame.Login(Params(LoginJson(false)), false, err));
    EXPECT_EQ(waits, std::vector<int>{7000});
    EXPECT_STREQ(err.c_str(), "Error during login process. Check credentials. ");
    std::string log = home.Log();
    EXPECT_EQ(CountOf(log, "parse loginOK ---"), 2);
    EXPECT_EQ(
        CountOf(log,
                "MyFrame_base::Login() - AutoLogin() failed . strError=Error during login process. Check "
                "credentials.  . In 7 segs. try again"),
        1);
}

// With no parameters the two messages are joined back to back and the code is the one for empty
// parameters, 7310704.
TEST_F(FrameBase, LoginWithoutParametersSaysSo) {
    TStringErr_i err;
    EXPECT_FALSE(frame.Login("", true, err));
    EXPECT_STREQ(err.c_str(),
                 "Error in format. Format not accepted.Error during login process.  Bad response. No Params");
    EXPECT_EQ(downloader_errorCode(), 7310704);
}

TEST_F(FrameBase, ACancelledLoginDoesNotTryAgain) {
    // The wait cancels the monitor, so Login finds the cancel after the pause and makes no second
    // attempt; loginOK is parsed only once.
    frame.espera = [this](int ms) {
        waits.push_back(ms);
        frame.m_utils->MonitorCancel();
    };
    TStringErr_i err;
    EXPECT_FALSE(frame.Login(Params(LoginJson(false)), false, err));
    EXPECT_EQ(CountOf(home.Log(), "parse loginOK ---"), 1);
}

// With a fake clock, the frame's own wait sleeps in 100 ms slices. The cancel made during the
// third sleep ends it after 300 ms instead of the full 7000 asked for.
TEST_F(FrameBase, TheDefaultWaitSleepsInSlicesUntilCancelled) {
    TFakeClockITV clock;
    TScopedClockITV use(&clock);
    Frame f(nullptr);
    f.CreaUtilidades(650, 58, TStringNomFitx(home.dir().Path("qiwdata").c_str()));
    clock.OnSleep([&](int) {
        if (clock.SleepCount() == 3) f.m_utils->MonitorCancel();
    });
    f.espera(7000);
    EXPECT_EQ(clock.Sleeps(), (std::vector<int>{100, 100, 100}));
}

TEST_F(FrameBase, LoginAgainstTheServiceStoresTheSession) {
    dltest::World world;
    ASSERT_TRUE(world.ok()) << world.error();
    UseWorld(world);
    // The web shop's habit of escaping every quote, and its own language.
    std::string json = LoginJson(true, "es");
    std::string escaped;
    // Every double quote becomes backslash and quote, so {"loginOK":true becomes
    // {\"loginOK\":true, and AutoLogin must still parse that form.
    for (char c : json)
        escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    const DString params = Params(escaped);

    TStringErr_i err;
    ASSERT_TRUE(frame.AutoLogin(params, err)) << err.c_str();
    TManagerUtils_base& utils = *frame.m_utils;
    EXPECT_STREQ(utils.sesion.user.c_str(), kUser);
    EXPECT_STREQ(utils.sesion.sessionId.c_str(), kSession);
    EXPECT_STREQ(utils.sesion.token.c_str(), kToken);
    // The stored session language is "en" although the parameters said "es", and the language code
    // stays the 58 passed to CreaUtilidades.
    EXPECT_STREQ(utils.sesion.idioma.c_str(), "en");
    EXPECT_EQ(utils.GetLanguageCode(), 58);
    EXPECT_STREQ(utils.user_email2.c_str(), kUser);
    EXPECT_STREQ(downloader_user.c_str(), kUser);

    // Exactly one call reached the service, and it was the login check.
    std::vector<dltest::World::Record> web = world.WaitRecords("web", 1);
    ASSERT_EQ(web.size(), 1u);
    EXPECT_EQ(web[0]["func"], "LOGINCHECK");

    // Neither the password, the token, the session id nor the parameters reach the log.
    std::string log = home.Log();
    EXPECT_NE(log.find("TManagerComm::Server_Login_Check() . loginOK=1"), std::string::npos);
    EXPECT_NE(log.find(" - usr=demo@example.com"), std::string::npos);
    // params.c_str() is among the secrets, so the whole ciphered parameter text must not appear in
    // the log either.
    for (const char* secret : {kPassword, kToken, kSession, params.c_str()})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(FrameBase, LoginAndProductListLeadToTheDeviceSearch) {
    dltest::World world;
    ASSERT_TRUE(world.ok()) << world.error();
    UseWorld(world);
    // InitCall sets STAT_STEP2_INIT and posts the step. Beat runs it, and FinishStep2Now is called
    // before the checks so the worker's results are in place. The log then shows states 13, 0, 1
    // and 2 on the way to STAT_UPDATE_DEVICES.
    frame.InitCall(Params(LoginJson(true)), false);
    EXPECT_EQ(devices.GetState(), STAT_STEP2_INIT);
    frame.Beat(); // runs the posted STAT_STEP2_INIT, which starts the login worker
    frame.FinishStep2Now();

    EXPECT_EQ(devices.GetState(), STAT_UPDATE_DEVICES);
    EXPECT_TRUE(devices.IsInitialised());
    EXPECT_STREQ(frame.title.c_str(), "Downloader");
    // The world's user owns three products, and they are all read from the product list.
    EXPECT_EQ(frame.m_utils->Products().Numero(), 3);
    EXPECT_TRUE(devices.message.IsEmpty());
    EXPECT_EQ(std::string(devices.Linea(TManagerDevices_base::kLineUpper).texto.c_str()),
              "Please, plug the device(s) where product(s) will be installed.");
    EXPECT_TRUE(devices.Linea(TManagerDevices_base::kLineCentre2).shown);
    std::string log = home.Log();
    for (const char* line :
         {"SM = 13", "TManagerComm::Server_Login_Check() . loginOK=1",
          "MyFrame::Init() . languageCode=58. language=en",
          "TManagerComm::Server_User_Products() . ok=1 . products=3", "SM = 0", "SM = 1", "SM = 2"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(FrameBase, AFailedLoginEndsOnTheErrorScreen) {
    dltest::World world;
    ASSERT_TRUE(world.ok()) << world.error();
    UseWorld(world);
    // The view counts only the InitAllForm calls made with rebuild true.
    struct TRebuilds : TDevicesView {
        int rebuilds = 0;
        void InitAllForm(bool rebuild) override { rebuilds += rebuild ? 1 : 0; }
    } view;
    devices.SetView(&view);
    // Step 2 runs on the calling thread, so Beat returns only after the refused login, its single
    // 7000 ms retry and the error screen are all done.
    frame.step2_en_hilo = false;
    frame.InitCall(Params(LoginJson(true, "en", "wrong-password")), false);
    frame.Beat();
    EXPECT_FALSE(frame.Step2Running());
    EXPECT_EQ(view.rebuilds, 1); // the form starts again before the error screen
    devices.SetView(nullptr);
    EXPECT_EQ(devices.GetState(), STAT_END);
    EXPECT_EQ(waits, std::vector<int>{7000});
    EXPECT_STREQ(devices.message.c_str(), "Error during login process. Check credentials. ");
    EXPECT_STREQ(devices.Linea(TManagerDevices_base::kLineUpper).texto.c_str(), devices.message.c_str());
    EXPECT_TRUE(devices.Button1Shown());
    EXPECT_STREQ(devices.Button1Label().c_str(), "Txt.Button.Central.NoOkEnd");
    EXPECT_EQ(CountOf(home.Log(), "SM = -2"), 1);
    // Two web records show the login check was made once more after the pause.
    EXPECT_EQ(world.WaitRecords("web", 2).size(), 2u) << "one login check, then one more after the pause";
}

// When the application holds a start-up error, InitCall paints that text on the final screen and
// posts no login.
TEST_F(FrameBase, AStartUpErrorGoesStraightToTheErrorScreen) {
    class App : public MyApp_base {};
    App app;
    app.m_startup_error = "no parameters text";
    Frame f(&app);
    f.CreaUtilidades(650, 58, TStringNomFitx(home.dir().Path("qiwdata").c_str()));
    TManagerDevices_base d;
    f.SetDevices(&d);
    f.InitCall("", true);
    EXPECT_EQ(d.GetState(), STAT_END);
    EXPECT_STREQ(d.Linea(TManagerDevices_base::kLineUpper).texto.c_str(), "no parameters text");
    EXPECT_EQ(TBasePostExecute::PendingCalls(), 0) << "no login is posted";
}

TEST_F(FrameBase, AMissingDownloadFolderGoesToTheErrorScreen) {
    // The replacement comm's folder check always returns false, so InitCall stops on the folder
    // error before any login. InitGlobals hands the new comm to the utilities.
    delete frame.m_comm;
    frame.m_comm = new TManagerComm(TStringNomFitx("/nonexistent/qiwdata/"),
                                    [](const TStringNomFitx&) { return false; });
    frame.m_utils->InitGlobals(frame.m_comm);
    frame.InitCall("params", false);
    EXPECT_EQ(devices.GetState(), STAT_END);
    EXPECT_EQ(std::string(devices.message.c_str()).rfind("Error accessing to folder: Init =", 0), 0u)
        << devices.message.c_str();
}

TEST_F(FrameBase, DestroyingTheFrameDuringTheLoginWaitsForTheWorker) {
    dltest::World world;
    ASSERT_TRUE(world.ok()) << world.error();
    UseWorld(world);
    // The world's login stalls for 30 s, so the worker is still inside the login check when the
    // frame is deleted.
    world.Tool({"control", "/web", R"({"login": [{"kind": "stall", "seconds": 30}]})"});
    TManagerDevices_base d;
    auto* f = new Frame(nullptr);
    f->CreaUtilidades(650, 58, TStringNomFitx(home.dir().Path("qiwdata").c_str()));
    f->SetDevices(&d);
    TStringErr_i none;
    f->InitCallStep2(Params(LoginJson(true)), false, none);
    EXPECT_TRUE(f->Step2Running());
    delete f; // cancels, joins the worker, then frees what it used
    EXPECT_NE(home.Log().find("MyFrame::~MyFrame . End of App"), std::string::npos);
}

TEST_F(FrameBase, TheCloseQuestion) {
    int asked = 0;
    int answer = 7;
    // The message box is replaced so it counts the questions, checks the text, caption and button
    // style (low bits 4), and returns the answer the test chose.
    TMessageBoxFn old = SetApplicationMessageBox([&](const DString& text, const DString& caption, int style) {
        ++asked;
        EXPECT_STREQ(caption.c_str(), "Downloader");
        EXPECT_EQ(style & 0x0F, 4);
        EXPECT_STREQ(
            text.c_str(),
            "Download/Installation in progress. Do you really want to cancel and close the process?");
        return answer;
    });
    TMonitorProc* monitor = frame.m_utils->CurrentMonitor();

    EXPECT_FALSE(frame.m_devices->WifiStopFlag().load());
    // With nothing running no question is asked, yet the WiFi stop flag is still raised.
    EXPECT_TRUE(frame.ConfirmClose()) << "nothing running: no question";
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(frame.m_devices->WifiStopFlag().load()) << "closing stops a WiFi connect";
    // A new monitor is made and read again, so the later HayStop checks see only what the next two
    // calls do.
    frame.m_utils->NewMonitor();
    monitor = frame.m_utils->CurrentMonitor();

    frame.m_comm->work_in_progress = true;
    // With work in progress, answer 7 keeps the window open and leaves the monitor running; answer
    // 6 closes the window and stops the monitor.
    EXPECT_FALSE(frame.ConfirmClose()) << "No keeps the window open";
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(monitor->HayStop());

    answer = 6;
    EXPECT_TRUE(frame.ConfirmClose());
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(monitor->HayStop()) << "Yes cancels the work";
    // The original box is put back so later tests are not answered by this lambda.
    SetApplicationMessageBox(old);
}

// ---- The devices window's first states ----

TEST_F(FrameBase, TheLoginDataArePostedToTheDevicesWindow) {
    TManagerDevices_base d;
    TestHost host;
    d.SetHost(&host);
    TStringErr_i none;
    // The call only posts the step; the host's InitCallStep2 runs at the next BeatTimer, and by
    // then the state is STAT_STEP2_INIT.
    d.doPostStep2Init("PARAMS", true, none);
    EXPECT_EQ(host.step2_calls, 0) << "runs at the next beat";
    TBasePostExecute::BeatTimer();
    EXPECT_EQ(host.step2_calls, 1);
    EXPECT_STREQ(host.params.c_str(), "PARAMS");
    EXPECT_TRUE(host.no_params);
    EXPECT_EQ(d.GetState(), STAT_STEP2_INIT);
    EXPECT_TRUE(d.IsInitialised());
}

TEST_F(FrameBase, TheErrorScreenWithoutAMessage) {
    TManagerDevices_base d;
    // STAT_ERROR with an empty message goes straight to STAT_END and shows the generic server
    // error, recording 73122 as it paints.
    EXPECT_EQ(d.State_Machine(STAT_ERROR), STAT_END);
    EXPECT_EQ(d.GetState(), STAT_END);
    // The final screen says an error happened, never that the installation finished.
    EXPECT_STREQ(d.Linea(TManagerDevices_base::kLineUpper).texto.c_str(),
                 "An error occurred while connecting to server.");
    EXPECT_STREQ(d.Button1Label().c_str(), "Txt.Button.Central.NoOkEnd");
    EXPECT_EQ(downloader_errorCode(), 73122) << "painting the error screen without a message records it";
}

TEST_F(FrameBase, TheLargeButtonQuitsFromTheFinalScreen) {
    TManagerDevices_base d;
    TestHost host;
    d.SetHost(&host);
    d.message = "boom";
    d.State_Machine(STAT_ERROR);
    // On the final screen the large button calls the host's QuitApplication once.
    d.OnButton_1_1(nullptr);
    EXPECT_EQ(host.quits, 1);
}

TEST_F(FrameBase, TextsOfTheDevicesWindow) {
    TManagerDevices_base d;
    VectorS<TProduct> products;
    d.SetProducts(&products);
    // With no products the text is empty. With one product the count is left blank, leaving two
    // spaces before "product"; with two the count reads 2.
    EXPECT_STREQ(d.Strings(7).c_str(), "");
    products.Anyade().name = "Europe Maps";
    EXPECT_NE(std::string(d.Strings(7).c_str()).find("install the  product 'Europe Maps' on"),
              std::string::npos);
    products.Anyade().name = "Other";
    EXPECT_NE(std::string(d.Strings(7).c_str()).find("install the 2 product 'Europe Maps' on"),
              std::string::npos);
    // An unknown string index gives an empty text.
    EXPECT_STREQ(d.Strings(99).c_str(), "");
    // An empty error is ignored, and a later one is added after the message with CR LF between
    // them.
    d.AddError("");
    EXPECT_TRUE(d.message.IsEmpty());
    d.message = "a";
    d.AddError("b");
    EXPECT_STREQ(d.message.c_str(), "a\r\nb");
    // An unknown state turns into STAT_ERROR, and its log line ends right after "SM = ", so it is
    // the last text in the log.
    EXPECT_EQ(d.State_Machine(42), STAT_ERROR) << "an unknown state";
    std::string log = home.Log();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log.substr(log.size() - 5), "SM = ") << "logged without its number";
}

} // namespace
