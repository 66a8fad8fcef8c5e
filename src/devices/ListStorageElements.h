// The device scan: finds the places to install to (the maker's desktop applications, every mounted
// volume, an optional configured folder), tells what each volume is from a few marker files and
// keeps one storage element per place.
//
// Ownership: the list owns its elements (device list and plain-volume list); removed elements go
// to deferred deletion (GarbageDelete). Threads: a scan runs on the thread of its caller (the
// window's background task, or a worker of Scan_Pl while the caller waits); callers never scan
// concurrently and nobody reads the list while a scan runs.
#pragma once

#include "devices/StorageElementOrvane_byIP.h"
#include "devices/StorageElements.h"
#include "foundation/DString.h"
#include "foundation/NomFitx.h"
#include "foundation/PostExecute.h"
#include "foundation/Vectors.h"

#include <cstdint>
#include <functional>

class TMonitorProc;

// Codes of SmellDriveGPS.
enum ESmellCode : int {
    eSmellPlain = 0,
    eSmellInternal = 1,
    eSmellCard = 2,
    eSmellCard6 = 6,
    eSmellSummit = 8,
    eSmellCard9 = 9,
    eSmellAppData = 10,
    eSmellRecover = 101,
};

// The folder of the desktop applications: "/opt" unless `ApplicationsFolder=` set another.
void Set_Applications_Folder(const CDString& folder);
DString Get_Applications_Folder();

// The names of the mounted volumes: the folders (or links to folders) directly under the volumes
// root, hidden names skipped, sorted by name. The links folder is refreshed first.
void Mac_GetLogicalDriveStringsC(VectorS<DString>& volumes);

// The connect and disconnect sounds: only their paths are composed (this platform plays nothing).
DString BeepSoundPath(const char* file);
void BeepConnect();
void BeepDisconnect();

// The census of the devices for statistics: number of devices and the decimal mask of kinds.
extern int downloader_numdevices;
extern int64_t downloader_typedevices;

class TListStorageElements : public TBasePostExecute, public TElementoGPS {
public:
    explicit TListStorageElements(bool desktop_discovery = true);
    ~TListStorageElements() override;

    // While no scan has ended the list shows one child, then the number of elements.
    int TieneHijos() override { return scanned ? devices.Numero() : 1; }

    bool Click_Command_Comm_Actualizar_Lista_GPS(TMonitorProc* monitor);
    // With a monitor runs Scan_Th here; without one on a worker thread while this thread waits.
    bool Scan_Pl(TMonitorProc* monitor);
    bool Scan_Th(TMonitorProc* monitor);
    bool Scan_Disk_Devices(TMonitorProc* monitor);
    // Classifies a volume; out is the last marker tried.
    int SmellDriveGPS(const DString& volume, TStringNomFitx& out);
    static bool CheckInternalDriveGPS(const TStringNomFitx& root);
    static bool GetRegInfo(const TStringNomFitx& file, DString& os, DString& product, DString& unittype,
                           TStringErr* err = nullptr);
    void Check_Update_SD_No_Device(const VectorS<DString>& cards, const VectorS<DString>& ids);
    bool Manage_Quillmap_PC(TMonitorProc* monitor);
    bool Add_Device_Manage_Quillmap_PC(const TStringNomFitx& settings, const VectorS<TStringNomFitx>& found,
                                       TMonitorProc* monitor);
    // Settings files of desktop installs (see the Linux rule in the source).
    static void Find_Files(VectorS<TStringNomFitx>& out);

    TStorageElementOrvane_Pocket* Get_iPhone();
    TStorageElementOrvane_Quillmap_PC* Get_Quillmap();
    // Removes a storage element (deferred deletion) and plays the disconnect sound.
    bool Click_Command_Popup_Archivo_DisconectDevice(TElementoGPS* e);

    // The WiFi device. Mode 3 removes the WiFi elements whose connection dropped and answers false.
    // Any other mode removes the WiFi elements, then connects a new one to address and password
    // (both given) or to the element settings "Conn_iPhone_IP"/"Conn_iPhone_Password" and keeps it
    // when InitDlg succeeds; the result is InitDlg's (err holds its text).
    bool Click_Command_Comm_Connect_Orvane_byIP(int mode, TStringErr& err, const CDString& address,
                                                const CDString& password, TMonitorProc* monitor);
    // Network-discovery notices. Type 1 (an address): in state 1 the address is stored as
    // "Conn_iPhone_IP" and the state becomes 3; in state 3 the stored address connects (mode 1).
    // Type 2: the text is logged. Type 3: every WiFi element is removed. Nothing produces these
    // notices on this platform.
    void DoCallBackFromPlugIn_Bonjour(int type, const CDString& text);

    // Census of the device list (also sets the two process-wide values and logs them).
    void GetInfoDevices(int& n, int64_t& mask) const;

    VectorP<TStorageElementBase> devices{10, 10, true}; // display order; desktop installs first
    VectorP<TStorageElementBase> volumes{10, 10, true}; // plain volumes of the last disk scan
    DString drive_string;
    bool scanned = false;
    bool desktop_discovery = true;
    // Raised at the end of every scan (end-of-scan event).
    std::function<void()> on_scan_end;

    static int refresh_count;
    int ftp_port = kOrvaneFtpPort; // the WiFi device's port (tests use another)
    int bonjour_state = 1;         // discovery: 1 waits for an address, 3 has one
    bool changed = false;          // the device list changed since the window last showed it

private:
    // Unregisters and closes the WiFi element at index (if it is one) and removes it.
    void RemoveWiFi(int index);
    void SetStrMonitorState(TMonitorProc* monitor, const CDString& fill);
};
