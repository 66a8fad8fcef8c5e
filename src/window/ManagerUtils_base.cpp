#include "window/ManagerUtils_base.h"

#include "devices/ListStorageElements.h"
#include "platform/SettingsStore.h"
#include "protocol/ServerProtocol.h"
#include "protocol/Version.h"

TManagerUtils_base::TManagerUtils_base(int width_, int language) : width(width_), monitor_(new TMonitorProc) {
    (void)language; // the interface is English only
}

TManagerUtils_base::~TManagerUtils_base() = default;

void TManagerUtils_base::InitGlobals(TManagerComm* comm) {
    sesion.managerComm = comm;
    TTargetUtils::SetCurrentComm(comm);
}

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

bool TManagerUtils_base::GetValue(DString& value, const char* name, const char* key_path) {
    (void)key_path;
    DString folder, file;
    value = "";
    return Apple_GetApppList_Path("Downloader", folder, file) &&
           Apple_GetValuepList(file.c_str(), name, value);
}

void TManagerUtils_base::SetValue(const CDString& value, const char* name, const char* key_path) {
    (void)key_path;
    DString folder, file;
    if (Apple_GetApppList_Path("Downloader", folder, file))
        Apple_SetValuepList(file.c_str(), name, value.c_str());
}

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
    return TTargetUtils::GetDevicesToInstall(elements, m_devices, m_installdevices, download_kb, err,
                                             [this] { return CheckDownloadFiles(); });
}

void TManagerUtils_base::GetInfoDevices(const TListStorageElements& list) {
    int n = 0;
    int64_t mask = 0;
    list.GetInfoDevices(n, mask);
}
