// TManagerDevices_base: the widget-free part of the devices window. It holds the window's state
// machine (the states of Estados) from the login to the end screen, makes every decision and
// keeps a screen model: the four text lines, each control's shown/enabled/label key, the panels,
// the device check boxes, the WiFi fields and the question. A view (TDevicesView) draws the model
// and does what needs a toolkit: cursors, the folder chooser, the browser, message boxes, the
// gauge and the progress text. The toolkit panel TManagerDevices is one such view; tests use a
// recording one.
//
// Threads: everything here runs on the window thread; posted calls run from the main frame's
// 100 ms beat (foundation/PostExecute.h). The device scan runs inside a posted call on the window
// thread; only the installation runs on a worker (TManagerUtils_base::StartSlowProcess).
#pragma once

#include "foundation/DString.h"
#include "foundation/Monitor.h"
#include "foundation/NomFitx.h"
#include "foundation/PostExecute.h"
#include "foundation/StringErr.h"
#include "foundation/Vectors.h"
#include "protocol/Product.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TListStorageElements;
class TManagerUtils_base;
class TMonitorProc;
class TStorageElementOrvane_Pocket;

enum Estados : int {
    STAT_ERROR = -2,
    STAT_NADA = -1, // nothing to chain
    STAT_INIT = 0,
    STAT_SEARCH_DEVICES = 1,
    STAT_UPDATE_DEVICES = 2,
    STAT_SELECT_DEVICES = 3,
    STAT_CHECK_UNIT_TYPES_DEVICES = 4,
    STAT_CHECK_OPTIONAL_PRODUCTS = 5,
    STAT_CHECK_INSTALLED_FILES = 6,
    STAT_READY_TO_INSTALL = 7,
    STAT_START_INSTALL = 8,
    STAT_INSTALLING = 9,
    STAT_CANCELLED = 10,
    STAT_END = 11,
    STAT_STEP2_INIT = 13,
    STAT_CONNECTION_LOST = 14,
};

// A device folder could not be reached: the next state entry asks Retry or Cancel once
// (reentraconnlost), a second occurrence ends in the error state (reentraconnlost2). Window thread.
extern bool reentraconnlost;
extern bool reentraconnlost2;

// What the devices window needs from the main frame, which registers itself (the frame lives in
// the application layer above this one).
class TManagerDevicesHost {
public:
    virtual ~TManagerDevicesHost() = default;
    // Login, product list, then the first states (or STAT_ERROR); window thread.
    virtual void InitCallStep2(const DString& install_params, bool no_params, TStringErr& err) = 0;
    // Quits the application (the large button of the final screens).
    virtual void QuitApplication() = 0;
};

// The login data handed over by doPostStep2Init, kept for a later retry.
struct TStep2Data {
    DString install_params;
    bool no_params = false;
    TStringErr_i error;
};

// Controls of the window the machine drives.
enum EControlDevices : int {
    kButton1 = 0,      // large button: search, or quit on the final screens
    kButton3,          // Next / Cancel
    kButtonUpdate,     // scan again
    kButtonOtherUnits, // manual search
    kButtonWifi,
    kButtonWifiOk,
    kButtonWifiNook,
    kButtonDownloads,
    kButtonFaq,
    kButtonWinOk, // question panel
    kButtonWinNook,
    kNumControls
};

// Panels and single texts.
enum EPanelDevices : int {
    kPanelDevices = 0,    // the device check boxes
    kPanelNoDevices,      // "no devices" text
    kPanelWifi,           // WiFi address, password and user fields with their instruction
    kPanelQuestion,       // the question text
    kPanelErrorLink,      // the support link of the error screen
    kPanelWifiInvitation, // "Txt.MgrDevices.Txt.Connect"
    kPanelWifiError,      // the WiFi error text
    kPanelPicture,        // the picture the WiFi panel hides
    kPanelProgress,       // the progress text of the installation
    kNumPanels
};

struct TControlDevices {
    bool shown = false;
    bool enabled = true;
    DString label; // catalogue key (empty: the control's own)
};

struct TCheckDevice {
    DString label; // the device's display name
    bool checked = false;
    bool red_italic = false; // selected and no memory with room
};

// Which question the question panel asks, so that a view can answer it without reading its text.
enum EQuestionDevices : int {
    kQuestionNone = 0,
    kQuestionCard,           // install onto the memory card? OK: the card, No: the internal memory
    kQuestionOptional,       // fetch the optional files too? OK: yes
    kQuestionReinstall,      // some products are installed already: overwrite? OK: yes
    kQuestionConnectionLost, // a device stopped answering: OK retries, No ends on the error screen
};

// The room of one device row as the device information computes it.
struct TDeviceRoom {
    int kind = 0;                  // the element's product number (0: not a device of the line)
    TStringNomFitx path;           // the folder the row stands for: the volume, or the settings folder
    TStringNomFitx internal;       // the internal memory's folder (empty: none)
    TStringNomFitx card;           // the card's folder (empty: none)
    int64_t size_kb = 0;           // the products' size on this row with its margin
    int64_t internal_free_kb = -1; // -1: no such memory
    int64_t card_free_kb = -1;
    bool fits = true; // some memory has room (the row may be chosen)
};

struct TLinea {
    bool shown = false;
    int id = 0;
    int y = 0;
    DString texto; // the text of id, computed when the state was painted
    bool red = false;
    bool fixed = false; // texto was set directly (device information), not from id
};

// Everything the view draws.
struct TScreenDevices {
    enum : int { kLineUpper = 0, kLineLower = 1, kLineCentre1 = 2, kLineCentre2 = 3, kNumLines = 4 };
    TLinea lineas[kNumLines];
    TControlDevices controls[kNumControls];
    bool panels[kNumPanels] = {};
    bool footer = false;
    bool wifi_invitation_bold = false;
    DString question;   // translated question text
    EQuestionDevices question_kind = kQuestionNone;
    int question_y = 0; // vertical offset of the question panel
    DString link_text;  // the error link's address
    DString wifi_ip, wifi_password, wifi_user, wifi_instruction, wifi_error;
    std::vector<TCheckDevice> checks;
};

// What the window needs from a toolkit. Window thread only. The defaults do nothing.
class TDevicesView {
public:
    virtual ~TDevicesView() = default;
    // Creates the controls once (again with rebuild).
    virtual void InitAllForm(bool rebuild) {}
    // Draws the screen model.
    virtual void Repinta() {}
    virtual void SetBusyCursor(bool busy) {}
    // A folder chooser with title; the chosen folder or empty.
    virtual DString ChooseFolder(const DString& title) { return DString(); }
    // Opens url in the default browser; false when it could not.
    virtual bool OpenUrl(const DString& url) { return false; }
    // A message box (Application_MessageBox styles and answers).
    virtual int MessageBox(const DString& text, const DString& caption, int style) { return 0; }
    virtual void SetGauge(bool shown, int value) {}
    virtual void SetProgressText(const DString& text) {}
    // The question panel has opened (after its Repinta): which question; the text is
    // Screen().question. The answer is a later OnButton_Win_OK or OnButton_Win_NOOK.
    virtual void QuestionShown(EQuestionDevices which) {}
    // A device scan has ended and its rows are shown (Screen().checks; none: the no-devices text).
    // The choice is later OnCheckBoxDevicesClick calls and OnButton_3.
    virtual void DevicesShown() {}
    // The screen waits at ready-to-install for Next (after the question about files already
    // installed); the way on is OnButton_3.
    virtual void ReadyShown() {}
};

class TManagerDevices_base : public TBasePostExecute {
public:
    using TLinea = ::TLinea;
    enum : int {
        kLineUpper = TScreenDevices::kLineUpper,
        kLineLower = TScreenDevices::kLineLower,
        kLineCentre1 = TScreenDevices::kLineCentre1,
        kLineCentre2 = TScreenDevices::kLineCentre2,
        kNumLines = TScreenDevices::kNumLines
    };

    // Creates the per-user settings store when it does not exist yet.
    TManagerDevices_base();
    ~TManagerDevices_base() override;

    void SetHost(TManagerDevicesHost* host) { host_ = host; }
    // The view (not owned; null: none).
    void SetView(TDevicesView* view);
    // The utilities object (not owned): product list, device rows, install targets, the
    // installation runner and the session object.
    void SetUtils(TManagerUtils_base* utils);
    // The session's product list (not owned), for the product summary text.
    void SetProducts(const VectorS<TProduct>* products) { products_ = products; }

    // Enters state (logging "SM = n"), shows it and performs its action; returns the state a
    // chaining caller enters next (STAT_NADA for none, STAT_ERROR for an unknown value).
    // data is read only by STAT_STEP2_INIT (a TStep2Data*).
    Estados State_Machine(int state, void* data = nullptr);
    // Enters n, then each next state of 5, 6, 7, 8 while the last one returned it.
    void ChainFrom(int n);
    // Keeps the login data and posts STAT_STEP2_INIT with them (runs at the next beat).
    void doPostStep2Init(const DString& install_params, bool no_params, const TStringErr& err);
    // The view's controls, created once; with rebuild the screen model starts again too.
    void InitAllForm(bool rebuild);
    // Appends "\r\n" and text to the message text when text is not empty.
    void AddError(const CDString& text);
    // The text of a line id (the table of the window's texts).
    DString Strings(int id) const;

    // ---- Handlers (window thread). The clicks only post their _1 work. ----
    void OnButton_1() { PostExecuteF(&TManagerDevices_base::OnButton_1_1); }
    void OnButton_2() { PostExecuteF(&TManagerDevices_base::OnButton_2_1); }
    void OnButton_3() { PostExecuteF(&TManagerDevices_base::OnButton_3_1); }
    void OnButton_1_1(void* unused);
    void OnButton_2_1(void* unused);
    void OnButton_3_1(void* unused);
    // A click on the check box of row index (checked: its new value).
    void OnCheckBoxDevicesClick(int index, bool checked);
    void OnButton_WIFI();
    // The address or password field changed (their new texts).
    void OnCheckTextEnter(const DString& ip, const DString& password);
    // Reads the WiFi fields: the address as typed, the password upper-cased; both non-empty and
    // not "null"; stores them as the settings "IP" and "Password". False when incomplete.
    bool GetFTPData(const DString& ip, const DString& password);
    void OnButton_WIFI_OK(const DString& ip, const DString& password);
    void OnButton_WIFI_NOOK();
    void OnButton_ManualSearch();
    void OnButton_FAQ();
    void OnText_Link();
    void OnButton_Downloads();
    void OnButton_Win_OK();
    void OnButton_Win_NOOK();

    // ---- Device scan ----
    // Posts the scan (Update_Devices_1) at the next beat.
    void Update_Devices(Estados state);
    void Update_Devices_1(void* unused);
    // Repaints after a scan; also called by the installation tick.
    void Update_Devices_2(Estados state);
    // The scan's element list (owned). Replaceable before the first scan (tests).
    TListStorageElements& Lista() { return *lista_; }
    void SetLista(std::unique_ptr<TListStorageElements> lista);

    // ---- Question panel ----
    void Show_Window(const CDString& text, const char* ok_label, const char* no_label, int offset = 0,
                     EQuestionDevices which = kQuestionNone);
    void Hide_Window(bool restore_background = true);

    void Manage_Error_Link();
    // Logs the selected device rows.
    void TrazaDevicesSelected();
    void ShowFooter();
    void HideFooter();
    // The device information of row index (rows, not names: two units of one model share a
    // name): hides the footer, recomputes the targets and the room flags of its memories and
    // keeps the no-room list; with selected the text becomes the lower line, red after a
    // warning. False when a memory lacks room.
    virtual bool ShowInfoDevice(int index, bool selected);
    // The version label: "v%c.%c%c" with the first three characters of version ("149" reads
    // "v1.49"); empty (no label) for version 0 or a shorter text.
    static DString VersionLabel(const CDString& version);
    // The no-devices text: "Txt.General.Txt.Warn.NoDevices" filled with the update button's label.
    static DString NoDevicesText();
    // The room of row index as the device information computes it when that row alone is chosen
    // (the choice of rows, the targets, the no-room list and the lower line are left as they were).
    TDeviceRoom RoomIfChosen(int index);
    // The no-space warning cut at its last ")." and closed with ")"; a text without ")." whole.
    static DString CutWarning(const DString& warning);

    // ---- State ----
    Estados GetState() const { return state_; }
    bool IsInitialised() const { return initialised_; }
    const TScreenDevices& Screen() const { return screen_; }
    const TLinea& Linea(int which) const { return screen_.lineas[which]; }
    const TStep2Data& Step2Data() const { return step2_; }
    bool Button1Shown() const { return screen_.controls[kButton1].shown; }
    const DString& Button1Label() const { return screen_.controls[kButton1].label; }
    bool WifiRequested() const { return wifi_requested_; }
    bool WifiFailed() const { return wifi_failed_; }
    const std::vector<DString>& NoRoom() const { return no_room_; }
    TStorageElementOrvane_Pocket* UnitDevice() const { return unit_device_; }

    DString message; // the last error or result, shown on the final screens

    // ---- Seams for parts that live elsewhere ----
    // Connects to the WiFi device (address, password) and adds its element to the list; a stop
    // request on the monitor cuts the connect. Null: no WiFi connection is available (fails).
    std::function<bool(TListStorageElements& list, const DString& ip, const DString& password,
                       TStringErr& err, TMonitorProc* monitor)>
        connect_wifi;
    // Stops a WiFi connect in progress and every later one (the window is closing). Only stores
    // one atomic flag: safe from any thread and from a signal handler (WifiStopFlag()).
    void StopWifiConnect() { wifi_connect_.stop.store(true); }
    std::atomic<bool>& WifiStopFlag() { return wifi_connect_.stop; }
    // The "FTPServerStarted" statistics and trace for the WiFi elements of the list; null: none.
    std::function<void(const TListStorageElements& list)> ftp_server_started;
    // The automatic support report of the error screen; null: none.
    std::function<void()> support_report;
    // Free Kb of the volume holding a folder (as TTargetUtils::Disk_Free); null: the real one.
    std::function<bool(const TStringNomFitx& folder, int64_t& free_kb, int64_t wanted_kb)> disk_free;

protected:
    void Pinta_Campos(Estados state);
    void Update_Botones(Estados state);
    void SetLinea(int which, bool shown, int id = -1);
    void Show(int control, bool shown) { screen_.controls[control].shown = shown; }
    void Enable(int control, bool enabled) { screen_.controls[control].enabled = enabled; }
    virtual void OnButton_Support();
    virtual bool Click_Command_Comm_Connect_Orvane_byIP(const DString& ip, const DString& password,
                                                        TStringErr& err);
    TMonitorProc wifi_connect_; // the stop request of WiFi connects (StopWifiConnect)
    void Show_Devices();
    // Hides the WiFi controls and gives back the buttons the panel hid.
    void CloseWifiPanel();
    TDevicesView& View() { return *view_; }
    void Repinta();

private:
    void peStep2Init(void* data);
    Estados PreguntaUnidad();
    Estados PreguntaOpcionales();
    Estados PerformAction(Estados state, void* data);
    void StartInstall();

    Estados state_ = STAT_STEP2_INIT;
    bool initialised_ = false;
    TScreenDevices screen_;
    TStep2Data step2_;
    TManagerDevicesHost* host_ = nullptr;
    TDevicesView* view_;
    TManagerUtils_base* utils_ = nullptr;
    const VectorS<TProduct>* products_ = nullptr;
    std::unique_ptr<TListStorageElements> lista_;

    TStorageElementOrvane_Pocket* unit_device_ = nullptr;
    bool wifi_requested_ = false;
    bool wifi_failed_ = false;
    DString ftp_ip_, ftp_password_;
    std::vector<DString> no_room_;
    TDeviceRoom last_room_; // filled by ShowInfoDevice
    bool scan_running_ = false;
    bool scan_done_ = false;

    // Question panel: which background items were shown.
    bool question_open_ = false;
    bool saved_controls_[kNumControls] = {};
    bool saved_panels_[kNumPanels] = {};
    bool saved_lines_[kNumLines] = {};
    // WiFi panel: which buttons were shown when it opened.
    bool wifi_saved_controls_[kNumControls] = {};

    bool reentra_button1_ = false, reentra_button2_ = false, reentra_button3_ = false;
    bool reentra_manual_ = false, reentra_check_ = false, reentra_win_ = false, reentra_wifi_ = false;
};

// The one devices window, for posted calls (null when there is none).
extern TManagerDevices_base* g_manager_devices;
