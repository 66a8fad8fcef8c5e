// The real devices window on a display (Xvfb when there is none): a scan of built volumes shows
// check boxes; a click on one, on Next and on the question's buttons, then the installation
// timer, reach the end screen; the large button then quits. Clicks go through the X server
// (wxUIActionSimulator), so the toolkit's own event path is exercised.
#include "WindowFixture.h"

#include "window/DevicesLayout.h"
#include "window/ManagerDevices.h"
#include "window/Pictures.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/tooltip.h>
#include <wx/uiaction.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

using namespace wintest;

// Under LeakSanitizer: the desktop libraries keep caches for the life of the process; the
// program's own objects are still checked.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libdbus-1\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\n"
           "leak:libgtk-3\nleak:libgdk-3\nleak:libpango\nleak:libcairo\nleak:libX11\nleak:libatk\n"
           "leak:libharfbuzz\nleak:libfreetype\n";
}

namespace {

// Passes on what the process writes on its standard error while it lives (the toolkit's
// complaints go there) and keeps a copy for the test to read.
class StderrTee {
public:
    StderrTee() {
        int fds[2];
        if (pipe(fds) != 0) return;
        fflush(stderr);
        saved_ = dup(2);
        dup2(fds[1], 2);
        close(fds[1]);
        read_ = fds[0];
        reader_ = std::thread([this] {
            char buf[4096];
            for (;;) {
                pollfd p = {read_, POLLIN, 0};
                const int ready = poll(&p, 1, 50);
                if (ready <= 0) {
                    if (stop_) return; // stopped and drained
                    continue;
                }
                const ssize_t n = read(read_, buf, sizeof buf);
                if (n <= 0) return;
                [[maybe_unused]] const ssize_t passed = write(saved_, buf, static_cast<size_t>(n));
                std::lock_guard<std::mutex> lock(mutex_);
                text_.append(buf, static_cast<size_t>(n));
            }
        });
    }
    ~StderrTee() { Stop(); }
    // Gives standard error back; returns everything written on it meanwhile.
    std::string Stop() {
        if (saved_ >= 0) {
            fflush(stderr);
            dup2(saved_, 2);
            stop_ = true;
            reader_.join();
            close(read_);
            close(saved_);
            saved_ = -1;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    int saved_ = -1, read_ = -1;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::mutex mutex_;
    std::string text_;
};

class WindowX : public WindowTest {
protected:
    void SetUp() override {
        stderr_ = std::make_unique<StderrTee>();
        WindowTest::SetUp();
        static char name[] = "test_devices_window_x";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        if (!wxTheApp) {
            wxApp::SetInstance(new wxApp);
            ASSERT_TRUE(wxEntryStart(argc, argv));
            ASSERT_TRUE(wxTheApp->CallOnInit());
        }
    }
    // The toolkit laid out every control without complaint: a control given less than its
    // minimum size (a check box narrower than its box and label) makes GTK report a failed
    // assertion ("Gtk-CRITICAL").
    void TearDown() override {
        WindowTest::TearDown();
        const std::string err = stderr_->Stop();
        EXPECT_EQ(err.find("Gtk-CRITICAL"), std::string::npos) << err;
        EXPECT_EQ(err.find("Gtk-WARNING"), std::string::npos) << err;
    }
    std::unique_ptr<StderrTee> stderr_;
    // Runs the toolkit's events and the posted calls until done() holds (a generous bound on the
    // number of rounds, for a server that answers slowly).
    bool PumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 20000; ++i) {
            if (done()) return true;
            wxTheApp->Yield(true);
            TBasePostExecute::BeatTimer();
            usleep(1000);
        }
        return done();
    }
    // The real devices window of a 650 x 450 frame (its parent; the test destroys it), wired to the fixture's
    // host and utilities and shown on the screen; null when the frame never showed.
    TManagerDevices* ShowWindow() {
        win_.reset();
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Downloader", wxPoint(0, 0), wxDefaultSize);
        frame->SetClientSize(650, 450);
        auto* w = new TManagerDevices(frame, 650, 450);
        w->SetHost(&host_);
        w->SetLista(std::make_unique<TListStorageElements>(true));
        w->AttachUtils(utils_.get());
        frame->Show();
        return PumpUntil([&] { return frame->IsShownOnScreen(); }) ? w : nullptr;
    }
    void Click(wxWindow* w) {
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->IsShownOnScreen());
        wxUIActionSimulator sim;
        wxRect r = w->GetScreenRect();
        sim.MouseMove(r.x + std::min(8, r.width / 2), r.y + r.height / 2);
        wxTheApp->Yield(true);
        sim.MouseClick();
    }
};

} // namespace

TEST_F(WindowX, ClicksReachTheEndScreen) {
    ASSERT_TRUE(devtest::MakeDevices(Vol(), {"--device", "stride2plus:NAVA,card=CARDA,devid=A-1"}));
    TProduct p;
    p.name = "Europe Maps";
    p.id = 101;
    utils_->sesion.products.Anyade(p);

    TManagerDevices* w = ShowWindow();
    ASSERT_NE(w, nullptr);

    w->State_Machine(STAT_INIT);
    w->State_Machine(STAT_SEARCH_DEVICES);
    w->State_Machine(STAT_UPDATE_DEVICES);
    ASSERT_TRUE(PumpUntil([&] { return w->NumCheckBoxes() == 1 && w->CheckBox(0)->IsShownOnScreen(); }));
    EXPECT_FALSE(w->Button(kButton3)->IsEnabled());

    Click(w->CheckBox(0));
    ASSERT_TRUE(PumpUntil([&] { return utils_->m_devices[0].selected; }));
    EXPECT_EQ(w->GetState(), STAT_SELECT_DEVICES);
    ASSERT_TRUE(PumpUntil([&] { return w->Button(kButton3)->IsEnabled(); }));

    Click(w->Button(kButton3)); // Next: the memory-card question
    ASSERT_TRUE(PumpUntil([&] { return w->Button(kButtonWinNook)->IsShownOnScreen(); }));
    EXPECT_EQ(w->GetState(), STAT_CHECK_UNIT_TYPES_DEVICES);
    EXPECT_FALSE(w->Button(kButton3)->IsShown());

    Click(w->Button(kButtonWinNook)); // internal memory; the installation starts and ends
    ASSERT_TRUE(PumpUntil([&] { return w->GetState() == STAT_END; }));
    EXPECT_TRUE(Has(Log(), "TManagerUtils::OnTimer() . 4 "));
    ASSERT_TRUE(PumpUntil([&] { return w->Button(kButton1)->IsShownOnScreen(); }));

    Click(w->Button(kButton1)); // the large button quits
    ASSERT_TRUE(PumpUntil([&] { return host_.quits == 1; }));

    utils_->CancelAndJoin();
    w->GetParent()->Destroy();
    for (int i = 0; i < 20; ++i)
        wxTheApp->Yield(true); // deletes the frame and its window
}

// The drawn buttons' rectangles, read from the real controls of a 650-pixel panel.
TEST_F(WindowX, DrawnButtonsSitAtTheirPlaces) {
    ASSERT_TRUE(devtest::MakeDevices(Vol(), {"--device", "stride2plus:NAVA,card=CARDA,devid=A-1"}));
    TManagerDevices* w = ShowWindow();
    ASSERT_NE(w, nullptr);

    w->State_Machine(STAT_INIT);
    ASSERT_TRUE(PumpUntil([&] { return w->Button(kButton1)->IsShownOnScreen(); }));
    w->State_Machine(STAT_SEARCH_DEVICES);
    w->State_Machine(STAT_UPDATE_DEVICES);
    ASSERT_TRUE(PumpUntil([&] { return w->NumCheckBoxes() == 1 && w->Button(kButton3)->IsShownOnScreen(); }));

    const struct {
        int control;
        wxRect rect;
    } cases[] = {
        {kButton1, wxRect((650 - 330) / 2, 155, 330, 70)},
        {kButton3, wxRect((650 - 140) / 2, 375, 140, 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        EXPECT_NE(dynamic_cast<wxCustomButton*>(w->Button(c.control)), nullptr);
        EXPECT_EQ(w->Button(c.control)->GetRect(), c.rect);
    }
    for (int c : {kButtonWifiOk, kButtonWifiNook, kButtonWinOk, kButtonWinNook}) {
        SCOPED_TRACE(c);
        ASSERT_NE(dynamic_cast<wxCustomButton*>(w->Button(c)), nullptr);
        EXPECT_EQ(w->Button(c)->GetSize(), wxSize(140, 30));
        wxRect r = w->Button(c)->GetRect();
        EXPECT_TRUE(wxRect(0, 0, 650, 450).Contains(r));
    }
    // The side-by-side buttons do not overlap.
    EXPECT_FALSE(w->Button(kButtonWifiOk)->GetRect().Intersects(w->Button(kButtonWifiNook)->GetRect()));

    utils_->CancelAndJoin();
    w->GetParent()->Destroy();
    for (int i = 0; i < 20; ++i)
        wxTheApp->Yield(true);
}

namespace {

// One expected rectangle; -1 leaves a coordinate free (texts are as wide as their font makes them).
struct TExpect {
    const char* name;
    int x, y, width, height;
};

// The shown controls of the window with their rectangles.
std::vector<std::pair<std::string, wxRect>> Shown(const TManagerDevices* w) {
    std::vector<std::pair<std::string, wxRect>> out;
    for (wxWindow* c : w->Controls())
        if (c->IsShown()) out.push_back({std::string(c->GetName().utf8_str().data()), c->GetRect()});
    return out;
}

// Every shown text, drawn button and check box reads whole: its rectangle is at least what its label needs in
// the control's own font (each line's measured width, the toolkit's best size), and a check box
// lies inside the device list's rows. A control given less than its minimum is also what makes
// the toolkit complain while it lays the control out.
void CheckTextsWhole(const TManagerDevices* w) {
    for (wxWindow* c : w->Controls()) {
        auto* text = dynamic_cast<wxStaticText*>(c);
        if (!text || !text->IsShown()) continue;
        const wxString name = text->GetName();
        const wxRect r = text->GetRect();
        int width = 0;
        for (const wxString& line : wxSplit(text->GetLabel(), '\n', '\0'))
            width = std::max(width, text->GetTextExtent(line).GetWidth());
        EXPECT_GE(r.width, width) << name << ": \"" << text->GetLabel() << "\"";
        EXPECT_GE(r.height, text->GetBestSize().GetHeight()) << name << ": \"" << text->GetLabel() << "\"";
    }
    // A drawn button's label (each of its lines) inside the button.
    for (wxWindow* c : w->Controls()) {
        auto* button = dynamic_cast<wxCustomButton*>(c);
        if (!button || !button->IsShown()) continue;
        const wxRect r = button->GetRect();
        int height = 0;
        for (const wxString& line : wxSplit(button->GetLabel(), '\n', '\0')) {
            const wxSize extent = button->GetTextExtent(line);
            EXPECT_LE(extent.GetWidth(), r.width) << button->GetName() << ": \"" << line << "\"";
            height += extent.GetHeight();
        }
        EXPECT_LE(height, r.height) << button->GetName() << ": \"" << button->GetLabel() << "\"";
    }
    const wxWindow* list = w->Control("scrolledWindowDev");
    for (int i = 0; i < w->NumCheckBoxes(); ++i) {
        wxCheckBox* c = w->CheckBox(i);
        if (!c->IsShown() || !list->IsShown()) continue;
        SCOPED_TRACE(testing::Message() << "check box " << i << " \"" << c->GetLabel() << "\"");
        const wxRect r = c->GetRect();
        const wxSize best = c->GetBestSize();
        const wxSize text = c->GetTextExtent(c->GetLabel());
        EXPECT_GE(r.width, best.GetWidth());
        EXPECT_GE(r.height, best.GetHeight());
        EXPECT_GT(r.width, text.GetWidth());
        EXPECT_GE(r.height, text.GetHeight());
        EXPECT_GE(r.x, 0);
        EXPECT_LE(r.GetRight(), list->GetClientSize().GetWidth() - 1);
    }
}

// Every shown control inside the panel, no two overlapping, and the expected rectangles.
void CheckScreen(const TManagerDevices* w, const char* screen, const std::vector<TExpect>& expected) {
    SCOPED_TRACE(screen);
    const wxRect panel(0, 0, DevicesLayout::kPanelWidth, DevicesLayout::kPanelHeight);
    const auto shown = Shown(w);
    for (size_t i = 0; i < shown.size(); ++i) {
        const wxRect& r = shown[i].second;
        EXPECT_TRUE(panel.Contains(r))
            << shown[i].first << " at " << r.x << "," << r.y << " " << r.width << "x" << r.height;
        for (size_t j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(r.Intersects(shown[j].second))
                << shown[i].first << " (" << r.x << "," << r.y << " " << r.width << "x" << r.height
                << ") overlaps " << shown[j].first << " (" << shown[j].second.x << "," << shown[j].second.y
                << " " << shown[j].second.width << "x" << shown[j].second.height << ")";
    }
    CheckTextsWhole(w);
    for (const TExpect& e : expected) {
        SCOPED_TRACE(e.name);
        const wxWindow* c = w->Control(e.name);
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(c->IsShown());
        const wxRect r = c->GetRect();
        if (e.x >= 0) {
            EXPECT_EQ(r.x, e.x);
        }
        if (e.y >= 0) {
            EXPECT_EQ(r.y, e.y);
        }
        if (e.width >= 0) {
            EXPECT_EQ(r.width, e.width);
        }
        if (e.height >= 0) {
            EXPECT_EQ(r.height, e.height);
        }
    }
}

bool IsShown(const TManagerDevices* w, const char* name) {
    const wxWindow* c = w->Control(name);
    return c && c->IsShown();
}

} // namespace

// Every screen of a run, read from the real panel: the controls at their places, all inside the
// panel and none over another.
TEST_F(WindowX, EveryScreenKeepsItsControlsApart) {
    using namespace DevicesLayout;
    // Twins: two units of one model.
    ASSERT_TRUE(devtest::MakeDevices(Vol(), {"--device", "stride2plus:NAVA,card=CARDA,devid=A-1", "--device",
                                             "stride2plus:NAVB,card=CARDB,devid=B-1"}));
    TProduct p;
    p.name = "Europe Maps";
    p.id = 101;
    utils_->sesion.products.Anyade(p);
    const DString version = downloader_version;
    downloader_version = "149";

    TManagerDevices* w = ShowWindow();
    ASSERT_NE(w, nullptr);
    const int W = 650;

    CheckScreen(w, "waiting",
                {{"line_upper", 20, kUpperWaitingY, -1, -1}, {"version", -1, kVersionY, -1, -1}});
    EXPECT_LE(w->Control("version")->GetRect().GetRight(), W - kRightMargin);

    w->State_Machine(STAT_STEP2_INIT);
    w->State_Machine(STAT_INIT);
    CheckScreen(w, "logged in",
                {{"line_upper", 20, kUpperY, -1, -1},
                 {"m_button_1", (W - 330) / 2, 155, 330, 70},
                 {"m_button_3", (W - 140) / 2, 375, 140, 30},
                 {"m_button_faq", W - 45, 75, -1, -1},
                 {"wifi_invitation", 20, kWifiInvitationY, -1, -1},
                 {"m_button_wifi", -1, kWifiInvitationY, -1, 25},
                 {"picture_gps", kPictureGpsX, kPictureY, 32, 32},
                 {"picture_card", kPictureCardX, kPictureY, 32, 32},
                 {"picture_desktop", W - kPictureDesktopRight, kPictureY, 32, 32},
                 {"picture_phone", W - kPicturePhoneRight, kPictureY, 32, 32}});
    EXPECT_EQ(w->Control("m_button_faq")->GetId(), kFaqId);
    EXPECT_NE(dynamic_cast<wxBitmapButton*>(w->Control("m_button_faq")), nullptr);
    EXPECT_EQ(static_cast<wxGauge*>(w->Control("gauge"))->GetRange(), 100);
    EXPECT_EQ(w->Control("build")->GetFont().GetPointSize(), 10);
    EXPECT_EQ(w->Control("line_upper")->GetFont().GetPointSize(), 13);
    EXPECT_TRUE(w->Button(kButton1)->GetRect().Contains(wxPoint(Button1Click(W).x, Button1Click(W).y)));
    const wxRect faq = w->Control("m_button_faq")->GetRect();
    EXPECT_LE(faq.width, 40);
    EXPECT_LE(faq.height, 40);

    w->State_Machine(STAT_SEARCH_DEVICES);
    CheckScreen(w, "searching", {{"line_centre1", -1, kCentre1Y, -1, -1}});
    // The second centre line at 170, or right under the first when that is taller.
    EXPECT_EQ(w->Control("line_centre2")->GetRect().y,
              std::max(kCentre2Y, w->Control("line_centre1")->GetRect().GetBottom() + 1));
    EXPECT_LE(w->Control("m_button_wifi")->GetRect().width, 140);
    const wxRect centre = w->Control("line_centre1")->GetRect();
    EXPECT_NEAR(centre.x + centre.width / 2, W / 2, 1);

    w->State_Machine(STAT_UPDATE_DEVICES);
    ASSERT_TRUE(PumpUntil([&] { return w->NumCheckBoxes() == 2 && w->CheckBox(1)->IsShownOnScreen(); }));
    CheckScreen(w, "twins",
                {{"line_upper", 20, kUpperY, -1, -1},
                 {"scrolledWindowDev", kDeviceListX, kDeviceListY, kDeviceListWidth, kDeviceListHeight},
                 {"line_lower", 20, kLowerY, -1, -1},
                 {"m_button_update", -1, -1, 145, 25}});
    EXPECT_FALSE(IsShown(w, "m_button_otherunits"));
    // The points a script clicks: each row's check box, the Next button.
    const wxPoint panel = w->GetScreenPosition();
    auto at = [&](TPoint p) { return panel + wxPoint(p.x, p.y); };
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(w->CheckBox(i)->GetScreenRect().Contains(at(DeviceRowClick(i))));
    EXPECT_TRUE(w->Button(kButton3)->GetScreenRect().Contains(at(NextClick(W))));
    // The footer: the update button on the lower line's last line or just under it, inside.
    const wxRect lower = w->Control("line_lower")->GetRect();
    const wxRect update = w->Control("m_button_update")->GetRect();
    EXPECT_LE(update.GetRight(), W - 1);
    EXPECT_GE(update.y, lower.y);
    EXPECT_LE(update.y, lower.GetBottom() + 1);

    // Ticked with too little room on both memories: the red device information (its longest
    // form, both warnings) over the lower line's place, still above the Next button.
    w->disk_free = [](const TStringNomFitx&, int64_t& kb, int64_t) {
        kb = 1;
        return true;
    };
    utils_->install_size_fn = [](int) { return int64_t(123456789) * 1024; };
    utils_->m_devices[0].selected = true;
    w->OnCheckBoxDevicesClick(0, true);
    CheckScreen(w, "red device information", {{"line_lower", 20, -1, -1, -1}});
    EXPECT_EQ(w->Control("line_lower")->GetForegroundColour(), wxColour(255, 0, 0));
    EXPECT_EQ(w->CheckBox(0)->GetForegroundColour(), wxColour(255, 0, 0));
    EXPECT_EQ(w->CheckBox(0)->GetFont().GetStyle(), wxFONTSTYLE_ITALIC);
    EXPECT_FALSE(IsShown(w, "m_button_update"));
    EXPECT_LE(w->Control("line_lower")->GetRect().GetBottom(), 375 - 5);
    EXPECT_GE(w->Control("line_lower")->GetRect().y, kDeviceListY + kDeviceListHeight + 5);
    w->OnCheckBoxDevicesClick(0, false);
    w->disk_free = nullptr;
    utils_->install_size_fn = nullptr;
    CheckScreen(w, "unticked", {{"m_button_update", -1, -1, 145, 25}});

    // The WiFi panel, then with its error text.
    w->OnButton_WIFI();
    CheckScreen(w, "WiFi panel",
                {{"wifi_instruction", 20, kWifiInstructionY, -1, -1},
                 {"wifi_ip", W / 6 + kWifiFieldDX, kWifiRowsY, 120, 24},
                 {"wifi_password", W / 6 + kWifiFieldDX, kWifiRowsY + kWifiRowStep, 120, 24},
                 {"wifi_user", W / 6 + kWifiFieldDX, kWifiRowsY + 2 * kWifiRowStep, 120, 24},
                 {"wifi_ip_label", W / 6, -1, -1, -1},
                 {"m_button_WIFI_ok", -1, kWifiButtonsY, 140, 30},
                 {"m_button_WIFI_nook", -1, kWifiButtonsY, 140, 30}});
    EXPECT_EQ(w->Control("wifi_ip")->GetId(), kWifiIpId);
    EXPECT_EQ(w->Control("wifi_password")->GetId(), kWifiPasswordId);
    EXPECT_EQ(static_cast<wxTextCtrl*>(w->Control("wifi_user"))->GetValue(), "Orvane");
    EXPECT_FALSE(IsShown(w, "picture_phone"));
    w->OnButton_WIFI_OK("", "");
    CheckScreen(w, "WiFi panel with its error", {{"wifi_error", 20, kWifiErrorY, -1, -1}});
    w->OnButton_WIFI_NOOK();
    ASSERT_TRUE(PumpUntil([&] { return w->NumCheckBoxes() == 2 && IsShown(w, "picture_phone"); }));
    CheckScreen(w, "after the WiFi panel", {});
    // A connection that fails (no WiFi device here): its error text with the device list.
    w->OnButton_WIFI();
    w->OnButton_WIFI_OK("192.168.1.5", "abc");
    ASSERT_TRUE(PumpUntil([&] { return w->WifiFailed() && w->NumCheckBoxes() == 2; }));
    CheckScreen(
        w, "WiFi connection failed",
        {{"wifi_error", 20, kWifiErrorY, -1, -1}, {"scrolledWindowDev", kDeviceListX, kDeviceListY, -1, -1}});

    // Ticked with room, Next: the memory-card question.
    w->OnCheckBoxDevicesClick(0, true);
    ASSERT_TRUE(w->Button(kButton3)->IsEnabled());
    w->OnButton_3_1(nullptr);
    ASSERT_EQ(w->GetState(), STAT_CHECK_UNIT_TYPES_DEVICES);
    CheckScreen(w, "question",
                {{"question", (W - 325) / 2, kQuestionY, 325, 175},
                 {"m_button_win_ok", W / 2 - 150, kQuestionButtonsY, 140, 30},
                 {"m_button_win_nook", W / 2 + 10, kQuestionButtonsY, 140, 30}});
    EXPECT_TRUE(
        w->Button(kButtonWinOk)->GetRect().Contains(wxPoint(QuestionOkClick(W).x, QuestionOkClick(W).y)));
    EXPECT_TRUE(
        w->Button(kButtonWinNook)->GetRect().Contains(wxPoint(QuestionNoClick(W).x, QuestionNoClick(W).y)));

    // Internal memory: the installation starts; its gauge and progress text.
    w->OnButton_Win_NOOK();
    ASSERT_EQ(w->GetState(), STAT_INSTALLING);
    w->SetGauge(true, 40);
    w->SetProgressText("Transferring file: europe.map from the cache to the device, a text long enough to "
                       "need a second line in the window");
    CheckScreen(w, "installing",
                {{"gauge", (W - 300) / 2, kGaugeY, 300, 15},
                 {"progress", -1, kProgressY, -1, -1},
                 {"m_button_3", (W - 140) / 2, 375, 140, 30}});
    EXPECT_LE(w->Control("progress")->GetRect().width, W - 65);

    // Cancel: the cancelled screen.
    w->OnButton_3_1(nullptr);
    ASSERT_EQ(w->GetState(), STAT_CANCELLED);
    CheckScreen(w, "cancelled",
                {{"line_upper", 20, kUpperY, -1, -1}, {"m_button_1", (W - 330) / 2, -1, 330, 70}});
    utils_->CancelAndJoin();
    w->State_Machine(STAT_END);
    CheckScreen(w, "success",
                {{"line_upper", 20, kUpperY, -1, -1}, {"m_button_1", (W - 330) / 2, -1, 330, 70}});

    // The error screen with its link under the message, the large button under both.
    w->message = "The installation could not be finished because the device stopped answering while the "
                 "files were copied; please connect it again and repeat the installation.";
    w->State_Machine(STAT_ERROR);
    CheckScreen(w, "error with link", {{"line_upper", 20, kUpperY, -1, -1}, {"error_link", 20, -1, 500, 25}});
    EXPECT_EQ(w->Control("error_link")->GetRect().y, w->Control("line_upper")->GetRect().GetBottom() + 1 + 5);

    utils_->CancelAndJoin();
    w->GetParent()->Destroy();
    for (int i = 0; i < 20; ++i)
        wxTheApp->Yield(true);
    downloader_version = version;
}

// A device name too long for the list: its check box ends inside the list with the name cut
// to "…", the whole name in its tip; ticked (bold) it still fits.
TEST_F(WindowX, ALongDeviceNameEndsInsideTheList) {
    ASSERT_TRUE(devtest::MakeDevices(Vol(), {"--device", "stride2plus:NAVA,card=CARDA,devid=A-1"}));
    TManagerDevices* w = ShowWindow();
    ASSERT_NE(w, nullptr);
    w->State_Machine(STAT_INIT);
    w->State_Machine(STAT_SEARCH_DEVICES);
    w->State_Machine(STAT_UPDATE_DEVICES);
    ASSERT_TRUE(PumpUntil([&] { return w->NumCheckBoxes() == 1 && w->CheckBox(0)->IsShownOnScreen(); }));

    const DString name("Orvane_Stride2Plus_with_a_name_far_too_long_for_the_list_of_devices_of_this_window");
    utils_->m_devices[0].name = name;
    w->Update_Devices_2(w->GetState());
    ASSERT_EQ(w->NumCheckBoxes(), 1);
    wxCheckBox* box = w->CheckBox(0);
    EXPECT_TRUE(box->GetLabel().EndsWith(wxString::FromUTF8("…"))) << box->GetLabel();
    EXPECT_TRUE(wxString::FromUTF8(name.c_str()).StartsWith(box->GetLabel().BeforeLast(wxUniChar(0x2026))));
    ASSERT_NE(box->GetToolTip(), nullptr);
    EXPECT_EQ(box->GetToolTip()->GetTip(), wxString::FromUTF8(name.c_str()));
    CheckScreen(w, "long name", {});
    w->OnCheckBoxDevicesClick(0, true);
    ASSERT_TRUE(PumpUntil([&] { return w->CheckBox(0)->GetFont().GetWeight() == wxFONTWEIGHT_BOLD; }));
    CheckScreen(w, "long name ticked", {});
    for (int i = 0; i < 20; ++i)
        wxTheApp->Yield(true); // the toolkit lays the check box out

    utils_->CancelAndJoin();
    w->GetParent()->Destroy();
    for (int i = 0; i < 20; ++i)
        wxTheApp->Yield(true);
}

// No device at all: the long no-devices text wrapped to W - 65 with the downloads button 5
// pixels under its last line; no version label at version 0; a rebuild makes every control again.
TEST_F(WindowX, NoDevicesScreenAndVersionZero) {
    using namespace DevicesLayout;
    const DString version = downloader_version;
    downloader_version = "0";
    TManagerDevices* w = ShowWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Control("version"), nullptr);
    EXPECT_TRUE(IsShown(w, "build"));

    w->State_Machine(STAT_STEP2_INIT);
    w->State_Machine(STAT_INIT);
    w->State_Machine(STAT_SEARCH_DEVICES);
    w->State_Machine(STAT_UPDATE_DEVICES);
    ASSERT_TRUE(PumpUntil([&] { return IsShown(w, "no_devices"); }));
    CheckScreen(w, "no devices",
                {{"no_devices", 20, kNoDevicesY, -1, -1}, {"m_button_downloads", 20, -1, 140, 25}});
    const wxRect text = w->Control("no_devices")->GetRect();
    EXPECT_LE(text.width, 650 - 65);
    EXPECT_GT(text.height, 3 * w->Control("no_devices")->GetCharHeight()); // wrapped to several lines
    EXPECT_EQ(w->Control("m_button_downloads")->GetRect().y, text.GetBottom() + 1 + 5);
    EXPECT_FALSE(w->Button(kButton3)->IsEnabled());
    // The update button the text asks for follows the downloads button.
    EXPECT_TRUE(IsShown(w, "m_button_update"));
    EXPECT_EQ(w->Control("m_button_update")->GetRect().y, w->Control("m_button_downloads")->GetRect().y);

    // Rebuilt: new controls, the same screen.
    w->InitAllForm(true);
    EXPECT_EQ(w->Controls().size(), 36u);
    CheckScreen(w, "no devices, rebuilt", {{"no_devices", 20, kNoDevicesY, -1, -1}});

    utils_->CancelAndJoin();
    w->GetParent()->Destroy();
    for (int i = 0; i < 20; ++i)
        wxTheApp->Yield(true);
    downloader_version = version;
}

// The pictures come from inside the program, drawn at the size asked for.
TEST_F(WindowX, PicturesAreCarriedInsideTheProgram) {
    for (int i = 0; i < kNumPictures; ++i) {
        SCOPED_TRACE(i);
        const std::string svg = PictureSvg(static_cast<EPicture>(i));
        EXPECT_NE(svg.find("<svg"), std::string::npos);
        wxBitmap bitmap = PictureBitmap(static_cast<EPicture>(i), 32);
        ASSERT_TRUE(bitmap.IsOk());
        EXPECT_EQ(bitmap.GetSize(), wxSize(32, 32));
        // Something is drawn: a good share of the pixels are opaque and not all of one colour.
        wxImage image = bitmap.ConvertToImage();
        int opaque = 0;
        std::set<unsigned long> colours;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                if (image.HasAlpha() && image.GetAlpha(x, y) < 128) continue;
                ++opaque;
                colours.insert((image.GetRed(x, y) << 16) | (image.GetGreen(x, y) << 8) |
                               image.GetBlue(x, y));
            }
        EXPECT_GT(opaque, 32 * 32 / 5);
        EXPECT_GE(colours.size(), 2u);
    }
    EXPECT_TRUE(PictureSvg(kNumPictures).empty());
}
