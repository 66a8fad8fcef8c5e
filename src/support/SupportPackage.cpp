/*
 * Builds a support package and uploads it to the support server. The package holds the
 * application's own log folder, each device's settings folder and each device's directory listing,
 * zipped and then written as hexadecimal text inside a JSON email report. OnButton_Support makes
 * up to four attempts, each leaving out more device material; each attempt runs
 * GetAndZipFolderFiles, then Guarda_JSON_REPORT, then func_enviarfile_toserver under a
 * TStopWatcher. The collectors fill two parallel vectors: names holds the entry inside the zip and
 * paths holds the file it comes from. They also share temp_copies_, reports_, prefixes_, left_out_
 * and device_bytes_, which every attempt resets before collecting and DeleteLogs empties of files
 * after zipping.
 */
#include "support/SupportPackage.h"

#include "devices/DeviceFiles.h"
#include "devices/FicheroITV_FTP.h"
#include "devices/ITVSesionFTP.h"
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

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

const char* const TSupportPackage::kSettingsStoreName = "Downloader-CustomInfo.plist";
const char* const TSupportPackage::kLeftOutName = "Files_Left_Out.log";

// Matches the exact store name, or the name followed by '.', so
// "Downloader-CustomInfo.plist.a1B2c3" is caught and "Downloader-CustomInfo.plistX" is not. A
// shorter name fails strncmp, so the character at index n is never read past its end.
bool TSupportPackage::IsSettingsStore(const DString& file_name) {
    // The store is written through "<store>.XXXXXX" temporaries, which a crash may leave behind.
    size_t n = strlen(kSettingsStoreName);
    return strncmp(file_name.c_str(), kSettingsStoreName, n) == 0 &&
           (file_name.c_str()[n] == '\0' || file_name.c_str()[n] == '.');
}

DString TSupportPackage::GetSupportUrl() {
    return SupportSiteUrlFor(downloader_language);
}

namespace {

// The JSON report takes this name with its extension changed, so the zip and the report always sit
// side by side in data_folder.
const char* const kZipName = "quillmaplogs.zip";
// Prefixes put in front of log lines so each line names the step that wrote it; kAttempt also
// marks where each attempt's log section begins and ends.
const char* const kFuncGet = "TManagerUtils::GetAndZipFolderFiles() .";
const char* const kFuncAdd = "TManagerUtils_base::AnyadeFileZip() .";
const char* const kFuncReport = "TManagerUtils::CollectReportDevice() .";
const char* const kAttempt = "TManagerDevices::OnButtonSupportManageSendLogs()";

// The 132-character rule that frames every section of the email body.
DString Line132() {
    return DString(std::string(132, '_').c_str());
}

// Underscores, spaces, the name and spaces, padded with underscores to 132 characters.
// Banner("products", 41, 9, 9) is 41+9+8+9 = 67 characters plus 65 underscores. A longer result is
// neither padded nor cut.
DString Banner(const char* name, int before, int spaces_before, int spaces_after) {
    std::string s(static_cast<size_t>(before), '_');
    s += std::string(static_cast<size_t>(spaces_before), ' ');
    s += name;
    s += std::string(static_cast<size_t>(spaces_after), ' ');
    if (s.size() < 132) s += std::string(132 - s.size(), '_');
    return DString(s.c_str());
}

// A rule, a banner and a rule, each on its own line. The result ends without a newline, so callers
// add one before the section text.
DString SectionHead(const char* name, int before, int spaces_before, int spaces_after) {
    DString s;
    s << "\n" << Line132() << "\n" << Banner(name, before, spaces_before, spaces_after) << "\n" << Line132();
    return s;
}

DString Bit(bool b) {
    return DString(b ? "1" : "0");
}

// Every log line of this file goes through the common log.
void Log(const CDString& text) {
    CustomRegistraComun(text);
}

const char* const kFuncDev = "TManagerUtils_base::CollectFolderFilesDevice() .";

// Removes trailing slashes but keeps a lone root: "a/b//" becomes "a/b", and both "/" and "//"
// become "/". A null path becomes an empty string.
std::string NoFinalSlash(const CDString& path) {
    std::string s = path.c_str() ? path.c_str() : "";
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// Opens folder as a directory without following a link below its trusted root: the volume's root
// (itself the program's own link to the mount point) for a folder on a volume, else the folder's
// parent as it is. Every component below the root is opened with O_NOFOLLOW. -1 with why set.
int OpenFolderNoLinks(const TStringNomFitx& folder, DString& why) {
    std::string f = NoFinalSlash(folder);
    std::string root = NoFinalSlash(folder.Obten_Unidad_Typo());
    // A volume root must be longer than one character and hold a second '/'. The folder must equal
    // that root or lie below it: root "/mnt/card" with folder "/mnt/card/Cfg" gives rest "Cfg".
    bool on_volume = root.size() > 1 && root.find('/', 1) != std::string::npos &&
                     (f == root || f.compare(0, root.size() + 1, root + "/") == 0);
    // Off a volume, the parent is trusted and only the last component is checked: "/home/u/dev"
    // opens "/home/u" and then "dev" with O_NOFOLLOW, and "/x" opens "/". "/" and relative names
    // have no usable parent and fail.
    if (!on_volume) {
        size_t slash = f.rfind('/');
        if (slash == std::string::npos || slash + 1 >= f.size()) {
            why = "not a folder";
            return -1;
        }
        root = slash == 0 ? "/" : f.substr(0, slash);
    }
    // Only the root is opened through links; everything below it goes through openat.
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        why = DString("cannot open ") + root.c_str();
        return -1;
    }
    // When the root is "/", only the leading slash is skipped; otherwise the root and its slash
    // are skipped. A folder equal to its root leaves rest empty, and the root's own descriptor is
    // returned.
    std::string rest = f.size() > root.size() ? f.substr(root == "/" ? 1 : root.size() + 1) : std::string();
    size_t at = 0;
    while (at < rest.size()) {
        size_t end = rest.find('/', at);
        if (end == std::string::npos) end = rest.size();
        std::string part = rest.substr(at, end - at);
        at = end + 1;
        // Doubled slashes give empty parts, and these and "." change nothing.
        if (part.empty() || part == ".") continue;
        // A ".." could climb back above the trusted root, so the whole path is refused.
        if (part == "..") {
            close(fd);
            why = "a '..' in the path";
            return -1;
        }
        // Each step opens relative to the previous descriptor, which is then closed whatever
        // happens. Only one descriptor is ever open, and a link at any component makes the open
        // fail.
        int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        if (next < 0) {
            why = DString("a link or no folder at ") + part.c_str();
            return -1;
        }
        fd = next;
    }
    return fd;
}

// Copies at most `size` bytes from the open descriptor into a new file `to` (mode 0600, never
// through a link). False (and no file left) on any failure.
bool CopyDescriptor(int from, int64_t size, const TStringNomFitx& to) {
    // The old file is removed first so O_EXCL can create a new one. O_EXCL with O_NOFOLLOW then
    // makes a link or file that appears at `to` in between fail the open rather than be written
    // through.
    unlink(to.c_str());
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return false;
    std::vector<char> buffer(64 * 1024);
    bool ok = true;
    // At most `size` bytes are read, even if the file is still growing. With size 100000 and this
    // buffer, the reads ask for 65536 bytes and then 34464.
    for (int64_t left = size; ok && left > 0;) {
        size_t want = static_cast<size_t>(left < static_cast<int64_t>(buffer.size()) ? left : buffer.size());
        ssize_t got = read(from, buffer.data(), want);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break; // the file shrank: what was there is taken
        // Short writes are resumed from where they stopped, and EINTR is retried in both loops.
        for (ssize_t done = 0; ok && done < got;) {
            ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) ok = false;
            else done += w;
        }
        left -= got;
    }
    // A failed close counts as a failed copy, and the partial file is removed.
    if (close(out) != 0) ok = false;
    if (!ok) unlink(to.c_str());
    return ok;
}

// Cancels the monitor it is given once the stop question answers true; asked every 100 ms on a
// thread of its own until the object goes.
class TStopWatcher {
public:
    // The thread starts in the constructor body, after every member, including m_, done_ and
    // target_, has been initialised, so Loop never sees an unset field.
    explicit TStopWatcher(std::function<bool()> stop) : stop_(std::move(stop)) {
        thread_ = std::thread([this] { Loop(); });
    }
    // done_ is set under the lock, and the wait predicate then wakes Loop at once. After the join
    // the watcher never touches a monitor again, so a monitor need only outlive the watcher or be
    // detached with Watch(nullptr).
    ~TStopWatcher() {
        {
            std::lock_guard<std::mutex> g(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    // If the stop has already fired, a monitor attached now is cancelled at once rather than at
    // the next 100 ms tick. Watch(nullptr) detaches a monitor that is about to go out of scope.
    void Watch(TMonitorProc* monitor) {
        std::lock_guard<std::mutex> g(m_);
        target_ = monitor;
        if (fired_ && target_) target_->Cancelar();
    }

private:
    // stop_ and Cancelar run with m_ held, so Watch waits while they run. fired_ latches, and
    // Cancelar is repeated on every tick while a target is set.
    void Loop() {
        std::unique_lock<std::mutex> lk(m_);
        while (!done_) {
            // The stop question is asked on the watcher's own thread, not the caller's.
            if (!fired_ && stop_()) fired_ = true;
            if (fired_ && target_) target_->Cancelar();
            cv_.wait_for(lk, std::chrono::milliseconds(100), [this] { return done_; });
        }
    }
    std::function<bool()> stop_;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    bool fired_ = false;
    TMonitorProc* target_ = nullptr;
};

} // namespace

// source_folder, whose files are collected, comes from the application-data path with "Downloader"
// appended. data_folder, which holds the zip and the report, is a temporary path with a final
// slash. If Set_Path_Temp fails, data_folder stays empty and ZipPath then yields an empty path.
TSupportPackage::TSupportPackage(VectorS<TProduct>* devices, const VectorS<TProduct>* products)
    : devices_(devices), products_(products) {
    TStringNomFitx app = TStringNomFitx::Ret_Path_AppData();
    app.Quita_Final_Slash();
    source_folder = app.npath();
    source_folder << "Downloader";
    // The private temporary folder until the application names its data folder.
    if (data_folder.Set_Path_Temp()) data_folder.Set_Final_Slash();
}

TStringNomFitx TSupportPackage::ZipPath() const {
    // No folder, no file: never the working folder or "/".
    if (data_folder.IsEmpty()) return TStringNomFitx();
    // The copy gets the final slash, so data_folder itself is left as it is.
    TStringNomFitx zip = data_folder;
    zip.Set_Final_Slash();
    return zip << kZipName;
}

// Empty whenever ZipPath is empty; otherwise the zip's path with the "json" extension.
TStringNomFitx TSupportPackage::ReportPath() const {
    TStringNomFitx json = ZipPath();
    if (!json.IsEmpty()) json.Cambia_Ext("json");
    return json;
}

// GetAndZipFolderFiles reads this flag to skip the folders of records with isDevice set;
// CollectReportDevice reads the report flag below to skip their listings.
void TSupportPackage::SetNoSendFilesDevice(bool on) {
    no_send_files_ = on;
    Log(DString("TManagerUtils_base::SetNoSendFilesDevice flag=") + Bit(on));
}

void TSupportPackage::SetNoSendReportsDevice(bool on) {
    no_send_reports_ = on;
    Log(DString("TManagerUtils_base::SetNoSendReportsDevice flag=") + Bit(on));
}

// A host-supplied run_slow decides how the work runs and which monitor it gets. Without one, the
// work runs here, on the calling thread, with a fresh monitor.
bool TSupportPackage::RunSlow(const TWork& work) {
    if (hooks.run_slow) return hooks.run_slow(work);
    TMonitorProc monitor;
    return work(&monitor);
}

// ---------------------------------------------------------------------------------------------
// Sending with fallbacks

bool TSupportPackage::Stopped() {
    // Once a stop is seen it latches: later calls return true without asking again, and the
    // message is logged only once.
    if (stopped_) return true;
    if (hooks.stop ? hooks.stop() : RunStopRequested()) {
        stopped_ = true;
        Log("TManagerDevices::OnButton_Support . stop requested: the support package ends");
    }
    return stopped_;
}

// The attempts are: everything; then no device reports; then device files without reports; then
// neither. A retry is made only when the previous attempt failed and no stop latched. The flags
// keep the last attempt's values afterwards.
void TSupportPackage::OnButton_Support() {
    // Function-wide static: a call made while another call of any TSupportPackage object is
    // running returns at once.
    static bool reentra = false;
    if (reentra) return;
    reentra = true;
    const char* head = "TManagerDevices::OnButton_Support . ";
    Log(DString(head) + "Begin");
    // A stopped run makes no further attempt.
    if (!OnButtonSupportManageSendLogs() && !Stopped()) {
        Log(DString(head) + "error sending logs - 1");
        SetNoSendReportsDevice(true);
        if (!OnButtonSupportManageSendLogs() && !Stopped()) {
            Log(DString(head) + "error sending logs - 2");
            SetNoSendReportsDevice(false);
            SetNoSendFilesDevice(true);
            if (!OnButtonSupportManageSendLogs() && !Stopped()) {
                Log(DString(head) + "error sending logs - 3");
                SetNoSendReportsDevice(true);
                SetNoSendFilesDevice(true);
                // The last attempt; its result is not checked because nothing follows it.
                OnButtonSupportManageSendLogs();
            }
        }
    }
    Log(DString(head) + "End");
    reentra = false;
}

bool TSupportPackage::OnButtonSupportManageSendLogs() {
    CustomRegistraComunHeaderBegin(kAttempt);
    // The previous attempt's error is marked reported and then cleared, so each attempt starts
    // with an empty error.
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
    // "0" stands for the version when no error is recorded.
    info.error_version = last.code == kNoErrorCode ? DString("0") : downloader_version;
    // The text returned here closes the documents section of the email body.
    DString closing = FrameStatistics().ShowInfoUser(info);

    TStringNomFitx zip = ZipPath();
    // names[i] is the entry inside the zip for the file at paths[i].
    VectorS<DString> names(50, 50);
    VectorS<TStringNomFitx> paths(50, 50);
    DString zip_error;
    // A failed zip empties zip, which sends this attempt to the empty-file branch below.
    if (!GetAndZipFolderFiles(source_folder, zip, names, paths, error)) {
        zip_error << "\n"
                  << "Error zipping file=" << zip << "\n";
        zip = TStringNomFitx();
    }
    if (Stopped()) {
        // Nothing goes out of a stopped run; the zip is not kept either.
        TFitxUtils::Delete_File(ZipPath());
        error = "Operation canceled";
        error.Reported();
        Log(DString(kAttempt) + " . stopped . ok=0");
        CustomRegistraComunHeaderEnd(kAttempt);
        return false;
    }

    DString info_line = hooks.info_line ? hooks.info_line() : DString();
    DString conn = hooks.last_conn_error ? hooks.last_conn_error() : DString();
    // No connection error is sent as "0", the same as FillIdentification does.
    if (conn.IsEmpty()) conn = "0";
    DString user, docs, docs_label;
    GetComputerUser(user);
    TStringNomFitx::GetMyDocsPath(docs, docs_label);

    TDatosUploadFile data;
    data.url = GetUrlQuillWeb(38, server_support_com);
    data.file_field_name = "file";
    // The file uploaded is the JSON report; the zip travels inside it as hexadecimal text.
    data.file = ReportPath();
    FillIdentification(data, conn);
    data.subject = DString("OS Downloader Support: ") + downloader_user;
    data.body = BuildBody(zip_error, closing, info_line, user, docs, docs_label);
    data.attachment = zip;

    // The report is written and sent only when the zip path is set and the zip has at least one
    // byte.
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
        bool ok;
        {
            // The upload's monitor is cancelled when the run's stop comes.
            TStopWatcher watcher([this] { return hooks.stop ? hooks.stop() : RunStopRequested(); });
            ok = RunSlow([&data, &watcher, this](TMonitorProc* monitor) {
                // The monitor comes from RunSlow and may be destroyed once the work returns, so it
                // is detached before returning.
                watcher.Watch(monitor);
                bool sent = func_enviarfile_toserver(data, error, monitor);
                watcher.Watch(nullptr);
                return sent;
            });
        }
        // The report holds the whole zip: neither stays once sent.
        TFitxUtils::Delete_File(data.file);
        TFitxUtils::Delete_File(data.attachment);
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
    // Reached when the zip path is empty or the zip has no bytes. The localized sending text is
    // filled in with the zip path and the product name.
    DString msg = "Error empty file. ";
    msg << FillTxt(GetTxt("Txt.MgrDevices.Txt.Sending"), {zip, DString("Quillmap")});
    error = msg;
    if (hooks.add_error) hooks.add_error(error);
    error.Reported();
    Log("TManagerDevices::OnButtonSupportManageSendLogs . End. Error Size zip = 0 . ok=false");
    return false;
}

// err takes the form "_<conn>_<code>": conn "0" with code 5 gives "_0_5". ver is "_" followed by
// the version. app switches to the other label only when the last recorded error code is 73114.
void TSupportPackage::FillIdentification(TDatosUploadFile& data, const DString& conn_error) {
    TLastError last = GetLastErrorRecord();
    data.provider = "Quillmap";
    data.app = last.code == 73114 ? "NoProductLinks._Downloader" : "Downloader";
    data.ver = DString("_") + downloader_version;
    DString conn = conn_error.IsEmpty() ? DString("0") : conn_error;
    data.err = DString("_") + conn + "_";
    data.err << last.code;
}

// The body is laid out in this order: any zip error, the current error, the user and documents
// folder with the info text, every product with its links, and then the full text of each log file
// that can be read.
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
    // Also shown when products_ is null.
    if (n == 0)
        b << "\n"
          << "   -------------   No products   -------------"
          << "\n";
    for (const char* log : {"quillmap.log", "quillmap.OLD"}) {
        TStringNomFitx path = source_folder;
        path << log;
        DString text;
        TStringErr_i err;
        // A log that cannot be read is left out without a trace in the body.
        if (!TFicheroITV::LeeTodoAString(path, text, &err)) continue;
        b << Line132() << "\n"
          << Banner(log, 41, 7, 7) << "\n"
          << Line132() << text << "\n"
          << "\n";
    }
    return b;
}

// The user name is the name of the folder above the documents folder. Failing that it is the last
// name in HOME, whose final slash is removed first so "/home/u/" gives "u". It is left empty if
// neither source gives a name.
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

// Steps, in order: check the zip's folder, remove any earlier zip and report, collect the
// application folder, scan for devices if none are known, collect device folders and then
// listings, add the left-out list, zip, and delete the temporary files. Returns false on a stop or
// a failed zip. Returns true with no zip written when nothing was collected.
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
    // Reset on every attempt, so the caps, the prefixes and the left-out list are counted afresh
    // for each retry.
    temp_copies_.Vacia();
    reports_.Vacia();
    prefixes_.Vacia();
    left_out_.Vacia();
    device_bytes_ = 0;
    TStringNomFitx temp;
    SetTempFolder(temp);
    // The application's own files go in by their own paths, without a prefix and without counting
    // against the device caps, because FitsCaps is applied only to copies.
    CollectFolderFiles(folder, names, paths, false, DString(), err);

    // The scan runs only when a device list exists and is empty; its result is ignored, and the
    // count is read again afterwards.
    if (devices_ && devices_->Numero() == 0 && hooks.scan && !Stopped()) {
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
    // A failure on one device does not stop the others; each device's error stays in its own local
    // e.
    for (int i = 0; i < n && !Stopped(); i++) {
        const TProduct& d = (*devices_)[i];
        if (no_send_files_ && d.isDevice) {
            Log(DString(kFuncGet) + " NoSendFilesDevice activated and is device");
            continue;
        }
        TStringErr_i e;
        CollectFolderFilesDevice(d, display[i], names, paths, e);
    }
    // MTP devices are skipped here, before any listing is attempted.
    for (int i = 0; i < n && !Stopped(); i++) {
        const TProduct& d = (*devices_)[i];
        if (d.isMTP) {
            Log("TManagerUtils::GetAndZipFolderFiles() . device MTP. Files Not Listed because MTP is slow");
            continue;
        }
        TStringErr_i e;
        CollectReportDevice(d, display[i], names, paths, e);
    }

    // Added after both loops, so it lists every file FitsCaps refused in this attempt.
    AddLeftOutList(names, paths);

    bool ok = true;
    if (Stopped()) {
        ok = false;
    } else if (paths.Numero() == 0) {
        Log(DString(kFuncGet) + " No files for zip");
    } else {
        TFitxUtils::Delete_File(zip);
        CustomRegistraSeparator();
        for (int i = 0; i < paths.Numero(); i++)
            Log(DString("files=") + paths[i]);
        CustomRegistraSeparator();
        // Success also requires that the zip file now exists.
        ok = Enzipa(zip, names, paths, nullptr) && TFitxUtils::Verifica_Existencia_Archivo(zip);
        if (ok) chmod(zip.c_str(), 0600); // it carries the user's logs
        if (!ok && err.IsEmpty()) err = DString("Error zipping file=") + zip;
    }
    // The temporary copies and reports go whether or not zipping succeeded; the zip itself stays
    // for the upload.
    DeleteLogs();
    return ok;
}

// Keeps going past a file that fails, and returns false if any file failed.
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

// The device is logged first, and a record without devicePath stops here. The prefix is the name
// of the settings folder, unless that name is generic or empty or the device is MTP or FTP, in
// which case the display name is used. A display suffix such as "_2" is added to the folder name.
// Colons are removed.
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
    // FTP folders are read through their session; local ones through the walk that refuses links.
    if (device.isFTP) return CollectRemoteFolder(folder, unique, names, paths, err);
    return CollectDeviceFolderNoLinks(folder, unique, names, paths, err);
}

// For each listed file: the settings store, files of 4 bytes or fewer by their reported size, and
// exe or dll files are skipped. Then the caps are checked against the reported size, the file is
// downloaded into memory, the caps are checked again against the bytes received, and those bytes
// are written to a temporary copy.
bool TSupportPackage::CollectRemoteFolder(const TStringNomFitx& folder, const DString& prefix,
                                          VectorS<DString>& names, VectorS<TStringNomFitx>& paths,
                                          TStringErr& err) {
    VectorS<TStringNomFitx> files(50, 50);
    TQuillUtils_Files::Files_Carpeta(folder, files, false, false, "*.*");
    TStringNomFitx temp;
    SetTempFolder(temp);
    // One block of the cap and a byte: a file that fills it is larger than it may be, whatever
    // size the device reported (the transfer stops there).
    std::vector<char> buffer;
    bool ok = true;
    // The buffer is allocated on the first download and reused for each file after it.
    for (int i = 0; i < files.Numero() && !Stopped(); i++) {
        const TStringNomFitx& file = files[i];
        DString file_name = file.nom_fitx_ext();
        if (IsSettingsStore(file_name)) {
            Log(DString(kFuncAdd) + " Settings store left out=" + file);
            continue;
        }
        int64_t reported = TFitxUtils::FileSize(file);
        bool exe = file.es_extension("exe") || file.es_extension("dll");
        if (reported <= 4 || exe) {
            DString t = kFuncAdd;
            if (reported <= 4) t << " File empty=" << file;
            if (exe) t << " File exe or dll=" << file;
            Log(t);
            continue;
        }
        DString entry = prefix;
        if (!entry.IsEmpty() && entry.Ultimo_Caracter() != '/') entry << "/";
        entry << file_name;
        if (!FitsCaps(entry, reported)) continue;
        device_bytes_ -= reported; // booked again below with the bytes really read

        TStringNomFitx remote;
        // Without a session, or with no '/' in the remote path, nothing is read and the file
        // counts as failed.
        std::shared_ptr<TITVSesionFTP> session = TFicheroITV_FTP::SmellFTPPath_ITV(file, remote);
        std::string r = remote.c_str() ? remote.c_str() : "";
        size_t slash = r.rfind('/');
        TStringErr_i e;
        int64_t got = 0;
        bool read = false;
        if (session && slash != std::string::npos) {
            if (buffer.empty()) buffer.resize(static_cast<size_t>(max_device_file) + 1);
            // The session changes into the file's folder and then downloads it by its bare name.
            std::string where = slash == 0 ? std::string("/") : r.substr(0, slash);
            TMonitorProc monitor;
            // A watcher per file cancels that download's monitor when a stop comes.
            TStopWatcher watcher([this] { return hooks.stop ? hooks.stop() : RunStopRequested(); });
            watcher.Watch(&monitor);
            read = session->ChangeDir(where.c_str(), e, true) &&
                   session->Descarga_Archivo_Mem(r.substr(slash + 1).c_str(), buffer.data(),
                                                 static_cast<int64_t>(buffer.size()), 0, e, &monitor, &got);
            watcher.Watch(nullptr);
        }
        if (!read) {
            Log(DString(kFuncDev) + " Copy failed=" + file + " . " + e);
            if (err.IsEmpty()) err = DString("Error copying file=") + file;
            ok = false;
            continue;
        }
        // Checked against the bytes really received. Reported 1000 and received 1200: the 1000
        // booked above is removed, and 1200 is booked here if it fits.
        if (!FitsCaps(entry, got)) continue;
        TStringNomFitx copy = temp;
        // "dev<seq>_<name>": the sequence runs across the whole object, so same-named files of two
        // devices never meet in the temporary folder.
        copy << "dev" << ++copy_seq_ << "_" << file_name;
        unlink(copy.c_str());
        int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        bool written = out >= 0;
        for (int64_t done = 0; written && done < got;) {
            ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) written = false;
            else done += w;
        }
        if (out >= 0 && close(out) != 0) written = false;
        if (!written) {
            unlink(copy.c_str());
            // The received bytes are no longer booked, since this file will not be sent.
            device_bytes_ -= got;
            Log(DString(kFuncDev) + " Copy failed=" + file);
            if (err.IsEmpty()) err = DString("Error copying file=") + file;
            ok = false;
            continue;
        }
        temp_copies_.Anyade(copy);
        paths.Anyade(copy);
        names.Anyade(entry);
    }
    return ok;
}

// The folder is opened without links, its names are read, and each entry is then checked and
// opened relative to the folder's descriptor. Only regular files that pass both the lstat-style
// check and a fresh check of the opened descriptor are copied, so an entry swapped between the two
// checks is caught.
bool TSupportPackage::CollectDeviceFolderNoLinks(const TStringNomFitx& folder, const DString& prefix,
                                                 VectorS<DString>& names, VectorS<TStringNomFitx>& paths,
                                                 TStringErr& err) {
    DString why;
    int dir_fd = OpenFolderNoLinks(folder, why);
    if (dir_fd < 0) {
        Log(DString(kFuncDev) + " Folder not taken=" + folder + " . " + why);
        return false;
    }
    // closedir closes the descriptor it was given, so listing uses a duplicate and dir_fd stays
    // open for the openat calls.
    int list_fd = dup(dir_fd);
    DIR* dir = list_fd >= 0 ? fdopendir(list_fd) : nullptr;
    if (!dir) {
        if (list_fd >= 0) close(list_fd);
        close(dir_fd);
        Log(DString(kFuncDev) + " Folder not listed=" + folder);
        return false;
    }
    // All names are read first, and the listing is closed before any copying starts.
    std::vector<std::string> entries;
    while (dirent* e = readdir(dir))
        entries.push_back(e->d_name);
    closedir(dir);

    TStringNomFitx temp;
    SetTempFolder(temp);
    bool ok = true;
    for (const std::string& name : entries) {
        if (name == "." || name == ".." || name[0] == '.') continue; // hidden files are not listed either
        TStringNomFitx shown = folder;
        shown << name.c_str();
        DString file_name = name.c_str();
        if (IsSettingsStore(file_name)) {
            Log(DString(kFuncAdd) + " Settings store left out=" + shown);
            continue;
        }
        struct stat st;
        if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) continue;
        if (!S_ISREG(st.st_mode)) {
            // A link (or a device node, a pipe): what it leads to is not the device's.
            Log(DString(kFuncDev) + " Not a regular file, left out=" + shown);
            continue;
        }
        bool exe = shown.es_extension("exe") || shown.es_extension("dll");
        if (st.st_size <= 4 || exe) {
            DString t = kFuncAdd;
            if (st.st_size <= 4) t << " File empty=" << shown;
            if (exe) t << " File exe or dll=" << shown;
            Log(t);
            continue;
        }
        // O_NONBLOCK keeps a pipe swapped in at this name from blocking the open, and O_NOCTTY
        // stops a terminal from becoming the controlling one.
        int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat now;
        if (fd < 0 || fstat(fd, &now) != 0 || !S_ISREG(now.st_mode)) {
            if (fd >= 0) close(fd);
            Log(DString(kFuncDev) + " Not a regular file, left out=" + shown);
            continue;
        }
        DString entry = prefix;
        if (!entry.IsEmpty() && entry.Ultimo_Caracter() != '/') entry << "/";
        entry << file_name;
        // The caps use the size of the file actually opened, and the copy below stops at that
        // size.
        if (!FitsCaps(entry, now.st_size)) {
            close(fd);
            continue;
        }
        TStringNomFitx copy = temp;
        copy << "dev" << ++copy_seq_ << "_" << file_name;
        bool copied = CopyDescriptor(fd, now.st_size, copy);
        close(fd);
        if (!copied) {
            Log(DString(kFuncDev) + " Copy failed=" + shown);
            if (err.IsEmpty()) err = DString("Error copying file=") + shown;
            ok = false;
            continue;
        }
        temp_copies_.Anyade(copy);
        paths.Anyade(copy);
        names.Anyade(entry);
    }
    close(dir_fd);
    return ok;
}

// The per-file cap is checked first, then the package total. An accepted size is booked into
// device_bytes_. With a total cap of 10 and 9 already booked, a file of 2 is refused, while a
// later file of 1 still fits.
bool TSupportPackage::FitsCaps(const DString& entry, int64_t size) {
    const char* reason = nullptr;
    if (size > max_device_file)
        reason = "larger than the cap per file";
    else if (device_bytes_ + size > max_device_total)
        reason = "over the cap of the package";
    if (!reason) {
        device_bytes_ += size;
        return true;
    }
    DString line;
    line << entry << "\t" << static_cast<long long>(size) << " bytes\t" << reason;
    left_out_.Anyade(line);
    Log(DString(kFuncDev) + " Left out=" + line);
    return false;
}

// One CRLF-terminated line per refused file, written to the temporary folder and zipped as
// Devices_Reports/Files_Left_Out.log. It is recorded in reports_ so DeleteLogs removes it. Nothing
// is added when the list is empty, no temporary folder is available or the write fails.
void TSupportPackage::AddLeftOutList(VectorS<DString>& names, VectorS<TStringNomFitx>& paths) {
    if (left_out_.Numero() == 0) return;
    TStringNomFitx temp;
    if (!SetTempFolder(temp)) return;
    TStringNomFitx list = temp;
    list << kLeftOutName;
    DString text = "Device files not sent (name, size, reason):\r\n";
    for (int i = 0; i < left_out_.Numero(); i++)
        text << left_out_[i] << "\r\n";
    TStringErr_i e;
    if (!TFicheroITV::GuardaTodoAString(list, text, &e)) return;
    reports_.Anyade(list);
    paths.Anyade(list);
    DString entry = "Devices_Reports/";
    entry << kLeftOutName;
    names.Anyade(entry);
}

// Skipping by flag and skipping MTP devices both return true; a record without pathList returns
// false. The report is named after the trimmed display name and the current time, and is recorded
// in reports_ before it is written, so DeleteLogs removes even a partial one. It is then added
// under Devices_Reports, where AnyadeFileZip's existence and size checks handle a failed listing.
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
    TDataTreeLimits limits = listing_limits;
    // The listing can end early once a stop latches.
    limits.stop = [this] { return Stopped(); };
    bool listed = TQuillUtils::Create_Device_DataTree_Log(
        device.pathList, temp, file_name, &monitor, listing_error, device.isFTP, "Directory of ", "Files",
        "bytes", "Total number of files in the list:", "Unit", "free", "dirs", limits);
    if (!listed) Log(DString("Error Create_Device_DataTree_Log. Device=") + name);
    bool added = AnyadeFileZip(report, names, paths, false, "Devices_Reports", err);
    return listed && added;
}

// Files that are skipped return true: the settings store, anything that is not a regular file,
// missing files, files of 4 bytes or fewer, and exe or dll files. With copy set, the file must fit
// the caps and is copied to the temporary folder under its bare name; otherwise its own path is
// used. The zip entry is "<prefix>/<name>", or just the name when there is no prefix.
bool TSupportPackage::AnyadeFileZip(const TStringNomFitx& file, VectorS<DString>& names,
                                    VectorS<TStringNomFitx>& paths, bool copy, const DString& prefix,
                                    TStringErr& err) {
    // The settings store holds the WiFi password: neither it nor a temporary of it leaves the computer.
    if (IsSettingsStore(file.nom_fitx_ext())) {
        Log(DString(kFuncAdd) + " Settings store left out=" + file);
        return true;
    }
    // A link is never taken: what it leads to is not the folder's own.
    struct stat link_st;
    // Files for which IsConnectableDevice holds skip this check, and a failed lstat falls through
    // to the existence check below.
    if (!TFitxUtils::IsConnectableDevice(file) && lstat(file.c_str(), &link_st) == 0 &&
        !S_ISREG(link_st.st_mode)) {
        Log(DString(kFuncAdd) + " Not a regular file, left out=" + file);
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
        DString capped = prefix;
        if (!capped.IsEmpty() && capped.Ultimo_Caracter() != '/') capped << "/";
        capped << file.nom_fitx_ext();
        if (!FitsCaps(capped, size)) return true;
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

// Builds "<name>_<year><month><day>_<hour><minute>_report.log" with colons removed from the whole
// result. The minute is not zero-padded: hour 9 and minute 5 give "_095".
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

// Removes the files in the temporary folder that match the pattern; nothing happens when no
// temporary folder is available.
void TSupportPackage::DeleteTempFilesUsingTemplate(const char* pattern) {
    TStringNomFitx temp;
    if (!SetTempFolder(temp)) return;
    TStringNomFitx path = temp;
    path << pattern;
    TQuillUtils::Delete_Files_WildCards(path);
    Log(DString("TManagerUtils_base::DeleteTempFilesUsingTemplate() . logFiles=") + path);
}

// The list itself is kept here; GetAndZipFolderFiles empties it at the start of the next attempt.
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

// Removes the log files matching these patterns in the temporary folder, then every report
// recorded in reports_, then the temporary copies.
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
    // The zip goes in as hexadecimal text, streamed from the zip in blocks: the document is built
    // with a marker in its place and written around it, so no copy of the zip is held in memory.
    TFicheroITV zip;
    if (!zip.Abre(data.attachment, FITX_LEE | FITX_BINARIO, &err)) return false;
    int64_t size = zip.FileSize64();
    // The marker holds the place of the zip's hexadecimal text while the JSON is printed; its
    // first quoted occurrence is where the output is split.
    static const char kMarker[] = "@@zip-hex-marker-5f1c@@";

    // The layout is
    // {"EMail":{"To":{app,ver,err},"subject","body","provider","attachments":[{"zip_namefile","zip_file"}]}}.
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
    att->AddStringToObject("zip_file", kMarker);
    attachments->AddItemToArray(att);
    email->AddItemToObject("attachments", attachments);
    root->AddItemToObject("EMail", email);
    DString text;
    if (!root->PrintUnformatted(text)) {
        zip.Cierra();
        err = "Error building report";
        return false;
    }
    // The JSON tree is freed once printed, before the large write begins.
    root.reset();
    std::string quoted = std::string("\"") + kMarker + "\"";
    std::string all = text.c_str();
    size_t at = all.find(quoted);
    if (at == std::string::npos) {
        zip.Cierra();
        err = "Error building report";
        return false;
    }

    TFicheroITV out;
    if (!out.Abre(data.file, FITX_ESCRIBE | FITX_TEXTO | FITX_TEMPORAL, &err)) {
        zip.Cierra();
        return false;
    }
    // Written up to and including the marker's opening quote, at index at.
    bool ok = out.PonTokenBin(all.data(), static_cast<int64_t>(at + 1));
    static const char kHex[] = "0123456789ABCDEF";
    const int64_t kBlock = 256 * 1024;
    std::vector<char> bytes(static_cast<size_t>(kBlock));
    std::vector<char> hex(static_cast<size_t>(kBlock) * 2);
    // A negative size counts as zero, and the loop stops at the first failed read or write.
    for (int64_t left = size > 0 ? size : 0; ok && left > 0;) {
        int64_t want = left < kBlock ? left : kBlock;
        int64_t got = 0;
        // The size is known from the open, so a short read counts as a failure.
        if (!zip.LeeTokenBin(bytes.data(), want, nullptr, 0, &got) || got != want) {
            ok = false;
            err = DString("Error reading file=") + data.attachment;
            break;
        }
        for (int64_t k = 0; k < got; k++) {
            unsigned char c = static_cast<unsigned char>(bytes[static_cast<size_t>(k)]);
            // Uppercase, high half first: byte 200 becomes "C8", so the text is exactly twice the
            // zip's size.
            hex[static_cast<size_t>(2 * k)] = kHex[c >> 4];
            hex[static_cast<size_t>(2 * k + 1)] = kHex[c & 15];
        }
        ok = out.PonTokenBin(hex.data(), 2 * got);
        left -= got;
    }
    zip.Cierra();
    // The tail resumes at the marker's closing quote, at index at + quoted.size() - 1, and runs to
    // the end of the text.
    if (ok) ok = out.PonTokenBin(all.data() + at + quoted.size() - 1,
                                 static_cast<int64_t>(all.size() - (at + quoted.size() - 1)));
    if (!ok) {
        out.CierraEx(false, nullptr);
        if (err.IsEmpty()) err = DString("Error writing report file=") + data.file;
        return false;
    }
    if (!out.CierraEx(true, &err)) return false;
    // The report holds the user's logs, so only the owner may read it.
    chmod(data.file.c_str(), 0600);
    return true;
}

// Uploads data.file with its fields. Success needs both the transfer and a 2xx status. On failure,
// err gets the localized message plus the local detail, and ManageError records it. The URL is
// logged through Url_Para_Log, followed by the sizes of the report and the zip, both of which
// still exist at this point.
bool func_enviarfile_toserver(TDatosUploadFile& data, TStringErr& err, TMonitorProc* monitor) {
    TInternetITV net;
    TStringErr_i local;
    bool ok = net.Sube_Fichero_HTTP(data.url, data.file, data.fields, data.file_field_name, data.answer,
                                    local, monitor);
    long status = net.Last_Http_Status();
    // A 302 after a completed transfer still fails, as "HTTP error 302".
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
