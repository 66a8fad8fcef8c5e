/*
 * Implements the window-independent utilities object: it holds the server session and the settings
 * access, hands device-row and target work to TTargetUtils, and drives the installation run.
 * StartSlowProcess joins any earlier run, replaces the progress monitor and launches a
 * TTareaInstalacion, whose work function reaches DoInstallProducts through func_DoInstallProducts.
 * Each tick calls Timer, which logs a heartbeat and refreshes the gauge while the monitor is
 * neither finished nor stopped. Once it is either, Timer reads the task's error and moves the
 * devices window, when one is set, to its cancelled, updated, error or end state. Settings go
 * through a per-user property list found under the fixed name "Downloader".
 */
#include "window/ManagerUtils_base.h"

#include "devices/ListStorageElements.h"
#include "foundation/Registra.h"
#include "platform/SettingsStore.h"
#include "protocol/Catalogue.h"
#include "window/ManagerDevices_base.h"
#include "protocol/ServerProtocol.h"
#include "protocol/Version.h"

TManagerUtils_base::TManagerUtils_base(int width_, int language) : width(width_), monitor_(new TMonitorProc) {
    (void)language; // the interface is English only
}

TManagerUtils_base::~TManagerUtils_base() {
    // Waits for the installation worker before anything it uses goes.
    run_.reset();
}

void TManagerUtils_base::InitGlobals(TManagerComm* comm) {
    sesion.managerComm = comm;
    TTargetUtils::SetCurrentComm(comm);
}

// The argument is ignored: the session, code and text are always set to English, so GetUrlIdioma
// and GetSupportUrl always see "en".
void TManagerUtils_base::SetIdioma(const CDString& idioma) {
    (void)idioma;
    sesion.idioma = "en";
    language_code_ = 58;
    language_text_ = "en";
}

bool TManagerUtils_base::GetProducts(TStringErr& err, TMonitorProc* monitor) {
    return sesion.GetProducts(err, monitor);
}

void TManagerUtils_base::NewMonitor() {
    monitor_.reset(new TMonitorProc);
}

void TManagerUtils_base::MonitorCancel() {
    monitor_->Cancelar();
}

void TManagerUtils_base::Format_Version(DString& out) {
    out = ::Format_Version(downloader_version);
}

bool TManagerUtils_base::IsNewVersion() const {
    return ::IsNewVersion(new_version_text);
}

// key_path is ignored. value is cleared first, so it is empty whenever the store path or the value
// cannot be read.
bool TManagerUtils_base::GetValue(DString& value, const char* name, const char* key_path) {
    (void)key_path;
    DString folder, file;
    value = "";
    return Apple_GetApppList_Path("Downloader", folder, file) &&
           Apple_GetValuepList(file.c_str(), name, value);
}

// Nothing is written when the store's path cannot be found, and the outcome of the write itself is
// not reported.
void TManagerUtils_base::SetValue(const CDString& value, const char* name, const char* key_path) {
    (void)key_path;
    DString folder, file;
    if (Apple_GetApppList_Path("Downloader", folder, file))
        Apple_SetValuepList(file.c_str(), name, value.c_str());
}

// Both values live in the same store under their own names; a missing one is left empty.
void TManagerUtils_base::GetWiFiLogin(DString& ip, DString& password) {
    if (!GetValue(ip, "IP", "SOFTWARE\\Downloader\\FTP")) ip = "";
    if (!GetValue(password, "Password", "SOFTWARE\\Downloader\\FTP")) password = "";
}

void TManagerUtils_base::SetWiFiLogin(const CDString& ip, const CDString& password) {
    SetValue(ip, "IP", "SOFTWARE\\Downloader\\FTP");
    SetValue(password, "Password", "SOFTWARE\\Downloader\\FTP");
}

bool TManagerUtils_base::GetDevices(const VectorP<TStorageElementBase>& elements, TStringErr& err) {
    return TTargetUtils::GetDevices(elements, m_devices, err, device_error_state);
}

bool TManagerUtils_base::GetDevicesToInstall(const VectorP<TStorageElementBase>& elements,
                                             int64_t& download_kb, TStringErr& err) {
    // The lambda lets TTargetUtils get the download total through CheckDownloadFiles, so
    // check_download_fn or an override still answers.
    return TTargetUtils::GetDevicesToInstall(elements, m_devices, m_installdevices, download_kb, err,
                                             [this] { return CheckDownloadFiles(); });
}

void TManagerUtils_base::GetInfoDevices(const TListStorageElements& list) {
    // n and mask are locals, so the counts the list reports are not kept by this object.
    int n = 0;
    int64_t mask = 0;
    list.GetInfoDevices(n, mask);
}

// ---------------------------------------------------------------------------------------------
// Installation run

DString TManagerUtils_base::GetUrlIdioma() const {
    // Only "en" is widened, to "en-us"; any other code passes unchanged, e.g. "fr" stays "fr".
    DString l = language_text_;
    if (l == "en") l = "en-us";
    return l;
}

DString TManagerUtils_base::GetSupportUrl() const {
    return SupportSiteUrlFor(language_text_);
}

// False on an empty product list.
bool TManagerUtils_base::IsAnyInstalled() const {
    for (int i = 0; i < sesion.products.Numero(); ++i)
        if (sesion.products[i].installed) return true;
    return false;
}

// Adapter with the TFuncProcesoLento shape: data must be the TManagerUtils_base that
// StartSlowProcess passes as this, so the virtual DoInstallProducts, or install_fn, runs.
bool TManagerUtils_base::func_DoInstallProducts(void* data, TStringErr& err, TMonitorProc* monitor) {
    return static_cast<TManagerUtils_base*>(data)->DoInstallProducts(err, monitor);
}

// Cancelling first lets the worker see the stop on its monitor before the join in run_.reset()
// waits for it.
void TManagerUtils_base::CancelAndJoin() {
    MonitorCancel();
    run_.reset();
}

void TManagerUtils_base::SetTimer(bool run) {
    // The flag is recorded even without timer_hook, so tests that tick by hand can still read
    // TimerRunning.
    timer_running_ = run;
    if (timer_hook) timer_hook(run);
}

bool TManagerUtils_base::StartSlowProcess(TManagerComm* comm, TFuncProcesoLento work,
                                          const std::function<bool(TStringErr&, TMonitorProc*)>& start_fn) {
    SetTimer(true);
    run_comm_ = comm;
    // The earlier worker is joined before start_fn and NewMonitor, so no thread still holds the
    // monitor being replaced. start_fn gets the old monitor and the task gets the fresh one.
    run_.reset(); // waits for an earlier run's thread
    if (start_fn) {
        TStringErr_i err;
        start_fn(err, monitor_.get());
    }
    NewMonitor();
    run_.reset(new TDatosProcLentosD);
    // The task holds this object and the new monitor. run_ owns it, so the next start, JoinInstall
    // or the destructor waits for it.
    auto* tarea = new TTareaInstalacion(work, this, monitor_.get());
    run_->tarea.reset(tarea);
    tarea->Arranca(); // when it cannot start, the task has already ended as failed
    return true;
}

bool TManagerUtils_base::DoAuxFuncStatemachineInstallingDevices(void* devices, TStringErr&, TMonitorProc*) {
    // devices is the devices window passed as data; null is tolerated and the result is still
    // true.
    if (devices) static_cast<TManagerDevices_base*>(devices)->State_Machine(STAT_INSTALLING);
    return true;
}

void TManagerUtils_base::Heartbeat() {
    // Guards against a nested call re-entering while the statistics update runs.
    if (reentra_heartbeat_) return;
    // Without stats_session_start the start is 0, so duration is the whole Unix time in seconds.
    int64_t start = stats_session_start ? stats_session_start() : 0;
    int64_t now = ClockITV().UnixMicros() / 1000000;
    uint32_t duration = static_cast<uint32_t>(now - start);
    // One update per matching second, however many ticks fall in it.
    if (duration % 60 != 0 || now == last_heartbeat_second_) return;
    // Example: start 1000 and now 1120 give duration 120, a multiple of 60, so the first tick in
    // second 1120 logs and updates. The other ticks of that second find now equal to
    // last_heartbeat_second_ and return.
    reentra_heartbeat_ = true;
    last_heartbeat_second_ = now;
    DString t("TManagerUtils::OnTimer() . inside ");
    t << " . istimecountlyevent=" << 1 << " . duration_session=" << duration << " . sessionTime=" << start
      << " . currentTime=" << now;
    CustomRegistraComun(t);
    if (stats_session_update) stats_session_update();
    reentra_heartbeat_ = false;
}

void TManagerUtils_base::Timer() {
    Heartbeat();
    TMonitorProc* m = monitor_.get();
    // Without a monitor there is nothing to follow, so the timer stops.
    if (!m) {
        SetTimer(false);
        return;
    }
    bool fin = m->fin_.load(std::memory_order_acquire);
    bool stop = m->stop.load();
    if (!fin && !stop) {
        RefreshProgressBar(m);
        return;
    }
    DString t("TManagerUtils::OnTimer() . 0");
    t << " . monitor->fin_=" << fin << " . monitor->stop=" << stop;
    CustomRegistraComun(t);
    // The worker writes its error until it publishes fin_: read it only after.
    const TTareaBase* tarea = InstallTask();
    // finished also needs the task's Done, so a stop without fin_ reads no error and the error
    // stays empty.
    bool finished = fin && tarea && tarea->Done();
    DString error;
    if (finished) error = tarea->Error();
    if (!error.IsEmpty()) {
        CustomRegistraComun(DString("TManagerUtils::OnTimer() . 1") + " . Error=" + error);
        if (devices_) devices_->message = error;
    }
    SetTimer(false);
    // A stop wins and gives STAT_CANCELLED even when an error was read. Otherwise the window's
    // current state picks the ending, and any other state only stops the timer.
    if (devices_) {
        if (stop) {
            CustomRegistraComun("TManagerUtils::OnTimer() . 2");
            devices_->State_Machine(STAT_CANCELLED);
        } else if (devices_->GetState() == STAT_UPDATE_DEVICES) {
            CustomRegistraComun("TManagerUtils::OnTimer() . Update_Devices_2() ");
            devices_->Update_Devices_2(STAT_UPDATE_DEVICES);
        } else if (devices_->GetState() == STAT_INSTALLING) {
            // A task that returned false is an error even with no text. Otherwise any error text
            // alone also leads to STAT_ERROR, and only a clean finish reaches STAT_END.
            if (finished && !tarea->Result()) {
                // A failure without a text still is a failure. A text the window already holds
                // (the device data that left no targets) says more than the generic one.
                if (error.IsEmpty()) {
                    if (devices_->message.IsEmpty()) devices_->message = GetTxt("Txt.Button.Central.ErrorEnd");
                    error = devices_->message;
                }
                CustomRegistraComun(DString("TManagerUtils::OnTimer() . 3") + " . Error=" + error);
                ManageError(73130, "No Linked", GetCurrentInstallDevice(run_comm_).c_str());
                devices_->State_Machine(STAT_ERROR);
            } else if (!error.IsEmpty()) {
                CustomRegistraComun(DString("TManagerUtils::OnTimer() . 3") + " . Error=" + error);
                ManageError(73130, "No Linked", GetCurrentInstallDevice(run_comm_).c_str());
                devices_->State_Machine(STAT_ERROR);
            } else {
                CustomRegistraComun("TManagerUtils::OnTimer() . 4 ");
                devices_->State_Machine(STAT_END);
            }
        }
    }
    // Every ending hides the gauge and sets the progress text to the null text.
    if (gauge_hook) gauge_hook(false, 0);
    if (progress_text_hook) progress_text_hook(GetTxt("Txt.General.Txt.Null"));
}

void TManagerUtils_base::RefreshProgressBar(const TMonitorProc* monitor) {
    if (!monitor) return;
    // The gauge shows only with at least one unit of total work still running; total 0, fin_ or
    // stop hide it, though the percentage and text are still passed.
    bool shown = monitor->total.load() >= 1 && !monitor->fin_.load() && !monitor->stop.load();
    if (gauge_hook) gauge_hook(shown, static_cast<int>(monitor->Porcentaje()));
    if (progress_text_hook) progress_text_hook(monitor->Texto_Proceso(true, 1));
}
