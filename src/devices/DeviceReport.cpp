// The folder listing of a device that support packages carry.
#include "devices/DeviceFiles.h"
#include "files/FicheroITV.h"
#include "files/FitxUtils.h"
#include "foundation/Monitor.h"
#include "foundation/Temps.h"
#include "foundation/Threads.h"
#include "foundation/Vectors.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Formats a printf-style string of any length: one pass measures it, a second pass writes it.
std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // A va_list can be walked only once, so the measuring pass works on a copy.
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    // A formatting error or an empty result leaves the string empty.
    if (n > 0) {
        // One extra byte holds vsnprintf's terminating zero, which is then cut off.
        out.resize(static_cast<size_t>(n) + 1);
        vsnprintf(&out[0], out.size(), format, args);
        out.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

DString Grouped(int64_t value) {
    DString s;
    s << static_cast<long long>(value);
    s.InsertGroupSeparators('.', 3);
    return s;
}

DString DateText(const TStringNomFitx& entry) {
    TTempsUTC t;
    DString out;
    if (!TFitxUtils::Obten_Fecha(entry, t)) {
        // A date that cannot be read still fills the column with a placeholder of the same layout.
        out = "00-00-0   00:00:00";
        return out;
    }
    out.Dsprintf("%02d-%02d-%d   %02d:%02d:%02d", t.dia, t.mes, t.anyo, t.hora, t.minuto,
                 static_cast<int>(t.segundos));
    return out;
}

// The size of a listed entry. A local one is never opened: a link counts as 0 bytes, and so does
// anything that is not a regular file (opening a pipe would wait for a writer for ever).
int64_t EntrySize(const TStringNomFitx& entry) {
    // Entries the file layer must reach are sized through it; a negative answer counts as 0 bytes.
    if (TFitxUtils::IsConnectableDevice(entry)) {
        int64_t bytes = TFitxUtils::Tamanyo_Archivo_b(entry);
        return bytes < 0 ? 0 : bytes;
    }
    struct stat st;
    // lstat looks at the entry itself, so a link to a big file adds nothing.
    if (lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<int64_t>(st.st_size);
}

// The bounds of one listing and what has been spent of them.
struct TBudget {
    // A reference, so the limits must outlive the budget.
    const TDataTreeLimits& limits;
    int64_t start_ms;
    int entries = 0;
    bool depth_cut = false, count_cut = false, time_cut = false;

    // Each pass gets its own TBudget starting from zero. With the defaults, counting and listing
    // can together take up to 120 s and see up to 20000 entries.
    TBudget(const TDataTreeLimits& l) : limits(l), start_ms(ClockITV().MonotonicMs()) {}
    // True once the entry or time bound is reached (remembered).
    bool Spent() {
        // The cut flags are never cleared, so the report can say later which bound was reached.
        if (entries >= limits.max_entries) count_cut = true;
        if (ClockITV().MonotonicMs() - start_ms >= limits.max_ms) time_cut = true;
        return count_cut || time_cut;
    }
};

bool StopAsked(TMonitorProc* monitor, const TDataTreeLimits& limits) {
    // Either the monitor's atomic stop flag or the limits' own stop function ends the work; both
    // are optional.
    return (monitor && monitor->stop.load()) || (limits.stop && limits.stop());
}

// Progress text and stop check shared by both passes; true when the work must end.
bool Progress(TMonitorProc* monitor, const TDataTreeLimits& limits, int64_t position, const CDString& folder,
              DString& err) {
    if (monitor) {
        // position is the monitor step: files counted so far in the first pass and files listed so
        // far in the second.
        monitor->iSetnpasos(position);
        DString text;
        text << "Saving file: " << folder;
        monitor->texto = text;
    }
    if (StopAsked(monitor, limits)) {
        err = "Operation canceled";
        return true;
    }
    return false;
}

// Files (hidden ones aside) in folder and its subfolders, within the budget's bounds: folders
// deeper than max_depth are not entered. A stop request ends the count (stopped set).
int CountFiles(const TStringNomFitx& folder, int depth, TBudget& budget, TMonitorProc* monitor,
               bool& stopped) {
    TStringNomFitx pattern = folder;
    pattern << "*.*";
    TIteradorFitx it(pattern, nullptr);
    int n = 0;
    // The budget is checked before every entry, and every entry counts against it, folders
    // included.
    while (!stopped && !budget.Spent() && it.Siguiente()) {
        budget.entries++;
        if (it.carpeta) {
            // A folder below the depth bound is counted as an entry but not entered; its files are
            // not counted.
            if (depth + 1 > budget.limits.max_depth) {
                budget.depth_cut = true;
                continue;
            }
            // A stop request is checked before descending into each folder; stopped then ends
            // every level above as well.
            if (StopAsked(monitor, budget.limits)) {
                stopped = true;
                break;
            }
            n += CountFiles(it, depth + 1, budget, monitor, stopped);
        } else {
            n++;
        }
    }
    return n;
}

} // namespace

bool TQuillUtils::Create_Device_DataTree_Log(const CDString& folder_list, const TStringNomFitx& temp_folder,
                                             const CDString& report_name, TMonitorProc* monitor, DString& err,
                                             bool wifi, const char* folder_label, const char* files_label,
                                             const char* bytes_label, const char* total_label,
                                             const char* unit_label, const char* free_label,
                                             const char* folders_label) {
    return Create_Device_DataTree_Log(folder_list, temp_folder, report_name, monitor, err, wifi, folder_label,
                                      files_label, bytes_label, total_label, unit_label, free_label,
                                      folders_label, TDataTreeLimits());
}

bool TQuillUtils::Create_Device_DataTree_Log(const CDString& folder_list, const TStringNomFitx& temp_folder,
                                             const CDString& report_name, TMonitorProc* monitor, DString& err,
                                             bool wifi, const char* folder_label, const char* files_label,
                                             const char* bytes_label, const char* total_label,
                                             const char* unit_label, const char* free_label,
                                             const char* folders_label, const TDataTreeLimits& limits) {
    // Only a non-null monitor gets a TPushMonitorText, held for the whole report.
    std::unique_ptr<TPushMonitorText> push;
    if (monitor) {
        push.reset(new TPushMonitorText(monitor, "", ""));
        if (monitor->VersionFuncCancel()) {
            monitor->iSetnpasos(0);
            monitor->SetFuncCancel(nullptr, nullptr);
        }
        monitor->texto = "";
    }

    TStringNomFitx report = TStringNomFitx(report_name);
    report.Set_Path(temp_folder.c_str());
    TFicheroITV f;
    if (!f.Abre(report, FITX_ESCRIBE | FITX_TEXTO)) return false;
    // Writes each line's bytes as they are; every line supplies its own CRLF.
    auto put = [&f](const std::string& line) {
        f.PonTokenBin(line.data(), static_cast<int64_t>(line.size()));
    };

    VectorS<DString> items;
    folder_list.Separa_En_Palabras_SinEspacios(";,", items);
    VectorS<TStringNomFitx> L;
    // Must stay parallel to L: each folder added to L gets its depth at the same index.
    std::vector<int> depth; // levels below the listed folder it was met in, for each folder of L
    auto in_list = [&L](const CDString& s) {
        // Duplicates are detected by exact string comparison, so "a/" and "a" count as two
        // folders.
        for (int i = 0; i < L.Numero(); i++)
            if (strcmp(L[i].c_str(), s.c_str()) == 0) return true;
        return false;
    };
    for (int i = 0; i < items.Numero(); i++) {
        // Empty items from doubled separators are skipped.
        if (items[i].IsEmpty() || in_list(items[i])) continue;
        L.Anyade(TStringNomFitx(items[i]));
        depth.push_back(0);
    }

    // Counting pass: files to expect and the first folder of every volume.
    TBudget counting(limits);
    bool stopped = false;
    VectorS<TStringNomFitx> U;
    int32_t counted = 0;
    for (int i = 0; i < L.Numero(); i++) {
        // Once the counting budget is spent, the remaining listed folders are not counted but are
        // still sorted into volumes below.
        if (!counting.Spent() && !stopped) {
            int n = CountFiles(L[i], 0, counting, monitor, stopped);
            if (n > 0) counted += n;
        }
        if (stopped) {
            err = "Operation canceled";
            f.Cierra();
            return false;
        }
        DString unit = L[i].Obten_Unidad();
        bool found = false;
        // U keeps the first listed folder of each volume. While it is searched, the monitor total
        // is set to the count plus 100 and progress and stop are checked for each known volume.
        for (int u = 0; u < U.Numero() && !found; u++) {
            if (monitor) monitor->total = static_cast<int64_t>(counted) + 100;
            if (Progress(monitor, limits, counted, U[u], err)) {
                f.Cierra();
                return false;
            }
            found = strcmp(U[u].Obten_Unidad().c_str(), unit.c_str()) == 0;
        }
        if (!found) U.Anyade(L[i]);
    }
    // The monitor total becomes the expected number of files, which the listing pass then reports
    // against.
    if (monitor) monitor->total = counted;

    // Listing pass; L grows with every subfolder met, down to the depth bound.
    TBudget budget(limits);
    int32_t grand_files = 0;
    int64_t grand_size = 0;
    // L grows while it is walked, so subfolders are listed after every folder already queued:
    // breadth-first. Example: for list "a" with subfolders a/x and a/y, the order is a, a/x, a/y,
    // and then their own subfolders.
    for (int i = 0; i < L.Numero() && !budget.Spent(); i++) {
        TStringNomFitx folder = L[i];
        int level = depth[static_cast<size_t>(i)];
        put(Fmt("%s %s\r\n\r\n", folder_label, folder.c_str()));
        int32_t files = 0;
        int64_t size = 0;
        TStringNomFitx pattern = folder;
        pattern << "*.*";
        TIteradorFitx it(pattern, nullptr);
        // When the budget runs out in the middle of a folder, that folder's totals line is still
        // written, and the outer loop then stops.
        while (!budget.Spent() && it.Siguiente()) {
            budget.entries++;
            DString name = it.nom_fitx_ext();
            DString attributes = TFitxUtils::GetFileAttributesString(it);
            if (it.carpeta) {
                put(Fmt("                         %s                            (%-10s)     %-s%s", "<DIR>",
                        attributes.c_str(), name.c_str(), "\r\n"));
                // Folders below the depth bound appear as <DIR> lines but are never queued for
                // listing.
                if (level + 1 > limits.max_depth) {
                    budget.depth_cut = true;
                } else {
                    L.Anyade(TStringNomFitx(it));
                    depth.push_back(level + 1);
                }
            } else {
                // Only regular files add to the size; the sum goes into the folder total and then
                // the grand total.
                int64_t bytes = EntrySize(it);
                put(Fmt("%-22s %18s                 (%-10s)     %-s%s", DateText(it).c_str(),
                        Grouped(bytes).c_str(), attributes.c_str(), name.c_str(), "\r\n"));
                files++;
                size += bytes;
            }
        }
        put(Fmt("              %s %-s     %s %-s%s%s", Grouped(files).c_str(), files_label,
                Grouped(size).c_str(), bytes_label, "\r\n", "\r\n"));
        grand_files += files;
        grand_size += size;
        // Progress and the stop check run once after each folder, not after each entry.
        if (Progress(monitor, limits, grand_files, folder, err)) {
            f.Cierra();
            return false;
        }
    }

    // A listing that reached a bound says which.
    if (budget.depth_cut || counting.depth_cut)
        put(Fmt("Listing cut: folders more than %d levels deep not listed\r\n", limits.max_depth));
    if (budget.count_cut || counting.count_cut)
        put(Fmt("Listing cut: more than %s entries\r\n", Grouped(limits.max_entries).c_str()));
    if (budget.time_cut || counting.time_cut)
        put(Fmt("Listing cut: longer than %lld s\r\n", static_cast<long long>(limits.max_ms / 1000)));

    put(Fmt("%s     %s%s", "\r\n", total_label, "\r\n"));
    put(Fmt("              %s %s        %s %s%s", Grouped(grand_files).c_str(), files_label,
            Grouped(grand_size).c_str(), bytes_label, "\r\n"));
    put(Fmt("              %s %s%s", Grouped(L.Numero()).c_str(), folders_label, "\r\n"));
    // Free space is left out over WiFi. A volume whose free space cannot be read shows 0.
    if (!wifi) {
        for (int u = 0; u < U.Numero(); u++) {
            int64_t kb = 0;
            if (!TFitxUtils::Disk_Free(U[u], kb)) kb = 0;
            put(Fmt("              %s%s%s   %s %s%s", unit_label, "=", U[u].Obten_Unidad().c_str(),
                    Grouped(kb).c_str(), free_label, "\r\n"));
        }
    }
    // The report only counts as written when it closes without error and is not empty.
    if (!f.Cierra()) return false;
    return TFitxUtils::Tamanyo_Archivo_b(report) > 0;
}
