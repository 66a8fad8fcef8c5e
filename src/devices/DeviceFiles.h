// The device-side files as the scan reads them: the identity file "RegInfo.ini", the settings
// files "gps.ini"/"gps.default" and "StorageElements.ini", "update.xml", and the folder copies that
// rebuild a device's program folder.
//
// Device files are untrusted: they are read only when they are regular files of at most
// kMaxDeviceFileBytes (a link, a folder, a device node or a big file counts as unreadable), and
// folders named by them are only used when they stay on their volume. Everything here is
// stateless and safe from any thread.
#pragma once

#include "files/FitxUtils.h"
#include "foundation/DString.h"
#include "foundation/NomFitx.h"
#include "foundation/StringErr.h"

#include <cstdint>
#include <functional>

class TMonitorProc;

constexpr int kMaxDeviceFileBytes = 64 * 1024;

// Reads a whole identity or settings file. Local names must be regular files (not links) of at most
// kMaxDeviceFileBytes; names of registered file systems ("FTP1:") are read through the file layer
// with the same size limit. False (text empty) otherwise.
bool Lee_Fichero_Dispositivo(const TStringNomFitx& path, DString& text);

// "RegInfo.ini" text: lines end with CR, LF or both; lines of 2 characters or less are ignored; the
// key is the text before the first '=' stripped of blanks and tabs (not empty), the value the rest
// of the line unchanged; keys are exact and the first entry wins. False when the key is absent.
bool RegInfo_Valor(const CDString& text, const char* key, DString& value);

// Profile text ("gps.ini", "StorageElements.ini"): ';' comments, '[section]' lines, entries
// "key = value" (key matched exactly at the line start, optional blanks before '=', leading blanks
// of the value skipped). The first matching entry of the section wins. False when absent.
bool Profile_Valor(const CDString& text, const char* section, const char* key, DString& value);

// The software version as a number: '.' and 'a'..'z' removed, the rest taken when it is a number
// of at most 9 digits (times 10 when it has exactly 2 digits), else 0. '2.5' -> 250.
int Version_Programa_100(const CDString& version);

// What the system uses of "update.xml".
struct TUpdateXml {
    DString programa; // "Orvane_Stride" or "Orvane_StridePlus" (empty when neither is named)
    DString origen;   // <copy from="...
    DString destino;  // ..." to="..."/>\r\n\t</update>
};
void Parse_Update_Xml(const CDString& text, TUpdateXml& out);

// Whether folder may be used for a device: no ".." component, and its real path (links followed,
// for the part that exists) lies inside the real path of volume_root. why gets the reason.
bool Carpeta_En_Volumen(const TStringNomFitx& folder, const TStringNomFitx& volume_root,
                        DString* why = nullptr);

// Bounds of a device listing: a device (a phone over WiFi above all) may hold an endless or huge
// folder tree. Folders deeper than max_depth levels below a listed folder are named but not
// entered; the listing ends after max_entries entries or max_ms of the process clock (ClockITV),
// or as soon as stop answers true (asked with the monitor's own stop request).
struct TDataTreeLimits {
    int max_depth = 16;
    int max_entries = 10000;
    int64_t max_ms = 60000;
    std::function<bool()> stop;
};

// The maker's utilities of the device layer.
class TQuillUtils : public TQuillUtils_Files {
public:
    // Reads an identity file. unit is the volume of file (empty when unittype is empty). True when
    // the file is acceptable: a product, and a unit type unless the product is a desktop
    // application or "os" is "Windows" (any case) with the product "Orvane" or "Windows".
    static bool Read_Device_Id_From_RegInfo_ini(const TStringNomFitx& file, DString& devid, DString& version,
                                                DString& os, DString& product, DString& unittype,
                                                DString& unit, DString& cid);
    // "os", "product" and "unittype" of a key-value file; false when it cannot be read.
    static bool GetRegInfo(const TStringNomFitx& file, DString& os, DString& product, DString& unittype,
                           TStringErr* err = nullptr);

    // Copies the folder source onto destination with its subfolders (created when missing). Files
    // go through a ".$$$" temporary, so a failed copy leaves the old file whole and a link planted
    // at a target is replaced, not followed; link entries of the source are skipped and a target
    // subfolder that is a link is refused. A failed subfolder does not stop the walk but makes the
    // result false. Ends with one syncfs of the destination's file system.
    static bool XCopy(const TStringNomFitx& source, const TStringNomFitx& destination, TStringErr& err,
                      bool overwrite, TMonitorProc* monitor, const char* pattern, bool only_if_size_differs);
    // As XCopy over "*.*", with progress: the monitor counts the files of source; after each entry
    // its text is the progress format ("Saving file: %s" by default) filled with the destination, and
    // a stop request ends the copy with "Operation canceled".
    static bool Copy_Carpeta(const TStringNomFitx& source, const TStringNomFitx& destination, TStringErr& err,
                             bool overwrite, TMonitorProc* monitor, const char* progress_format,
                             const char* caption_format, bool only_if_size_differs);
    // Deletes the entries of a folder that match the pattern of pattern_path ('folder/speed*.txt'):
    // "*.*" matches every entry (folders only when empty); otherwise the extension must be equal
    // (letter case aside) or "*", and the name must begin with the pattern's text before its first
    // '*' (letter case kept). No recursion. False for a pattern without extension (nothing deleted)
    // or when a delete failed.
    static bool Delete_Files_WildCards(const TStringNomFitx& pattern_path);

    // Writes a directory-style listing of the folders of folder_list (items separated by ';' or
    // ','; each listed once, subfolders after them breadth-first) into temp_folder/report_name:
    // UTF-8 with a byte-order mark, CRLF lines, sizes with '.' every three digits, dates as UTC.
    // Ends with totals and, unless wifi, the free space of each volume involved. labels: folder,
    // files, bytes, total, unit, free and folders texts. True when the whole report was written
    // and is not empty; a stop request on the monitor (may be null) gives "Operation canceled" in
    // err and false, keeping what was written. A folder counts as 0 bytes.
    // The listing is bounded (TDataTreeLimits defaults); a bound reached ends it early with a
    // "Listing cut: ..." line before the totals, and the report still counts as written.
    static bool Create_Device_DataTree_Log(const CDString& folder_list, const TStringNomFitx& temp_folder,
                                           const CDString& report_name, TMonitorProc* monitor, DString& err,
                                           bool wifi, const char* folder_label, const char* files_label,
                                           const char* bytes_label, const char* total_label,
                                           const char* unit_label, const char* free_label,
                                           const char* folders_label);
    static bool Create_Device_DataTree_Log(const CDString& folder_list, const TStringNomFitx& temp_folder,
                                           const CDString& report_name, TMonitorProc* monitor, DString& err,
                                           bool wifi, const char* folder_label, const char* files_label,
                                           const char* bytes_label, const char* total_label,
                                           const char* unit_label, const char* free_label,
                                           const char* folders_label, const TDataTreeLimits& limits);

private:
    static bool XCopyRec(const TStringNomFitx& source, const TStringNomFitx& destination, TStringErr& err,
                         bool overwrite, TMonitorProc* monitor, const char* pattern,
                         bool only_if_size_differs, bool top, const char* progress_format, int64_t* count);
};

// One syncfs of the file system holding path (local names only).
void Sync_Volumen(const TStringNomFitx& path);
