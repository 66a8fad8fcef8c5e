/*
 * Handles the application object's start-up and shutdown work that needs no window.
 * Initialize_base registers the file-name hooks, points the log at the shared folder and sets the
 * connect limit. ContinueOnInit acts only on the first request of the process. It loads
 * configuration, catalogue and language, turns the link into install parameters, builds the frame
 * through the virtual CreaFrame and then tries to replace an earlier application. The normalised
 * link stays in m_raw_request, so SaveParams and ReadParams can round-trip it through the private
 * params file, which Exit_base removes after the background transfers have stopped. The file-scope
 * request counter and message box handler are process-wide.
 */
#include "app/MyApp_base.h"

#include "app/MyFrame_base.h"
#include "devices/ListStorageElements.h"
#include "devices/StorageElements.h"
#include "devices/FicheroITV_FTP.h"
#include "files/FitxUtils.h"
#include "files/Integrity.h"
#include "files/PackedFiles.h"
#include "foundation/Registra.h"
#include "foundation/Threads.h"
#include "install/InstallCopy.h"
#include "platform/PlatformFiles.h"
#include "platform/SettingsStore.h"
#include "platform/StandardFolders.h"
#include "platform/Volumes.h"
#include "protocol/AppGlobals.h"
#include "protocol/Catalogue.h"
#include "protocol/ServerProtocol.h"
#include "protocol/Version.h"
#include "transfer/InternetITV.h"
#include "transfer/ThreadFileDownload.h"
#include "window/ManagerUtils_base.h"

#include <wx/defs.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

const char* const InstallWizard_App = "Downloader2";
const char* const InstallWizard_Title = "Downloader";
const char* const QUILLMAP_APP_PARAMS = "params.bkp";
const char* const InstallWizard_Version = "149";

namespace {

const char* const kConfigFile = "downloader.cfg";
// Time allowed to reach a server; the idle limit of transfers stays as it is.
const long kConnectSeconds = 15;
// Upper bound in bytes for the params file ReadParams accepts; it is checked against the size on
// disk and again while reading.
const int kMaxParamsFile = 65536;

// Counts ContinueOnInit calls across the process, refused ones included; the second and every
// later request fail because of it.
int g_request_count = 0;
// The handler Application_MessageBox forwards to; while it is empty every box answers 0.
TMessageBoxFn g_message_box;

void Log(const CDString& text) {
    CustomRegistraComun(text);
}

// Uses lstat, so a symbolic link counts as present even when its target is missing.
bool Exists(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

// Makes sure the folder exists: three tries, 300 and 400 ms apart.
bool CheckFolder(const CDString& folder) {
    const int pauses[] = {300, 400};
    // Pauses come only between tries, so a folder that never appears costs at most 700 ms before
    // the error line is logged.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (Linux_PrivateFolder(folder.c_str())) return true;
        if (attempt < 2) Sleep(pauses[attempt]);
    }
    DString t;
    t << HEADER_ERROR << "CheckFolder() . cannot create folder=" << folder;
    Log(t);
    return false;
}

// A value of the configuration that names a file or folder: absolute only.
bool AbsolutePathValue(const DString& key, const DString& value) {
    // Only the first character is tested: "/data" passes, while "data/x" and an empty value are
    // logged and skipped.
    if (!value.IsEmpty() && value[0] == '/') return true;
    DString t;
    t << " . " << key << " ignored (not an absolute path)=" << value;
    Log(t);
    return false;
}

} // namespace

DString SharedFolder() {
    DString f = Mac_GetPathAppData();
    f << "/" << InstallWizard_Title;
    return f;
}

// ---------------------------------------------------------------------------------------------
// Configuration

void ReadConfigurationText(const CDString& text) {
    VectorS<DString> lines;
    // Splitting at both CR and LF makes CRLF files work; any empty piece is dropped by the
    // trim-and-skip below.
    text.Separa_En_Palabras("\r\n", lines);
    for (int i = 0; i < lines.Numero(); ++i) {
        DString line = lines[i];
        line.Saca_EspaciosTabs_AntesDespues();
        if (line.IsEmpty()) continue;
        DString t;
        if (line.StartsWith("WebServerUrl=")) {
            // SubString skips the key, whose length is the offset: "WebServerUrl=" has 13
            // characters, so "WebServerUrl=example.org" yields "example.org". An empty value keeps
            // the current host.
            DString value = line.SubString(13);
            if (value.IsEmpty()) continue;
            server_www_com = value;
            t << " . server_www_com=" << value;
        } else if (line.StartsWith("IntegrityType=")) {
            // Unlike the host keys, an empty or non-numeric value is not skipped here;
            // integrity_type takes whatever atoi returns.
            integrity_type = line.SubString(14).atoi();
            t << " . integrity_type=" << integrity_type;
        } else if (line.StartsWith("StatsServerUrl=")) {
            DString value = line.SubString(15);
            if (value.IsEmpty()) continue;
            server_stats_com = value;
            t << " . server_stats_com=" << value;
        } else if (line.StartsWith("SupportServerUrl=")) {
            DString value = line.SubString(17);
            if (value.IsEmpty()) continue;
            server_support_com = value;
            t << " . server_support_com=" << value;
        } else if (line.StartsWith("SupportSiteUrl=")) {
            DString value = line.SubString(15);
            if (value.IsEmpty()) continue;
            support_site_url = value;
            t << " . support_site_url=" << value;
        } else if (line.StartsWith("CAFile=")) {
            DString value = line.SubString(7);
            // A relative path is logged by AbsolutePathValue and the line is skipped, so any CA
            // file set earlier stays.
            if (!AbsolutePathValue("CAFile", value)) continue;
            TInternetITV::Set_CAFile(value);
            t << " . CAFile=" << value;
        } else if (line.StartsWith("VolumesRoot=")) {
            DString value = line.SubString(12);
            if (!AbsolutePathValue("VolumesRoot", value)) continue;
            Linux_SetVolumesRootOverride(value.c_str());
            t << " . VolumesRoot=" << value;
        } else if (line.StartsWith("PauseDivisor=")) {
            const int divisor = line.SubString(13).atoi();
            // Out-of-range values such as 0 or 5000 are dropped without a log line.
            if (divisor < 1 || divisor > 1000) continue;
            SetPauseDivisor(divisor);
            t << " . PauseDivisor=" << divisor;
        } else if (line.StartsWith("ApplicationsFolder=")) {
            DString value = line.SubString(19);
            if (!AbsolutePathValue("ApplicationsFolder", value)) continue;
            Set_Applications_Folder(value);
            t << " . ApplicationsFolder=" << value;
        } else {
            // Unknown keys, including known ones written in another letter case, are ignored
            // silently.
            continue;
        }
        // Reached only for a recognised key whose value was accepted, so the log lists the
        // settings that were applied.
        Log(t);
    }
}

void ReadConfigurationFile() {
    CustomRegistraComunHeader(DString("ReadConfigurationFile() . Checking ") + kConfigFile);
    DString file = SharedFolder();
    file << "/" << kConfigFile;
    DString text;
    if (!Exists(file.c_str())) {
        Log(DString(kConfigFile) + " not found");
    } else if (!Linux_ReadSmallFile(file.c_str(), text)) {
        Log(DString("error opening ") + kConfigFile);
    } else {
        Log(DString(kConfigFile) + " found");
        ReadConfigurationText(text);
    }
    CustomRegistraSeparator();
}

void TraceCurrentWebServerUrl() {
    CustomRegistraComunHeader(DString("WebServerUrl=") + server_www_com);
}

void TraceCurrentIntegrityType() {
    DString t("IntegrityType=");
    t << integrity_type;
    CustomRegistraComunHeader(t);
}

// ---------------------------------------------------------------------------------------------
// Message box

TMessageBoxFn SetApplicationMessageBox(TMessageBoxFn fn) {
    // The previous handler is moved out and returned, so a test can install its own answers and
    // restore the application's box afterwards.
    TMessageBoxFn old = std::move(g_message_box);
    g_message_box = std::move(fn);
    return old;
}

int Application_MessageBox(const CDString& text, const CDString& caption, int style) {
    // Without a handler no box appears and the caller sees 0, the code for no recognised answer.
    return g_message_box ? g_message_box(text, caption, style) : 0;
}

long MessageBoxToolkitStyle(int style) {
    long flags;
    switch (style & 0x0F) {
    case 1:
        flags = wxOK | wxCANCEL;
        break;
    case 3:
        flags = wxYES_NO | wxCANCEL;
        break;
    case 4:
        flags = wxYES_NO;
        break;
    default:
        flags = wxOK;
        break;
    }
    // The icon bits 0x70 are shifted left five places into the toolkit's flag range: style 0x24
    // gives Yes+No plus 0x20 << 5 = 0x400.
    return flags | (long(style & 0x70) << 5);
}

int MessageBoxAnswer(int toolkit_answer) {
    // Maps toolkit answers back to the numeric codes callers compare against, such as 7 for No in
    // ConfirmClose.
    switch (toolkit_answer) {
    case wxYES:
        return 6;
    case wxOK:
        return 1;
    case wxNO:
        return 7;
    case wxCANCEL:
        return 2;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// MyApp_base

MyApp_base::MyApp_base() = default;
MyApp_base::~MyApp_base() = default;

int MyApp_base::RequestCount() {
    return g_request_count;
}

void MyApp_base::ResetRequestCountForTests() {
    g_request_count = 0;
}

void MyApp_base::Initialize_base() {
    // The hooks and the zip, FTP and copy handlers are registered first, ahead of any file access
    // in this start-up.
    Apple_Init_Paths(InstallWizard_App);
    TFitxUtils::Instala_Hooks_NomFitx();
    Registra_Sistema_Zip();   // 'archive.zip!/member' names open in place
    Registra_Sistema_FTP();   // "FTP1:" names reach the WiFi device (or fail without one)
    TInstallCopy::Registra(); // TManagerComm::CopyBlock copies onto devices
    DString shared = SharedFolder();
    // The data folder and the log name are set before InitTrace; CheckFolder runs after it, so a
    // failure to create the folder lands in the trace.
    Registra_SetDataFolder(shared.c_str());
    RegistraGPS.SetFileName((shared + "/quillmap.log").c_str());
    InitTrace();
    CustomRegistraComunHeaderBegin("MyApp::Initialize()");
    CheckFolder(shared);

    Http_GlobalInit();
    // Only the connect time is overridden; the other default limits, the idle time among them, are
    // read back and kept.
    THttpLimits limits = TInternetITV::Get_Default_Limits();
    limits.connectSeconds = kConnectSeconds;
    TInternetITV::Set_Default_Limits(limits);
    DString t("MyApp::Initialize() . connectSeconds=");
    t << limits.connectSeconds << " . idleSeconds=" << limits.idleSeconds;
    Log(t);
}

bool MyApp_base::ContinueOnInit(const DString& request) {
    DString t;
    t << "MyApp::ContinueOnInit() . times=" << g_request_count
      << " . installParams=" << SecretForLog(m_install_params);
    Log(t);
    // Post-increment: the first call sees 0 and continues, any later call sees 1 or more and is
    // refused, and the counter still rises.
    if (g_request_count++ >= 1) {
        Log("MyApp::ContinueOnInit() . --- Error !!! --- Second time");
        return false;
    }
    OnInitInitialize();

    // The link is stored before parsing; GetInstallParams then rewrites m_install_params in place
    // to the bare parameters.
    m_install_params = request;
    GetInstallParams(m_install_params, m_startup_error);
    int language = GetLanguage();
    // no_params is true when the link gave no usable parameters; the base CreaFrame returns false,
    // so a subclass must build the frame.
    bool created = CreaFrame(m_install_params, !m_params_received, language);

    TStringNomFitx earlier = EarlierApplicationPath();
    // With no earlier application the replacement step is skipped and the frame result alone
    // decides the return.
    if (earlier.IsEmpty()) return created;
    DString report;
    EReplacement r = ReplaceEarlierApplication(earlier, &report);
    if (!report.IsEmpty()) Log(report);
    // A failed or rolled-back replacement is logged but does not change the return value.
    if (r == EReplacement::kRolledBack || r == EReplacement::kFailed) {
        t = "";
        t << HEADER_ERROR << "MyApp::ContinueOnInit() . the earlier application was not replaced";
        Log(t);
    }
    return created;
}

void MyApp_base::OnInitInitialize() {
    CustomRegistraComunHeaderBegin("MyApp::OnInitInitialize()");
    m_params_received = false;
    downloader_version = InstallWizard_Version;
    RegisterImageHandlers();
    // downloader.cfg is applied before Config.Init and the catalogue steps run.
    ReadConfigurationFile();
    Config.Init();

    // The locale folder comes from the environment lookup for this name; MoveLocaleToTempFolder
    // writes the catalogue there before SelectLanguage loads it.
    m_locale_path = GetEnvironmentDemandedPath("qiwlocale");
    MoveLocaleToTempFolder();
    Log(DString("MyApp::OnInitInitialize() . localePath= ") + m_locale_path);

    GetLanguage();
    SelectLanguage();
    CustomRegistraComunHeaderEnd("MyApp::OnInitInitialize()");
}

bool MyApp_base::GetInstallParams(DString& request, TStringErr& err) {
    if (!request.IsEmpty()) {
        // Both link prefixes are made one, so the parsing below and the saved m_raw_request use
        // the shorter prefix.
        request.Sustituye("quillinstallwizard2:", "quillinstallwizard:");
        m_raw_request = request;
    }
    DString t;
    t << "MyApp::GetInstallParams() . STEP"
      << "2"
      << " . " << InstallWizard_App;
    Log(t);
    if (!request.IsEmpty()) {
        t = "";
        t << "MyApp::GetInstallParams() . installParams=" << SecretForLog(request);
        Log(t);
        // request is narrowed to the parameters GetParam finds for the prefix; if none are found
        // it returns false without setting err or m_params_received.
        request = request.GetParam("quillinstallwizard:", " ");
        if (request.IsEmpty()) return false;
        m_params_received = true;
        return true;
    }
    // Only an empty request gets the no-parameters text; ContinueOnInit passes m_startup_error
    // here, and InitCall later shows it on the error screen.
    err = GetTxt("Txt.Err.No.Params.Received");
    CustomRegistraComunHeader(DString(HEADER_ERROR) + "MyApp::GetInstallParams() . No installParams");
    return false;
}

int MyApp_base::GetLanguage() {
    DString value;
    TManagerUtils_base::GetValue(value, "Language");
    CustomRegistraLanguagesList();
    Log(DString("MyApp::GetLanguage() . language=") + value);
    // A missing or non-numeric stored value gives 0 here and falls back to 58.
    int code = value.atoi();
    return code ? code : 58;
}

void MyApp_base::SelectLanguage() {
    const int language = 58;
    bool ok = SelectCatalogue(m_locale_path);
    if (!ok) ok = SelectCatalogue(m_locale_path);
    CustomRegistraLanguagesList();
    DString t;
    t << "MyApp::SelectLanguage() . language=" << language << " . ok=" << ok << " . cur_Language=" << language
      << " . pathlanguage=" << kCatalogueDomain;
    Log(t);
    SetLanguage(language);
}

void MyApp_base::SetLanguage(int code) {
    DString value;
    // The code is stored as decimal text under "Language", the key GetLanguage reads.
    value << code;
    TManagerUtils_base::SetValue(value, "Language");
    Log(DString("MyApp::SetLanguage() . language=") + value);
}

bool MyApp_base::MoveLocaleToTempFolder() {
    TStringErr_i err;
    bool ok = MoveLocaleToFolder(m_locale_path, err);
    if (!ok) {
        DString t;
        t << HEADER_ERROR << "MyApp::MoveLocaleToTempFolder() . strError=" << err;
        Log(t);
    }
    return ok;
}

TStringNomFitx MyApp_base::ParamsFile() const {
    TStringNomFitx f(TStringNomFitx::Ret_Path_AppData());
    f << QUILLMAP_APP_PARAMS;
    return f;
}

bool MyApp_base::SaveParams(TStringErr& err) {
    if (m_raw_request.IsEmpty()) {
        err = "No Params when SaveParams()";
        return false;
    }
    TStringNomFitx file = ParamsFile();
    // The request carries the user's credentials: the file is private.
    if (!Linux_WriteFileAtomic(file.c_str(), m_raw_request.c_str(), 0600)) {
        // A failed atomic write also removes whatever was at the path, so a later ReadParams finds
        // no file rather than older or partial contents.
        unlink(file.c_str());
        err = "Error saving params when SaveParams()";
        return false;
    }
    return true;
}

bool MyApp_base::ReadParams(TStringErr& err) {
    TStringNomFitx file = ParamsFile();
    // O_NOFOLLOW makes open fail on a symbolic link; the fstat below rejects anything that is not
    // a regular file or is over 65536 bytes.
    int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    std::string data;
    bool ok = fd >= 0;
    struct stat st;
    if (ok) ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxParamsFile;
    char buf[4096];
    // The size is checked again while reading because the file may grow after fstat; a read
    // interrupted by a signal is retried, and end of file stops the loop with ok still true.
    while (ok) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
        if (data.size() > static_cast<size_t>(kMaxParamsFile)) ok = false;
    }
    if (fd >= 0) close(fd);
    if (!ok) {
        err = "Error reading params when ReadParams()";
        return false;
    }
    // An empty file succeeds but leaves m_raw_request as it was.
    if (!data.empty()) m_raw_request = data.c_str();
    return true;
}

bool MyApp_base::DeleteParams(TStringErr& err) {
    TStringNomFitx file = ParamsFile();
    DString t;
    if (!Exists(file.c_str())) {
        t << "MyApp::DeleteParams() . In the beginning Params File Not found=" << file;
        Log(t);
        return true;
    }
    // ENOENT counts as success because the file may vanish between the check above and the unlink.
    bool ok = unlink(file.c_str()) == 0 || errno == ENOENT;
    t << "MyApp::DeleteParams() . ok=" << ok << " . File=" << file;
    Log(t);
    if (!ok) {
        err = "Error deleting params when DeleteParams()";
        t = "";
        t << "MyApp::DeleteParams() . strError=" << err;
        Log(t);
    }
    return ok;
}

void MyApp_base::Exit_base() {
    m_startup_error.Reported();
    // Transfers are stopped before the params file is removed; an error deleting it is only logged
    // by DeleteParams.
    TThreadFileDownload::DeleteGlobals(); // stops, cancels and joins the background transfers
    TStringErr_i err;
    DeleteParams(err);
}

TStringNomFitx MyApp_base::EarlierApplicationPath() const {
    DString main = TStringNomFitx::Ret_Path_AppMain();
    // Without the main application path there is nothing to compare, and the empty result makes
    // ContinueOnInit skip the replacement.
    if (main.IsEmpty()) return TStringNomFitx();
    return PathEarlierApplication(main);
}
