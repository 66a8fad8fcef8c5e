/*
 * Provides file, folder and listing utilities that either go to a registered file system claiming
 * the name or act on the local disk through POSIX calls. A connectable (network) file system
 * serves every operation for its names. A non-connectable one is consulted only by the existence
 * checks, which fall back to the local disk. Local writes are first checked by Confinado. Local
 * folder deletion walks descriptors and never follows a link. TIteradorFitx walks either a file
 * system's listing or opendir, and Files_Carpeta and the deletion helpers are built on it.
 */
#include "files/FitxUtils.h"

#include "files/Confina.h"
#include "files/FicheroITV.h"
#include "foundation/Monitor.h"
#include "foundation/Registra.h"
#include "foundation/StringErr.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Holds one letter per attribute number 1..10, indexed by attribute - 1.
const char kLetrasAtributos[] = "DARHSECNOT";

// The registered file system that claims name for the file utilities, or null.
TSistemaFitxITV* Sistema(const TStringNomFitx& name) {
    return TFicheroITV::BuscaSistema(name, 0);
}

// A claiming file system that serves every operation for its names (a network device).
TSistemaFitxITV* Remoto(const TStringNomFitx& name) {
    TSistemaFitxITV* s = Sistema(name);
    return s && s->EsConectable() ? s : nullptr;
}

bool EsCarpetaLocal(const char* name) {
    struct stat st;
    // An empty name is never a folder. stat follows links, so a link to a folder counts as one.
    return *name && stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

// The name without final '/' (except the root itself).
DString SinBarraFinal(const CDString& name) {
    DString s = name;
    // For example, "a///" becomes "a", while "/" keeps its single slash because the loop stops at
    // length 1.
    while (s.Length() > 1 && s.Ultimo_Caracter() == '/')
        s.Elimina_Ultimo();
    return s;
}

DString Une(const CDString& folder, const char* entry) {
    DString s = folder;
    // For example, Une("a", "b") and Une("a/", "b") both give "a/b". Une("", "b") gives "b", so
    // relative names stay relative.
    if (!s.IsEmpty() && s.Ultimo_Caracter() != '/') s += '/';
    s += entry;
    return s;
}

void TextoError(TStringErr& err, const char* format, const CDString& name) {
    // Only the first error text is kept, so the innermost failure of a recursion is the one
    // reported.
    if (!err.IsEmpty()) return;
    DString t;
    t.Dsprintf(format, name.c_str());
    err = t;
}

// A local write at name must stay inside its volume (see Confina.h); a refusal is logged with its
// reason, and the caller gives its usual error text.
bool Confinado(const CDString& name, EFinalRuta final, const char* what) {
    DString why;
    if (Confina_Ruta(name.c_str(), final, &why)) return true;
    CustomRegistraComun(DString(HEADER_ERROR) + "TFitxUtils::" + what + " . refused . path=" + name + " . " +
                        why);
    return false;
}

bool CreaLocal(const TStringNomFitx& name) {
    // Recursion stops at the first ancestor that already exists as a folder, including one reached
    // through a link.
    if (EsCarpetaLocal(name.c_str())) return true;
    // A volume's root is never made: a volume that is gone must not reappear on the home disk.
    TStringNomFitx root = name.Obten_Unidad_Typo();
    if (name == root) return false;
    TStringNomFitx parent = name;
    parent.cd("..", false);
    // The parent must be shorter than the name, or the recursion would never end.
    if (parent.Length() >= name.Length()) return false;
    if (!CreaLocal(parent)) return false;
    if (mkdir(name.c_str(), 0700) == 0) return true;
    // If mkdir fails because another creator made the folder meanwhile, that counts as success,
    // but only if it is really a folder.
    return errno == EEXIST && EsCarpetaLocal(name.c_str());
}

void MonitorTexto(TMonitorProc* monitor, const char* format, const CDString& name) {
    if (!monitor) return;
    DString t;
    t.Dsprintf(format, name.c_str());
    monitor->texto = t;
}

// End of one folder of a deletion: progress, and the stop request.
bool FinCarpeta(TMonitorProc* monitor, int count, const CDString& last, TStringErr& err) {
    if (!monitor) return true;
    // npasos is set to the number of files removed from this folder alone.
    monitor->npasos = count;
    MonitorTexto(monitor, "Deleting file: %s", last);
    if (monitor->HayStop()) {
        err = "Operation canceled";
        return false;
    }
    if (monitor->VersionFuncCancel()) monitor->SetFuncCancel(nullptr, nullptr);
    return true;
}

// Deletes the folder `name` (relative to parent_fd) with its content, working on descriptors so
// that no symbolic link is ever followed: a link inside is removed as a link.
bool BorraLocal(int parent_fd, const char* name, const DString& full, TStringErr& err,
                TMonitorProc* monitor) {
    // O_NOFOLLOW makes the open fail when name is a link, and O_DIRECTORY makes it fail when name
    // is not a folder. Neither is ever entered.
    int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        TextoError(err, "Error deleting file: %s ", full);
        return false;
    }
    // On success, fdopendir takes fd over, so closedir closes it. On failure, fd is still the
    // caller's to close.
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        TextoError(err, "Error deleting file: %s ", full);
        return false;
    }
    int count = 0;
    DString last;
    while (struct dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        // A DT_LNK entry is never a folder here, even when it points to one, so unlinkat removes
        // only the link.
        bool carpeta = e->d_type == DT_DIR;
        // This branch covers file systems that leave d_type unfilled. A failing fstatat treats the
        // entry as a file, and unlinkat then reports any error.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            carpeta = fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        DString hijo = Une(full, e->d_name);
        if (carpeta) {
            // Passing fd as the parent keeps the whole walk on already-opened descriptors.
            if (!BorraLocal(fd, e->d_name, hijo, err, monitor)) {
                closedir(d);
                return false;
            }
        } else {
            if (unlinkat(fd, e->d_name, 0) != 0) {
                closedir(d);
                TextoError(err, "Error deleting file: %s ", hijo);
                return false;
            }
            count++;
            last = hijo;
        }
    }
    closedir(d);
    // A stop request is honoured after the folder's content is gone but before the folder itself
    // is removed.
    if (!FinCarpeta(monitor, count, last, err)) return false;
    if (unlinkat(parent_fd, name, AT_REMOVEDIR) != 0) {
        TextoError(err, "Error deleting file: %s ", full);
        return false;
    }
    return true;
}

// Deletion through a file system's listing (a network device): the folder's entries, then it.
bool BorraListado(const TStringNomFitx& folder, TStringErr& err, TMonitorProc* monitor) {
    int count = 0;
    DString last;
    {
        TStringNomFitx patron = folder;
        patron << "*.*";
        TIteradorFitx it(patron, nullptr);
        it.sin_filtro = true;
        // Siguiente2 with sin_filtro also yields hidden entries, so they are deleted too. "." and
        // ".." are skipped by hand.
        while (it.Siguiente2()) {
            DString nom = it.nom_fitx_ext();
            if (nom == "." || nom == "..") continue;
            if (it.carpeta) {
                if (!BorraListado(it, err, monitor)) return false;
            } else {
                if (!TFitxUtils::Delete_File(it, &err)) return false;
                count++;
                last = it;
            }
        }
    }
    // The iterator's block has ended by now, so its listing is closed before the folder is
    // removed.
    if (!FinCarpeta(monitor, count, last, err)) return false;
    if (!TFitxUtils::Remove_Directory(folder)) {
        TextoError(err, "Error deleting file: %s ", folder);
        return false;
    }
    return true;
}

// These plain functions let Set_NomFitx_Hooks reach the utilities through function pointers, with
// their default arguments applied here.
bool HookExisteCarpeta(const char* folder) {
    return TFitxUtils::Verifica_Existencia_Carpeta(folder);
}
bool HookCreaCarpeta(const char* folder) {
    return TFitxUtils::Crea_Carpeta(folder);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Existence and attributes

bool TFitxUtils::Verifica_Existencia_Archivo(const TStringNomFitx& name) {
    if (TSistemaFitxITV* s = Sistema(name)) {
        // A "no" from a connectable system is final. A "no" from any other claiming system falls
        // through to the local check.
        if (s->Verifica_Existencia_Archivo(name)) return true;
        if (s->EsConectable()) return false;
    }
    if (name.IsEmpty()) return false;
    // Opened without waiting (a FIFO must not block the check), never written.
    int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // open follows links, so a link to a file counts as a file.
    if (fd < 0) return false;
    struct stat st;
    // A folder that opens is still not a file.
    bool ok = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    close(fd);
    return ok;
}

bool TFitxUtils::Verifica_Existencia_Carpeta(const TStringNomFitx& name, bool of_file) {
    TStringNomFitx n = of_file ? name.npath() : name;
    // A file directly under the root gives an empty folder part, which is taken as "/".
    if (of_file && n.IsEmpty() && name.c_str()[0] == '/') n = "/";
    if (TSistemaFitxITV* s = Sistema(n)) {
        if (s->Verifica_Existencia_Carpeta(n)) return true;
        if (s->EsConectable()) return false;
    }
    return EsCarpetaLocal(n.c_str());
}

bool TFitxUtils::IsFileAttribute(const TStringNomFitx& name, int attribute) {
    // Remote and empty names never have attributes here.
    if (Remoto(name) || name.IsEmpty()) return false;
    struct stat st;
    if (stat(name.c_str(), &st) != 0) return false;
    switch (attribute) {
    case FA_DIRECTORY:
        return S_ISDIR(st.st_mode);
    case FA_ARCHIVE:
        return S_ISREG(st.st_mode);
    case FA_READONLY:
        // For example, mode 0444 is read-only, while 0644 and 0555 are not.
        return (st.st_mode & S_IRUSR) && !(st.st_mode & S_IWUSR) && !(st.st_mode & S_IXUSR);
    case FA_HIDDEN:
        // Only a regular file whose name starts with '.' is hidden. A folder never is.
        return name.nom_fitx_ext()[0] == '.' && S_ISREG(st.st_mode);
    default:
        return false;
    }
}

char TFitxUtils::FileAttributeLetter(int attribute) {
    // For example, attribute 1 gives 'D', and 0 or 11 give ' '.
    return attribute >= 1 && attribute <= 10 ? kLetrasAtributos[attribute - 1] : ' ';
}

DString TFitxUtils::GetFileAttributesString(const TStringNomFitx& name) {
    DString s;
    for (int a = 1; a <= 10; a++)
        s += IsFileAttribute(name, a) ? FileAttributeLetter(a) : ' ';
    return s;
}

bool TFitxUtils::IsConnectableDevice(const TStringNomFitx& name) {
    return Remoto(name) != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Sizes

int64_t TFitxUtils::FileSize(const TStringNomFitx& name) {
    if (TSistemaFitxITV* s = Remoto(name)) return s->FileSize(name);
    TFicheroITV f;
    // A local file that cannot be opened gives 0, the same as an empty file.
    if (!f.Abre(name, FITX_LEE | FITX_BINARIO)) return 0;
    int64_t size = f.FileSize64();
    f.Cierra();
    return size;
}

bool TFitxUtils::Check_FileSize2(const TStringNomFitx& name, int64_t expected) {
    TStringNomFitx n = name;
    n.Arregla_dir_carac();
    if (Verifica_Existencia_Archivo(n)) {
        int64_t size = FileSize(n);
        if (size == expected) return true;
        DString msg;
        msg << "TFitxUtils::Check_FileSize2 . Error in file=" << n
            << " . FileSizeKb=" << static_cast<long long>(size)
            << " . WebSizeKb=" << static_cast<long long>(expected);
        CustomRegistraComun(msg);
        return false;
    }
    // A folder passes without any size check. Only a missing name is logged here.
    if (Verifica_Existencia_Carpeta(n)) return true;
    CustomRegistraComun(DString("TFitxUtils::Check_FileSize2 . File doesnt exist=") + n);
    return false;
}

void TFitxUtils::FileSizeToString(int64_t size, DString& out) {
    float v;
    const char* unidad;
    // For example, 1023 gives "b", and 1536 gives k = 1.5 in "Kb". Sizes of 1024 Tb and above are
    // still written in "Tb".
    if (size <= 1023) {
        v = static_cast<float>(size);
        unidad = "b";
    } else {
        float k = static_cast<float>(size) / 1024.0f;
        float m = k / 1024.0f, g = m / 1024.0f;
        if (k < 1024.0f) {
            v = k;
            unidad = "Kb";
        } else if (m < 1024.0f) {
            v = m;
            unidad = "Mb";
        } else if (g < 1024.0f) {
            v = g;
            unidad = "Gb";
        } else {
            v = g / 1024.0f;
            unidad = "Tb";
        }
    }
    DString t;
    t.SetPrecision_Floats(2);
    t << v << unidad;
    // The text is appended, so out keeps whatever it already held.
    out += t;
}

void TFitxUtils::Text_Proceso_Smart_Size(TMonitorProc* monitor, const char* format, DString& out) {
    DString a, b;
    if (monitor) {
        FileSizeToString(monitor->npasos.load(), a);
        FileSizeToString(monitor->total.load(), b);
    }
    // The format receives four string arguments: a space, the position, a space and the total.
    // Without a monitor, both sizes are empty.
    out.Dsprintf(format ? format : "%s %s / %s %s ", " ", a.c_str(), " ", b.c_str());
}

// ---------------------------------------------------------------------------------------------
// Delete, move, copy

bool TFitxUtils::Delete_File(const TStringNomFitx& name, TStringErr* err) {
    TStringErr_i local;
    TStringErr& e = err ? *err : local;
    bool ok;
    if (TSistemaFitxITV* s = Remoto(name))
        ok = s->Delete_File(name, e);
    else
        // A link as the last name is removed itself; a link before it is never gone through.
        ok = !name.IsEmpty() && Confinado(name, EFinalRuta::Reemplazado, "Delete_File") &&
             remove(name.c_str()) == 0;
    // TextoError adds nothing if the file system or an earlier step already set a text.
    if (!ok) TextoError(e, "Error deleting file: %s ", name);
    return ok;
}

bool TFitxUtils::Move_File(const TStringNomFitx& from, const TStringNomFitx& to, TStringErr* err, bool) {
    TStringErr_i local;
    TStringErr& e = err ? *err : local;
    // Both names are checked before anything is renamed.
    if (!Confinado(from, EFinalRuta::Reemplazado, "Move_File") || !Confinado(to, EFinalRuta::Reemplazado, "Move_File")) {
        e += "symbolic link in the path";
        return false;
    }
    // rename replaces the destination in one step when both names are on the same volume.
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    int n = errno;
    if (n == EXDEV) {
        // Across volumes: the destination is replaced only by a complete copy, and the source
        // goes only after that.
        return Copy(from, to, e, true, nullptr, true) && Delete_File(from, &e);
    }
    // The system error text is appended to whatever e already holds.
    e += strerror(n);
    return false;
}

bool TFitxUtils::Copy(const TStringNomFitx& from, const TStringNomFitx& to, TStringErr& err, bool overwrite,
                      TMonitorProc* monitor, bool via_temporary) {
    TPushMonitorText caption(monitor, "", "");
    // The monitor shows the destination's file name while the copy runs.
    if (monitor) monitor->texto = to.nom_fitx_ext();

    // A claimed destination makes the copy an upload. Otherwise a claimed source makes it a
    // download. Either way the file system does all the work.
    if (TSistemaFitxITV* s = Remoto(to)) return s->Envia_Archivo(from, to, err, monitor);
    if (TSistemaFitxITV* s = Remoto(from)) return s->Descarga_Archivo(from, to, err, monitor);

    // With of_file set to true, this checks the folder that would contain the destination.
    if (!Verifica_Existencia_Carpeta(to, true)) {
        err << "Destination folder " << to << " does not exist";
        return false;
    }
    bool existe = Verifica_Existencia_Archivo(to);
    if (existe && !overwrite) {
        err = "File in destination, already exists ";
        // The call reports success with an error text, and the destination is left untouched.
        return true;
    }
    if (!Verifica_Existencia_Archivo(from)) {
        err = DString("File not found ") + from;
        return false;
    }
    struct stat a, b;
    // The same device and inode mean the same file reached under another name, for example through
    // a link.
    if (existe && stat(from.c_str(), &a) == 0 && stat(to.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino)
        return true; // a file copied onto itself: opening it for writing would empty it

    TFicheroITV src, dst;
    if (!src.Abre(from, FITX_LEE | FITX_BINARIO, &err)) return false;
    // With via_temporary, the destination is opened with FITX_TEMPORAL, and the removal by name at
    // the end is skipped.
    if (!dst.Abre(to, FITX_ESCRIBE | FITX_BINARIO | (via_temporary ? FITX_TEMPORAL : 0), &err)) {
        src.Cierra();
        return false;
    }
    bool ok = src.CopyFileData(dst, src.FileSize64(), err, monitor);
    src.Cierra();
    if (ok) {
        TStringErr_i e;
        // CierraEx(true) completes the written file. Its error text replaces err.
        ok = dst.CierraEx(true, &e);
        if (!ok) err = e;
    } else {
        dst.CierraEx(false, nullptr);
    }
    // A direct copy that failed leaves no partial file that could pass for a complete one.
    if (!ok && !via_temporary) remove(to.c_str());
    if (monitor) monitor->texto.Vacia();
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Folders and volumes

bool TFitxUtils::Crea_Carpeta(const TStringNomFitx& name, bool of_file, TStringErr* err) {
    // The name's folder part, with a trailing '/', is created recursively as a folder.
    if (of_file) {
        TStringNomFitx folder = name.npath();
        folder << '/';
        return Crea_Carpeta(folder, false, err);
    }
    TStringErr_i local;
    TStringErr& e = err ? *err : local;
    bool ok;
    if (TSistemaFitxITV* s = Remoto(name))
        ok = s->Crea_Carpeta(name, e);
    else
        ok = Confinado(name, EFinalRuta::Seguido, "Crea_Carpeta") && CreaLocal(name);
    if (!ok) TextoError(e, "Error creating folder: %s", name);
    return ok;
}

bool TFitxUtils::Remove_Directory(const TStringNomFitx& name) {
    if (TSistemaFitxITV* s = Remoto(name)) return s->Remove_Directory(name);
    // Locally this uses remove(), which removes only an empty folder.
    return Delete_File(name);
}

bool TFitxUtils::Disk_Free(const TStringNomFitx& name, int64_t& kb) {
    kb = 0;
    if (Remoto(name) || name.IsEmpty()) return false;
    struct statvfs st;
    if (statvfs(name.c_str(), &st) != 0) return false;
    // Free space is f_bavail blocks of f_frsize bytes, in KiB. For example, 1000 blocks of 4096
    // bytes give 4000.
    kb = static_cast<int64_t>(static_cast<unsigned long long>(st.f_bavail) * st.f_frsize / 1024);
    return true;
}

bool TFitxUtils::Allow_Disk_Space(const TStringNomFitx& name, int64_t kb) {
    if (TSistemaFitxITV* s = Remoto(name)) return s->Allow_Disk_Space(name, kb);
    int64_t libre = 0;
    Disk_Free(name, libre);
    // The comparison is strict. If Disk_Free fails, libre stays 0, so any non-negative request is
    // refused.
    return kb < libre;
}

bool TFitxUtils::Obten_Fecha(const TStringNomFitx& name, TTemps& utc) {
    if (TSistemaFitxITV* s = Remoto(name)) return s->Obten_Fecha(name, utc);
    struct stat st;
    if (name.IsEmpty() || stat(name.c_str(), &st) != 0) return false;
    // utc takes the last modification time.
    utc.Lee_time_t(st.st_mtime);
    return true;
}

TStringNomFitx TFitxUtils::Find_Dir_In_Files(const TStringNomFitx& path,
                                             const VectorS<TStringNomFitx>& list) {
    TStringNomFitx folder = path.npath();
    DString parent, name;
    // The name is the last folder of path's folder part. The first list entry that contains it
    // anywhere as text is returned, so "data" also matches ".../mydata/...". An empty name is
    // returned when nothing matches.
    if (!folder.Separa_Carpeta_Padre_y_Esta(parent, name) || name.IsEmpty()) return TStringNomFitx();
    for (int i = 0; i < list.Numero(); i++) {
        const TStringNomFitx* e = list.Ptr(i);
        if (e && e->Contains(name.c_str())) return *e;
    }
    return TStringNomFitx();
}

void TFitxUtils::Instala_Hooks_NomFitx() {
    TNomFitxHooks hooks;
    hooks.existe_carpeta = &HookExisteCarpeta;
    hooks.crea_carpeta = &HookCreaCarpeta;
    Set_NomFitx_Hooks(hooks);
}

// ---------------------------------------------------------------------------------------------
// Folder iterator

TIteradorFitx::TIteradorFitx(const TStringNomFitx& pattern, TMonitorProc*) {
    TStringNomFitx p = pattern;
    p.Arregla_dir_carac();
    // A claimed pattern is served by that file system's listing. If no listing is made, the
    // iterator ends at once.
    if (TSistemaFitxITV* s = TFicheroITV::BuscaSistema(p, 0)) {
        listado_.reset(s->NuevoListado(p));
        if (!listado_) terminado_ = true;
        return;
    }
    carpeta_ = p.npath();
    if (carpeta_.IsEmpty() && p.c_str()[0] == '/') carpeta_ = "/";
    DString file = p.nom_fitx_ext();
    // The local filter is an fnmatch pattern. "*.*" is dropped because fnmatch would demand a dot,
    // and an empty pattern lists everything.
    if (file != "*.*" && !file.IsEmpty()) patron_ = file;
}

TIteradorFitx::~TIteradorFitx() {
    Termina();
}

void TIteradorFitx::Termina() {
    if (dir_) closedir(dir_);
    dir_ = nullptr;
    terminado_ = true;
}

bool TIteradorFitx::SiguienteLocal() {
    if (!abierto_) {
        abierto_ = true;
        // The folder is opened only on the first call. An empty folder part means the current
        // directory.
        dir_ = opendir(carpeta_.IsEmpty() ? "." : carpeta_.c_str());
        if (!dir_) {
            Termina();
            return false;
        }
    }
    while (struct dirent* e = readdir(dir_)) {
        // The pattern filters folders as well as files.
        if (!patron_.IsEmpty() && fnmatch(patron_.c_str(), e->d_name, 0) != 0) continue;
        carpeta = e->d_type == DT_DIR;
        enlace = e->d_type == DT_LNK;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dirfd(dir_), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                carpeta = S_ISDIR(st.st_mode);
                enlace = S_ISLNK(st.st_mode);
            }
        }
        // The iterator is itself the name: each entry's full name is assigned to it.
        TStringNomFitx::operator=(Une(carpeta_, e->d_name));
        // size is filled only with con_size set, and is -1 otherwise. fecha is reset for every
        // entry.
        size = con_size ? TFitxUtils::FileSize(*this) : -1;
        fecha = TTempsUTC();
        if (con_fecha) TFitxUtils::Obten_Fecha(*this, fecha);
        return true;
    }
    Termina();
    return false;
}

bool TIteradorFitx::Siguiente2() {
    // These fields are reset on every call, so a value never carries over from the previous entry.
    carpeta = enlace = false;
    size = -1;
    if (!terminado_) {
        if (!listado_) {
            if (SiguienteLocal()) return true;
        } else {
            TStringNomFitx n;
            bool dir = false;
            int64_t s = -1;
            if (listado_->Siguiente(n, dir, s)) {
                TStringNomFitx::operator=(n);
                carpeta = dir;
                size = s;
                fecha = TTempsUTC();
                if (con_fecha) TFitxUtils::Obten_Fecha(*this, fecha);
                return true;
            }
            terminado_ = true;
        }
    }
    // Once the walk is over, the name is emptied.
    Vacia();
    return false;
}

bool TIteradorFitx::Siguiente() {
    while (Siguiente2()) {
        // Without filtering, "." and ".." and hidden entries are all returned.
        if (sin_filtro || (listado_ && listado_->SinFiltro())) return true;
        DString nom = nom_fitx_ext();
        if (nom == "." || nom == "..") continue;
        // A dot name is skipped only when IsFileHidden also agrees.
        if (nom[0] == '.' && TFitxUtils::IsFileHidden(*this)) continue;
        return true;
    }
    return false;
}

bool TIteradorFitx::Borra_Carpeta(const TStringNomFitx& folder, TStringErr& err, TMonitorProc* monitor) {
    if (monitor && monitor->VersionFuncCancel()) {
        // The monitor's total is prepared once, by counting the files, and only when it is not yet
        // set.
        if (monitor->total.load() < 1) monitor->total = Num_Files_Carpeta(folder);
        monitor->SetFuncCancel(nullptr, nullptr);
    }
    if (monitor) monitor->texto.Vacia();

    if (Remoto(folder)) return BorraListado(folder, err, monitor);

    DString top = SinBarraFinal(folder);
    // An empty name and the root are refused.
    if (top.IsEmpty() || top == "/") {
        TextoError(err, "Error deleting file: %s ", top);
        return false;
    }
    if (!Confinado(top, EFinalRuta::Reemplazado, "Borra_Carpeta")) {
        TextoError(err, "Error deleting file: %s ", top);
        return false;
    }
    struct stat st;
    // lstat does not follow links, so a link standing in for the folder is detected here.
    if (lstat(top.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        // A link (or a file) in place of the folder: only the name itself goes, never its target.
        if (S_ISLNK(st.st_mode)) return TFitxUtils::Delete_File(top, &err);
        TextoError(err, "Error deleting file: %s ", top);
        return false;
    }
    // AT_FDCWD resolves a relative top against the current directory.
    return BorraLocal(AT_FDCWD, top.c_str(), top, err, monitor);
}

int TIteradorFitx::Num_Files_Carpeta(const TStringNomFitx& folder) {
    // Files in subfolders are counted recursively. Entries that Siguiente skips, such as hidden
    // files, are not counted.
    if (folder.IsEmpty()) return -1;
    TStringNomFitx patron = folder;
    patron << "*.*";
    TIteradorFitx it(patron, nullptr);
    int n = 0;
    while (it.Siguiente()) {
        if (it.carpeta)
            n += Num_Files_Carpeta(it);
        else
            n++;
    }
    return n;
}

// ---------------------------------------------------------------------------------------------
// Listing

bool TQuillUtils_Files::Files_Carpeta(const TStringNomFitx& folder, VectorS<TStringNomFitx>& list,
                                      bool recursive, bool include_folders, const char* pattern) {
    if (folder.IsEmpty()) return false;
    // An empty pattern or "*.*" means every file.
    bool con_patron = pattern && *pattern && strcmp(pattern, "*.*") != 0;
    // Recursive: the pattern selects the files of this folder, while every subfolder is entered.
    TStringNomFitx patron = folder;
    // Without recursion, the iterator applies the pattern itself. With recursion, it lists
    // everything so that subfolders are reached, and files are filtered just below.
    patron << (con_patron && !recursive ? pattern : "*.*");
    TIteradorFitx it(patron, nullptr);
    while (it.Siguiente()) {
        if (recursive && con_patron && !it.carpeta && fnmatch(pattern, it.nom_fitx_ext().c_str(), 0) != 0)
            continue;
        if (it.enlace) {
            // Links are listed only when they lead to a file; a linked folder is not entered.
            struct stat st;
            // stat follows the link. An entry whose target is not a regular file, or cannot be
            // reached, is dropped.
            if (stat(it.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        }
        if (it.carpeta) {
            if (recursive)
                Files_Carpeta(it, list, true, include_folders, "");
            else if (include_folders)
                list.Anyade(it);
        } else {
            list.Anyade(it);
        }
    }
    // The result is true even when the folder could not be opened and nothing was listed.
    return true;
}
