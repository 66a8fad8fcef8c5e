// The devices window's screens, captured from the real panel on a private Xvfb and compared with
// the reviewed pictures in tests/window/reference/ (tolerantly, see Screenshot.h). Each test
// walks the window through its screens the way the program does (states, scans of built
// volumes, the handlers of the clicks) and compares each screen once it has settled. Nothing here
// knows where a control sits: the pictures hold the layout. `make references` rewrites them.
#include "Screenshot.h"
#include "WindowFixture.h"

#include "window/ManagerDevices.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <unistd.h>

using namespace wintest;

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libdbus-1\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\n"
           "leak:libgtk-3\nleak:libgdk-3\nleak:libpango\nleak:libcairo\nleak:libX11\nleak:libatk\n"
           "leak:libharfbuzz\nleak:libfreetype\n";
}

namespace {

// Holds the installation on its worker with a progress of 40 % until released.
class HeldInstall {
public:
    bool operator()(TManagerUtils_base&, TStringErr&, TMonitorProc* monitor) {
        MonStart(monitor, 100);
        MonIncre(monitor, 40, true);
        MonSetTexto(monitor, "Copying Maps/Europe_West.qmap");
        std::unique_lock<std::mutex> lock(mutex_);
        started_ = true;
        cond_.wait(lock, [this] { return released_; });
        return true;
    }
    bool Started() {
        std::lock_guard<std::mutex> lock(mutex_);
        return started_;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        cond_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool started_ = false, released_ = false;
};

class Screens : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        static char name[] = "test_screens_x";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        if (!wxTheApp) {
            shots::PinLook();
            wxApp::SetInstance(new wxApp);
            ASSERT_TRUE(wxEntryStart(argc, argv));
            ASSERT_TRUE(wxTheApp->CallOnInit());
        }
        // Free space and sizes are the test's, so the texts are the same on every machine.
        utils_->install_size_fn = [this](int) { return product_kb_ * 1024; };
        utils_->check_download_fn = [this] { return download_kb_; };
    }
    void TearDown() override {
        held_.Release();
        if (utils_) utils_->CancelAndJoin();
        if (frame_) {
            frame_->Destroy();
            for (int i = 0; i < 20; ++i)
                wxTheApp->Yield(true);
        }
        WindowTest::TearDown();
    }

    bool PumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 20000; ++i) {
            if (done()) return true;
            wxTheApp->Yield(true);
            TBasePostExecute::BeatTimer();
            usleep(1000);
        }
        return done();
    }

    // The program's window: a 650 x 450 panel in a frame at the screen's corner, the pointer
    // parked away from it (no hover highlight in any picture).
    void Open(std::vector<std::string> devices = {}) {
        if (!devices.empty()) {
            std::vector<std::string> args;
            for (const std::string& d : devices) {
                args.push_back("--device");
                args.push_back(d);
            }
            ASSERT_TRUE(devtest::MakeDevices(Vol(), args));
        }
        TProduct p;
        p.name = "Europe Maps";
        p.id = 101;
        utils_->sesion.products.Anyade(p);
        win_.reset();
        frame_ = new wxFrame(nullptr, wxID_ANY, "Downloader", wxPoint(0, 0), wxDefaultSize);
        frame_->SetClientSize(650, 450);
        w_ = new TManagerDevices(frame_, 650, 450);
        w_->SetHost(&host_);
        w_->SetLista(std::make_unique<TListStorageElements>(true));
        w_->AttachUtils(utils_.get());
        w_->disk_free = [this](const TStringNomFitx&, int64_t& kb, int64_t) {
            kb = free_kb_;
            return true;
        };
        previous_ = shots::Capture(w_); // not mapped yet: the screen's background
        frame_->Show();
        wxUIActionSimulator().MouseMove(wxGetDisplaySize().GetWidth() - 2,
                                        wxGetDisplaySize().GetHeight() - 2);
        ASSERT_TRUE(PumpUntil([&] { return frame_->IsShownOnScreen(); }));
    }

    // Logged in, then the scan of the test's volumes until the window shows its result.
    void Scan(int rows) {
        w_->State_Machine(STAT_INIT);
        w_->State_Machine(STAT_SEARCH_DEVICES);
        w_->State_Machine(STAT_UPDATE_DEVICES);
        ASSERT_TRUE(PumpUntil([&] {
            return w_->NumCheckBoxes() == rows &&
                   (rows == 0 ? S().panels[kPanelNoDevices] : w_->CheckBox(rows - 1)->IsShownOnScreen());
        })) << Log();
    }

    const TScreenDevices& S() const { return w_->Screen(); }

    // The build stamp changes with every build: the pictures show a fixed one.
    void PinBuildStamp() {
        const wxString stamp = wxString::FromUTF8(BuildStamp().c_str());
        for (wxWindow* child : w_->GetChildren()) {
            auto* text = dynamic_cast<wxStaticText*>(child);
            if (text && text->GetLabel() == stamp) text->SetLabel(wxString('0', stamp.length()));
        }
    }

    // Runs the events until the window shows a new screen that has settled, then compares it.
    // Between two captures at least 25 ms pass and the events run last: every frame the toolkit
    // had due (16 ms apart), and any relayout it queued, is drawn before the next capture, however
    // late the thread runs. Settled: two captures in a row agree and differ from the previous
    // screen (or, for the first, from what the screen showed before the window was mapped).
    void ExpectScreen(const std::string& name) {
        SCOPED_TRACE(name);
        PinBuildStamp();
        wxImage last, now;
        bool settled = false;
        for (int round = 0; round < 400 && !settled; ++round) {
            for (int i = 0; i < 5; ++i) {
                usleep(5000);
                wxTheApp->Yield(true);
                TBasePostExecute::BeatTimer();
            }
            w_->Update();
            now = shots::Capture(w_);
            settled = last.IsOk() && shots::CountDiffering(now, last, nullptr) == 0 &&
                      shots::CountDiffering(now, previous_, nullptr) > 0;
            last = now;
        }
        EXPECT_TRUE(settled) << name << " kept changing or never showed";
        EXPECT_TRUE(shots::MatchesReference(now, name));
        previous_ = now;
    }

    // The installation of the test, held on its worker until released.
    void HoldInstall() {
        utils_->install_fn = [this](TManagerUtils_base& u, TStringErr& e, TMonitorProc* m) {
            return held_(u, e, m);
        };
    }

    HeldInstall held_;
    wxImage previous_; // the last screen compared
    wxFrame* frame_ = nullptr;
    TManagerDevices* w_ = nullptr;
    int64_t product_kb_ = 2048;
    int64_t download_kb_ = 0;
    int64_t free_kb_ = 4 * 1024 * 1024;
};

} // namespace

// The pictures hold DejaVu Sans whatever the machine's fonts: the window's own font, the bold one
// of a ticked device and the toolkit's default all come from it.
TEST_F(Screens, TheWindowDrawsWithDejaVuSans) {
    Open();
    for (const wxFont& font : {w_->GetFont(), w_->GetFont().Bold(), wxNORMAL_FONT->Italic()}) {
        SCOPED_TRACE(font.GetNativeFontInfoDesc().ToStdString());
        EXPECT_EQ(shots::MatchedFamily(font.GetFaceName().ToStdString()), "DejaVu Sans");
    }
    EXPECT_EQ(shots::MatchedFamily("Liberation Serif"), "DejaVu Sans");
}

TEST_F(Screens, WaitingNoDevicesAndTheWifiPanel) {
    Open();
    w_->State_Machine(STAT_STEP2_INIT);
    ExpectScreen("01-waiting");

    Scan(0);
    ASSERT_TRUE(S().controls[kButtonDownloads].shown);
    ExpectScreen("02-no-devices");

    w_->OnButton_WIFI();
    ASSERT_TRUE(S().panels[kPanelWifi]);
    w_->OnButton_WIFI_OK("192.168.1.5", ""); // no password: the panel says what is missing
    ASSERT_TRUE(S().panels[kPanelWifiError]);
    ExpectScreen("03-wifi-error");
}

TEST_F(Screens, OneDeviceFromTheListToTheSuccessScreen) {
    Open({"stride2plus:NAVA,card=CARDA,devid=A-1"});
    Scan(1);
    ExpectScreen("04-one-device");

    // Too little room on either memory: the information line turns red and Next stays off.
    free_kb_ = 1024;
    w_->OnCheckBoxDevicesClick(0, true);
    ASSERT_TRUE(w_->Linea(TManagerDevices_base::kLineLower).red);
    ASSERT_FALSE(S().controls[kButton3].enabled);
    ExpectScreen("05-device-information-red");

    free_kb_ = 4 * 1024 * 1024;
    w_->OnCheckBoxDevicesClick(0, false);
    w_->OnCheckBoxDevicesClick(0, true);
    ASSERT_TRUE(S().controls[kButton3].enabled);
    ExpectScreen("06-device-information");

    HoldInstall();
    download_kb_ = 150; // an optional file to ask about
    w_->OnButton_3();
    ASSERT_TRUE(PumpUntil([&] { return w_->GetState() == STAT_CHECK_UNIT_TYPES_DEVICES; }));
    ASSERT_TRUE(S().panels[kPanelQuestion]);
    ExpectScreen("07-question-sd");

    w_->OnButton_Win_OK(); // the card
    ASSERT_TRUE(PumpUntil([&] { return w_->GetState() == STAT_CHECK_OPTIONAL_PRODUCTS; }));
    ExpectScreen("08-question-optional");

    w_->OnButton_Win_OK();
    ASSERT_TRUE(PumpUntil([&] { return w_->GetState() == STAT_INSTALLING && held_.Started(); }));
    bool gauge = false;
    auto show_gauge = utils_->gauge_hook;
    utils_->gauge_hook = [&](bool shown, int value) {
        show_gauge(shown, value);
        gauge = shown && value == 40;
    };
    ASSERT_TRUE(PumpUntil([&] { return gauge; }));
    ExpectScreen("09-installing");

    held_.Release();
    ASSERT_TRUE(PumpUntil([&] { return w_->GetState() == STAT_END; }));
    ASSERT_TRUE(w_->message.IsEmpty());
    ExpectScreen("10-success");
}

TEST_F(Screens, TwinsAndACancelledInstallation) {
    Open({"stride2plus:NAVA,card=CARDA,devid=A-1", "stride2plus:NAVB,card=CARDB,devid=B-1"});
    Scan(2);
    ExpectScreen("11-twins");

    HoldInstall();
    w_->OnCheckBoxDevicesClick(1, true);
    w_->OnButton_3();
    ASSERT_TRUE(PumpUntil([&] { return w_->GetState() == STAT_CHECK_UNIT_TYPES_DEVICES; }));
    w_->OnButton_Win_NOOK(); // the internal memory
    ASSERT_TRUE(PumpUntil([&] { return w_->GetState() == STAT_INSTALLING && held_.Started(); }));
    w_->OnButton_3(); // Cancel
    ASSERT_TRUE(PumpUntil([&] { return w_->GetState() == STAT_CANCELLED; }));
    held_.Release();
    ExpectScreen("13-cancelled");
}

TEST_F(Screens, ErrorWithItsLink) {
    Open();
    Scan(0);
    w_->message = GetTxt("Txt.Err.Connection.WPDDevice.Lost");
    w_->State_Machine(STAT_ERROR);
    ASSERT_EQ(w_->GetState(), STAT_END);
    ASSERT_TRUE(S().panels[kPanelErrorLink]);
    ExpectScreen("12-error-link");
}
