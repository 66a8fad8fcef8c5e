// TManagerUtils_base: the widget-free part of the utilities object that the main frame owns for
// the whole run. It keeps the server session (user, session id, token, language, product list and
// user information), the two application paths of the version check, and the progress monitor of
// the work that runs off the window thread, through which that work is cancelled. It also runs
// the installation on a worker thread (StartSlowProcess) and follows it with a 100 ms tick
// (Timer) that shows its progress and moves the devices window to its end state.
//
// Threads: the session is written by the login worker while it runs and read by the window thread
// only after that worker has been joined. MonitorCancel may be called from any thread. The
// installation worker shares with the window thread only the monitor, its task's published result
// and error (read after fin_), the session's stop flags and the last-error record.
#pragma once

#include "foundation/DString.h"
#include "foundation/Monitor.h"
#include "foundation/NomFitx.h"
#include "foundation/SlowWork.h"
#include "foundation/StringErr.h"
#include "devices/InstallDevice.h"
#include "devices/TargetUtils.h"
#include "protocol/AppGlobals.h"
#include "transfer/ManagerComm.h"

#include <functional>
#include <memory>

class TListStorageElements;
class TStorageElementBase;
class TManagerDevices_base;



class TManagerUtils_base {
public:
    // width: the window's width; language: the interface language (58).
    TManagerUtils_base(int width = 650, int language = 58);
    virtual ~TManagerUtils_base();
    TManagerUtils_base(const TManagerUtils_base&) = delete;
    TManagerUtils_base& operator=(const TManagerUtils_base&) = delete;

    // Hands the communication object (not owned) to the session.
    void InitGlobals(TManagerComm* comm);
    TManagerComm* ManagerComm() const { return sesion.managerComm; }

    // Any language given by the web shop becomes "en", code 58.
    void SetIdioma(const CDString& idioma);
    int GetLanguageCode() const { return language_code_; }
    const DString& GetLanguageText() const { return language_text_; }

    // The product list request with its one retry (TServerSession::GetProducts).
    bool GetProducts(TStringErr& err, TMonitorProc* monitor);
    const VectorS<TProduct>& Products() const { return sesion.products; }

    // The monitor of the work running off the window thread (never null).
    TMonitorProc* CurrentMonitor() const { return monitor_.get(); }
    // Replaces the monitor by a fresh one; only while no work uses it.
    void NewMonitor();
    // Requests the running work to stop (Cancelar on the current monitor).
    void MonitorCancel();
    // Cancels the running work and waits for the installation worker (closing the window).
    void CancelAndJoin();
    // Waits for the installation worker without cancelling it.
    void JoinInstall() { run_.reset(); }

    // ---- Installation run (window thread) ----
    // The devices window the tick drives (not owned; may be null).
    void SetDevicesWindow(TManagerDevices_base* devices) { devices_ = devices; }
    // Starts the installation timer, calls start_fn (the window's start step) with a fresh error
    // object and the current monitor, replaces the monitor and runs work (data: this object) on a
    // TTareaInstalacion. A thread that cannot start ends the task at once as failed, so the next
    // tick reaches the error state. Always true.
    bool StartSlowProcess(TManagerComm* comm, TFuncProcesoLento work,
                          const std::function<bool(TStringErr&, TMonitorProc*)>& start_fn);
    // The start step the devices window gives: enters STAT_INSTALLING; true.
    static bool DoAuxFuncStatemachineInstallingDevices(void* devices, TStringErr& err, TMonitorProc* monitor);
    // One tick of the installation timer (every 100 ms while it runs).
    void Timer();
    // Gauge and progress text from monitor.
    void RefreshProgressBar(const TMonitorProc* monitor);
    bool TimerRunning() const { return timer_running_; }
    // The current installation task (null before the first start).
    const TTareaBase* InstallTask() const { return run_ ? run_->tarea.get() : nullptr; }

    // The installation of every product onto every target (worker thread; body in
    // ManagerUtils_base_Install.cpp): the AND of the products' results; on success the last-error
    // record and err are emptied; the monitor's fin_ is left to the runner. install_fn replaces it
    // when set (tests).
    virtual bool DoInstallProducts(TStringErr& err, TMonitorProc* monitor);
    std::function<bool(TManagerUtils_base& utils, TStringErr& err, TMonitorProc* monitor)> install_fn;
    // The work function that runs DoInstallProducts (data: the utilities object).
    static bool func_DoInstallProducts(void* data, TStringErr& err, TMonitorProc* monitor);

    // Toolkit side: starts (true) or stops the 100 ms installation timer; null: no timer (tests tick).
    std::function<void(bool run)> timer_hook;
    // Toolkit side: the gauge (shown, value 0..100) and the progress text; null: not shown.
    std::function<void(bool shown, int value)> gauge_hook;
    std::function<void(const DString& text)> progress_text_hook;
    // Statistics seams for the heartbeat: the session's start (whole seconds since the epoch; 0
    // without a statistics session) and its session update. Null: no statistics (log only).
    std::function<int64_t()> stats_session_start;
    std::function<void()> stats_session_update;

    // The support site's address ("hc/" + language + "/" under the base) and the language part.
    DString GetSupportUrl() const;
    DString GetUrlIdioma() const;
    // Whether any product of the list is already installed.
    bool IsAnyInstalled() const;

    // The application version as "1.4.9".
    static void Format_Version(DString& out);
    // Whether a newer version of the application waits (new_version_text set; never in this product).
    bool IsNewVersion() const;

    // The per-user settings store (file "Downloader/Downloader-CustomInfo.plist"); key_path is
    // ignored, value names are unique in the whole store. GetValue is false when the store cannot
    // be read; SetValue fails silently (before the store exists, writes are lost).
    static bool GetValue(DString& value, const char* name, const char* key_path = "SOFTWARE\\Downloader");
    static void SetValue(const CDString& value, const char* name,
                         const char* key_path = "SOFTWARE\\Downloader");

    // The devices window's last WiFi address and password: values "IP" and "Password" under
    // "SOFTWARE\\Downloader\\FTP" (empty when never stored).
    static void GetWiFiLogin(DString& ip, DString& password);
    static void SetWiFiLogin(const CDString& ip, const CDString& password);

    // ---- Device rows and install targets (bodies in TTargetUtils) ----
    // Rebuilds the device rows from the scan's elements (see TTargetUtils::GetDevices).
    bool GetDevices(const VectorP<TStorageElementBase>& elements, TStringErr& err);
    static void GetPathsDevice(TStorageElementBase* element, DString& out, TStringErr& err) {
        TTargetUtils::GetPathsDevice(element, out, err);
    }
    static void AddPathList(DString& list, const CDString& more) { TTargetUtils::AddPathList(list, more); }
    bool IsDeviceSelected(const CDString& name) const {
        return TTargetUtils::IsDeviceSelected(m_devices, name);
    }
    // Targets of the selected rows (matched by element); download_kb from check_download_fn.
    bool GetDevicesToInstall(const VectorP<TStorageElementBase>& elements, int64_t& download_kb,
                             TStringErr& err);
    static bool CheckFolder(const DString& label, const TStringNomFitx& path, TStringErr& err, bool isFile) {
        return TTargetUtils::CheckFolder(label, path, err, isFile);
    }
    static bool CheckInst(const TInstallDevice& target, DString& message) {
        return TTargetUtils::CheckInst(target, message);
    }
    static bool Disk_Free(const TStringNomFitx& path, int64_t& out_kb, int64_t wanted_kb) {
        return TTargetUtils::Disk_Free(path, out_kb, wanted_kb);
    }
    void CheckInstallationSize() {
        TTargetUtils::CheckInstallationSize(m_installdevices,
                                            [this](int f) { return InstallSizeRequiredBytes(f); });
    }
    int64_t GetInstallationSizeDeviceKb(int f) {
        return TTargetUtils::GetInstallationSizeDeviceKb(
            [this](int i) { return InstallSizeRequiredBytes(i); }, f);
    }
    // What still has to be downloaded for the targets, in KB (the size of optional files some
    // target lacks), and the bytes the products need on target f. check_download_fn and
    // install_size_fn, when set, answer instead; without a session object both are 0.
    virtual int64_t CheckDownloadFiles();
    virtual int64_t InstallSizeRequiredBytes(int f);
    // Clears the download flag of links already unpacked or staged in the download folder (and
    // takes optional ones off total); sets the session's has-optional flag. Marks products selected.
    void CheckDownloadFilesTemp(int64_t& total);
    static DString GetCurrentInstallDevice(const TManagerComm* comm) {
        return TTargetUtils::GetCurrentInstallDevice(comm);
    }
    static void SizeToString(int64_t kb, DString& out) { out = TTargetUtils::SizeToString(kb); }
    static void ShowSizeTrace(const CDString& label, double value, int unit) {
        TTargetUtils::ShowSizeTrace(label, value, unit);
    }
    static void TrazaDevices(const VectorS<TProduct>& rows) { TTargetUtils::TrazaDevices(rows); }
    // The census of the scan's devices for statistics (logged; kept in the process-wide values).
    static void GetInfoDevices(const TListStorageElements& list);

    VectorS<TProduct> m_devices;                      // device rows of the last scan
    VectorS<TInstallDevice> m_installdevices;         // install targets
    bool device_error_state = false;                  // the devices window is in its error state
    TTargetUtils::TCheckDownloadFn check_download_fn; // the installation's download totals (KB)
    TTargetUtils::TSizeRequiredFn install_size_fn;    // the installation's bytes per target
    // Integrity checks and the space rule of the copy onto devices, kept in the lower layers
    // (files/Integrity.h, install/InstallCopy.h); any thread.
    static bool Check_IntegrityFile(const TStringNomFitx& name, int64_t expected_size,
                                    const CDString& expected_md5, int level);
    static bool Check_FileMD5(const TStringNomFitx& name, const CDString& expected, DString& out);
    static bool IsSpaceForFile(const TStringNomFitx& source, const TStringNomFitx& destination,
                               bool& with_temporary, DString& label);

    TServerSession sesion;
    DString user_email2; // the two further user fields the login fills with the e-mail
    DString user_email3;
    DString new_version_text;
    TStringNomFitx path_app_old; // the earlier application's executable
    TStringNomFitx path_app_new; // this application's executable
    int width = 650;
    int num_retries = 0; // download retries of the run

private:
    void Heartbeat();
    void SetTimer(bool run);

    TManagerDevices_base* devices_ = nullptr;
    TManagerComm* run_comm_ = nullptr;
    bool timer_running_ = false;
    bool reentra_heartbeat_ = false;
    int64_t last_heartbeat_second_ = -1;
    std::unique_ptr<TMonitorProc> monitor_;
    std::unique_ptr<TDatosProcLentosD> run_; // the installation run; the destructor ends it first
    int language_code_ = 58;
    DString language_text_ = "en";
};
