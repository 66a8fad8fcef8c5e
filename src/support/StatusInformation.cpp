/*
 * Usage statistics over the maker's statistics service. The client base collects events into a
 * JSON array under its lock, hands them out with the has-events flag in one locked step, and sends
 * each report by GET (blocking or queued) when the network is up, else appends it to the
 * unsent-requests file. The maker's client turns each report kind into a JSON document, enciphers
 * it under appKey, makes it fit a URL and appends it to the base URL. TStatusInformation fills the
 * instance data, owns the client, begins the session at construction and sends events at most once
 * per sendingInterval unless forced. Its typed reports (DeviceInstall and the rest) become named
 * events whose segmentation is a JSON object of parallel key and value arrays.
 */
#include "support/StatusInformation.h"

#include "files/FicheroITV.h"
#include "files/FitxUtils.h"
#include "foundation/Json.h"
#include "foundation/Registra.h"
#include "platform/OsInfo.h"
#include "protocol/AppGlobals.h"
#include "protocol/CryptITV.h"
#include "protocol/ServerProtocol.h"
#include "protocol/Version.h"
#include "transfer/InternetITV.h"
#include "transfer/ThreadFileDownload.h"

#include <cstdlib>
#include <string>

namespace {

// A reading at or below this many seconds since 1970 counts as a clock never set;
// StatusInformationNow then gives 0.
const int64_t kUnsetClock = 1200000000;

// Whole seconds, truncated from microseconds: 1700000000999999 gives 1700000000.
int64_t RawNow() {
    return ClockITV().UnixMicros() / 1000000;
}

// Decimal text through std::to_string, so a negative value keeps its sign: -5 gives "-5".
DString Num(int64_t v) {
    DString s;
    s << std::to_string(v).c_str();
    return s;
}

// Every segmentation value travels as a string, so a flag becomes "1" or "0".
DString Bool(bool v) {
    return v ? DString("1") : DString("0");
}

} // namespace

// 0 marks an unset clock for every caller (no timestamp, no session start, no duration).
uint32_t StatusInformationNow() {
    int64_t now = RawNow();
    return now <= kUnsetClock ? 0u : static_cast<uint32_t>(now);
}

// keys and values are parallel arrays of count entries each; the callers pass literal counts that
// must match their arrays.
DString StatusInformationProperties(const char* const* keys, const DString* values, int count) {
    // Printed by the JSON writer, so quotes, backslashes and line breaks in a value (a window
    // message, a device name) stay inside that value.
    CJSON object;
    object.type = CJSON::cJSON_Object;
    for (int i = 0; i < count; i++)
        object.AddStringToObject(keys[i], values[i].c_str());
    DString out;
    // A failed print still yields a text that NewEvent parses as an object, so the event keeps its
    // standard fields.
    if (!object.PrintUnformatted(out)) out = "{}";
    return out;
}

// ---------------------------------------------------------------------------------------------
// The client

const char* const TStatusInformationClientBase::fileExt = "si.dat";

// The instance data is copied; every request document and the file name read this copy.
TStatusInformationClientBase::TStatusInformationClientBase(const TInstanceData& inst) : instance(inst) {}

// The client owns the pending array, so events never sent are freed with it.
TStatusInformationClientBase::~TStatusInformationClientBase() {
    delete events_;
}

void TStatusInformationClientBase::NewEvent(const DString& key, int count, double sum,
                                            const DString& properties) {
    // The event is built outside the lock; only the append to the pending array is locked. A count
    // of 0 is sent as 1, and a sum of 0 or less leaves "sum" out.
    CJSON* event = CJSON::CreateObject();
    event->AddStringToObject("key", key.c_str());
    event->AddNumberToObject("count", count < 1 ? 1 : count);
    if (sum > 0) event->AddNumberToObject("sum", sum);
    CJSON* seg = new CJSON();
    // The empty check comes first, so an empty text is never parsed; any text that is not a JSON
    // object is replaced by an empty one.
    if (properties.IsEmpty() || !seg->Parse(properties) || seg->type != CJSON::cJSON_Object) {
        delete seg; // a malformed text leaves only the standard fields
        seg = CJSON::CreateObject();
    }
    // The standard fields go after the caller's members.
    seg->AddStringToObject("Application", instance.app_name.c_str());
    seg->AddStringToObject("Version", instance.app_version.c_str());
    seg->AddStringToObject("OS", instance.platform.c_str());
    event->AddItemToObject("segmentation", seg);

    TCriticalSectionITVEntra g(lock);
    // Created on the first event; after CreateEventsParams swaps in a fresh array it is never null
    // again.
    if (!events_) events_ = CJSON::CreateArray();
    events_->AddItemToArray(event);
    has_events_ = true;
}

bool TStatusInformationClientBase::HasEvents() {
    TCriticalSectionITVEntra g(lock);
    return has_events_;
}

void TStatusInformationClientBase::SendEvents(bool synchronous, TMonitorProc* monitor) {
    DString params;
    {
        // The events leave the pending array together with the flag; the send runs unlocked.
        TCriticalSectionITVEntra g(lock);
        if (!has_events_) return;
        // The flag is cleared even when the parameter text comes out empty; the taken events are
        // then not sent.
        CreateEventsParams(params);
        has_events_ = false;
    }
    // The events flag passed here is ignored by SendData.
    if (!params.IsEmpty()) SaveOrSendData(params, true, synchronous, monitor);
}

// The start report always goes asynchronously (or to the file); the start time is taken after it
// is handed off.
void TStatusInformationClientBase::SendSessionStart() {
    DString params;
    CreateStartSessionParams(params);
    CustomRegistraComun("TStatusInformationClientBase::SendSessionStart()");
    SaveOrSendData(params, false, false);
    session_start_ = StatusInformationNow();
}

// The end report is synchronous, so it completes before the caller goes on; updates are queued.
// Only non-final updates log here, since SendSessionEnd logs its own line.
void TStatusInformationClientBase::SendSessionUpdate(bool end, TMonitorProc* monitor) {
    DString params;
    CreateUpdateSessionParams(params, end);
    if (!end) CustomRegistraComun("TStatusInformationClientBase::SendSessionUpdate()");
    SaveOrSendData(params, false, end, monitor);
}

void TStatusInformationClientBase::SendSessionEnd() {
    CustomRegistraComun("TStatusInformationClientBase::SendSessionEnd()");
    SendSessionUpdate(true);
}

// Example: start 1700000000, now 1700000300 gives 300. A clock that moved backwards gives 0
// instead of wrapping the unsigned difference. Called while the update document is built.
int64_t TStatusInformationClientBase::SessionDuration() {
    uint32_t now = StatusInformationNow();
    if (now == 0) return 0; // an unset clock measures nothing
    uint32_t start = session_start_.load();
    // With no start recorded (the clock was unset at session start), the first set reading becomes
    // the start and that report says 0.
    if (start == 0) {
        session_start_ = now;
        return 0;
    }
    return now >= start ? static_cast<int64_t>(now - start) : 0;
}

void TStatusInformationClientBase::SaveOrSendData(const DString& params, bool events, bool synchronous,
                                                  TMonitorProc* monitor) {
    TStringErr_i err;
    // Checked for each report; offline reports, events included, go to the file, and the error
    // text is dropped.
    if (IsInternetAvailable(err))
        SendData(params, events, synchronous, monitor);
    else
        SaveData(params);
}

// Logs the URL through Url_Para_Log, then counts the report before the transfer, whether it
// succeeds or not.
void TStatusInformationClientBase::SendData(const DString& params, bool unused, bool synchronous,
                                            TMonitorProc* monitor) {
    (void)unused;
    DString url;
    CreateUrl(url, params);
    DString t;
    t << "TStatusInformationClientBase::SendData() . last=" << (synchronous ? 1 : 0)
      << " . url=" << TInternetITV::Url_Para_Log(url);
    CustomRegistraComun(t);
    sent_++;
    // Synchronous: the download blocks this thread until FuncDownloadData returns.
    if (synchronous) {
        TDownloadData data;
        data.url = url;
        TStringErr_i err;
        FuncDownloadData(data, err, monitor); // the answer is not examined
        return;
    }
    // Asynchronous: queued with a default file name; with no queue instance the report is dropped,
    // though already counted.
    if (TThreadFileDownload* queue = TThreadFileDownload::GetInst())
        queue->DownLoadFile(TStringNomFitx(), url, DString(), nullptr, nullptr, nullptr, nullptr, false);
}

void TStatusInformationClientBase::SaveData(const DString& params) {
    DString name;
    GetFileName(name);
    // The base class leaves the name empty, so it saves nothing.
    if (name.IsEmpty()) return;
    DString line = params + "\r\n";
    // Held across open, write and close, so lines from two threads never interleave; a failure to
    // open or close is logged and that report is lost.
    TCriticalSectionITVEntra g(lock);
    TFicheroITV f;
    TStringErr_i err;
    if (!f.Abre(TStringNomFitx(name), FITX_ANYADE, &err)) {
        CustomRegistraComun(DString(HEADER_ERROR) + "TStatusInformationClientBase::SaveData() . " + err);
        return;
    }
    f.PonTokenBin(line.c_str(), line.Length());
    if (!f.Cierra(&err))
        CustomRegistraComun(DString(HEADER_ERROR) + "TStatusInformationClientBase::SaveData() . " + err);
}

// ---------------------------------------------------------------------------------------------
// The maker's client

const char* const TQuillStatusInformationClient::appKey = appkey;

// CreateUrl appends params directly, so base_url must end where the parameter text begins.
TQuillStatusInformationClient::TQuillStatusInformationClient(const TInstanceData& inst, const DString& url)
    : TStatusInformationClientBase(inst), base_url(url) {}

// The caller owns the returned object and adds it to the provider data.
CJSON* TQuillStatusInformationClient::CreateMetrics() const {
    CJSON* m = CJSON::CreateObject();
    m->AddStringToObject("_os", instance.platform.c_str());
    m->AddStringToObject("_os_version", instance.os_version.c_str());
    m->AddStringToObject("_resolution", instance.resolution.c_str());
    m->AddStringToObject("_carrier", instance.carrier.c_str());
    m->AddStringToObject("_app_version", instance.app_version.c_str());
    return m;
}

// Shape: {"quill_StatusInformation":{"provider_data":{device_id, timestamp, fill's
// fields},"quill_data":{product, environment, platform, version}}}. The timestamp is left out for
// an unset clock; the print result is not checked.
DString TQuillStatusInformationClient::BuildDocument(void (*fill)(CJSON&, TQuillStatusInformationClient&,
                                                                  void*),
                                                     void* arg) {
    CJSON root;
    root.type = CJSON::cJSON_Object;
    CJSON* qsi = CJSON::CreateObject();
    CJSON* provider = CJSON::CreateObject();
    provider->AddStringToObject("device_id", instance.device_id.c_str());
    if (uint32_t now = StatusInformationNow()) provider->AddNumberToObject("timestamp", now);
    fill(*provider, *this, arg);
    qsi->AddItemToObject("provider_data", provider);
    CJSON* quill = CJSON::CreateObject();
    quill->AddStringToObject("product", instance.product_name.c_str());
    quill->AddStringToObject("environment", instance.environment.c_str());
    quill->AddStringToObject("platform", instance.platform.c_str());
    quill->AddNumberToObject("version", instance.app_version_number);
    qsi->AddItemToObject("quill_data", quill);
    root.AddItemToObject("quill_StatusInformation", qsi);
    DString text;
    root.PrintUnformatted(text);
    return text;
}

// Order matters: the Base64 '=' and '/' become '@' and '\' before URL-encoding, so the encoder
// sees the substituted characters.
DString TQuillStatusInformationClient::PrepareUrlParams(const DString& document) {
    if (document.IsEmpty()) return DString();
    TCryptITV crypt("ZipTwoFishBase64");
    crypt.Carga_Llave(appKey);
    DString params;
    crypt.Encripta(document, params);
    params.Sustituye("=", "@");
    params.Sustituye("/", "\\");
    params.Codifica_String_url(true, true);
    return params;
}

void TQuillStatusInformationClient::CreateEventsParams(DString& params) {
    // Runs with the lock held by SendEvents: the pending array (or an empty one) is taken and a
    // fresh array left, so events added after the lock is released wait for the next send.
    CJSON* taken = events_ ? events_ : CJSON::CreateArray();
    events_ = CJSON::CreateArray();
    DString doc =
        BuildDocument([](CJSON& provider, TQuillStatusInformationClient&,
                         void* arg) { provider.AddItemToObject("events", static_cast<CJSON*>(arg)); },
                      taken);
    params = PrepareUrlParams(doc);
}

void TQuillStatusInformationClient::CreateStartSessionParams(DString& params) {
    DString doc = BuildDocument(
        [](CJSON& provider, TQuillStatusInformationClient& self, void*) {
            provider.AddItemToObject("metrics", self.CreateMetrics());
            // Marks the session start; the start carries no duration.
            provider.AddNumberToObject("begin_session", 1);
            provider.AddStringToObject("sdk_version", self.instance.sdk_version.c_str());
        },
        nullptr);
    params = PrepareUrlParams(doc);
}

void TQuillStatusInformationClient::CreateUpdateSessionParams(DString& params, bool end) {
    DString doc = BuildDocument(
        [](CJSON& provider, TQuillStatusInformationClient& self, void* arg) {
            provider.AddItemToObject("metrics", self.CreateMetrics());
            provider.AddNumberToObject("session_duration", static_cast<double>(self.SessionDuration()));
            // arg points at the parameter end, still alive while BuildDocument runs the lambda.
            if (*static_cast<bool*>(arg)) provider.AddNumberToObject("end_session", 1);
        },
        &end);
    params = PrepareUrlParams(doc);
}

void TQuillStatusInformationClient::CreateUrl(DString& url, const DString& params) {
    url = base_url + params;
}

void TQuillStatusInformationClient::GetFileName(DString& name) {
    // data_folder ends in '/', giving "<folder>/qsic.si.dat"; an empty folder gives the relative
    // name "qsic.si.dat".
    name = instance.data_folder + "qsic." + fileExt;
}

// ---------------------------------------------------------------------------------------------
// The statistics object

TStatusInformation::TStatusInformation(const TStringNomFitx& data_folder) {
    TStringNomFitx folder = data_folder;
    // An empty folder falls back to the application data path; the folder is then created if
    // missing, its error ignored.
    if (folder.IsEmpty()) folder = TStringNomFitx::Ret_Path_AppData();
    if (!folder.IsEmpty() && !folder.EndsWith("/")) folder << "/";
    TStringErr_i err;
    if (!folder.IsEmpty()) TFitxUtils::Crea_Carpeta(folder, false, &err);

    TStatusInformationClientBase::TInstanceData d;
    GetComputerId(d.device_id);
    DString platform;
    GetPlatformName(platform);
    std::string p = platform.c_str();
    // First character upper case, the rest lower: "MACOS" gives "Macos".
    for (size_t i = 0; i < p.size(); i++)
        p[i] = static_cast<char>(i ? tolower(p[i]) : toupper(p[i]));
    d.platform = p.c_str();
    GetOSVersion(d.os_version);
    d.app_version = Format_Version(downloader_version);
    // "149" gives 149; text with no leading digits gives 0.
    d.app_version_number = atoi(downloader_version.c_str());
    GetCarrier(d.carrier);
    d.sdk_version = "1.0";
    d.resolution = "0 x 0";
    d.app_name = "DownloaderOS";
    d.product_name = "Downloader";
    d.environment = "Release";
    d.data_folder = folder;
    // Statistics entry 33 of the URL table on the statistics host.
    client_.reset(new TQuillStatusInformationClient(d, GetUrlQuillWeb(33, server_stats_com)));

    CustomRegistraSeparator();
    CustomRegistraComun("---------------> TStatusInformation::TStatusInformation()");
    CustomRegistraComun(DString("application=") + d.app_name);
    CustomRegistraComun(DString("appVersion=") + d.app_version);
    CustomRegistraComun(DString("os=") + d.platform);
    CustomRegistraComun(DString("product=") + d.product_name);
    CustomRegistraComun(DString("environment=") + d.environment);
    CustomRegistraComun(DString("url=") + client_->base_url);
    CustomRegistraSeparator();

    {
        TCriticalSectionITVEntra g(client_->lock);
        // The first timed event send comes no earlier than sendingInterval (300) seconds after
        // construction.
        next_send_ = RawNow() + sendingInterval;
    }
    // Constructing the object begins the session.
    SendSessionStart();
}

TStatusInformation::~TStatusInformation() = default;

void TStatusInformation::SendSessionStart() {
    // Set before the client's own start; both read the clock separately.
    session_start_ = StatusInformationNow();
    client_->SendSessionStart();
}

void TStatusInformation::SendSessionUpdate() {
    // Pending events go first and synchronously, so they leave before the update that is then
    // queued.
    client_->SendEvents(true);
    client_->SendSessionUpdate(false);
}

void TStatusInformation::SendSessionEnd() {
    // Both the events and the end report block, so they finish before the session ends.
    client_->SendEvents(true);
    client_->SendSessionEnd();
}

void TStatusInformation::NewEvent(const DString& key, int count, double sum, const DString& properties) {
    // Every typed report below ends here, which returns with no client.
    if (!client_) return;
    DString t;
    t << "NewEvent to be tracked. key: \"" << key << "\"";
    RegistraComun(t);
    client_->NewEvent(key, count, sum, properties);
    // Each event may trigger a timed send of all pending ones.
    SendEvents();
}

void TStatusInformation::SendEvents() {
    bool due = false;
    {
        TCriticalSectionITVEntra g(client_->lock);
        int64_t now = RawNow();
        // Strictly later: with next_send_ 1000, now 1000 is not due, 1001 is, and next_send_
        // becomes 1301. Test and update share one locked step, so two threads cannot both find the
        // send due.
        if (now > next_send_) {
            due = true;
            next_send_ = now + sendingInterval;
        }
    }
    // The send runs after the lock is released, since SendEvents takes the same lock.
    if (due) client_->SendEvents(false);
}

void TStatusInformation::SendEventsNow() {
    // Sends whatever is pending regardless of time, then restarts the interval from now.
    client_->SendEvents(false);
    TCriticalSectionITVEntra g(client_->lock);
    next_send_ = RawNow() + sendingInterval;
}

void TStatusInformation::DeviceInstall(const TDeviceInstallData& d) {
    static const char* const keys[] = {
        "Status",  "AppVer", "AppOS",  "AppOSType", "AppOSEdition", "AppOSBldVersion", "ProdId",
        "DevName", "DevId",  "DevVer", "Error",     "ErrorCode",    "ErrorFile",       "ErrorVersion"};
    // Values in the same order as keys; the literal 14 below must match both arrays.
    const DString values[] = {Bool(d.ok),   d.app_version,    d.os,           d.os_type,
                              d.os_edition, d.os_bld_version, Num(d.prod_id), d.dev_name,
                              d.dev_id,     d.dev_version,    d.error_text,   Num(d.error_code),
                              d.error_file, d.error_version};
    NewEvent("DeviceInstall", 1, 0, StatusInformationProperties(keys, values, 14));
}

void TStatusInformation::DownloaderUpdate(const DString& os, const DString& os_type,
                                          const DString& os_edition, const DString& os_bld_version,
                                          const DString& old_version, const DString& new_version,
                                          bool new_installation) {
    static const char* const keys[] = {"AppOS",  "AppOSType", "AppOSEdition",   "AppOSBldVersion",
                                       "OldVer", "NewVer",    "NewInstallation"};
    const DString values[] = {
        os, os_type, os_edition, os_bld_version, old_version, new_version, Bool(new_installation)};
    NewEvent("DownloaderUpdate", 1, 0, StatusInformationProperties(keys, values, 7));
}

void TStatusInformation::FTPServerStarted(const DString& app_version, const DString& os,
                                          const DString& os_type, const DString& os_edition,
                                          const DString& os_bld_version, const DString& dev_name,
                                          const DString& dev_version, const DString& dev_id) {
    static const char* const keys[] = {"AppVer",          "AppOS",   "AppOSType", "AppOSEdition",
                                       "AppOSBldVersion", "DevName", "DevVer",    "DevId"};
    const DString values[] = {app_version,    os,       os_type,     os_edition,
                              os_bld_version, dev_name, dev_version, dev_id};
    NewEvent("FTPServerStarted", 1, 0, StatusInformationProperties(keys, values, 8));
}

void TStatusInformation::InfoUser(const TInfoUserData& d) {
    static const char* const keys[] = {"AppVer",  "AppOS",     "AppOSType", "AppOSEdition", "AppOSBldVersion",
                                       "NumDevs", "TypeDevs",  "LangCode",  "LangStr",      "NumRetries",
                                       "Error",   "ErrorCode", "ErrorFile", "ErrorVersion"};
    const DString values[] = {d.app_version,       d.os,
                              d.os_type,           d.os_edition,
                              d.os_bld_version,    Num(d.num_devices),
                              Num(d.type_devices), Num(d.language_code),
                              d.language,          Num(d.num_retries),
                              d.error_text,        Num(d.error_code),
                              d.error_file,        d.error_version};
    NewEvent("InfoUser", 1, 0, StatusInformationProperties(keys, values, 14));
}

void TStatusInformation::ProductDownload(const TProductDownloadData& d) {
    static const char* const keys[] = {
        "Status",          "ProdId",          "FileName", "AppVer", "AppOS",     "AppOSType", "AppOSEdition",
        "AppOSBldVersion", "TimeDownloading", "NumTries", "Error",  "ErrorCode", "ErrorFile", "ErrorVersion"};
    const DString values[] = {Bool(d.ok),   Num(d.prod_id),    d.file_name,      d.app_version,  d.os,
                              d.os_type,    d.os_edition,      d.os_bld_version, Num(d.seconds), Num(d.tries),
                              d.error_text, Num(d.error_code), d.error_file,     d.error_version};
    NewEvent("ProductDownload", 1, 0, StatusInformationProperties(keys, values, 14));
}

void TStatusInformation::RegInfoIni(int status, const DString& device, const DString& path) {
    static const char* const keys[] = {"Status", "Device", "Path"};
    // The status is sent as decimal text.
    const DString values[] = {Num(status), device, path};
    NewEvent("RegInfoIni", 1, 0, StatusInformationProperties(keys, values, 3));
}
