#include "devices/TargetUtils.h"

#include "files/FitxUtils.h"
#include "foundation/Registra.h"

bool TTargetUtils::CheckFolder(const DString& label, const TStringNomFitx& path, TStringErr& err,
                               bool isFile) {
    if (path.IsEmpty()) return false;
    TStringNomFitx folder = isFile ? path.npath() : path;
    if (isFile && folder.IsEmpty() && path.c_str()[0] == '/') folder = "/";
    if (TFitxUtils::Verifica_Existencia_Carpeta(folder)) return true;
    DString t;
    t << label << " . TManagerUtils_base::CheckFolder() . _path=" << path << " . _isFile=" << isFile;
    if (!TFitxUtils::IsConnectableDevice(folder)) {
        TStringNomFitx root = folder.Obten_Unidad_Typo();
        if (!root.IsEmpty() && !TFitxUtils::Verifica_Existencia_Carpeta(root)) {
            err = DString("Error accessing unit . ") + folder;
            ManageError(7313401, folder.c_str(), "No Linked");
            CustomRegistraComun(t + HEADER_ERROR + " . Error in folder = " + folder);
            return false;
        }
    }
    if (TFitxUtils::Crea_Carpeta(folder, false, nullptr) && TFitxUtils::Verifica_Existencia_Carpeta(folder)) {
        CustomRegistraComun(t + " . Folder Verified=" + folder);
        return true;
    }
    err = DString("Error creating folder . ") + folder;
    ManageError(TFitxUtils::IsConnectableDevice(folder) ? 73126 : 7310301, folder.c_str(), "No Linked");
    CustomRegistraComun(t + HEADER_ERROR + " . Error in folder = " + folder);
    return false;
}

bool TTargetUtils::Disk_Free(const TStringNomFitx& path, int64_t& outKb, int64_t wantedKb) {
    outKb = 0;
    if (TFitxUtils::IsConnectableDevice(path)) {
        bool allowed = TFitxUtils::Allow_Disk_Space(path, wantedKb);
        outKb = allowed ? wantedKb : 0;
        return allowed;
    }
    // The nearest existing folder: a destination folder may not be made yet.
    TStringNomFitx folder = path;
    while (!folder.IsEmpty() && !TFitxUtils::Verifica_Existencia_Carpeta(folder)) {
        TStringNomFitx parent = folder.npath();
        if (parent.IsEmpty() && folder.c_str()[0] == '/' && folder != "/") parent = "/";
        if (parent == folder) break;
        folder = parent;
    }
    return TFitxUtils::Disk_Free(folder, outKb);
}

DString TTargetUtils::GetCurrentInstallDevice(const TManagerComm* comm) {
    return comm ? comm->current_install_device : DString("No Linked");
}

DString TTargetUtils::SizeToString(int64_t kb) {
    static const char* const kUnits[] = {"Kb", "Mb", "Gb", "Tb"};
    double v = static_cast<double>(kb);
    int u = 0;
    while (v >= 1024.0 && u < 3) {
        v /= 1024.0;
        u++;
    }
    DString s;
    s.Dsprintf("%.2f %s", v, kUnits[u]);
    return s;
}
