/*
 * Builds the devices window in wxWidgets: every control is created once as a hidden child of the
 * panel and given a name that scripts and tests look up, and Repinta then reads the screen model
 * (Screen, Linea, GetState) to label, enable, show and place them with the DevicesLayout rules.
 * The utilities object drives an installation through three hooks set by AttachUtils: the timer,
 * the gauge and the progress text. Clicks, check box changes and typing in the WiFi fields come
 * back through OnButton, OnCheck and OnWifiText into the base handlers. InitAllForm must have run
 * before Repinta does anything, and painting_ keeps Repinta from running inside itself and keeps
 * field events raised during it from reaching the model.
 */
#include "window/ManagerDevices.h"

#include "foundation/Registra.h"
#include "protocol/Catalogue.h"
#include "protocol/ServerProtocol.h"
#include "window/DevicesLayout.h"
#include "window/ManagerUtils_base.h"
#include "window/Pictures.h"

#include <wx/dirdlg.h>
#include <wx/font.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <algorithm>

using namespace DevicesLayout;

namespace {

// The bytes of the DString are read as UTF-8; Dl below does the reverse, so control texts and
// model texts can be compared as DStrings.
wxString Wx(const CDString& s) {
    return wxString::FromUTF8(s.c_str());
}

DString Dl(const wxString& s) {
    return DString(s.utf8_str().data());
}

// Sizes used only by this window, not needed by scripts, so they stay out of DevicesLayout.
const int kLinkPadding = 20;   // a link button is its label and this much
const int kFaqPicture = 28;    // the FAQ picture; the button around it stays within kFaqMaxSize
const int kBoxRoom = 30;       // a check box's box and the space before its label
const int kScrollBarRoom = 20; // the device list's rows leave room for its scroll bar

// The size a static text needs for its label in its font: the toolkit's best size, widened
// to the measured lines (a control not yet shown may report the size of its first font).
wxSize FitText(wxStaticText* control) {
    // The toolkit's best height is kept; only the width is widened to the widest measured line.
    wxSize best = control->GetBestSize();
    int width = 0;
    // With '\0' as the escape character, a backslash in the label never hides a line break.
    for (const wxString& line : wxSplit(control->GetLabel(), '\n', '\0'))
        width = std::max(width, control->GetTextExtent(line).GetWidth());
    return wxSize(std::max(best.GetWidth(), width), best.GetHeight());
}

// The text without blanks at its end.
wxString TrimmedRight(const wxString& s) {
    // Used to decide emptiness: a text made only of blanks counts as empty and hides its control.
    wxString t = s;
    t.Trim(true);
    return t;
}

} // namespace

// The fonts and colours are set before InitAllForm, because NewText and the wrapping measure texts
// in normal_font_; Repinta comes last, once every control exists.
TManagerDevices::TManagerDevices(wxWindow* parent, int width, int height)
    : wxPanel(parent, wxID_ANY, wxPoint(0, 0), wxSize(width, height)), width_(width), height_(height),
      install_timer_(this, kInstallTimerId) {
    normal_font_ = wxFont(13, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
    small_font_ = wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
    SetBackgroundColour(*wxWHITE);
    SetForegroundColour(*wxBLACK);
    SetFont(normal_font_);
    // The timer is bound by its id, so only kInstallTimerId ticks reach OnInstallTimer.
    Bind(wxEVT_TIMER, &TManagerDevices::OnInstallTimer, this, kInstallTimerId);
    SetView(this);
    InitAllForm(false);
    Repinta();
}

TManagerDevices::~TManagerDevices() {
    // Stopping the timer first keeps a late tick from calling into utils_ while the window is
    // being destroyed.
    install_timer_.Stop();
    // The hooks capture this, so they are cleared before the window goes away, and the utilities
    // are told it has no devices window any more.
    if (utils_) {
        utils_->timer_hook = nullptr;
        utils_->gauge_hook = nullptr;
        utils_->progress_text_hook = nullptr;
        utils_->SetDevicesWindow(nullptr);
    }
    SetView(nullptr);
}

// A null utils only clears utils_ and leaves any hooks alone. Otherwise the three hooks let the
// utilities start and stop the timer (period kInstallTimerMs) and drive the gauge and progress
// text without knowing the toolkit.
void TManagerDevices::AttachUtils(TManagerUtils_base* utils) {
    utils_ = utils;
    SetUtils(utils);
    if (!utils) return;
    utils->timer_hook = [this](bool run) {
        if (run)
            install_timer_.Start(kInstallTimerMs);
        else
            install_timer_.Stop();
    };
    utils->gauge_hook = [this](bool shown, int value) { SetGauge(shown, value); };
    utils->progress_text_hook = [this](const DString& text) { SetProgressText(text); };
}

void TManagerDevices::OnInstallTimer(wxTimerEvent&) {
    // Each tick is forwarded to the utilities; with no utilities attached the tick does nothing.
    if (utils_) utils_->Timer();
}

void TManagerDevices::InitAllForm(bool rebuild) {
    // The first call builds the controls; later calls build again only when rebuild is true.
    if (creado_ && !rebuild) return;
    // The repaint at the end is only for a rebuild: at creation the constructor repaints itself.
    const bool again = creado_;
    if (creado_) {
        // Destroying the panel's children destroys every control; start again from nothing.
        DestroyChildren();
        // Every stored pointer is cleared so nothing refers to a destroyed control; the check
        // boxes died with devices_panel_, hence checks_ is emptied without destroying them.
        for (auto*& l : lineas_)
            l = nullptr;
        for (auto*& b : buttons_)
            b = nullptr;
        for (auto*& p : pictures_)
            p = nullptr;
        for (auto*& l : wifi_labels_)
            l = nullptr;
        checks_.clear();
    }
    // Order matters: New_Ftp_Config moves the WiFi OK and Cancel buttons, so New_Botones must run
    // before it, and devices_panel_ from New_ProgressBar must exist before any RebuildChecks.
    New_Bitmaps();
    New_Textos();
    New_Botones();
    New_ProgressBar();
    New_Ftp_Config();
    New_Window_Config();
    // Set before the repaint, since Repinta returns at once while creado_ is false.
    creado_ = true;
    if (again) Repinta();
}

wxStaticText* TManagerDevices::NewText(const wxString& label, const wxPoint& pos) {
    // Each text starts hidden, in the normal font and sized to its label; PlaceLine and Repinta
    // move and show it later.
    auto* t = new wxStaticText(this, wxID_ANY, label, pos);
    t->SetFont(normal_font_);
    t->SetSize(FitText(t));
    t->Hide();
    return t;
}

wxCustomButton* TManagerDevices::NewButton(const char* name, const wxSize& size, int style) {
    // Every custom button reports to OnButton, which tells them apart by comparing the event's
    // source with buttons_.
    auto handler = [this](wxCommandEvent& event) { OnButton(event); };
    auto* b = new wxCustomButton(this, wxID_ANY, "", wxPoint(kLeftX, kLeftX), size, handler, style);
    b->SetName(name);
    b->Hide();
    return b;
}

// The two right-hand pictures are placed from width_: for 650 pixels the desktop is at x = 558 and
// the phone at x = 598. Unlike the other controls they are not created hidden.
void TManagerDevices::New_Bitmaps() {
    const struct {
        EPicture picture;
        int x;
        const char* name;
    } pictures[4] = {
        {kPictureGps, kPictureGpsX, "picture_gps"},
        {kPictureCard, kPictureCardX, "picture_card"},
        {kPictureDesktop, width_ - kPictureDesktopRight, "picture_desktop"},
        {kPicturePhone, width_ - kPicturePhoneRight, "picture_phone"},
    };
    for (int i = 0; i < 4; ++i) {
        pictures_[i] =
            new wxStaticBitmap(this, wxID_ANY, PictureBitmap(pictures[i].picture, kPictureSize),
                               wxPoint(pictures[i].x, kPictureY), wxSize(kPictureSize, kPictureSize));
        pictures_[i]->SetName(pictures[i].name);
    }
}

void TManagerDevices::New_Textos() {
    // All four lines start empty at (20, 80); PlaceLine gives them their text and place.
    for (auto*& l : lineas_)
        l = NewText("", wxPoint(kLeftX, kUpperY));
    lineas_[kLineUpper]->SetName("line_upper");
    lineas_[kLineLower]->SetName("line_lower");
    lineas_[kLineCentre1]->SetName("line_centre1");
    lineas_[kLineCentre2]->SetName("line_centre2");

    // "v" followed by the version number as major.minor-patch ("149" reads "v1.49"); no label
    // at all for version 0.
    version_ = nullptr;
    // With no label, version_ stays null and the loop and check below skip it.
    const DString version = VersionLabel(downloader_version);
    if (!version.IsEmpty()) {
        version_ = new wxStaticText(this, wxID_ANY, Wx(version), wxPoint(width_ - kVersionRight, kVersionY));
        version_->SetName("version");
    }
    // The build stamp uses the small font, so it is narrower than the version label.
    build_ = new wxStaticText(this, wxID_ANY, Wx(BuildStamp()), wxPoint(width_ - kVersionRight, kBuildY));
    build_->SetFont(small_font_);
    build_->SetName("build");
    // Each label is fitted in its own font, then pushed left if its right edge would pass W - 8:
    // for W = 650 a 70-pixel label starting at 576 would end at 646, so it moves to x = 572.
    for (wxStaticText* label : {version_, build_}) {
        if (!label) continue;
        if (label == version_) label->SetFont(normal_font_);
        label->SetSize(FitText(label));
        const int w = label->GetSize().GetWidth();
        if (width_ - kVersionRight + w > width_ - kRightMargin)
            label->Move(width_ - kRightMargin - w, label->GetPosition().y);
    }
    // A tall version label pushes the build stamp to one pixel under its bottom.
    if (version_ && version_->GetRect().GetBottom() >= kBuildY)
        build_->Move(build_->GetPosition().x, version_->GetRect().GetBottom() + 1);

    no_devices_ = NewText("", wxPoint(kLeftX, kNoDevicesY));
    no_devices_->SetName("no_devices");
    // Wrapped once at creation to W - 65, 585 pixels for a 650-pixel panel; only its place changes
    // later.
    Wrapping_Text(no_devices_, NoDevicesText(), TextWidth(width_));

    wifi_invitation_ = NewText(Wx(GetTxt("Txt.MgrDevices.Txt.Connect")), wxPoint(kLeftX, kWifiInvitationY));
    wifi_invitation_->SetName("wifi_invitation");
    wifi_error_ = NewText("", wxPoint(kLeftX, kWifiErrorY));
    // The WiFi error is always drawn in red.
    wifi_error_->SetForegroundColour(wxColour(255, 0, 0));
    wifi_error_->SetName("wifi_error");
}

void TManagerDevices::New_Botones() {
    // The names are indexed by the same control numbers as buttons_ and the model's controls, and
    // are what scripts and tests search for through Control.
    const char* const names[kNumControls] = {"m_button_1",          "m_button_3",         "m_button_update",
                                             "m_button_otherunits", "m_button_wifi",      "m_button_WIFI_ok",
                                             "m_button_WIFI_nook",  "m_button_downloads", "m_button_faq",
                                             "m_button_win_ok",     "m_button_win_nook"};
    const int link = wxCustomButton::kStyleLink, plain = wxCustomButton::kStyleNormal;
    buttons_[kButton1] = NewButton(names[kButton1], wxSize(kButton1Width, kButton1Height), plain);
    buttons_[kButton3] = NewButton(names[kButton3], wxSize(kButton3Width, kButton3Height), plain);
    buttons_[kButtonUpdate] = NewButton(names[kButtonUpdate], wxSize(kUpdateWidth, kLinkButtonHeight), link);
    buttons_[kButtonOtherUnits] =
        NewButton(names[kButtonOtherUnits], wxSize(kLinkButtonWidth, kLinkButtonHeight), link);
    buttons_[kButtonWifi] = NewButton(names[kButtonWifi], wxSize(kWifiLinkWidth, kWifiLinkHeight), link);
    buttons_[kButtonDownloads] =
        NewButton(names[kButtonDownloads], wxSize(kLinkButtonWidth, kLinkButtonHeight), link);
    // The two WiFi buttons and the question's two buttons share the 140 x 30 size.
    for (int i : {kButtonWifiOk, kButtonWifiNook, kButtonWinOk, kButtonWinNook})
        buttons_[i] = NewButton(names[i], wxSize(kSmallButtonWidth, kSmallButtonHeight), plain);

    // The FAQ button is a bitmap button, not a custom one: it is bound to OnButton directly and
    // stored in buttons_ so OnButton's search still finds it, and its best size is cut to at most
    // 40 x 40.
    auto* faq = new wxBitmapButton(this, kFaqId, PictureBitmap(kPictureFaq, kFaqPicture),
                                   wxPoint(width_ - kFaqRight, kFaqY), wxDefaultSize, wxBORDER_NONE);
    wxSize best = faq->GetBestSize();
    faq->SetSize(std::min(best.GetWidth(), kFaqMaxSize), std::min(best.GetHeight(), kFaqMaxSize));
    faq->Bind(wxEVT_BUTTON, &TManagerDevices::OnButton, this);
    faq->SetName(names[kButtonFaq]);
    faq->Hide();
    buttons_[kButtonFaq] = faq;

    // These labels are only a start: Repinta replaces each with the model's text whenever the
    // model gives one, except on the FAQ button.
    buttons_[kButtonUpdate]->SetLabel(Wx(GetTxt("Txt.Button.Left.update")));
    buttons_[kButtonOtherUnits]->SetLabel(Wx(GetTxt("Txt.MgrDevices.Button.Manual.Search.HyperLink")));
    buttons_[kButtonWifi]->SetLabel(Wx(GetTxt("Txt.MgrDevices.Txt.Link")));
    buttons_[kButtonDownloads]->SetLabel(Wx(GetTxt("Txt.MgrDevices.Txt.Link")));
    buttons_[kButtonWifiOk]->SetLabel(Wx(GetTxt("Txt.Button.OK")));
    buttons_[kButtonWifiNook]->SetLabel(Wx(GetTxt("Txt.Button.Cancel")));

    // The error link is kept outside buttons_; its clicks go straight to OnText_Link rather than
    // through OnButton.
    link_ = new wxCustomButton(
        this, wxID_ANY, "", wxPoint(kLeftX, kUpperY), wxSize(kErrorLinkWidth, kErrorLinkHeight),
        [this](wxCommandEvent&) { OnText_Link(); }, link);
    link_->SetName("error_link");
    link_->Hide();
}

void TManagerDevices::New_ProgressBar() {
    // The gauge counts 0 to 100, matching the clamp in SetGauge, and is centred in the panel.
    gauge_ = new wxGauge(this, wxID_ANY, 100, wxPoint(Centra_Campo_X(width_, kGaugeWidth), kGaugeY),
                         wxSize(kGaugeWidth, kGaugeHeight));
    gauge_->SetName("gauge");
    gauge_->Hide();
    progress_ = NewText("", wxPoint(kLeftX, kProgressY));
    progress_->SetName("progress");
    progress_text_ = DString("");

    // The device list and the (empty) product list share the place under the upper line.
    const wxPoint at(kDeviceListX, kDeviceListY);
    // The list is 585 pixels wide at most, narrower when W - 65 is smaller.
    const wxSize size(std::min(kDeviceListWidth, TextWidth(width_)), kDeviceListHeight);
    devices_panel_ = new wxScrolledWindow(this, wxID_ANY, at, size, wxVSCROLL, "scrolledWindowDev");
    // One scroll unit is one row, so scrolling moves by whole rows of 26 pixels.
    devices_panel_->SetScrollRate(0, kDeviceRowHeight);
    devices_panel_->Hide();
    // Same place and size as the device list; nothing here fills it.
    products_panel_ = new wxScrolledWindow(this, wxID_ANY, at, size, wxVSCROLL, "scrolledWindowProd");
    products_panel_->Hide();
}

void TManagerDevices::New_Ftp_Config() {
    wifi_instruction_ = NewText("", wxPoint(kLeftX, kWifiInstructionY));
    wifi_instruction_->SetName("wifi_instruction");
    const char* keys[3] = {"Txt.MgrDevices.Txt.IPFTP", "Txt.LoginDialog.Txt.Pwd", "Txt.LoginDialog.Txt.User"};
    const char* names[3] = {"wifi_ip_label", "wifi_password_label", "wifi_user_label"};
    for (int i = 0; i < 3; ++i) {
        // Labels sit at W / 6 with rows 28 apart: for W = 650 at x = 108 and y = 210, 238 and 266,
        // their fields at x = 248.
        wifi_labels_[i] = NewText(Wx(GetTxt(keys[i])), wxPoint(width_ / 6, kWifiRowsY + i * kWifiRowStep));
        wifi_labels_[i]->SetName(names[i]);
    }
    const wxSize field(kWifiFieldWidth, kWifiFieldHeight);
    const int x = width_ / 6 + kWifiFieldDX;
    wifi_ip_ = new wxTextCtrl(this, kWifiIpId, "", wxPoint(x, kWifiRowsY), field);
    wifi_password_ = new wxTextCtrl(this, kWifiPasswordId, "", wxPoint(x, kWifiRowsY + kWifiRowStep), field,
                                    wxTE_PASSWORD);
    // The user field is read-only and starts with a fixed text; Repinta puts the model's user
    // there when one is set.
    wifi_user_ = new wxTextCtrl(this, wxID_ANY, "Orvane", wxPoint(x, kWifiRowsY + 2 * kWifiRowStep), field,
                                wxTE_READONLY);
    wifi_ip_->SetName("wifi_ip");
    wifi_password_->SetName("wifi_password");
    wifi_user_->SetName("wifi_user");
    for (wxTextCtrl* t : {wifi_ip_, wifi_password_, wifi_user_}) {
        t->SetSize(field); // GTK asks for more height than the field's
        // All three fields, the read-only one too, report edits to OnWifiText.
        t->Bind(wxEVT_TEXT, &TManagerDevices::OnWifiText, this);
        t->Hide();
    }
    // The pair sits around the centre with 20 pixels between: for W = 650 OK spans 175 to 315 and
    // Cancel 335 to 475.
    buttons_[kButtonWifiOk]->Move(width_ / 2 - kSmallButtonWidth - kPairGap / 2, kWifiButtonsY);
    buttons_[kButtonWifiNook]->Move(width_ / 2 + kPairGap / 2, kWifiButtonsY);
}

void TManagerDevices::New_Window_Config() {
    question_ = NewText("", wxPoint(Centra_Campo_X(width_, kQuestionWidth), kQuestionY));
    question_->SetName("question");
    // NewText fitted the empty label, so the fixed 325 x 175 size is set afterwards.
    question_->SetSize(kQuestionWidth, kQuestionHeight);
}

std::vector<wxWindow*> TManagerDevices::Controls() const {
    // Empty before creation. Lines and buttons come first, then the other named controls; null
    // entries such as a missing version label are skipped. The check boxes are not listed, they
    // are reached through CheckBox.
    std::vector<wxWindow*> all;
    if (!creado_) return all;
    for (wxWindow* w : lineas_)
        all.push_back(w);
    for (wxWindow* b : buttons_)
        all.push_back(b);
    for (wxWindow* w : std::initializer_list<wxWindow*>{
             version_,        build_,           no_devices_,     link_,
             devices_panel_,  products_panel_,  gauge_,          progress_,
             question_,       wifi_invitation_, wifi_error_,     wifi_instruction_,
             wifi_labels_[0], wifi_labels_[1],  wifi_labels_[2], wifi_ip_,
             wifi_password_,  wifi_user_,       pictures_[0],    pictures_[1],
             pictures_[2],    pictures_[3]})
        if (w) all.push_back(w);
    return all;
}

wxWindow* TManagerDevices::Control(const char* name) const {
    // A linear search in the order of Controls; the first control with the name wins, and nullptr
    // means no match.
    for (wxWindow* w : Controls())
        if (w->GetName() == name) return w;
    return nullptr;
}

wxCheckBox* TManagerDevices::CheckBox(int index) const {
    // An index outside the boxes gives nullptr rather than reading past checks_.
    return index >= 0 && index < NumCheckBoxes() ? checks_[index] : nullptr;
}

void TManagerDevices::RebuildChecks() {
    const std::vector<TCheckDevice>& model = Screen().checks;
    // The boxes are recreated only when the count or some label differs from the model; otherwise
    // they are kept and only restyled, so the list's scroll place survives a repaint.
    bool same = model.size() == checks_.size();
    for (size_t i = 0; same && i < model.size(); ++i)
        same = Dl(checks_[i]->GetLabel()) == model[i].label;
    if (!same) {
        for (wxCheckBox* c : checks_)
            c->Destroy();
        checks_.clear();
        // One row per device, kDeviceRowHeight high, the check box centred in it.
        const int width = devices_panel_->GetSize().GetWidth() - kScrollBarRoom;
        for (size_t i = 0; i < model.size(); ++i) {
            auto* c = new wxCheckBox(devices_panel_, wxID_ANY, Wx(model[i].label));
            // A box is at most one row high and centred in its row: with h = 20, row 2 starts at y
            // = 52 + 3 = 55.
            const int h = std::min(c->GetBestSize().GetHeight(), kDeviceRowHeight);
            const int row = static_cast<int>(i) * kDeviceRowHeight;
            c->SetSize(0, row + (kDeviceRowHeight - h) / 2, std::min(c->GetBestSize().GetWidth(), width), h);
            c->Bind(wxEVT_CHECKBOX, &TManagerDevices::OnCheck, this);
            checks_.push_back(c);
        }
        // The virtual height is one row per device, so with more than three devices the list
        // scrolls.
        devices_panel_->SetVirtualSize(width, static_cast<int>(model.size()) * kDeviceRowHeight);
        // A rebuilt list starts at its top.
        devices_panel_->Scroll(0, 0);
    }
    // Checked rows are bold, red_italic rows red and italic; the font change alters the label's
    // width, so each box is measured and resized after it.
    for (size_t i = 0; i < model.size(); ++i) {
        wxCheckBox* c = checks_[i];
        c->SetValue(model[i].checked);
        wxFont f = c->GetFont();
        f.SetStyle(model[i].red_italic ? wxFONTSTYLE_ITALIC : wxFONTSTYLE_NORMAL);
        f.SetWeight(model[i].checked ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
        c->SetFont(f);
        c->SetForegroundColour(model[i].red_italic ? *wxRED : *wxBLACK);
        const int width = devices_panel_->GetSize().GetWidth() - kScrollBarRoom;
        // The label in its new font with the box before it.
        const int need =
            std::max(c->GetBestSize().GetWidth(), c->GetTextExtent(c->GetLabel()).GetWidth() + kBoxRoom);
        c->SetSize(std::min(need, width), c->GetSize().GetHeight());
    }
}

std::vector<DString> TManagerDevices::Wrapping_Text(wxStaticText* control, const DString& text, int width) {
    // Measures with the control's current font, so any font change must come before this call.
    std::vector<DString> lines = DevicesLayout::Wrapping_Text(
        text, width, [control](const DString& s) { return control->GetTextExtent(Wx(s)).GetWidth(); });
    // The control holds the joined lines and is never wider than width, even if the toolkit's best
    // size is.
    control->SetLabel(Wx(JoinLines(lines)));
    const wxSize size = FitText(control);
    control->SetSize(std::min(size.GetWidth(), width), size.GetHeight());
    return lines;
}

void TManagerDevices::PlaceLine(int which) {
    wxStaticText* text = lineas_[which];
    const TLinea& linea = Linea(which);
    // A line without text takes no room.
    if (!linea.shown || TrimmedRight(Wx(linea.texto)).IsEmpty()) {
        text->Hide();
        return;
    }
    text->SetForegroundColour(linea.red ? *wxRED : *wxBLACK);
    Wrapping_Text(text, linea.texto, TextWidth(width_));
    const wxSize size = text->GetSize();
    int x = kLeftX;
    // The two centre lines are centred by their wrapped width; the others start at x = 20. Every
    // line takes its y from the model.
    if (which == kLineCentre1 || which == kLineCentre2) x = Centra_Campo_X(width_, size.GetWidth());
    text->Move(x, linea.y);
    text->Show();
}

void TManagerDevices::Update_Textos_Centro() {
    PlaceLine(kLineCentre1);
    PlaceLine(kLineCentre2);
    // A tall first line pushes the second down.
    wxStaticText* first = lineas_[kLineCentre1];
    wxStaticText* second = lineas_[kLineCentre2];
    // When the second centre line starts at or above the first one's bottom, it moves to one pixel
    // under it.
    if (first->IsShown() && second->IsShown() && second->GetPosition().y <= first->GetRect().GetBottom())
        second->Move(second->GetPosition().x, first->GetRect().GetBottom() + 1);
}

void TManagerDevices::Update_Textos_Info() {
    const TScreenDevices& s = Screen();
    PlaceLine(kLineUpper);
    wxStaticText* upper = lineas_[kLineUpper];
    // Zero when the upper line is hidden, so the fixed places below win.
    const int upper_bottom = upper->IsShown() ? upper->GetRect().GetBottom() + 1 : 0;

    // The no-devices text under the upper line, the downloads button under its last line.
    int above = 0;
    if (s.panels[kPanelNoDevices]) {
        // Under the upper line by 5 pixels but never above y = 135: an upper line at y = 80 and 40
        // high ends at 120, 125 is less than 135, so the text stays at 135.
        no_devices_->Move(kLeftX, std::max(kNoDevicesY, upper_bottom + kGap));
        above = no_devices_->GetRect().GetBottom() + 1;
        buttons_[kButtonDownloads]->Move(kLeftX, above + kGap);
        // The downloads button always follows the text, but only counts for the space below when
        // it is shown.
        if (s.controls[kButtonDownloads].shown) above = buttons_[kButtonDownloads]->GetRect().GetBottom() + 1;
    } else if (s.controls[kButtonDownloads].shown) {
        buttons_[kButtonDownloads]->Move(kLeftX, std::max(kNoDevicesY, upper_bottom + kGap));
        above = buttons_[kButtonDownloads]->GetRect().GetBottom() + 1;
    }
    // The device list reaches 150 + 3 × 26 = 228 whether or not it is full.
    if (s.panels[kPanelDevices]) above = std::max(above, kDeviceListY + kDeviceListHeight);

    // The lower line; while the footer is on, the update button follows its last line and the
    // manual search button follows that. Under the no-devices text (which already asks for the
    // update button) there is no room for the check text: the update button follows the
    // downloads button instead.
    wxStaticText* lower = lineas_[kLineLower];
    const TLinea& linea = Linea(kLineLower);
    // On this path the lower line is hidden and the function returns before LowerLineY, so the
    // update and manual search buttons simply follow the downloads button, 15 pixels apart on its
    // row.
    if (s.panels[kPanelNoDevices] && s.footer) {
        lower->Hide();
        const wxRect downloads = buttons_[kButtonDownloads]->GetRect();
        buttons_[kButtonUpdate]->Move(downloads.GetRight() + 1 + kOtherUnitsGap, downloads.y);
        buttons_[kButtonOtherUnits]->Move(buttons_[kButtonUpdate]->GetRect().GetRight() + 1 + kOtherUnitsGap,
                                          downloads.y);
        return;
    }
    if (!linea.shown || TrimmedRight(Wx(linea.texto)).IsEmpty()) {
        lower->Hide();
        return;
    }
    lower->SetForegroundColour(s.footer || !linea.red ? *wxBLACK : *wxRED);
    std::vector<DString> lines = Wrapping_Text(lower, linea.texto, TextWidth(width_));
    const int n = static_cast<int>(lines.size());
    const int line_height = std::max(1, lower->GetSize().GetHeight() / std::max(1, n));
    int height = lower->GetSize().GetHeight();
    TFooterPlace footer;
    if (s.footer) {
        const int last = lower->GetTextExtent(TrimmedRight(Wx(lines.back()))).GetWidth();
        // The footer is placed as if the text started at y = 0 and moved by the real y afterwards,
        // so the block's full height, buttons included, can decide that y.
        footer = PlaceFooter(width_, kLeftX, 0, line_height, n, last);
        height = std::max(height, footer.update.Bottom());
        // The manual search button counts toward the height only when shown.
        if (s.controls[kButtonOtherUnits].shown) height = std::max(height, footer.otherunits.Bottom());
    }
    const int y = LowerLineY(above, height);
    lower->Move(kLeftX, y);
    lower->Show();
    if (s.footer) {
        buttons_[kButtonUpdate]->Move(footer.update.x, y + footer.update.y);
        buttons_[kButtonOtherUnits]->Move(footer.otherunits.x, y + footer.otherunits.y);
    }
}

void TManagerDevices::Repinta() {
    // Does nothing before creation or while already repainting.
    if (!creado_ || painting_) return;
    painting_ = true;
    const TScreenDevices& s = Screen();
    for (int i = 0; i < kNumControls; ++i) {
        wxWindow* b = buttons_[i];
        const TControlDevices& c = s.controls[i];
        // A control's label is replaced only when the model names a text; the FAQ button keeps its
        // picture.
        if (!c.label.IsEmpty() && i != kButtonFaq) b->SetLabel(Wx(GetTxt(c.label)));
        b->Enable(c.enabled);
    }
    // The boxes are brought in line with the model before the list is shown.
    RebuildChecks();
    devices_panel_->Show(s.panels[kPanelDevices]);
    no_devices_->Show(s.panels[kPanelNoDevices]);
    Update_Textos_Centro();
    Update_Textos_Info();

    // The error link under the upper line; on the final screens the large button under both.
    const wxStaticText* upper = lineas_[kLineUpper];
    // With the upper line hidden, the error link goes under y = 80.
    int bottom = upper->IsShown() ? upper->GetRect().GetBottom() + 1 : kUpperY;
    const bool link = s.panels[kPanelErrorLink] && !s.link_text.IsEmpty();
    link_->SetLabel(Wx(s.link_text));
    link_->Move(kLeftX, bottom + kGap);
    link_->Show(link);
    if (link) bottom = link_->GetRect().GetBottom() + 1;
    int y = kButton1Y;
    // (never lower than just above the Next button, so it stays inside the panel).
    if (GetState() == STAT_END || GetState() == STAT_CANCELLED)
        y = std::min(std::max(y, bottom + 2 * kGap), kButton3Y - kGap - kButton1Height);
    buttons_[kButton1]->Move(Centra_Campo_X(width_, kButton1Width), y);
    buttons_[kButton3]->Move(Centra_Campo_X(width_, kButton3Width), kButton3Y);
    buttons_[kButtonFaq]->Move(width_ - kFaqRight, kFaqY);

    // The WiFi link right after the invitation's text (its place does not move when the
    // invitation hides), the error text under both.
    const int invitation =
        wifi_invitation_->GetTextExtent(TrimmedRight(wifi_invitation_->GetLabel())).GetWidth();
    wxFont bold = normal_font_;
    bold.SetWeight(wxFONTWEIGHT_BOLD);
    wifi_invitation_->SetFont(s.wifi_invitation_bold ? bold : normal_font_);
    wifi_invitation_->SetSize(FitText(wifi_invitation_));
    const int bold_width = wifi_invitation_->GetSize().GetWidth();
    const int label_width =
        buttons_[kButtonWifi]->GetTextExtent(buttons_[kButtonWifi]->GetLabel()).GetWidth();
    // The link is its label plus 20, at most 140 wide.
    const int link_width = std::min(kWifiLinkWidth, label_width + kLinkPadding);
    buttons_[kButtonWifi]->SetSize(kLeftX + std::max(invitation, bold_width) + kGap, kWifiInvitationY,
                                   link_width, kWifiLinkHeight);
    wifi_invitation_->Show(s.panels[kPanelWifiInvitation]);
    // The error wraps 40 pixels narrower than the other texts: 545 for a 650-pixel panel.
    Wrapping_Text(wifi_error_, s.wifi_error, TextWidth(width_) - 2 * kLeftX);
    wifi_error_->Show(s.panels[kPanelWifiError]);

    // The question panel: the text above its buttons, side by side or the OK button alone.
    const int qy = s.question_y;
    Wrapping_Text(question_, s.question, kQuestionWidth);
    // The wrapping sized the text to its lines; the fixed box is set again after it.
    question_->SetSize(Centra_Campo_X(width_, kQuestionWidth), kQuestionY + qy, kQuestionWidth,
                       kQuestionHeight);
    question_->Show(s.panels[kPanelQuestion]);
    // Both buttons side by side when NO is shown, otherwise only OK is moved, to the centre; the
    // NO button is hidden by the loop at the end.
    if (s.controls[kButtonWinNook].shown) {
        buttons_[kButtonWinOk]->Move(width_ / 2 - kSmallButtonWidth - kPairGap / 2, kQuestionButtonsY + qy);
        buttons_[kButtonWinNook]->Move(width_ / 2 + kPairGap / 2, kQuestionButtonsY + qy);
    } else {
        buttons_[kButtonWinOk]->Move(Centra_Campo_X(width_, kSmallButtonWidth), kQuestionButtonsY + qy);
    }

    // The WiFi panel.
    bool wifi = s.panels[kPanelWifi];
    if (wifi) {
        Wrapping_Text(wifi_instruction_, s.wifi_instruction, TextWidth(width_));
        // A field is set only when it differs from the model, so a field being typed in keeps its
        // caret; ChangeValue sends no text event.
        if (Dl(wifi_ip_->GetValue()) != s.wifi_ip) wifi_ip_->ChangeValue(Wx(s.wifi_ip));
        if (Dl(wifi_password_->GetValue()) != s.wifi_password)
            wifi_password_->ChangeValue(Wx(s.wifi_password));
        // An empty user in the model shows the fixed user text.
        wifi_user_->ChangeValue(Wx(s.wifi_user.IsEmpty() ? DString("Orvane") : s.wifi_user));
    }
    // The instruction, labels and fields show and hide together with the WiFi panel.
    for (wxWindow* w :
         std::initializer_list<wxWindow*>{wifi_instruction_, wifi_labels_[0], wifi_labels_[1],
                                          wifi_labels_[2], wifi_ip_, wifi_password_, wifi_user_})
        w->Show(wifi);

    // The phone goes with the WiFi panel; the other pictures stay.
    pictures_[3]->Show(s.panels[kPanelPicture] && !wifi);

    // The progress controls are only hidden here; SetGauge and SetProgressText show them.
    if (!s.panels[kPanelProgress]) {
        gauge_->Hide();
        progress_->Hide();
    }
    // Visibility is set last, after every button has its label and place.
    for (int i = 0; i < kNumControls; ++i)
        buttons_[i]->Show(s.controls[i].shown);
    // Cleared before the redraw so events raised from here on are handled normally.
    painting_ = false;
    Refresh();
    Update();
}

void TManagerDevices::SetBusyCursor(bool busy) {
    // wxNullCursor gives the window's normal cursor back.
    SetCursor(busy ? wxCursor(wxCURSOR_WAIT) : wxNullCursor);
}

DString TManagerDevices::ChooseFolder(const DString& title) {
    wxDirDialog dialog(this, Wx(title), "", wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    // A cancelled dialog gives an empty DString.
    if (dialog.ShowModal() != wxID_OK) return DString();
    return Dl(dialog.GetPath());
}

bool TManagerDevices::OpenUrl(const DString& url) {
    // Gives back whether the browser could be launched.
    return wxLaunchDefaultBrowser(Wx(url));
}

int TManagerDevices::MessageBox(const DString& text, const DString& caption, int style) {
    // When a message_box function is set it replaces the dialog and its answer is returned;
    // otherwise an OK-only box is shown and 0 returned whatever the style.
    if (message_box) return message_box(text, caption, style);
    wxMessageBox(Wx(text), Wx(caption), wxOK, this);
    return 0;
}

void TManagerDevices::SetGauge(bool shown, int value) {
    if (!creado_) return;
    // Values are clamped to the gauge's range: -5 shows 0 and 130 shows 100. Calls before creation
    // are ignored.
    gauge_->SetValue(value < 0 ? 0 : value > 100 ? 100 : value);
    gauge_->Show(shown);
}

void TManagerDevices::SetProgressText(const DString& text) {
    if (!creado_) return;
    // The text is kept so the progress line can be placed again from it.
    progress_text_ = text;
    Adjust_ProgressBarText();
}

void TManagerDevices::Adjust_ProgressBarText() {
    // Centred by its wrapped width at y = 225, and hidden when it holds only blanks.
    Wrapping_Text(progress_, progress_text_, TextWidth(width_));
    progress_->Move(Centra_Campo_X(width_, progress_->GetSize().GetWidth()), kProgressY);
    progress_->Show(!TrimmedRight(Wx(progress_text_)).IsEmpty());
}

void TManagerDevices::QuestionShown(EQuestionDevices) {
    // Focus goes to the question's OK button only when it is shown; the question kind is not used.
    if (creado_ && buttons_[kButtonWinOk]->IsShown()) buttons_[kButtonWinOk]->SetFocus();
}

void TManagerDevices::OnButton(wxCommandEvent& event) {
    // The source is compared with every stored button; a source not found leaves which at -1 and
    // nothing happens.
    wxObject* source = event.GetEventObject();
    int which = -1;
    for (int i = 0; i < kNumControls; ++i)
        if (buttons_[i] == source) which = i;
    switch (which) {
    case kButton1:
        TManagerDevices_base::OnButton_1();
        break;
    case kButton3:
        TManagerDevices_base::OnButton_3();
        break;
    case kButtonUpdate:
        // The update button goes to the base's OnButton_2.
        TManagerDevices_base::OnButton_2();
        break;
    case kButtonOtherUnits:
        OnButton_ManualSearch();
        break;
    case kButtonWifi:
        OnButton_WIFI();
        break;
    case kButtonWifiOk:
        // OK hands over the address and password as typed in the two fields.
        OnButton_WIFI_OK(Dl(wifi_ip_->GetValue()), Dl(wifi_password_->GetValue()));
        break;
    case kButtonWifiNook:
        OnButton_WIFI_NOOK();
        break;
    case kButtonDownloads:
        OnButton_Downloads();
        break;
    case kButtonFaq:
        OnButton_FAQ();
        break;
    case kButtonWinOk:
        OnButton_Win_OK();
        break;
    case kButtonWinNook:
        OnButton_Win_NOOK();
        break;
    default:
        break;
    }
}

void TManagerDevices::OnCheck(wxCommandEvent& event) {
    // The sending control and its row: two units of one model share a label.
    for (size_t i = 0; i < checks_.size(); ++i)
        if (checks_[i] == event.GetEventObject()) {
            // The row index and the box's new value go to the model.
            OnCheckBoxDevicesClick(static_cast<int>(i), checks_[i]->GetValue());
            return;
        }
}

void TManagerDevices::OnWifiText(wxCommandEvent&) {
    // Events raised while Repinta runs are ignored; otherwise every edit sends both fields'
    // current texts.
    if (painting_) return;
    OnCheckTextEnter(Dl(wifi_ip_->GetValue()), Dl(wifi_password_->GetValue()));
}
