// Verification of downloaded and copied product files.
#include "files/FicheroITV.h"
#include "files/FitxUtils.h"
#include "files/Integrity.h"
#include "files/PackedFiles.h"
#include "foundation/Registra.h"
#include "foundation/StringErr.h"
#include "foundation/Threads.h"
#include "transfer/IntegrityFile.h"
#include "transfer/ManagerComm.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <tuple>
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

// Verdicts of this run, for local files: the file's identity and state, and what was expected of
// it. The change time is part of the state because no tool can set it back.
struct TClaveVeredicto {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t size = 0;
    int64_t mtime_ns = 0;
    int64_t ctime_ns = 0;
    int64_t expected_size = 0;
    std::string md5;
    int level = 0;

    auto Tie() const { return std::tie(path, dev, ino, size, mtime_ns, ctime_ns, expected_size, md5, level); }
    bool operator<(const TClaveVeredicto& o) const { return Tie() < o.Tie(); }
    bool operator==(const TClaveVeredicto& o) const { return Tie() == o.Tie(); }
};

constexpr size_t kMaxVeredictos = 4096;
// How old a file's last change must be before its verdict is kept: longer than a step of its times.
// FAT and other coarse file systems step by up to 2 s; the local disks Linux installs on (and tmpfs)
// keep nanoseconds and step by a kernel clock tick (at most 10 ms).
constexpr int64_t kAntiguedadMinimaNs = 2000000000;
constexpr int64_t kAntiguedadMinimaFinaNs = 100000000;
std::mutex g_veredictos_lock;
std::map<TClaveVeredicto, bool> g_veredictos;
// Digests made while files came in, by the file's identity and state (no expectation).
std::map<TClaveVeredicto, std::string> g_md5s;

bool ClaveVeredicto(const TStringNomFitx& checked, const TIntegrityFile& expected, int level,
                    TClaveVeredicto& k) {
    if (checked.IsEmpty() || TFicheroITV::BuscaSistema(checked, 0)) return false; // local files only
    struct stat st;
    if (stat(checked.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    k.path = checked.c_str();
    k.dev = st.st_dev;
    k.ino = st.st_ino;
    k.size = st.st_size;
    k.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    k.ctime_ns = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    k.expected_size = expected.size;
    DString md5 = expected.md5;
    md5.A_Mayusculas();
    k.md5 = md5.c_str();
    k.level = level;
    return true;
}

// The age a change of this file must have before its verdict is kept: the short one only on a file
// system known to keep fine times and when the file's times show fractions of a second (an ext4 with
// small inodes keeps whole seconds).
int64_t AntiguedadMinima(const TStringNomFitx& checked, const TClaveVeredicto& k) {
    constexpr int64_t kSegundo = 1000000000;
    if (k.mtime_ns % kSegundo == 0 || k.ctime_ns % kSegundo == 0) return kAntiguedadMinimaNs;
    struct statfs fs;
    if (statfs(checked.c_str(), &fs) != 0) return kAntiguedadMinimaNs;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC: // ext2, ext3 and ext4
    case TMPFS_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
        return kAntiguedadMinimaFinaNs;
    default:
        return kAntiguedadMinimaNs;
    }
}

// Steps 2 to 4 on the checked name (name is the one the caller gave, for the log).
bool VerificaNombre(const TStringNomFitx& name, const TStringNomFitx& checked, const TIntegrityFile& expected,
                    int level) {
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

    // 3. A digest made while the file came in stands for its content at every level.
    const bool existe = TFitxUtils::Verifica_Existencia_Archivo(checked);
    const int64_t size = TFitxUtils::FileSize(checked);
    DString md5;
    bool ok = false;
    DString prefijo;
    DString esperado = expected.md5;
    esperado.A_Mayusculas();
    if (!esperado.IsEmpty() && TManagerComm::Md5_Conocido(checked, md5)) {
        md5.A_Mayusculas();
        ok = md5 == esperado;
        DString t;
        t << "TManagerComm::Verifica_Archivo() . md5 known from the download . ok=" << ok << " . file=" << name
          << " . md5=" << md5 << " . md5 web=" << expected.md5;
        CustomRegistraComun(t);
        if (ok) return true;
    } else {
        // 4. The integrity check of the run's level.
        if (TIntegrityChecks::Check_IntegrityFile(checked, expected.size, expected.md5, level, nullptr, &md5))
            return true;

        // 5. A second look: the same MD5 accepts the file; the same size only when no MD5 could
        // tell the bytes apart. Only a file that is there: a missing one reads as 0 bytes and must
        // not pass for an announced size of 0.
        if (md5.IsEmpty() && (level == 0 || level == 1)) {
            TStringErr_i err;
            TFitxUtils::FileMd5(checked, md5, &err);
        }
        DString a = md5;
        a.A_Mayusculas();
        if (!md5.IsEmpty() && a == esperado) {
            prefijo = "Error no correct. md5 are the same. ";
            ok = true;
        } else if (existe && size == expected.size && (md5.IsEmpty() || esperado.IsEmpty())) {
            prefijo = "Error no correct. Sizes are the same. ";
            ok = true;
        }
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

    // A local file met before in this run, unchanged since, keeps its verdict.
    const int level = integrity_type;
    TClaveVeredicto clave;
    const bool cacheable = ClaveVeredicto(checked, expected, level, clave);
    if (cacheable) {
        std::lock_guard<std::mutex> g(g_veredictos_lock);
        auto it = g_veredictos.find(clave);
        if (it != g_veredictos.end()) {
            DString t;
            t << "TManagerComm::Verifica_Archivo() . Verdict of this run=" << it->second
              << " . file=" << name;
            CustomRegistraComun(t);
            return it->second;
        }
    }
    const bool ok = VerificaNombre(name, checked, expected, level);
    // Kept only when the file did not change while it was read, and when its last change is older
    // than the file system's time steps: a later change then always shows in the times.
    TClaveVeredicto despues;
    const int64_t ahora_ns = ClockITV().UnixMicros() * 1000;
    if (cacheable && ClaveVeredicto(checked, expected, level, despues) && despues == clave &&
        ahora_ns - std::max(clave.ctime_ns, clave.mtime_ns) > AntiguedadMinima(checked, clave)) {
        std::lock_guard<std::mutex> g(g_veredictos_lock);
        if (g_veredictos.size() >= kMaxVeredictos) g_veredictos.clear();
        g_veredictos[clave] = ok;
    }
    return ok;
}

void TManagerComm::Verifica_Archivo_Olvida() {
    std::lock_guard<std::mutex> g(g_veredictos_lock);
    g_veredictos.clear();
    g_md5s.clear();
}

void TManagerComm::Recuerda_Md5(const TStringNomFitx& name, const DString& md5) {
    TStringNomFitx checked = name;
    checked.Sustituye('\\', '/');
    TClaveVeredicto k;
    if (md5.IsEmpty() || !ClaveVeredicto(checked, TIntegrityFile(0), 0, k)) return;
    DString m = md5;
    m.A_Mayusculas();
    std::lock_guard<std::mutex> g(g_veredictos_lock);
    if (g_md5s.size() >= kMaxVeredictos) g_md5s.clear();
    g_md5s[k] = m.c_str();
}

bool TManagerComm::Md5_Conocido(const TStringNomFitx& name, DString& md5) {
    TStringNomFitx checked = name;
    checked.Sustituye('\\', '/');
    TClaveVeredicto k;
    if (!ClaveVeredicto(checked, TIntegrityFile(0), 0, k)) return false;
    std::lock_guard<std::mutex> g(g_veredictos_lock);
    auto it = g_md5s.find(k);
    if (it == g_md5s.end()) return false;
    md5 = it->second.c_str();
    return true;
}
