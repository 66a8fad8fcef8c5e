#include "app/MyFrame.h"

#include "devices/ListStorageElements.h"
#include "devices/StorageElements.h"
#include "devices/TargetUtils.h"
#include "protocol/AppGlobals.h"
#include "protocol/FrameStatistics.h"
#include "protocol/ServerProtocol.h"
#include "support/StatusInformation.h"
#include "support/SupportPackage.h"
#include "window/ManagerUtils_base.h"
#include "window/ManagerDevices.h"

#include "app/MyApp_base.h"
#include "foundation/SlowWork.h"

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
    wxSize size = GetSize();
    SetSizeHints(size, size);
    Init(install_params, no_params, width, height, language);
}

MyFrame::~MyFrame() {
    if (m_timer) {
        m_timer->Stop();
        delete m_timer;
        m_timer = nullptr;
    }
    // Nothing the login or installation workers use goes before they have ended.
    CancelAndJoin();
    SetBusyCursorHook(nullptr);
    EndOfRunStatistics();
    SetFrameStatistics(nullptr);
    delete m_statistics;
    m_statistics = nullptr;
    m_devices = nullptr;
    delete m_devices_window;
    m_devices_window = nullptr;
}

// What the devices window reaches through its seams: the statistics heartbeat, the WiFi device and
// its "FTPServerStarted" event, and the automatic support package of the error screen.
void MyFrame::WireDevicesWindow() {
    TStatusInformation* stats = m_statistics;
    m_utils->stats_session_start = [stats] { return static_cast<int64_t>(stats->SessionStart()); };
    m_utils->stats_session_update = [] { FrameStatistics().SendSessionUpdate(); };
    m_devices_window->connect_wifi = [](TListStorageElements& list, const DString& ip,
                                        const DString& password, TStringErr& err) {
        return list.Click_Command_Comm_Connect_Orvane_byIP(1, err, ip, password, nullptr);
    };
    m_devices_window->ftp_server_started = [](const TListStorageElements& list) {
        TStorageElementOrvane_Pocket* phone = const_cast<TListStorageElements&>(list).Get_iPhone();
        if (!phone) return;
        TFrameStatistics& stats = FrameStatistics();
        if (stats.UseStatusInformation("FTPServerStarted"))
            stats.FTPServerStarted(downloader_version, downloader_os, downloader_osType, downloader_osEdition,
                                   downloader_osBldVersion, phone->Nom__Elemento(), phone->version, phone->devid);
        stats.ShowFTPServerStarted(downloader_version, phone->Nom__Elemento(), phone->version, phone->devid);
    };
    TManagerDevices* window = m_devices_window;
    TManagerUtils_base* utils = m_utils;
    window->support_report = [window, utils] {
        TSupportPackage package(&utils->m_devices, &utils->sesion.products);
        package.hooks.message_text = [window] { return window->message; };
        package.hooks.add_error = [window](const DString& line) { window->message += "\r\n" + line; };
        package.hooks.last_conn_error = [utils] {
            return utils->ManagerComm() ? utils->ManagerComm()->LastConnError() : DString();
        };
        // With no device rows yet (an error before the first scan) the package scans on its own.
        package.hooks.scan = [](VectorS<TProduct>& rows) {
            TListStorageElements list;
            TMonitorProc monitor;
            TStringErr_i err;
            if (!list.Scan_Th(&monitor) || !TTargetUtils::GetDevices(list.devices, rows, err, false))
                return false;
            // The rows outlive this scan's elements.
            for (int i = 0; i < rows.Numero(); i++)
                rows[i].element = nullptr;
            return true;
        };
        // The scan and the upload run on a worker while the window waits.
        package.hooks.run_slow = [](const TSupportPackage::TWork& work) {
            TStringErr_i err;
            return Ejecuta_Proceso_LentoD(
                [](void* data, TStringErr&, TMonitorProc* monitor) {
                    return (*static_cast<const TSupportPackage::TWork*>(data))(monitor);
                },
                const_cast<TSupportPackage::TWork*>(&work), err, "Support", "Support");
        };
        package.OnButton_Support();
    };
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
    WireDevicesWindow();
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
    Close(true);
}
