/*
 * Runs the frame's logic apart from the toolkit. It wires the devices window to statistics, WiFi
 * and support packages, records version changes, and performs step 2, the login and product fetch,
 * either on a worker thread or inline. The install link is decrypted, inflated and parsed as JSON,
 * its session fields are stored in the utilities object, and the server confirms the login.
 * Step2_Fin, run on the window thread by Beat or directly, then moves the devices window into its
 * next state. A TStep2 owns one step-2 job and its thread, and CancelAndJoin must run before the
 * utilities, communication object or job are freed.
 */
#include "app/MyFrame_base.h"

#include "protocol/FrameStatistics.h"
#include "app/MyApp_base.h"
#include "foundation/Json.h"
#include "foundation/Monitor.h"
#include "foundation/PostExecute.h"
#include "foundation/Registra.h"
#include "foundation/Threads.h"
#include "platform/OsInfo.h"
#include "protocol/AppGlobals.h"
#include "protocol/Catalogue.h"
#include "protocol/CryptITV.h"
#include "protocol/ServerProtocol.h"
#include "protocol/Version.h"
#include "transfer/ManagerComm.h"
#include "transfer/ThreadFileDownload.h"
#include "devices/ListStorageElements.h"
#include "devices/StorageElements.h"
#include "devices/TargetUtils.h"
#include "foundation/SlowWork.h"
#include "support/StatusInformation.h"
#include "support/SupportPackage.h"
#include "window/ManagerUtils_base.h"

#include <zlib.h>

#include <atomic>
#include <string>

namespace {

const char* const kNoLinked = "No Linked";
const int kLoginRetryMs = 7000;
const int kInflateBuffer = 8192;
// At most this many inflate tries, each one byte shorter than the last.
const int kInflateAttempts = 16;
// Bytes subtracted from the decoded length, besides the '=' padding.
const int kIvBytes = 16;

void Log(const CDString& text) {
    CustomRegistraComun(text);
}

// Inflates a zlib stream of n bytes into at most kInflateBuffer bytes.
bool Inflate(const unsigned char* data, int n, std::string& out) {
    unsigned char buffer[kInflateBuffer];
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return false;
    zs.next_in = const_cast<unsigned char*>(data);
    zs.avail_in = static_cast<uInt>(n);
    zs.next_out = buffer;
    zs.avail_out = sizeof buffer;
    // A single call with Z_FINISH: output over 8192 bytes or a truncated stream does not end with
    // Z_STREAM_END, so the try fails and out is left unchanged.
    int r = inflate(&zs, Z_FINISH);
    bool ok = r == Z_STREAM_END;
    if (ok) out.assign(reinterpret_cast<char*>(buffer), sizeof buffer - zs.avail_out);
    inflateEnd(&zs);
    return ok;
}

DString JsonText(const CJSON& json, const char* name) {
    const char* v = json.GetObjectValueString(name);
    // A null result gives an empty text.
    return DString(v ? v : "");
}

} // namespace

TVersionCheck DetectaVersion(const CDString& stored_version, const CDString& stored_new_installation,
                             const CDString& running_version) {
    TVersionCheck v;
    // With running version 149: stored "" gives update and new installation, stored 148 gives
    // update only, stored 149 with NewInstallation "1" gives both, and stored 149 otherwise gives
    // neither.
    if (stored_version != running_version) {
        v.update = true;
        v.new_installation = stored_version.IsEmpty();
    } else if (stored_new_installation == "1") {
        v.update = true;
        v.new_installation = true;
    }
    return v;
}

// The login work: its data, its result and the worker that runs it.
struct MyFrame_base::TStep2 {
    class THilo : public TThreadITV {
    public:
        explicit THilo(std::function<void()> body) : TThreadITV("TStep2Login"), body_(std::move(body)) {}
        // Joins in its destructor, so destroying or replacing a job waits for a running login to
        // return.
        ~THilo() override { Join(); }
        std::atomic<bool> done{false};

    protected:
        void Run() override {
            body_();
            // Set only after the body returns; the release store pairs with the acquire load in
            // Beat, so the job's results are visible to the window thread.
            done.store(true, std::memory_order_release);
        }

    private:
        std::function<void()> body_;
    };

    DString install_params;
    bool no_params = false;
    TStringErr_i err;
    bool login_ok = false;
    bool products_ok = false;
    std::unique_ptr<THilo> hilo;
    // Set first in Step2_Fin, so Beat and FinishStep2Now cannot run the finish twice.
    bool finished = false; // Step2_Fin has run
};

MyFrame_base::MyFrame_base(MyApp_base* app) : m_app(app) {
    // espera is the pause Login waits between tries; the current monitor lets a cancel cut it
    // short.
    espera = [this](int ms) {
        // Short slices, so that closing the window does not wait for the whole pause.
        SleepOrStop(ms, m_utils ? m_utils->CurrentMonitor() : nullptr);
    };
}

MyFrame_base::~MyFrame_base() {
    // Workers are joined before the job, the communication object and the utilities they use are
    // deleted.
    CancelAndJoin();
    step2_.reset();
    CustomRegistraComun("MyFrame::~MyFrame . End of App");
    CustomRegistraSeparator();
    // The application's pointer is cleared only if it still names this frame.
    if (m_app && m_app->m_frame == this) m_app->m_frame = nullptr;
    delete m_comm;
    m_comm = nullptr;
    delete m_utils;
    m_utils = nullptr;
}

// What the devices window reaches through its seams: the statistics heartbeat, the WiFi device and
// its "FTPServerStarted" event, and the automatic support package of the error screen.
void MyFrame_base::WireDevicesWindow(TStatusInformation* stats) {
    m_utils->stats_session_start = [stats] { return static_cast<int64_t>(stats->SessionStart()); };
    m_utils->stats_session_update = [] { FrameStatistics().SendSessionUpdate(); };
    m_devices->connect_wifi = [](TListStorageElements& list, const DString& address, const DString& password,
                                 TStringErr& err, TMonitorProc* monitor) {
        // "HOST:PORT" reaches the phone app on another port than its own (a test's simulator).
        DString ip = address;
        // Only an address with exactly one colon after at least one character is split:
        // "phone:2121" connects to "phone" with ftp_port 2121. A port outside 1..65535, or an
        // address with several colons, is passed whole.
        int colon = address.strstr_inv(":");
        if (colon > 0 && address.Cuenta_Caracter(':') == 1) {
            int port = address.SubString(colon + 1).atoi();
            if (port > 0 && port < 65536) {
                ip = address.SubString(0, colon);
                list.ftp_port = port;
            }
        }
        return list.Click_Command_Comm_Connect_Orvane_byIP(1, err, ip, password, monitor);
    };
    // Every element the WiFi connection brought, each with its own texts; nothing, not even the
    // trace, when statistics are off.
    m_devices->ftp_server_started = [](const TListStorageElements& list) {
        TFrameStatistics& stats = FrameStatistics();
        TListStorageElements& elements = const_cast<TListStorageElements&>(list);
        // Statistics are asked once, at the first phone connected over FTP; if there is none, the
        // question is never asked.
        bool asked = false;
        for (int i = 0; i < elements.devices.Numero(); ++i) {
            auto* phone = dynamic_cast<TStorageElementOrvane_Pocket*>(elements.devices[i]);
            if (!phone || !phone->isByFTP()) continue;
            if (!asked && !stats.UseStatusInformation("FTPServerStarted")) return;
            asked = true;
            stats.FTPServerStarted(downloader_version, downloader_os, downloader_osType, downloader_osEdition,
                                   downloader_osBldVersion, phone->Nom__Elemento(), phone->version,
                                   phone->devid);
            stats.ShowFTPServerStarted(downloader_version, phone->Nom__Elemento(), phone->version,
                                       phone->devid);
        }
    };
    TManagerDevices_base* window = m_devices;
    TManagerUtils_base* utils = m_utils;
    // The hook captures the raw window and utilities pointers, so it is valid only while the frame
    // that owns them lives.
    window->support_report = [window, utils] {
        TSupportPackage package(&utils->m_devices, &utils->sesion.products);
        // The zip and the report go to the communication object's private data folder (the
        // package's default is the private temporary folder).
        if (utils->ManagerComm() && !utils->ManagerComm()->TempDataPath().IsEmpty()) {
            package.data_folder = utils->ManagerComm()->TempDataPath();
            package.data_folder.Set_Final_Slash();
        }
        package.hooks.stop = [] { return RunStopRequested(); };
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
            // The work object travels through the untyped data pointer and is called with the
            // worker's monitor.
            return Ejecuta_Proceso_LentoD(
                [](void* data, TStringErr&, TMonitorProc* monitor) {
                    return (*static_cast<const TSupportPackage::TWork*>(data))(monitor);
                },
                const_cast<TSupportPackage::TWork*>(&work), err, "Support", "Support");
        };
        package.OnButton_Support();
    };
}

void MyFrame_base::CreaUtilidades(int width, int language, const TStringNomFitx& download_folder) {
    // The utilities exist before the communication object is handed to InitGlobals, and SetDevices
    // later needs m_utils.
    m_utils = new TManagerUtils_base(width, language);
    m_comm = new TManagerComm(download_folder);
    m_utils->InitGlobals(m_comm);
}

void MyFrame_base::SetDevices(TManagerDevices_base* devices) {
    m_devices = devices;
    if (!devices) return;
    devices->SetHost(this);
    // Products and utilities are attached only if CreaUtilidades has already run.
    if (m_utils) {
        devices->SetProducts(&m_utils->sesion.products);
        devices->SetUtils(m_utils);
    }
}

void MyFrame_base::CalculaPathsApp() {
    DString main = TStringNomFitx::Ret_Path_AppMain();
    // Needs m_utils, so CreaUtilidades must run first.
    m_utils->path_app_old = PathEarlierApplication(main);
    m_utils->path_app_new = PathThisApplication(main);
    Log(DString("Path App=") + m_utils->path_app_new);
}

void MyFrame_base::InitVersion() {
    GetOSVersion(downloader_os);
    GetOSType(downloader_osType);
    GetOSEdition(downloader_osEdition);
    GetOSBldVersion(downloader_osBldVersion);
    Log(DString("OS Info=") + downloader_os);

    DString version, new_installation;
    TManagerUtils_base::GetValue(version, "Version");
    TManagerUtils_base::GetValue(new_installation, "NewInstallation");
    TVersionCheck v = DetectaVersion(version, new_installation, downloader_version);
    DString t;
    t << "MyFrame::Init() . Version=" << version << " . NewInstallation=" << new_installation
      << " . update=" << v.update << " . newInstallation=" << v.new_installation;
    Log(t);
    if (v.update) {
        TFrameStatistics& stats = FrameStatistics();
        if (stats.UseStatusInformation("DownloaderUpdate"))
            stats.DownloaderUpdate(downloader_os, downloader_osType, downloader_osEdition,
                                   downloader_osBldVersion, version, downloader_version, v.new_installation);
        stats.ShowDownloaderUpdate(version, downloader_version, v.new_installation);
    }
    // Storing NewInstallation "0" and the running version means the next start with the same
    // version reports no update.
    TManagerUtils_base::SetValue("0", "NewInstallation");
    TManagerUtils_base::SetValue(downloader_version, "Version");
    ShowCompiler(downloader_version);
}

void MyFrame_base::InitCall(const DString& install_params, bool no_params) {
    // Both checks put the window straight into the error state and skip step 2 and the traces.
    if (m_comm && m_comm->NoTempFolder()) {
        m_devices->message = GetTxtF("Txt.Err.Access.Path", {DString("Init =") + m_comm->TempDataPath()});
        m_devices->State_Machine(STAT_ERROR);
        return;
    }
    if (m_app && !m_app->m_startup_error.IsEmpty()) {
        m_devices->message = m_app->m_startup_error;
        m_devices->State_Machine(STAT_ERROR);
        return;
    }
    TStringErr_i none;
    m_devices->doPostStep2Init(install_params, no_params, none);
    TraceCurrentWebServerUrl();
    TraceCurrentIntegrityType();
}

// ---------------------------------------------------------------------------------------------
// Login

void MyFrame_base::Falla(TStringErr& err, const CDString& key, int code) {
    err = GetTxt(key);
    // The code is recorded through ManageError with the not-linked text in both places.
    ManageError(code, kNoLinked, kNoLinked);
}

bool MyFrame_base::AutoLogin(const DString& install_params, TStringErr& err) {
    const char* const kFormat = "Txt.MgrComm.Err.ExeData.IncorrectFormat";
    // A link that cannot be read names no user whom a support package could help: none is sent.
    auto bad_link = [&](int code) {
        Falla(err, kFormat, code);
        // Only the malformed-link failures turn the automatic report off; a refused login keeps it
        // on.
        if (m_comm) m_comm->auto_report_flag = false;
    };
    if (install_params.IsEmpty()) {
        bad_link(7310704);
        return false;
    }

    TCryptITV crypt("TwoFishBase64");
    crypt.Carga_Llave(appkey);
    DString plain;
    DStringB bytes;
    // Decryption must succeed and yield at least one byte.
    bool ok = crypt.Desencripta(install_params, plain, bytes) && bytes.LengthB() > 0;
    DString t;
    t << "ok=" << ok << ". parametros login installParams ---" << SecretForLog(install_params) << "---";
    Log(t);
    if (!ok) {
        bad_link(7310701);
        return false;
    }

    // The compressed length from the Base64 text; the zero padding of the last block may make
    // it too long, so shorter lengths are tried too.
    int length = install_params.Length() * 3 / 4 - install_params.Cuenta_Caracter('=') - kIvBytes;
    if (length > bytes.LengthB()) length = bytes.LengthB();
    std::string inflated;
    bool inflated_ok = false;
    for (int attempt = 0; attempt < kInflateAttempts && !inflated_ok; ++attempt) {
        int n = length - attempt;
        if (n <= 0) break;
        inflated_ok = Inflate(bytes.Data(), n, inflated);
    }
    if (!inflated_ok) {
        bad_link(7310702);
        return false;
    }

    DString text(inflated.c_str());
    // Escaped quotes are unescaped before parsing, and the result must be a JSON object.
    text.Sustituye("\\\"", "\"");
    CJSON json;
    if (!json.Parse(text) || json.type != CJSON::cJSON_Object) {
        bad_link(7310703);
        t = "";
        t << HEADER_ERROR << "parse json ---" << err << "---";
        Log(t);
        return false;
    }
    // A payload that reports a failed login is a login error, not a link error, and keeps the
    // support report.
    if (!json.GetObjectValueTrue("loginOK")) {
        Falla(err, "Txt.MgrComm.Err.Login.KO", 73108);
        t = "";
        t << HEADER_ERROR << "parse loginOK ---" << err << "---";
        Log(t);
        return false;
    }

    DString session_id = JsonText(json, "sessionId");
    DString idioma = JsonText(json, "Idioma");
    DString email = JsonText(json, "Email");
    DString password = JsonText(json, "Pwd");
    DString token = JsonText(json, "Token");
    // Never the password; the session id and the token only as length and hash.
    CustomRegistraSeparatorCompact();
    Log("get values login");
    Log(DString(" - usr=") + email);
    Log(DString(" - sessionId=") + SecretForLog(session_id));
    Log(DString(" - idioma=") + idioma);
    Log(DString(" - token=") + SecretForLog(token));
    CustomRegistraSeparatorCompact();

    // The email becomes the session user, the global user and both extra email fields.
    m_utils->sesion.user = email;
    downloader_user = email;
    m_utils->sesion.sessionId = session_id;
    m_utils->SetIdioma(idioma);
    m_utils->sesion.token = token;
    m_utils->user_email2 = email;
    m_utils->user_email3 = email;

    // The session id and token later requests use are the ones stored above; those the login
    // check returns are only validated.
    DString checked_token = token;
    DString checked_session = session_id;
    // Copies are passed, so the values the check writes back do not replace the stored session id
    // and token.
    return m_comm->Server_Login_Check(email, password, checked_token, checked_session, m_utils->sesion.idioma,
                                      err, m_utils->CurrentMonitor());
}

bool MyFrame_base::Login(const DString& install_params, bool no_params, TStringErr& err) {
    if (AutoLogin(install_params, err)) return true;
    DString t;
    t << HEADER_ERROR << "MyFrame_base::Login() - AutoLogin() failed . strError=" << UrlsForLog(err)
      << " . In 7 segs. try again";
    Log(t);
    // One retry after 7000 ms; a stop during the pause ends the login without it.
    espera(kLoginRetryMs);
    if (MonHayStop(m_utils->CurrentMonitor())) return false;
    ResetErrorFlags();
    err.Vacia();
    bool ok = AutoLogin(install_params, err);
    // Only when no parameters came does a failed retry add the bad-response text to err.
    if (!ok && no_params) err << GetTxt("Txt.MgrComm.Err.Login.BadResponse") << " No Params";
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Step 2: login and product list off the window thread

void MyFrame_base::InitCallStep2(const DString& install_params, bool no_params, TStringErr& err) {
    (void)err;
    if (Step2Running()) {
        Log("MyFrame::InitCallStep2() . already running");
        return;
    }
    // A new job replaces a finished one; the old job's thread, if any, is joined by its
    // destructor.
    step2_.reset(new TStep2);
    step2_->install_params = install_params;
    step2_->no_params = no_params;
    // The job runs under a fresh monitor from the utilities object.
    m_utils->NewMonitor();
    TStep2* job = step2_.get();
    if (step2_en_hilo) {
        job->hilo.reset(new TStep2::THilo([this, job] { Step2_Trabajo(*job); }));
        // When the thread starts, Step2_Fin runs later from Beat; otherwise the work and its
        // finish run inline below.
        if (job->hilo->Start()) return;
        // No thread could be made: do the work here rather than leave the window waiting.
        Log("MyFrame::InitCallStep2() . no worker thread: the login runs on the window thread");
        job->hilo.reset();
    }
    Step2_Trabajo(*job);
    Step2_Fin();
}

void MyFrame_base::Step2_Trabajo(TStep2& job) {
    // When threaded this runs on the worker: it fills the job's fields and the session state, and
    // leaves the window to Step2_Fin.
    job.login_ok = Login(job.install_params, job.no_params, job.err);
    if (!job.login_ok) return;
    DString t;
    t << "MyFrame::Init()"
      << " . languageCode=" << m_utils->GetLanguageCode() << ". language=" << m_utils->GetLanguageText();
    Log(t);
    m_comm->SetIdiomaMsgs();
    job.products_ok = m_utils->GetProducts(job.err, m_utils->CurrentMonitor());
}

bool MyFrame_base::Step2Running() const {
    return step2_ && !step2_->finished;
}

void MyFrame_base::Step2_Fin() {
    TStep2& job = *step2_;
    job.finished = true;
    // Joining here makes the job's results safe to read when the finish is forced before done is
    // seen.
    if (job.hilo) job.hilo->Join();
    // A cancelled run stops here without changing the title, language or window state.
    if (MonHayStop(m_utils->CurrentMonitor())) {
        Log("MyFrame::InitCallStep2() . cancelled");
        return;
    }
    SetTitleText(RefreshTitle(server_www_com));
    downloader_languageCode = m_utils->GetLanguageCode();
    downloader_language = m_utils->GetLanguageText();
    if (m_app) m_app->SelectLanguage();

    if (job.login_ok && job.products_ok) {
        // Three transitions in order: initialise, search for devices, then update them.
        m_devices->State_Machine(STAT_INIT);
        m_devices->State_Machine(STAT_SEARCH_DEVICES);
        m_devices->State_Machine(STAT_UPDATE_DEVICES);
        return;
    }
    // A failed login starts the form again before the error screen.
    if (!job.login_ok) m_devices->InitAllForm(true);
    // The error text moves to the window, is marked reported, and the window enters the error
    // state.
    m_devices->message = job.err;
    job.err.Reported();
    m_devices->State_Machine(STAT_ERROR);
}

void MyFrame_base::Beat() {
    TBasePostExecute::BeatTimer();
    // Posted calls run first; the finish runs only once the worker has signalled done.
    if (Step2Running() && step2_->hilo && step2_->hilo->done.load(std::memory_order_acquire)) Step2_Fin();
}

void MyFrame_base::FinishStep2Now() {
    // Forces the finish now, joining the worker if it is still running.
    if (Step2Running()) Step2_Fin();
}

// ---------------------------------------------------------------------------------------------
// Closing

bool MyFrame_base::ConfirmClose() {
    if (m_comm && m_comm->work_in_progress) {
        // Style 4 is Yes+No, and answer 7 (No) keeps the window open; without work in progress no
        // question is asked.
        int answer =
            Application_MessageBox(GetTxt("Txt.General.Txt.Warn.Exit_Downloading"), InstallWizard_Title, 4);
        if (answer == 7) return false;
    }
    if (m_utils) m_utils->MonitorCancel();
    if (m_devices) m_devices->StopWifiConnect();
    return true;
}

void MyFrame_base::CancelAndJoin() {
    // The installation worker uses the utilities and communication objects: it ends first.
    if (m_utils) m_utils->CancelAndJoin();
    // The login thread is joined after the installation worker.
    if (step2_ && step2_->hilo) step2_->hilo->Join();
}

void MyFrame_base::EndOfRunStatistics() {
    TInfoUserData d;
    d.app_version = downloader_version;
    d.os = downloader_os;
    d.os_type = downloader_osType;
    d.os_edition = downloader_osEdition;
    d.os_bld_version = downloader_osBldVersion;
    d.language_code = downloader_languageCode;
    d.language = downloader_language;
    d.num_retries = m_utils ? m_utils->num_retries : 0;
    // The count and the kind mask of the devices the last scan found.
    d.num_devices = downloader_numdevices;
    d.type_devices = downloader_typedevices;
    d.error_text = m_devices ? m_devices->message : DString();
    TLastError e = GetLastErrorRecord();
    d.error_code = e.code;
    d.error_file = e.file;
    // The version is "0" when no error is recorded.
    d.error_version = e.code == kNoErrorCode ? DString("0") : downloader_version;

    TFrameStatistics& stats = FrameStatistics();
    if (stats.UseStatusInformation("InfoUser")) {
        stats.InfoUser(d);
        // An event due now went to the background queue: it must reach the service before the
        // session's end does. Wait for the queue to empty, at most 3000 ms; no longer than that.
        if (TThreadFileDownload* queue = TThreadFileDownload::GetInst()) {
            const uint32_t start = GetTickCount();
            // Unsigned tick subtraction keeps the 3000 ms limit correct across a counter wrap; the
            // queue is polled every 10 ms.
            while (queue->Pending() > 0 && GetTickCount() - start < 3000)
                Sleep(10);
        }
        stats.SendSessionEnd();
    }
    // Shown whether or not the event was sent.
    stats.ShowInfoUser(d);
}

DString MyFrame_base::RefreshTitle(const CDString& server) {
    (void)server;
    // The server is ignored: the title is always the fixed application title.
    return DString(InstallWizard_Title);
}
