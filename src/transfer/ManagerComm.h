// The server session: TManagerComm asks the maker's web service for the login check and the list
// of products to install (one enciphered "par=" request each, fetched over HTTPS with three tries),
// and TServerSession keeps what the rest of the program works on (session id, token, user, product
// list), with the product request's one retry after 7 s.
//
// Requests block the calling thread. Two requests must not run at once on one TManagerComm (they
// share the last connection error). Every wait goes through Sleep (foundation/Threads.h), so tests
// install a fake clock. Failures fill the caller's TStringErr with the catalogue text the user
// reads and record their code in the last-error record.
#pragma once

#include "foundation/DString.h"
#include "foundation/NomFitx.h"
#include "foundation/StringErr.h"
#include "foundation/Vectors.h"
#include "protocol/Product.h"

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class CJSON;
class TMonitorProc;
struct TIntegrityFile;
class TInstallDevice;
struct TCopyInfoDevices;

// Set by the window when the user cancels; the installation and the downloads poll it.
extern std::atomic<bool> end_app;

// One field of a report: key and value as text.
using TReportField = std::pair<DString, DString>;
// One download as the manager hands it to whoever sends statistics.
struct TDownloadRecord {
    DString url;          // with the anti-cache suffix
    TStringNomFitx local; // the local file
    DString installPath;  // the link's "Path"
    int64_t size = 0;     // expected size (0: unknown)
    DString md5;          // expected MD5 (empty: unknown)
};

class TManagerComm {
public:
    // Makes sure a folder exists (creating it when missing); true when it can be used.
    using TCheckFolderFn = std::function<bool(const TStringNomFitx& folder)>;

    // The download folder: `folder`, or the environment folder "qiwdata" when empty. When it
    // cannot be had, "Downloader/qiwdata" at the root of the same volume (the user's home for a
    // local folder) is tried; when that fails too the first folder stays and NoTempFolder() is
    // set. check: null for the default (create, three tries 300/400 ms apart).
    explicit TManagerComm(const TStringNomFitx& folder = TStringNomFitx(), TCheckFolderFn check = nullptr);
    virtual ~TManagerComm();
    TManagerComm(const TManagerComm&) = delete;
    TManagerComm& operator=(const TManagerComm&) = delete;

    // Hands "Txt.MgrComm.Transferred1" and "Txt.MgrComm.Transferred2" to the transfer layer as its
    // progress formats.
    void SetIdiomaMsgs();

    // The request URL of a query for server_www_com (see protocol/ServerProtocol.h); info may be
    // null (this computer's identifier). False when it could not be built.
    bool GetURLParams(const DString& query, DString& url, const TURLParamsInfo* info = nullptr);
    // Fetches data.url into data.resp: up to three attempts with 1000 ms after each failed one. With
    // decipher, the answer is deciphered and an error answer (CheckErrorResp) fails the attempt,
    // except "ERROR 2526", which is final: the loop ends at once and reports success with that
    // message in err. A failed call leaves the message in data.resp when the answer was empty.
    bool FuncDownloadData(TManagerCommData& data, TStringErr& err, TMonitorProc* monitor,
                          bool decipher = true);
    // True when the answer is an error answer; its error text goes to error.
    static bool CheckErrorResp(const DString& resp, DString& error);

    // "func=LOGINCHECK". On success token and session id are the service's.
    bool Server_Login_Check(const DString& user, const DString& password, DString& token, DString& session_id,
                            const DString& second, TStringErr& err, TMonitorProc* monitor);
    // "func=PRODUCTSTOINSTALL". list is emptied first; an answer without "Products" succeeds with
    // an empty list.
    bool Server_User_Products(const DString& session_id, const DString& token, TUserInfo& user,
                              VectorS<TProduct>& list, const DString& second, TStringErr& err,
                              TMonitorProc* monitor);
    // Appends the products of a "Products" array that the rules keep (protocol/Product.h); sets
    // HasUpdateableFiles when a kept file carries a year version. Always true.
    bool GetProductList(VectorS<TProduct>& list, const CJSON* products);
    // True when name was not seen yet (and records it).
    static bool FileDescargarManageLista(const DString& name, VectorS<DString>& seen);
    // Marks the link updateable (and this session) when file carries a year version.
    bool CheckUpdateableFile(TProductLink& link, const DString& file);
    static bool IsUpdateableFile(const DString& file);
    static bool GetInfoUpdateableFile(const DString& file, DString& suffix, DString& base,
                                      DString& base_no_hd);

    // The copy of one file onto an install target, done by the install layer, which registers its
    // body at start-up (install/InstallCopy.h). Without one: false with a text, nothing copied.
    using TCopyBlockFn = bool (*)(TManagerComm* comm, const TStringNomFitx& source,
                                  const TStringNomFitx& destination, TStringErr& err, bool overwrite,
                                  TMonitorProc* monitor, bool with_temporary);
    static void SetCopyBlockHandler(TCopyBlockFn fn);
    bool CopyBlock(const TStringNomFitx& source, const TStringNomFitx& destination, TStringErr& err,
                   bool overwrite, TMonitorProc* monitor, bool with_temporary);

    // The window sends a support report on error while set; cleared when a target lacks room or a
    // product's files cannot all be brought in.
    std::atomic<bool> auto_report_flag{true};

    // ---- The installation (install/InstallProduct*.cpp); worker thread unless stated ----
    // Installs one product on every target: room, download, copy pass and one retry pass. err ends
    // as the collected text of the failed targets. True when every target got every file.
    bool InstallProduct(VectorS<TInstallDevice>& targets, TProduct& product, TStringErr& err,
                        TMonitorProc* monitor);
    // The folder of the target where the link goes (with a final '/'); false with the BadPath
    // text in error (and 73115) for an install path without a known prefix or an unsafe one.
    bool GetinstallPath(const TInstallDevice& target, const TProductLink& link, TStringNomFitx& folder,
                        DString& error);
    // 1 maps, 2 data, 3 speed cameras, 0 none.
    static int GetInstallType(const TProductLink& link);
    // The product's staging folder: download folder + "prodId" + id + '/'.
    TStringNomFitx GetProductPath(const TProduct& product) const;
    // The archive cache's copy of a link's archive: the download folder + the archive's own name
    // (a "File" with sub-folders is cached under its last component).
    TStringNomFitx RepositoryZips(const TProductLink& link) const;
    // Where a link's archive is unpacked: the folder of its copy in the product's folder, plus the
    // real-time map folder of its install path.
    TStringNomFitx StagingFolder(const TProduct& product, const TProductLink& link) const;
    // Every member of the archive is present in folder with its size. An archive that does not
    // verify is deleted when delete_bad.
    bool CheckPackedFilesInstalled(const TStringNomFitx& archive, const TIntegrityFile& integrity,
                                   const TStringNomFitx& folder, TProductLink& link, bool delete_bad = true);
    // Every member of the archive is present in folder (files verified against their size).
    bool CheckFicherosLista(const TStringNomFitx& archive, const TStringNomFitx& folder,
                            VectorS<DString>& list, TStringErr& err, TMonitorProc* monitor);
    // Deletes other year versions of the destination's file below its folder; the destination
    // moves into the folder of the version it replaces.
    void ManageOldVersionFile(TProductLink& link, TStringNomFitx& destination);
    // Adds a failed copy to a target's retry list once.
    void AddFilesErrorToRetry(TCopyInfoDevices& list, const TStringNomFitx& source,
                              const TStringNomFitx& destination, int64_t size, const char* label,
                              const DString& md5 = DString());
    // The "DeviceInstall" event of one target (and its log block).
    void WriteStatusInformation(bool ok, int index, const VectorS<TInstallDevice>& targets,
                                const TProduct& product);
    // Deletes the obsolete overview files from every target's maps folder.
    void DeleteObsoleteOverviewFiles(const VectorS<TInstallDevice>& targets);
    // Preparation (any thread that builds the targets; no lock): clears the download and overwrite
    // flags of links installed everywhere, marks their products installed (the window then asks
    // whether to install them again) and adds the size of optional files still missing.
    void CheckDownloadFilesDevices(const VectorS<TInstallDevice>& targets, VectorS<TProduct>& products,
                                   int64_t& total);
    // Bytes of the product's links that will be written and are missing on the target.
    int64_t InstallSizeRequiredBytes(const TInstallDevice& target, const TProduct& product);
    int64_t InstallSizeRequiredBytes(const TInstallDevice& target, const VectorS<TProduct>& products);
    // Whether the installation will write the link (forced, or overwrite and not an unwanted optional).
    bool InstallWritesLink(const TProductLink& link) const;

    // The lock check made before writing a file: nothing can hold a file locked on this platform,
    // so the answer is always "not locked" (true); a WiFi device's name is logged as unchecked.
    static bool CheckingIsFileLocked(const TStringNomFitx& name, int action, TStringErr& err);

    // Verification of product files (ManagerComm_Integrity.cpp); any thread (the verdicts and
    // digests kept for the run are guarded by one lock).
    // True when the folder's last component contains "_RTMAP" (name gets that component).
    static bool IsRtMap(const TStringNomFitx& folder, DString& name);
    // Whether the file at name is the announced one: a file missing from a real-time map folder is
    // looked for in its subfolders; an archive must read through and list at least one member; then
    // an MD5 known for the file (made while it was downloaded) against an announced md5, at every
    // level; otherwise the integrity check under integrity_type, with a second look at size and MD5
    // when it fails. A computed MD5 that differs from the announced one always refuses the file.
    // Never deletes or renames; logs why a file is refused.
    // A local file keeps its verdict for the run while its identity, size and times stay, for the
    // same expected size, md5 and level: an archive is not read again at every step.
    static bool Verifica_Archivo(const TStringNomFitx& name, const TIntegrityFile& expected);
    // Forgets the verdicts and the known MD5s of the run.
    static void Verifica_Archivo_Olvida();
    // Keeps md5 (32 hex digits) as the digest of the local file as it is now (its identity, size
    // and times): later checks of the unchanged file use it instead of reading the file.
    static void Recuerda_Md5(const TStringNomFitx& name, const DString& md5);
    // The digest kept for the unchanged file; false when none is known.
    static bool Md5_Conocido(const TStringNomFitx& name, DString& md5);

    // ---- Product files (defined in the install layer, install/DownloadManager.cpp) ----
    // Brings in every file of the product into the download folder (resume, three tries, integrity
    // check, archive cache). err keeps the user-facing text of the last failure. Worker thread.
    bool DownloadFiles(TProduct& product, TStringErr& err, TMonitorProc* monitor);
    // One attempt for one file: transfer (resuming from its ".part") and integrity check.
    // complete_md5 (may be null) receives the MD5 of a transfer that came in whole (empty when the
    // transfer failed or no digest was made), whatever the check said.
    bool FuncDownloadFile(const TDownloadRecord& record, TStringErr& err, TMonitorProc* monitor,
                          DString* complete_md5 = nullptr);
    // Unpacks an archive into its own folder (plus the real-time map folder of installPath);
    // link may be null. Worker thread.
    bool UnCompressFile(const DString& installPath, const TStringNomFitx& archive,
                        const TIntegrityFile& integrity, TStringErr& err, TMonitorProc* monitor,
                        const TProductLink* link);
    // Deletes the staging folder's copies of the archive's members before unpacking (names cleaned
    // with Limpia_Nombre_Entrada first; an unsafe name fails and nothing is deleted).
    bool CleanFicherosLista(const TStringNomFitx& archive, const TStringNomFitx& folder, TStringErr& err);

    // Where DownloadFiles reports a finished download: the event name ("ProductDownload") and its
    // fields in order ("result", "product", "link", "seconds", "tries", "version", "text"). Called
    // on the worker thread. Empty: the statistics holder (FrameStatistics) gets the event when
    // statistics are in use, and its trace block always goes to the log.
    using TReportFn = std::function<void(const DString& event, const std::vector<TReportField>& fields)>;
    TReportFn report_fn;

    const TStringNomFitx& TempDataPath() const { return temp_data_path_; } // with a final '/'
    bool NoTempFolder() const { return no_temp_folder_; }
    bool HasUpdateableFiles() const { return has_updateable_; }
    // The transfer layer's detail of the last failed fetch.
    const DString& LastConnError() const { return last_conn_error_; }

    // Options read by the installation.
    bool install_optional = true;
    bool install_option2 = false;
    // Set once a file with the extension "imp" has been downloaded in this run.
    bool imp_done = false;
    TStringNomFitx imp_file; // the ".imp" downloaded in this run (its local file)
    // Name of the device being installed to (for error records); set by the installation.
    DString current_install_device;
    // Set while a product is being installed (read by the window's close guard on the main thread).
    std::atomic<bool> work_in_progress{false};
    // Some product of the install list has an optional file (set by the preparation).
    bool has_optional = false;
    // Set by the window on cancel (and when no download folder could be made); polled by the worker.
    std::atomic<bool> stop_flag{false};
    // Copies retried in the last retry pass (read by statistics).
    std::atomic<int> num_retries{0};
    // The retry lists of the product being installed, one per target.
    std::shared_ptr<VectorS<TCopyInfoDevices>> copy_info_devices;

private:
    // An archive after its tries: brought back from the cache when only the cache verifies,
    // unpacked, and kept verified in the cache (the local copy goes once the cache passes).
    // local_verified: the local file passed its check just now (it is not read again).
    bool Desempaqueta(const TProductLink& link, const TStringNomFitx& local, const TStringNomFitx& cache,
                      const TIntegrityFile& integrity, bool local_verified, TStringErr& err,
                      TMonitorProc* monitor);

    TStringNomFitx temp_data_path_;
    bool has_updateable_ = false;
    bool no_temp_folder_ = false;
    DString last_conn_error_;
};

// The session data of the utilities object and its product request (the widget-free part of
// TManagerUtils_base::GetProducts). One thread at a time.
class TServerSession {
public:
    TManagerComm* managerComm = nullptr; // not owned
    DString user;                        // the e-mail used to log in
    DString sessionId;
    DString token;
    DString idioma = "en"; // the second request text
    TUserInfo userInfo;
    VectorS<TProduct> products;

    // Server_User_Products with sessionId and token; on failure (unless the monitor was stopped)
    // waits 7000 ms, resets the last-error record and tries once more. On success the new list
    // replaces products and the user information is stored.
    bool GetProducts(TStringErr& err, TMonitorProc* monitor = nullptr);
};
