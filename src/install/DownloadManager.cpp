// The product files of one installation: which ones need a transfer, the three tries with their
// pauses, the integrity check, unpacking and the archive cache at the root of the download folder.
#include "devices/TargetUtils.h"
#include "files/FitxUtils.h"
#include "files/PackedFiles.h"
#include "files/ZipNames.h"
#include "foundation/InstallSteps.h"
#include "foundation/Monitor.h"
#include "foundation/Registra.h"
#include "foundation/StringErr.h"
#include "foundation/Threads.h"
#include "protocol/AppGlobals.h"
#include "protocol/Catalogue.h"
#include "protocol/CryptITV.h"
#include "protocol/FrameStatistics.h"
#include "protocol/ServerProtocol.h"
#include "protocol/Version.h"
#include "transfer/IntegrityFile.h"
#include "transfer/InternetITV.h"
#include "transfer/ManagerComm.h"

#include <string>

namespace {

// The link text given to ManageError by every error report in this file.
const char* const kNoLinked = "No Linked";

// A catalogue text whose "%s" takes name (the text is not used as a printf format).
DString TextoConNombre(const char* key, const CDString& name) {
    // Only the first "%s" is replaced, and name goes in literally, so a "%" inside it is harmless.
    // Example: "Cannot verify %s" with "a.zip" gives "Cannot verify a.zip". A text without "%s"
    // comes back unchanged and the name is dropped.
    std::string t = GetTxt(key).c_str();
    size_t at = t.find("%s");
    if (at != std::string::npos) t.replace(at, 2, name.c_str());
    return DString(t.c_str());
}

// Used for the log lines; a bool promotes to 0 or 1, so N(true) gives "1".
DString N(long long v) {
    DString s;
    s << v;
    return s;
}

void Log(const CDString& text) {
    CustomRegistraComun(text);
}

// True only when the file existed and its deletion succeeded, so callers log "deleted" only for
// files really removed. A missing file returns false without any attempt.
bool Borra(const TStringNomFitx& name) {
    if (!TFitxUtils::Verifica_Existencia_Archivo(name)) return false;
    TStringErr_i err;
    return TFitxUtils::Delete_File(name, &err);
}

// The default report slot: the statistics holder's event when statistics are in use, and the
// trace block in every case.
void ReportaEstadistica(const DString& event, const std::vector<TReportField>& fields) {
    // Fields are matched by key, and unknown keys are ignored. A key that is absent leaves
    // TProductDownloadData's default. "result" counts as ok only when it is exactly "1". Numeric
    // fields go through atoi, so non-numeric text becomes 0.
    TProductDownloadData data;
    for (const auto& f : fields) {
        const DString& k = f.first;
        if (k == "result")
            data.ok = f.second == "1";
        else if (k == "product")
            data.prod_id = atoi(f.second.c_str());
        else if (k == "link")
            data.file_name = f.second;
        else if (k == "seconds")
            data.seconds = atoi(f.second.c_str());
        else if (k == "tries")
            data.tries = atoi(f.second.c_str());
        else if (k == "version")
            data.error_version = f.second;
        else if (k == "text")
            data.error_text = f.second;
    }
    // The application and system texts as the other events send them ("1.4.9", not "149").
    data.app_version = Format_Version(downloader_version);
    data.os = downloader_os;
    data.os_type = downloader_osType;
    data.os_edition = downloader_osEdition;
    data.os_bld_version = downloader_osBldVersion;
    // The code and file of the last recorded error go with every report, successful or not.
    TLastError last = GetLastErrorRecord();
    data.error_code = last.code;
    data.error_file = last.file;
    TFrameStatistics& stats = FrameStatistics();
    // The statistics event is sent only when the holder uses status information for it; the trace
    // below runs either way.
    if (stats.UseStatusInformation(event.c_str())) stats.ProductDownload(data);
    stats.ShowProductDownload(data);
}

} // namespace

// Makes one transfer attempt of record.url into record.local, resuming any partial file. It then
// keeps the digest computed during the transfer and checks the file against record.size and
// record.md5. On a folder, transfer or check failure it returns false with err set. complete_md5
// gets the transfer's digest even when the check fails, which lets DownloadFiles compare two whole
// downloads.
bool TManagerComm::FuncDownloadFile(const TDownloadRecord& record, TStringErr& err, TMonitorProc* monitor,
                                    DString* complete_md5) {
    // Cleared first, so a failure before the transfer leaves no digest from an earlier call in the
    // caller's variable.
    if (complete_md5) complete_md5->Vacia();
    if (!TTargetUtils::CheckFolder("TManagerComm::FuncDownloadFile() - temporal folder", record.local, err,
                                   true))
        return false;
    const DString name = record.local.nom_fitx_ext();
    TPushMonitorText push(monitor);
    MonSetTexto(monitor, DString("\n") + GetTxt("Txt.MgrComm.DownloadFile.Downloading") + " " + name);
    ReportInstallStep(EInstallStep::kDownload, name);
    // A size of 0 leaves the progress range unstarted.
    if (record.size != 0) MonStart(monitor, record.size);

    TInternetITV net;
    net.Set_Resume_Download(true);
    // -1: size unknown (0 would make every resume start again).
    const int64_t expected = record.size > 0 ? record.size : -1;
    bool ok = net.DescargaHTTP_ITV_File(record.url, record.local, err, monitor, nullptr, nullptr, true,
                                        nullptr, expected, nullptr);
    if (!ok) {
        // The transfer's own text is kept and appended on a new line after the localized message.
        DString previous = err;
        err = TextoConNombre("Txt.MgrComm.Err.DownloadFile", name);
        if (!previous.IsEmpty()) err << "\r\n" << previous;
        ManageError(73101, record.local.c_str(), kNoLinked);
        return false;
    }
    // The digest made on the way in is the file's: no check reads the file again for it.
    Recuerda_Md5(record.local, net.Last_Md5());
    if (complete_md5) *complete_md5 = net.Last_Md5();
    // record.md5 is the list's value unless DownloadFiles has replaced it after two agreeing
    // downloads.
    if (!Verifica_Archivo(record.local, TIntegrityFile(record.size, record.md5))) {
        err = TextoConNombre("Txt.MgrComm.Err.VerifyProcess", name);
        ManageError(7310203, record.local.c_str(), kNoLinked);
        return false;
    }
    return true;
}

// For each product link, this decides whether a transfer is needed, makes up to three tries, and
// hands packed archives to Desempaqueta. Each transfer is then reported. A stop before the start,
// or an empty link list, returns true. A failed link does not stop the later ones; only a user
// stop does. The result is false if any link failed, and then auto_report_flag is cleared too.
bool TManagerComm::DownloadFiles(TProduct& product, TStringErr& err, TMonitorProc* monitor) {
    if (MonHayStop(monitor) || product.links.Numero() == 0) return true;
    bool all_ok = true;
    for (int li = 0; li < product.links.Numero(); ++li) {
        TProductLink& link = product.links[li];
        TIntegrityFile integrity(link);
        // The name comes from the server: never joined unless it stays inside the product folder.
        if (!IsSafeServerPath(link.fileName, false)) {
            Log(DString(HEADER_ERROR) +
                "TManagerComm::DownloadFiles() 0 . unsafe file name=" + link.fileName);
            err = TextoConNombre("Txt.MgrComm.Err.VerifyProcess", link.fileName);
            ManageError(7310202, link.fileName.c_str(), kNoLinked);
            all_ok = false;
            if (MonHayStop(monitor)) break;
            continue;
        }
        // The local copy sits under the product's own folder; for product 12 and link "a.zip" the
        // path ends in "prodId12/a.zip".
        TStringNomFitx local = TempDataPath();
        local << "prodId" << product.id << "/" << link.fileName;
        // The download folder is off the volumes root: its missing subfolder is made first, so the
        // check does not take the volumes root for a lost unit.
        TFitxUtils::Crea_Carpeta(local, true);
        if (!TTargetUtils::CheckFolder("TManagerComm::DownloadFiles() . tempfolder", local, err, true)) {
            // Unlike the per-link failures below, a folder that fails its check ends the whole
            // product at once.
            auto_report_flag = false;
            return false;
        }
        const DString name = local.nom_fitx_ext();
        const bool is_imp = local.es_extension("imp");
        const bool packed = Es_Extension_Packed(local);
        // The archive cache: the download folder's root, under the archive's own name.
        TStringNomFitx cache = TempDataPath();
        cache << name;

        TDownloadRecord record;
        record.url = link.url;
        // A random 10-character parameter is appended after "?" or "&" so that no two requests
        // carry the same URL. "…/f.zip" becomes "…/f.zip?" plus 10 characters.
        record.url << (link.url.Contains("?") ? "&" : "?");
        DString nonce;
        Rand::RandomText(nonce, 10);
        record.url << nonce;
        record.local = local;
        record.installPath = link.installPath;
        record.size = link.size;
        record.md5 = link.md5;

        // The first matching rule wins; a verified copy is never transferred again.
        bool download;
        // The rules, in order: an ".imp" already fetched this run is not transferred. An ".imp"
        // not yet fetched always is. A verified local copy, or a verified cache copy of a packed
        // file, means no transfer. A required link with install_option2 is transferred. A link
        // that is not to be downloaded or overwritten is not. An optional link is skipped when
        // optional installs are off. Anything else is transferred.
        if (is_imp && imp_done) {
            download = false;
            // The run's ".imp" came in for another product: the same file is copied from there.
            if (!imp_file.IsEmpty() && !(imp_file == local) && imp_file.nom_fitx_ext() == name &&
                !Verifica_Archivo(local, integrity) && Verifica_Archivo(imp_file, integrity)) {
                // The copy's outcome is only logged. download stays false, so the link goes on as
                // successful even if this copy fails.
                TStringErr_i copy_err;
                const bool copied = TFitxUtils::Copy(imp_file, local, copy_err, true, monitor, true) &&
                                    Verifica_Archivo(local, integrity);
                Log(DString("TManagerComm::DownloadFiles() 1 . imp of this run copied . ok=") + N(copied) +
                    " . src=" + imp_file + " . filename=" + local);
            }
        }
        else if (is_imp)
            download = true;
        else if (Verifica_Archivo(local, integrity) || (packed && Verifica_Archivo(cache, integrity)))
            download = false;
        else if (!link.optional && install_option2)
            download = true;
        else if (!link.download || !link.overwrite)
            download = false;
        else if (link.optional && !install_optional)
            download = false;
        else
            download = true;
        Log(DString("TManagerComm::DownloadFiles() 1 . ") + " . download=" + N(download) +
            " . filename=" + local);

        // The error state and err are saved so that a success after failed tries can put both back
        // and drop the failed tries' messages.
        BackupError(err.c_str());
        const DString saved_err = err;
        bool ok = true;
        bool fetched_ok = false; // the local file came in and passed its check just now
        DString refused_md5;     // MD5 of an earlier whole download that the list's md5 refused
        // tries and seconds describe the last attempt, and they are reported as they stood when
        // the loop ended.
        int tries = 0;
        int seconds = 0;
        if (download) {
            ok = false;
            // There is a 30-second pause before the second try and a 60-second pause before the
            // third. A stop during a pause ends the loop. Only the third try deletes the file and
            // its partial first, so the second try resumes where the first stopped.
            for (int attempt = 1; attempt <= 3; ++attempt) {
                if (attempt > 1) {
                    DString text = TextoConNombre("Txt.MgrComm.Err.VerifyProcess", local);
                    text << " \n"
                         << GetTxt("Txt.MgrComm.DownloadFile.Downloading") << " "
                         << GetTxt("Txt.MgrDevices.Txt.Wait") << " (" << attempt << ")";
                    MonSetTexto(monitor, text);
                    if (!SleepOrStop(PauseMs(attempt == 2 ? 30000 : 60000), monitor)) break;
                    if (attempt == 3) {
                        // A fresh start: nothing of the earlier tries is resumed.
                        Borra(local);
                        TInternetITV::Borra_Parcial(local);
                    }
                }
                tries = attempt;
                const int64_t start = GetTickCount64();
                CheckingIsFileLocked(local, 0, err);
                DString got_md5;
                bool fetched = FuncDownloadFile(record, err, monitor, &got_md5);
                const int64_t elapsed = GetTickCount64() - start;
                // Elapsed milliseconds become whole seconds, with a minimum of 1 for any positive
                // time: 450 ms gives 1, 2500 ms gives 2, and 0 gives 0.
                seconds = elapsed > 0 ? static_cast<int>(elapsed / 1000 > 0 ? elapsed / 1000 : 1) : 0;
                Log(DString("TManagerComm::DownloadFiles() 2 . try=") + N(attempt) +
                    " . seconds=" + N(seconds) + " . filename=" + local + " . strError=" + err);
                // A cancel ends the tries at once; the ".part" stays for a later run.
                if (MonHayStop(monitor)) break;
                // The list's md5 may be the wrong one: two whole downloads with the same bytes, which
                // pass every other check, are the file.
                if (!fetched && !got_md5.IsEmpty() && !link.md5.IsEmpty()) {
                    // On the first mismatching digest, that digest is only stored in refused_md5,
                    // so acceptance needs at least two tries. A later try with the same digest is
                    // accepted if it also has the expected size (when link.size is at least 1) and
                    // passes a check against that digest. The link's, the record's and the
                    // integrity's md5 are then replaced, so unpacking and caching check against
                    // the accepted digest.
                    if (got_md5 == refused_md5 &&
                        (link.size < 1 || TFitxUtils::FileSize(local) == link.size) &&
                        Verifica_Archivo(local, TIntegrityFile(link.size, got_md5))) {
                        Log(DString(HEADER_ERROR) +
                            "TManagerComm::DownloadFiles() 7 . two downloads agree, the list's md5 differs: "
                            "file kept . file=" +
                            local + " . md5=" + got_md5 + " . md5 web=" + link.md5);
                        link.md5 = got_md5;
                        record.md5 = got_md5;
                        integrity = TIntegrityFile(link);
                        fetched = true;
                    } else {
                        refused_md5 = got_md5;
                    }
                }
                // A fetched file has passed its check already: it is not read again.
                if (fetched || (packed && Verifica_Archivo(cache, integrity))) {
                    // A try that ends because the cache verified leaves fetched_ok false, so
                    // Desempaqueta checks the local file itself.
                    ok = true;
                    fetched_ok = fetched;
                    break;
                }
                // Nothing that failed the check is kept.
                if (Borra(local))
                    Log(DString(HEADER_ERROR) +
                        "TManagerComm::DownloadFiles() 3 . corrupted and deleted . file=" + local);
                // For packed links, a cache copy that failed the check above is removed too.
                if (packed && Borra(cache))
                    Log(DString(HEADER_ERROR) +
                        "TManagerComm::DownloadFiles() 3 . corrupted and deleted . file=" + cache);
            }
        }
        if (!ok) {
            // After failed tries, err holds the last try's text; a generic message is set only
            // when err is empty.
            if (err.IsEmpty()) err = TextoConNombre("Txt.MgrComm.Err.VerifyProcess", name);
            ManageError(7310202, name.c_str(), kNoLinked);
        } else {
            RestoreError("TManagerComm::DownloadFiles() 4 . ");
            // Success brings back the err from before the tries, discarding the messages of failed
            // tries.
            err = saved_err;
            // Only an actual transfer marks the ".imp" as fetched; a link that skipped the
            // transfer never sets imp_file.
            if (download && is_imp) {
                imp_done = true;
                imp_file = local;
            }
        }

        // Unpacking also runs when no transfer was needed, for example when only the cache copy
        // verified. Its failure marks the link as failed in the same report.
        if (ok && packed) ok = Desempaqueta(link, local, cache, integrity, fetched_ok, err, monitor);

        // Only links that were to be transferred are reported; skipped links send nothing.
        if (download) {
            std::vector<TReportField> fields;
            auto add = [&fields](const char* key, const DString& value) {
                fields.emplace_back(DString(key), value);
            };
            DString n;
            add("result", ok ? "1" : "0");
            n = "";
            n << product.id;
            add("product", n);
            add("link", link.fileName);
            n = "";
            n << seconds;
            add("seconds", n);
            n = "";
            n << tries;
            add("tries", n);
            // The version field carries "0" on success and downloader_version on failure.
            add("version", ok ? DString("0") : downloader_version);
            add("text", err);
            // When report_fn is set, it replaces the default report slot entirely.
            if (report_fn)
                report_fn("ProductDownload", fields);
            else
                ReportaEstadistica("ProductDownload", fields);
        }
        if (!ok) all_ok = false;
        if (MonHayStop(monitor)) break;
    }
    if (!all_ok) auto_report_flag = false;
    return all_ok;
}

// Makes sure a verified archive is at local, copying it back from the cache if needed, and unpacks
// it to the link's install path. It then keeps a verified copy in the cache and removes the local
// one. local_verified spares a second read of a file just checked. With neither a verified local
// nor a verified cache copy, it returns true and does nothing.
bool TManagerComm::Desempaqueta(const TProductLink& link, const TStringNomFitx& local,
                                const TStringNomFitx& cache, const TIntegrityFile& integrity,
                                bool local_verified, TStringErr& err, TMonitorProc* monitor) {
    bool have_local = local_verified || Verifica_Archivo(local, integrity);
    if (!have_local) {
        // Nothing to unpack nor to cache (a declined optional archive): nothing to do.
        if (!Verifica_Archivo(cache, integrity)) return true;
        MonSetTexto(monitor, GetTxt("Txt.MgrComm.DownloadFile.Uncompressing") + " " + local.nom_fitx_ext());
        TStringErr copy_err;
        // The copy's own error is ignored; the check right after decides.
        CopyBlock(cache, local, copy_err, true, monitor, true);
        have_local = Verifica_Archivo(local, integrity);
        Log(DString("TManagerComm::DownloadFiles() 5 . copied back from the cache . ok=") + N(have_local) +
            " . file=" + local);
    }
    if (have_local) {
        // A failed unpacking is retried once after a 7-second pause with err cleared, so err then
        // holds only the second attempt's text.
        if (!UnCompressFile(link.installPath, local, integrity, err, monitor, &link)) {
            SleepOrStop(PauseMs(7000), monitor);
            err.Vacia();
            UnCompressFile(link.installPath, local, integrity, err, monitor, &link);
        }
    }
    // When the cache already holds a verified copy, the local archive is simply removed.
    if (Verifica_Archivo(cache, integrity)) {
        if (have_local) Borra(local);
        return true;
    }
    if (!have_local) return false;
    // Moving within the download folder is faster than a copy; the copy is the fallback.
    TStringErr move_err;
    DString md5;
    // The digest is looked up before the move, because afterwards the local name no longer exists.
    // It is then remembered under the cache name.
    const bool known = Md5_Conocido(local, md5);
    if (TFitxUtils::Move_File(local, cache, &move_err)) {
        // The same bytes under another name: their digest goes with them.
        if (known) Recuerda_Md5(cache, md5);
    } else {
        TStringErr copy_err;
        // The copy is the fallback when the move fails; the check below decides whether either
        // worked.
        CopyBlock(local, cache, copy_err, true, monitor, true);
    }
    // The local archive goes only once the cache holds a verified copy.
    if (!Verifica_Archivo(cache, integrity)) {
        Log(DString(HEADER_ERROR) + "TManagerComm::DownloadFiles() 6 . cache copy failed . file=" + cache);
        if (err.IsEmpty()) err = TextoConNombre("Txt.MgrComm.Err.VerifyProcess", local.nom_fitx_ext());
        return false;
    }
    Borra(local);
    return true;
}

// Deletes the existing copies in folder of the files the archive lists. Entries that are not
// classified as Archivo are skipped. A failed listing, or any Hostil entry, returns false before
// anything is deleted. A missing file is only logged. A failed deletion makes the result false,
// but the remaining files are still tried.
bool TManagerComm::CleanFicherosLista(const TStringNomFitx& archive, const TStringNomFitx& folder,
                                      TStringErr& err) {
    VectorS<DString> names;
    if (!GetListaPacked(archive, names)) {
        Log(DString(HEADER_ERROR) + "TManagerComm::CleanFicherosLista() . Error GetListaPacked()" +
            " . ok=0" + " . _Base=" + folder);
        return false;
    }
    Log(DString("TManagerComm::CleanFicherosLista() - Files List") + " .Num=" + N(names.Numero()));
    // Every name is cleaned before anything is deleted: one unsafe name and nothing is touched.
    std::vector<std::string> files;
    for (int i = 0; i < names.Numero(); ++i) {
        std::string clean;
        ENombreEntrada kind = Limpia_Nombre_Entrada(std::string(names[i].c_str()), clean);
        if (kind == ENombreEntrada::Hostil) {
            Log(DString(HEADER_ERROR) + "TManagerComm::CleanFicherosLista() . unsafe name=" + names[i]);
            err = TextoConNombre("Txt.MgrComm.Err.VerifyProcess", archive.nom_fitx_ext());
            return false;
        }
        if (kind == ENombreEntrada::Archivo) files.push_back(clean);
    }
    bool ok = true;
    for (const std::string& rel : files) {
        TStringNomFitx path = folder;
        // The cleaned relative name is appended to folder as given.
        path << rel.c_str();
        if (TFitxUtils::Verifica_Existencia_Archivo(path)) {
            TStringErr_i del_err;
            bool deleted = TFitxUtils::Delete_File(path, &del_err);
            Log(DString("TManagerComm::CleanFicherosLista()") + " . Status Delete_File okI=" + N(deleted) +
                " . ok=" + N(deleted) + " . filePath=" + path);
            if (!deleted) ok = false;
        } else {
            Log(DString("TManagerComm::CleanFicherosLista() . File not exists") + " . filePath=" + path);
        }
    }
    Log(DString("TManagerComm::CleanFicherosLista()") + " . Return ok=" + N(ok));
    return ok;
}

// Unpacks the archive into its own folder, or into the subfolder IsRtMap gives for installPath,
// after clearing the files it lists. Unless the user stopped, a failed clean-and-unpack is
// repeated once after 7 seconds. Success also needs Verifica_Packed_Unzipped. link is not used.
bool TManagerComm::UnCompressFile(const DString& installPath, const TStringNomFitx& archive,
                                  const TIntegrityFile& integrity, TStringErr& err, TMonitorProc* monitor,
                                  const TProductLink* link) {
    (void)link;
    Log(DString("Init UnCompressFile=") + archive);
    Log(DString("TManagerComm::UnCompressFile() 1 ") + " . installPath=" + installPath +
        " . zipFile=" + archive);
    MonSetTexto(monitor, GetTxt("Txt.MgrComm.DownloadFile.Uncompressing") + " " + archive.nom_fitx_ext());
    ReportInstallStep(EInstallStep::kUnpack, archive.nom_fitx_ext());
    // A failed integrity check is reported and logged, but the unpacking still goes ahead.
    if (!Verifica_Archivo(archive, integrity)) {
        ManageError(7312401, archive.c_str(), kNoLinked);
        Log(DString(HEADER_ERROR) + "TManagerComm::UnCompressFile() 2 - Verifica_Archivo()" + " . ok=0" +
            " . zipFile==" + archive + " . zipFilesize=" + N(integrity.size) +
            " . zipFilemd5=" + integrity.md5);
    }
    TStringNomFitx folder = archive.Obten_Carpeta();
    DString rtmap;
    // With an rtmap, the target becomes the archive's folder with rtmap appended and a final
    // slash.
    if (IsRtMap(TStringNomFitx(installPath), rtmap) && !rtmap.IsEmpty()) {
        folder << rtmap;
        folder.Set_Final_Slash();
    }
    TFitxUtils::Crea_Carpeta(folder);
    if (!TTargetUtils::CheckFolder("TManagerComm::UnCompressFile() 3 ", folder, err, false)) return false;

    DString text;
    bool ok = false;
    Log(DString("     Init CleanFicherosLista_1=") + archive);
    if (CleanFicherosLista(archive, folder, err)) {
        Log(DString("     Init Desen_Packed_Monitor_1=") + archive);
        TStringNomFitx dest = folder;
        // dest is a fresh copy of folder for each attempt, so nothing the call does to it carries
        // into the retry or the log.
        ok = Desen_Packed_Monitor(archive, dest, text, monitor, nullptr);
        if (!ok && !MonHayStop(monitor)) {
            Log(DString("TManagerComm::UnCompressFile() 4") + " . Retry Desen_Packed_Monitor");
            SleepOrStop(PauseMs(7000), monitor);
            Log(DString("     Init CleanFicherosLista_2=") + archive);
            if (CleanFicherosLista(archive, folder, err)) {
                Log(DString("     Init Desen_Packed_Monitor_2=") + archive);
                // Cleared so that the log and err carry only the retry's unpacker text.
                text = "";
                dest = folder;
                ok = Desen_Packed_Monitor(archive, dest, text, monitor, nullptr);
            }
        }
    }
    Log(DString("TManagerComm::UnCompressFile() 5 - Desen_Packed_Monitor()") + " . ok=" + N(ok) +
        " . pathDest=" + folder + " . zipFile=" + archive + " . strError=" + text + "---");
    if (ok) {
        Log(DString("     Init CheckFicherosLista=") + archive);
        if (Verifica_Packed_Unzipped(archive, folder)) return true;
    }
    // A message already set by CheckFolder or CleanFicherosLista is kept; otherwise a generic text
    // is set, followed by the unpacker's text if there is any.
    if (err.IsEmpty()) {
        err = TextoConNombre("Txt.MgrComm.Err.VerifyProcess", archive.nom_fitx_ext());
        if (!text.IsEmpty()) err << "\r\n" << text;
    }
    // Every failure after the folder check ends here with code 7312403, including a failed
    // verification after unpacking.
    ManageError(7312403, archive.c_str(), kNoLinked);
    return false;
}
