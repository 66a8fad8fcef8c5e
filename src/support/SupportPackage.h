// The support package: when the devices window ends on an error, one JSON report (the error, the
// user's folders, the products, the last two logs and, as hexadecimal text, a zip of the shared
// data folder's files, each device's settings files and a folder listing of each device) is
// uploaded as a multipart form to the support service. Failed uploads are tried again with less
// device content (no listings, then no device files, then neither).
//
// The settings store (which holds the WiFi password) and its temporaries never go into the zip. A
// device's files are taken only when they are regular files really on the device (never through a
// link, at any level below the volume's root), read into temporary copies up to a cap per file and
// per package; what is left out is listed by name and size. Device listings are bounded (depth,
// entries, time). The run's stop (hooks.stop) ends the package between steps, the listing between
// folders and the upload at its next check; a stopped run sends nothing and tries no fallback.
// The zip and the report (mode 0600, in data_folder: the application gives the communication
// object's private data folder) are deleted once their upload has ended, whatever its outcome.
// Everything runs on the calling (window) thread except the upload and the device scan, which go
// through the run_slow seam (the window runs them on a worker while it waits; by default a plain
// call); a small watcher thread passes the run's stop to the upload. One object per window; not
// thread-safe.
#pragma once

#include "devices/DeviceFiles.h"
#include "foundation/DString.h"
#include "foundation/NomFitx.h"
#include "foundation/StringErr.h"
#include "foundation/Temps.h"
#include "foundation/Vectors.h"
#include "protocol/Product.h"

#include <functional>

class TMonitorProc;

// The upload record: the form upload of the JSON report and the report's fields.
struct TDatosUploadFile {
    DString url;             // the support service (entry 38)
    DString fields;          // form fields before the file (empty)
    DString file_field_name; // "file"
    TStringNomFitx file;     // the JSON report
    DString provider;
    DString app;
    DString ver;
    DString err;
    DString subject;
    DString body;
    TStringNomFitx attachment; // the zip
    DString answer;            // the server's answer
};

// The work function of the upload: the JSON report as a multipart form through a fresh transfer
// object. A transport failure or an answer outside 2xx ("HTTP error N") fails; then err holds the
// "Txt.MgrDevices.Err.UploadFileServer" message and 73123 is recorded. Any thread.
bool func_enviarfile_toserver(TDatosUploadFile& data, TStringErr& err, TMonitorProc* monitor);

class TSupportPackage {
public:
    using TWork = std::function<bool(TMonitorProc*)>;
    // What the package needs from the window and the session; the application wires them.
    struct THooks {
        std::function<DString()> info_line;            // the window's upper information line
        std::function<DString()> message_text;         // the window's message text
        std::function<void(const DString&)> add_error; // appends a line to the message text
        std::function<bool(VectorS<TProduct>&)> scan;  // scans and builds device records
        std::function<bool(const TWork&)> run_slow;    // runs work off the window thread
        std::function<DString()> last_conn_error;      // the last connection error text
        std::function<bool()> stop;                    // the run's stop (empty: RunStopRequested)
    };

    // devices: the device records (may be filled by the scan); products: the session's list.
    // Neither is owned; both must outlive this object (null means none).
    TSupportPackage(VectorS<TProduct>* devices, const VectorS<TProduct>* products);

    // The whole sending with its fallbacks (re-entry is ignored).
    void OnButton_Support();
    // One attempt; true when the package was uploaded.
    bool OnButtonSupportManageSendLogs();

    bool GetAndZipFolderFiles(const TStringNomFitx& folder, const TStringNomFitx& zip,
                              VectorS<DString>& names, VectorS<TStringNomFitx>& paths, TStringErr& err);
    bool CollectFolderFiles(const TStringNomFitx& folder, VectorS<DString>& names,
                            VectorS<TStringNomFitx>& paths, bool copy, const DString& prefix,
                            TStringErr& err);
    // display_name: the record's name, with "_2", "_3"... for later records of a repeated name.
    bool CollectFolderFilesDevice(const TProduct& device, const DString& display_name,
                                  VectorS<DString>& names, VectorS<TStringNomFitx>& paths, TStringErr& err);
    bool CollectReportDevice(const TProduct& device, const DString& display_name, VectorS<DString>& names,
                             VectorS<TStringNomFitx>& paths, TStringErr& err);
    bool AnyadeFileZip(const TStringNomFitx& file, VectorS<DString>& names, VectorS<TStringNomFitx>& paths,
                       bool copy, const DString& prefix, TStringErr& err);
    // name + "_" + yyyymmdd + "_" + hh + minute without leading zero + "_report.log", ':' removed.
    static void GetReportFileName(DString& out, const CDString& device_name, const TTemps& local_now);
    static void GetReportFileName(DString& out, const CDString& device_name);
    void DeleteLogs();
    void DeleteTempFiles();
    void DeleteTempFilesUsingTemplate(const char* pattern);
    bool SetTempFolder(TStringNomFitx& out);
    bool Guarda_JSON_REPORT(const TDatosUploadFile& data, TStringErr& err);
    // The body of the report (step texts given): error, folders, products, the two logs.
    DString BuildBody(const DString& zip_error, const DString& info_closing, const DString& info_line,
                      const DString& user, const DString& docs, const DString& docs_label) const;
    // Fills the identification fields of the record from the last-error record.
    static void FillIdentification(TDatosUploadFile& data, const DString& conn_error);
    static void GetComputerUser(DString& out);

    // The support site's page the window's links open, in the interface language
    // (SupportSiteUrlFor of the configured base).
    static DString GetSupportUrl();

    void SetNoSendFilesDevice(bool on);
    void SetNoSendReportsDevice(bool on);
    bool NoSendFilesDevice() const { return no_send_files_; }
    bool NoSendReportsDevice() const { return no_send_reports_; }

    // Paths, replaceable before use (tests): the folder whose files are collected ("Downloader"
    // beside the application's data folder), the folder of the zip and JSON report, and the
    // temporary folder of reports and copies.
    TStringNomFitx source_folder;
    TStringNomFitx data_folder; // with a final '/'; the private temporary folder by default
    TStringNomFitx temp_folder; // with a final '/'; empty until SetTempFolder
    THooks hooks;
    TStringErr error; // the current attempt's error

    // Caps on what device files may add: per file and for the whole package (bytes).
    int64_t max_device_file = 4 * 1024 * 1024;
    int64_t max_device_total = 16 * 1024 * 1024;
    // Bounds of every device listing (its stop is the package's own).
    TDataTreeLimits listing_limits;

    // The run's stop was asked (remembered once seen).
    bool Stopped();

    TStringNomFitx ZipPath() const;
    TStringNomFitx ReportPath() const;

    static const char* const kSettingsStoreName; // "Downloader-CustomInfo.plist"
    // The settings store or one of its temporaries ("Downloader-CustomInfo.plist.XXXXXX").
    static bool IsSettingsStore(const DString& file_name);
    static const char* const kLeftOutName; // "Files_Left_Out.log", in "Devices_Reports/"

private:
    bool RunSlow(const TWork& work);
    // The local device folder's regular files, read without following links (see above).
    bool CollectDeviceFolderNoLinks(const TStringNomFitx& folder, const DString& prefix, VectorS<DString>& names,
                                    VectorS<TStringNomFitx>& paths, TStringErr& err);
    // The files of a folder on the WiFi device, each read only up to the cap per file.
    bool CollectRemoteFolder(const TStringNomFitx& folder, const DString& prefix, VectorS<DString>& names,
                             VectorS<TStringNomFitx>& paths, TStringErr& err);
    // True when size fits both caps (and books it); else the file is listed as left out.
    bool FitsCaps(const DString& entry, int64_t size);
    void AddLeftOutList(VectorS<DString>& names, VectorS<TStringNomFitx>& paths);

    VectorS<TProduct>* devices_;
    const VectorS<TProduct>* products_;
    bool no_send_files_ = false;
    bool no_send_reports_ = false;
    VectorS<TStringNomFitx> temp_copies_{50, 50};
    VectorS<TStringNomFitx> reports_{10, 10};
    VectorS<DString> prefixes_{10, 10};
    VectorS<DString> left_out_{10, 10}; // "name<TAB>size bytes<TAB>reason" of device files not taken
    int64_t device_bytes_ = 0;           // device file bytes taken in this collection
    int copy_seq_ = 0;                   // numbers the temporary copies
    bool stopped_ = false;
};
