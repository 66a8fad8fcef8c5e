// Storage elements: one place the system can install to (a device of the product line mounted as a
// volume, its memory card, a desktop install of the maker's software), what each holds, how a
// device learns its identity from its own files and works out its folders for maps, data and
// speed-camera files, and how one unit is chosen on a device with several.
//
// Ownership: elements are owned by the scan's list (TListStorageElements); the parent pointer is
// not owned. Threads: an element is built and read on the thread that runs the scan, then read by
// the window thread and the installation after the scan has ended.
#pragma once

#include "devices/Products.h"
#include "foundation/DString.h"
#include "foundation/NomFitx.h"
#include "foundation/PostExecute.h"
#include "foundation/StringErr.h"
#include "foundation/Vectors.h"

#include <functional>
#include <memory>
#include <mutex>

class TMonitorProc;

// The element settings file "StorageElements.ini" of the application-data folder. Init reads it
// once at start-up (main thread); readers may then run on any thread. Missing file or keys give
// the defaults.
class TConfigElements {
public:
    // Reads folder/"StorageElements.ini" (folder: Ret_Path_AppData() when empty). False when the
    // file is missing or unreadable (the settings are then all defaults).
    bool Init(const CDString& folder = CDString());
    // Replaces the settings by a text in the file's format (tests).
    void SetText(const CDString& text);
    DString GetString(const char* section, const char* key, const char* def = "") const;
    int GetInt(const char* section, const char* key, int def = 0) const;
    // Sets one entry (added at the end of its section, the section added when missing) and rewrites
    // the file atomically when Init named one. False, nothing changed, for a value holding CR, LF
    // or NUL or a failed write.
    bool SetString(const char* section, const char* key, const CDString& value);
    const TStringNomFitx& File() const { return file_; }

private:
    mutable std::mutex lock_;
    DString text_;
    TStringNomFitx file_;
};
extern TConfigElements Config;

// The general element base of the framework: a name, a parent, the path strings of the framework
// lists ("Tracks", "Waypoints", "Routes", "Radars" and two map lists) and deferred deletion.
class TElementoGPS {
public:
    explicit TElementoGPS(TElementoGPS* parent = nullptr, const char* name = "");
    virtual ~TElementoGPS();
    TElementoGPS(const TElementoGPS&) = delete;
    TElementoGPS& operator=(const TElementoGPS&) = delete;

    TElementoGPS* Padre() const { return parent_; }
    const DString& Nombre() const { return nombre_; }
    void SetNombre(const CDString& name) { nombre_ = name; }
    virtual int TieneHijos() { return 0; }

    // Keeps e (owned from now on) until EmptyGarbage or the destruction of this element, so that a
    // removed element outlives whoever still looks at it during the current event.
    void GarbageDelete(TElementoGPS* e);
    void EmptyGarbage();
    int GarbageCount() const { return garbage_.Numero(); }

    DString path_tracks, path_waypoints, path_routes, path_radars, path_maps, path_maps2;

private:
    TElementoGPS* parent_;
    DString nombre_;
    VectorP<TElementoGPS> garbage_{4, 4, true};
};

// The index of installed maps a device element owns (created, not used by any flow here).
struct TMapIndex {
    DString path;
};

// Base of every storage element.
class TStorageElementBase : public TBasePostExecute, public TElementoGPS {
public:
    explicit TStorageElementBase(TElementoGPS* parent = nullptr, const char* name = "");
    ~TStorageElementBase() override;

    // Framework virtuals; the base answers false, empty or nothing unless noted.
    int TieneHijos() override { return map_index ? 4 : 3; }
    virtual bool Aceptas_Drag() { return false; }
    virtual bool Busca_Elemento_GPS(const TElementoGPS* e) { return e == this; }
    virtual bool GetPathDestino(int kind, TStringNomFitx& out);
    virtual TStringNomFitx GetPathProgram() { return TStringNomFitx(); }
    virtual bool SelectDriveDevice() { return false; }
    virtual bool AcceptsFile(const TStringNomFitx&) { return false; }
    virtual bool EsHardDrive() { return false; }
    virtual bool IsMineActivities() { return false; }
    virtual bool Verifica_Conexion() { return false; }
    virtual bool EsActiveSync() { return false; }
    virtual bool IsDevice() { return false; }
    virtual bool SincronizaDevACarpeta() { return false; }
    virtual bool Borrar_Track() { return false; }
    virtual bool Enviar_Track() { return false; }
    virtual bool Click_Command_Popup_Archivo_Update_Orvane() { return false; }
    virtual void Reset_Variables() {}
    virtual bool IsFile() { return false; }
    virtual int Tipo_Programa() { return 0; }
    virtual bool canActivateGoMeadow() { return false; }
    virtual void Init_Nombres();
    virtual bool Is_Selection_Canceled() { return false; }
    // The name shown: name, or name + ": " + suffix.
    virtual DString Nom__Elemento() const;
    virtual bool isByFTP() { return false; }

    // Reads "Maps2", "Data" or "SpeedCams" of the given settings file and chooses with the base
    // folder choice (GetPathDestinoMulti). A settings file on a volume may only name folders on
    // that volume: the others are refused (logged, never created), and when none is left the
    // result is false with out empty (no folder off the volume is used in their place).
    bool GetPathMaps2(TStringNomFitx& out, const TStringNomFitx& settings);
    bool GetPathData2(TStringNomFitx& out, const TStringNomFitx& settings);
    bool GetPathRadars2(TStringNomFitx& out, const TStringNomFitx& settings);
    // A "Directorios" value of a settings file ("gps.default" beside it when missing or empty).
    static DString GetPathIni(const TStringNomFitx& settings, const char* key);
    // Base folder choice over a list: the first folder; when none of the listed folders exists the
    // first is created, and when that fails Documents/(Orvane|Quillmap)/key/ is used (created).
    virtual bool GetPathDestinoMulti(TStringNomFitx& out, const CDString& list, const char* key);

    DString sufijo; // display suffix
    std::unique_ptr<TMapIndex> map_index;
    DString devid, cid, version;
    EProduct product = eProductNone;
    DString unittype;
    DString unit;
    TStringNomFitx path_ini; // the element's "gps.ini"
    bool has_folders = true;

protected:
    bool GetPathIniDestino(TStringNomFitx& out, const TStringNomFitx& settings, const char* key);
};

// The most folders one device's settings may name in one list, and may have made at the scan.
constexpr int kMaxCarpetasDispositivo = 32;

// A volume that is not a device (plain-volume list).
class TStorageElementVolume : public TStorageElementBase {
public:
    TStorageElementVolume(TElementoGPS* parent, const CDString& volume);
    bool EsHardDrive() override { return true; }
};

// The device element: a device of the product line or its memory card.
class TStorageElementOrvane_Pocket : public TStorageElementBase {
public:
    // Reads the identity at marker (the path the probe found), then works out the folders.
    TStorageElementOrvane_Pocket(TElementoGPS* parent, const TStringNomFitx& marker);
    ~TStorageElementOrvane_Pocket() override;

    bool GetPathDestino(int kind, TStringNomFitx& out) override;
    TStringNomFitx GetPathProgram() override { return program_folder; }
    bool SelectDriveDevice() override { return true; }
    bool AcceptsFile(const TStringNomFitx&) override { return true; }
    bool EsHardDrive() override { return true; }
    bool Click_Command_Popup_Archivo_Update_Orvane() override { return false; }
    void Reset_Variables() override;
    int Tipo_Programa() override { return 10; }
    bool Is_Selection_Canceled() override { return selection_cancelled; }

    // Identity: reads "RegInfo.ini" beside the settings path; status for statistics 0..4.
    bool ReadRegInfoIni();
    // Copies "RegInfoOld.ini" over "RegInfo.ini" (only when that is missing, unreadable or names no
    // product) and reads again. True when the copy worked and the kind is now known.
    bool ReadRegInfoOld();
    void InitProductValues();
    void InitFolders(const TStringNomFitx& folder, const CDString& type, const CDString& unit_in,
                     bool replace);
    // A "Directorios" list of the device's settings, '\' turned into '/', split at ',' and ';'.
    // A list of more than kMaxCarpetasDispositivo folders is refused whole (out empty, the
    // element's settings marked untrustworthy).
    void LeePaths_GPS_INI(VectorS<DString>& out, const char* key);
    // Device folders (as the device names them) to volume folders; missing ones are created when
    // they stay on the volume. Folders with ".." or leaving the volume are refused (logged), and so
    // is every creation beyond kMaxCarpetasDispositivo for the element (settings marked).
    void Get_Device_Path(const VectorS<DString>& device_folders, VectorS<DString>& out);

    bool GetPathMaps(TStringNomFitx& out, int choice);
    bool GetPathData(TStringNomFitx& out, int choice);
    bool GetPathRadars(TStringNomFitx& out, int choice);
    bool GetPathDestinoMulti3(const CDString& list, int choice);
    bool GetPathDestinoMulti2(TStringNomFitx& out, const CDString& list);
    // The folder of list on the selected unit.
    bool GetPathDestinoMulti(TStringNomFitx& out, const CDString& list);
    using TStorageElementBase::GetPathDestinoMulti;
    bool AskUserToSelectPath(int& choice);
    static bool MultipleUnitsAvailable(const CDString& list);
    int Version_Programa_100() const;
    void Manage_Update_Xml();
    void Set_Only_SD_Device(bool flag) { only_sd = flag; }

    // Product tests.
    bool IsAnyOrvaneProduct() const { return product >= 1 && product <= 9; }
    bool IsOrvaneAnyStrideProduct() const { return product >= 2 && product <= 5; }
    bool IsOrvaneAnyPulseProduct() const { return product == 8 || product == 9; }
    bool IsAnyLinuxProduct() const { return product >= 13 && product <= 28; }
    bool IsSpokeProduct() const { return IsLine(13); }
    bool IsRidgewayProduct() const { return IsLine(14); }
    bool IsZenithProduct() const { return IsLine(15); }
    bool IsRambleProduct() const { return IsLine(16); }
    bool IsAndroidProduct() const { return product == 10; }
    bool IsiPhoneProduct() const { return product == 11 || product == 34; }
    bool IsiPadProduct() const { return product == 12; }
    bool IsiDevice() const { return product == 11 || product == 12 || product == 34; }
    bool IsFTPDevice() const { return IsiDevice(); }
    bool IsDesktopProduct() const { return product == 30 || product == 31; }
    bool IsMTP() const { return path_ini.StartsWith("WPD:\\"); }
    // Whether the device takes a memory card; for the Stride family only when one of the cards
    // (identity-file paths) names the same product.
    bool Requires_SD_extra(const VectorS<DString>& cards);
    bool IsStrideType(const VectorS<DString>& cards);

    // Rebuilds root/Orvane/ from root/OrvaneData/AppData/temp/. Static; see func_copy_folder2.
    static bool BasicRecover(TStringNomFitx root);
    // Work function: data is a TCopyFolderWork.
    static bool func_copy_folder2(void* data, TStringErr& err, TMonitorProc* monitor);

    DString os;
    DString maps;  // maps folders, joined with ","
    DString datas; // data folders, joined with ","
    DString radars;
    TStringNomFitx card_folder, internal_folder, program_folder;
    DString selected_unit;
    int unit_choice = 1;
    bool only_sd = false;
    bool identity_unreadable = false;
    bool selection_cancelled = false;
    bool room_card = true, room_internal = true;
    bool update_pending = false;
    DString update_program, update_source, update_dest;
    bool not_ios = true;
    int status_reginfo = 0; // last status of ReadRegInfoIni
    // The device's settings asked for more folders than one device may have: its install target
    // is refused with the device-data text (CheckInst).
    bool settings_refused = false;
    int folders_made = 0; // folders the scan created for this element

private:
    bool IsLine(int base) const {
        return product == base || product == base + 4 || product == base + 8 || product == base + 12;
    }
    bool LeeIdentidad(const TStringNomFitx& reginfo);
};

// The record handed to func_copy_folder2.
struct TCopyFolderWork {
    TStringNomFitx source;
    TStringNomFitx destination;
};

// A desktop install of the maker's application.
class TStorageElementOrvane_Quillmap_PC : public TStorageElementBase {
public:
    explicit TStorageElementOrvane_Quillmap_PC(TElementoGPS* parent);
    bool GetPathMaps(TStringNomFitx& out, const TStringNomFitx& settings);
    bool GetPathWpts(TStringNomFitx& out, const TStringNomFitx& settings);
    bool GetPathRutas(TStringNomFitx& out, const TStringNomFitx& settings);
    bool GetPathVuelos(TStringNomFitx& out, const TStringNomFitx& settings);
    // As the base choice, but nothing is created: Documents/Quillmap/key/ when no folder exists.
    bool GetPathDestinoMulti(TStringNomFitx& out, const CDString& list, const char* key) override;
    // Free KB of the volume of the user's Desktop folder ($HOME when missing), whatever path is.
    bool GetUnitFreeSize(const TStringNomFitx& path, int64_t& out_kb);
};

// Statistics hook for identity readings (status, product name, settings path on its volume);
// none by default. Set once at start-up.
using TProcessEventRegInfoIniFn =
    std::function<void(int status, const DString& product, const DString& path)>;
void SetProcessEventRegInfoIni(TProcessEventRegInfoIniFn fn);
void ProcessEventRegInfoIni(int status, const DString& product, const DString& path);

// Splits a folder list at ',' and ';', blanks around items dropped, empty items skipped.
void Separa_Lista_Carpetas(const CDString& list, VectorS<DString>& out);
