// The devices window without widgets: what each state shows and returns, the questions and their
// answers, the chains from Next to the installation, a lost device, the handlers' guards and
// real scans of built volumes.
#include "WindowFixture.h"

#include "devices/StorageElements.h"
#include "platform/SettingsStore.h"

using namespace wintest;

namespace {

// No volumes are built here, so any scan a test runs finds no devices.
class Machine : public WindowTest {};

// Two Stride 2 Plus units with their cards: one model, one display name.
class Twins : public WindowTest {
protected:
    // Both units are built before the scan, and the scan must report exactly two devices.
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(devtest::MakeDevices(Vol(), {"--device", "stride2plus:NAVA,card=CARDA,devid=A-1",
                                                 "--device", "stride2plus:NAVB,card=CARDB,devid=B-1"}));
        LoginAndScan();
        ASSERT_EQ(utils_->m_devices.Numero(), 2) << Log();
    }
    // Ticks the check box of the given row, as a click that checks it.
    void Tick(int index) { win_->OnCheckBoxDevicesClick(index, true); }
    // Next only posts its work, so the beat is needed before the state can be read.
    void Next() {
        win_->OnButton_3();
        Beat();
    }
};

} // namespace

// Each case enters one state on a fresh window and checks the state returned, the upper line's
// text id, the large button and whether Next is enabled.
TEST_F(Machine, EachStateShowsItsLinesAndButtonsAndReturns) {
    const struct {
        int state;
        int returns;
        int upper_id; // -1: upper line hidden; 0: not checked
        bool button1;
        bool button3_enabled;
        const char* button1_label;
    } cases[] = {
        {STAT_INIT, STAT_NADA, 1, true, false, "Txt.Button.Central.StartSearch"},
        {STAT_SEARCH_DEVICES, STAT_SEARCH_DEVICES, 0, false, true, nullptr}, // Next keeps its state
        {STAT_SELECT_DEVICES, STAT_CHECK_UNIT_TYPES_DEVICES, 0, false, false, nullptr},
        {STAT_READY_TO_INSTALL, STAT_START_INSTALL, 0, false, true, nullptr},
        {STAT_INSTALLING, STAT_INSTALLING, 0, false, true, nullptr},
        {STAT_CANCELLED, STAT_CANCELLED, 17, true, false, "Txt.Button.Central.CancelledEnd"},
        {STAT_END, STAT_END, 16, true, false, "Txt.Button.Central.OkEnd"},
        {STAT_ERROR, STAT_END, 16, true, false, "Txt.Button.Central.NoOkEnd"},
        {12, STAT_ERROR, 0, false, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // A new window for each case keeps state from leaking between cases. The view, host and
        // utils are shared, so their counters add up but are not checked.
        win_ = std::make_unique<TManagerDevices_base>();
        win_->SetView(&view_);
        win_->SetHost(&host_);
        win_->SetUtils(utils_.get());
        // The message and the error flags are cleared so an earlier case cannot change what
        // STAT_ERROR shows or returns.
        win_->message = "";
        ResetErrorFlags();
        EXPECT_EQ(win_->State_Machine(c.state), c.returns);
        // An upper_id of 0 or below skips the upper line check.
        if (c.upper_id > 0) {
            EXPECT_TRUE(win_->Linea(TManagerDevices_base::kLineUpper).shown);
            EXPECT_EQ(win_->Linea(TManagerDevices_base::kLineUpper).id, c.upper_id);
        }
        EXPECT_EQ(win_->Button1Shown(), c.button1);
        if (c.button1_label) EXPECT_STREQ(win_->Button1Label().c_str(), c.button1_label);
        EXPECT_EQ(S().controls[kButton3].enabled, c.button3_enabled);
    }
    // These two "SM =" entries must appear in the log once the whole table has run.
    EXPECT_TRUE(Has(Log(), "SM = 0"));
    EXPECT_TRUE(Has(Log(), "SM = -2"));
}

TEST_F(Machine, TheSearchStatesAndTheInstallingButton) {
    win_->State_Machine(STAT_SEARCH_DEVICES);
    EXPECT_TRUE(win_->Linea(TManagerDevices_base::kLineCentre1).shown);
    EXPECT_EQ(win_->Linea(TManagerDevices_base::kLineCentre1).id, 5);
    EXPECT_EQ(win_->Linea(TManagerDevices_base::kLineCentre2).id, 6);
    win_->State_Machine(STAT_INSTALLING);
    EXPECT_STREQ(S().controls[kButton3].label.c_str(), "Txt.Button.Cancel");
    EXPECT_FALSE(S().controls[kButtonUpdate].shown);
    win_->State_Machine(STAT_STEP2_INIT);
    EXPECT_EQ(host_.step2, 1);
    EXPECT_TRUE(S().controls[kButtonFaq].shown);
    EXPECT_STREQ(S().controls[kButton3].label.c_str(), "Txt.Button.Next");
    EXPECT_EQ(view_.inits, 1); // STAT_STEP2_INIT builds the form; later entries do not rebuild it
}

TEST_F(Machine, TheErrorScreenSendsTheReportOnlyWhenTheSessionAllowsIt) {
    int reports = 0;
    // The report hook counts calls. comm_'s auto_report_flag starts allowing the report, so the
    // first error sends one and the second, with the flag off, does not.
    win_->support_report = [&] { ++reports; };
    win_->State_Machine(STAT_INIT);
    win_->message = "boom";
    win_->State_Machine(STAT_ERROR);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(win_->GetState(), STAT_END);
    EXPECT_TRUE(S().panels[kPanelErrorLink]);
    EXPECT_TRUE(Has(S().link_text, "hc/en-us/"));
    comm_->auto_report_flag = false;
    win_->State_Machine(STAT_ERROR);
    EXPECT_EQ(reports, 1);
    // A product without files hides the link.
    ManageError(73114, "x", "y");
    win_->State_Machine(STAT_ERROR);
    EXPECT_FALSE(S().panels[kPanelErrorLink]);
}

// With no message set, the error screen uses an error text (not the installed text) on the upper
// line and records error code 73122.
TEST_F(Machine, AnErrorWithoutTextEndsOnTheErrorText) {
    win_->State_Machine(STAT_ERROR);
    EXPECT_EQ(win_->GetState(), STAT_END);
    EXPECT_FALSE(win_->message.IsEmpty());
    EXPECT_STREQ(win_->Linea(TManagerDevices_base::kLineUpper).texto.c_str(), win_->message.c_str());
    EXPECT_STRNE(win_->message.c_str(), GetTxt("Txt.MgrDevices.Txt.ProductInstalled").c_str());
    EXPECT_EQ(downloader_errorCode(), 73122);
}

TEST_F(Machine, ALostDeviceAsksRetryOrCancel) {
    // A recorded lost device turns entry to STAT_SELECT_DEVICES into the Retry/Cancel question.
    // The code is kept aside and reset to kNoErrorCode while the question is open.
    ManageError(73126, "/Volumes/NAVA/x", "NAVA device");
    EXPECT_EQ(win_->State_Machine(STAT_SELECT_DEVICES), STAT_CONNECTION_LOST);
    EXPECT_TRUE(S().panels[kPanelQuestion]);
    EXPECT_STREQ(S().controls[kButtonWinOk].label.c_str(), "Txt.Button.Retry");
    EXPECT_STREQ(S().controls[kButtonWinNook].label.c_str(), "Txt.Button.Cancel");
    EXPECT_EQ(downloader_errorCode(), kNoErrorCode); // saved and reset
    // Cancel: the error screen with the lost-device text and the device.
    win_->OnButton_Win_NOOK();
    EXPECT_EQ(win_->GetState(), STAT_END);
    EXPECT_TRUE(Has(win_->message, GetTxt("Txt.Err.Connection.WPDDevice.Lost").c_str()));
    EXPECT_TRUE(Has(win_->message, " . NAVA device"));
    EXPECT_EQ(downloader_errorCode(), 73126);
}

// The final screens keep nothing of the screen they replace that would still take clicks.
TEST_F(Machine, TheFinalScreensHideTheListTheNoDevicesTextAndTheWifiPanel) {
    // Each case first reaches a screen with the no-devices panel or the WiFi panel open, then
    // enters a final state.
    const struct {
        const char* what;
        std::function<void()> before;
        Estados final_state;
    } cases[] = {
        {"an error after a scan without devices", [this] { LoginAndScan(); }, STAT_ERROR},
        {"cancelled with the WiFi panel open",
         [this] {
             win_->State_Machine(STAT_INIT);
             win_->OnButton_WIFI();
             win_->OnButton_WIFI_OK("192.168.1.5", "");
         },
         STAT_CANCELLED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        // This guard proves a panel really was open, so the checks below show the final state
        // closing it.
        ASSERT_TRUE(S().panels[kPanelNoDevices] || S().panels[kPanelWifi]);
        win_->State_Machine(c.final_state);
        for (int panel : {kPanelDevices, kPanelNoDevices, kPanelWifi, kPanelWifiInvitation, kPanelWifiError})
            EXPECT_FALSE(S().panels[panel]) << panel;
        // A control may stay shown if it is disabled, or enabled if it is hidden. Only one that is
        // both shown and enabled would take a click.
        for (int control : {kButtonDownloads, kButtonWifiOk, kButtonWifiNook, kButton3, kButtonUpdate})
            EXPECT_FALSE(S().controls[control].shown && S().controls[control].enabled) << control;
        EXPECT_TRUE(S().controls[kButton1].shown);
    }
}

TEST_F(Machine, RetryRunsTheLoginAgainAndASecondLossEndsInError) {
    // The login is only posted: the host sees it after the beat, with its parameters kept for a
    // retry.
    win_->doPostStep2Init("params", false, TStringErr_i());
    Beat();
    ASSERT_EQ(host_.step2, 1);
    ManageError(73126, "f", "dev");
    win_->State_Machine(STAT_UPDATE_DEVICES);
    ASSERT_EQ(win_->GetState(), STAT_CONNECTION_LOST);
    // A second loss before the answer ends on the error screen; after that the check keeps out.
    ManageError(73126, "f", "dev");
    // A second loss while the question is open ends on the error screen and sets reentraconnlost2.
    // With that flag set, a later entry keeps STAT_SELECT_DEVICES and asks nothing.
    win_->State_Machine(STAT_SELECT_DEVICES);
    EXPECT_EQ(win_->GetState(), STAT_END);
    EXPECT_TRUE(reentraconnlost2);
    win_->State_Machine(STAT_SELECT_DEVICES);
    EXPECT_EQ(win_->GetState(), STAT_SELECT_DEVICES);

    // Retry clears both flags and the record, and posts the login with the kept data.
    reentraconnlost = reentraconnlost2 = false;
    ManageError(73126, "f", "dev");
    win_->State_Machine(STAT_SELECT_DEVICES);
    ASSERT_EQ(win_->GetState(), STAT_CONNECTION_LOST);
    // Retry clears reentraconnlost and the message, then posts the login again. After the beat the
    // host has been called a second time with the same kept parameters.
    win_->OnButton_Win_OK();
    EXPECT_FALSE(reentraconnlost);
    EXPECT_TRUE(win_->message.IsEmpty());
    Beat();
    EXPECT_EQ(host_.step2, 2);
    EXPECT_STREQ(win_->Step2Data().install_params.c_str(), "params");
}

TEST_F(Machine, ALossIsNotAskedWhileInstallingOrAfterCancel) {
    ManageError(73126, "f", "dev");
    // While installing or cancelling, a recorded loss is not asked about. Cancelling also sets
    // end_app and comm_'s stop flag.
    EXPECT_EQ(win_->State_Machine(STAT_INSTALLING), STAT_INSTALLING);
    EXPECT_EQ(win_->State_Machine(STAT_CANCELLED), STAT_CANCELLED);
    EXPECT_FALSE(S().panels[kPanelQuestion]);
    EXPECT_TRUE(end_app);
    EXPECT_TRUE(comm_->stop_flag);
}

TEST_F(Machine, TheLargeButtonQuitsOnlyFromTheFinalScreensAndNeverScansThere) {
    // STAT_START_INSTALL is mapped to STAT_INSTALLING, so both rounds press the buttons while
    // installing, and neither quits nor scans.
    for (Estados s : {STAT_START_INSTALL, STAT_INSTALLING}) {
        win_->State_Machine(s == STAT_START_INSTALL ? STAT_INSTALLING : s);
        win_->OnButton_1();
        win_->OnButton_2();
        Beat();
        EXPECT_EQ(win_->GetState(), STAT_INSTALLING);
    }
    win_->State_Machine(STAT_END);
    // On the end screen button 2 starts no scan. Button 1 posts the quit, which reaches the host
    // only on the next beat.
    win_->OnButton_2();
    Beat();
    EXPECT_EQ(win_->GetState(), STAT_END);
    win_->OnButton_1();
    EXPECT_EQ(host_.quits, 0); // only posted
    Beat();
    EXPECT_EQ(host_.quits, 1);
}

TEST_F(Machine, ManualSearchAddsAFolderOnce) {
    // The chosen folder gets a trailing '/' and is put first in the ';'-separated list. Picking
    // /media/a, already listed, leaves the list unchanged.
    TManagerUtils_base::SetValue("/media/a/;/media/b/", "OtherUnitsPaths");
    view_.folder = "/media/c";
    win_->OnButton_ManualSearch();
    DString v;
    TManagerUtils_base::GetValue(v, "OtherUnitsPaths");
    EXPECT_STREQ(v.c_str(), "/media/c/;/media/a/;/media/b/");
    ASSERT_EQ(view_.folder_titles.size(), 1u);
    view_.folder = "/media/a";
    win_->OnButton_ManualSearch();
    TManagerUtils_base::GetValue(v, "OtherUnitsPaths");
    EXPECT_STREQ(v.c_str(), "/media/c/;/media/a/;/media/b/");
}

TEST_F(Machine, LinksOpenTheSupportSiteOrSayTheBrowserFailed) {
    // With no link set, the link does nothing. When the browser fails to open, a message box with
    // the connect error text takes its place.
    win_->OnText_Link(); // no link yet: nothing
    EXPECT_TRUE(view_.urls.empty());
    win_->OnButton_FAQ();
    ASSERT_EQ(view_.urls.size(), 1u);
    EXPECT_TRUE(Has(view_.urls[0], "/hc/en-us/"));
    view_.browser_ok = false;
    win_->OnButton_Downloads();
    ASSERT_EQ(view_.boxes.size(), 1u);
    EXPECT_STREQ(view_.boxes[0].c_str(), GetTxt("Txt.MgrDevices.Err.Txt.Connect").c_str());
}

TEST_F(Machine, WifiFieldsAndTheirChecks) {
    LoginAndScan();
    // OK stays disabled until both the IP and the password are non-empty. Submitting with an empty
    // password only shows the fill-fields error and requests nothing.
    win_->OnButton_WIFI();
    EXPECT_TRUE(S().panels[kPanelWifi]);
    EXPECT_STREQ(S().wifi_user.c_str(), "Orvane");
    EXPECT_FALSE(S().controls[kButtonWifiOk].enabled);
    win_->OnCheckTextEnter("192.168.1.5", "");
    EXPECT_FALSE(S().controls[kButtonWifiOk].enabled);
    win_->OnCheckTextEnter("192.168.1.5", "abc");
    EXPECT_TRUE(S().controls[kButtonWifiOk].enabled);
    win_->OnButton_WIFI_OK("192.168.1.5", "");
    EXPECT_FALSE(win_->WifiRequested());
    EXPECT_STREQ(S().wifi_error.c_str(), GetTxt("Txt.MgrDevices.Txt.Fill.Fields.FTP").c_str());
    // Complete data: stored (password upper-cased), and the scan connects (no WiFi here: fails).
    win_->OnButton_WIFI_OK("192.168.1.5", "abc");
    DString ip, pwd;
    TManagerUtils_base::GetValue(ip, "IP");
    TManagerUtils_base::GetValue(pwd, "Password");
    EXPECT_STREQ(ip.c_str(), "192.168.1.5");
    EXPECT_STREQ(pwd.c_str(), "ABC");
    EXPECT_FALSE(S().panels[kPanelWifi]);
    Beat();
    EXPECT_TRUE(win_->WifiFailed());
    EXPECT_TRUE(S().panels[kPanelWifiError]);
    EXPECT_TRUE(S().controls[kButtonWifi].enabled); // a finished scan offers WiFi again
    // The fields come back filled from the settings.
    win_->OnButton_WIFI();
    EXPECT_STREQ(S().wifi_ip.c_str(), "192.168.1.5");
    EXPECT_TRUE(S().controls[kButtonWifiOk].enabled);
}

// The connect gets the window's stop request: set once the window closes, it cuts a connect in
// progress and every later one.
TEST_F(Machine, TheWifiConnectCarriesTheWindowsStop) {
    LoginAndScan();
    std::vector<bool> stops; // one entry per connect: its stop request as it started
    win_->connect_wifi = [&stops](TListStorageElements&, const DString&, const DString&, TStringErr& err,
                                  TMonitorProc* monitor) {
        EXPECT_NE(monitor, nullptr);
        stops.push_back(monitor && monitor->HayStop());
        err = "no phone here";
        return false;
    };
    for (bool closing : {false, true}) {
        SCOPED_TRACE(closing);
        // The second round stops before connecting, so that connect starts with its stop already
        // set.
        if (closing) win_->StopWifiConnect();
        win_->OnButton_WIFI();
        win_->OnButton_WIFI_OK("192.168.1.5", "abc");
        Beat();
        EXPECT_TRUE(win_->WifiFailed());
    }
    EXPECT_EQ(stops, (std::vector<bool>{false, true}));
    win_->connect_wifi = nullptr;
}

TEST_F(Machine, AScanWithoutDevicesShowsTheNoDevicesPanel) {
    // An empty scan shows the no-devices panel and the downloads button with Next disabled.
    // Pressing Next anyway and beating leaves the window in STAT_UPDATE_DEVICES.
    LoginAndScan();
    EXPECT_EQ(utils_->m_devices.Numero(), 0);
    EXPECT_TRUE(S().panels[kPanelNoDevices]);
    EXPECT_FALSE(S().panels[kPanelDevices]);
    EXPECT_TRUE(S().controls[kButtonDownloads].shown);
    EXPECT_FALSE(S().controls[kButton3].enabled);
    EXPECT_TRUE(Has(Log(), "No devices/installation detected"));
    win_->OnButton_3();
    Beat();
    EXPECT_EQ(win_->GetState(), STAT_UPDATE_DEVICES);
}

TEST_F(Twins, TwoUnitsOfOneModelAreTwoCheckBoxesAndAClickActsOnItsRow) {
    // Both rows carry the same label and the upper line shows text 7. Ticking row 1 selects only
    // device 1 and enables Next, and unticking it disables Next and brings the footer back.
    ASSERT_EQ(S().checks.size(), 2u);
    EXPECT_STREQ(S().checks[0].label.c_str(), S().checks[1].label.c_str());
    EXPECT_TRUE(Has(Log(), "Devices/installations detected:"));
    EXPECT_EQ(win_->Linea(TManagerDevices_base::kLineUpper).id, 7);
    Tick(1);
    EXPECT_FALSE(utils_->m_devices[0].selected);
    EXPECT_TRUE(utils_->m_devices[1].selected);
    EXPECT_TRUE(S().checks[1].checked);
    EXPECT_EQ(win_->GetState(), STAT_SELECT_DEVICES);
    EXPECT_TRUE(S().controls[kButton3].enabled);
    EXPECT_TRUE(Has(Log(), "click device pos=1"));
    win_->OnCheckBoxDevicesClick(1, false);
    EXPECT_FALSE(S().controls[kButton3].enabled);
    EXPECT_TRUE(S().footer);
}

TEST_F(Twins, ALostDeviceEndsWithoutTheDeviceList) {
    // The loss happens while the device list is shown, and after Cancel the error screen must not
    // keep the list or the question.
    Tick(0);
    ASSERT_TRUE(S().panels[kPanelDevices]);
    ManageError(73126, "/Volumes/NAVA/x", "NAVA device");
    win_->State_Machine(STAT_SELECT_DEVICES);
    ASSERT_EQ(win_->GetState(), STAT_CONNECTION_LOST);
    win_->OnButton_Win_NOOK(); // Cancel: the error screen
    EXPECT_EQ(win_->GetState(), STAT_END);
    EXPECT_FALSE(S().panels[kPanelDevices]);
    EXPECT_FALSE(S().panels[kPanelQuestion]);
    EXPECT_TRUE(S().panels[kPanelErrorLink]);
}

TEST_F(Twins, SdQuestionThenNoEndsInstalling) {
    // Ticking one unit and pressing Next asks the SD question and hides Next, so pressing Next
    // again changes nothing.
    Tick(0);
    Next();
    ASSERT_EQ(win_->GetState(), STAT_CHECK_UNIT_TYPES_DEVICES);
    ASSERT_TRUE(S().panels[kPanelQuestion]);
    EXPECT_FALSE(S().controls[kButton3].shown);
    // Next on a question does nothing.
    Next();
    EXPECT_EQ(win_->GetState(), STAT_CHECK_UNIT_TYPES_DEVICES);
    // Answering NO sets unit_choice 1 (internal) and starts installing. TickAfterEnd waits for the
    // worker, and its tick leads to STAT_END with the OkEnd label.
    win_->OnButton_Win_NOOK();
    EXPECT_EQ(win_->GetState(), STAT_INSTALLING);
    ASSERT_NE(win_->UnitDevice(), nullptr);
    EXPECT_EQ(win_->UnitDevice()->unit_choice, 1);
    EXPECT_TRUE(Has(Log(), "Set_Unit_Type=1 (Internal Unit)"));
    EXPECT_TRUE(Has(Log(), "Devices/installations selected:"));
    TickAfterEnd();
    EXPECT_EQ(win_->GetState(), STAT_END);
    EXPECT_STREQ(win_->Button1Label().c_str(), "Txt.Button.Central.OkEnd");
}

TEST_F(Twins, TwoSdDevicesOneQuestion) {
    // Two ticked units get a single question, and its answer (OK gives 2, SD) is logged only once.
    Tick(0);
    Tick(1);
    Next();
    ASSERT_EQ(win_->GetState(), STAT_CHECK_UNIT_TYPES_DEVICES);
    TStorageElementOrvane_Pocket* asked = win_->UnitDevice();
    win_->OnButton_Win_OK();
    EXPECT_EQ(asked->unit_choice, 2);
    EXPECT_EQ(win_->GetState(), STAT_INSTALLING);
    EXPECT_TRUE(Has(Log(), "Set_Unit_Type=2 (SD)"));
    EXPECT_EQ(dltest::CountOf(Log(), "Set_Unit_Type="), 1);
    TickAfterEnd();
}

TEST_F(Twins, OptionalProductsAreAskedFromOneKb) {
    // check_download_fn gives the optional size in Kb. At 0 there is no question. At 1 the
    // question shows "(1 Kb)", and NO leaves install_optional off. Each round waits for its
    // installation to end before the next.
    for (int64_t kb : {0, 1}) {
        SCOPED_TRACE(kb);
        utils_->check_download_fn = [kb] { return kb; };
        win_->State_Machine(STAT_SELECT_DEVICES);
        Tick(0);
        win_->ChainFrom(STAT_CHECK_OPTIONAL_PRODUCTS);
        if (kb == 0) {
            EXPECT_EQ(win_->GetState(), STAT_INSTALLING);
            TickAfterEnd();
            continue;
        }
        ASSERT_EQ(win_->GetState(), STAT_CHECK_OPTIONAL_PRODUCTS);
        EXPECT_TRUE(Has(S().question, "(1 Kb)"));
        win_->OnButton_Win_NOOK();
        EXPECT_FALSE(comm_->install_optional);
        EXPECT_EQ(win_->GetState(), STAT_INSTALLING);
        TickAfterEnd();
    }
}

TEST_F(Twins, AlreadyInstalledStopsAtReadyUntilNext) {
    // The preparation finds the product's files on every chosen target.
    utils_->check_download_fn = [this]() -> int64_t {
        utils_->sesion.products[0].installed = true;
        return 0;
    };
    Tick(0);
    win_->ChainFrom(STAT_CHECK_OPTIONAL_PRODUCTS);
    ASSERT_EQ(win_->GetState(), STAT_CHECK_INSTALLED_FILES);
    EXPECT_STREQ(S().controls[kButtonWinOk].label.c_str(), "Txt.MgrDevices.Win.Button.Ok.Overwrite");
    win_->OnButton_Win_OK();
    EXPECT_TRUE(comm_->install_option2);
    EXPECT_EQ(win_->GetState(), STAT_READY_TO_INSTALL);
    EXPECT_TRUE(S().controls[kButton3].shown); // the background is back: Next can be pressed
    Next();
    EXPECT_EQ(win_->GetState(), STAT_INSTALLING);
    TickAfterEnd();
}

TEST_F(Twins, ARescanIsRefusedWhileInstalling) {
    Tick(0);
    win_->ChainFrom(STAT_CHECK_OPTIONAL_PRODUCTS);
    ASSERT_EQ(win_->GetState(), STAT_INSTALLING);
    // Neither the buttons nor a direct Update_Devices_1 may change the device list or the single
    // installing device while the worker runs.
    int elements = win_->Lista().devices.Numero();
    win_->OnButton_2();
    win_->OnButton_1();
    Beat();
    win_->Update_Devices_1(nullptr);
    EXPECT_EQ(win_->Lista().devices.Numero(), elements);
    EXPECT_EQ(utils_->m_installdevices.Numero(), 1);
    TickAfterEnd();
    EXPECT_EQ(win_->GetState(), STAT_END);
}

TEST_F(Machine, TheQuestionPanelHidesAndRestoresTheBackground) {
    win_->State_Machine(STAT_INIT);
    ASSERT_TRUE(S().controls[kButton1].shown);
    // The question hides the large button and the upper line. A blank NO label leaves the NO
    // button hidden.
    win_->Show_Window("Sure?", "Txt.Button.Retry", "Txt.General.Txt.Null");
    EXPECT_TRUE(S().panels[kPanelQuestion]);
    EXPECT_STREQ(S().question.c_str(), "Sure?");
    EXPECT_TRUE(S().controls[kButtonWinOk].shown);
    EXPECT_FALSE(S().controls[kButtonWinNook].shown); // a blank label means no NO button
    EXPECT_FALSE(S().controls[kButton1].shown);
    EXPECT_FALSE(win_->Linea(TManagerDevices_base::kLineUpper).shown);
    win_->Show_Window("Really?", "Txt.Button.Retry",
                      "Txt.Button.Cancel"); // a second question keeps the first's memory
    EXPECT_TRUE(S().controls[kButtonWinNook].shown);
    // Hiding restores the background saved by the first question, not the one the second question
    // found.
    win_->Hide_Window();
    EXPECT_FALSE(S().panels[kPanelQuestion]);
    EXPECT_FALSE(S().controls[kButtonWinOk].shown);
    EXPECT_TRUE(S().controls[kButton1].shown);
    EXPECT_TRUE(win_->Linea(TManagerDevices_base::kLineUpper).shown);
}

// After a scan the check text of the lower line ends "... then": the update button follows it.
// The WiFi panel hides the Next button, the WiFi link and the phone picture; closing it, either
// way, gives them back.
TEST_F(Machine, TheWifiPanelGivesBackWhatItHid) {
    LoginAndScan();
    EXPECT_TRUE(S().footer);
    EXPECT_TRUE(S().controls[kButtonUpdate].shown);
    ASSERT_TRUE(S().controls[kButton3].shown);
    ASSERT_FALSE(S().controls[kButton1].shown); // hidden since the search
    // Both ways of closing the panel, NOOK and a complete OK, are checked.
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        win_->OnButton_WIFI();
        EXPECT_FALSE(S().controls[kButton3].shown);
        EXPECT_FALSE(S().controls[kButtonWifi].shown);
        EXPECT_FALSE(S().panels[kPanelPicture]);
        // Empty fields leave the panel open with its error, and the hidden controls stay hidden.
        win_->OnButton_WIFI_OK("", ""); // incomplete: the panel stays with its error
        EXPECT_TRUE(S().panels[kPanelWifi]);
        EXPECT_TRUE(S().panels[kPanelWifiError]);
        if (ok)
            win_->OnButton_WIFI_OK("192.168.1.5", "abc");
        else
            win_->OnButton_WIFI_NOOK();
        // After the beat the panel is closed and Next, the WiFi button, the picture and the update
        // button are back, while the large button stays hidden.
        Beat();
        EXPECT_FALSE(S().panels[kPanelWifi]);
        EXPECT_TRUE(S().controls[kButton3].shown);
        EXPECT_TRUE(S().controls[kButtonWifi].shown);
        EXPECT_FALSE(S().controls[kButton1].shown);
        EXPECT_TRUE(S().panels[kPanelPicture]);
        EXPECT_TRUE(S().controls[kButtonUpdate].shown);
    }
}
