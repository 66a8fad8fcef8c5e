#include "support/SupportPackage.h"

#include "devices/DeviceFiles.h"
#include "devices/TargetUtils.h"
#include "files/FicheroITV.h"
#include "files/FitxUtils.h"
#include "files/PackedFiles.h"
#include "foundation/Json.h"
#include "foundation/Monitor.h"
#include "foundation/Registra.h"
#include "protocol/AppGlobals.h"
#include "protocol/Catalogue.h"
#include "protocol/FrameStatistics.h"
#include "protocol/ServerProtocol.h"
#include "transfer/InternetITV.h"

#include <cstdlib>
#include <memory>
#include <string>

const char* const TSupportPackage::kSettingsStoreName = "Downloader-CustomInfo.plist";

DString TSupportPackage::GetSupportUrl() {
    return SupportSiteUrlFor(downloader_language);
}

namespace {

const char* const kZipName = "quillmaplogs.zip";
const char* const kFuncGet = "TManagerUtils::GetAndZipFolderFiles() .";
const char* const kFuncAdd = "TManagerUtils_base::AnyadeFileZip() .";
const char* const kFuncReport = "TManagerUtils::CollectReportDevice() .";
const char* const kAttempt = "TManagerDevices::OnButtonSupportManageSendLogs()";

DString Line132() {
    return DString(std::string(132, '_').c_str());
}

DString Banner(const char* name, int before, int spaces_before, int spaces_after) {
    std::string s(static_cast<size_t>(before), '_');
    s += std::string(static_cast<size_t>(spaces_before), ' ');
    s += name;
    s += std::string(static_cast<size_t>(spaces_after), ' ');
    if (s.size() < 132) s += std::string(132 - s.size(), '_');
    return DString(s.c_str());
}

DString SectionHead(const char* name, int before, int spaces_before, int spaces_after) {
    DString s;
    s << "\n" << Line132() << "\n" << Banner(name, before, spaces_before, spaces_after) << "\n" << Line132();
    return s;
}

DString Bit(bool b) {
    return DString(b ? "1" : "0");
}

void Log(const CDString& text) {
    CustomRegistraComun(text);
}

} // namespace

TSupportPackage::TSupportPackage(VectorS<TProduct>* devices, const VectorS<TProduct>* products)
    : devices_(devices), products_(products) {
    TStringNomFitx app = TStringNomFitx::Ret_Path_AppData();
    app.Quita_Final_Slash();
    source_folder = app.npath();
    source_folder << "Downloader";
}

TStringNomFitx TSupportPackage::ZipPath() const {
    TStringNomFitx zip = data_folder;
    zip.Set_Final_Slash();
    return zip << kZipName;
}

TStringNomFitx TSupportPackage::ReportPath() const {
    TStringNomFitx json = ZipPath();
    json.Cambia_Ext("json");
    return json;
}

void TSupportPackage::SetNoSendFilesDevice(bool on) {
    no_send_files_ = on;
    Log(DString("TManagerUtils_base::SetNoSendFilesDevice flag=") + Bit(on));
}

void TSupportPackage::SetNoSendReportsDevice(bool on) {
    no_send_reports_ = on;
    Log(DString("TManagerUtils_base::SetNoSendReportsDevice flag=") + Bit(on));
}

bool TSupportPackage::RunSlow(const TWork& work) {
    if (hooks.run_slow) return hooks.run_slow(work);
    TMonitorProc monitor;
    return work(&monitor);
}

// ---------------------------------------------------------------------------------------------
// Sending with fallbacks

void TSupportPackage::OnButton_Support() {
    static bool reentra = false;
    if (reentra) return;
    reentra = true;
    const char* head = "TManagerDevices::OnButton_Support . ";
    Log(DString(head) + "Begin");
    if (!OnButtonSupportManageSendLogs()) {
        Log(DString(head) + "error sending logs - 1");
        SetNoSendReportsDevice(true);
        if (!OnButtonSupportManageSendLogs()) {
            Log(DString(head) + "error sending logs - 2");
            SetNoSendReportsDevice(false);
            SetNoSendFilesDevice(true);
            if (!OnButtonSupportManageSendLogs()) {
                Log(DString(head) + "error sending logs - 3");
                SetNoSendReportsDevice(true);
                SetNoSendFilesDevice(true);
                OnButtonSupportManageSendLogs();
            }
        }
    }
    Log(DString(head) + "End");
    reentra = false;
}

bool TSupportPackage::OnButtonSupportManageSendLogs() {
    CustomRegistraComunHeaderBegin(kAttempt);
    error.Reported();
    error = TStringErr();

    TLastError last = GetLastErrorRecord();
    DString message = hooks.message_text ? hooks.message_text() : DString();
    TInfoUserData info;
    info.app_version = downloader_version;
    info.os = downloader_os;
    info.os_type = downloader_osType;
    info.os_edition = downloader_osEdition;
    info.os_bld_version = downloader_osBldVersion;
    info.num_devices = devices_ ? devices_->Numero() : 0;
    info.language_code = downloader_languageCode;
    info.language = downloader_language;
    info.error_text = message;
    info.error_code = last.code;
    info.error_file = last.file;
    info.error_version = last.code == kNoErrorCode ? DString("0") : downloader_version;
    DString closing = FrameStatistics().ShowInfoUser(info);

    TStringNomFitx zip = ZipPath();
    VectorS<DString> names(50, 50);
    VectorS<TStringNomFitx> paths(50, 50);
    DString zip_error;
    if (!GetAndZipFolderFiles(source_folder, zip, names, paths, error)) {
        zip_error << "\n"
                  << "Error zipping file=" << zip << "\n";
        zip = TStringNomFitx();
    }

    DString info_line = hooks.info_line ? hooks.info_line() : DString();
    DString conn = hooks.last_conn_error ? hooks.last_conn_error() : DString();
    if (conn.IsEmpty()) conn = "0";
    DString user, docs, docs_label;
    GetComputerUser(user);
    TStringNomFitx::GetMyDocsPath(docs, docs_label);

    TDatosUploadFile data;
    data.url = GetUrlQuillWeb(38, server_support_com);
    data.file_field_name = "file";
    data.file = ReportPath();
    FillIdentification(data, conn);
    data.subject = DString("OS Downloader Support: ") + downloader_user;
    data.body = BuildBody(zip_error, closing, info_line, user, docs, docs_label);
    data.attachment = zip;

    if (!zip.IsEmpty() && TFitxUtils::Tamanyo_Archivo_b(zip) > 0) {
        if (!Guarda_JSON_REPORT(data, error)) {
            // A stale report from an earlier attempt must never be sent in place of this one.
            if (error.IsEmpty()) error = DString("Error writing report file=") + data.file;
            if (hooks.add_error) hooks.add_error(error);
            error.Reported();
            Log(DString(kAttempt) + " . Error writing report . ok=0");
            CustomRegistraComunHeaderEnd(kAttempt);
            return false;
        }
        bool ok = RunSlow(
            [&data, this](TMonitorProc* monitor) { return func_enviarfile_toserver(data, error, monitor); });
        DString t;
        t << "TManagerDevices::OnButton_Support() . ok=" << Bit(ok);
        if (!ok) t << " . stringError=" << error << "---";
        Log(t);
        Log("");
        if (!ok && hooks.add_error) hooks.add_error(error);
        error.Reported();
        Log(DString(kAttempt) + " . ok=" + Bit(ok));
        CustomRegistraComunHeaderEnd(kAttempt);
        return ok;
    }
    DString msg = "Error empty file. ";
    msg << FillTxt(GetTxt("Txt.MgrDevices.Txt.Sending"), {zip, DString("Quillmap")});
    error = msg;
    if (hooks.add_error) hooks.add_error(error);
    error.Reported();
    Log("TManagerDevices::OnButtonSupportManageSendLogs . End. Error Size zip = 0 . ok=false");
    return false;
}

void TSupportPackage::FillIdentification(TDatosUploadFile& data, const DString& conn_error) {
    TLastError last = GetLastErrorRecord();
    data.provider = "Quillmap";
    data.app = last.code == 73114 ? "NoProductLinks._Downloader" : "Downloader";
    data.ver = DString("_") + downloader_version;
    DString conn = conn_error.IsEmpty() ? DString("0") : conn_error;
    data.err = DString("_") + conn + "_";
    data.err << last.code;
}

DString TSupportPackage::BuildBody(const DString& zip_error, const DString& info_closing,
                                   const DString& info_line, const DString& user, const DString& docs,
                                   const DString& docs_label) const {
    DString b = zip_error;
    b << SectionHead("current error", 41, 7, 6) << "\n"
      << "Error:" << info_line;
    b << SectionHead("current Documents Folder", 36, 7, 6) << "\n"
      << "Current User:" << user << "\n"
      << "Current Documents Path:" << docs << "\n"
      << "Current Documents Folder:" << docs_label << info_closing;
    b << SectionHead("products", 41, 9, 9);
    int n = products_ ? products_->Numero() : 0;
    for (int i = 0; i < n; i++) {
        const TProduct& p = (*products_)[i];
        b << "\n"
          << "name:" << p.name << "\n"
          << "description:" << p.description << "\n"
          << "\n";
        for (int k = 0; k < p.links.Numero(); k++) {
            const TProductLink& l = p.links[k];
            b << "\turl:" << TInternetITV::Url_Para_Log(l.url) << "\n" // never a signature
              << "\tinstallPath:" << l.installPath << "\n"
              << "\tname:" << l.name << "\n"
              << "\tfileName:" << l.fileName << "\n"
              << "\toptional:" << Bit(l.optional) << "\n"
              << "\tdownload:" << Bit(l.download) << "\n"
              << "\toverwrite:" << Bit(l.overwrite) << "\n"
              << "\tsize:" << static_cast<long long>(l.size) << "\n"
              << "\tmd5:" << l.md5 << "\n"
              << "\t\n";
        }
    }
    if (n == 0)
        b << "\n"
          << "   -------------   No products   -------------"
          << "\n";
    for (const char* log : {"quillmap.log", "quillmap.OLD"}) {
        TStringNomFitx path = source_folder;
        path << log;
        DString text;
        TStringErr_i err;
        if (!TFicheroITV::LeeTodoAString(path, text, &err)) continue;
        b << Line132() << "\n"
          << Banner(log, 41, 7, 7) << "\n"
          << Line132() << text << "\n"
          << "\n";
    }
    return b;
}

void TSupportPackage::GetComputerUser(DString& out) {
    DString docs, label;
    out.Vacia();
    if (TStringNomFitx::GetMyDocsPath(docs, label)) {
        TStringNomFitx d = docs;
        d.Quita_Final_Slash();
        TStringNomFitx parent = d.npath();
        out = parent.nom_fitx_ext();
    }
    if (out.IsEmpty()) {
        const char* home = getenv("HOME");
        if (home) {
            TStringNomFitx h = home;
            h.Quita_Final_Slash();
            out = h.nom_fitx_ext();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Collecting

bool TSupportPackage::SetTempFolder(TStringNomFitx& out) {
    if (temp_folder.IsEmpty()) {
        TStringNomFitx t;
        if (!t.Set_Path_Temp()) return false;
        t.Set_Final_Slash();
        temp_folder = t;
    }
    temp_folder.Set_Final_Slash();
    if (!TFitxUtils::Verifica_Existencia_Carpeta(temp_folder)) TFitxUtils::Crea_Carpeta(temp_folder);
    out = temp_folder;
    return TFitxUtils::Verifica_Existencia_Carpeta(temp_folder);
}

bool TSupportPackage::GetAndZipFolderFiles(const TStringNomFitx& folder, const TStringNomFitx& zip,
                                           VectorS<DString>& names, VectorS<TStringNomFitx>& paths,
                                           TStringErr& err) {
    if (!TTargetUtils::CheckFolder("TManagerUtils_base::GetAndZipFolderFiles()", zip, err, true))
        return false;
    // Nothing of an earlier attempt may be sent with this one.
    TFitxUtils::Delete_File(zip);
    TFitxUtils::Delete_File(TStringNomFitx(zip).Cambia_Ext("json"));
    if (!TFitxUtils::Verifica_Existencia_Carpeta(folder)) {
        Log(DString(kFuncGet) + " Folder not exist=" + folder);
        return false;
    }
    temp_copies_.Vacia();
    reports_.Vacia();
    prefixes_.Vacia();
    TStringNomFitx temp;
    SetTempFolder(temp);
    CollectFolderFiles(folder, names, paths, false, DString(), err);

    if (devices_ && devices_->Numero() == 0 && hooks.scan) {
        VectorS<TProduct>* devices = devices_;
        auto scan = hooks.scan;
        RunSlow([devices, scan](TMonitorProc*) { return scan(*devices); });
    }
    int n = devices_ ? devices_->Numero() : 0;
    // Later records of a repeated name get "_2", "_3"... so that their files and listings stay apart.
    VectorS<DString> display(10, 10);
    for (int i = 0; i < n; i++) {
        const DString& name = (*devices_)[i].name;
        int same = 1;
        for (int k = 0; k < i; k++)
            if ((*devices_)[k].name == name) same++;
        DString d = name;
        if (same > 1) d << "_" << same;
        display.Anyade(d);
    }
    for (int i = 0; i < n; i++) {
        const TProduct& d = (*devices_)[i];
        if (no_send_files_ && d.isDevice) {
            Log(DString(kFuncGet) + " NoSendFilesDevice activated and is device");
            continue;
        }
        TStringErr_i e;
        CollectFolderFilesDevice(d, display[i], names, paths, e);
    }
    for (int i = 0; i < n; i++) {
        const TProduct& d = (*devices_)[i];
        if (d.isMTP) {
            Log("TManagerUtils::GetAndZipFolderFiles() . device MTP. Files Not Listed because MTP is slow");
            continue;
        }
        TStringErr_i e;
        CollectReportDevice(d, display[i], names, paths, e);
    }

    bool ok = true;
    if (paths.Numero() == 0) {
        Log(DString(kFuncGet) + " No files for zip");
    } else {
        TFitxUtils::Delete_File(zip);
        CustomRegistraSeparator();
        for (int i = 0; i < paths.Numero(); i++)
            Log(DString("files=") + paths[i]);
        CustomRegistraSeparator();
        ok = Enzipa(zip, names, paths, nullptr) && TFitxUtils::Verifica_Existencia_Archivo(zip);
        if (!ok && err.IsEmpty()) err = DString("Error zipping file=") + zip;
    }
    DeleteLogs();
    return ok;
}

bool TSupportPackage::CollectFolderFiles(const TStringNomFitx& folder, VectorS<DString>& names,
                                         VectorS<TStringNomFitx>& paths, bool copy, const DString& prefix,
                                         TStringErr& err) {
    VectorS<TStringNomFitx> files(50, 50);
    TQuillUtils_Files::Files_Carpeta(folder, files, false, false, "*.*");
    bool ok = true;
    for (int i = 0; i < files.Numero(); i++)
        if (!AnyadeFileZip(files[i], names, paths, copy, prefix, err)) ok = false;
    return ok;
}

bool TSupportPackage::CollectFolderFilesDevice(const TProduct& device, const DString& display_name,
                                               VectorS<DString>& names, VectorS<TStringNomFitx>& paths,
                                               TStringErr& err) {
    CustomRegistraSeparatorCompact();
    DString t;
    t << "   -  Name=" << device.name << "   -  isMTP=" << Bit(device.isMTP)
      << "   -  isFTP=" << Bit(device.isFTP);
    if (!device.description.IsEmpty()) t << " .     Description=" << device.description;
    if (device.devicePath.IsEmpty())
        t << " .     gpsiniPath= <------------------------- No path ---";
    else
        t << " .     gpsiniPath=" << device.devicePath;
    Log(t);
    CustomRegistraSeparatorCompact();
    if (device.devicePath.IsEmpty()) return false;

    TStringNomFitx folder = device.devicePath.npath();
    TStringNomFitx f = folder;
    DString prefix = f.nom_fitx_ext();
    if (prefix == "AppData" || prefix == "Orvane" || device.isMTP || device.isFTP || prefix.IsEmpty())
        prefix = display_name;
    else if (display_name != device.name)
        prefix << display_name.SubString(device.name.Length());
    prefix.Elimina_Caracter_Todos(':');
    // Two records with the same settings folder name must not mix their files.
    DString unique = prefix;
    for (int k = 2;; k++) {
        bool used = false;
        for (int i = 0; i < prefixes_.Numero() && !used; i++)
            used = prefixes_[i] == unique;
        if (!used) break;
        unique = prefix;
        unique << "_" << k;
    }
    prefixes_.Anyade(unique);
    return CollectFolderFiles(folder, names, paths, device.isMTP || device.isFTP, unique, err);
}

bool TSupportPackage::CollectReportDevice(const TProduct& device, const DString& display_name,
                                          VectorS<DString>& names, VectorS<TStringNomFitx>& paths,
                                          TStringErr& err) {
    if (no_send_reports_ && device.isDevice) {
        Log(DString(kFuncReport) + " noSendLogsDevice activated. No collect report device=" + device.name);
        return true;
    }
    if (device.pathList.IsEmpty()) {
        Log(DString(kFuncReport) + " _device.dirsToList=null");
        return false;
    }
    if (device.isMTP) {
        Log(DString(kFuncReport) + " _device.isMTP=true");
        return true;
    }
    DString name = display_name;
    name.Saca_Espacios_AntesDespues();
    DString file_name;
    GetReportFileName(file_name, name);
    TStringNomFitx temp;
    SetTempFolder(temp);
    TStringNomFitx report = temp;
    report << file_name;
    reports_.Anyade(report);
    TMonitorProc monitor;
    DString listing_error;
    bool listed = TQuillUtils::Create_Device_DataTree_Log(
        device.pathList, temp, file_name, &monitor, listing_error, device.isFTP, "Directory of ", "Files",
        "bytes", "Total number of files in the list:", "Unit", "free", "dirs");
    if (!listed) Log(DString("Error Create_Device_DataTree_Log. Device=") + name);
    bool added = AnyadeFileZip(report, names, paths, false, "Devices_Reports", err);
    return listed && added;
}

bool TSupportPackage::AnyadeFileZip(const TStringNomFitx& file, VectorS<DString>& names,
                                    VectorS<TStringNomFitx>& paths, bool copy, const DString& prefix,
                                    TStringErr& err) {
    // The settings store holds the WiFi password: it never leaves the computer.
    if (file.nom_fitx_ext() == kSettingsStoreName) {
        Log(DString(kFuncAdd) + " Settings store left out=" + file);
        return true;
    }
    bool exists = TFitxUtils::Verifica_Existencia_Archivo(file);
    int64_t size = exists ? TFitxUtils::Tamanyo_Archivo_b(file) : 0;
    bool exe = file.es_extension("exe") || file.es_extension("dll");
    if (!exists || size <= 4 || exe) {
        DString t = kFuncAdd;
        if (!exists) t << " File not exist=" << file;
        if (size <= 4) t << " File empty=" << file;
        if (exe) t << " File exe or dll=" << file;
        Log(t);
        return true;
    }
    bool ok = true;
    if (copy) {
        TStringNomFitx temp;
        SetTempFolder(temp);
        TStringNomFitx target = temp;
        target << file.nom_fitx_ext();
        ok = TFitxUtils::Copy_File(file, target, false, err);
        if (ok) {
            paths.Anyade(target);
            temp_copies_.Anyade(target);
        }
    } else {
        paths.Anyade(file);
    }
    DString entry;
    if (!prefix.IsEmpty()) {
        entry = prefix;
        if (prefix[prefix.Length() - 1] != '/') entry << "/";
    }
    entry << file.nom_fitx_ext();
    names.Anyade(entry);
    return ok;
}

void TSupportPackage::GetReportFileName(DString& out, const CDString& device_name, const TTemps& t) {
    DString s;
    s.Dsprintf("_%04d%02d%02d_%02d%d_report.log", t.anyo, t.mes, t.dia, t.hora, t.minuto);
    out = DString(device_name) + s;
    out.Elimina_Caracter_Todos(':');
}

void TSupportPackage::GetReportFileName(DString& out, const CDString& device_name) {
    TTempsLocal now;
    now.Set_Ahora();
    GetReportFileName(out, device_name, now);
}

void TSupportPackage::DeleteTempFilesUsingTemplate(const char* pattern) {
    TStringNomFitx temp;
    if (!SetTempFolder(temp)) return;
    TStringNomFitx path = temp;
    path << pattern;
    TQuillUtils::Delete_Files_WildCards(path);
    Log(DString("TManagerUtils_base::DeleteTempFilesUsingTemplate() . logFiles=") + path);
}

void TSupportPackage::DeleteTempFiles() {
    for (int i = 0; i < temp_copies_.Numero(); i++) {
        const TStringNomFitx& p = temp_copies_[i];
        if (TFitxUtils::Verifica_Existencia_Archivo(p)) {
            bool ok = TFitxUtils::Delete_File(p);
            Log(DString("TManagerUtils_base::DeleteTempFiles() . ok=") + Bit(ok) +
                " . tempFileToDelete=" + p);
        } else {
            Log(DString("TManagerUtils_base::DeleteTempFiles() . No existed no deleted . tempFileToDelete=") +
                p);
        }
    }
}

void TSupportPackage::DeleteLogs() {
    for (const char* p : {"Meadow*.log", "Quillmap*.log", "Orvane*.log", "Windows*.log", "Spoke*.log",
                          "Zenith*.log", "Ridgeway*.log", "Ramble*.log"})
        DeleteTempFilesUsingTemplate(p);
    // Reports of names outside the patterns above go as well.
    for (int i = 0; i < reports_.Numero(); i++)
        if (TFitxUtils::Verifica_Existencia_Archivo(reports_[i])) TFitxUtils::Delete_File(reports_[i]);
    DeleteTempFiles();
    Log("");
}

// ---------------------------------------------------------------------------------------------
// The report and its upload

bool TSupportPackage::Guarda_JSON_REPORT(const TDatosUploadFile& data, TStringErr& err) {
    TFicheroITV zip;
    if (!zip.Abre(data.attachment, FITX_LEE | FITX_BINARIO, &err)) return false;
    int64_t size = zip.FileSize64();
    std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
    int64_t count = 0;
    bool read = size <= 0 || zip.LeeTokenBin(&bytes[0], size, nullptr, 0, &count);
    zip.Cierra();
    if (!read) {
        err = DString("Error reading file=") + data.attachment;
        return false;
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
    }

    std::unique_ptr<CJSON> root(CJSON::CreateObject());
    CJSON* email = CJSON::CreateObject();
    CJSON* to = CJSON::CreateObject();
    to->AddStringToObject("app", data.app.c_str());
    to->AddStringToObject("ver", data.ver.c_str());
    to->AddStringToObject("err", data.err.c_str());
    email->AddItemToObject("To", to);
    email->AddStringToObject("subject", data.subject.c_str());
    email->AddStringToObject("body", data.body.c_str());
    email->AddStringToObject("provider", data.provider.c_str());
    CJSON* attachments = CJSON::CreateArray();
    CJSON* att = CJSON::CreateObject();
    att->AddStringToObject("zip_namefile", data.attachment.nom_fitx_ext().c_str());
    att->AddStringToObject("zip_file", hex.c_str());
    attachments->AddItemToArray(att);
    email->AddItemToObject("attachments", attachments);
    root->AddItemToObject("EMail", email);
    DString text;
    if (!root->PrintUnformatted(text)) {
        err = "Error building report";
        return false;
    }
    return TFicheroITV::GuardaTodoAString(data.file, text, &err);
}

bool func_enviarfile_toserver(TDatosUploadFile& data, TStringErr& err, TMonitorProc* monitor) {
    TInternetITV net;
    TStringErr_i local;
    bool ok = net.Sube_Fichero_HTTP(data.url, data.file, data.fields, data.file_field_name, data.answer,
                                    local, monitor);
    long status = net.Last_Http_Status();
    if (ok && (status < 200 || status > 299)) {
        ok = false;
        local = DString("HTTP error ");
        local << static_cast<int>(status);
    }
    Log("");
    Log(DString("func_enviarfile_toserver() . ok=") + Bit(ok) + " . strErrorFunc=" + local + "---");
    Log(DString("==========url=") + TInternetITV::Url_Para_Log(data.url) + " . filePath=" + data.file +
        " . param=" + data.fields + " . fileParam=" + data.file_field_name +
        " . attachments_file=" + data.attachment + "---");
    if (!ok) {
        DString msg = FillTxt(GetTxt("Txt.MgrDevices.Err.UploadFileServer"), {data.file.nom_fitx_ext()});
        if (!local.IsEmpty()) msg << " . " << local;
        err = msg;
        ManageError(73123, data.file.c_str(), "No Linked");
    }
    DString s;
    s << "func_enviarfile_toserver() . filePath=" << data.file
      << " . size=" << static_cast<long long>(TFitxUtils::Tamanyo_Archivo_b(data.file));
    Log(s);
    s = DString();
    s << "func_enviarfile_toserver() . attachments_file=" << data.attachment
      << " . size=" << static_cast<long long>(TFitxUtils::Tamanyo_Archivo_b(data.attachment));
    Log(s);
    return ok;
}
