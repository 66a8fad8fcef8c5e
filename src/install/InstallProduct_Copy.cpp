// The copy pass of one product: target by target, link by link; then the retry pass.
#include "install/InstallProduct.h"

#include "devices/InstallDevice.h"
#include "devices/StorageElements.h"
#include "devices/TargetUtils.h"
#include "files/FitxUtils.h"
#include "files/PackedFiles.h"
#include "files/ZipNames.h"
#include "foundation/InstallSteps.h"
#include "foundation/Monitor.h"
#include "foundation/Registra.h"
#include "foundation/Threads.h"
#include "install/InstallCopy.h"
#include "protocol/Catalogue.h"
#include "transfer/IntegrityFile.h"

#include <string>
#include <vector>

namespace {

// Pause values handed to PauseMs before Sleep: after a failed unpack before the second try, before
// the retry pass starts, and after each retried file.
constexpr int kPausaUnpack = 7000;
constexpr int kPausaRetry = 7000;
constexpr int kPausaEntreRetries = 2000;

// True only when a monitor exists and reports a stop; with no monitor nothing in this file is
// cancelled through it.
bool Parar(const TMonitorProc* monitor) {
    return monitor && monitor->HayStop();
}

// Sets the session flag on construction and clears it in the destructor, so every return of
// InstallProduct after the guard is built leaves the flag false again.
struct TWorkGuard {
    std::atomic<bool>& flag;
    explicit TWorkGuard(std::atomic<bool>& f) : flag(f) { flag = true; }
    ~TWorkGuard() { flag = false; }
};

// Empties the session's current device name when the scope ends, including the early returns from
// inside the target loops.
struct TDeviceNameGuard {
    DString& name;
    explicit TDeviceNameGuard(DString& n) : name(n) {}
    ~TDeviceNameGuard() { name.Vacia(); }
};

// Appends "text name" to the collected message, with CR LF between entries; two failures give
// "errA devA\r\nerrB devB".
void Junta(DString& collected, const CDString& text, const CDString& name) {
    if (!collected.IsEmpty()) collected << "\r\n";
    collected << text << " " << name;
}

// Ensures a final slash on the folder before appending the name, then turns every backslash into a
// forward slash, so the joined path uses forward slashes throughout.
TStringNomFitx Une(const TStringNomFitx& folder, const CDString& name) {
    TStringNomFitx r = folder;
    r.Set_Final_Slash();
    r += name;
    r.Sustituye('\\', '/');
    return r;
}

// A ".imp" is always written, whatever the case of its extension.
bool EsForzado(const TProductLink& link) {
    return TStringNomFitx(link.fileName).es_extension("imp");
}

// The prefix marks the pass that raised the text: "1. " from the first pass, "2. " from the copy
// pass; the free and required sizes come from the target itself.
DString NoSpaceText(const TInstallDevice& t, const char* prefix) {
    return DString(prefix) +
           GetTxtF("Txt.MgrComm.Err.Installing.NoSpaceDevice",
                   {TTargetUtils::SizeToString(t.unitFreeSize), TTargetUtils::SizeToString(t.requiredSize)});
}

// Why a retried copy failed when the copy itself left no text: no room on the destination's
// volume for the file, or else the folder that could not be written.
DString CopyFailureText(const TCopyInfo& c) {
    // Rounds the byte size up to whole KB: 1 byte needs 1 KB, 1024 needs 1, 1025 needs 2. The room
    // text is returned only when Disk_Free succeeds and reports less than that; otherwise the
    // folder text is returned.
    const int64_t need_kb = (c.size + 1023) / 1024;
    int64_t free_kb = 0;
    if (TTargetUtils::Disk_Free(c.destination, free_kb, need_kb) && free_kb < need_kb)
        return GetTxtF("Txt.MgrComm.Err.Installing.NoSpaceDevice",
                       {TTargetUtils::SizeToString(free_kb), TTargetUtils::SizeToString(need_kb)});
    return GetTxtF("Txt.Err.Access.Path", {c.destination.npath()});
}

// Empty when the file does not exist, so the log lines below show an empty md5 instead of reading
// a missing file.
DString Md5De(const TStringNomFitx& f) {
    DString m;
    if (TFitxUtils::Verifica_Existencia_Archivo(f)) TFitxUtils::FileMd5(f, m);
    return m;
}

// What one target's pass over the links leaves: the result of every link ANDed, and the text of a
// failure that no retry will mend (it must survive the retry pass).
struct TTargetPass {
    // Starts true and is ANDed with each link's result; hard_fail is set when a failed link added
    // no retry entry, and hard_text keeps the target's latest non-empty error text for those
    // links.
    bool ok = true;
    bool hard_fail = false;
    DString hard_text;
    // Only the first known code of a hard failure is kept; later hard failures of the same target
    // do not replace it.
    TLastError hard_error; // the code of that failure, when known (73001 otherwise)
};

// How a target came out of the first pass.
enum class EListo { kListo, kSinEspacio, kSinCarpeta };

// The decision to write a link's file on the targets.
bool WriteThisFile(const TManagerComm& comm, const TProductLink& link) {
    // Checked in order: a forced ".imp" is always written, then overwrite off means skip, then an
    // optional link is skipped when the user did not ask for optional files.
    bool write;
    if (EsForzado(link)) {
        write = true;
    } else if (!link.overwrite) {
        write = false;
        CustomRegistraComun("TManagerComm::InstallProduct() - Already installed. productLink.overwrite=0");
    } else if (link.optional && !comm.install_optional) {
        write = false;
        CustomRegistraComun("TManagerComm::InstallProduct() - User demand not install -> WriteThisFile()=no");
    } else {
        write = true;
    }
    // Applied after the cases above: a non-optional link is written whenever install_option2 is
    // set, even with overwrite off; optional links are unaffected by it.
    if (!link.optional && comm.install_option2) write = true;
    return write;
}

// Archive members onto one target. Returns the link's result.
bool InstalaArchivo(TManagerComm& comm, TInstallDevice& target, TProduct& product, TProductLink& link,
                    const TIntegrityFile& integrity, const TStringNomFitx& install_folder,
                    TCopyInfoDevices& retry, TMonitorProc* monitor) {
    CustomRegistraComun(DString("     Init Product Zip=") + link.fileName);
    const TStringNomFitx product_path = comm.GetProductPath(product);
    const TStringNomFitx cache = comm.RepositoryZips(link);
    const TStringNomFitx in_product = Une(product_path, link.fileName);
    // A failure recorded before this link stays the run's error when members are copied.
    const bool record_limpio = NoHayError();

    // 1. The copy to unpack: the cache's, else the one in the product's folder.
    TStringNomFitx archive = cache;
    // The cache copy is tried first; its failure is recorded as 7312401 but the link goes on with
    // the copy in the product folder.
    bool verified = TManagerComm::Verifica_Archivo(cache, integrity);
    bool from_product = false;
    if (!verified) {
        ManageError(7312401, cache.c_str(), "No Linked");
        archive = in_product;
        verified = TManagerComm::Verifica_Archivo(in_product, integrity);
        // Set only when the product-folder copy verifies, which is what later moves it into the
        // cache.
        from_product = verified;
        if (!verified) {
            target.error = GetTxtF("Txt.MgrComm.Err.VerifyProcess", {link.fileName});
            ManageError(7310201, link.fileName.c_str(), "No Linked");
            CustomRegistraComun(
                DString(HEADER_ERROR) +
                "TManagerComm::InstallProduct() - En Verifica_Archivo() . strError=" + target.error);
        }
    }
    {
        // Logs the verification result, the archive actually chosen and the expected size; the
        // size found on disk is added only when verification failed.
        DString t;
        if (!verified) t << HEADER_ERROR;
        t << " CheckIntegrityFile ok=" << verified << " . zipfilename=" << archive
          << " . srcSize=" << (long long)integrity.size;
        if (!verified) t << " . srcDest=" << (long long)TFitxUtils::FileSize(archive);
        CustomRegistraComun(t);
    }
    // An archive that verifies nowhere is never unpacked: its members could be anything.
    if (!verified) return false;

    // 2. The link's staging folder and the install folder.
    const TStringNomFitx staging = comm.StagingFolder(product, link);
    // A failing install folder leaves its text in target.error and adds no retry entry, so the
    // caller counts it as a hard failure of the target.
    if (!TTargetUtils::CheckFolder("TManagerComm::InstallProduct() 3", install_folder, target.error, false))
        return false;

    // 3. Unpacked already, or copy and unpack (one more try after a pause).
    bool unpacked = comm.CheckPackedFilesInstalled(archive, integrity, staging, link);
    // Members already unpacked into the staging folder for this archive skip the copy and unpack
    // steps.
    if (unpacked) {
        CustomRegistraComun("TManagerComm::InstallProduct() . CheckPackedFilesInstalled() . ok=true");
    } else {
        const TStringNomFitx staged = Une(product_path, link.fileName);
        // The archive is copied to the product-folder path and unpacked from there; a failed
        // unpack is tried once more after kPausaUnpack, unless a stop is pending, with the error
        // flags and target text reset first.
        if (comm.CopyBlock(archive, staged, target.error, true, monitor, true)) {
            unpacked = comm.UnCompressFile(link.installPath, staged, integrity, target.error, monitor, &link);
            if (!unpacked && !Parar(monitor)) {
                Sleep(PauseMs(kPausaUnpack));
                ResetErrorFlags(&target.error);
                unpacked =
                    comm.UnCompressFile(link.installPath, staged, integrity, target.error, monitor, &link);
            }
        }
    }
    // An archive that cannot be unpacked fails the link with no retry entry, which the caller
    // treats as a hard failure.
    if (!unpacked) {
        const DString path = Une(staging, link.fileName);
        target.error = DString(" Error. ") + GetTxt("Txt.MgrComm.DownloadFile.Uncompressing") + path;
        ManageError(7312403, path.c_str(), "No Linked");
        return false;
    }

    // 4. The members onto the target.
    TStringErr_i e1, e2;
    // Both folders are rechecked into separate error holders; when target.error is still empty it
    // takes the text of the staging folder if that failed, else that of the install folder.
    const bool okver1 = TTargetUtils::CheckFolder("TManagerComm::InstallProduct() 31", staging, e1, false);
    const bool okver2 =
        TTargetUtils::CheckFolder("TManagerComm::InstallProduct() 32", install_folder, e2, false);
    if (!okver1 || !okver2) {
        DString t;
        t << "Fin . TManagerComm::InstallProduct(). zip. Error checking folders"
          << " . okver1=" << okver1 << " . okver2=" << okver2;
        if (!okver1) t << " . sourcePath=" << staging;
        if (!okver2) t << " . installPath=" << install_folder;
        CustomRegistraComun(t);
        if (target.error.IsEmpty()) target.error = okver1 ? e2 : e1;
        return false;
    }
    VectorS<DString> names;
    // The member names come from the archive itself; a list that cannot be read fails the link
    // like an unpack error.
    if (!GetListaPacked(archive, names)) {
        target.error = DString(" Error. ") + GetTxt("Txt.MgrComm.DownloadFile.Uncompressing") +
                       Une(staging, link.fileName);
        ManageError(7312403, archive.c_str(), "No Linked");
        return false;
    }
    // The directory's CRC-32 of each member: what the read-back of its copy compares with.
    VectorS<DString> crc_names;
    std::vector<uint32_t> crcs;
    // CRCs are used only for zip archives and only when the directory list has as many entries as
    // the member list, so index i refers to the same entry in both.
    const bool con_crc = Es_Extension_Zip(archive) && GetListaZipCrc(archive, crc_names, crcs) &&
                         crc_names.Count() == names.Count();
    // The monitor text at the start of the members is kept, so each progress suffix replaces the
    // previous one instead of piling up.
    const DString texto = monitor ? monitor->texto.Get() : DString();
    bool ok = true;
    DString refused; // the text of a member refused for its folder; later copies do not clear it
    // A stop ends the loop between members; members already copied stay on the target and no later
    // member is queued.
    for (int i = 0; i < names.Count() && !Parar(monitor); i++) {
        std::string clean;
        // Hostil aborts the whole link with no retry entry; Vacio is skipped; Carpeta and existing
        // source folders only create the destination folder.
        const ENombreEntrada kind = Limpia_Nombre_Entrada(std::string(names[i].c_str()), clean);
        if (kind == ENombreEntrada::Hostil) {
            target.error = DString(" Error. ") + GetTxt("Txt.MgrComm.DownloadFile.Uncompressing") +
                           Une(staging, link.fileName);
            ManageError(7312403, archive.c_str(), "No Linked");
            return false;
        }
        if (kind == ENombreEntrada::Vacio) continue;
        const DString member = clean.c_str();
        const TStringNomFitx source = Une(staging, member);
        TStringNomFitx destination = Une(install_folder, member);
        // Waypoint members lose their archive folders: only the file name is kept, put under
        // wptsPath on a PC installation or dataPath on a device; with that path empty they stay
        // under the install folder.
        if (EsExtension_Waypoints(source)) {
            if (target.isPCInstallation && !target.wptsPath.IsEmpty())
                destination = Une(target.wptsPath, source.nom_fitx_ext());
            else if (target.isDevice && !target.dataPath.IsEmpty())
                destination = Une(target.dataPath, source.nom_fitx_ext());
        }
        CustomRegistraComun(DString("          Init Product Zip File=") + member);
        // The folder's creation result is ignored and does not change ok.
        if (kind == ENombreEntrada::Carpeta || TFitxUtils::Verifica_Existencia_Carpeta(source)) {
            TStringErr_i ef;
            TTargetUtils::CheckFolder("TManagerComm::InstallProduct() 4", destination, ef, false);
        } else {
            // Size of the unpacked member: the value the destination must match after copy and the
            // size every retry entry for it carries.
            const int64_t member_size = TFitxUtils::FileSize(source);
            bool copied = false;
            const bool folder_ok =
                TTargetUtils::CheckFolder("TManagerComm::InstallProduct() 5", destination, target.error, true);
            if (!folder_ok && TTargetUtils::IsDeviceDataError(target.error)) {
                // A link on the way: nothing is written, read or verified through it, nor retried.
                ok = false;
                refused = target.error;
                continue;
            }
            if (folder_ok) {
                // Older versions are handled before the equality test, so the test sees the
                // destination as it stands afterwards.
                comm.ManageOldVersionFile(link, destination);
                // "Install again" copies every member anew.
                if (source.nom_fitx_ext() == destination.nom_fitx_ext() &&
                    TFitxUtils::Verifica_Existencia_Archivo(destination) &&
                    TFitxUtils::FileSize(destination) == member_size && !EsForzado(link) &&
                    !comm.install_option2 && !TInstallCopy::InPlaceCopyUnfinished(destination)) {
                    CustomRegistraComun(DString("TManagerComm::InstallProduct() 50. File equal. Not copied") +
                                        " . sourceFile=" + source + " . sourceFile=" + destination);
                    // Same name, same size, not forced, not "install again" and no unfinished
                    // in-place copy: counted as copied without writing, yet still verified by size
                    // below.
                    copied = true;
                } else {
                    const bool crc_i = con_crc && crc_names[i] == names[i];
                    // Built before CopyBlock and alive during it, carrying this member's CRC only
                    // when the directory entry at i has the same name; otherwise the flag is false
                    // and the CRC 0.
                    TContenidoConocido conocido(source, DString(), crc_i, crc_i ? crcs[i] : 0);
                    copied = comm.CopyBlock(source, destination, target.error, true, monitor, true);
                    if (copied) {
                        target.error.Vacia();
                        // Error flags are reset only when none was recorded before this link, so a
                        // failure from earlier in the run stays recorded after a later successful
                        // member.
                        if (record_limpio) ResetErrorFlags();
                    } else if (!Parar(monitor)) {
                        // A failed copy is queued with its source, destination and size unless a
                        // stop is pending; under a stop nothing is queued.
                        comm.AddFilesErrorToRetry(retry, source, destination, member_size, " ERROR COPY");
                    }
                }
                DString t;
                if (!copied) t << HEADER_ERROR;
                t << " Copy File ok=" << copied << " . " << source << " --> " << destination;
                CustomRegistraComun(t);
            }
            // Every member that is a file is verified by size alone, whether it was copied, found
            // equal or its folder failed; a bad destination is deleted and queued for retry unless
            // stopping.
            const bool good = TManagerComm::Verifica_Archivo(destination, TIntegrityFile(member_size));
            if (!good) {
                DString t;
                t << HEADER_ERROR << " Deleted File of Zip . Error in Dest file=" << destination
                  << " . Size from=" << (long long)member_size
                  << " . Size to=" << (long long)TFitxUtils::FileSize(destination)
                  << " . md5 from=" << link.md5 << " . md5 to=" << Md5De(destination);
                CustomRegistraComun(t);
                if (TFitxUtils::Verifica_Existencia_Archivo(destination))
                    TFitxUtils::Delete_File(destination);
                if (!Parar(monitor))
                    comm.AddFilesErrorToRetry(retry, source, destination, member_size, " ERROR VERIFY");
            }
            // One bad member fails the link, while the loop goes on with the remaining members.
            ok = ok && good;
        }
        // Progress shows the member's position and name, e.g. " . 3/10 files. (a.img)" after the
        // text kept at the start.
        if (monitor) {
            DString t;
            t.Dsprintf(" . %d/%d files. (%s)", i + 1, names.Count(), source.nom_fitx_ext().c_str());
            monitor->texto = texto + t;
        }
    }
    // Restores the refused member's text, since a later successful copy empties target.error.
    if (!refused.IsEmpty()) target.error = refused;
    // The product-folder copy moves into the cache, where the next target finds it verified.
    if (from_product) {
        // Moved only when the product-folder copy was the one verified and unpacked, whether or
        // not the members copied well.
        TFitxUtils::Move_File(in_product, cache);
        CustomRegistraComun(DString("Fin . TManagerComm::InstallProduct(). zip. file moved=") + archive);
    }
    return ok;
}

// An optional file being written onto a device: a copy in the maps folder of either unit that is
// not the announced file is an older version, which the device would load beside the new one.
void DeleteStaleOptional(const TInstallDevice& target, const TProductLink& link,
                         const TIntegrityFile& integrity, const TStringNomFitx& destination) {
    // Returns at once for non-optional links, for targets without a device object and for devices
    // whose product is 30.
    if (!link.optional || !target.device || target.device->product == 30) return;
    // Both units are looked at; a unit with no maps path, or an empty one, is skipped.
    for (int unit = 1; unit <= 2; unit++) {
        TStringNomFitx maps;
        if (!target.device->GetPathMaps(maps, unit) || maps.IsEmpty()) continue;
        // The candidate is the link's file name in the unit's maps folder plus the real-time map
        // folder; it is left alone when it is the destination itself, missing, or passes the
        // link's integrity check.
        const TStringNomFitx c = Une(AddRtMap(maps, link.installPath), link.fileName);
        if (c == destination || !TFitxUtils::Verifica_Existencia_Archivo(c)) continue;
        if (TManagerComm::Verifica_Archivo(c, integrity)) continue;
        if (TFitxUtils::Delete_File(c))
            CustomRegistraComun(
                DString("TManagerComm::CheckDownloadFilesDevices. older vesion. file deleted=") + c);
    }
}

// A plain file onto one target. Returns the link's result; hard is set when the failure gets no
// retry entry.
bool InstalaPlano(TManagerComm& comm, TInstallDevice& target, TProduct& product, TProductLink& link,
                  const TIntegrityFile& integrity, const TStringNomFitx& install_folder,
                  TCopyInfoDevices& retry, TMonitorProc* monitor) {
    // The plain file is read from the product folder, where the download leaves it.
    const TStringNomFitx source = Une(comm.GetProductPath(product), link.fileName);
    TStringNomFitx destination = Une(install_folder, link.fileName);
    CustomRegistraComun(DString("     Init Product File=") + source);
    if (!TFitxUtils::Verifica_Existencia_Archivo(source)) {
        // Nothing came in for this link: the file is not on the target, so the link fails.
        CustomRegistraComun(
            DString(HEADER_ERROR) +
            "TManagerComm::InstallProduct(). Error fichero source no existe . file=" + source);
        target.error = GetTxtF("Txt.MgrComm.Err.DownloadFile", {link.fileName});
        // Recorded with code 73129 against the destination and the target's name; no retry entry
        // is added, so the link is a hard failure.
        ManageError(73129, destination.c_str(), target.name.c_str());
        return false;
    }
    comm.ManageOldVersionFile(link, destination);
    // Older versions and stale optional copies are removed before the folder check and copy, so
    // they go even when the copy then fails.
    DeleteStaleOptional(target, link, integrity, destination);
    TStringErr_i ef;
    bool ok = false;
    // With the folder ready the file is copied and the target text cleared on success; a text
    // starting with the unit-access text or a device-data error ends the link with no retry entry;
    // any other folder failure keeps its text and falls through to retry and verify.
    if (TTargetUtils::CheckFolder("TManagerComm::InstallProduct() 6", destination, ef, true)) {
        TContenidoConocido conocido(source, link.md5);
        ok = comm.CopyBlock(source, destination, target.error, true, monitor, true);
        if (ok) target.error.Vacia();
    } else if (ef.StartsWith(GetTxt("Txt.MgrComm.Err.AccessingUnit").c_str()) ||
               TTargetUtils::IsDeviceDataError(ef)) {
        // The volume is gone, or the folder lies behind a link: nothing to retry or verify.
        DString t;
        t << HEADER_ERROR << " No access unit in Copy ok=" << 0 << " . " << source << " --> " << destination;
        CustomRegistraComun(t);
        target.error = ef;
        return false;
    } else {
        target.error = ef;
    }
    // The retry entry carries the link's size and md5, so the retry is verified as strictly as the
    // first copy.
    if (!ok && !Parar(monitor))
        comm.AddFilesErrorToRetry(retry, source, destination, link.size, " ERROR COPY", link.md5);
    {
        DString t;
        if (!ok) t << HEADER_ERROR;
        t << " Copy ok=" << ok << " . " << source << " --> " << destination;
        CustomRegistraComun(t);
    }
    // The result is this verification, not the copy's: a bad or missing destination is deleted
    // when present and queued again unless a stop is pending.
    const bool good = TManagerComm::Verifica_Archivo(destination, integrity);
    if (!good) {
        if (TFitxUtils::Verifica_Existencia_Archivo(destination)) {
            DString t;
            t << HEADER_ERROR
              << "TManagerComm::InstallProduct() . Deleted . Error in Dest file=" << destination
              << " . Size from=" << (long long)link.size
              << " . Size to=" << (long long)TFitxUtils::FileSize(destination) << " . md5 from=" << link.md5
              << " . md5 to=" << Md5De(destination);
            CustomRegistraComun(t);
            TFitxUtils::Delete_File(destination);
        }
        if (!Parar(monitor))
            comm.AddFilesErrorToRetry(retry, source, destination, link.size, " ERROR VERIFY", link.md5);
    }
    return good;
}

} // namespace

bool TManagerComm::InstallProduct(VectorS<TInstallDevice>& targets, TProduct& product, TStringErr& err,
                                  TMonitorProc* monitor) {
    CustomRegistraComun(DString("TManagerComm::InstallProduct() --- Init ---") +
                        " . Product Name=" + product.name);
    // A pending end or stop returns true before any target is touched or any result changed.
    if (end_app.load() || stop_flag.load()) {
        CustomRegistraComun("Fin . 1 . end_app=true");
        return true;
    }
    // Obsolete overview files are removed before the work flag is set.
    DeleteObsoleteOverviewFiles(targets);
    TWorkGuard work(work_in_progress);

    // The product folder must pass its check, or the product fails with the access-path text and
    // no target is looked at.
    const TStringNomFitx product_path = GetProductPath(product);
    {
        TStringErr_i e;
        if (!TTargetUtils::CheckFolder("TManagerComm::InstallProduct() 10", product_path, e, false)) {
            err = GetTxtF("Txt.Err.Access.Path", {product_path});
            return false;
        }
    }

    // First pass: every target's folders and room. Each target is judged on its own: one whose
    // folders cannot be had takes no part in this product, the others go on.
    DString collected;
    // One entry per target, true when its text already went into collected in the first pass; the
    // copy pass reads it to avoid adding the same text twice.
    VectorS<bool> no_space_collected;
    // Every target starts as kSinEspacio; only isSpace targets are moved to kListo or kSinCarpeta
    // below.
    std::vector<EListo> listo(static_cast<size_t>(targets.Count()), EListo::kSinEspacio);
    bool alguno = false;
    {
        TDeviceNameGuard name(current_install_device);
        for (int f = 0; f < targets.Count(); f++) {
            TInstallDevice& t = targets[f];
            current_install_device = t.name;
            bool result;
            bool collected_space = false;
            // For targets with room the maps folder is checked first, then the data folder
            // (vuelosPath on a PC, dataPath on a device); the first that fails marks the target
            // kSinCarpeta.
            if (t.isSpace) {
                const TStringNomFitx& data = t.isPCInstallation ? t.vuelosPath : t.dataPath;
                if (!TTargetUtils::CheckFolder("TManagerComm::InstallProduct() 11", t.mapsPath, t.error,
                                               false)) {
                    // A folder behind a link keeps the device-data text it was refused with.
                    if (!TTargetUtils::IsDeviceDataError(t.error))
                        t.error = GetTxtF("Txt.Err.Access.Path", {t.mapsPath});
                    listo[f] = EListo::kSinCarpeta;
                } else if (!TTargetUtils::CheckFolder("TManagerComm::InstallProduct() 12", data, t.error,
                                                      false)) {
                    if (!TTargetUtils::IsDeviceDataError(t.error)) t.error = GetTxtF("Txt.Err.Access.Path", {data});
                    listo[f] = EListo::kSinCarpeta;
                } else {
                    listo[f] = EListo::kListo;
                }
                result = listo[f] == EListo::kListo;
                if (result) alguno = true;
                // Collected here once; the copy pass does not collect it again.
                collected_space = !result;
            } else {
                // The no-space text and code 73113 are raised once per target; a target already
                // marked adds no text here.
                if (!t.spaceErrorShown) {
                    t.spaceErrorShown = true;
                    t.error = NoSpaceText(t, "1. ");
                    ManageError(73113, "No Linked", t.name.c_str());
                    auto_report_flag = false;
                    collected_space = true;
                }
                result = false;
            }
            t.installResult = result;
            // A text is collected only while err is still empty and only when this pass raised it,
            // e.g. a folder failure or a first no-space text.
            if (!result && err.IsEmpty() && !t.error.IsEmpty() && collected_space)
                Junta(collected, t.error, t.name);
            no_space_collected.Anyade(collected_space);
        }
    }
    // No target is ready: the product fails with the collected texts and code 7312701.
    if (!alguno) {
        if (!collected.IsEmpty()) err = collected;
        ManageError(7312701, "No Linked", "No Linked");
        CustomRegistraComun(DString("Fin . TManagerComm::InstallProduct() ") +
                            " . isSpaceAlmenosenundevice=" + "0");
        return false;
    }

    // Files.
    if (product.links.Count() == 0) {
        // A product without links fails before any download.
        err = GetTxtF("Txt.MgrComm.Err.Products.NoProductLinks", {product.name});
        ManageError(73114, product.name.c_str(), "No Linked");
        return false;
    }
    // A download failure marks every target as not installed, including ready ones.
    if (!DownloadFiles(product, err, monitor)) {
        DString t;
        t << "Fin . TManagerComm::InstallProduct() . After DownloadFiles()"
          << "ok=" << 0 << " . strError=" << err;
        CustomRegistraComun(t);
        // Nothing of the product reached any target: none of them counts as installed.
        for (int f = 0; f < targets.Count(); f++)
            targets[f].installResult = false;
        return false;
    }
    bool overall = true;
    // Fresh retry lists for each product, owned through the session's shared pointer; one list is
    // added per target in target order, so index f of lists and passes matches targets[f].
    copy_info_devices = std::make_shared<VectorS<TCopyInfoDevices>>();
    VectorS<TCopyInfoDevices>& lists = *copy_info_devices;
    VectorS<TTargetPass> passes;

    {
        TDeviceNameGuard name(current_install_device);
        for (int f = 0; f < targets.Count(); f++) {
            TInstallDevice& t = targets[f];
            current_install_device = t.name;
            TCopyInfoDevices nueva;
            nueva.index = f;
            lists.Anyade(nueva);
            // The reference is taken after Anyade, to the list just added for this target.
            TCopyInfoDevices& retry = lists[lists.Count() - 1];
            TTargetPass pass;
            if (listo[f] == EListo::kListo) {
                for (int l = 0; l < product.links.Count(); l++) {
                    TProductLink& link = product.links[l];
                    const TIntegrityFile integrity(link);
                    CustomRegistraComun(DString("Init Product=") + link.name);
                    if (monitor) {
                        // A stop before a link leaves the link loop; the cancel check after the
                        // loop ends the product.
                        if (monitor->HayStop()) break;
                        monitor->iSetnpasos(0);
                        monitor->total = link.size;
                        monitor->texto =
                            GetTxt("Txt.MgrComm.InstallProduct.Installing") + t.name + " " + link.fileName;
                    }
                    const bool write = WriteThisFile(*this, link);
                    if (write) ReportInstallStep(EInstallStep::kCopy, link.fileName, t.name);
                    // Retry entries before the link, to tell whether this link's failure queued
                    // anything.
                    const int before = retry.files.Count();
                    const bool record_limpio = NoHayError();
                    TLastError link_error;
                    bool ok;
                    TStringNomFitx folder;
                    DString path_error;
                    // An install path that cannot be resolved fails the link with code 73115 and
                    // no retry entry.
                    if (!GetinstallPath(t, link, folder, path_error)) {
                        t.error = path_error;
                        link_error.code = 73115;
                        link_error.file = link.name;
                        link_error.device = "No Linked";
                        ok = false;
                    } else if (!write) {
                        ok = true;
                    } else if (Es_Extension_Packed(TStringNomFitx(link.fileName))) {
                        ok = InstalaArchivo(*this, t, product, link, integrity, folder, retry, monitor);
                    } else {
                        ok = InstalaPlano(*this, t, product, link, integrity, folder, retry, monitor);
                    }
                    // A link that failed without queuing a retry is a hard failure; its code comes
                    // from the error record only when the record was clean before the link, so an
                    // older error is not charged to it.
                    if (!ok && retry.files.Count() == before) {
                        pass.hard_fail = true;
                        if (!t.error.IsEmpty()) pass.hard_text = t.error;
                        if (link_error.code == kNoErrorCode && record_limpio) link_error = GetLastErrorRecord();
                        if (pass.hard_error.code == kNoErrorCode) pass.hard_error = link_error;
                    }
                    if (write) ReportInstallStep(EInstallStep::kVerify, link.fileName, t.name, ok);
                    pass.ok = pass.ok && ok;
                    overall = overall && ok;
                }
                if (monitor) monitor->texto.Vacia();
                // A cancel in the middle of this target's links: not every file reached it.
                if (Parar(monitor) || end_app.load() || stop_flag.load()) {
                    CustomRegistraComun(DString("TManagerComm::InstallProduct() . cancelled before every "
                                                "file reached the target . device=") +
                                        t.name);
                    pass.ok = false;
                    overall = false;
                    t.installResult = false;
                    for (int g = f + 1; g < targets.Count(); g++)
                        targets[g].installResult = false;
                    CustomRegistraComun("Fin . 2. end_app=true");
                    return true;
                }
            } else if (listo[f] == EListo::kSinCarpeta) {
                // Its folders failed in the first pass, where its text was collected.
                pass.ok = false;
                pass.hard_fail = true;
                pass.hard_text = t.error;
                overall = false;
            } else {
                if (!t.spaceErrorShown) {
                    t.spaceErrorShown = true;
                    t.error = NoSpaceText(t, "2. ");
                    ManageError(73113, "No Linked", t.name.c_str());
                    auto_report_flag = false;
                }
                // Targets without room are hard failures, so their text and failure survive the
                // retry pass.
                pass.ok = false;
                pass.hard_fail = true;
                pass.hard_text = t.error;
                overall = false;
            }
            // A target that passed writes its status now; a failing one adds its text unless the
            // first pass already did.
            t.installResult = pass.ok;
            if (!pass.ok) {
                if (t.error.IsEmpty()) t.error = pass.hard_text;
                if (!no_space_collected[f]) Junta(collected, t.error, t.name);
            } else {
                WriteStatusInformation(true, f, targets, product);
            }
            passes.Anyade(pass);
            // A stop between targets leaves the later targets not installed and skips the retry
            // pass.
            if (end_app.load() || stop_flag.load() || Parar(monitor)) {
                // The targets not reached get nothing of this product.
                for (int g = f + 1; g < targets.Count(); g++)
                    targets[g].installResult = false;
                CustomRegistraComun("Fin . 2. end_app=true");
                return true;
            }
        }
    }

    // The retry pass.
    bool hay = false;
    // True when any target queued at least one retry.
    for (int i = 0; i < lists.Count(); i++)
        hay = hay || lists[i].files.Count() > 0;
    // The retry pass runs only with a monitor, after some failure, with queued entries and no
    // stop; otherwise failed copies stay failed.
    if (monitor && !overall && hay && !monitor->HayStop()) {
        CustomRegistraComun(
            "-----------> hay_errores . ----------------------------------------------------");
        CustomRegistraComun(DString(std::string(79, '-').c_str()));
        Sleep(PauseMs(kPausaRetry));
        // Failures that no retry can mend stay in the text, in the result and in the error record.
        const TLastError antes = GetLastErrorRecord();
        collected.Vacia();
        ResetErrorFlags(&err);
        // Counts the retried files of this pass.
        num_retries = 0;
        overall = true;
        // Rebuilt from hard failures only, so a target whose failures were all queued starts the
        // retry pass as good.
        for (int f = 0; f < passes.Count(); f++) {
            if (!passes[f].hard_fail) continue;
            overall = false;
            Junta(collected, passes[f].hard_text, targets[f].name);
            const TLastError& e = passes[f].hard_error;
            if (e.code != kNoErrorCode) ManageError(e.code, e.file.c_str(), e.device.c_str());
        }
        if (!overall && NoHayError()) ManageError(antes.code, antes.file.c_str(), antes.device.c_str());
        TDeviceNameGuard name(current_install_device);
        for (int i = 0; i < lists.Count(); i++) {
            TInstallDevice& t = targets[lists[i].index];
            const TTargetPass& pass = passes[lists[i].index];
            for (int k = 0; k < lists[i].files.Count(); k++) {
                const TCopyInfo& c = lists[i].files[k];
                current_install_device = t.name;
                // Cleared for each entry, so any text left belongs to this retry.
                t.error.Vacia();
                num_retries++;
                DString tx;
                tx << "(" << (long long)c.size << ")";
                CustomRegistraComun(
                    DString("TManagerComm::InstallProduct() 8 . Error in Copy. File trying to retry=") +
                    c.source + " --> " + c.destination + " . " + tx);
                monitor->iSetnpasos(0);
                monitor->total = c.size;
                monitor->texto =
                    GetTxt("Txt.MgrComm.InstallProduct.Installing") + t.name + " " + c.source.nom_fitx_ext();
                TContenidoConocido conocido(c.source, c.md5);
                // Folder check, copy, then a check of size and md5; a bad result is deleted and
                // the verify text used when nothing else was said.
                bool ok = TTargetUtils::CheckFolder("TManagerComm::InstallProduct() 9", c.destination,
                                                    t.error, true) &&
                          CopyBlock(c.source, c.destination, t.error, true, monitor, true);
                // A retried copy is verified like the first one.
                if (ok && !Verifica_Archivo(c.destination, TIntegrityFile(c.size, c.md5))) {
                    ok = false;
                    if (TFitxUtils::Verifica_Existencia_Archivo(c.destination))
                        TFitxUtils::Delete_File(c.destination);
                    if (t.error.IsEmpty())
                        t.error = GetTxtF("Txt.MgrComm.Err.VerifyProcess", {c.destination.nom_fitx_ext()});
                }
                // True only when this retry and every earlier retry of the target succeeded and
                // the target had no hard failure; e.g. retries ok, failed, ok leave it false.
                t.installResult = ok && !pass.hard_fail && (k == 0 || t.installResult);
                CustomRegistraComun(
                    DString(ok ? "TManagerComm::InstallProduct() 10 . Retry for file error ok. "
                               : "TManagerComm::InstallProduct() 11 . Retry for file error failed. ") +
                    c.source + " --> " + c.destination + " . " + tx);
                // With no text from the copy, the reason is worked out from the destination
                // volume's free room.
                if (!ok && t.error.IsEmpty()) t.error = CopyFailureText(c);
                if (!ok) Junta(collected, t.error, t.name);
                monitor->texto.Vacia();
                // Status is written after each retried file with that file's result.
                WriteStatusInformation(ok, lists[i].index, targets, product);
                overall = overall && ok;
                // The pause follows every retried file, the last one included.
                Sleep(PauseMs(kPausaEntreRetries));
            }
        }
    }

    // err is replaced only when texts were collected; otherwise it keeps what it held before,
    // emptied when the retry pass ran.
    if (!collected.IsEmpty()) err = collected;
    DString t;
    t << "Fin . TManagerComm::InstallProduct() "
      << "ok=" << overall << " . strError=" << err;
    CustomRegistraComun(t);
    // True only when every link reached every target, or every failure was mended in the retry
    // pass.
    return overall;
}
