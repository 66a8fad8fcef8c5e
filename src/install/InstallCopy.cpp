#include "install/InstallCopy.h"

#include "devices/TargetUtils.h"
#include "files/Confina.h"
#include "files/FitxUtils.h"
#include "files/Integrity.h"
#include "foundation/Monitor.h"
#include "foundation/Registra.h"
#include "foundation/Threads.h"
#include "protocol/Catalogue.h"
#include "transfer/ManagerComm.h"

#include <nettle/md5.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char kSpace[] = "TManagerUtils_base::IsSpaceForFile()";
const char kCopy[] = "TManagerComm::CopyBlock()";
constexpr int kPausaReintento = 5000;
constexpr int64_t kBloqueCopia = 1 << 20;   // one copy_file_range or read/write step
constexpr int64_t kBloqueLectura = 1 << 20; // one read of the full read-back
constexpr int64_t kBloqueMuestra = 4096;    // one block of the spot-check
constexpr int64_t kCola = 64 * 1024;        // the end of the file that the spot-check reads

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

// ---------------------------------------------------------------------------------------------
// What the installer knows of a source's content (TContenidoConocido), per thread, innermost last.

struct TConocido {
    DString source;
    DString md5; // upper-case hex, or empty
    bool con_crc = false;
    uint32_t crc = 0;
};
thread_local std::vector<TConocido> t_conocidos;

const TConocido* Conocido(const TStringNomFitx& source) {
    for (auto it = t_conocidos.rbegin(); it != t_conocidos.rend(); ++it)
        if (it->source == source) return &*it;
    return nullptr;
}

DString Hex(const uint8_t* p, size_t n) {
    static const char kDig[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s.push_back(kDig[p[i] >> 4]);
        s.push_back(kDig[p[i] & 15]);
    }
    return DString(s.c_str());
}

// Hashes of a byte stream: MD5 and CRC-32 alongside, or only the CRC-32 when that is all a check
// needs (a zip member's known CRC: the MD5 would double the cost of reading a copy back).
struct THash {
    md5_ctx md5;
    uLong crc = crc32(0L, Z_NULL, 0);
    bool con_md5 = true;
    explicit THash(bool with_md5 = true) : con_md5(with_md5) { md5_init(&md5); }
    void Anyade(const void* p, size_t n) {
        if (con_md5) md5_update(&md5, n, static_cast<const uint8_t*>(p));
        for (size_t done = 0; done < n;) {
            const uInt part = static_cast<uInt>(std::min<size_t>(n - done, 1u << 30));
            crc = crc32(crc, static_cast<const Bytef*>(p) + done, part);
            done += part;
        }
    }
    DString Md5() {
        uint8_t d[MD5_DIGEST_SIZE];
        md5_digest(&md5, MD5_DIGEST_SIZE, d);
        return Hex(d, MD5_DIGEST_SIZE);
    }
};

bool LeeTodo(int fd, int64_t off, void* buf, size_t n, size_t& got) {
    got = 0;
    while (got < n) {
        ssize_t r = pread(fd, static_cast<char*>(buf) + got, n - got, off + static_cast<int64_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return true;
}

// MD5 of a whole file from fd; false on a read error or a file shorter than size.
bool HashFd(int fd, int64_t size, THash& h) {
    std::vector<char> buf(kBloqueLectura);
    int64_t off = 0;
    while (off < size) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(kBloqueLectura, size - off));
        size_t got = 0;
        if (!LeeTodo(fd, off, buf.data(), want, got) || got != want) return false;
        h.Anyade(buf.data(), got);
        off += static_cast<int64_t>(got);
    }
    return true;
}

uint64_t Fnv1a(const char* s, uint64_t h = 1469598103934665603ull) {
    for (; *s; ++s) h = (h ^ static_cast<uint8_t>(*s)) * 1099511628211ull;
    return h;
}

// The outcome of reading a copy back from its medium.
struct TLectura {
    enum { kIgual, kDistinto, kIlegible } estado = kIgual;
    int64_t offset = -1; // where the first difference was seen (spot-check), or -1
    DString detalle;
};

// The ranges of the spot-check: the first 4 KiB, the last 64 KiB and three 4 KiB blocks at
// offsets taken from the file's name (the same file is always checked at the same places).
std::vector<std::pair<int64_t, int64_t>> Muestras(const DString& nombre, int64_t size) {
    std::vector<std::pair<int64_t, int64_t>> v;
    if (size <= 0) return v;
    v.emplace_back(0, std::min<int64_t>(kBloqueMuestra, size));
    const int64_t cola = std::max<int64_t>(0, size - kCola);
    v.emplace_back(cola, size - cola);
    const int64_t bloques = (size + kBloqueMuestra - 1) / kBloqueMuestra;
    uint64_t h = Fnv1a(nombre.c_str());
    for (int i = 0; i < 3; i++) {
        h = Fnv1a("#", h);
        const int64_t off = static_cast<int64_t>(h % static_cast<uint64_t>(bloques)) * kBloqueMuestra;
        v.emplace_back(off, std::min<int64_t>(kBloqueMuestra, size - off));
    }
    return v;
}

// Reads the copy back from the medium: its written pages are dropped first (fdatasync was done),
// so the bytes come from the device, not from the cache. Full: the whole file against the known
// hash of the source, or against the source's own MD5 (taken while copying when source_md5 is
// given, else read now). Otherwise the spot-check against the source's bytes.
TLectura LeeDelMedio(int wfd, const TStringNomFitx& written, int src_fd, int64_t size, const DString& nombre,
                     bool completa, const TConocido* conocido, const DString& source_md5) {
    TLectura r;
    posix_fadvise(wfd, 0, 0, POSIX_FADV_DONTNEED);
    int rfd = open(written.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (rfd < 0) {
        r.estado = TLectura::kIlegible;
        r.detalle << "open " << strerror(errno);
        return r;
    }
    posix_fadvise(rfd, 0, 0, POSIX_FADV_DONTNEED);
    struct stat st;
    if (fstat(rfd, &st) != 0 || st.st_size != size) {
        r.estado = TLectura::kDistinto;
        r.detalle << "size=" << (long long)st.st_size << " . expected=" << (long long)size;
        close(rfd);
        return r;
    }
    if (completa) {
        // Only the CRC-32 when that is the one hash known; a mismatch is then read again below.
        const bool solo_crc = conocido && conocido->con_crc && conocido->md5.IsEmpty();
        THash h(!solo_crc);
        if (!HashFd(rfd, size, h)) {
            r.estado = TLectura::kIlegible;
            r.detalle << "read " << strerror(errno);
        } else {
            const uLong crc = h.crc;
            DString md5 = solo_crc ? DString() : h.Md5();
            bool igual = false;
            if (!solo_crc && conocido && !conocido->md5.IsEmpty() && md5 == conocido->md5) igual = true;
            if (!igual && conocido && conocido->con_crc && crc == conocido->crc) igual = true;
            if (!igual && solo_crc) {
                THash again;
                if (HashFd(rfd, size, again)) md5 = again.Md5();
            }
            if (!igual) {
                // No known hash, or it does not match: what was written decides.
                DString fuente = source_md5;
                if (fuente.IsEmpty()) {
                    THash hs;
                    if (HashFd(src_fd, size, hs)) fuente = hs.Md5();
                }
                igual = !fuente.IsEmpty() && md5 == fuente;
            }
            if (!igual) {
                r.estado = TLectura::kDistinto;
                r.detalle << "md5=" << md5;
            }
        }
    } else {
        std::vector<char> a, b;
        for (const auto& m : Muestras(nombre, size)) {
            a.resize(static_cast<size_t>(m.second));
            b.resize(static_cast<size_t>(m.second));
            size_t ga = 0, gb = 0;
            if (!LeeTodo(rfd, m.first, a.data(), a.size(), ga)) {
                r.estado = TLectura::kIlegible;
                r.detalle << "read " << strerror(errno);
                break;
            }
            if (!LeeTodo(src_fd, m.first, b.data(), b.size(), gb) || gb != b.size()) {
                r.estado = TLectura::kIlegible;
                r.detalle << "source read";
                break;
            }
            if (ga != gb || memcmp(a.data(), b.data(), gb) != 0) {
                size_t i = 0;
                while (i < ga && a[i] == b[i]) i++;
                r.estado = TLectura::kDistinto;
                r.offset = m.first + static_cast<int64_t>(i);
                break;
            }
        }
    }
    close(rfd);
    return r;
}

// Whether this copy is read back in full: the level compares content (level 0).
bool LecturaCompleta() {
    return integrity_type == 0;
}

// The progress text of a copy: "  done / total " in the units people read.
void EstadoMonitor(TMonitorProc* monitor) {
    DString t;
    const int64_t pos = monitor->npasos.load(), total = monitor->total.load();
    if (total < 2) {
        t.Dsprintf("%d Kb ", static_cast<int>(pos));
    } else {
        DString a, b;
        TFitxUtils::FileSizeToString(pos, a);
        TFitxUtils::FileSizeToString(total, b);
        t.Dsprintf("%s %s / %s %s ", " ", a.c_str(), " ", b.c_str());
    }
    monitor->texto = t;
}

// Copies between two local files through copy_file_range (read/write where the file systems do
// not allow it, hashing the source on the way when md5 is wanted), syncs, reads the copy back
// from its medium and only then replaces the destination (with a temporary) or keeps it. A copy
// that does not read back is removed; through a temporary the old destination stays.
bool CopiaLocal(const TStringNomFitx& source, const TStringNomFitx& destination, TStringErr& err,
                TMonitorProc* monitor, bool with_temporary) {
    TPushMonitorText caption(monitor, "", "");
    if (monitor) monitor->texto = destination.nom_fitx_ext();
    const bool completa = LecturaCompleta();
    const TConocido* conocido = Conocido(source);
    const bool hash_al_copiar = completa && !(conocido && (!conocido->md5.IsEmpty() || conocido->con_crc));

    int sfd = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (sfd < 0) {
        err = DString("File not found ") + source;
        return false;
    }
    struct stat ss;
    fstat(sfd, &ss);
    const int64_t size = ss.st_size;

    TStringNomFitx escrito = destination;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    if (with_temporary) {
        escrito += ".$$$";
        // The temporary is ours: whatever is under its name goes, and the new one is made
        // exclusively, so that a link there never redirects the writes.
        unlink(escrito.c_str());
        flags |= O_EXCL;
    } else {
        flags |= O_TRUNC;
    }
    int dfd = open(escrito.c_str(), flags, 0666);
    if (dfd < 0) {
        const int e = errno;
        close(sfd);
        TFicheroITV::ComposeStringError(&err, true, destination.c_str(), strerror(e));
        return false;
    }
    if (with_temporary) {
        struct stat st;
        if (lstat(destination.c_str(), &st) == 0 && S_ISREG(st.st_mode)) fchmod(dfd, st.st_mode & 07777);
    }

    if (monitor) {
        monitor->npasos = 0;
        monitor->total = size;
        EstadoMonitor(monitor);
    }
    bool ok = true;
    int fallo = 0;
    bool cancelado = false;
    bool sin_cfr = hash_al_copiar;
    THash hs;
    std::vector<char> buf;
    int64_t off = 0;
    while (ok && off < size) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(kBloqueCopia, size - off));
        ssize_t n = -1;
        if (!sin_cfr) {
            loff_t in = off, out = off;
            n = copy_file_range(sfd, &in, dfd, &out, want, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && off == 0 &&
                (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF ||
                 errno == EPERM)) {
                sin_cfr = true; // these file systems cannot: read and write instead
                continue;
            }
            if (n < 0) fallo = errno;
        } else {
            if (buf.empty()) buf.resize(kBloqueCopia);
            size_t got = 0;
            if (!LeeTodo(sfd, off, buf.data(), want, got)) {
                fallo = errno;
            } else {
                n = static_cast<ssize_t>(got);
                if (hash_al_copiar) hs.Anyade(buf.data(), got);
                for (size_t w = 0; w < got;) {
                    ssize_t k = pwrite(dfd, buf.data() + w, got - w, off + static_cast<int64_t>(w));
                    if (k < 0 && errno == EINTR) continue;
                    if (k <= 0) {
                        fallo = k < 0 ? errno : EIO;
                        n = -1;
                        break;
                    }
                    w += static_cast<size_t>(k);
                }
            }
        }
        if (n <= 0) {
            if (!fallo) fallo = EIO; // the source ended early
            ok = false;
            break;
        }
        off += n;
        if (monitor) {
            monitor->Incre(n, false);
            EstadoMonitor(monitor);
            if (monitor->HayStop()) {
                cancelado = true;
                ok = false;
            }
        }
    }
    if (ok && fdatasync(dfd) != 0 && errno != EINVAL) {
        fallo = errno;
        ok = false;
    }
    if (!ok) {
        if (cancelado)
            err = "Operation canceled";
        else
            TFicheroITV::ComposeStringError(&err, true, destination.c_str(), strerror(fallo ? fallo : EIO));
    }

    if (ok) {
        // Read back from the medium, before the copy replaces anything.
        const DString md5_fuente = hash_al_copiar ? hs.Md5() : DString();
        TLectura r = LeeDelMedio(dfd, escrito, sfd, size, destination.nom_fitx_ext(), completa, conocido,
                                 md5_fuente);
        if (r.estado != TLectura::kIgual) {
            ok = false;
            DString t;
            t << HEADER_ERROR << kCopy << " 9 . "
              << (r.estado == TLectura::kDistinto ? "Medium gave back other data" : "Medium not readable")
              << " . check=" << (completa ? "full" : "spot");
            if (r.offset >= 0) t << " . offset=" << (long long)r.offset;
            if (!r.detalle.IsEmpty()) t << " . " << r.detalle;
            t << " . src=" << source << " . dest=" << destination;
            CustomRegistraComun(t);
            err = GetTxtF(r.estado == TLectura::kDistinto ? "Txt.MgrComm.Err.Copy.MediumMismatch"
                                                         : "Txt.MgrComm.Err.Copy.MediumUnreadable",
                          {destination});
        }
    }
    close(sfd);
    if (close(dfd) != 0 && ok) {
        TFicheroITV::ComposeStringError(&err, true, destination.c_str(), strerror(errno));
        ok = false;
    }
    if (!ok) {
        // Nothing that failed may pass for a complete copy.
        unlink(escrito.c_str());
    } else if (with_temporary) {
        if (rename(escrito.c_str(), destination.c_str()) != 0) {
            const int e = errno;
            unlink(escrito.c_str());
            TFicheroITV::ComposeStringError(&err, true, destination.c_str(), strerror(e));
            ok = false;
        } else {
            const TStringNomFitx folder = destination.npath();
            int fd = open(folder.IsEmpty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0) {
                fsync(fd);
                close(fd);
            }
        }
    }
    if (monitor) monitor->texto.Vacia();
    return ok;
}

// Whether both ends are plain local files that the copy of its own can write: anything else
// (a WiFi device, an archive member, a read-only or odd destination, an existing file kept)
// goes through the file layer.
bool CopiaPropia(const TStringNomFitx& source, const TStringNomFitx& destination, bool overwrite,
                 bool with_temporary) {
    if (source.IsEmpty() || destination.IsEmpty()) return false;
    // A destination behind a link on its device goes to the file layer, which refuses it with its text.
    if (!Confina_Ruta(destination.c_str(), with_temporary ? EFinalRuta::Reemplazado : EFinalRuta::Seguido))
        return false;
    if (TFitxUtils::IsConnectableDevice(source) || TFitxUtils::IsConnectableDevice(destination)) return false;
    struct stat ss, ds;
    if (stat(source.c_str(), &ss) != 0 || !S_ISREG(ss.st_mode)) return false;
    if (!TFitxUtils::Verifica_Existencia_Carpeta(destination, true)) return false;
    if (lstat(destination.c_str(), &ds) == 0) {
        if (!overwrite || !S_ISREG(ds.st_mode)) return false;
        if (TFitxUtils::IsFileReadOnly(destination)) return false;
        if (ds.st_dev == ss.st_dev && ds.st_ino == ss.st_ino) return false;
    }
    return true;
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
    bool ok;
    if (CopiaPropia(source, destination, overwrite, with_temporary)) {
        ok = CopiaLocal(source, destination, err, monitor, with_temporary);
    } else {
        ok = TFitxUtils::Copy(source, destination, err, overwrite, monitor, with_temporary);
        if (ok && !with_temporary) ok = SincronizaLocal(destination, err);
    }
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

TContenidoConocido::TContenidoConocido(const TStringNomFitx& source, const DString& md5, bool has_crc32,
                                       uint32_t crc32) {
    TConocido c;
    c.source = source;
    c.md5 = md5;
    c.md5.A_Mayusculas();
    c.con_crc = has_crc32;
    c.crc = crc32;
    t_conocidos.push_back(c);
}

TContenidoConocido::~TContenidoConocido() {
    if (!t_conocidos.empty()) t_conocidos.pop_back();
}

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
