// Verification of downloaded and copied product files.
#include "files/FitxUtils.h"
#include "files/Integrity.h"
#include "files/PackedFiles.h"
#include "foundation/Registra.h"
#include "foundation/StringErr.h"
#include "transfer/IntegrityFile.h"
#include "transfer/ManagerComm.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The file of a real-time map folder (or of its subfolders) that stands for the wanted file name:
// an exact name first, else the first name containing it, in sorted order. Empty when none.
TStringNomFitx BuscaEnRtMap(const TStringNomFitx& folder, const DString& wanted) {
    TStringNomFitx carpeta = folder;
    carpeta.Set_Final_Slash();
    VectorS<TStringNomFitx> lista;
    TQuillUtils_Files::Files_Carpeta(carpeta, lista, true, false, "*.*");
    std::vector<std::string> nombres;
    for (int i = 0; i < lista.Numero(); i++)
        nombres.emplace_back(lista[i].c_str());
    std::sort(nombres.begin(), nombres.end());
    for (const std::string& n : nombres)
        if (TStringNomFitx(n.c_str()).nom_fitx_ext() == wanted) return TStringNomFitx(n.c_str());
    for (const std::string& n : nombres)
        if (TStringNomFitx(n.c_str()).nom_fitx_ext().Contains(wanted.c_str()))
            return TStringNomFitx(n.c_str());
    return TStringNomFitx();
}

} // namespace

bool TManagerComm::IsRtMap(const TStringNomFitx& folder, DString& name) {
    TStringNomFitx f = folder;
    f.Sustituye('\\', '/');
    f.Set_Final_Slash();
    DString parent;
    name.Vacia();
    if (!f.Separa_Carpeta_Padre_y_Esta(parent, name)) return false;
    return !name.IsEmpty() && name.Contains("_RTMAP");
}

bool TManagerComm::Verifica_Archivo(const TStringNomFitx& name, const TIntegrityFile& expected) {
    TStringNomFitx checked = name;
    checked.Sustituye('\\', '/');

    // 1. A missing file may lie in a subfolder of a real-time map folder.
    if (!TFitxUtils::Verifica_Existencia_Archivo(checked)) {
        CustomRegistraComun(DString("TManagerComm::Verifica_Archivo() . Verifica_Existencia_Archivo()") +
                            " . File not found=" + name);
        TStringNomFitx folder = checked.npath();
        DString rt;
        if (!IsRtMap(folder, rt)) return false;
        TStringNomFitx found = BuscaEnRtMap(folder, checked.nom_fitx_ext());
        if (found.IsEmpty()) return false;
        checked.Set_Path(found.npath().c_str());
    }

    // 2. An archive must read through and list its content.
    if (Es_Extension_Packed(checked)) {
        const bool tar = Es_Extension_Tar(checked);
        DString paso;
        bool ok = false;
        if (!TFitxUtils::Verifica_Existencia_Archivo(checked)) {
            paso = "Verifica_Existencia_Archivo() . ";
        } else {
            paso = tar ? "Verifica_TAR() . " : "Verifica_ZIP() . ";
            if (Verifica_Packed(checked)) {
                VectorS<DString> names;
                VectorS<int64_t> sizes;
                ok = GetListaPackedSize(checked, names, sizes) && names.Numero() > 0 && sizes.Numero() > 0;
                if (!ok) paso << "Error:Files not found in packed file . ";
            }
        }
        if (!ok) {
            DString t;
            t << HEADER_ERROR << "TManagerComm::Verifica_Archivo() - 2 . " << paso
              << " Error in file=" << name << " . size file downloaded=" << TFitxUtils::FileSize(checked)
              << " . size web=" << expected.size;
            CustomRegistraComun(t);
            return false;
        }
    }

    // 3. The integrity check of the run's level.
    const int level = integrity_type;
    if (TIntegrityChecks::Check_IntegrityFile(checked, expected.size, expected.md5, level)) return true;

    // 4. A second look: the same MD5 or the same size still accepts the file. Only a file that is
    // there: a missing one reads as 0 bytes and must not pass for an announced size of 0.
    const bool existe = TFitxUtils::Verifica_Existencia_Archivo(checked);
    const int64_t size = TFitxUtils::FileSize(checked);
    DString md5;
    if (level == 0 || level == 1) {
        TStringErr_i err;
        TFitxUtils::FileMd5(checked, md5, &err);
    }
    DString prefijo;
    bool ok = false;
    DString a = md5, b = expected.md5;
    a.A_Mayusculas();
    b.A_Mayusculas();
    if (!md5.IsEmpty() && a == b) {
        prefijo = "Error no correct. md5 are the same. ";
        ok = true;
    } else if (existe && size == expected.size) {
        prefijo = "Error no correct. Sizes are the same. ";
        ok = true;
    }
    {
        DString t;
        t << prefijo << HEADER_ERROR << "TManagerComm::Verifica_Archivo() . "
          << "TFitxUtils::Check_IntegrityFile() . "
          << " Error in file=" << name;
        CustomRegistraComun(t);
    }
    {
        DString t;
        t << " . size file downloaded=" << size << " . size web=" << expected.size
          << " . md5 file downloaded=" << md5 << " . md5 web=" << expected.md5;
        CustomRegistraComun(t);
    }
    return ok;
}
