/*
 * Puts the shared frame logic into a fixed-size toolkit window. The constructor sizes the window
 * and calls Init, which creates the timer, utilities, statistics holder and devices window before
 * the version and call steps. The 100 ms timer drives Beat, and closing goes through a guarded
 * OnClose. The destructor undoes Init, stopping the timer and joining workers before anything they
 * use is freed.
 */
#include "app/MyFrame.h"

#include "protocol/AppGlobals.h"
#include "protocol/FrameStatistics.h"
#include "support/StatusInformation.h"
#include "window/ManagerUtils_base.h"
#include "window/ManagerDevices.h"

#include "app/MyApp_base.h"

#include <wx/utils.h>

// clang-format off
wxBEGIN_EVENT_TABLE(MyFrame, wxFrame)
    EVT_MENU(wxID_EXIT, MyFrame::OnQuit)
    EVT_CLOSE(MyFrame::OnClose)
    EVT_TIMER(MyFrame::kTimerId, MyFrame::OnTimer)
wxEND_EVENT_TABLE()
    // clang-format on

    MyFrame::MyFrame(const wxString& title, const DString& install_params, bool no_params, int x, int y,
                     int width, int height, wxWindow* parent, int language, MyApp_base* app)
    : wxFrame(parent, wxID_ANY, title, wxPoint(x, y), wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      MyFrame_base(app) {
    SetClientSize(width, height);
    // GetSize includes caption and borders, so fixing the hints to it keeps the client area at
    // width x height and forbids resizing.
    wxSize size = GetSize();
    SetSizeHints(size, size);
    Init(install_params, no_params, width, height, language);
}

MyFrame::~MyFrame() {
    // The timer is stopped first so no Beat runs while the frame is being torn down.
    if (m_timer) {
        m_timer->Stop();
        delete m_timer;
        m_timer = nullptr;
    }
    // Nothing the login or installation workers use goes before they have ended.
    CancelAndJoin();
    SetBusyCursorHook(nullptr);
    EndOfRunStatistics();
    // The holder is unregistered before the object is deleted, so no report reaches freed memory.
    SetFrameStatistics(nullptr);
    delete m_statistics;
    m_statistics = nullptr;
    // m_devices names the same window; it is cleared before the delete so the base class never
    // reaches the freed window.
    m_devices = nullptr;
    delete m_devices_window;
    m_devices_window = nullptr;
}

void MyFrame::CreateTimer() {
    m_timer = new wxTimer(this, kTimerId);
    m_timer->Start(kTimerMs);
}

void MyFrame::Init(const DString& install_params, bool no_params, int width, int height, int language) {
    CreateTimer();
    CreaUtilidades(width, language);
    // The statistics session begins with the frame; every layer reports through the holder.
    m_statistics = new TStatusInformation();
    SetFrameStatistics(m_statistics);
    m_devices_window = new TManagerDevices(this, width, height);
    SetDevices(m_devices_window);
    m_devices_window->AttachUtils(m_utils);
    WireDevicesWindow(m_statistics);
    m_devices_window->message_box = [](const DString& text, const DString& caption, int style) {
        return Application_MessageBox(text, caption, style);
    };
    SetBusyCursorHook([](bool busy) {
        if (busy)
            wxBeginBusyCursor();
        else if (wxIsBusy())
            wxEndBusyCursor();
    });
    m_devices_window->SetCursor(wxCursor(wxCURSOR_WAIT));
    CalculaPathsApp();
    // If path setup put the window in the error state, the version and call steps are skipped.
    if (m_devices->GetState() == STAT_ERROR) return;
    InitVersion();
    InitCall(install_params, no_params);
}

void MyFrame::setLabel(const DString& title) {
    SetTitle(wxString::FromUTF8(title.c_str()));
}

void MyFrame::OnTimer(wxTimerEvent&) {
    Beat();
}

void MyFrame::OnClose(wxCloseEvent& event) {
    // A second close request while one is being handled is vetoed where possible.
    if (closing_) {
        if (event.CanVeto()) event.Veto();
        return;
    }
    closing_ = true;
    if (event.CanVeto() && !ConfirmClose()) {
        event.Veto();
        closing_ = false;
        return;
    }
    // The worker, if any, is joined when the window is deleted; Destroy hides it at once.
    if (m_utils) m_utils->MonitorCancel();
    Destroy();
}

void MyFrame::OnQuit(wxCommandEvent&) {
    QuitApplication();
}

void MyFrame::QuitApplication() {
    if (m_utils) m_utils->MonitorCancel();
    // Forced close: the event cannot be vetoed, so OnClose skips ConfirmClose.
    Close(true);
}
