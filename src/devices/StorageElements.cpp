/*
 * Holds the storage-element settings, the base element, the device element and the desktop install
 * element. TConfigElements keeps the text of StorageElements.ini in memory under a mutex and
 * writes edits back atomically. Base elements read folder lists from a device settings file's
 * [Directorios] section, falling back to gps.default beside it. A device element reads its
 * identity from RegInfo.ini, recovering from RegInfoOld.ini when needed, then derives its data,
 * map and radar folders from the product number. Destination lookups first pick a unit with
 * GetPathDestinoMulti3 and then the folder on that unit with GetPathDestinoMulti2.
 */
#include "devices/StorageElements.h"

#include "devices/DeviceFiles.h"
#include "files/FitxUtils.h"
#include "foundation/Monitor.h"
#include "foundation/Registra.h"
#include "platform/SettingsStore.h"
#include "platform/StandardFolders.h"
#include "platform/Volumes.h"

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

// Shared by every element; each TConfigElements method takes lock_ before touching the text or the
// file path.
TConfigElements Config;

namespace {

// A function-local static exists on first use, so SetProcessEventRegInfoIni works whatever the
// order in which files are initialised.
TProcessEventRegInfoIniFn& EventFn() {
    static TProcessEventRegInfoIniFn fn;
    return fn;
}

// The folder holding FILE, with a final '/'; callers append a file name to it, as in
// Carpeta(path_ini) + "RegInfo.ini".
TStringNomFitx Carpeta(const TStringNomFitx& file) {
    TStringNomFitx f = file.npath();
    f.Set_Final_Slash();
    return f;
}

// The parent folder of a folder (with or without a final '/'), with a final '/'.
TStringNomFitx Sube(const TStringNomFitx& folder) {
    TStringNomFitx f = folder;
    f.Quita_Final_Slash();
    TStringNomFitx p = f.npath();
    // An empty parent becomes "/", so the result is never empty and stacked calls such as
    // Sube(Sube(P)) still give a folder.
    if (p.IsEmpty()) p = "/";
    p.Set_Final_Slash();
    return p;
}

// Joins a name under a folder: both "A" and "A/" with "B" give "A/B".
TStringNomFitx Dentro(const TStringNomFitx& folder, const char* name) {
    TStringNomFitx f = folder;
    f.Set_Final_Slash();
    f += name;
    return f;
}

// An empty path counts as missing without asking the file system.
bool ExisteCarpeta(const CDString& f) {
    return !f.IsEmpty() && TFitxUtils::Verifica_Existencia_Carpeta(TStringNomFitx(f));
}

// The separator is added only between items: "" then "a" gives "a", then "b" gives "a,b".
void AnyadeLista(DString& list, const CDString& item, const char* sep = ",") {
    if (!list.IsEmpty()) list += sep;
    list += item;
}

// "x" gives "x/" and "x/" stays as it is; an empty text gives "/".
DString ConSlash(const CDString& s) {
    DString r = s;
    if (r.IsEmpty() || r.Ultimo_Caracter() != '/') r += '/';
    return r;
}

// Whether C (a folder when it ends in '/', else a file name) has an existing folder.
bool CandidatoExiste(const CDString& c) {
    if (c.IsEmpty()) return false;
    TStringNomFitx n(c);
    if (c.Ultimo_Caracter() == '/') return TFitxUtils::Verifica_Existencia_Carpeta(n);
    return TFitxUtils::Verifica_Existencia_Carpeta(n, true);
}

} // namespace

// An empty function turns reporting off, because ProcessEventRegInfoIni calls only a set callback.
void SetProcessEventRegInfoIni(TProcessEventRegInfoIniFn fn) {
    EventFn() = std::move(fn);
}

void ProcessEventRegInfoIni(int status, const DString& product, const DString& path) {
    if (EventFn()) EventFn()(status, product, path);
}

// Splits on ',' or ';' and drops empty items, so "a;;b," gives "a" and "b". Items are appended;
// out is not cleared first.
void Separa_Lista_Carpetas(const CDString& list, VectorS<DString>& out) {
    VectorS<DString> parts;
    list.Separa_En_Palabras_SinEspacios(",;", parts);
    for (int i = 0; i < parts.Numero(); ++i)
        if (!parts[i].IsEmpty()) out.Anyade(parts[i]);
}

// ---------------------------------------------------------------------------------------------
// Settings

bool TConfigElements::Init(const CDString& folder) {
    // An empty folder means the app data folder; the file name is always StorageElements.ini.
    TStringNomFitx f(folder.IsEmpty() ? TStringNomFitx::Ret_Path_AppData() : DString(folder));
    f.Set_Final_Slash();
    f += "StorageElements.ini";
    DString text;
    // The read happens before the lock is taken. The path is recorded even when the read fails, so
    // a later SetString writes the file there.
    bool ok = Lee_Fichero_Dispositivo(f, text);
    std::lock_guard<std::mutex> g(lock_);
    file_ = f;
    text_ = text;
    return ok;
}

void TConfigElements::SetText(const CDString& text) {
    std::lock_guard<std::mutex> g(lock_);
    text_ = text;
}

DString TConfigElements::GetString(const char* section, const char* key, const char* def) const {
    std::lock_guard<std::mutex> g(lock_);
    DString v;
    // A key missing from the section gives def; a key present with an empty value gives an empty
    // text.
    if (!Profile_Valor(text_, section, key, v)) return def;
    return v;
}

bool TConfigElements::SetString(const char* section, const char* key, const CDString& value) {
    std::string v = value.c_str();
    // A value holding CR or LF would split the entry into extra lines, so it is refused, as is an
    // empty key.
    if (v.find_first_of("\r\n") != std::string::npos || strlen(key) == 0) return false;
    std::lock_guard<std::mutex> g(lock_);
    // Lines as they stand (CR LF kept), so the rest of the file is written back unchanged.
    std::string text = text_.c_str();
    std::vector<std::string> lines;
    // Each piece keeps its '\n', and a last line without one is kept as it is, so no piece is
    // empty.
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    const std::string entry = std::string(key) + "=" + v + "\r\n";
    const std::string header = std::string("[") + section + "]";
    bool in_section = false;
    int section_end = -1; // index after the section's last line
    int replace_at = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string l = lines[i];
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        if (!l.empty() && l[0] == '[') {
            // The header is compared as a prefix, so "[Sec] ; note" still opens section Sec. A
            // later header ends the section.
            in_section = l.compare(0, header.size(), header) == 0;
            // Setting the end at the header itself lets an empty section take the entry right
            // after its header.
            if (in_section) section_end = int(i) + 1;
            continue;
        }
        if (!in_section) continue;
        // Every line of the section, blank lines included, moves the end. If the section appears
        // twice, the end follows the last copy.
        section_end = int(i) + 1;
        // A match needs the key at the very start, then optional spaces or tabs, then '='. With
        // key "Port", "Port = 5" matches, but "Ports=5" and " Port=5" do not.
        if (l.compare(0, strlen(key), key) != 0) continue;
        size_t p = strlen(key);
        while (p < l.size() && (l[p] == ' ' || l[p] == '\t'))
            ++p;
        // Only the first matching line is replaced; later duplicates stay in the text.
        if (p < l.size() && l[p] == '=' && replace_at < 0) replace_at = int(i);
    }
    if (replace_at >= 0) {
        lines[size_t(replace_at)] = entry;
    } else if (section_end >= 0) {
        std::string& last = lines[size_t(section_end) - 1];
        // When the section's last line ends the file without a newline, one is added so the entry
        // starts a line of its own.
        if (last.empty() || last.back() != '\n') last += "\r\n";
        lines.insert(lines.begin() + section_end, entry);
    } else {
        // The stored pieces are never empty, so back() has a character. The new header starts on a
        // line of its own.
        if (!lines.empty() && lines.back().back() != '\n') lines.back() += "\r\n";
        lines.push_back(header + "\r\n");
        lines.push_back(entry);
    }
    std::string out;
    for (const std::string& l : lines)
        out += l;
    // Without a file (Init never called) only the memory changes. A failed write leaves text_
    // untouched and returns false.
    if (!file_.IsEmpty() && !Linux_WriteFileAtomic(file_.c_str(), out, 0644)) return false;
    text_ = out.c_str();
    return true;
}

int TConfigElements::GetInt(const char* section, const char* key, int def) const {
    DString v = GetString(section, key, "");
    v.Saca_EspaciosTabs_AntesDespues();
    // A value that is blank after trimming gives def; any other value goes through atoi.
    if (v.IsEmpty()) return def;
    return v.atoi();
}

// ---------------------------------------------------------------------------------------------
// Framework base

TElementoGPS::TElementoGPS(TElementoGPS* parent, const char* name) : parent_(parent), nombre_(name) {}

TElementoGPS::~TElementoGPS() = default;

void TElementoGPS::GarbageDelete(TElementoGPS* e) {
    // A null element is ignored. Queued elements stay in garbage_ until EmptyGarbage empties the
    // list.
    if (e) garbage_.Anyade(e);
}

void TElementoGPS::EmptyGarbage() {
    garbage_.Vacia(true);
}

TStorageElementBase::TStorageElementBase(TElementoGPS* parent, const char* name)
    : TElementoGPS(parent, name) {
    Init_Nombres();
}

TStorageElementBase::~TStorageElementBase() = default;

void TStorageElementBase::Init_Nombres() {
    // The framework lists "Tracks", "Waypoints", "Routes" and "Radars" carry only their paths here.
}

bool TStorageElementBase::GetPathDestino(int, TStringNomFitx& out) {
    // The base element has no destination: out is cleared and the result is false.
    out = "";
    return false;
}

DString TStorageElementBase::Nom__Elemento() const {
    // "Name" alone, or "Name: suffix" when a suffix is set.
    if (sufijo.IsEmpty()) return Nombre();
    return Nombre() + ": " + sufijo;
}

DString TStorageElementBase::GetPathIni(const TStringNomFitx& settings, const char* key) {
    DString text, value;
    // The key is read from [Directorios] of the settings file, and from gps.default in the same
    // folder only when it is missing or blank there. For example, ".../gps.ini" falls back to
    // ".../gps.default". The result is trimmed, and empty when neither file has the key.
    if (Lee_Fichero_Dispositivo(settings, text)) Profile_Valor(text, "Directorios", key, value);
    value.Saca_EspaciosTabs_AntesDespues();
    if (value.IsEmpty()) {
        TStringNomFitx def = settings;
        def.Set_nom_fitx_ext("gps.default");
        if (Lee_Fichero_Dispositivo(def, text)) Profile_Valor(text, "Directorios", key, value);
        value.Saca_EspaciosTabs_AntesDespues();
    }
    return value;
}

bool TStorageElementBase::GetPathDestinoMulti(TStringNomFitx& out, const CDString& list, const char* key) {
    VectorS<DString> items;
    Separa_Lista_Carpetas(list, items);
    out = "";
    if (items.Numero() == 0) return false;
    // out keeps the first listed folder. The loop only checks whether any listed folder exists
    // before returning true.
    out = items[0];
    out.Arregla_dir_carac();
    for (int i = 0; i < items.Numero(); ++i) {
        TStringNomFitx f(items[i]);
        f.Arregla_dir_carac();
        if (ExisteCarpeta(f)) return true;
    }
    // When none exists, the first folder is made. If that fails, out becomes
    // <Documents>/Orvane/<key>/ when the first path contains "Orvane", otherwise
    // <Documents>/Quillmap/<key>/. That folder's creation result is ignored and true is returned.
    if (TFitxUtils::Crea_Carpeta(out)) return true;
    TStringNomFitx docs(Mac_GetPathDocs());
    docs.Set_Final_Slash();
    docs += out.Contains("Orvane") ? "Orvane" : "Quillmap";
    docs += "/";
    docs += key;
    docs += "/";
    out = docs;
    TFitxUtils::Crea_Carpeta(out);
    return true;
}

bool TStorageElementBase::GetPathIniDestino(TStringNomFitx& out, const TStringNomFitx& settings,
                                            const char* key) {
    const DString list = GetPathIni(settings, key);
    const DString unit = settings.Obten_Unidad();
    // Settings with no unit use the general lookup, which may fall back to a Documents folder.
    if (unit.IsEmpty()) return GetPathDestinoMulti(out, list, key);
    // A volume's own settings: only folders on that volume, and nothing made anywhere else.
    TStringNomFitx root;
    root.Set_Path_Volume(unit.c_str());
    VectorS<DString> items;
    Separa_Lista_Carpetas(list, items);
    out = "";
    TStringNomFitx first;
    for (int i = 0; i < items.Numero(); ++i) {
        TStringNomFitx f(items[i]);
        f.Arregla_dir_carac();
        DString why;
        // Carpeta_En_Volumen is not called past the limit, so why stays empty and the log says
        // "too many folders". Refused items are skipped, never made.
        if (i >= kMaxCarpetasDispositivo || !Carpeta_En_Volumen(f, root, &why)) {
            CustomRegistraComun(DString(HEADER_ERROR) + "TStorageElementBase::GetPathDestinoMulti . " + key +
                                " . folder refused . path=" + f + " . settings=" + settings + " . " +
                                (why.IsEmpty() ? DString("too many folders") : why));
            continue;
        }
        if (ExisteCarpeta(f)) {
            out = f;
            return true;
        }
        if (first.IsEmpty()) first = f;
    }
    // The first existing accepted folder wins. Otherwise the first accepted one is made; the
    // result is false when none was accepted or making it fails.
    if (first.IsEmpty() || !TFitxUtils::Crea_Carpeta(first)) return false;
    out = first;
    return true;
}

bool TStorageElementBase::GetPathMaps2(TStringNomFitx& out, const TStringNomFitx& settings) {
    return GetPathIniDestino(out, settings, "Maps2");
}

bool TStorageElementBase::GetPathData2(TStringNomFitx& out, const TStringNomFitx& settings) {
    return GetPathIniDestino(out, settings, "Data");
}

bool TStorageElementBase::GetPathRadars2(TStringNomFitx& out, const TStringNomFitx& settings) {
    return GetPathIniDestino(out, settings, "SpeedCams");
}

TStorageElementVolume::TStorageElementVolume(TElementoGPS* parent, const CDString& volume)
    : TStorageElementBase(parent, volume.c_str()) {
    // The volume name serves both as the element's name and as its unit.
    unit = volume;
}

// ---------------------------------------------------------------------------------------------
// Device element

TStorageElementOrvane_Pocket::TStorageElementOrvane_Pocket(TElementoGPS* parent, const TStringNomFitx& marker)
    : TStorageElementBase(parent, "") {
    // path_ini holds the marker first, because ReadRegInfoIni uses Carpeta(path_ini) to find
    // RegInfo.ini beside it. Only afterwards does it become that folder's gps.ini.
    path_ini = marker;
    bool ok = marker.IsEmpty() ? false : ReadRegInfoIni();
    if (!marker.IsEmpty()) {
        path_ini = Carpeta(marker);
        path_ini += "gps.ini";
    }
    map_index.reset(new TMapIndex);
    // The name follows the product that ReadRegInfoIni set above.
    SetNombre(GetProductFriendlyName(product));
    // An element made without a marker (a device over WiFi) learns its files later.
    if (!marker.IsEmpty()) Manage_Update_Xml();
    // Without a marker, ok is false, so identity_unreadable is set too.
    if (ok)
        InitProductValues();
    else
        identity_unreadable = true;
}

TStorageElementOrvane_Pocket::~TStorageElementOrvane_Pocket() = default;

void TStorageElementOrvane_Pocket::Reset_Variables() {
    // Clears the cancel flag and assumes room on both card and internal storage before a new
    // selection.
    selection_cancelled = false;
    room_card = room_internal = true;
}

bool TStorageElementOrvane_Pocket::LeeIdentidad(const TStringNomFitx& reginfo) {
    DString product_word;
    // The identity members are overwritten even when the product word is unknown. The result is
    // true only for a known product.
    TQuillUtils::Read_Device_Id_From_RegInfo_ini(reginfo, devid, version, os, product_word, unittype, unit,
                                                 cid);
    product = GetProduct(product_word);
    return product != eProductNone;
}

bool TStorageElementOrvane_Pocket::ReadRegInfoOld() {
    TStringNomFitx reginfo = Carpeta(path_ini) + "RegInfo.ini";
    TStringNomFitx old = Carpeta(path_ini) + "RegInfoOld.ini";
    // Recovery needs RegInfoOld.ini. Any non-empty product word in the current RegInfo.ini, even
    // one missing from the table, keeps that file untouched and gives false.
    if (!TFitxUtils::Verifica_Existencia_Archivo(old)) return false;
    // A file that names a product the table lacks (a newer model) is kept as it is.
    DString text, word;
    if (Lee_Fichero_Dispositivo(reginfo, text) && RegInfo_Valor(text, "product", word) && !word.IsEmpty()) {
        CustomRegistraComun(
            DString("Wrong RegInfo.ini. RegInfoOld.ini copied onto. copySuccess=0 . product=") + word);
        return false;
    }
    DString old_text;
    bool copied = false;
    if (Lee_Fichero_Dispositivo(old, old_text)) {
        TStringErr_i err;
        copied = TFitxUtils::Copy(old, reginfo, err, true, nullptr, true);
    }
    // The result is true only when the copy succeeded and the copied file names a known product.
    bool known = copied && LeeIdentidad(reginfo);
    DString t("Wrong RegInfo.ini. RegInfoOld.ini copied onto. copySuccess=");
    t << (copied ? 1 : 0);
    CustomRegistraComun(t);
    return copied && known;
}

bool TStorageElementOrvane_Pocket::ReadRegInfoIni() {
    TStringNomFitx reginfo = Carpeta(path_ini) + "RegInfo.ini";
    TStringNomFitx old = Carpeta(path_ini) + "RegInfoOld.ini";
    // 0 means read directly and 1 means recovered from RegInfoOld.ini. 2 means RegInfo.ini exists
    // but names no known product, 3 means only RegInfoOld.ini exists, and 4 means neither file
    // exists.
    int status = 0;
    if (!LeeIdentidad(reginfo)) {
        if (ReadRegInfoOld() && product != eProductNone)
            status = 1;
        else if (TFitxUtils::Verifica_Existencia_Archivo(reginfo))
            status = 2;
        else if (TFitxUtils::Verifica_Existencia_Archivo(old))
            status = 3;
        else
            status = 4;
    }
    // Taken after any recovery, so it reflects the final product.
    not_ios = !IsiDevice();
    status_reginfo = status;
    TStringNomFitx rel = path_ini;
    // The callback gets the path without its unit.
    rel.Quita_Unidad_Formateada();
    ProcessEventRegInfoIni(status, GetProductName(product), rel);
    bool e1 = TFitxUtils::Verifica_Existencia_Archivo(reginfo);
    bool e2 = TFitxUtils::Verifica_Existencia_Archivo(old);
    DString t("TStorageElementOrvane_Pocket::ReadRegInfoIni()");
    t << " . statusLecturaRegInfoIni=" << status << " . reginfoini path=" << reginfo
      << " . existereginfo=" << (e1 ? 1 : 0);
    if (e1) t << " . reginfoini size=" << static_cast<long long>(TFitxUtils::FileSize(reginfo));
    t << " . reginfoold path=" << old << " . existereginfoold=" << (e2 ? 1 : 0);
    if (e2) t << " . reginfoold size=" << static_cast<long long>(TFitxUtils::FileSize(old));
    CustomRegistraComun(t);
    return product != eProductNone;
}

void TStorageElementOrvane_Pocket::InitProductValues() {
    TStringNomFitx P = Carpeta(path_ini);
    // E is "Orvane" two levels above the settings folder, or one level above when that one is
    // missing. With P = /V/A/B/, E is /V/Orvane if it exists, else /V/A/Orvane.
    TStringNomFitx E = Dentro(Sube(Sube(P)), "Orvane");
    if (!ExisteCarpeta(E)) E = Dentro(Sube(P), "Orvane");
    int k = product;
    // Products 1..9 use an OrvaneData folder. Product 1 prefers E/OrvaneData, 7 uses P's parent,
    // and the others use OrvaneData beside E (for example /V/A/OrvaneData). Folders are set when
    // that folder exists or the unit type is known.
    if (k >= 1 && k <= 9) {
        if (k == 1) {
            TStringNomFitx e1 = Dentro(E, "OrvaneData");
            E = ExisteCarpeta(e1) ? e1 : Dentro(Sube(Sube(e1)), "OrvaneData");
        } else if (k == 7) {
            E = Sube(P);
        } else {
            E = Dentro(Sube(E), "OrvaneData");
        }
        if (ExisteCarpeta(E) || !unittype.IsEmpty()) InitFolders(E, "", "", false);
    } else if (k >= 13 && k <= 28) {
        if (!ExisteCarpeta(E)) E = Sube(P);
        if (ExisteCarpeta(E)) InitFolders(E, "", "", false);
    } else if (k == 10) {
        InitFolders(P, "", "", false);
    }
}

void TStorageElementOrvane_Pocket::LeePaths_GPS_INI(VectorS<DString>& out, const char* key) {
    DString value = GetPathIni(path_ini, key);
    // Backslashes become '/' before the list is split.
    value.Sustituye('\\', '/');
    VectorS<DString> all;
    Separa_Lista_Carpetas(value, all);
    // A list over the limit is refused whole: nothing is added and settings_refused is set.
    if (all.Numero() > kMaxCarpetasDispositivo) {
        DString t;
        t << HEADER_ERROR << "TStorageElementOrvane_Pocket::LeePaths_GPS_INI . " << key
          << " . too many folders refused . count=" << all.Numero() << " . max=" << kMaxCarpetasDispositivo
          << " . settings=" << path_ini;
        CustomRegistraComun(t);
        settings_refused = true;
        return;
    }
    for (int i = 0; i < all.Numero(); ++i)
        out.Anyade(all[i]);
}

void TStorageElementOrvane_Pocket::Get_Device_Path(const VectorS<DString>& device_folders,
                                                   VectorS<DString>& out) {
    // Maps device-side names onto this volume: the text after unittype, with one leading slash
    // dropped, goes under the unit's root. With unittype "SDCARD", "\SDCARD\Maps" gives
    // <root>Maps/. Entries without unittype are skipped.
    if (unittype.IsEmpty() || unit.IsEmpty()) return;
    for (int i = 0; i < device_folders.Numero(); ++i) {
        DString s = device_folders[i];
        s.Sustituye('\\', '/');
        int at = s.strstr(unittype.c_str());
        if (at < 0) continue;
        DString rest = s.SubString(at + unittype.Length());
        if (!rest.IsEmpty() && (rest[0] == '/' || rest[0] == '\\')) rest = rest.SubString(1);
        TStringNomFitx root;
        root.Set_Path_Volume(unit.c_str());
        TStringNomFitx folder = root;
        folder += rest;
        folder.Arregla_dir_carac();
        folder.Set_Final_Slash();
        DString why;
        // A folder that resolves off the volume is logged and skipped, never made.
        if (!Carpeta_En_Volumen(folder, root, &why)) {
            CustomRegistraComun(DString(HEADER_ERROR) +
                                "TStorageElementOrvane_Pocket::Get_Device_Path . folder refused . path=" +
                                folder + " . " + why);
            continue;
        }
        if (ExisteCarpeta(folder)) {
            out.Anyade(folder);
            continue;
        }
        // folders_made counts across every call on this element. The log is written only once,
        // while settings_refused is still false.
        if (folders_made >= kMaxCarpetasDispositivo) {
            if (!settings_refused)
                CustomRegistraComun(DString(HEADER_ERROR) +
                                    "TStorageElementOrvane_Pocket::Get_Device_Path . too many folders to make"
                                    " . path=" + folder + " . settings=" + path_ini);
            settings_refused = true;
            continue;
        }
        if (TFitxUtils::Crea_Carpeta(folder)) {
            folders_made++;
            out.Anyade(folder);
        }
    }
}

void TStorageElementOrvane_Pocket::InitFolders(const TStringNomFitx& folder, const CDString& type,
                                               const CDString& unit_in, bool replace) {
    if (replace) {
        // With replace set, both type and unit are required; otherwise nothing changes.
        if (type.IsEmpty() || unit_in.IsEmpty()) return;
        unittype = type;
        unit = unit_in;
    }
    TStringNomFitx F = folder;
    F.Arregla_dir_carac();
    // Android products ignore the unit type, so their folders always come from the fixed
    // subfolders below.
    DString D = IsAndroidProduct() ? DString() : unittype;
    // An empty folder only clears has_folders; the lists are left as they were.
    if (F.IsEmpty()) {
        has_folders = false;
        return;
    }
    TStringNomFitx Fs = F;
    Fs.Quita_Final_Slash();
    int k = product;
    // Defaults: maps in the folder itself, and data and radars in the folder plus "/".
    DString M = Fs, A = Fs + "/", R = Fs + "/";
    VectorS<DString> cand_maps, cand_data, cand_radars;
    if (!D.IsEmpty() && k >= 1 && k <= 9) {
        VectorS<DString> l;
        LeePaths_GPS_INI(l, "Maps2");
        Get_Device_Path(l, cand_maps);
        l.Vacia();
        LeePaths_GPS_INI(l, "Data");
        Get_Device_Path(l, cand_data);
        l.Vacia();
        LeePaths_GPS_INI(l, "SpeedCams");
        Get_Device_Path(l, cand_radars);
    } else if (D.IsEmpty() && k >= 1 && k <= 10) {
        A = Fs + "/Data";
        R = Fs + "/radars";
    }
    // For 13..28, maps go in "Maps" on the settings volume and at the other volume's root
    // otherwise.
    bool same_volume = F.Obten_Unidad() == path_ini.Obten_Unidad();
    if (k >= 13 && k <= 28) {
        if (same_volume)
            M = Fs + "/Maps";
        else
            M = F.Obten_Unidad_Formateada();
        A = Fs + "/Data";
        R = Fs + "/Radars";
    }
    auto anyade_datos = [&](const CDString& c) {
        AnyadeLista(datas, c);
        AnyadeLista(path_tracks, c);
        AnyadeLista(path_waypoints, c);
        AnyadeLista(path_routes, c);
    };
    if (!D.IsEmpty()) {
        // With only_sd the fixed folder is also tried, and each candidate is forced to end in Data
        // or Maps: "/V/X" becomes "/V/X/Data".
        if (only_sd) cand_data.Anyade(A);
        for (int i = 0; i < cand_data.Numero(); ++i) {
            DString c = cand_data[i];
            if (only_sd && !c.Contains("/Data")) c = ConSlash(c) + "Data";
            if (CandidatoExiste(c)) anyade_datos(c);
        }
        if (only_sd) cand_maps.Anyade(M);
        for (int i = 0; i < cand_maps.Numero(); ++i) {
            DString c = cand_maps[i];
            if (only_sd && !c.Contains("/Maps")) c = ConSlash(c) + "Maps";
            if (CandidatoExiste(c)) AnyadeLista(maps, ConSlash(c));
        }
        // Only the first radar candidate is kept.
        if (cand_radars.Numero() > 0) {
            radars = cand_radars[0];
            path_radars = radars;
        }
        if (k >= 13 && k <= 28) {
            if (ExisteCarpeta(A)) anyade_datos(ConSlash(A));
            if (ExisteCarpeta(M)) AnyadeLista(maps, ConSlash(M));
            if (ExisteCarpeta(R)) {
                radars = ConSlash(R);
                path_radars = radars;
            }
        }
    } else {
        if (ExisteCarpeta(A)) anyade_datos(A);
        if (ExisteCarpeta(R)) {
            radars = R;
            path_radars = R;
        }
        if (ExisteCarpeta(M)) AnyadeLista(maps, ConSlash(M));
        // Appends "maps" to the list's end: "/V/X/" gives "/V/X/maps", and an empty list gives
        // "/maps".
        if (k >= 1 && k <= 10) maps = ConSlash(maps) + "maps";
    }
    program_folder = Carpeta(path_ini);
    // Internal versus card decides which unit GetPathDestinoMulti3 picks for choice 1 or 2.
    if (IsAndroidProduct())
        internal_folder = F;
    else if (!same_volume)
        card_folder = F;
    else
        internal_folder = F;
    // Both map paths take the tracks list.
    path_maps = path_tracks;
    path_maps2 = path_tracks;
}

bool TStorageElementOrvane_Pocket::GetPathDestinoMulti3(const CDString& list, int choice) {
    DString card_vol = card_folder.Obten_Unidad();
    DString internal_vol = internal_folder.Obten_Unidad();
    VectorS<DString> items;
    Separa_Lista_Carpetas(list, items);
    // With one item, or on a phone, the first item's unit is used without asking.
    if (items.Numero() == 1 || (items.Numero() > 0 && IsiDevice())) {
        // A phone's folders are "FTP1:" names on no volume: its connection is the unit.
        selected_unit = IsiDevice() && items[0].StartsWith("FTP1:") ? DString("FTP1")
                                                                    : TStringNomFitx(items[0]).Obten_Unidad();
        return !selected_unit.IsEmpty();
    }
    if (items.Numero() == 0) return false;
    // Several units: product 1 always takes the card, 7 internal storage, and others use
    // selec_dir_multifolder. A setting of 0 with choice 2 gives the card's unit.
    int decision = product == 1   ? 2
                   : product == 7 ? 1
                                  : Config.GetInt("StorageElements", "selec_dir_multifolder", 0);
    if (decision != 1 && decision != 2) {
        // The setting asks the user, so 3 or -1 cancels; any other choice than 1 or 2 just fails.
        if (choice == 3 || choice == -1) {
            selection_cancelled = true;
            selected_unit = "";
            return false;
        }
        decision = choice;
    }
    if (decision == 1) {
        selected_unit = internal_vol;
        return !selected_unit.IsEmpty();
    }
    if (decision == 2) {
        selected_unit = card_vol;
        return !selected_unit.IsEmpty();
    }
    return false;
}

bool TStorageElementOrvane_Pocket::GetPathDestinoMulti(TStringNomFitx& out, const CDString& list) {
    VectorS<DString> items;
    Separa_Lista_Carpetas(list, items);
    for (int i = 0; i < items.Numero(); ++i) {
        // The first item on selected_unit wins. When none is, out stays untouched and the result
        // is false.
        if (TStringNomFitx(items[i]).Obten_Unidad() == selected_unit) {
            out = items[i];
            return true;
        }
    }
    return false;
}

bool TStorageElementOrvane_Pocket::GetPathDestinoMulti2(TStringNomFitx& out, const CDString& list) {
    VectorS<DString> items;
    Separa_Lista_Carpetas(list, items);
    out = "";
    if (items.Numero() == 0) return false;
    // A single item is returned whatever its unit.
    if (items.Numero() == 1) {
        out = items[0];
        return true;
    }
    return GetPathDestinoMulti(out, list);
}

bool TStorageElementOrvane_Pocket::GetPathDestino(int, TStringNomFitx& out) {
    // The list is empty, so this gives false with out empty.
    return GetPathDestinoMulti2(out, DString());
}

bool TStorageElementOrvane_Pocket::GetPathMaps(TStringNomFitx& out, int choice) {
    out = "";
    // The unit is picked first, then the folder on that unit; both must succeed.
    return GetPathDestinoMulti3(maps, choice) && GetPathDestinoMulti2(out, maps);
}

bool TStorageElementOrvane_Pocket::GetPathData(TStringNomFitx& out, int choice) {
    out = "";
    return GetPathDestinoMulti3(datas, choice) && GetPathDestinoMulti2(out, datas);
}

bool TStorageElementOrvane_Pocket::GetPathRadars(TStringNomFitx& out, int choice) {
    out = "";
    return GetPathDestinoMulti3(radars, choice) && GetPathDestinoMulti2(out, radars);
}

bool TStorageElementOrvane_Pocket::MultipleUnitsAvailable(const CDString& list) {
    VectorS<DString> items;
    Separa_Lista_Carpetas(list, items);
    // True when any item lies on another unit than the first; empty or single lists give false.
    for (int i = 1; i < items.Numero(); ++i)
        if (TStringNomFitx(items[i]).Obten_Unidad() != TStringNomFitx(items[0]).Obten_Unidad()) return true;
    return false;
}

bool TStorageElementOrvane_Pocket::AskUserToSelectPath(int& choice) {
    // Products 30 and 31 record the choice without asking. 1 forces card (2) and 7 internal (1),
    // writing back into choice. Others ask only when the maps span units.
    if (product == 30 || product == 31) {
        unit_choice = choice;
        return false;
    }
    if (product == 1) {
        choice = unit_choice = 2;
        return false;
    }
    if (product == 7) {
        choice = unit_choice = 1;
        return false;
    }
    unit_choice = choice;
    return MultipleUnitsAvailable(maps);
}

int TStorageElementOrvane_Pocket::Version_Programa_100() const {
    return ::Version_Programa_100(version);
}

void TStorageElementOrvane_Pocket::Manage_Update_Xml() {
    TStringNomFitx f = Sube(program_folder.IsEmpty() ? Carpeta(path_ini) : program_folder);
    f += "update.xml";
    DString text;
    // update_pending is set as soon as the file exists, even when it cannot be read; the fields
    // change only after a read.
    if (!TFitxUtils::Verifica_Existencia_Archivo(f)) return;
    update_pending = true;
    if (!Lee_Fichero_Dispositivo(f, text)) return;
    TUpdateXml u;
    Parse_Update_Xml(text, u);
    update_program = u.programa;
    update_source = u.origen;
    update_dest = u.destino;
}

bool TStorageElementOrvane_Pocket::IsStrideType(const VectorS<DString>& cards) {
    bool found = false;
    for (int i = 0; i < cards.Numero(); ++i) {
        DString os_c, product_c, type_c;
        if (!TQuillUtils::GetRegInfo(TStringNomFitx(cards[i]), os_c, product_c, type_c)) continue;
        // Each readable card overwrites unittype and unit, so they end as the last readable
        // card's, not necessarily the matching one.
        unittype = type_c;
        unit = TStringNomFitx(cards[i]).Obten_Unidad();
        if (GetProduct(product_c) == product) found = true;
    }
    return found;
}

bool TStorageElementOrvane_Pocket::Requires_SD_extra(const VectorS<DString>& cards) {
    // These products always need an extra card; 2..5 need one only when a card of the same product
    // is found.
    switch (product) {
    case 1:
    case 6:
    case 8:
    case 9:
    case 10:
    case 14:
    case 15:
    case 18:
    case 19:
    case 22:
    case 23:
    case 26:
    case 27:
        return true;
    case 2:
    case 3:
    case 4:
    case 5: {
        // Only the answer is wanted here: the scan gives the card its unit type and unit when paired.
        DString keep_type = unittype, keep_unit = unit;
        bool r = IsStrideType(cards);
        unittype = keep_type;
        unit = keep_unit;
        return r;
    }
    default:
        return false;
    }
}

bool TStorageElementOrvane_Pocket::func_copy_folder2(void* data, TStringErr& err, TMonitorProc* monitor) {
    // data must point to a TCopyFolderWork. Exceptions of type const char*, DString or any other
    // become err text and false.
    TCopyFolderWork* w = static_cast<TCopyFolderWork*>(data);
    try {
        return TQuillUtils::Copy_Carpeta(w->source, w->destination, err, true, monitor, "Saving file: %s",
                                         nullptr, false);
    } catch (const char* s) {
        err = s;
    } catch (const DString& s) {
        err = s;
    } catch (...) {
        err = "undef error func_copy_folder2";
    }
    return false;
}

bool TStorageElementOrvane_Pocket::BasicRecover(TStringNomFitx root) {
    root.Set_Final_Slash();
    TStringNomFitx temp = root;
    // Copies OrvaneData/AppData/temp into Orvane/ under root. False when temp is missing, either
    // folder resolves off the volume, or Orvane/ can't be made.
    temp += "OrvaneData\\AppData\\temp\\";
    temp.Arregla_dir_carac();
    if (!TFitxUtils::Verifica_Existencia_Carpeta(temp)) return false;
    TStringNomFitx prog = root;
    prog += "Orvane\\";
    prog.Arregla_dir_carac();
    // Both folders must stay on the volume: a planted link never sends the copy elsewhere.
    if (!Carpeta_En_Volumen(temp, root) || !Carpeta_En_Volumen(prog, root)) return false;
    if (!TFitxUtils::Verifica_Existencia_Carpeta(prog)) {
        // Creation is tried a second time if the folder is still missing after the first attempt.
        TFitxUtils::Crea_Carpeta(prog);
        if (!TFitxUtils::Verifica_Existencia_Carpeta(prog) && !TFitxUtils::Crea_Carpeta(prog)) return false;
    }
    // Checked again after creation, so the folder as made still lies on the volume.
    if (!Carpeta_En_Volumen(prog, root)) return false;
    TStringErr_i err;
    TMonitorProc monitor;
    TCopyFolderWork work{temp, prog};
    return func_copy_folder2(&work, err, &monitor);
}

// ---------------------------------------------------------------------------------------------
// Desktop install

TStorageElementOrvane_Quillmap_PC::TStorageElementOrvane_Quillmap_PC(TElementoGPS* parent)
    : TStorageElementBase(parent,
                          parent && !parent->Nombre().IsEmpty() ? parent->Nombre().c_str() : "MEADOW") {}

// Never makes folders. When no listed folder exists, out becomes <Documents>/Quillmap/<key>/ and
// the result is still true. An empty list gives false.
bool TStorageElementOrvane_Quillmap_PC::GetPathDestinoMulti(TStringNomFitx& out, const CDString& list,
                                                            const char* key) {
    VectorS<DString> items;
    Separa_Lista_Carpetas(list, items);
    out = "";
    if (items.Numero() == 0) return false;
    out = items[0];
    out.Arregla_dir_carac();
    for (int i = 0; i < items.Numero(); ++i) {
        TStringNomFitx f(items[i]);
        f.Arregla_dir_carac();
        if (ExisteCarpeta(f)) return true;
    }
    TStringNomFitx docs(Mac_GetPathDocs());
    docs.Set_Final_Slash();
    docs += "Quillmap/";
    docs += key;
    docs += "/";
    out = docs;
    return true;
}

bool TStorageElementOrvane_Quillmap_PC::GetPathMaps(TStringNomFitx& out, const TStringNomFitx& settings) {
    return GetPathDestinoMulti(out, GetPathIni(settings, "Maps2"), "Maps2");
}

bool TStorageElementOrvane_Quillmap_PC::GetPathWpts(TStringNomFitx& out, const TStringNomFitx& settings) {
    return GetPathDestinoMulti(out, GetPathIni(settings, "Balizas"), "Balizas");
}

bool TStorageElementOrvane_Quillmap_PC::GetPathRutas(TStringNomFitx& out, const TStringNomFitx& settings) {
    return GetPathDestinoMulti(out, GetPathIni(settings, "Rutas"), "Rutas");
}

bool TStorageElementOrvane_Quillmap_PC::GetPathVuelos(TStringNomFitx& out, const TStringNomFitx& settings) {
    return GetPathDestinoMulti(out, GetPathIni(settings, "Vuelos"), "Vuelos");
}

bool TStorageElementOrvane_Quillmap_PC::GetUnitFreeSize(const TStringNomFitx&, int64_t& out_kb) {
    // The settings argument is unused: free space is measured on the Desktop, or the home folder
    // when the Desktop is missing, and logged.
    TStringNomFitx desk(Mac_GetPathDesktop());
    if (desk.IsEmpty() || !TFitxUtils::Verifica_Existencia_Carpeta(desk)) desk = Linux_HomeFolder();
    bool ok = TFitxUtils::Disk_Free(desk, out_kb);
    DString t("   TStorageElementOrvane_Quillmap_PC::GetUnitFreeSize . After TFitxUtils::Disk_Free() . "
              "UnitFreeSizeKb=");
    t << static_cast<long long>(out_kb) << " . path=" << desk;
    CustomRegistraComun(t);
    return ok;
}
