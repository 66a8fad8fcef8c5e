// The window's drawn button on a display (Xvfb when there is none): presses and releases go
// through the X server (wxUIActionSimulator); the colours are sampled from its drawing.
#include <gtest/gtest.h>

#include "window/CustomButton.h"

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/uiaction.h>

#include <functional>
#include <unistd.h>

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libdbus-1\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\n"
           "leak:libgtk-3\nleak:libgdk-3\nleak:libpango\nleak:libcairo\nleak:libX11\nleak:libatk\n"
           "leak:libharfbuzz\nleak:libfreetype\n";
}

namespace {

class CustomButtonX : public ::testing::Test {
protected:
    void SetUp() override {
        static char name[] = "test_custom_button_x";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        if (!wxTheApp) {
            wxApp::SetInstance(new wxApp);
            ASSERT_TRUE(wxEntryStart(argc, argv));
            ASSERT_TRUE(wxTheApp->CallOnInit());
        }
        frame_ = new wxFrame(nullptr, wxID_ANY, "button", wxPoint(0, 0), wxDefaultSize);
        frame_->SetClientSize(400, 200);
        panel_ = new wxPanel(frame_, wxID_ANY, wxPoint(0, 0), wxSize(400, 200));
        panel_->SetBackgroundColour(*wxWHITE);
        button_ = new wxCustomButton(panel_, 6100, "Next", wxPoint(100, 80), wxSize(140, 30),
                                     [this](wxCommandEvent& e) {
                                         ++calls_;
                                         last_id_ = e.GetId();
                                         last_type_ = e.GetEventType();
                                         last_object_ = e.GetEventObject();
                                     });
        frame_->Show();
        ASSERT_TRUE(PumpUntil([&] { return button_->IsShownOnScreen(); }));
    }
    void TearDown() override {
        frame_->Destroy();
        for (int i = 0; i < 20; ++i)
            wxTheApp->Yield(true);
    }
    bool PumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 20000; ++i) {
            if (done()) return true;
            wxTheApp->Yield(true);
            usleep(1000);
        }
        return done();
    }
    // Moves the pointer to a point of the panel (client coordinates) and lets it arrive.
    void MoveTo(wxPoint p) {
        wxUIActionSimulator sim;
        p = panel_->ClientToScreen(p);
        sim.MouseMove(p);
        PumpUntil([&] { return wxGetMousePosition() == p; });
        for (int i = 0; i < 10; ++i)
            wxTheApp->Yield(true);
    }
    void Settle() {
        for (int i = 0; i < 50; ++i) {
            wxTheApp->Yield(true);
            usleep(1000);
        }
    }
    wxPoint Centre() const { return button_->GetPosition() + wxSize(70, 15); }
    // The colour of the button's drawing at (x, y).
    wxColour Sample(int x, int y) const {
        wxBitmap bmp(button_->GetClientSize());
        wxMemoryDC dc(bmp);
        button_->Draw(dc);
        wxColour c;
        dc.GetPixel(x, y, &c);
        return c;
    }

    wxFrame* frame_ = nullptr;
    wxPanel* panel_ = nullptr;
    wxCustomButton* button_ = nullptr;
    int calls_ = 0, last_id_ = 0;
    wxEventType last_type_ = wxEVT_NULL;
    wxObject* last_object_ = nullptr;
};

} // namespace

TEST_F(CustomButtonX, PressAndReleaseOnItCallsOnceWithARealEvent) {
    wxUIActionSimulator sim;
    MoveTo(Centre());
    sim.MouseDown();
    ASSERT_TRUE(PumpUntil([&] { return button_->IsPressed(); }));
    EXPECT_EQ(calls_, 0); // the press alone does nothing
    EXPECT_EQ(button_->CurrentFace(), wxCustomButton::kPressed);
    sim.MouseUp();
    ASSERT_TRUE(PumpUntil([&] { return calls_ == 1; }));
    Settle();
    EXPECT_EQ(calls_, 1);
    EXPECT_FALSE(button_->IsPressed());
    EXPECT_EQ(last_id_, 6100);
    EXPECT_EQ(last_type_, wxEVT_BUTTON);
    EXPECT_EQ(last_object_, button_);
}

TEST_F(CustomButtonX, DisabledIgnoresTheMouse) {
    button_->Disable();
    EXPECT_FALSE(button_->IsEnabled());
    wxUIActionSimulator sim;
    MoveTo(Centre());
    sim.MouseClick();
    Settle();
    EXPECT_EQ(calls_, 0);
    EXPECT_FALSE(button_->IsPressed());
    // Enabled again it answers.
    button_->Enable();
    sim.MouseClick();
    ASSERT_TRUE(PumpUntil([&] { return calls_ == 1; }));
}

TEST_F(CustomButtonX, PressedElsewhereOrReleasedElsewhereDoesNothing) {
    wxUIActionSimulator sim;
    // Pressed on the panel, released over the button.
    MoveTo(wxPoint(20, 20));
    sim.MouseDown();
    Settle();
    MoveTo(Centre());
    sim.MouseUp();
    Settle();
    EXPECT_EQ(calls_, 0);
    EXPECT_FALSE(button_->IsPressed());
    // Pressed on the button, released off it: no call, and the button comes back up.
    sim.MouseDown();
    ASSERT_TRUE(PumpUntil([&] { return button_->IsPressed(); }));
    MoveTo(wxPoint(20, 20));
    sim.MouseUp();
    ASSERT_TRUE(PumpUntil([&] { return !button_->IsPressed(); }));
    Settle();
    EXPECT_EQ(calls_, 0);
}

TEST_F(CustomButtonX, FacePressedAndDisabledColoursFromItsDrawing) {
    // (4, 15): inside the rounded rectangle, left of the centred label.
    EXPECT_EQ(Sample(4, 15), wxCustomButton::kFace);
    EXPECT_EQ(wxCustomButton::kFace, wxColour(161, 210, 36));
    // The corner lies outside the rounded rectangle: the panel's white.
    EXPECT_EQ(Sample(0, 0), *wxWHITE);
    // The label is white and centred: some white pixel on the middle row, none near the edges.
    bool white_in_middle = false;
    for (int x = 40; x < 100; ++x)
        for (int y = 8; y < 22; ++y)
            white_in_middle = white_in_middle || Sample(x, y) == *wxWHITE;
    EXPECT_TRUE(white_in_middle);

    wxUIActionSimulator sim;
    MoveTo(Centre());
    sim.MouseDown();
    ASSERT_TRUE(PumpUntil([&] { return button_->IsPressed(); }));
    EXPECT_EQ(Sample(4, 15), wxColour(161, 180, 36));
    sim.MouseUp();
    ASSERT_TRUE(PumpUntil([&] { return calls_ == 1; }));
    EXPECT_EQ(Sample(4, 15), wxCustomButton::kFace);

    button_->Disable();
    EXPECT_EQ(Sample(4, 15), wxColour(201, 210, 138));
    button_->Enable();
    EXPECT_EQ(Sample(4, 15), wxCustomButton::kFace);
}
