// Installing one product onto every chosen target: room, download, the copy pass and the retry pass.
#include "install/InstallProduct.h"

#include "devices/InstallDevice.h"
#include "devices/StorageElements.h"
#include "devices/TargetUtils.h"
#include "files/FitxUtils.h"
#include "files/PackedFiles.h"
#include "files/ZipNames.h"
#include "foundation/Monitor.h"
#include "install/InstallCopy.h"
#include "foundation/Registra.h"
#include "foundation/Threads.h"
#include "protocol/AppGlobals.h"
#include "protocol/Catalogue.h"
#include "protocol/FrameStatistics.h"
#include "protocol/ServerProtocol.h"
#include "protocol/Version.h"
#include "transfer/IntegrityFile.h"

#include <string>

// Names of overview files that DeleteObsoleteOverviewFiles removes from each target's maps folder,
// joined to it with Une.
const char* const kObsoleteOverviewImp = "QuillBaseOverview.imp";
const char* const kObsoleteOverviewRtmap1 = "Overview_World_RTMAP.rtmap";
const char* const kObsoleteOverviewRtmap2 = "Overview_Europe_RTMAP.rtmap";

namespace {

// A file left by an in-place copy that never finished (the program killed mid-copy): whatever its
// size or content, it is not installed.
bool InstalledCopyUnfinished(const TStringNomFitx& file) {
    // Only the unfinished case is logged, so an ordinary check of an installed file leaves nothing
    // in the log.
    if (!TInstallCopy::InPlaceCopyUnfinished(file)) return false;
    CustomRegistraComun(DString("TManagerComm::CheckDownloadFilesDevices() . unfinished in-place copy, "
                                "not installed . file=") +
                        file);
    return true;
}

// A member name joined to a folder: cleaned first; false for a refused name.
bool Miembro(const DString& raw, DString& clean, bool& folder) {
    std::string c;
    const ENombreEntrada k = Limpia_Nombre_Entrada(std::string(raw.c_str()), c);
    if (k == ENombreEntrada::Hostil) return false;
    // An empty cleaned name counts as a folder as well; Une then gives the folder itself with a
    // trailing slash, and the caller checks that this folder exists.
    folder = k == ENombreEntrada::Carpeta || k == ENombreEntrada::Vacio;
    clean = c.c_str();
    return true;
}

// Every backslash, in the folder or in the name, becomes '/', whichever slash Set_Final_Slash
// added: "C:\maps" and "x.imp" give "C:/maps/x.imp".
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

} // namespace

// With an installPath that IsRtMap recognises, the result is folder/<rt>/ with a final slash;
// otherwise folder comes back unchanged, without a final slash being added.
TStringNomFitx AddRtMap(const TStringNomFitx& folder, const DString& installPath) {
    DString rt;
    TStringNomFitx r = folder;
    if (TManagerComm::IsRtMap(TStringNomFitx(installPath), rt)) {
        r.Set_Final_Slash();
        r += rt;
        r.Set_Final_Slash();
    }
    return r;
}

// True only when the extension equals one of these six strings under DString's ==.
bool EsExtension_Waypoints(const TStringNomFitx& name) {
    const DString ext = name.extension();
    for (const char* e : {"WPT", "MRK", "UPT", "LOC", "BWPT", "TXT"})
        if (ext == e) return true;
    return false;
}

// The product's own folder under TempDataPath, with a final slash: product id 42 gives
// ".../prodId42/".
TStringNomFitx TManagerComm::GetProductPath(const TProduct& product) const {
    TStringNomFitx p = TempDataPath();
    p.Set_Final_Slash();
    p << "prodId" << product.id;
    p.Set_Final_Slash();
    return p;
}

// Only the name and extension of link.fileName are kept, so any folder part is dropped and the
// archive sits directly in TempDataPath; links with the same file name share this path.
TStringNomFitx TManagerComm::RepositoryZips(const TProductLink& link) const {
    return Une(TempDataPath(), TStringNomFitx(link.fileName).nom_fitx_ext());
}

// The folder part of link.fileName inside the product folder, followed by the RT map subfolder
// when installPath names one.
TStringNomFitx TManagerComm::StagingFolder(const TProduct& product, const TProductLink& link) const {
    TStringNomFitx folder = Une(GetProductPath(product), link.fileName).Obten_Carpeta();
    folder.Set_Final_Slash();
    return AddRtMap(folder, link.installPath);
}

// Each prefix has a fixed length that GetinstallPath cuts off: "/documents/Maps/" and
// "/documents/Data/" are 16 characters, "/documents/Radars/" is 18.
int TManagerComm::GetInstallType(const TProductLink& link) {
    if (link.installPath.StartsWith("/documents/Maps/")) return 1;
    if (link.installPath.StartsWith("/documents/Data/")) return 2;
    if (link.installPath.StartsWith("/documents/Radars/")) return 3;
    return 0;
}

bool TManagerComm::GetinstallPath(const TInstallDevice& target, const TProductLink& link,
                                  TStringNomFitx& folder, DString& error) {
    // A path that IsSafeServerPath refuses is treated as type 0, so it takes the error branch
    // exactly like an unknown prefix.
    const int type = IsSafeServerPath(link.installPath, true) ? GetInstallType(link) : 0;
    DString sub;
    switch (type) {
    case 1:
        folder = target.mapsPath;
        sub = link.installPath.SubString(16);
        break;
    case 2:
        // A PC installation that has no data path receives Data links in vuelosPath.
        folder = (target.isPCInstallation && target.dataPath.IsEmpty()) ? target.vuelosPath : target.dataPath;
        sub = link.installPath.SubString(16);
        break;
    case 3:
        folder = target.radarsPath;
        sub = link.installPath.SubString(18);
        break;
    default:
        error = GetTxt("Txt.MgrComm.Err.Products.BadPath");
        // Records error 73115 under the link's name; folder is left as it was.
        ManageError(73115, link.name.c_str(), "No Linked");
        return false;
    }
    // A target path may list several folders separated by ',' or ';', and only the first is used:
    // "A;B,C" is cut at the comma to "A;B" and then at the semicolon to "A".
    const int coma = folder.strchr(',');
    if (coma >= 0) folder = folder.SubString(0, coma);
    const int punto = folder.strchr(';');
    if (punto >= 0) folder = folder.SubString(0, punto);
    folder.Set_Final_Slash();
    // Only the folder part of the remainder is appended and its file name is dropped:
    // "Europe/x.imp" has '/' at 6, so "Europe" is added. With no '/' past position 0, the target
    // folder is used as it is.
    const int barra = sub.strchr_inv('/');
    if (barra > 0) {
        folder += sub.SubString(0, barra);
        folder.Set_Final_Slash();
    }
    return true;
}

bool TManagerComm::CheckPackedFilesInstalled(const TStringNomFitx& archive, const TIntegrityFile& integrity,
                                             const TStringNomFitx& folder, TProductLink& link,
                                             bool delete_bad) {
    // The archive itself must first exist and match integrity. A bad archive is deleted only when
    // delete_bad is set; the caller in this file passes false.
    if (!TFitxUtils::Verifica_Existencia_Archivo(archive)) return false;
    if (!Verifica_Archivo(archive, integrity)) {
        if (delete_bad) {
            TFitxUtils::Delete_File(archive);
            CustomRegistraComun(
                DString("TManagerComm::CheckPackedFilesInstalled. not verified file. file deleted=") +
                archive);
        }
        return false;
    }
    VectorS<DString> names;
    VectorS<int64_t> sizes;
    if (!GetListaPackedSize(archive, names, sizes)) return false;
    for (int i = 0; i < names.Count(); i++) {
        DString member;
        bool is_folder = false;
        if (!Miembro(names[i], member, is_folder)) return false;
        const TStringNomFitx path = Une(folder, member);
        if (is_folder) {
            if (!TFitxUtils::Verifica_Existencia_Carpeta(path)) return false;
            continue;
        }
        // Called for every member file, and before the checks that can end the loop early, so link
        // is updated from each member's name.
        CheckUpdateableFile(link, path.nom_fitx_ext());
        if (InstalledCopyUnfinished(path)) return false;
        // A member counts as present if its size matches, or if the same path exists as a folder.
        if (!Verifica_Archivo(path, TIntegrityFile(sizes[i])) &&
            !TFitxUtils::Verifica_Existencia_Carpeta(path))
            return false;
    }
    return true;
}

bool TManagerComm::CheckFicherosLista(const TStringNomFitx& archive, const TStringNomFitx& folder,
                                      VectorS<DString>& list, TStringErr& err, TMonitorProc* monitor) {
    // list is emptied first. It then receives the cleaned names up to and including the first
    // member that fails its check; a refused name stops the loop before it is added.
    list.Vacia();
    VectorS<DString> names;
    VectorS<int64_t> sizes;
    if (!GetListaPackedSize(archive, names, sizes)) {
        // The literal "0" in the log is the ok flag, since this branch always returns false.
        CustomRegistraComun(DString("TManagerComm::CheckFicherosLista() . Error GetListaPacked") +
                            " . ok=" + "0" + " . _Base=" + folder);
        return false;
    }
    DString t;
    t << "TManagerComm::CheckFicherosLista() - Files List"
      << " .Num=" << names.Count();
    CustomRegistraComun(t);
    bool ok = true;
    // The loop stops at the first failure, so ok reports whether every member is present.
    for (int i = 0; i < names.Count() && ok; i++) {
        DString member;
        bool is_folder = false;
        if (!Miembro(names[i], member, is_folder)) {
            ok = false;
            break;
        }
        list.Anyade(member);
        const TStringNomFitx path = Une(folder, member);
        if (is_folder)
            ok = TFitxUtils::Verifica_Existencia_Carpeta(path);
        else
            ok = Verifica_Archivo(path, TIntegrityFile(sizes[i])) ||
                 TFitxUtils::Verifica_Existencia_Carpeta(path);
    }
    DString r;
    r << "TManagerComm::CheckFicherosLista()"
      << " . Return ok=" << ok;
    CustomRegistraComun(r);
    return ok;
}

void TManagerComm::ManageOldVersionFile(TProductLink& link, TStringNomFitx& destination) {
    const DString name = destination.nom_fitx_ext();
    // CheckUpdateableFile sets link.updateable from the new file's name; a link that is not
    // updateable leaves the folder untouched.
    CheckUpdateableFile(link, name);
    if (!link.updateable) return;
    DString suffix, base, base_no_hd;
    if (!GetInfoUpdateableFile(name, suffix, base, base_no_hd)) return;
    const DString own = destination.nom_fitx_sinext();
    VectorS<TStringNomFitx> files;
    // Every file in the destination's folder is a candidate, including the new file's own older
    // copy, which the name check below skips.
    TQuillUtils_Files::Files_Carpeta(destination.Obten_Carpeta(), files, true, false, "*.*");
    for (int i = 0; i < files.Count(); i++) {
        const TStringNomFitx& f = files[i];
        // Only another year version of the same map: the same base, with or without "_HD".
        DString s2, b2, b2_no_hd;
        if (!GetInfoUpdateableFile(f.nom_fitx_ext(), s2, b2, b2_no_hd)) continue;
        if (b2_no_hd != base_no_hd) continue;
        // Comparing names without extensions also spares files that differ from the new one only
        // in extension.
        if (f.nom_fitx_sinext() == own) continue;
        if (!TFitxUtils::Verifica_Existencia_Archivo(f)) continue;
        bool ok = TFitxUtils::Delete_File(f);
        // One second attempt at the delete; the log records the outcome of the last attempt.
        if (!ok) ok = TFitxUtils::Delete_File(f);
        CustomRegistraComun(
            DString(ok ? "TManagerComm::ManageOldVersionFile(). del old version. file deleted="
                       : "TManagerComm::ManageOldVersionFile(). del old version. ERROR. file "
                         "not deleted=") +
            f);
        // destination is moved to the folder of each matched file, deleted or not, and keeps the
        // new file's name.
        destination = Une(f.Obten_Carpeta(), name);
    }
}

void TManagerComm::AddFilesErrorToRetry(TCopyInfoDevices& list, const TStringNomFitx& source,
                                        const TStringNomFitx& destination, int64_t size, const char* label,
                                        const DString& md5) {
    DString t;
    t << label;
    // Duplicates are recognised by source, destination and size only; md5 is not compared, so a
    // second entry with a different md5 is not added.
    for (int i = 0; i < list.files.Count(); i++) {
        const TCopyInfo& c = list.files[i];
        if (c.source == source && c.destination == destination && c.size == size) {
            t << ". File already added=" << source << " --> " << destination << " . (" << (long long)size
              << ")";
            CustomRegistraComun(t);
            return;
        }
    }
    TCopyInfo c;
    c.source = source;
    c.destination = destination;
    c.size = size;
    c.md5 = md5;
    list.files.Anyade(c);
    t << ". File added to retry=" << source << " --> " << destination << " . (" << (long long)size << ")";
    CustomRegistraComun(t);
}

void TManagerComm::WriteStatusInformation(bool ok, int index, const VectorS<TInstallDevice>& targets,
                                          const TProduct& product) {
    // An index outside targets writes nothing at all.
    if (index < 0 || index >= targets.Count()) return;
    const TInstallDevice& t = targets[index];
    TDeviceInstallData d;
    d.ok = ok;
    d.app_version = Format_Version(downloader_version);
    d.os = downloader_os;
    d.os_type = downloader_osType;
    d.os_edition = downloader_osEdition;
    d.os_bld_version = downloader_osBldVersion;
    d.prod_id = product.id;
    // The device is used when the target is a device and has one, otherwise the PC installation;
    // if that is null, has_device stays at its default and the device fields stay empty.
    TStorageElementBase* e = t.isDevice && t.device ? static_cast<TStorageElementBase*>(t.device)
                                                    : static_cast<TStorageElementBase*>(t.pcInstallation);
    if (e) {
        d.has_device = true;
        d.dev_name = e->Nom__Elemento();
        d.dev_id = e->devid;
        d.dev_version = e->version;
    }
    d.error_text = t.error;
    const TLastError le = GetLastErrorRecord();
    d.error_code = le.code;
    d.error_file = le.file;
    // "0" marks success; a failure carries the application's version.
    d.error_version = ok ? DString("0") : d.app_version;
    // The record is sent only when statistics accept "DeviceInstall", but it is shown in every
    // case.
    if (FrameStatistics().UseStatusInformation("DeviceInstall")) FrameStatistics().DeviceInstall(d);
    FrameStatistics().ShowDeviceInstall(d);
}

void TManagerComm::DeleteObsoleteOverviewFiles(const VectorS<TInstallDevice>& targets) {
    CustomRegistraComunHeaderBegin("TManagerComm::DeleteObsoleteOverviewFiles()");
    for (int i = 0; i < targets.Count(); i++) {
        // Targets without a maps folder are skipped; each file that exists is deleted, and the
        // outcome is logged.
        if (targets[i].mapsPath.IsEmpty()) continue;
        for (const char* n : {kObsoleteOverviewImp, kObsoleteOverviewRtmap1, kObsoleteOverviewRtmap2}) {
            const TStringNomFitx path = Une(targets[i].mapsPath, n);
            if (!TFitxUtils::Verifica_Existencia_Archivo(path)) continue;
            const bool ok = TFitxUtils::Delete_File(path);
            CustomRegistraComun(DString(ok ? "--- File Deleted --- ." : "--- ERROR File NO Deleted --- .") +
                                "file=" + path);
        }
    }
    CustomRegistraComunHeaderEnd("TManagerComm::DeleteObsoleteOverviewFiles()");
}

bool TManagerComm::InstallWritesLink(const TProductLink& link) const {
    // A ".imp" is written even when overwrite is cleared or the link is optional; other links need
    // overwrite, and if optional also install_optional.
    if (EsForzado(link)) return true;
    return link.overwrite && (!link.optional || install_optional);
}

int64_t TManagerComm::InstallSizeRequiredBytes(const TInstallDevice& target, const TProduct& product) {
    int64_t total = 0;
    for (int l = 0; l < product.links.Count(); l++) {
        const TProductLink& link = product.links[l];
        if (!InstallWritesLink(link)) continue;
        TStringNomFitx folder;
        DString error;
        if (!GetinstallPath(target, link, folder, error)) continue;
        // Only files missing from the target are counted; a file already there counts as zero,
        // even though it will be overwritten. Links whose install path cannot be resolved add
        // nothing.
        if (!TFitxUtils::Verifica_Existencia_Archivo(Une(folder, link.fileName))) total += link.size;
    }
    return total;
}

int64_t TManagerComm::InstallSizeRequiredBytes(const TInstallDevice& target,
                                               const VectorS<TProduct>& products) {
    int64_t total = 0;
    for (int p = 0; p < products.Count(); p++)
        total += InstallSizeRequiredBytes(target, products[p]);
    return total;
}

namespace {

// In every product, the first link with this name. A link installed everywhere (overwrite_too)
// marks its product installed, so the window asks whether to install it again.
void ClearFlags(VectorS<TProduct>& products, const DString& name, bool overwrite_too) {
    // Only the first link with a matching name in each product is changed; later ones in the same
    // product keep their flags.
    for (int p = 0; p < products.Count(); p++)
        for (int l = 0; l < products[p].links.Count(); l++)
            if (products[p].links[l].name == name) {
                products[p].links[l].download = false;
                if (overwrite_too) {
                    products[p].links[l].overwrite = false;
                    products[p].installed = true;
                }
                break;
            }
}

} // namespace

void TManagerComm::CheckDownloadFilesDevices(const VectorS<TInstallDevice>& targets,
                                             VectorS<TProduct>& products, int64_t& total) {
    static const char* kP = "TManagerComm::CheckDownloadFilesDevices()";
    CustomRegistraComun(DString(kP) + " . 1 ");
    // Every preparation starts afresh: a file that was installed everywhere on the targets of an
    // earlier preparation may be missing on the targets of this one.
    for (int p = 0; p < products.Count(); p++) {
        products[p].installed = false;
        for (int l = 0; l < products[p].links.Count(); l++) {
            products[p].links[l].download = true;
            products[p].links[l].overwrite = true;
        }
    }
    VectorS<DString> seen;
    for (int p = 0; p < products.Count(); p++) {
        for (int l = 0; l < products[p].links.Count(); l++) {
            // When RecordLinkName returns false the link is skipped; ClearFlags still updates the
            // flags of every product that has a link with this name.
            if (!RecordLinkName(products[p].links[l].name, seen)) continue;
            // A copy, so whatever CheckPackedFilesInstalled changes in link does not reach
            // products.
            TProductLink link = products[p].links[l];
            const TIntegrityFile integrity(link);
            const bool archive = Es_Extension_Packed(TStringNomFitx(link.fileName));
            bool everywhere = true;
            for (int f = 0; f < targets.Count(); f++) {
                const TInstallDevice& t = targets[f];
                // Targets without space, or whose install path cannot be resolved, do not affect
                // everywhere; when no target is usable, everywhere stays true.
                if (!t.isSpace) continue;
                TStringNomFitx folder;
                DString error;
                if (!GetinstallPath(t, link, folder, error)) continue;
                const TStringNomFitx destination = Une(folder, link.fileName);
                if (archive) {
                    const TStringNomFitx cached = RepositoryZips(link);
                    CustomRegistraComun(DString(kP) + " . 6 ");
                    // The cached archive is checked against the link's integrity data, and each
                    // member is compared with what is on the target.
                    const bool cached_ok = Verifica_Archivo(cached, integrity);
                    CustomRegistraComun(DString(kP) + " . 7 ");
                    const bool present =
                        cached_ok && CheckPackedFilesInstalled(cached, integrity, folder, link, false);
                    CustomRegistraComun(DString(kP) + " . 8 ");
                    // A valid cached archive needs no new download even when its members are
                    // missing from the target; overwrite stays set so they are still installed.
                    if (cached_ok) ClearFlags(products, link.name, false);
                    if (!present) everywhere = false;
                } else if (link.optional && t.device && t.device->product != 30) {
                    bool found = false;
                    for (int unit = 1; unit <= 2 && !found; unit++) {
                        TStringNomFitx maps;
                        if (!t.device->GetPathMaps(maps, unit) || maps.IsEmpty()) continue;
                        TStringNomFitx c = AddRtMap(maps, link.installPath);
                        const TStringNomFitx there = Une(c, link.fileName);
                        // Stops at the first unit that holds a finished copy matching integrity.
                        found = !InstalledCopyUnfinished(there) && Verifica_Archivo(there, integrity);
                    }
                    CustomRegistraComun(DString(kP) + " . 2 ");
                    // Nothing is deleted here: the user has not answered yet, and may say no.
                    if (!found) {
                        CustomRegistraComun(DString(kP) + " . 3 ");
                        everywhere = false;
                    }
                } else {
                    CustomRegistraComun(DString(kP) + " . 5 ");
                    // An in-place copy that never finished is not installed, whatever it looks like.
                    everywhere = everywhere && !InstalledCopyUnfinished(destination) &&
                                 Verifica_Archivo(destination, integrity);
                }
            }
            if (!everywhere) {
                // Only optional links that are missing somewhere add their size to total; missing
                // mandatory links add nothing here.
                if (link.optional) total += link.size;
            } else {
                // Present on every usable target: download and overwrite are cleared for this name
                // and its products are marked installed.
                ClearFlags(products, link.name, true);
            }
        }
    }
}
