/*
 * Lists one folder once, then deletes each entry whose extension and name prefix match the
 * wildcard pattern.
 */
#include "devices/DeviceFiles.h"

#include "files/FitxUtils.h"
#include "foundation/Vectors.h"

bool TQuillUtils::Delete_Files_WildCards(const TStringNomFitx& pattern_path) {
    TStringNomFitx path = pattern_path;
    // Backslashes become '/' so the folder and the pattern split on one separator.
    path.Sustituye('\\', '/');
    const TStringNomFitx pattern = path.nom_fitx_ext();
    const DString ext = pattern.extension();
    if (ext.IsEmpty()) return false;
    TStringNomFitx folder = path.Obten_Carpeta();
    VectorS<TStringNomFitx> list;
    if (!Files_Carpeta(folder, list, false, true, "*.*")) return false;

    const bool todo = pattern == "*.*";
    DString prefix = pattern;
    int star = prefix.strchr('*');
    // For "speed*.txt" the prefix is "speed". A pattern without '*' keeps its whole name as the
    // prefix.
    if (star >= 0) prefix = prefix.SubString(0, star);
    bool ok = true;
    for (int i = 0; i < list.Numero(); i++) {
        const TStringNomFitx& e = list[i];
        if (!todo) {
            const DString name = e.nom_fitx_ext();
            const bool ext_ok = ext == "*" || e.extension().Strcmpi(ext) == 0;
            if (!ext_ok || !name.StartsWith(prefix.c_str())) continue;
        }
        // A failed delete does not stop the loop, so the remaining entries are still tried.
        if (!TFitxUtils::Delete_File(e)) ok = false;
    }
    return ok;
}
