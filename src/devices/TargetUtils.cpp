/*
 * Turns the storage elements found by the scan into installation targets and checks them before an
 * install. GetDevices builds one row per element, and IsElementSelected reads the user's choice
 * from those rows. GetDevicesToInstall then works out each chosen element's folders, verifies or
 * creates them through CheckFolder, reads free space through Disk_Free and validates the result
 * with CheckInst. CheckInstallationSize compares each target's required size, plus a 10% margin,
 * with that free space. The current comm manager sits in a process-wide atomic and only feeds the
 * device name into error reports; the rest are formatting and logging helpers.
 */
#include "devices/TargetUtils.h"

#include "devices/StorageElements.h"
#include "files/Confina.h"
#include "files/FitxUtils.h"
#include "foundation/Registra.h"
#include "foundation/Threads.h"
#include "platform/Volumes.h"
#include "protocol/Catalogue.h"
#include "transfer/ManagerComm.h"

#include <atomic>
#include <string>

namespace {

// Atomic so one thread can set it while another reads it without a lock. The manager is not owned.
// Null is allowed and is reported as "No Linked".
std::atomic<const TManagerComm*> g_comm{nullptr};

DString Num(int64_t v) {
    DString s;
    s << static_cast<long long>(v);
    return s;
}

// Always two decimals: 1.5 gives "1.50", 1024 gives "1024.00".
DString DosDecimales(double v) {
    DString s;
    s.Dsprintf("%.2f", v);
    return s;
}

// Splits at ',' only, unlike Separa_Lista_Carpetas which also splits at ';'. Empty items are
// dropped; AddPathList relies on this.
void Trocea(const CDString& list, VectorS<DString>& out) {
    VectorS<DString> parts;
    list.Separa_En_Palabras_SinEspacios(",", parts);
    for (int i = 0; i < parts.Numero(); ++i)
        if (!parts[i].IsEmpty()) out.Anyade(parts[i]);
}

// The nearest folder of path that exists (path itself when it does).
TStringNomFitx CarpetaExistente(const TStringNomFitx& path) {
    // Climbs one parent at a time. Example: for "/home/u/new/sub" where only /home/u exists, it
    // tries /home/u/new/sub, then /home/u/new, and stops at /home/u.
    TStringNomFitx p = path;
    while (!p.IsEmpty() && !TFitxUtils::Verifica_Existencia_Carpeta(p)) {
        p.Quita_Final_Slash();
        TStringNomFitx up = p.npath();
        // When npath no longer shortens the path, the loop would never end, so the filesystem root
        // stands in.
        if (up == p || up.IsEmpty()) return TStringNomFitx("/");
        p = up;
    }
    return p;
}

} // namespace

// False for a desktop install, which has no device pointer.
bool TInstallDevice::IsFTP() const {
    return device && device->IsFTPDevice();
}

void TTargetUtils::SetCurrentComm(const TManagerComm* comm) {
    g_comm = comm;
}

const TManagerComm* TTargetUtils::CurrentComm() {
    return g_comm.load();
}

DString TTargetUtils::GetCurrentInstallDevice(const TManagerComm* comm) {
    if (!comm) return "No Linked";
    return comm->current_install_device;
}

// The input is in KB. Up to 1023 it stays in Kb, and each later step divides by 1024. Example:
// 1536 gives "1.50Mb"; 1048576 gives 1024.00 after one division, so it is divided again and gives
// "1.00Gb".
DString TTargetUtils::SizeToString(int64_t kb) {
    double v = static_cast<double>(kb);
    if (kb <= 1023) return DosDecimales(v) + "Kb";
    v /= 1024;
    if (v < 1024) return DosDecimales(v) + "Mb";
    v /= 1024;
    if (v < 1024) return DosDecimales(v) + "Gb";
    v /= 1024;
    return DosDecimales(v) + "Tb";
}

// unit 1 means value is in bytes, 2 in KB, and so on up to TB. From the given unit up to TB the
// value is printed and then divided by 1024. Example: unit 3 and 2048 log " . Size MB=2048.00 .
// Size GB=2.00 . Size TB=0.00". A unit below 1 counts as 1; above 5 only the header is logged.
DString TTargetUtils::ShowSizeTrace(const CDString& label, double value, int unit) {
    static const char* const kLabels[] = {
        " Size B=", " . Size KB=", " . Size MB=", " . Size GB=", " . Size TB="};
    DString t("TManagerUtils_base::ShowSizeTrace() . ");
    t << label << " ---> ";
    if (unit < 1) unit = 1;
    for (int u = unit; u <= 5; ++u) {
        t << kLabels[u - 1] << DosDecimales(value);
        value /= 1024;
    }
    CustomRegistraComun(t);
    return t;
}

// out is zeroed first, so every failing return leaves 0.
bool TTargetUtils::Disk_Free(const TStringNomFitx& path, int64_t& out, int64_t wanted) {
    out = 0;
    if (path.IsEmpty()) return false;
    // No real free-space figure is read here. Allow_Disk_Space only says whether wanted fits, and
    // out echoes wanted on yes. With wanted 0, as GetDevicesToInstall passes, out is 0 either way.
    if (TFitxUtils::IsConnectableDevice(path) || path.StartsWith("FTP1:")) {
        TStringNomFitx root("FTP1:/");
        bool allowed = TFitxUtils::Allow_Disk_Space(root, wanted);
        out = allowed ? wanted : 0;
        return allowed;
    }
    TStringNomFitx root;
    // A path with no volume (a local folder that may not exist yet) is measured on its nearest
    // existing folder, so the right filesystem answers.
    if (path.Obten_Unidad().IsEmpty())
        root = CarpetaExistente(path); // a local folder off the volumes: its own file system
    else
        root = path.Obten_Unidad_Formateada(false);
    if (!TFitxUtils::Disk_Free(root, out)) {
        out = 0;
        return false;
    }
    return true;
}

namespace {
// The root whose presence tells that a path's volume is still there: "FTP1:/" for the WiFi device,
// the volume under the volumes root, else the path's own top folder (the download folder at home).
TStringNomFitx VolumeRootOf(const TStringNomFitx& folder) {
    if (folder.StartsWith("FTP1:", true) || !folder.Obten_Unidad().IsEmpty())
        return folder.Obten_Unidad_Formateada(true);
    // With no root from Obten_Unidad_Typo, the formatted unit of the folder is used.
    TStringNomFitx root = folder.Obten_Unidad_Typo();
    return root.IsEmpty() ? folder.Obten_Unidad_Formateada(true) : root;
}
} // namespace

// For a file path, its parent folder is checked. Each return except the empty-path one logs
// exactly one trace line. Missing folders are handled in steps: refresh the volume links, test the
// volume root, look twice more, then try to create the folder up to three times. On failure err
// holds a message and ManageError has been called.
bool TTargetUtils::CheckFolder(const DString& label, const TStringNomFitx& path, TStringErr& err,
                               bool isFile) {
    // Returns with err untouched and nothing logged, so a caller may see false with no message.
    if (path.IsEmpty()) return false;
    DString t;
    t << label << " . TManagerUtils_base::CheckFolder()"
      << " . _path=" << path << " . _isFile=" << (isFile ? 1 : 0);
    TStringNomFitx folder = path;
    if (isFile) {
        folder = path.npath();
        folder.Set_Final_Slash();
        t << " . --> path file passed to path=" << folder << " . isFile=" << 0;
    }
    // A folder on a device is used only when it lies on the device itself: a symbolic link on the
    // way (the user's own, or planted) is refused, never followed nor replaced.
    DString why;
    if (!folder.StartsWith("FTP1:", true) && !TFitxUtils::IsConnectableDevice(folder) &&
        !Confina_Ruta(folder.c_str(), EFinalRuta::Seguido, &why)) {
        // This text is the one IsDeviceDataError recognizes, so callers can tell a refused device
        // folder from other failures.
        err = GetTxtF("Txt.MgrUtils.Err.DataDevice", {folder});
        ManageError(73104, folder.c_str(), GetCurrentInstallDevice(CurrentComm()).c_str());
        t << HEADER_ERROR << " . Error in folder = " << folder << " . refused . " << why << " . ok=0";
        CustomRegistraComun(t);
        return false;
    }
    bool ok = TFitxUtils::Verifica_Existencia_Carpeta(folder);
    bool exists_unit = true;
    if (!ok) {
        // A volume unmounted since the scan must read as missing: bring the links up to date first.
        Linux_RefreshVolumesRoot();
        TStringNomFitx root = VolumeRootOf(folder);
        // A missing root means the volume itself is gone. That gives the access error, and no
        // creation is tried on it.
        exists_unit = TFitxUtils::Verifica_Existencia_Carpeta(root);
        t << " . rootPath=" << root << " . existsUnit=" << (exists_unit ? 1 : 0);
        DString device = GetCurrentInstallDevice(CurrentComm());
        if (!exists_unit) {
            err = GetTxt("Txt.MgrComm.Err.AccessingUnit") + " . " + folder;
            ManageError(7313401, folder.c_str(), device.c_str());
        } else {
            // The volume is mounted, so its folders are all there to see: the second and third looks
            // follow at once. Waiting here would only delay every folder an installation creates;
            // the waits are kept for creations that fail.
            t << " . --- 2nd try Verifica_Existencia_Carpeta() ---";
            ok = TFitxUtils::Verifica_Existencia_Carpeta(folder);
            if (!ok) {
                t << " . --- 3rd try Verifica_Existencia_Carpeta() ---";
                ok = TFitxUtils::Verifica_Existencia_Carpeta(folder);
            }
            if (!ok) {
                // Creation is retried after 300 ms and then 400 ms, so the worst case adds about
                // 0.7 s per folder.
                bool created = TFitxUtils::Crea_Carpeta(folder);
                if (!created) {
                    Sleep(300);
                    t << " . --- 2nd try Crea_Carpeta() ---";
                    created = TFitxUtils::Crea_Carpeta(folder);
                }
                if (!created) {
                    Sleep(400);
                    t << " . --- 3rd try Crea_Carpeta() ---";
                    created = TFitxUtils::Crea_Carpeta(folder);
                }
                if (created) {
                    t << " . Folder Created";
                    // Existence is checked again after creation, so ok rests on what is really on
                    // disk.
                    ok = TFitxUtils::Verifica_Existencia_Carpeta(folder);
                }
            }
            if (!ok) {
                // For a connectable or WiFi device a failure means the link was lost; locally it
                // means the folder could not be made.
                if (TFitxUtils::IsConnectableDevice(folder) || folder.StartsWith("FTP1:")) {
                    err = GetTxt("Txt.Err.Connection.WPDDevice.Lost") + " . " + folder;
                    ManageError(73126, folder.c_str(), device.c_str());
                } else {
                    err = GetTxt("Txt.MgrComm.Err.CreatingFolder") + " . " + folder;
                    ManageError(7310301, folder.c_str(), device.c_str());
                }
            }
        }
    }
    if (ok)
        t << " . Folder Verified=";
    else
        t << HEADER_ERROR << " . Error in folder = ";
    t << folder << " . existsUnit=" << (exists_unit ? 1 : 0) << " . ok=" << (ok ? 1 : 0);
    CustomRegistraComun(t);
    return ok;
}

// Formats the device-data text with an empty argument and tests whether err begins with it. When
// that text is empty, nothing matches.
bool TTargetUtils::IsDeviceDataError(const CDString& err) {
    const DString prefix = GetTxtF("Txt.MgrUtils.Err.DataDevice", {DString()});
    return !prefix.IsEmpty() && err.StartsWith(prefix.c_str());
}

// An item of more is skipped when it contains any item already in list as a substring. Example:
// list "/v/Orvane" plus more "/v/Orvane/Maps,/v/Data" gives "/v/Orvane,/v/Data". The comparison
// set is taken once, before any item is added.
void TTargetUtils::AddPathList(DString& list, const CDString& more) {
    if (more.IsEmpty()) return;
    VectorS<DString> items, before;
    Trocea(more, items);
    Trocea(list, before);
    for (int i = 0; i < items.Numero(); ++i) {
        bool contained = false;
        for (int j = 0; j < before.Numero() && !contained; ++j)
            if (items[i].Contains(before[j].c_str())) contained = true;
        if (contained) continue;
        if (!list.IsEmpty()) list += ",";
        list += items[i];
    }
}

// For a device: the program folder, then the maps and data lists merged through AddPathList. For a
// desktop install: the executable's folder, the app-data folder and five settings folders. Any
// other element leaves out empty. err is not written.
void TTargetUtils::GetPathsDevice(TStorageElementBase* element, DString& out, TStringErr&) {
    out = "";
    if (auto* p = dynamic_cast<TStorageElementOrvane_Pocket*>(element)) {
        out = p->program_folder;
        AddPathList(out, p->maps);
        AddPathList(out, p->datas);
        return;
    }
    if (auto* pc = dynamic_cast<TStorageElementOrvane_Quillmap_PC*>(element)) {
        out = TStringNomFitx::Ret_Path_Exe();
        // A folder is skipped when out already contains it as a substring.
        auto add = [&out](const CDString& f) {
            if (f.IsEmpty() || out.Contains(f.c_str())) return;
            if (!out.IsEmpty()) out += ",";
            out += f;
        };
        add(TStringNomFitx::Ret_Path_AppData());
        TStringNomFitx f;
        // Each folder lookup adds its result only when it reports success.
        if (pc->GetPathMaps2(f, pc->path_ini)) add(f);
        if (pc->GetPathData2(f, pc->path_ini)) add(f);
        if (pc->GetPathVuelos(f, pc->path_ini)) add(f);
        if (pc->GetPathRutas(f, pc->path_ini)) add(f);
        if (pc->GetPathWpts(f, pc->path_ini)) add(f);
    }
}

// Rows are built in a local list, so rows is only replaced when every element passes. Elements
// that are neither device nor desktop install get the product-less name.
bool TTargetUtils::GetDevices(const VectorP<TStorageElementBase>& elements, VectorS<TProduct>& rows,
                              TStringErr& err, bool error_state) {
    err = "";
    VectorS<TProduct> out;
    for (int i = 0; i < elements.Numero(); ++i) {
        TStorageElementBase* e = elements.Ptr(i);
        TProduct r;
        r.element = e;
        if (auto* pc = dynamic_cast<TStorageElementOrvane_Quillmap_PC*>(e)) {
            r.name = pc->Nom__Elemento();
            r.devicePath = pc->path_ini;
            r.version = pc->version;
        } else if (auto* p = dynamic_cast<TStorageElementOrvane_Pocket*>(e)) {
            r.name = p->Nom__Elemento();
            r.isMTP = p->IsMTP();
            r.isFTP = p->IsFTPDevice();
            r.devicePath = p->path_ini;
            r.version = p->version;
            r.deviceId = p->devid;
            r.isDevice = true;
        } else {
            r.name = GetProductName(eProductNone);
        }
        // Only the part of the name before ':' is compared. A device named "None: card" counts as
        // "None" and, unless error_state is set, aborts the whole list with the device error.
        DString head = r.name;
        int colon = head.strchr(':');
        if (colon >= 0) head = head.SubString(0, colon);
        if (head == "None" && !error_state) {
            err = GetTxt("Txt.MgrDevices.Txt.Device.Error");
            return false;
        }
        GetPathsDevice(e, r.pathList, err);
        out.Anyade(r);
    }
    rows = out;
    return true;
}

// The first row with that name decides. No match means not selected.
bool TTargetUtils::IsDeviceSelected(const VectorS<TProduct>& rows, const CDString& name) {
    for (int i = 0; i < rows.Numero(); ++i)
        if (rows[i].name == name) return rows[i].selected;
    return false;
}

// Matched by element pointer, which stays valid because the scan's list owns the elements.
bool TTargetUtils::IsElementSelected(const VectorS<TProduct>& rows, const void* element) {
    for (int i = 0; i < rows.Numero(); ++i)
        if (rows[i].element == element) return rows[i].selected;
    return false;
}

// One line per missing folder the target needs. Maps are always needed; tracks only for a desktop
// install; data only for a device; refused device settings add a line as well. The empty paths
// print as "  - mapsPath = ", while gps.ini shows its path. No lines means the target is accepted.
bool TTargetUtils::CheckInst(const TInstallDevice& target, DString& message) {
    DString lines;
    auto add = [&lines](const char* fmt, const CDString& value) {
        DString l;
        l.Dsprintf(fmt, value.c_str());
        lines << "\n" << l;
    };
    if (target.mapsPath.IsEmpty()) add("  - mapsPath = %s", target.mapsPath);
    if (target.isPCInstallation && target.vuelosPath.IsEmpty()) add("  - vuelosPath = %s", target.vuelosPath);
    if (target.isDevice && target.dataPath.IsEmpty()) add("  - dataPath = %s", target.dataPath);
    if (target.device && target.device->settings_refused)
        add("  - gps.ini = %s", target.device->path_ini);
    if (lines.IsEmpty()) return true;
    message = GetTxtF("Txt.MgrUtils.Err.DataDevice", {DString("\n") + "--- " + target.name + lines});
    ManageError(73104, "No Linked", target.name.c_str());
    CustomRegistraComun(DString(HEADER_ERROR) + "   TManagerUtils::CheckInst . " + message);
    return false;
}

// Unselected elements and plain volumes are skipped. A folder that fails CheckFolder only sets
// err; only CheckInst stops the loop. So a true result may still carry the last folder error in
// err. download_kb is asked of the callback only on success.
bool TTargetUtils::GetDevicesToInstall(const VectorP<TStorageElementBase>& elements,
                                       const VectorS<TProduct>& rows, VectorS<TInstallDevice>& targets,
                                       int64_t& download_kb, TStringErr& err,
                                       const TCheckDownloadFn& check_download) {
    VectorS<TInstallDevice> out;
    // The folder's own error text is dropped and err gets a generic access text. Later failures
    // overwrite earlier ones.
    auto check = [&err](const char* what, const char* verified, TInstallDevice& inst,
                        const TStringNomFitx& path) {
        DString label = DString("TManagerUtils_base::GetDevicesToInstall - ") + what;
        TStringErr_i e;
        if (TTargetUtils::CheckFolder(label, path, e, false)) {
            CustomRegistraComun(DString(verified) + inst.name + " =" + path);
        } else {
            err = GetTxtF("Txt.Err.Access.Path", {path});
            CustomRegistraComun(DString(HEADER_ERROR) + label + " . " + err);
        }
    };
    // A desktop application's folders are the roots its installation stays inside (Confina.h);
    // they are registered before they are checked or created.
    Confina_Libera_Raices();
    for (int i = 0; i < elements.Numero(); ++i) {
        TStorageElementBase* e = elements.Ptr(i);
        if (!IsElementSelected(rows, e)) continue;
        TInstallDevice inst;
        if (auto* pc = dynamic_cast<TStorageElementOrvane_Quillmap_PC*>(e)) {
            inst.isPCInstallation = true;
            inst.isDevice = false;
            inst.name = pc->Nom__Elemento();
            pc->GetPathMaps(inst.mapsPath, pc->path_ini);
            Confina_Anyade_Raiz(inst.mapsPath.c_str());
            check("inst.mapsPath", "Verified - path mapas ", inst, inst.mapsPath);
            pc->GetPathVuelos(inst.vuelosPath, pc->path_ini);
            Confina_Anyade_Raiz(inst.vuelosPath.c_str());
            check("inst.vuelosPath", "Verified - path tracks ", inst, inst.vuelosPath);
            pc->GetPathWpts(inst.wptsPath, pc->path_ini);
            Confina_Anyade_Raiz(inst.wptsPath.c_str());
            check("inst.wptsPath", "Verified - path waypoints ", inst, inst.wptsPath);
            pc->GetPathRutas(inst.rutasPath, pc->path_ini);
            Confina_Anyade_Raiz(inst.rutasPath.c_str());
            check("inst.rutasPath", "Verified - path rutas ", inst, inst.rutasPath);
            bool ok = pc->GetUnitFreeSize(inst.mapsPath, inst.unitFreeSize);
            DString t("   TManagerUtils_base::GetDevicesToInstall . After GetUnitFreeSize() PC . okpcsize=");
            t << (ok ? 1 : 0) << " . inst.unitFreeSize= " << static_cast<long long>(inst.unitFreeSize)
              << " . inst.mapsPath= " << inst.mapsPath;
            CustomRegistraComun(t);
            inst.deviceId = pc->devid;
            inst.pcInstallation = pc;
        } else if (auto* p = dynamic_cast<TStorageElementOrvane_Pocket*>(e)) {
            inst.isDevice = true;
            inst.isPCInstallation = false;
            inst.name = p->Nom__Elemento();
            // The bundled "gps.default" of the program folder is the last fallback for folders of
            // the Windows product.
            TStringNomFitx defaults = p->program_folder;
            defaults.Set_Final_Slash();
            defaults += "Contents/Resources/data/gps.default";
            // A WiFi device installs at its root, with no folder lookup.
            if (p->IsFTPDevice()) {
                inst.mapsPath = "FTP1:/";
            } else {
                p->GetPathMaps(inst.mapsPath, p->unit_choice);
                // For the Windows product the order is: the selected unit, then the device's
                // gps.ini, then the bundled defaults. Each step runs only when the one before left
                // the path empty.
                if (p->product == eProductWindows && inst.mapsPath.IsEmpty()) {
                    p->GetPathMaps2(inst.mapsPath, p->path_ini);
                    if (inst.mapsPath.IsEmpty()) p->GetPathMaps2(inst.mapsPath, defaults);
                }
            }
            check("inst.mapsPath", "Verified - path mapas ", inst, inst.mapsPath);
            p->GetPathData(inst.dataPath, p->unit_choice);
            if (p->product == eProductWindows && inst.dataPath.IsEmpty()) {
                p->GetPathData2(inst.dataPath, p->path_ini);
                if (inst.dataPath.IsEmpty()) p->GetPathData2(inst.dataPath, defaults);
            }
            check("inst.dataPath", "Verified - path data ", inst, inst.dataPath);
            p->GetPathRadars(inst.radarsPath, p->unit_choice);
            if (p->product == eProductWindows && inst.radarsPath.IsEmpty()) {
                p->GetPathRadars2(inst.radarsPath, p->path_ini);
                if (inst.radarsPath.IsEmpty()) p->GetPathRadars2(inst.radarsPath, defaults);
            }
            check("inst.radarsPath", "Verified - path radars ", inst, inst.radarsPath);
            // unit_choice 2 means the memory card; any other value means internal memory. A
            // desktop product with no internal folder uses its program folder, and a WiFi device
            // always uses its root.
            TStringNomFitx unit_folder = p->unit_choice == 2 ? p->card_folder : p->internal_folder;
            if (unit_folder.IsEmpty() && p->IsDesktopProduct()) unit_folder = p->program_folder;
            if (p->IsFTPDevice()) unit_folder = "FTP1:/";
            bool ok = Disk_Free(unit_folder, inst.unitFreeSize, 0);
            DString t(" TManagerUtils_base::GetDevicesToInstall . After GetUnitFreeSize() devs . okdevsize=");
            t << (ok ? 1 : 0) << " . inst.unitFreeSize= " << static_cast<long long>(inst.unitFreeSize)
              << " . inst.dataPath= " << inst.dataPath;
            CustomRegistraComun(t);
            inst.deviceId = p->devid;
            inst.device = p;
        } else {
            continue;
        }
        DString message;
        if (!CheckInst(inst, message)) {
            err = message;
            // No targets rather than those of an earlier choice (a device since left out).
            targets.Vacia();
            return false;
        }
        out.Anyade(inst);
    }
    targets = out;
    download_kb = check_download ? check_download() : 0;
    return true;
}

// The callback returns bytes for target f; integer division turns that into KB, so 2047 bytes give
// 1. No callback means 0.
int64_t TTargetUtils::GetInstallationSizeDeviceKb(const TSizeRequiredFn& bytes, int f) {
    return bytes ? bytes(f) / 1024 : 0;
}

void TTargetUtils::CheckInstallationSize(VectorS<TInstallDevice>& targets, const TSizeRequiredFn& bytes) {
    for (int f = 0; f < targets.Numero(); ++f) {
        TInstallDevice& inst = targets[f];
        int64_t needed = GetInstallationSizeDeviceKb(bytes, f);
        // Adds 10% and truncates: 1000 KB gives 1100, while 5 KB gives 5 because 5.5 is truncated.
        int64_t required = static_cast<int64_t>(static_cast<double>(needed) * 1.1);
        DString t("   TManagerUtils_base::CheckInstallationSize() . After GetInstallationSizeDevice()");
        t << " . [f]=" << f << " . sizeProdsKb=" << static_cast<long long>(needed)
          << " . sizeProdsMarginKb=" << static_cast<long long>(required);
        CustomRegistraComun(t);
        // For a WiFi device the yes/no answer replaces the free size. On yes, answer equals
        // required, so the free size becomes 100 times required and the check passes. On no it
        // becomes 1, which is below any required size of 2 or more.
        if (inst.IsFTP()) {
            int64_t answer = 0;
            DString l;
            if (Disk_Free(TStringNomFitx("FTP1:/"), answer, required)) {
                inst.unitFreeSize = answer * 100;
                l << "   TManagerUtils_base::CheckInstallationSize() . After GetUnitFreeSize() . (only ftp)"
                  << " . ok=" << 1;
            } else {
                inst.unitFreeSize = 1;
                l << HEADER_ERROR
                  << "   TManagerUtils_base::CheckInstallationSize() . only ftp . sizeProdsKb="
                  << static_cast<long long>(required) << " . ok=" << 0;
            }
            CustomRegistraComun(l);
        }
        inst.requiredSize = required;
        // isSpace is only ever cleared here, never set to true.
        if (inst.unitFreeSize < inst.requiredSize) inst.isSpace = false;
        DString l;
        if (!inst.isSpace) l << HEADER_ERROR;
        l << "   TManagerUtils_base::CheckInstallationSize() . After GetUnitFreeSize() ."
          << " . _managerProducts.m_installdevices[f].unitFreeSize="
          << static_cast<long long>(inst.unitFreeSize)
          << " . _managerProducts.m_installdevices[f].isSpace=" << (inst.isSpace ? 1 : 0);
        CustomRegistraComun(l);
        CustomRegistraComun(DString("   maps path=") + inst.mapsPath);
    }
}

// One line per row, with the description only when there is one. An empty list is logged as an
// error line between the separators.
void TTargetUtils::TrazaDevices(const VectorS<TProduct>& rows) {
    CustomRegistraSeparator();
    CustomRegistraComun("Devices/installations detected:");
    for (int i = 0; i < rows.Numero(); ++i) {
        DString t("   -  Name=");
        t << rows[i].name << " . Version=" << rows[i].version;
        if (!rows[i].description.IsEmpty()) t << " . Description=" << rows[i].description;
        CustomRegistraComun(t);
    }
    if (rows.Numero() == 0)
        CustomRegistraComun(DString(HEADER_ERROR) + "   -  No devices/installation detected");
    CustomRegistraSeparator();
}
