/*
 * Reads and writes files through one object, TFicheroITV, that passes raw bytes to a backend. The
 * backend is the first registered file system whose Smell accepts the name, or else the local
 * stdio backend. Local writes are checked against the confinement rules of Confina.h. With
 * FITX_TEMPORAL they go to a ".$$$" sibling that CierraEx syncs and renames over the name. On top
 * of the bytes sit a pushback stack, byte-order-mark detection and conversion to UTF-8, line and
 * token readers, and << and >> operators that write decimal text or native binary.
 * TFicheroITVdatos runs the same interface over a memory buffer. Abre must come before any access;
 * CierraEx ends it, and the destructor commits.
 */
#include "files/FicheroITV.h"

#include "files/Confina.h"
#include "files/FitxUtils.h"
#include "foundation/Monitor.h"
#include "foundation/Registra.h"
#include "foundation/StringErr.h"
#include "foundation/Temps.h"
#include "foundation/Threads.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <locale.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Suffix of the temporary sibling; sizeof minus one gives the 4 characters that are stripped from
// or added to a name.
const char kSufijoTemporal[] = ".$$$";

// Modes that can change a file: only these get the confinement and read-only checks in Abre.
bool EsModoEscritura(int mode) {
    return (mode & (FITX_ESCRIBE | FITX_ANYADE | FITX_UPDATE | FITX_TEMPORAL)) != 0;
}

// Errors a retry may cure (the target busy for a moment).
bool ErrorPasajero(int e) {
    return e == EBUSY || e == ETXTBSY || e == EINTR || e == EAGAIN;
}

// Writing to name must stay inside its volume (see Confina.h); a refusal is logged and explained.
bool Confinado(const CDString& name, EFinalRuta final, TStringErr* err) {
    DString why;
    if (Confina_Ruta(name.c_str(), final, &why)) return true;
    // The refusal is logged even when the caller passed no err to receive it.
    CustomRegistraComun(DString(HEADER_ERROR) + "TFicheroITV . write refused . file=" + name + " . " + why);
    if (err) {
        DString msg;
        msg.Dsprintf("Error writing %s file. ", name.c_str());
        *err = msg + why;
    }
    return false;
}

// Makes the folder entry of a renamed file durable.
void SincronizaCarpeta(const TStringNomFitx& name) {
    // A name with no folder part falls back to "/" for an absolute name and "." otherwise. A
    // folder that cannot be opened is simply not synced, without an error.
    TStringNomFitx folder = name.npath();
    int fd = open(folder.IsEmpty() ? (name.c_str()[0] == '/' ? "/" : ".") : folder.c_str(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Encodes one code point in 1 to 4 bytes, chosen by range. For example U+20AC is below 0x10000, so
// it takes three bytes: 0xE0|2, 0x80|0x02, 0x80|0x2C, which is E2 82 AC.
void AnyadeUtf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// ISO-8859-1: every byte is the code point of the same value.
std::string Latin1AUtf8(const char* s, size_t n) {
    std::string out;
    // Bytes from 0x80 up take two bytes each (0xE9 becomes C3 A9), so n + n/4 is only a first
    // reservation; the string grows past it when needed.
    out.reserve(n + n / 4);
    for (size_t i = 0; i < n; i++)
        AnyadeUtf8(static_cast<unsigned char>(s[i]), out);
    return out;
}

// Reads 16-bit units in the byte order given and writes UTF-8. A final odd byte is never read,
// because the loop needs i + 1 < n.
std::string Utf16AUtf8(const char* s, size_t n, bool big_endian) {
    std::string out;
    out.reserve(n);
    // Joins the two bytes at i into one unit: high byte first for big-endian, low byte first
    // otherwise.
    auto unidad = [&](size_t i) -> uint32_t {
        auto a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
        return big_endian ? (a << 8 | b) : (b << 8 | a);
    };
    for (size_t i = 0; i + 1 < n; i += 2) {
        uint32_t u = unidad(i);
        // A high surrogate followed by a low one is one code point. For example D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < n) {
            uint32_t v = unidad(i + 2);
            if (v >= 0xDC00 && v < 0xE000) {
                AnyadeUtf8(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00), out);
                i += 2;
                continue;
            }
        }
        // A surrogate left without its partner becomes U+FFFD, the replacement character.
        if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
        if (u == 0) break; // the text ends at the first zero, as every text does
        AnyadeUtf8(u, out);
    }
    return out;
}

void AsignaBytes(DString& text, const char* data, size_t n) {
    // Emptied first, so n == 0 leaves an empty text; otherwise the n bytes are copied as they are,
    // followed by a terminator.
    text.Vacia();
    if (n == 0) return;
    text.Incre_A(static_cast<int>(n), false);
    std::memcpy(text.Buffer(), data, n);
    text.Buffer()[n] = 0;
}

// The registered file systems of higher layers.
std::mutex& RegistroLock() {
    // Function-local statics, built on first use, so registration works even from other static
    // initialisers.
    static std::mutex m;
    return m;
}
std::vector<TSistemaFitxITV*>& Registro() {
    static std::vector<TSistemaFitxITV*> v;
    return v;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Local backend

TFicheroITV_stdio::~TFicheroITV_stdio() {
    if (f_) fclose(f_);
}

// The low three bits of mode choose read (1), write (2) or append (4), and FITX_UPDATE adds "+".
// Update alone (0) means "r+b".
const char* TFicheroITV_stdio::Calcula_str_stdio(int mode) {
    bool mas = (mode & FITX_UPDATE) != 0;
    switch (mode & 7) {
    case 1:
        return mas ? "r+b" : "rb";
    case 2:
        return mas ? "w+b" : "wb";
    case 4:
        return mas ? "a+b" : "ab";
    case 0:
        if (mas) return "r+b";
        break;
    }
    // Any other combination throws, for example 3 (read and write bits together) or 0 without
    // update.
    throw DString("Error en TFicheroITV::Abre");
}

// Opens the stream through open() and then fdopen(), so the descriptor can be checked before a
// stream is built on it.
bool TFicheroITV_stdio::Abre(const TStringNomFitx& name, int& mode, TStringErr* err, TMonitorProc*) {
    const char* str = Calcula_str_stdio(mode);
    nombre_ = name;
    // For a temporary, nombre_ keeps the name without ".$$$", so error texts name the real file.
    bool temporal = (mode & FITX_TEMPORAL) && name.EndsWith(kSufijoTemporal);
    if (temporal) nombre_.SkipLasts(static_cast<int>(sizeof(kSufijoTemporal) - 1));

    // Translates the fopen mode string back into open() flags: "r", "w" (create and truncate) or
    // "a" (create and append), each read-write when "+" follows.
    int flags = O_CLOEXEC;
    if (str[0] == 'r')
        flags |= str[1] == '+' ? O_RDWR : O_RDONLY;
    else if (str[0] == 'w')
        flags |= (str[1] == '+' ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    else
        flags |= (str[1] == '+' ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    // Only a "w" temporary takes this path. An append or update temporary is a copy that
    // TFicheroITV::Abre has just made, and it must not be truncated.
    if (temporal && (flags & O_TRUNC)) {
        // The temporary is ours: a stale one (or anything planted under its name) goes first, and
        // the new one is created exclusively, so a link there can never redirect the writes.
        unlink(name.c_str());
        flags = (flags & ~O_TRUNC) | O_EXCL | O_NOFOLLOW;
    }
    // O_NONBLOCK keeps the open of a special file such as a FIFO from waiting for the other end.
    // It is cleared again below so reads and writes block normally.
    int fd = open(name.c_str(), flags | O_NONBLOCK, 0666);
    int e = errno;
    if (fd >= 0) {
        struct stat st;
        // Opening a directory read-only succeeds, so it is refused here and reported as EISDIR.
        if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            close(fd);
            fd = -1;
            e = EISDIR;
        } else {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        }
    }
    if (fd >= 0) {
        f_ = fdopen(fd, str);
        e = errno;
        // When fdopen fails no stream owns the descriptor, so it is closed here.
        if (!f_) close(fd);
    }
    if (!f_) {
        DString detail;
        detail.Dsprintf("fopen failed, errno = %d\n", e);
        // The message counts as a writing error only for the write and append bits; an update open
        // is reported as a file not found.
        TFicheroITV::ComposeStringError(err, (mode & (FITX_ESCRIBE | FITX_ANYADE)) != 0, nombre_.c_str(),
                                        detail.c_str());
        return false;
    }
    errno_ = 0;
    ultima_ = 0;
    return true;
}

void TFicheroITV_stdio::Fallo(int e) {
    // Keeps the first error of the stream. A failure that left errno at 0 is stored as EIO, so it
    // still makes Cierra fail.
    if (!errno_) errno_ = e ? e : EIO;
}

void TFicheroITV_stdio::Antes(bool writing) {
    // ultima_ holds the last direction used: 0 none, 1 read, 2 write.
    int op = writing ? 2 : 1;
    // A stream that was written must be flushed or positioned before it is read, and the other way.
    if (ultima_ && ultima_ != op) fseeko(f_, 0, SEEK_CUR);
    ultima_ = op;
}

// A write that failed earlier (recorded by Fallo) makes the close fail even when fflush and fclose
// both succeed.
bool TFicheroITV_stdio::Cierra(TStringErr* err) {
    if (!f_) return true;
    if (fflush(f_) != 0) Fallo(errno);
    if (fclose(f_) != 0) Fallo(errno);
    f_ = nullptr;
    if (!errno_) return true;
    TFicheroITV::ComposeStringError(err, true, nombre_.c_str(), strerror(errno_));
    return false;
}

bool TFicheroITV_stdio::LeeBytes(void* buffer, int64_t length, int64_t& count) {
    count = 0;
    if (!f_ || length < 0) return false;
    Antes(false);
    count = static_cast<int64_t>(fread(buffer, 1, static_cast<size_t>(length), f_));
    // A short read, at end of file or on an error, returns false, and count holds the bytes
    // actually read.
    return count == length;
}

bool TFicheroITV_stdio::GuardaBytes(const void* data, int64_t length) {
    if (!f_ || length < 0) return false;
    // An empty write succeeds without touching the read/write direction.
    if (length == 0) return true;
    Antes(true);
    // errno is cleared so that a short fwrite which sets no errno falls back to EIO in Fallo.
    errno = 0;
    if (fwrite(data, 1, static_cast<size_t>(length), f_) == static_cast<size_t>(length)) return true;
    Fallo(errno);
    return false;
}

bool TFicheroITV_stdio::Posicionate64(int64_t position) {
    if (!f_ || position < 0) return false;
    // After a seek either direction may follow, so no repositioning is owed.
    ultima_ = 0;
    return fseeko(f_, static_cast<off_t>(position), SEEK_SET) == 0;
}

bool TFicheroITV_stdio::eof() {
    return !f_ || feof(f_);
}

int64_t TFicheroITV_stdio::PosActual64() {
    return f_ ? static_cast<int64_t>(ftello(f_)) : 0;
}

int64_t TFicheroITV_stdio::FileSize64() {
    if (!f_) return 0;
    // Buffered writes are flushed first, so fstat counts them in the size.
    if (ultima_ == 2 && fflush(f_) != 0) Fallo(errno);
    struct stat st;
    if (fstat(fileno(f_), &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

bool TFicheroITV_stdio::Flush() {
    if (!f_) return false;
    if (fflush(f_) == 0) return true;
    Fallo(errno);
    return false;
}

bool TFicheroITV_stdio::Sincroniza() {
    // Flushes the stdio buffer and then fsyncs the descriptor. CierraEx calls this before renaming
    // a temporary.
    if (!Flush()) return false;
    if (fsync(fileno(f_)) == 0) return true;
    Fallo(errno);
    return false;
}

bool TFicheroITV_stdio::SetEndOfFile() {
    if (!f_ || !Flush()) return false;
    // Truncates at the current position, after the flush has put the buffered bytes in the file.
    return ftruncate(fileno(f_), ftello(f_)) == 0;
}

// ---------------------------------------------------------------------------------------------
// Registry of file systems

void TFicheroITV::RegistraSistema(TSistemaFitxITV* sistema) {
    // A null pointer is ignored, and a system registered twice is listed once.
    if (!sistema) return;
    std::lock_guard<std::mutex> g(RegistroLock());
    auto& r = Registro();
    if (std::find(r.begin(), r.end(), sistema) == r.end()) r.push_back(sistema);
}

void TFicheroITV::DesregistraSistema(TSistemaFitxITV* sistema) {
    std::lock_guard<std::mutex> g(RegistroLock());
    auto& r = Registro();
    // Removes every entry equal to sistema; an unknown pointer changes nothing.
    r.erase(std::remove(r.begin(), r.end(), sistema), r.end());
}

TSistemaFitxITV* TFicheroITV::BuscaSistema(const TStringNomFitx& name, int mode) {
    std::vector<TSistemaFitxITV*> copia;
    {
        std::lock_guard<std::mutex> g(RegistroLock());
        copia = Registro();
    }
    // Smell may take a lock of its own system: never called with the registry locked.
    for (TSistemaFitxITV* s : copia)
        if (s->Smell(name, mode)) return s;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

TFicheroITV::TFicheroITV() = default;

TFicheroITV::~TFicheroITV() {
    // The destructor commits (commit true), so an object dropped while writing through a temporary
    // still replaces its file. Exceptions are swallowed so none leaves the destructor.
    try {
        CierraEx(true, nullptr);
    } catch (...) {
    }
}

// State that belongs to one open: pushback characters, the previous character seen by get_linea,
// the first write error and the UTF-16 byte order.
void TFicheroITV::ResetEstado() {
    pushback_.Vacia();
    anterior_ = 0;
    error_escritura_ = false;
    errno_escritura_ = 0;
    utf16_be_ = false;
}

bool TFicheroITV::Abre(const TStringNomFitx& name, int mode, TStringErr* err, TMonitorProc* monitor) {
    // An open object keeps its file (and its name, which the commit of its temporary needs).
    if (backend_ || Abierto()) {
        // The error text is appended to err, not assigned, so earlier text stays.
        if (err) *err += " file already oppened.";
        return false;
    }
    TStringNomFitx n = name;
    // The name is decoded first, and the decoded name is used for lookup, checks and opening.
    n.Descodifica_file_url();
    nombre_ = n;
    modo_ = mode;
    ResetEstado();
    codepage_ = CP_DESCONOCIDO;

    std::unique_ptr<TFicheroITV_Base> backend;
    TSistemaFitxITV* sistema = BuscaSistema(n, mode);
    if (sistema) {
        // A system without temporaries writes its file in place.
        if (!sistema->AdmiteTemporal()) modo_ &= ~FITX_TEMPORAL;
        backend.reset(sistema->NuevoBackend(n));
        if (!backend) {
            ComposeStringError(err, (mode & FITX_ESCRIBE) != 0, n.c_str(), nullptr);
            return false;
        }
    } else {
        // Invalid mode bits throw here, before a backend exists or any file is touched.
        TFicheroITV_stdio::Calcula_str_stdio(modo_); // invalid bits throw before anything is touched
        backend.reset(new TFicheroITV_stdio);
    }

    // Nothing is written outside the volume (or root) the name lies on. Written through a
    // temporary, the name itself is replaced on commit, so a link there is only replaced.
    if (!sistema && EsModoEscritura(modo_) &&
        !Confinado(n, (modo_ & FITX_TEMPORAL) && (modo_ & FITX_ESCRIBE) ? EFinalRuta::Reemplazado
                                                                         : EFinalRuta::Seguido,
                   err))
        return false;
    // Never write over a read-only file.
    if (EsModoEscritura(modo_) && TFitxUtils::Verifica_Existencia_Archivo(n) &&
        TFitxUtils::IsFileReadOnly(n)) {
        // The message uses the name as passed in, before URL decoding.
        ComposeStringError(err, true, name.c_str(), nullptr);
        return false;
    }
    // A direct write backs up the old file now. With a temporary, CierraEx makes the backup at
    // commit time, just before the rename.
    if ((modo_ & FITX_ESCRIBE) && !(modo_ & FITX_TEMPORAL)) {
        if (modo_ & FITX_BAK_EXT) Crea_Bak(n, false);
        if (modo_ & FITX_BAK_ANYADE) Crea_Bak(n, true);
    }

    TStringNomFitx abrir = n;
    if (modo_ & FITX_TEMPORAL) {
        abrir += kSufijoTemporal;
        // Appending or updating through a temporary starts from a copy of the file.
        if (!(modo_ & FITX_ESCRIBE) && TFitxUtils::Verifica_Existencia_Archivo(n)) {
            TStringErr_i e;
            // A stale temporary is removed before the copy. A copy that fails is removed as well,
            // so no partial temporary stays.
            unlink(abrir.c_str());
            if (!TFitxUtils::Copy(n, abrir, e, true, nullptr, false)) {
                unlink(abrir.c_str());
                ComposeStringError(err, true, n.c_str(), e.c_str());
                return false;
            }
        }
    }
    if (!backend->Abre(abrir, modo_, err, monitor)) {
        // Only the copy made above is removed here; a "w" temporary is created by the backend
        // itself.
        if ((modo_ & FITX_TEMPORAL) && !(modo_ & FITX_ESCRIBE)) unlink(abrir.c_str());
        return false;
    }
    // The object takes ownership of the backend only after it has opened; until then the
    // unique_ptr frees it on each early return.
    backend_ = backend.release();
    if (modo_ & FITX_TEMPORAL) {
        via_temporal_ = true;
        // The replacement keeps the permissions of the file it replaces (a private file stays private).
        struct stat st;
        // Permissions are copied only from an existing local regular file; a new file keeps the
        // mode it was created with.
        if (!sistema && stat(n.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            chmod(abrir.c_str(), st.st_mode & 07777);
    }

    if (modo_ & FITX_TEXTO) {
        bool leer, escribir;
        // In update mode an empty file is being written and gets a BOM, while a non-empty file is
        // being read and has its BOM detected.
        if (modo_ & FITX_UPDATE) {
            escribir = FileSize64() == 0;
            leer = !escribir;
        } else {
            leer = (modo_ & FITX_LEE) != 0;
            escribir = (modo_ & FITX_ESCRIBE) != 0;
        }
        if (leer) Lee_BOM();
        if (escribir && !(modo_ & FITX_SIN_BOM)) {
            // A UTF-16 code page found by Lee_BOM is kept; any other case writes a UTF-8 mark.
            // Guarda_BOM writes nothing unless the position is 0.
            int cp = codepage_ == CP_UTF16 ? CP_UTF16 : CP_UTF8;
            Guarda_BOM(cp);
            codepage_ = cp;
        }
    }
    // Line counter for get_linea, counted from the open.
    lineas_ = 0;
    return true;
}

bool TFicheroITV::CierraEx(bool commit, TStringErr* err) {
    // err is emptied first, so it holds only this close's errors.
    if (err) err->Vacia();
    bool ok = true;
    if (backend_) {
        // Data that replaces a file must be on the device before the rename makes it the file.
        if (via_temporal_ && commit && !error_escritura_ && !backend_->Sincroniza()) error_escritura_ = true;
        TStringErr_i local;
        // The backend commits only when nothing failed. When the caller gave no err, a local one
        // receives the backend's message.
        ok = backend_->CierraCommit(commit && !error_escritura_, err ? err : &local);
        delete backend_;
        backend_ = nullptr;
    }
    pushback_.Vacia();
    if (error_escritura_ && ok) {
        // The backend could not say why; the file is still named.
        ComposeStringError(err, true, nombre_.c_str(), nullptr);
        ok = false;
    }
    if (via_temporal_) {
        via_temporal_ = false;
        codepage_ = CP_DESCONOCIDO;
        TStringNomFitx t = nombre_;
        t += kSufijoTemporal;
        struct stat st;
        // lstat is used so a temporary that has become a link still counts as present. A missing
        // temporary fails the close.
        if (lstat(t.c_str(), &st) != 0) {
            if (err) *err = "Error TFicheroITV close 1";
            return false;
        }
        if (!commit || !ok) {
            // Discarded (or not completely written): the file stays as it was.
            unlink(t.c_str());
            // Returns true for a requested discard and false for a commit that could not complete.
            return !commit;
        }
        // The folders may have changed since the open: the rename is checked again.
        // (The temporary is left where it is: its name may now lead elsewhere too.)
        if (!TFicheroITV::BuscaSistema(nombre_, 0) && !Confinado(nombre_, EFinalRuta::Reemplazado, err))
            return false;
        // Whether the old file existed decides the backup and is shown in the error text.
        bool existe = TFitxUtils::Verifica_Existencia_Archivo(nombre_);
        if (existe && (modo_ & (FITX_BAK_EXT | FITX_BAK_ANYADE)))
            Crea_Bak(nombre_, (modo_ & FITX_BAK_ANYADE) != 0);
        // rename() replaces the file atomically: at every moment the name holds either the old
        // or the complete new content.
        int retries = 0, e = 0;
        // Only passing errors are retried, at most 10 times, with waits of retries*100 before each
        // retry (0, 100, ..., 900). Any other error ends the loop at once. e is nonzero after the
        // loop only when the last attempt failed.
        while (rename(t.c_str(), nombre_.c_str()) != 0) {
            e = errno;
            if (!ErrorPasajero(e) || retries >= 10) break;
            Sleep(retries * 100);
            retries++;
            e = 0;
        }
        if (e) {
            if (err) {
                DString msg;
                msg << "Error TFicheroITV::CloseEx moving "
                    << " ex=" << (existe ? 1 : 0) << " nRetrys=" << retries << " file=" << nombre_
                    << " err0=" << strerror(e);
                *err = msg;
            }
            // The temporary is removed after a failed rename, so the name keeps its old content.
            unlink(t.c_str());
            return false;
        }
        // Syncs the folder so the renamed entry itself is durable; the file's data was synced
        // before the rename.
        SincronizaCarpeta(nombre_);
        if (err) err->Vacia();
        return true;
    }
    codepage_ = CP_DESCONOCIDO;
    return ok;
}

bool TFicheroITV::Abierto() {
    return backend_ && backend_->Abierto();
}

// Copies the current file to its backup name: "x.txt" becomes "x.txt.bak" when append is set, and
// "x.bak" otherwise. Nothing happens when the file does not exist.
void TFicheroITV::Crea_Bak(const TStringNomFitx& name, bool append) {
    if (!TFitxUtils::Verifica_Existencia_Archivo(name)) return;
    TStringNomFitx bak = name;
    if (append)
        bak += ".bak";
    else
        bak.Cambia_Ext("bak");
    if (bak.Strcmp(name) == 0) return; // "x.bak" with its extension replaced is itself
    TStringErr_i e;
    // Through a temporary: a backup that cannot be completed leaves the previous backup.
    TFitxUtils::Copy(name, bak, e, true, nullptr, true);
}

// Builds "Error writing NAME file." for writes or "Error: NAME File not found" for reads, then
// adds detail if given. An existing read-only file adds a note and marks err as eReadOnly. Nothing
// happens without err.
void TFicheroITV::ComposeStringError(TStringErr* err, bool writing, const char* name, const char* detail) {
    if (!err) return;
    DString msg;
    if (writing)
        msg.Dsprintf("Error writing %s file.", name ? name : "");
    else
        msg.Dsprintf("Error: %s File not found", name ? name : "");
    if (detail && *detail) msg << " " << detail;
    TStringNomFitx n(name);
    if (TFitxUtils::Verifica_Existencia_Archivo(n) && TFitxUtils::IsFileReadOnly(n)) {
        msg << " File is ReadOnly";
        err->SetType(TStringErr::eReadOnly);
    }
    *err = msg;
}

// ---------------------------------------------------------------------------------------------
// Raw access

bool TFicheroITV::PonTokenBin(const void* data, int64_t length, TMonitorProc* monitor, int64_t chunk) {
    if (!backend_ || length < 0) return false;
    const char* p = static_cast<const char*>(data);
    // Without a monitor, or with no chunk size, everything goes in one backend call.
    if (!monitor || chunk <= 0) chunk = length;
    int64_t hecho = 0;
    do {
        int64_t n = std::min(chunk, length - hecho);
        errno = 0;
        if (!backend_->GuardaBytes(p + hecho, n)) {
            // Only the errno of the first failure is kept; CopyFileData names it in its message.
            if (!error_escritura_) errno_escritura_ = errno;
            error_escritura_ = true;
            return false;
        }
        hecho += n;
        // A monitor that asks to stop ends the writing early; the result is true only if every
        // byte was already written.
        if (monitor && !monitor->Incre(n, true)) return hecho == length;
    } while (hecho < length);
    return true;
}

bool TFicheroITV::LeeTokenBin(void* buffer, int64_t length, TMonitorProc* monitor, int64_t chunk,
                              int64_t* count) {
    if (count) *count = 0;
    if (!backend_ || length < 0) return false;
    char* p = static_cast<char*>(buffer);
    int64_t hecho = 0;
    // Pushed-back characters come first.
    while (hecho < length && !pushback_.IsEmpty()) {
        // pushback_ works as a stack: the character pushed last is read first.
        int last = pushback_.Length() - 1;
        p[hecho++] = pushback_[last];
        pushback_.Elimina_Ultimo();
    }
    if (!monitor || chunk <= 0) chunk = length;
    bool ok = true;
    while (hecho < length) {
        int64_t n = std::min(chunk, length - hecho), leidos = 0;
        ok = backend_->LeeBytes(p + hecho, n, leidos);
        hecho += leidos;
        if (!ok) break;
        // A monitor stop ends the reading early, and the result is false because fewer than length
        // bytes were read.
        if (monitor && !monitor->Incre(n, true)) break;
    }
    if (count) *count = hecho;
    return hecho == length;
}

char TFicheroITV::fgetc_dir() {
    char c = 0;
    int64_t n = 0;
    // A failed read returns 0, the same as a zero byte; LeeChar tells the two apart with eof().
    if (!backend_ || !backend_->LeeBytes(&c, 1, n)) return 0;
    return c;
}

char TFicheroITV::fgetc() {
    if (!pushback_.IsEmpty()) {
        char c = pushback_[pushback_.Length() - 1];
        pushback_.Elimina_Ultimo();
        return c;
    }
    return fgetc_dir();
}

bool TFicheroITV::LeeChar(char& c) {
    if (!pushback_.IsEmpty()) {
        c = fgetc();
        return true;
    }
    c = fgetc_dir();
    // False only when the read gave 0 and the stream is at end of file; a zero byte inside the
    // file comes back as c = 0 with true.
    return c != 0 || !eof();
}

void TFicheroITV::Unget(char c) {
    // A zero character is never pushed back, because fgetc returns 0 on failure.
    if (c) pushback_ += c;
}

void TFicheroITV::Unget(const char* s) {
    if (!s) return;
    // Pushed in reverse so the text reads back in order: Unget("ab") pushes 'b' then 'a', and
    // fgetc returns 'a' first.
    for (int i = static_cast<int>(strlen(s)) - 1; i >= 0; i--)
        pushback_ += s[i];
}

bool TFicheroITV::Posicionate64(int64_t position) {
    // Pushed-back characters belong to the old position and are dropped on a seek.
    pushback_.Vacia();
    return backend_ && backend_->Posicionate64(position);
}

bool TFicheroITV::PosicionateFinal() {
    return Posicionate64(FileSize64());
}

int64_t TFicheroITV::PosActual64() {
    // Characters still pushed back count as unread, so the position moves back by their number.
    return backend_ ? backend_->PosActual64() - pushback_.Length() : 0;
}

int TFicheroITV::PosActual() {
    // Positions and sizes beyond INT_MAX are clamped for callers of the int forms.
    return static_cast<int>(std::min<int64_t>(PosActual64(), INT_MAX));
}

int64_t TFicheroITV::FileSize64() {
    return backend_ ? backend_->FileSize64() : 0;
}

int TFicheroITV::FileSize() {
    int64_t s = FileSize64();
    return s < 1 ? 0 : static_cast<int>(std::min<int64_t>(s, INT_MAX));
}

bool TFicheroITV::eof() {
    // The end is reached only when no character is pushed back and the backend is at its end.
    return !backend_ || (pushback_.IsEmpty() && backend_->eof());
}

bool TFicheroITV::Flush() {
    return backend_ && backend_->Flush();
}

bool TFicheroITV::SetEndOfFile() {
    return backend_ && backend_->SetEndOfFile();
}

// ---------------------------------------------------------------------------------------------
// Byte-order marks and code pages

void TFicheroITV::Lee_BOM() {
    // Detects the mark once per open. An FF FE or FE FF pair means UTF-16 and EF BB BF means
    // UTF-8; the mark's bytes stay read.
    if (codepage_ != CP_DESCONOCIDO) return;
    int64_t pos = PosActual64();
    unsigned char b[3] = {0, 0, 0};
    int64_t n = 0;
    // The second byte is read only when the first byte can start a mark.
    if (LeeTokenBin(b, 1, nullptr, 0, &n) && (b[0] == 0xFF || b[0] == 0xFE || b[0] == 0xEF) &&
        LeeTokenBin(b + 1, 1, nullptr, 0, &n)) {
        if ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF)) {
            codepage_ = CP_UTF16;
            // FE FF is big-endian; FF FE is little-endian.
            utf16_be_ = b[0] == 0xFE;
            return;
        }
        if (b[0] == 0xEF && b[1] == 0xBB && LeeTokenBin(b + 2, 1, nullptr, 0, &n) && b[2] == 0xBF) {
            codepage_ = CP_UTF8;
            return;
        }
    }
    // Not a mark, for example EF BB 41: the position goes back to where it was and the text is
    // taken as Latin-1.
    Posicionate64(pos);
    codepage_ = CP_LATIN1;
}

void TFicheroITV::Guarda_BOM(int codepage) {
    // A mark is written only at the start of the file, so appending to or updating a non-empty
    // file adds none.
    if (PosActual64() != 0) return;
    // UTF-16 is always written little-endian (FF FE).
    if (codepage == CP_UTF16)
        PonTokenBin("\xFF\xFE", 2);
    else if (codepage == CP_UTF8)
        PonTokenBin("\xEF\xBB\xBF", 3);
}

void TFicheroITV::TransformStrCodepage(DString& text) {
    // Only Latin-1 text is converted here. UTF-8 and empty texts are left as they are, and UTF-16
    // is converted in Lee_Todo_Str from the raw bytes.
    if (codepage_ < 0 || codepage_ == CP_UTF8 || text.IsEmpty()) return;
    if (codepage_ == CP_LATIN1) {
        std::string u = Latin1AUtf8(text.c_str(), static_cast<size_t>(text.Length()));
        text = u.c_str();
    }
}

// Reads everything from the current position to the end and returns the bytes read, or 0 when
// nothing was left or the read fell short.
int64_t TFicheroITV::Lee_Todo_Str(DString& text, bool convert) {
    text.Vacia();
    int64_t size = FileSize64() - PosActual64();
    if (size <= 0 || size > INT_MAX - 64) return 0; // nothing, or more than a text can hold
    // Sized once and read in one call, straight into the text.
    text.Incre_A(static_cast<int>(size), false);
    int64_t n = 0;
    LeeTokenBin(text.Buffer(), size, nullptr, 0, &n);
    // The terminator goes after the bytes actually read, so even a short read leaves a terminated
    // text.
    text.Buffer()[n] = 0;
    if (n < size) return 0;
    if (convert && codepage_ == CP_UTF16) {
        // UTF-16 text is converted from the raw bytes and stops at the first zero unit.
        std::string u = Utf16AUtf8(text.Buffer(), static_cast<size_t>(n), utf16_be_);
        AsignaBytes(text, u.data(), u.size());
    } else if (convert) {
        TransformStrCodepage(text);
    }
    return n;
}

int64_t TFicheroITV::Lee_Todo_Str(DStringB& data) {
    data.Vacia();
    data.SetLengthB(0);
    int64_t size = FileSize64() - PosActual64();
    // Same size limit as the text form. A short read still stores the bytes that were read, but
    // returns 0.
    if (size <= 0 || size > INT_MAX - 64) return 0;
    std::vector<char> buf(static_cast<size_t>(size));
    int64_t n = 0;
    LeeTokenBin(buf.data(), size, nullptr, 0, &n);
    data.SetBin(buf.data(), static_cast<int>(n));
    return n < size ? 0 : n;
}

// ---------------------------------------------------------------------------------------------
// Line and token readers

int TFicheroITV::get_linea(DString& line, int max) {
    // A max below 1 means 20000. A line keeps at most max-1 characters; the rest up to the
    // terminator is read and dropped.
    if (max < 1) max = 20000;
    // Returns the number of line breaks before the line's first character, so the first line of
    // the file gives 0.
    int resultado = lineas_;
    char c = 0;
    bool fin = false;
    for (;;) {
        line.Vacia();
        // Skip blanks and line breaks, counting the lines.
        for (;;) {
            if (!LeeChar(c)) {
                fin = true;
                break;
            }
            if (c == ' ' || c == '\t') {
            } else if (c == '\r') {
                lineas_++;
            } else if (c == '\n') {
                // CR LF counts as one break: the CR was counted, and anterior_ still holds it when
                // the LF arrives.
                if (anterior_ != '\r') lineas_++;
            } else {
                break;
            }
            anterior_ = c;
        }
        // Collect up to a terminator.
        int len = 0;
        std::string buf;
        // A line ends at LF, CR, ';' (start of a comment), a zero byte or 0xFF.
        while (!fin && c != 0 && c != '\n' && c != '\r' && c != ';' && c != '\xFF') {
            if (len < max - 1) {
                buf.push_back(c);
                len++;
            }
            anterior_ = c;
            if (!LeeChar(c)) fin = true;
        }
        if (!buf.empty()) line = buf.c_str();
        resultado = lineas_;
        if (!fin) {
            anterior_ = c;
            // The break that ends a comment is counted here. anterior_ holds it, so the LF of a CR
            // LF is not counted twice.
            if (c == ';') {
                // A comment runs to the end of the line, which is counted.
                for (;;) {
                    if (!LeeChar(c)) {
                        fin = true;
                        break;
                    }
                    anterior_ = c;
                    if (c == '\r' || c == '\n') {
                        lineas_++;
                        break;
                    }
                }
            } else if (c == '\r') {
                lineas_++;
            } else if (c == '\n') {
                lineas_++;
            }
        }
        // Trailing blanks go; a line left empty is skipped unless the file ended.
        int l = line.Length();
        while (l > 0 && (line[l - 1] == ' ' || line[l - 1] == '\t'))
            l--;
        if (l < line.Length()) line = line.SubString(0, l);
        if (!line.IsEmpty() || fin || eof()) break;
    }
    // A line reading exactly "VOID" stands for an empty value.
    if (line == "VOID") line.Vacia();
    // Converted after trimming; only a Latin-1 file changes.
    TransformStrCodepage(line);
    return resultado;
}

// Reads one raw line up to CR or LF, with no ';' comments, and trims blanks at both ends. Returns
// false only at end of file with no character kept.
bool TFicheroITV::get_linea_CR(DString& line) {
    line.Vacia();
    std::string buf;
    char c = 0;
    bool fin = false, alguno = false;
    for (;;) {
        if (!LeeChar(c)) {
            fin = true;
            break;
        }
        if (c == '\n' || c == '\r') break;
        // Zero bytes and 0xFF are dropped from the line, and they do not count as kept characters.
        if (c != 0 && c != '\xFF') {
            buf.push_back(c);
            alguno = true;
        }
    }
    if (!fin) {
        // The character after the break is given back unless it is another break (CR LF is one end).
        char d = 0;
        if (LeeChar(d) && d != 0 && d != '\n' && d != '\r') Unget(d);
    }
    line = buf.c_str();
    line.Saca_EspaciosTabs_AntesDespues();
    TransformStrCodepage(line);
    return alguno || !fin;
}

bool TFicheroITV::get_dato_texto(DString& token) {
    // Tokens are only read from a file opened for reading in text mode; any other file throws.
    if (!(modo_ & FITX_LEE) || !(modo_ & FITX_TEXTO)) throw DString("Error en get_dato_texto");
    token.Vacia();
    auto separador = [this](char c) {
        // Separators are zero, CR, LF and every character in separadores_.
        return c == 0 || c == '\r' || c == '\n' || separadores_.strchr(c) >= 0;
    };
    char c = 0;
    bool hay = false;
    // Leading separators are skipped; reaching the end before a token returns false with an empty
    // token.
    while ((hay = LeeChar(c)) && separador(c)) {
    }
    if (!hay) return false;
    std::string buf;
    do {
        buf.push_back(c);
    } while (LeeChar(c) && !separador(c));
    token = buf.c_str();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Value streaming

bool TFicheroITV::PonToken(const char* text) {
    bool ok = PonTokenBin(text, static_cast<int64_t>(strlen(text)));
    // The separator is written after each token when one is set; the result is false if either
    // write failed.
    if (separador_token_) ok = PonTokenBin(&separador_token_, 1) && ok;
    return ok;
}

bool TFicheroITV::LeeBinario(void* v, int bytes) {
    int64_t n = 0;
    bool ok = LeeTokenBin(v, bytes, nullptr, 0, &n);
    // After a short read the rest of v is zero-filled, so a value read past the end is 0 and never
    // leftover memory.
    if (!ok) std::memset(static_cast<char*>(v) + n, 0, static_cast<size_t>(bytes - n));
    return ok;
}

namespace {
template <class T> DString Decimal(T v) {
    DString s;
    s << v;
    return s;
}
} // namespace

// In text mode an integer is written as a decimal token; in binary mode its native bytes (sizeof v
// of them) are written.
#define DL_PON_ENTERO(T)                                                                                     \
    TFicheroITV& TFicheroITV::operator<<(T v) {                                                              \
        if (modo_ & FITX_TEXTO)                                                                              \
            PonToken(Decimal(v).c_str());                                                                    \
        else                                                                                                 \
            PonTokenBin(&v, sizeof v);                                                                       \
        return *this;                                                                                        \
    }
DL_PON_ENTERO(short)
DL_PON_ENTERO(unsigned short)
DL_PON_ENTERO(int)
DL_PON_ENTERO(unsigned int)
DL_PON_ENTERO(long)
DL_PON_ENTERO(unsigned long)
DL_PON_ENTERO(long long)
#undef DL_PON_ENTERO

TFicheroITV& TFicheroITV::operator<<(char v) {
    if (modo_ & FITX_TEXTO) {
        char s[2] = {v, 0};
        PonToken(s);
    } else {
        PonTokenBin(&v, 1);
    }
    return *this;
}

TFicheroITV& TFicheroITV::operator<<(unsigned char v) {
    return *this << static_cast<char>(v);
}

TFicheroITV& TFicheroITV::operator<<(bool v) {
    // In text mode a bool is written as the character '1' or '0', as one token.
    if (modo_ & FITX_TEXTO) return *this << static_cast<char>(v ? '1' : '0');
    char b = v ? 1 : 0;
    PonTokenBin(&b, 1);
    return *this;
}

TFicheroITV& TFicheroITV::operator<<(float v) {
    if (modo_ & FITX_TEXTO) {
        DString s;
        // Nine significant digits are enough to read back exactly the same float.
        s.Dsprintf("%.9g", static_cast<double>(v));
        PonToken(s.c_str());
    } else {
        PonTokenBin(&v, sizeof v);
    }
    return *this;
}

TFicheroITV& TFicheroITV::operator<<(double v) {
    if (modo_ & FITX_TEXTO) {
        DString s;
        // Seventeen significant digits are enough to read back exactly the same double.
        s.Dsprintf("%.17g", v);
        PonToken(s.c_str());
    } else {
        PonTokenBin(&v, sizeof v);
    }
    return *this;
}

TFicheroITV& TFicheroITV::operator<<(const char* v) {
    if (!v) v = "";
    size_t len = strlen(v);
    // Text mode writes the characters only, with no separator after them.
    if (modo_ & FITX_TEXTO) {
        PonTokenBin(v, static_cast<int64_t>(len));
        return *this;
    }
    // Binary mode writes a 2-byte length in native order, capped at 32767, then the bytes and a
    // zero: "abc" takes 2 + 3 + 1 = 6 bytes.
    int16_t l = static_cast<int16_t>(std::min<size_t>(len, 32767));
    PonTokenBin(&l, 2);
    PonTokenBin(v, l);
    PonTokenBin("", 1);
    return *this;
}

namespace {
// Decimal text as the C library reads it in the "C" locale (exact, whatever the user's locale).
double LeeDouble(const DString& t) {
    // The "C" locale is built once and always reads '.' as the decimal point. If it cannot be
    // built, atof is used instead.
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c ? strtod_l(t.c_str(), nullptr, c) : t.atof();
}
} // namespace

#define DL_LEE_ENTERO(T, conv)                                                                               \
    TFicheroITV& TFicheroITV::operator>>(T& v) {                                                             \
        if (modo_ & FITX_TEXTO) {                                                                            \
            DString t;                                                                                       \
            get_dato_texto(t);                                                                               \
            v = static_cast<T>(conv);                                                                        \
        } else {                                                                                             \
            LeeBinario(&v, sizeof v);                                                                        \
        }                                                                                                    \
        return *this;                                                                                        \
    }
DL_LEE_ENTERO(short, t.atoi64())
DL_LEE_ENTERO(unsigned short, t.atoi64())
DL_LEE_ENTERO(int, t.atoi64())
DL_LEE_ENTERO(unsigned int, t.atoi64())
DL_LEE_ENTERO(long, t.atoi64())
DL_LEE_ENTERO(unsigned long, strtoull(t.c_str(), nullptr, 10))
DL_LEE_ENTERO(long long, t.atoi64())
DL_LEE_ENTERO(float, LeeDouble(t))
DL_LEE_ENTERO(double, LeeDouble(t))
#undef DL_LEE_ENTERO

TFicheroITV& TFicheroITV::operator>>(char& v) {
    if (modo_ & FITX_TEXTO) {
        // In text mode a char is the next raw character, not a token; separators are not skipped.
        v = fgetc();
    } else {
        LeeBinario(&v, 1);
    }
    return *this;
}

TFicheroITV& TFicheroITV::operator>>(unsigned char& v) {
    char c = 0;
    *this >> c;
    v = static_cast<unsigned char>(c);
    return *this;
}

TFicheroITV& TFicheroITV::operator>>(bool& v) {
    if (modo_ & FITX_TEXTO) {
        DString t;
        get_dato_texto(t);
        v = t.atoi64() != 0;
    } else {
        char b = 0;
        LeeBinario(&b, 1);
        v = b != 0;
    }
    return *this;
}

TFicheroITV& TFicheroITV::operator>>(DString& v) {
    v.Vacia();
    if (modo_ & FITX_TEXTO) {
        get_dato_texto(v);
        return *this;
    }
    int64_t l = 0;
    // The width of the length prefix is 1 or 4 bytes when ancho_longitud_ says so, and 2 bytes
    // otherwise, which matches what << writes.
    if (ancho_longitud_ == 1) {
        uint8_t b = 0;
        LeeBinario(&b, 1);
        l = b;
    } else if (ancho_longitud_ == 4) {
        int32_t b = 0;
        LeeBinario(&b, 4);
        l = b;
    } else {
        uint16_t b = 0;
        LeeBinario(&b, 2);
        l = b;
    }
    // A length the rest of the file cannot hold is damage, not a string.
    if (l < 0 || l + 1 > FileSize64() - PosActual64()) return *this;
    // The zero after the string is read too: a length of 5 reads 6 bytes, and the last byte is set
    // to 0 either way.
    std::vector<char> buf(static_cast<size_t>(l) + 1);
    LeeBinario(buf.data(), static_cast<int>(l + 1));
    buf[static_cast<size_t>(l)] = 0;
    v = buf.data();
    return *this;
}

// Times: in text mode the "05-MAR-19 14:07:09" form (read back as two tokens); in binary mode a
// 32-byte record: 8 zero bytes, then day, month, year, hour and minute (int32) and the seconds (float).
TFicheroITV& TFicheroITV::operator<<(const TTemps& v) {
    if (modo_ & FITX_TEXTO) {
        DString t;
        v.A_str_dd_mmm_aa__hora(t);
        PonToken(t.c_str());
        return *this;
    }
    // The record starts zeroed, which gives the 8 leading zero bytes and the unused bytes.
    char rec[32] = {};
    int32_t campos[5] = {v.dia, v.mes, v.anyo, v.hora, v.minuto};
    std::memcpy(rec + 8, campos, sizeof campos);
    std::memcpy(rec + 28, &v.segundos, 4);
    PonTokenBin(rec, sizeof rec);
    return *this;
}

TFicheroITV& TFicheroITV::operator>>(TTemps& v) {
    if (modo_ & FITX_TEXTO) {
        DString fecha, hora;
        get_dato_texto(fecha);
        get_dato_texto(hora);
        // The date token and the time token are joined with one space before parsing.
        v.Lee_Fecha_mmm_Hora(fecha + " " + hora);
        return *this;
    }
    char rec[32];
    LeeBinario(rec, sizeof rec);
    int32_t campos[5];
    std::memcpy(campos, rec + 8, sizeof campos);
    v.dia = campos[0];
    v.mes = campos[1];
    v.anyo = campos[2];
    v.hora = campos[3];
    v.minuto = campos[4];
    std::memcpy(&v.segundos, rec + 28, 4);
    return *this;
}

TFicheroITV& TFicheroITV::operator<<(const TDifTemps& v) {
    // A time difference is streamed as its seconds alone, in the seconds field's own type.
    return *this << v.segundos;
}

TFicheroITV& TFicheroITV::operator>>(TDifTemps& v) {
    return *this >> v.segundos;
}

// ---------------------------------------------------------------------------------------------
// Bulk copy

namespace {
void SetStrMonitorState(TMonitorProc* monitor) {
    if (!monitor) return;
    DString t;
    int64_t pos = monitor->npasos.load(), total = monitor->total.load();
    // With no real total (below 2), only the count is shown; otherwise it shows "position / total"
    // as size texts.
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
} // namespace

// Copies count bytes from the current position of this file to the current position of
// destination, updating the monitor after each block. A monitor stop fails with "Operation
// canceled".
bool TFicheroITV::CopyFileData(TFicheroITV& destination, int64_t count, TStringErr& err,
                               TMonitorProc* monitor) {
    if (!Abierto() || !destination.Abierto()) {
        err = "Error opening files in CopyFileData()";
        return false;
    }
    if (monitor) {
        monitor->npasos = 0;
        monitor->total = count;
        SetStrMonitorState(monitor);
    }
    // A count of 0 or less copies nothing and succeeds, after the monitor has been reset.
    if (count <= 0) return true;
    // Small copies use 4096-byte blocks and larger ones 262144-byte blocks. For example 3,000,000
    // bytes take 11 full blocks plus one block of 116,416 bytes.
    const int64_t bloque = count <= 1000000 ? 4096 : 262144;
    std::vector<char> buf(static_cast<size_t>(bloque));
    int64_t queda = count;
    while (queda > 0) {
        int64_t n = std::min(bloque, queda);
        if (!LeeTokenBin(buf.data(), n)) {
            err = "Error in CopyFileData()";
            err << " Error reading " << nombre_;
            return false;
        }
        if (!destination.PonTokenBin(buf.data(), n)) {
            // Which file could not be written, and why (a full disk, a device gone).
            TStringErr_i e;
            ComposeStringError(&e, true, destination.nombre_.c_str(),
                               destination.errno_escritura_ ? strerror(destination.errno_escritura_)
                                                            : nullptr);
            err = "Error in CopyFileData()";
            err << " " << e;
            return false;
        }
        queda -= n;
        if (monitor) {
            monitor->Incre(n, false);
            SetStrMonitorState(monitor);
            if (monitor->HayStop()) {
                err = "Operation canceled";
                return false;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Whole files

bool TFicheroITV::LeeTodoAString(const TStringNomFitx& name, DString& text, TStringErr* err) {
    TFicheroITV f;
    text.Vacia();
    if (!f.Abre(name, FITX_LEE | FITX_TEXTO, err)) return false;
    int64_t size = f.FileSize64() - f.PosActual64();
    int64_t n = f.Lee_Todo_Str(text, true);
    f.CierraEx(true, nullptr);
    // An empty file is a success with an empty text. A file with bytes that gave none back is a
    // read failure.
    if (size > 0 && n == 0) {
        TFicheroITV::ComposeStringError(err, false, name.c_str(), "read failed");
        return false;
    }
    return true;
}

bool TFicheroITV::GuardaTodoAString(const TStringNomFitx& name, const CDString& text, TStringErr* err) {
    TFicheroITV f;
    // Written through a temporary, so the old file stays whole until the commit in CierraEx
    // succeeds.
    if (!f.Abre(name, FITX_ESCRIBE | FITX_TEXTO | FITX_TEMPORAL, err)) return false;
    if (!f.PonTokenBin(text.c_str(), text.Length())) {
        // A failed write discards the temporary, and the file keeps its old content.
        f.CierraEx(false, nullptr);
        ComposeStringError(err, true, name.c_str(), nullptr);
        return false;
    }
    return f.CierraEx(true, err);
}

// ---------------------------------------------------------------------------------------------
// Memory file

TFicheroITVdatos::TFicheroITVdatos(int mode, int64_t reserve) : reserve_(reserve < 0 ? 0 : reserve) {
    // reserve_ is extra room added at each growth, so a buffer filled in many small writes is
    // reallocated less often.
    modo_ = mode;
    nombre_ = "TFicheroITVdatos";
    buf_ = new char[1000];
    cap_ = 1000;
    owns_ = true;
}

// Reads a caller's buffer without owning it; growing this buffer throws in ActuLenMax.
TFicheroITVdatos::TFicheroITVdatos(int mode, const void* data, int64_t length) {
    modo_ = mode;
    nombre_ = "TFicheroITVdatos";
    buf_ = static_cast<char*>(const_cast<void*>(data));
    len_ = length < 0 ? 0 : length;
    owns_ = false;
}

TFicheroITVdatos::~TFicheroITVdatos() {
    if (owns_) delete[] buf_;
}

void TFicheroITVdatos::Set_Datos_Lectura(const void* data, int64_t length, bool owns) {
    // An owned buffer is freed before the new data is taken.
    if (owns_) delete[] buf_;
    buf_ = static_cast<char*>(const_cast<void*>(data));
    len_ = length < 0 ? 0 : length;
    pos_ = 0;
    // cap_ 0 makes the next write reallocate when the buffer is owned, or throw when it is not.
    cap_ = 0;
    owns_ = owns;
    pushback_.Vacia();
}

char* TFicheroITVdatos::Cierra_Retornando_Ptr(int64_t& length) {
    // The caller takes the buffer and must free it; the object is left empty with no buffer.
    char* p = buf_;
    length = len_;
    buf_ = nullptr;
    cap_ = len_ = pos_ = 0;
    owns_ = true;
    return p;
}

char* TFicheroITVdatos::Vacia_Retornando_Ptr(int64_t& length) {
    // The object keeps its buffer and capacity, and only its length and position are reset.
    length = len_;
    len_ = pos_ = 0;
    return buf_;
}

void TFicheroITVdatos::ActuLenMax(int64_t n) {
    if (cap_ >= n) return;
    // A borrowed buffer cannot grow.
    if (!owns_) throw DString("Error, en TFicheroITVdatos::ActuLenMax");
    // Capacity is n plus the reserve plus 1000, rounded down to a multiple of 4. For example n =
    // 1501 with no reserve gives 2501 & ~3 = 2500, which is still at least n.
    int64_t nueva = (n + reserve_ + 1000) & ~static_cast<int64_t>(3);
    char* p = new (std::nothrow) char[static_cast<size_t>(nueva)];
    if (!p) {
        DString msg;
        msg << "Error in TFicheroITVdatos::ActuLenMax tr="
            << "1"
            << " siz= " << static_cast<long long>(nueva) << " nuevo= "
            << "0"
            << " tamany= " << static_cast<long long>(len_);
        throw msg;
    }
    if (buf_ && len_ > 0) std::memcpy(p, buf_, static_cast<size_t>(len_));
    delete[] buf_;
    buf_ = p;
    cap_ = nueva;
}

char* TFicheroITVdatos::Ptr(int64_t n) {
    // Empties the data, makes room for n bytes and returns the start, for a caller to fill
    // directly.
    Vacia();
    ActuLenMax(n);
    return buf_;
}

char* TFicheroITVdatos::PtrPos(int64_t n) {
    // Makes room for n bytes at the current position and returns a pointer there.
    ActuLenMax(pos_ + n);
    return buf_ + pos_;
}

void TFicheroITVdatos::Lee(TFicheroITVdatos& other, int64_t position, int64_t length) {
    // A start outside the other buffer copies nothing. A length that is negative or runs past its
    // end is cut to the rest of that buffer.
    if (position < 0 || position > other.len_) return;
    if (length < 0 || length > other.len_ - position) length = other.len_ - position;
    if (length > 0) PonTokenBin(other.buf_ + position, length);
}

bool TFicheroITVdatos::PonTokenBin(const void* data, int64_t length, TMonitorProc*, int64_t) {
    if (length <= 0) return true;
    ActuLenMax(pos_ + length);
    // A position past the end, as left by fgetc_dir, gets its gap filled with zeros before the
    // write.
    if (pos_ > len_) std::memset(buf_ + len_, 0, static_cast<size_t>(pos_ - len_));
    std::memcpy(buf_ + pos_, data, static_cast<size_t>(length));
    pos_ += length;
    if (pos_ > len_) len_ = pos_;
    return true;
}

bool TFicheroITVdatos::LeeTokenBin(void* buffer, int64_t length, TMonitorProc*, int64_t, int64_t* count) {
    if (count) *count = 0;
    if (length <= 0) return true;
    // Reading at or past the end zero-fills the buffer and fails. Otherwise a partial read
    // succeeds, and count holds the bytes read.
    if (pos_ >= len_) {
        std::memset(buffer, 0, static_cast<size_t>(length));
        return false;
    }
    int64_t n = std::min(length, len_ - pos_);
    std::memcpy(buffer, buf_ + pos_, static_cast<size_t>(n));
    pos_ += n;
    if (count) *count = n;
    return true;
}

char TFicheroITVdatos::fgetc_dir() {
    if (pos_ < len_) return buf_[pos_++];
    // The first read past the end moves the position one beyond the length and returns 0.
    if (pos_ == len_) pos_++;
    return 0;
}

bool TFicheroITVdatos::Posicionate64(int64_t position) {
    pushback_.Vacia();
    // A position outside 0 to the length is ignored, and the result is true in every case.
    if (position >= 0 && position <= len_) pos_ = position;
    return true;
}
