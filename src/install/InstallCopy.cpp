#include "install/InstallCopy.h"

#include "devices/TargetUtils.h"
#include "files/FitxUtils.h"
#include "foundation/Monitor.h"
#include "foundation/Registra.h"
#include "foundation/Threads.h"
#include "protocol/Catalogue.h"
#include "transfer/ManagerComm.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kSpace[] = "TManagerUtils_base::IsSpaceForFile()";
const char kCopy[] = "TManagerComm::CopyBlock()";
constexpr int kPausaReintento = 5000;

// The outcome of one space check.
struct TEspacio {
    bool room = false;    // what IsSpaceForFile answers
    bool medido = false;  // the free space is known (a WiFi device's verdict counts as known)
    int64_t libre_kb = 0; // measured free KB
    int64_t s_kb = 0;     // the source in KB
};

TEspacio Espacio(const TStringNomFitx& source, const TStringNomFitx& destination, bool& with_temporary) {
    TEspacio e;
    e.s_kb = TFitxUtils::FileSize(source) / 1024;
    if (e.s_kb < 0) e.s_kb = 0;
    const int64_t s = e.s_kb;
    bool room, room_temp;
    int64_t needed = s;
    if (TFitxUtils::IsConnectableDevice(destination)) {
        // The device answers for s KB: allowed is room. Its file system writes in place.
        e.medido = true;
        room = TFitxUtils::Allow_Disk_Space(destination, s);
        room_temp = false;
        e.libre_kb = room ? s : 0;
        with_temporary = false;
    } else {
        int64_t libre = 0;
        e.medido = TTargetUtils::Disk_Free(destination, libre, s);
        if (with_temporary) {
            needed = 2 * s + s / 10; // floor(2.1 s)
            int64_t libre2 = 0;
            if (TTargetUtils::Disk_Free(destination, libre2, needed)) {
                libre = libre2;
                e.medido = true;
            }
        }
        e.libre_kb = e.medido ? libre : 0;
        // Only a failed measurement keeps "room": a volume measured full has none.
        room = !e.medido || s < libre;
        room_temp = !e.medido || needed < libre;
    }
    {
        DString t;
        t << kSpace << " . isSpaceForFile=" << room << " . isSpaceForFileTemp=" << room_temp
          << " . destUnitSizeKb=" << e.libre_kb;
        CustomRegistraComun(t);
    }
    if (room && !room_temp && e.medido && with_temporary) {
        with_temporary = false;
        CustomRegistraComun(DString(kSpace) + " . (no space. changed to false) copyWithTempFile=" + "0");
    }
    if (!room) CustomRegistraComun(DString(kSpace) + " . (No Unit Free Space)");
    {
        DString t;
        t << kSpace << " . dest unit size Kb=" << e.libre_kb << " . fileToCopy size Kb=" << s
          << " . needed size Kb=" << needed << " . copyWithTempFile=" << with_temporary;
        CustomRegistraComun(t);
    }
    e.room = room;
    return e;
}

// The two names are one local file (same device and inode).
bool MismoArchivo(const TStringNomFitx& a, const TStringNomFitx& b) {
    if (TFitxUtils::IsConnectableDevice(a) || TFitxUtils::IsConnectableDevice(b)) return false;
    struct stat sa, sb;
    return !a.IsEmpty() && !b.IsEmpty() && stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 &&
           S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A local file written in place reaches the device before the copy counts as done.
bool SincronizaLocal(const TStringNomFitx& name, TStringErr& err) {
    if (TFitxUtils::IsConnectableDevice(name)) return true;
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return true; // nothing there to sync (an existing file kept without overwrite is)
    int r = fdatasync(fd);
    int e = errno;
    close(fd);
    if (r == 0 || e == EINVAL) return true; // EINVAL: a file system without sync
    err << "Error writing " << name << " " << strerror(e);
    return false;
}

// The folder of a local file reaches the device with its entries (a new marker, a removed one).
void SincronizaCarpeta(const std::string& file) {
    const size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd); // EINVAL on file systems that cannot: nothing more to do there
    close(fd);
}

// Writes the marker of an in-place copy of source over destination and syncs it (file and folder)
// before anything of the copy is written. Only a link in the marker's place is removed, never
// followed.
bool EscribeMarca(const TStringNomFitx& source, const TStringNomFitx& destination) {
    const std::string marca = TInstallCopy::InPlaceMarker(destination).c_str();
    struct stat st;
    if (lstat(marca.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(marca.c_str());
    int fd = open(marca.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) return false;
    DString texto;
    texto << "in-place copy of " << destination.nom_fitx_ext() << " . size=" << TFitxUtils::FileSize(source)
          << "\n";
    const size_t n = static_cast<size_t>(texto.Length());
    bool ok = write(fd, texto.c_str(), n) == static_cast<ssize_t>(n);
    if (ok && fsync(fd) != 0 && errno != EINVAL) ok = false;
    close(fd);
    if (!ok) {
        unlink(marca.c_str());
        return false;
    }
    SincronizaCarpeta(marca);
    return true;
}

void BorraMarca(const TStringNomFitx& destination) {
    const std::string marca = TInstallCopy::InPlaceMarker(destination).c_str();
    if (unlink(marca.c_str()) == 0) SincronizaCarpeta(marca);
}

bool Copia(const TStringNomFitx& source, const TStringNomFitx& destination, TStringErr& err, bool overwrite,
           TMonitorProc* monitor, bool with_temporary) {
    const bool local = !TFitxUtils::IsConnectableDevice(destination);
    const bool escribe = local && (overwrite || !TFitxUtils::Verifica_Existencia_Archivo(destination));
    // In place: the marker first, so that a copy cut short is known for what it is next time.
    const bool en_sitio = escribe && !with_temporary;
    if (en_sitio && !EscribeMarca(source, destination)) {
        const int e = errno;
        CustomRegistraComun(DString(HEADER_ERROR) + kCopy + " . in-place copy without its marker . marker=" +
                            TInstallCopy::InPlaceMarker(destination) + " . " + strerror(e));
    }
    bool ok = TFitxUtils::Copy(source, destination, err, overwrite, monitor, with_temporary);
    if (ok && !with_temporary) ok = SincronizaLocal(destination, err);
    // The marker (this copy's, or one an earlier copy cut short left) goes once the whole file is
    // on the device; after a failed in-place copy, once nothing of the file is left.
    const bool completa = escribe && ok && TFitxUtils::FileSize(destination) == TFitxUtils::FileSize(source);
    if (completa || (en_sitio && !TFitxUtils::Verifica_Existencia_Archivo(destination))) BorraMarca(destination);
    return ok;
}

DString LineaCopia(const char* step, bool ok, const TStringNomFitx& source,
                   const TStringNomFitx& destination) {
    DString t;
    t << kCopy << " " << step << " . Copy ok=" << ok << " . src=" << source << " . dest=" << destination;
    return t;
}

bool CopyBlockRegistrado(TManagerComm* comm, const TStringNomFitx& source, const TStringNomFitx& destination,
                         TStringErr& err, bool overwrite, TMonitorProc* monitor, bool with_temporary) {
    return TInstallCopy::CopyBlock(comm, source, destination, err, overwrite, monitor, with_temporary);
}

} // namespace

TStringNomFitx TInstallCopy::InPlaceMarker(const TStringNomFitx& destination) {
    const std::string folder = destination.npath().c_str();
    const std::string name = std::string(".") + destination.nom_fitx_ext().c_str() + ".incomplete";
    return (folder.empty() ? name : folder + "/" + name).c_str();
}

bool TInstallCopy::InPlaceCopyUnfinished(const TStringNomFitx& destination) {
    if (destination.IsEmpty() || TFitxUtils::IsConnectableDevice(destination)) return false;
    struct stat st;
    return lstat(InPlaceMarker(destination).c_str(), &st) == 0;
}

bool TInstallCopy::IsSpaceForFile(const TStringNomFitx& source, const TStringNomFitx& destination,
                                  bool& with_temporary, DString&) {
    return Espacio(source, destination, with_temporary).room;
}

void TInstallCopy::Registra() {
    TManagerComm::SetCopyBlockHandler(&CopyBlockRegistrado);
}

bool TInstallCopy::CopyBlock(TManagerComm* comm, const TStringNomFitx& source,
                             const TStringNomFitx& destination, TStringErr& err, bool overwrite,
                             TMonitorProc* monitor, bool with_temporary) {
    const DString device = TTargetUtils::GetCurrentInstallDevice(comm);
    bool ok = false;
    int code = 0;

    // 1. A read-only destination: its attribute cannot be changed here; the copy meets the file
    // layer's refusal.
    if (TFitxUtils::IsFileReadOnly(destination)) {
        TStringNomFitx d = destination;
        d.Quita_Solo_Lectura();
        CustomRegistraComun(DString(kCopy) + " 0 " + ". File Read Only . dest=" + destination);
        if (TFitxUtils::IsFileReadOnly(d))
            CustomRegistraComun(DString(kCopy) + " 01 " + ". Read Only Attribute cannot be changed");
        else
            CustomRegistraComun(DString(kCopy) + " 02 " + ". Read Only Attribute changed");
    }

    const bool mismo = MismoArchivo(source, destination);
    const bool existe_dest = TFitxUtils::Verifica_Existencia_Archivo(destination);
    bool room = true;
    if (mismo) {
        // A file copied onto itself is done: nothing is measured, and nothing may be deleted.
        ok = true;
    } else if (existe_dest && !overwrite) {
        // Nothing will be written: the old file stays, whatever the room.
    } else {
        // 2. Space.
        TEspacio e = Espacio(source, destination, with_temporary);
        room = e.room;
        if (!room) {
            const TStringNomFitx temporal = destination + ".$$$";
            const bool wifi = TFitxUtils::IsConnectableDevice(destination);
            // A temporary left by an interrupted copy is never worth keeping.
            if (TFitxUtils::Verifica_Existencia_Archivo(temporal)) TFitxUtils::Delete_File(temporal);
            // The old copy goes only when that makes room; otherwise the device keeps it. A WiFi
            // device cannot be measured: the old copy goes first, as it always did.
            const int64_t viejo_kb = existe_dest ? TFitxUtils::FileSize(destination) / 1024 : 0;
            if (existe_dest && (wifi || e.s_kb < e.libre_kb + viejo_kb)) TFitxUtils::Delete_File(destination);
            room = Espacio(source, destination, with_temporary).room;
        }
        // 3. Still no room.
        if (!room) {
            CustomRegistraComun(DString(HEADER_ERROR) + kCopy + " 7 . No Unit Free Space");
            ManageError(73136, destination.c_str(), "No Linked");
        }
    }

    if (!mismo && room) {
        if (TFitxUtils::Verifica_Existencia_Archivo(source)) {
            // 4. The copy, and one retry after a pause unless the user stopped.
            TManagerComm::CheckingIsFileLocked(destination, 1, err);
            ok = Copia(source, destination, err, overwrite, monitor, with_temporary);
            if (!ok) {
                CustomRegistraComun(LineaCopia("2", false, source, destination));
                if (!MonHayStop(monitor)) {
                    Sleep(PauseMs(kPausaReintento));
                    if (!MonHayStop(monitor)) {
                        err.Vacia();
                        ok = Copia(source, destination, err, overwrite, monitor, with_temporary);
                        CustomRegistraComun(LineaCopia("3", ok, source, destination));
                        if (!ok) {
                            TStringErr_i e2;
                            const bool usable =
                                TTargetUtils::CheckFolder(DString(kCopy) + " 31", destination, e2, true);
                            if (usable) {
                                bool temp = with_temporary;
                                DString label;
                                TStringNomFitx folder = destination.Obten_Carpeta();
                                bool hay = IsSpaceForFile(source, folder, temp, label);
                                DString t;
                                t << kCopy << " 32 . isSpaceForFile=" << hay << " . dest=" << folder;
                                if (!hay) t << HEADER_ERROR;
                                CustomRegistraComun(t);
                            }
                            code = usable ? 73129 : 7313402;
                        }
                    }
                }
            }
        } else if (TFitxUtils::Verifica_Existencia_Carpeta(source)) {
            // 5.1 A folder: only its counterpart must exist.
            ok = TTargetUtils::CheckFolder(DString(kCopy) + " 51", destination, err, false);
            if (!ok) code = 7313402;
        } else {
            // 5.2 No source.
            err = GetTxt("Txt.Button.Cancel") + " " + GetTxtF("Txt.MgrComm.Transferred3", {source});
            CustomRegistraComun(DString(kCopy) + " 6 . Source file no exists" + " . src=" + source);
            code = 73129;
        }
    }

    // 6. The outcome.
    DString t;
    t << kCopy << " 8 "
      << ". Result ok=" << ok << " . src=" << source << " . dest=" << destination
      << " . sizeSrc=" << TFitxUtils::FileSize(source) << " . sizeDest=" << TFitxUtils::FileSize(destination);
    if (!err.IsEmpty()) t << " . strErr=" << err;
    CustomRegistraComun(t);
    if (!ok && code) ManageError(code, destination.c_str(), device.c_str());
    return ok;
}
