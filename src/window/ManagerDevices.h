// TManagerDevices: the devices window, one panel filling the main frame. It is the toolkit view
// of TManagerDevices_base: it draws the screen model with plain controls and forwards every
// click to the base. It also owns the installation timer (id 10003), whose ticks only call
// TManagerUtils_base::Timer(). Window thread only.
#pragma once

#include "window/CustomButton.h"
#include "window/ManagerDevices_base.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/panel.h>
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

    // Controls, for tests that click them: a wxCustomButton (m_button_1, m_button_3, the WiFi and
    // question buttons) or a plain wxButton.
    wxWindow* Button(int control) const { return buttons_[control]; }
    wxCheckBox* CheckBox(int index) const;
    int NumCheckBoxes() const { return static_cast<int>(checks_.size()); }

private:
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
    wxStaticText* link_ = nullptr;
    wxStaticText* wifi_invitation_ = nullptr;
    wxStaticText* wifi_error_ = nullptr;
    wxStaticText* wifi_instruction_ = nullptr;
    wxTextCtrl* wifi_ip_ = nullptr;
    wxTextCtrl* wifi_password_ = nullptr;
    wxTextCtrl* wifi_user_ = nullptr;
    wxPanel* devices_panel_ = nullptr;
    std::vector<wxCheckBox*> checks_;
    wxGauge* gauge_ = nullptr;
    wxStaticText* progress_ = nullptr;
    wxTimer install_timer_;
    TManagerUtils_base* utils_ = nullptr;
    bool creado_ = false;
    bool painting_ = false;
    int busy_ = 0;
};
