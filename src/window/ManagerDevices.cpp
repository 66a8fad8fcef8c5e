#include "window/ManagerDevices.h"

#include "foundation/Registra.h"
#include "protocol/Catalogue.h"
#include "protocol/ServerProtocol.h"
#include "window/ManagerUtils_base.h"

#include <wx/dirdlg.h>
#include <wx/font.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

namespace {

wxString Wx(const CDString& s) {
    return wxString::FromUTF8(s.c_str());
}

DString Dl(const wxString& s) {
    return DString(s.utf8_str().data());
}

const int kMargin = 65; // texts are W - 65 wide
const int kButton1Width = 330;
const int kButton1Height = 70;
const int kButton1Y = 155;
const int kButton3Y = 375;
const int kButton3Width = 140;
const int kButton3Height = 30;
const int kSmallButtonWidth = 140; // WiFi and question buttons
const int kSmallButtonHeight = 30;
const int kLinkHeight = 25;
const int kListY = 175;
const int kListHeight = 130;

} // namespace

TManagerDevices::TManagerDevices(wxWindow* parent, int width, int height)
    : wxPanel(parent, wxID_ANY, wxPoint(0, 0), wxSize(width, height)), width_(width), height_(height),
      install_timer_(this, kInstallTimerId) {
    SetBackgroundColour(*wxWHITE);
    SetForegroundColour(*wxBLACK);
    SetFont(wxFont(13, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    Bind(wxEVT_TIMER, &TManagerDevices::OnInstallTimer, this, kInstallTimerId);
    SetView(this);
    InitAllForm(false);
    Repinta();
}

TManagerDevices::~TManagerDevices() {
    install_timer_.Stop();
    if (utils_) {
        utils_->timer_hook = nullptr;
        utils_->gauge_hook = nullptr;
        utils_->progress_text_hook = nullptr;
        utils_->SetDevicesWindow(nullptr);
    }
    SetView(nullptr);
}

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
    if (utils_) utils_->Timer();
}

void TManagerDevices::InitAllForm(bool rebuild) {
    if (creado_ && !rebuild) return;
    if (creado_) {
        // Destroying a panel destroys every control on it; start again from nothing.
        DestroyChildren();
        for (auto*& l : lineas_)
            l = nullptr;
        for (auto*& b : buttons_)
            b = nullptr;
        checks_.clear();
    }
    for (auto*& l : lineas_)
        l = new wxStaticText(this, wxID_ANY, "", wxPoint(20, 80));

    // "v" followed by the version number as major.minor-patch ("149" reads "v1.49").
    const char* v = downloader_version.c_str();
    version_ = new wxStaticText(this, wxID_ANY, "", wxPoint(width_ - 74, 15));
    if (downloader_version.atoi() != 0 && downloader_version.Length() >= 3)
        version_->SetLabel(wxString::Format("v%c.%c%c", v[0], v[1], v[2]));
    build_ = new wxStaticText(this, wxID_ANY, Wx(BuildStamp()), wxPoint(width_ - 74, 30));
    build_->SetFont(wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    for (wxStaticText* label : {version_, build_}) {
        int w = label->GetBestSize().GetWidth();
        if (width_ - 74 + w > width_ - 8) label->Move(width_ - 8 - w, label->GetPosition().y);
    }

    const char* const names[kNumControls] = {"m_button_1",          "m_button_3",         "m_button_update",
                                             "m_button_otherunits", "m_button_wifi",      "m_button_WIFI_ok",
                                             "m_button_WIFI_nook",  "m_button_downloads", "m_button_faq",
                                             "m_button_win_ok",     "m_button_win_nook"};
    auto handler = [this](wxCommandEvent& event) { OnButton(event); };
    for (int i = 0; i < kNumControls; ++i) {
        switch (i) {
        case kButton1:
            buttons_[i] =
                new wxCustomButton(this, wxID_ANY, "", wxPoint((width_ - kButton1Width) / 2, kButton1Y),
                                   wxSize(kButton1Width, kButton1Height), handler);
            break;
        case kButton3:
            buttons_[i] =
                new wxCustomButton(this, wxID_ANY, "", wxPoint((width_ - kButton3Width) / 2, kButton3Y),
                                   wxSize(kButton3Width, kButton3Height), handler);
            break;
        case kButtonWifi:
            buttons_[i] = new wxCustomButton(this, wxID_ANY, "WiFi", wxPoint(width_ - 200, 15),
                                             wxSize(kSmallButtonWidth, kLinkHeight), handler,
                                             wxCustomButton::kStyleLink);
            break;
        case kButtonWifiOk:
        case kButtonWifiNook:
        case kButtonWinOk:
        case kButtonWinNook:
            buttons_[i] = new wxCustomButton(this, wxID_ANY, "", wxPoint(20, 20),
                                             wxSize(kSmallButtonWidth, kSmallButtonHeight), handler);
            break;
        default:
            buttons_[i] = new wxButton(this, wxID_ANY, "", wxPoint(20, 20), wxDefaultSize, 0,
                                       wxDefaultValidator, names[i]);
            buttons_[i]->Bind(wxEVT_BUTTON, &TManagerDevices::OnButton, this);
            break;
        }
        buttons_[i]->SetName(names[i]);
        buttons_[i]->Hide();
    }
    buttons_[kButton1]->SetSize((width_ - kButton1Width) / 2, kButton1Y, kButton1Width, kButton1Height);
    buttons_[kButtonUpdate]->SetLabel("Update");
    buttons_[kButtonOtherUnits]->SetLabel("Other units");
    buttons_[kButtonWifi]->SetLabel("WiFi");
    buttons_[kButtonWifiOk]->SetLabel("OK");
    buttons_[kButtonWifiNook]->SetLabel("Cancel");
    buttons_[kButtonDownloads]->SetLabel("Downloads");
    buttons_[kButtonFaq]->SetLabel("FAQ");

    devices_panel_ = new wxPanel(this, wxID_ANY, wxPoint(20, kListY), wxSize(width_ - 40, kListHeight));
    devices_panel_->Hide();
    no_devices_ =
        new wxStaticText(this, wxID_ANY, Wx(GetTxt("Txt.MgrDevices.Txt.NoDevices")), wxPoint(20, kListY));
    no_devices_->Hide();
    question_ = new wxStaticText(this, wxID_ANY, "", wxPoint(20, 150));
    question_->Hide();
    link_ = new wxStaticText(this, wxID_ANY, "", wxPoint(20, 120));
    link_->SetForegroundColour(*wxBLUE);
    link_->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { OnText_Link(); });
    link_->Hide();
    wifi_invitation_ =
        new wxStaticText(this, wxID_ANY, Wx(GetTxt("Txt.MgrDevices.Txt.Connect")), wxPoint(20, 20));
    wifi_invitation_->Hide();
    wifi_error_ = new wxStaticText(this, wxID_ANY, "", wxPoint(120, 20));
    wifi_error_->SetForegroundColour(*wxRED);
    wifi_error_->Hide();
    wifi_instruction_ = new wxStaticText(this, wxID_ANY, "", wxPoint(20, 100));
    wifi_instruction_->Hide();
    wifi_ip_ = new wxTextCtrl(this, wxID_ANY, "", wxPoint(20, 160), wxSize(250, -1));
    wifi_password_ = new wxTextCtrl(this, wxID_ANY, "", wxPoint(20, 200), wxSize(250, -1), wxTE_PASSWORD);
    wifi_user_ = new wxTextCtrl(this, wxID_ANY, "", wxPoint(20, 240), wxSize(250, -1), wxTE_READONLY);
    for (wxTextCtrl* t : {wifi_ip_, wifi_password_, wifi_user_}) {
        t->Bind(wxEVT_TEXT, &TManagerDevices::OnWifiText, this);
        t->Hide();
    }
    gauge_ = new wxGauge(this, wxID_ANY, 100, wxPoint(20, 200), wxSize(width_ - 40, 20));
    gauge_->Hide();
    progress_ = new wxStaticText(this, wxID_ANY, "", wxPoint(20, 225));
    progress_->Hide();
    creado_ = true;
}

wxCheckBox* TManagerDevices::CheckBox(int index) const {
    return index >= 0 && index < NumCheckBoxes() ? checks_[index] : nullptr;
}

void TManagerDevices::RebuildChecks() {
    const std::vector<TCheckDevice>& model = Screen().checks;
    bool same = model.size() == checks_.size();
    for (size_t i = 0; same && i < model.size(); ++i)
        same = Dl(checks_[i]->GetLabel()) == model[i].label;
    if (!same) {
        for (wxCheckBox* c : checks_)
            c->Destroy();
        checks_.clear();
        int y = 0;
        for (size_t i = 0; i < model.size(); ++i) {
            auto* c = new wxCheckBox(devices_panel_, wxID_ANY, Wx(model[i].label), wxPoint(0, y));
            c->Bind(wxEVT_CHECKBOX, &TManagerDevices::OnCheck, this);
            checks_.push_back(c);
            y += 26;
        }
    }
    for (size_t i = 0; i < model.size(); ++i) {
        wxCheckBox* c = checks_[i];
        c->SetValue(model[i].checked);
        wxFont f = c->GetFont();
        f.SetStyle(model[i].red_italic ? wxFONTSTYLE_ITALIC : wxFONTSTYLE_NORMAL);
        f.SetWeight(model[i].checked ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
        c->SetFont(f);
        c->SetForegroundColour(model[i].red_italic ? *wxRED : *wxBLACK);
    }
}

void TManagerDevices::PlaceLine(int which) {
    wxStaticText* text = lineas_[which];
    const TLinea& linea = Linea(which);
    if (!linea.shown) {
        text->Hide();
        return;
    }
    text->SetLabel(Wx(linea.texto));
    text->SetForegroundColour(linea.red ? *wxRED : *wxBLACK);
    text->Wrap(width_ - kMargin);
    wxSize size = text->GetBestSize();
    int x = 20;
    if (which == kLineCentre1 || which == kLineCentre2) {
        x = (width_ - size.GetWidth()) / 2;
        if (x < 0) x = 20;
    }
    text->SetSize(x, linea.y, size.GetWidth(), size.GetHeight());
    text->Show();
}

void TManagerDevices::Repinta() {
    if (!creado_ || painting_) return;
    painting_ = true;
    const TScreenDevices& s = Screen();
    for (int i = 0; i < kNumLines; ++i)
        PlaceLine(i);
    for (int i = 0; i < kNumControls; ++i) {
        wxWindow* b = buttons_[i];
        const TControlDevices& c = s.controls[i];
        if (!c.label.IsEmpty()) b->SetLabel(Wx(GetTxt(c.label)));
        b->Enable(c.enabled);
        b->Show(c.shown);
    }
    // Final screens put the large button under the message.
    int y = kButton1Y;
    if (GetState() == STAT_END || GetState() == STAT_CANCELLED) {
        const wxStaticText* upper = lineas_[kLineUpper];
        int bottom = upper->IsShown() ? upper->GetPosition().y + upper->GetSize().GetHeight() + 20 : y;
        if (bottom > y) y = bottom;
    }
    buttons_[kButton1]->SetSize((width_ - kButton1Width) / 2, y, kButton1Width, kButton1Height);
    buttons_[kButton3]->SetSize((width_ - kButton3Width) / 2, kButton3Y, kButton3Width, kButton3Height);
    buttons_[kButtonUpdate]->Move(20, kButton3Y - 40);
    buttons_[kButtonOtherUnits]->Move(140, kButton3Y - 40);
    buttons_[kButtonWifi]->Move(width_ - 200, 15);
    buttons_[kButtonFaq]->Move(width_ - 140, 50);
    buttons_[kButtonDownloads]->Move(20, kListY + 60);
    buttons_[kButtonWifiOk]->Move(20, 295);
    buttons_[kButtonWifiNook]->Move(20 + kSmallButtonWidth + 15, 295);
    // The question's buttons side by side under it, or its only button centred.
    const int question_buttons_y = 255 + s.question_y;
    if (s.controls[kButtonWinNook].shown) {
        buttons_[kButtonWinOk]->Move(width_ / 2 - kSmallButtonWidth - 10, question_buttons_y);
        buttons_[kButtonWinNook]->Move(width_ / 2 + 10, question_buttons_y);
    } else {
        buttons_[kButtonWinOk]->Move((width_ - kSmallButtonWidth) / 2, question_buttons_y);
    }

    RebuildChecks();
    devices_panel_->Show(s.panels[kPanelDevices]);
    no_devices_->Show(s.panels[kPanelNoDevices]);
    question_->SetLabel(Wx(s.question));
    question_->Wrap(width_ - kMargin);
    question_->Move(20, 150 + s.question_y);
    question_->Show(s.panels[kPanelQuestion]);
    link_->SetLabel(Wx(s.link_text));
    if (lineas_[kLineUpper]->IsShown())
        link_->Move(20,
                    lineas_[kLineUpper]->GetPosition().y + lineas_[kLineUpper]->GetSize().GetHeight() + 5);
    link_->Show(s.panels[kPanelErrorLink] && !s.link_text.IsEmpty());
    wxFont bold = wifi_invitation_->GetFont();
    bold.SetWeight(s.wifi_invitation_bold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
    wifi_invitation_->SetFont(bold);
    wifi_invitation_->Show(s.panels[kPanelWifiInvitation]);
    wifi_error_->SetLabel(Wx(s.wifi_error));
    wifi_error_->Show(s.panels[kPanelWifiError]);
    bool wifi = s.panels[kPanelWifi];
    if (wifi) {
        wifi_instruction_->SetLabel(Wx(s.wifi_instruction));
        if (Dl(wifi_ip_->GetValue()) != s.wifi_ip) wifi_ip_->ChangeValue(Wx(s.wifi_ip));
        if (Dl(wifi_password_->GetValue()) != s.wifi_password)
            wifi_password_->ChangeValue(Wx(s.wifi_password));
        wifi_user_->ChangeValue(Wx(s.wifi_user));
    }
    for (wxWindow* w :
         std::initializer_list<wxWindow*>{wifi_instruction_, wifi_ip_, wifi_password_, wifi_user_})
        w->Show(wifi);
    if (!s.panels[kPanelProgress]) {
        gauge_->Hide();
        progress_->Hide();
    }
    painting_ = false;
    Refresh();
    Update();
}

void TManagerDevices::SetBusyCursor(bool busy) {
    SetCursor(busy ? wxCursor(wxCURSOR_WAIT) : wxNullCursor);
}

DString TManagerDevices::ChooseFolder(const DString& title) {
    wxDirDialog dialog(this, Wx(title), "", wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return DString();
    return Dl(dialog.GetPath());
}

bool TManagerDevices::OpenUrl(const DString& url) {
    return wxLaunchDefaultBrowser(Wx(url));
}

int TManagerDevices::MessageBox(const DString& text, const DString& caption, int style) {
    if (message_box) return message_box(text, caption, style);
    wxMessageBox(Wx(text), Wx(caption), wxOK, this);
    return 0;
}

void TManagerDevices::SetGauge(bool shown, int value) {
    if (!creado_) return;
    gauge_->SetValue(value < 0 ? 0 : value > 100 ? 100 : value);
    gauge_->Show(shown);
}

void TManagerDevices::SetProgressText(const DString& text) {
    if (!creado_) return;
    progress_->SetLabel(Wx(text));
    progress_->Wrap(width_ - kMargin);
    wxSize size = progress_->GetBestSize();
    int x = (width_ - size.GetWidth()) / 2;
    progress_->SetSize(x < 0 ? 20 : x, 225, size.GetWidth(), size.GetHeight());
    progress_->Show(!text.IsEmpty() && text != " ");
}

void TManagerDevices::QuestionShown(EQuestionDevices) {
    if (creado_ && buttons_[kButtonWinOk]->IsShown()) buttons_[kButtonWinOk]->SetFocus();
}

void TManagerDevices::OnButton(wxCommandEvent& event) {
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
        TManagerDevices_base::OnButton_2();
        break;
    case kButtonOtherUnits:
        OnButton_ManualSearch();
        break;
    case kButtonWifi:
        OnButton_WIFI();
        break;
    case kButtonWifiOk:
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
            OnCheckBoxDevicesClick(static_cast<int>(i), checks_[i]->GetValue());
            return;
        }
}

void TManagerDevices::OnWifiText(wxCommandEvent&) {
    if (painting_) return;
    OnCheckTextEnter(Dl(wifi_ip_->GetValue()), Dl(wifi_password_->GetValue()));
}
