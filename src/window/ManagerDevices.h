// TManagerDevices: the devices window, one panel filling the main frame. It is the toolkit view
// of TManagerDevices_base: it draws the screen model with plain controls and forwards every
// click to the base. It also owns the installation timer (id 10003), whose ticks only call
// TManagerUtils_base::Timer(). Window thread only.
#pragma once

#include "window/CustomButton.h"
#include "window/ManagerDevices_base.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <functional>
#include <vector>

class TManagerDevices : public wxPanel, public TManagerDevices_base, public TDevicesView {
public:
    enum : int { kInstallTimerId = 10003, kInstallTimerMs = 100 };

    // width and height: the panel's fixed size.
    TManagerDevices(wxWindow* parent, int width, int height);
    ~TManagerDevices() override;

    // Links the utilities object and hooks its timer, gauge and progress text to this window.
    void AttachUtils(TManagerUtils_base* utils);

    // The application's message box (Application_MessageBox); null: the toolkit's.
    std::function<int(const DString& text, const DString& caption, int style)> message_box;

    // TDevicesView
    void InitAllForm(bool rebuild) override;
    void Repinta() override;
    void SetBusyCursor(bool busy) override;
    DString ChooseFolder(const DString& title) override;
    bool OpenUrl(const DString& url) override;
    int MessageBox(const DString& text, const DString& caption, int style) override;
    void SetGauge(bool shown, int value) override;
    void SetProgressText(const DString& text) override;
    // The question is drawn by Repinta; its OK button takes the keyboard focus.
    void QuestionShown(EQuestionDevices which) override;

    // Controls, for tests that click or measure them: a wxCustomButton for every text button,
    // the bitmap button m_button_faq (id 6002).
    wxWindow* Button(int control) const { return buttons_[control]; }
    wxCheckBox* CheckBox(int index) const;
    int NumCheckBoxes() const { return static_cast<int>(checks_.size()); }
    // Every control of the panel with its name, for tests that check the layout. Names: the
    // buttons' (m_button_1 ...), "line_upper", "line_lower", "line_centre1", "line_centre2",
    // "version", "build", "no_devices", "error_link", "scrolledWindowDev", "scrolledWindowProd",
    // "gauge", "progress", "question", "wifi_invitation", "wifi_error", "wifi_instruction",
    // "wifi_ip_label", "wifi_password_label", "wifi_user_label", "wifi_ip", "wifi_password",
    // "wifi_user", "picture_gps", "picture_card", "picture_desktop", "picture_phone".
    std::vector<wxWindow*> Controls() const;
    // The control of that name (null: none, as the version label at version 0).
    wxWindow* Control(const char* name) const;

private:
    // Creation, in this order, by InitAllForm.
    void New_Bitmaps();
    void New_Textos();
    void New_Botones();
    void New_ProgressBar();
    void New_Ftp_Config();
    void New_Window_Config();
    // The four lines from the screen model: upper and lower (with the footer's buttons), centre.
    void Update_Textos_Info();
    void Update_Textos_Centro();
    // The progress text centred at its place, W - 65 wide, then shown when it has text.
    void Adjust_ProgressBarText();
    // Sets a static text to text wrapped to width; returns its lines.
    std::vector<DString> Wrapping_Text(wxStaticText* control, const DString& text, int width);
    wxStaticText* NewText(const wxString& label, const wxPoint& pos);
    wxCustomButton* NewButton(const char* name, const wxSize& size, int style);

    void OnButton(wxCommandEvent& event);
    void OnCheck(wxCommandEvent& event);
    void OnWifiText(wxCommandEvent& event);
    void OnInstallTimer(wxTimerEvent& event);
    void PlaceLine(int which);
    void RebuildChecks();

    int width_;
    int height_;
    wxStaticText* lineas_[kNumLines] = {};
    wxWindow* buttons_[kNumControls] = {};
    wxStaticText* version_ = nullptr;
    wxStaticText* build_ = nullptr;
    wxStaticText* no_devices_ = nullptr;
    wxStaticText* question_ = nullptr;
    wxCustomButton* link_ = nullptr; // the error link
    wxStaticText* wifi_invitation_ = nullptr;
    wxStaticText* wifi_error_ = nullptr;
    wxStaticText* wifi_instruction_ = nullptr;
    wxStaticText* wifi_labels_[3] = {}; // address, password, user
    wxTextCtrl* wifi_ip_ = nullptr;
    wxTextCtrl* wifi_password_ = nullptr;
    wxTextCtrl* wifi_user_ = nullptr;
    wxScrolledWindow* devices_panel_ = nullptr;  // "scrolledWindowDev"
    wxScrolledWindow* products_panel_ = nullptr; // "scrolledWindowProd", empty
    std::vector<wxCheckBox*> checks_;
    wxGauge* gauge_ = nullptr;
    wxStaticText* progress_ = nullptr;
    DString progress_text_;
    wxStaticBitmap* pictures_[4] = {}; // GPS, card, desktop, phone
    wxFont normal_font_;
    wxFont small_font_;
    wxTimer install_timer_;
    TManagerUtils_base* utils_ = nullptr;
    bool creado_ = false;
    bool painting_ = false;
    int busy_ = 0;
};
