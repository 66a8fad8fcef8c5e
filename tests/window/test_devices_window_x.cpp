// The real devices window on a display (Xvfb when there is none): a scan of built volumes shows
// check boxes; a click on one, on Next and on the question's buttons, then the installation
// timer, reach the end screen; the large button then quits. Clicks go through the X server
// (wxUIActionSimulator), so the toolkit's own event path is exercised.
#include "WindowFixture.h"

#include "window/ManagerDevices.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/uiaction.h>

#include <unistd.h>

using namespace wintest;

// Under LeakSanitizer: the desktop libraries keep caches for the life of the process; the
// program's own objects are still checked.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libdbus-1\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\n"
           "leak:libgtk-3\nleak:libgdk-3\nleak:libpango\nleak:libcairo\nleak:libX11\nleak:libatk\n"
           "leak:libharfbuzz\nleak:libfreetype\n";
}

namespace {

class WindowX : public WindowTest {
protected:
    void SetUp() override {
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

    win_.reset();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Downloader", wxPoint(0, 0), wxDefaultSize);
    frame->SetClientSize(650, 450);
    auto* w = new TManagerDevices(frame, 650, 450);
    w->SetHost(&host_);
    w->SetLista(std::make_unique<TListStorageElements>(true));
    w->AttachUtils(utils_.get());
    frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }));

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
    frame->Destroy();
    for (int i = 0; i < 20; ++i)
        wxTheApp->Yield(true); // deletes the frame and its window
}

// The drawn buttons' rectangles, read from the real controls of a 650-pixel panel.
TEST_F(WindowX, DrawnButtonsSitAtTheirPlaces) {
    ASSERT_TRUE(devtest::MakeDevices(Vol(), {"--device", "stride2plus:NAVA,card=CARDA,devid=A-1"}));
    win_.reset();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Downloader", wxPoint(0, 0), wxDefaultSize);
    frame->SetClientSize(650, 450);
    auto* w = new TManagerDevices(frame, 650, 450);
    w->SetHost(&host_);
    w->SetLista(std::make_unique<TListStorageElements>(true));
    w->AttachUtils(utils_.get());
    frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }));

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
    frame->Destroy();
    for (int i = 0; i < 20; ++i)
        wxTheApp->Yield(true);
}
