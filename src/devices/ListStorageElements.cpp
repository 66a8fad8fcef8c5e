/*
 * Finds where Orvane devices and desktop installations live and builds their storage elements into
 * `devices`, with the remaining mounted volumes kept in `volumes`. A scan starts at Scan_Pl, which
 * runs Scan_Th on the caller's thread or on a joined worker. Scan_Th prunes old elements, adds
 * desktop installations, then calls Scan_Disk_Devices. That lists the volumes, classifies each
 * through SmellDriveGPS and pairs SD cards with devices by device id. The same list also adds and
 * removes the WiFi (FTP) element and sums up the kinds of elements present into two process-wide
 * counters.
 */
#include "devices/ListStorageElements.h"

#include "devices/DeviceFiles.h"
#include "files/FitxUtils.h"
#include "foundation/Monitor.h"
#include "foundation/Registra.h"
#include "foundation/Threads.h"
#include "platform/StandardFolders.h"
#include "platform/Volumes.h"
#include "protocol/Catalogue.h"

#include <algorithm>
#include <dirent.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

// Written by each GetInfoDevices call: the element count and the kind mask of that call.
int downloader_numdevices = 0;
int64_t downloader_typedevices = 0;
// Counts the calls to Manage_Quillmap_PC.
int TListStorageElements::refresh_count = 0;

namespace {

// Guards g_apps_folder, which Set_Applications_Folder and Get_Applications_Folder share between
// threads; "/opt" is the start value and also what an empty setting restores.
std::mutex g_apps_lock;
DString g_apps_folder = "/opt";

// Marker paths are written with '\' and go through Arregla_dir_carac after the join, so callers
// pass them in that form on every platform.
TStringNomFitx Marker(const TStringNomFitx& root, const char* rel) {
    TStringNomFitx m = root;
    m += rel;
    m.Arregla_dir_carac();
    return m;
}

// stat follows symbolic links, so a link to a folder counts as a folder; a broken link or a
// missing path gives false.
bool EsCarpetaOEnlace(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder holding the card's RegInfo.ini, with a final slash; it is the data folder handed to
// InitFolders.
DString CardDataFolder(const DString& card) {
    TStringNomFitx f = TStringNomFitx(card).npath();
    f.Set_Final_Slash();
    return f;
}

// Runs Scan_Th without a monitor on its own thread. The destructor joins, so the worker never
// outlives the thread. An exception from Scan_Th becomes result false instead of leaving the
// thread.
class TScanWorker : public TThreadITV {
public:
    explicit TScanWorker(TListStorageElements* list) : TThreadITV("Scan_Th"), list_(list) {}
    ~TScanWorker() override { Join(); }
    bool result = false;

protected:
    void Run() override {
        try {
            result = list_->Scan_Th(nullptr);
        } catch (...) {
            result = false;
        }
    }

private:
    TListStorageElements* list_;
};

} // namespace

void Set_Applications_Folder(const CDString& folder) {
    std::lock_guard<std::mutex> g(g_apps_lock);
    g_apps_folder = folder.IsEmpty() ? DString("/opt") : DString(folder);
}

DString Get_Applications_Folder() {
    std::lock_guard<std::mutex> g(g_apps_lock);
    return g_apps_folder;
}

// Names under the volumes root that are folders or links to one, hidden entries skipped, sorted.
// The sort keeps the order the same between scans, which the drive_string comparison in
// Scan_Disk_Devices relies on.
void Mac_GetLogicalDriveStringsC(VectorS<DString>& out) {
    Linux_RefreshVolumesRoot();
    std::string root = TStringNomFitx::Ret_Volumes_Root().c_str();
    std::vector<std::string> names;
    if (DIR* d = opendir(root.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.empty() || n[0] == '.') continue;
            if (EsCarpetaOEnlace(root + n)) names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names)
        out.Anyade(DString(n.c_str()));
}

// The sound file's path under the executable's "symbols\\sounds" folder.
DString BeepSoundPath(const char* file) {
    TStringNomFitx f(file);
    f.Set_Path_ExeD("symbols\\sounds");
    return f;
}

void BeepConnect() {
    (void)BeepSoundPath("InsertDev.wav");
}

void BeepDisconnect() {
    (void)BeepSoundPath("RemoveDev.wav");
}

TListStorageElements::TListStorageElements(bool discovery)
    : TElementoGPS(nullptr, "Storage Elements"), desktop_discovery(discovery) {}

TListStorageElements::~TListStorageElements() = default;

bool TListStorageElements::Click_Command_Comm_Actualizar_Lista_GPS(TMonitorProc* monitor) {
    return Scan_Pl(monitor);
}

// The call blocks in every case. With a monitor the scan runs here; without one it runs on a
// worker that is joined at once. If the worker cannot start, the scan runs here without a monitor.
bool TListStorageElements::Scan_Pl(TMonitorProc* monitor) {
    if (monitor) return Scan_Th(monitor);
    TScanWorker worker(this);
    if (!worker.Start()) return Scan_Th(nullptr);
    worker.Join();
    return worker.result;
}

// Fills the one placeholder of the "Scanning" text with fill; does nothing without a monitor.
void TListStorageElements::SetStrMonitorState(TMonitorProc* monitor, const CDString& fill) {
    if (!monitor) return;
    DString fmt = GetTxt("Txt.MgrDevices.Txt.Scanning");
    monitor->texto = FillTxt(fmt, {fill});
}

bool TListStorageElements::Scan_Th(TMonitorProc* monitor) {
    bool desktop_met = false;
    // Walks from the end and stops at the first desktop element; hard-drive elements after it are
    // removed and those before it are kept. When no desktop element exists, every hard-drive
    // element goes and desktop ones are discovered or a default is put at index 0.
    for (int i = devices.Numero() - 1; i >= 0; --i) {
        TStorageElementBase* e = devices[i];
        if (dynamic_cast<TStorageElementOrvane_Quillmap_PC*>(e)) {
            desktop_met = true;
            break;
        }
        // Extrae takes the element out of the list now; GarbageDelete frees it later.
        if (e->EsHardDrive()) GarbageDelete(devices.Extrae(i));
    }
    if (!desktop_met) {
        if (desktop_discovery)
            Manage_Quillmap_PC(monitor);
        else
            devices.Anyade(new TStorageElementOrvane_Quillmap_PC(this), 0);
    }
    Scan_Disk_Devices(monitor);
    // A configured cloud folder becomes an SD-only element built from its "gps.ini"; it is marked
    // SD-only before InitFolders gets the folder.
    DString cloud = Config.GetString("Directorios", "Orvane_Cloud", "");
    if (!cloud.IsEmpty()) {
        TStringNomFitx folder(cloud);
        folder.Set_Final_Slash();
        TStringNomFitx ini = folder;
        ini += "gps.ini";
        auto* e = new TStorageElementOrvane_Pocket(this, ini);
        devices.Anyade(e);
        e->Set_Only_SD_Device(true);
        e->InitFolders(folder, "", "", false);
    }
    // Set only after every element is added, so on_scan_end sees the whole list.
    scanned = true;
    if (on_scan_end) on_scan_end();
    if (monitor) monitor->texto = "END: TListStorageElements::Scan_Th";
    return true;
}

void TListStorageElements::Find_Files(VectorS<TStringNomFitx>& out) {
    CustomRegistraComun("Begin TFitxUtils::Find_Files");
    std::string appdata = Mac_GetPathAppData().c_str();
    std::string apps = Get_Applications_Folder().c_str();
    // Final slashes make the joins below produce paths such as appdata + name + "/gps.ini".
    if (!appdata.empty() && appdata.back() != '/') appdata += '/';
    if (!apps.empty() && apps.back() != '/') apps += '/';
    std::vector<std::string> names;
    if (DIR* d = opendir(appdata.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.empty() || n[0] == '.') continue;
            names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    // A folder is kept when its "gps.ini" is a regular file (lstat, so a link there is skipped)
    // and the applications folder holds the same name, with or without ".app". Example: "Quillmap"
    // with neither "Quillmap" nor "Quillmap.app" but with "QuillmapMeadow.app" present is still
    // kept.
    for (const std::string& n : names) {
        std::string ini = appdata + n + "/gps.ini";
        struct stat st;
        if (lstat(ini.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        bool app = EsCarpetaOEnlace(apps + n) || EsCarpetaOEnlace(apps + n + ".app");
        if (!app && n == "Quillmap")
            app = EsCarpetaOEnlace(apps + "QuillmapMeadow") || EsCarpetaOEnlace(apps + "QuillmapMeadow.app");
        if (app) out.Anyade(TStringNomFitx(ini.c_str()));
    }
    CustomRegistraComun("End TFitxUtils::Find_Files");
}

bool TListStorageElements::Manage_Quillmap_PC(TMonitorProc* monitor) {
    ++refresh_count;
    SetStrMonitorState(monitor, " ");
    VectorS<TStringNomFitx> found;
    Find_Files(found);
    // The monitor advances once per settings file before any element is made.
    for (int i = 0; i < found.Numero(); ++i) {
        if (monitor) monitor->Incre(1);
        SetStrMonitorState(monitor, found[i]);
    }
    // Each settings file found sits directly inside a folder of the application-data folder (the
    // Linux counterpart of the 6-'/' rule), so all are kept.
    for (int i = 0; i < found.Numero(); ++i)
        Add_Device_Manage_Quillmap_PC(found[i], found, monitor);
    return true;
}

bool TListStorageElements::Add_Device_Manage_Quillmap_PC(const TStringNomFitx& settings,
                                                         const VectorS<TStringNomFitx>& found,
                                                         TMonitorProc*) {
    // The product in the RegInfo.ini beside the settings file picks the kind: a Meadow or Cirrus
    // product gives a desktop element at the front with its version; "Orvane" or "Windows" gives a
    // pocket element at the end with its program folder; any other product adds nothing and gives
    // false.
    TStringNomFitx reginfo = settings.npath();
    reginfo << "RegInfo.ini";
    DString devid, version, os, product, unittype, unit, cid;
    TQuillUtils::Read_Device_Id_From_RegInfo_ini(reginfo, devid, version, os, product, unittype, unit, cid);
    TStorageElementBase* made = nullptr;
    if (IsMeadowCirrusProduct(product)) {
        auto* pc = new TStorageElementOrvane_Quillmap_PC(this);
        pc->version = version;
        devices.Anyade(pc, 0);
        made = pc;
    } else if (product == "Orvane" || product == "Windows") {
        auto* p = new TStorageElementOrvane_Pocket(this, settings);
        p->program_folder = TFitxUtils::Find_Dir_In_Files(settings, found);
        devices.Anyade(p);
        made = p;
    }
    if (!made) return false;
    if (!product.IsEmpty()) {
        TStringNomFitx folder = settings.npath();
        // The name reads product + " : " + the settings folder's name.
        made->SetNombre(product + " : " + folder.nom_fitx_ext());
    }
    made->devid = devid;
    made->path_ini = settings;
    return true;
}

// False only when RegInfo.ini marks the volume as a known product's card: Ridgeway with "STORAGE
// CARD", the Stride and Pulse family with "SD CARD", Fjord with "SDMMC". A missing RegInfo.ini or
// any other pair gives true. Both values are uppercased first, so "sd card" matches too.
bool TListStorageElements::CheckInternalDriveGPS(const TStringNomFitx& root) {
    TStringNomFitx f = Marker(root, "Orvane\\RegInfo.ini");
    if (!TFitxUtils::Verifica_Existencia_Archivo(f)) return true;
    DString os, product, type;
    TQuillUtils::GetRegInfo(f, os, product, type);
    product.A_Mayusculas();
    type.A_Mayusculas();
    if (product == "RIDGEWAY") return type != "STORAGE CARD";
    if (product == "STRIDE" || product == "STRIDEPLUS" || product == "STRIDE2" || product == "STRIDE2PLUS" ||
        product == "PULSE" || product == "PULSEPLUS")
        return type != "SD CARD";
    return !(product == "FJORD" && type == "SDMMC");
}

bool TListStorageElements::GetRegInfo(const TStringNomFitx& file, DString& os, DString& product,
                                      DString& unittype, TStringErr* err) {
    return TQuillUtils::GetRegInfo(file, os, product, unittype, err);
}

int TListStorageElements::SmellDriveGPS(const DString& volume, TStringNomFitx& out) {
    out = "";
    TStringNomFitx root;
    // "WPD:\\" volumes are used as the root as they are; other names are turned into a root by
    // Set_Path_Volume.
    if (volume.StartsWith("WPD:\\"))
        root = volume;
    else
        root.Set_Path_Volume(volume.c_str());
    // A missing root gives eSmellPlain with out left empty.
    if (!TFitxUtils::Verifica_Existencia_Carpeta(root)) return eSmellPlain;
    DString os, product, type;
    // The tests run in this order and the first match wins, leaving its marker in out.
    // "OrvaneData\\RegInfo.ini" counts as internal only when its OS is "Android"; later the same
    // file marks a card. When nothing matches, out keeps the last marker tried.
    out = Marker(root, "OrvaneData\\RegInfo.ini");
    if (TFitxUtils::Verifica_Existencia_Archivo(out) && GetRegInfo(out, os, product, type) && os == "Android")
        return eSmellInternal;
    out = Marker(root, "OrvaneData\\AppData\\RegInfo.ini");
    if (TFitxUtils::Verifica_Existencia_Archivo(out) && GetRegInfo(out, os, product, type) &&
        product == "Summit")
        return eSmellSummit;
    out = Marker(root, "Orvane\\gps.ini");
    if (TFitxUtils::Verifica_Existencia_Archivo(out) && CheckInternalDriveGPS(root)) return eSmellInternal;
    out = Marker(root, "AppData\\RegInfo.ini");
    if (TFitxUtils::Verifica_Existencia_Archivo(out)) return eSmellAppData;
    out = Marker(root, "OrvaneData\\RegInfo.ini");
    if (TFitxUtils::Verifica_Existencia_Archivo(out)) return eSmellCard;
    out = Marker(root, "RegInfo.ini");
    if (TFitxUtils::Verifica_Existencia_Archivo(out)) return eSmellCard;
    out = Marker(root, "OrvaneData\\AppData\\temp\\RegInfo.ini");
    if (TFitxUtils::Verifica_Existencia_Archivo(out) && CheckInternalDriveGPS(root)) {
        // The recovery case reports the "Orvane\\gps.ini" path, because the device element is
        // built from that file, not from the temp marker.
        out = Marker(root, "Orvane\\gps.ini");
        return eSmellRecover;
    }
    return eSmellPlain;
}

bool TListStorageElements::Scan_Disk_Devices(TMonitorProc* monitor) {
    // The plain volumes are rebuilt from nothing on every scan.
    volumes.Vacia(true);
    DString previous = drive_string;
    VectorS<DString> names;
    Mac_GetLogicalDriveStringsC(names);
    DString now;
    // The names joined with ","; e.g. "A" and "B" give "A,B". Only a shorter string than last time
    // beeps for a disconnect, so swapping "USB1" for "USB2" gives no beep.
    for (int i = 0; i < names.Numero(); ++i) {
        if (i) now += ",";
        now += names[i];
    }
    drive_string = now;
    if (now.Length() < previous.Length()) BeepDisconnect();
    if (monitor) monitor->Start(names.Numero());
    VectorS<DString> cards;
    // Volumes are handled from the last name to the first; the monitor advances once per volume.
    for (int i = names.Numero() - 1; i >= 0; --i) {
        if (monitor) {
            monitor->texto = DString("Scanning drive: ") + names[i];
            monitor->Incre(1);
        }
        TStringNomFitx path;
        int code = SmellDriveGPS(names[i], path);
        bool device = false;
        switch (code) {
        case eSmellPlain:
            volumes.Anyade(new TStorageElementVolume(this, names[i]));
            break;
        case eSmellRecover: {
            TStringNomFitx root;
            root.Set_Path_Volume(names[i].c_str());
            TStorageElementOrvane_Pocket::BasicRecover(root);
            // The device is built from root + "Orvane/gps.ini" whatever the recovery gave.
            [[fallthrough]];
        }
        case eSmellInternal:
        case eSmellSummit:
        case eSmellAppData:
            devices.Anyade(new TStorageElementOrvane_Pocket(this, path));
            device = true;
            break;
        case eSmellCard:
        case eSmellCard6:
        case eSmellCard9:
            cards.Anyade(path);
            break;
        default:
            break;
        }
        // Beeps once per device volume, and only when the set of names changed and is not empty.
        if (device && now != previous && !now.IsEmpty()) BeepConnect();
    }
    if (monitor) monitor->texto = "End Scan 1";
    CustomRegistraComun("TListStorageElements::Scan_Disk_Devices . End Scan 1");

    // Cards whose RegInfo.ini reads; ok_cards, ids, types and units share indices.
    VectorS<DString> ok_cards, ids, types, units;
    for (int i = 0; i < cards.Numero(); ++i) {
        DString devid, version, os, product, type, unit, cid;
        if (!TQuillUtils::Read_Device_Id_From_RegInfo_ini(TStringNomFitx(cards[i]), devid, version, os,
                                                          product, type, unit, cid))
            continue;
        ok_cards.Anyade(cards[i]);
        ids.Anyade(devid);
        types.Anyade(type);
        units.Anyade(unit);
    }
    for (int d = 0; d < devices.Numero(); ++d) {
        auto* p = dynamic_cast<TStorageElementOrvane_Pocket*>(devices[d]);
        if (!p || !p->Requires_SD_extra(ok_cards)) continue;
        int last = -1;
        // The last readable card whose id equals the element's non-empty devid gives the folders;
        // e.g. matches at c = 0 and c = 2 use c = 2.
        for (int c = 0; c < ok_cards.Numero(); ++c)
            if (!p->devid.IsEmpty() && ids[c] == p->devid) last = c;
        if (last >= 0) p->InitFolders(CardDataFolder(ok_cards[last]), types[last], units[last], true);
    }
    Check_Update_SD_No_Device(ok_cards, ids);
    if (monitor) monitor->texto = "End Scan 2";
    CustomRegistraComun("TListStorageElements::Scan_Disk_Devices . End Scan 2");
    return true;
}

void TListStorageElements::Check_Update_SD_No_Device(const VectorS<DString>& cards_in,
                                                     const VectorS<DString>& ids_in) {
    // A card is paired only with an element that is not SD-only and has the same non-empty devid;
    // every other card gets an element of its own below.
    VectorS<DString> cards, ids;
    for (int c = 0; c < cards_in.Numero(); ++c) {
        bool paired = false;
        for (int d = 0; d < devices.Numero() && !paired; ++d) {
            auto* p = dynamic_cast<TStorageElementOrvane_Pocket*>(devices[d]);
            if (p && !p->only_sd && !p->devid.IsEmpty() && p->devid == ids_in[c]) paired = true;
        }
        if (paired) continue;
        cards.Anyade(cards_in[c]);
        ids.Anyade(ids_in[c]);
    }
    for (int c = 0; c < cards.Numero(); ++c) {
        TStringNomFitx card(cards[c]);
        auto* e = new TStorageElementOrvane_Pocket(this, card);
        // A card whose identity cannot be read gets no element.
        if (e->identity_unreadable) {
            delete e;
            continue;
        }
        devices.Anyade(e);
        e->Set_Only_SD_Device(true);
        DString devid, version, os, product, type, unit, cid;
        TQuillUtils::Read_Device_Id_From_RegInfo_ini(card, devid, version, os, product, type, unit, cid);
        DString word = product;
        // For program versions above 249 the product is cut before "Plus" to choose the update
        // folder; e.g. "StridePlus" gives "Stride", so origin is "update/Stride/update.xml" under
        // the executable.
        if (e->Version_Programa_100() > 249) {
            int plus = word.strstr("Plus");
            if (plus >= 0) word = word.SubString(0, plus);
        }
        TStringNomFitx origin("update.xml");
        origin.Set_Path_ExeD((DString("update/") + word).c_str());
        TStringNomFitx dest;
        dest.Set_Path_Volume(unit.c_str());
        dest += "update.xml";
        bool origin_ok = !word.IsEmpty() && TFitxUtils::Verifica_Existencia_Archivo(origin);
        bool dest_ok = !unit.IsEmpty() && TFitxUtils::Verifica_Existencia_Carpeta(dest, true);
        // With both files in place the update file is copied onto the card's volume and the
        // element stays as a working SD-only device.
        if (origin_ok && dest_ok) {
            TStringErr_i err;
            TFitxUtils::Copy(origin, dest, err, true, nullptr, true);
            e->Manage_Update_Xml();
            e->InitFolders(CardDataFolder(cards[c]), type, unit, true);
            continue;
        }
        // Otherwise the details are logged. An Android card keeps its element; any other loses it,
        // which is the last one in devices because it was just appended.
        bool android = os == "Android";
        DString t(android ? "Dispositivo en SD" : "Device not valid");
        t << " . origenExiste=" << (origin_ok ? 1 : 0) << " . dist_origen=" << origin
          << " . destinoCorrecto=" << (dest_ok ? 1 : 0) << " . dir_dest=" << dest
          << " . Device=" << e->Nombre() << " . Device ID=" << devid << " . Version=" << version
          << " . OS=" << os << " . Product=" << product << " . UnitType=" << type << " . UnitLetter=" << unit
          << " . CID=" << cid;
        CustomRegistraComun(t);
        if (!android) {
            int at = devices.Numero() - 1;
            GarbageDelete(devices.Extrae(at));
        }
    }
}

// The first pocket element reached over FTP, or null.
TStorageElementOrvane_Pocket* TListStorageElements::Get_iPhone() {
    for (int i = 0; i < devices.Numero(); ++i) {
        auto* p = dynamic_cast<TStorageElementOrvane_Pocket*>(devices[i]);
        if (p && p->isByFTP()) return p;
    }
    return nullptr;
}

TStorageElementOrvane_Quillmap_PC* TListStorageElements::Get_Quillmap() {
    for (int i = 0; i < devices.Numero(); ++i)
        if (auto* p = dynamic_cast<TStorageElementOrvane_Quillmap_PC*>(devices[i])) return p;
    return nullptr;
}

// Only elements held in devices are removed; any other pointer gives false.
bool TListStorageElements::Click_Command_Popup_Archivo_DisconectDevice(TElementoGPS* e) {
    auto* s = dynamic_cast<TStorageElementBase*>(e);
    if (!s) return false;
    for (int i = 0; i < devices.Numero(); ++i) {
        if (devices[i] == s) {
            // A removed WiFi device stops serving "FTP1:" names now, not at its deferred deletion.
            if (auto* w = dynamic_cast<TStorageElementOrvane_byIP*>(s)) w->Disconnect();
            GarbageDelete(devices.Extrae(i));
            BeepDisconnect();
            return true;
        }
    }
    return false;
}

void TListStorageElements::GetInfoDevices(int& n, int64_t& mask) const {
    n = devices.Numero();
    mask = 0;
    // Each kind owns one decimal digit of the mask and every element adds to the digits its name
    // matches, so a digit counts elements of that kind. Example: one "Quillmap Meadow : x" and two
    // "iPhone" elements give 2001. The plain "Meadow :", "Cirrus :" and "Windows :" digits exclude
    // names that also match the Quillmap or Orvane form.
    for (int i = 0; i < devices.Numero(); ++i) {
        const TStorageElementBase* e = devices[i];
        DString name = e->Nom__Elemento();
        bool mtp = false;
        if (auto* p = dynamic_cast<const TStorageElementOrvane_Pocket*>(e)) mtp = p->IsMTP();
        if (name.Contains("Quillmap Meadow :")) mask += 1;
        if (name.Contains("Quillmap Cirrus :")) mask += 10;
        if (name.Contains("Orvane :")) mask += 100;
        if (name.Contains("iPhone")) mask += 1000;
        if (name.Contains("iPad")) mask += 10000;
        if (name.Contains("Android")) mask += mtp ? 100000 : 1000000;
        if (name.Contains("Meadow :") && !name.Contains("Quillmap Meadow :")) mask += 10000000;
        if (name.Contains("Cirrus :") && !name.Contains("Quillmap Cirrus :")) mask += 100000000;
        if (name.Contains("Windows :") && !name.Contains("Orvane :")) mask += 1000000000LL;
        if (name.Contains("Orvane_Pulse")) mask += 10000000000LL;
        if (name.Contains("Spoke")) mask += 100000000000LL;
        if (name.Contains("Ramble")) mask += 1000000000000LL;
        if (name.Contains("Zenith")) mask += 10000000000000LL;
        if (name.Contains("Ridgeway")) mask += 100000000000000LL;
    }
    downloader_numdevices = n;
    downloader_typedevices = mask;
    DString t("TManagerUtils_base::GetInfoDevices");
    t << " . downloader_numdevices=" << n << " . downloader_typedevices=" << static_cast<long long>(mask);
    CustomRegistraComun(t);
}

// Disconnects before the deferred deletion so the element stops serving "FTP1:" names at once.
void TListStorageElements::RemoveWiFi(int index) {
    if (auto* w = dynamic_cast<TStorageElementOrvane_byIP*>(devices[index])) w->Disconnect();
    GarbageDelete(devices.Extrae(index));
}

bool TListStorageElements::Click_Command_Comm_Connect_Orvane_byIP(int mode, TStringErr& err,
                                                                  const CDString& address,
                                                                  const CDString& password,
                                                                  TMonitorProc* monitor) {
    // Mode 3 only checks: WiFi elements that fail Verifica_Conexion are removed, changed is set,
    // and the result is always false.
    if (mode == 3) {
        // Only WiFi elements: the other kinds do not watch their connection.
        for (int i = devices.Numero() - 1; i >= 0; --i) {
            TStorageElementBase* e = devices[i];
            if (!e->isByFTP() || e->Verifica_Conexion()) continue;
            CustomRegistraComun(DString("TListStorageElements . WiFi device disconnected . ") +
                                e->Nom__Elemento());
            RemoveWiFi(i);
            changed = true;
        }
        return false;
    }
    // Any earlier WiFi or "FTP1" element is removed first, so the new connection replaces it.
    for (int i = devices.Numero() - 1; i >= 0; --i)
        if (devices[i]->unit == "FTP1" || devices[i]->isByFTP()) RemoveWiFi(i);
    DString ip = address, pw = password;
    // An empty address or password makes both come from the configuration, even the one that was
    // given.
    if (ip.IsEmpty() || pw.IsEmpty()) {
        ip = Config.GetString("StorageElements", "Conn_iPhone_IP");
        pw = Config.GetString("StorageElements", "Conn_iPhone_Password");
    }
    auto* e = new TStorageElementOrvane_byIP(this, ip, pw, ftp_port);
    bool ok = e->InitDlg(err, monitor);
    if (ok)
        devices.Anyade(e);
    else
        delete e;
    // changed is set whether the connection succeeded or not.
    changed = true;
    return ok;
}

void TListStorageElements::DoCallBackFromPlugIn_Bonjour(int type, const CDString& text) {
    // Bonjour state 1 stores the announced address and moves to state 3. In state 3 an
    // announcement equal to the stored, non-empty address reconnects with the stored password and
    // beeps on success.
    if (type == 1) {
        if (bonjour_state == 1) {
            if (Config.SetString("StorageElements", "Conn_iPhone_IP", text)) bonjour_state = 3;
        } else if (bonjour_state == 3) {
            DString stored = Config.GetString("StorageElements", "Conn_iPhone_IP");
            if (!stored.IsEmpty() && stored == text) {
                TStringErr_i err;
                DString pw = Config.GetString("StorageElements", "Conn_iPhone_Password");
                if (Click_Command_Comm_Connect_Orvane_byIP(1, err, stored, pw, nullptr)) BeepConnect();
            }
        }
    } else if (type == 3) {
        // Type 3 removes every WiFi element, from the end so the indices still to visit stay
        // valid.
        for (int i = devices.Numero() - 1; i >= 0; --i)
            if (devices[i]->isByFTP()) Click_Command_Popup_Archivo_DisconectDevice(devices[i]);
    } else if (type == 2) {
        CustomRegistraComun(DString("Error Bonjour: ") + text + "\r\n");
    }
}
