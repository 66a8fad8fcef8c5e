/*
 * Carries out the program's HTTP transfers: GETs into memory, into a file, or into a resumable
 * ".part" file; form POSTs; and multipart uploads whose body is streamed from a file. Every
 * request goes through a THttpTransfer prepared by Prepara, and a TReceptor judges the answer and
 * takes its bytes. In resumable mode the TReceptor checks the answered range and validator, caps
 * the body at the expected size, and feeds an MD5 context, so md5_ holds the digest of a completed
 * file. Default limits and the two progress formats are process-wide values guarded by one mutex,
 * and every step is logged through Url_Para_Log. TFileDownloader routes a TDownloadData record to
 * one of these transfers, and TInternetCheck asks the platform probe whether the Internet is
 * reachable.
 */
#include "transfer/InternetITV.h"

#include "files/FicheroITV.h"
#include "files/FitxUtils.h"
#include "foundation/Monitor.h"
#include "foundation/Registra.h"
#include "platform/HttpFile.h"
#include "platform/Reachability.h"
#include "protocol/ServerProtocol.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <nettle/md5.h>
#include <unistd.h>

// The one boundary used by every multipart form: it appears in the Content-Type header, in each
// part and in the closing tail.
const char* const TInternetITV::kBoundary = "MULTI-PARTS-FORM-DATA-BOUNDARY";

namespace {

// Guards g_limits and both progress formats, which any thread may read or set.
std::mutex g_mutex;
THttpLimits g_limits;
DString g_formato1; // "Txt.MgrComm.Transferred1"
DString g_formato2; // "Txt.MgrComm.Transferred2"

// Copies exactly Length() bytes, so the result does not depend on where a NUL might sit.
std::string ToStd(const CDString& s) {
    return std::string(s.c_str(), static_cast<size_t>(s.Length()));
}

DString FromStd(const std::string& s) {
    return DString(s.c_str());
}

// Any 2xx status counts as success; 206 is then checked separately by the callers.
bool EsExito(long status) {
    return status >= 200 && status <= 299;
}

// Gives, for example, "HTTP error 404". RD_New_Try looks for "404" in this text to decide that
// retrying is useless.
DString ErrorHttp(long status) {
    DString t;
    t << "HTTP error " << static_cast<int>(status);
    return t;
}

void Log(const CDString& text) {
    CustomRegistraComun(text);
}

// Fills the "%s" and "%d" of a catalogue text in order with the given texts. The catalogue is
// data, never a printf format: a wrong or missing placeholder cannot read beyond the arguments.
DString RellenaFormato(const CDString& formato, const std::vector<std::string>& args) {
    // Scans the format one character at a time. "%s" and "%d" take the next argument, "%%" gives
    // one '%', and any other character is copied as it is. For example, "%s of %s" with {"3","7"}
    // gives "3 of 7". A placeholder that has no argument left produces nothing. A '%' at the very
    // end is copied, because the character after it is the terminating NUL.
    std::string out;
    const char* f = formato.c_str();
    size_t next = 0;
    for (size_t i = 0; f[i]; ++i) {
        if (f[i] == '%' && (f[i + 1] == 's' || f[i + 1] == 'd')) {
            if (next < args.size()) out += args[next++];
            ++i;
        } else if (f[i] == '%' && f[i + 1] == '%') {
            out += '%';
            ++i;
        } else {
            out += f[i];
        }
    }
    return FromStd(out);
}

// Value and unit of a size for the progress texts: Kb up to 1 MiB, Mb up to 1 GiB, Gb up to 1 TiB.
void ValorUnidad(int64_t v, std::string& valor, std::string& unidad) {
    // Negative sizes are shown as 0. Each limit is inclusive: 1048576 bytes is still shown in Kb,
    // as "1024.00".
    if (v < 0) v = 0;
    double d = static_cast<double>(v);
    double div;
    if (v <= (1LL << 20)) {
        div = 1024.0;
        unidad = "Kb";
    } else if (v <= (1LL << 30)) {
        div = 1048576.0;
        unidad = "Mb";
    } else if (v <= (1LL << 40)) {
        div = 1073741824.0;
        unidad = "Gb";
    } else {
        div = 1099511627776.0;
        unidad = "Tb";
    }
    char buf[64];
    // Always two decimals. For example, 1536 bytes gives "1.50" with "Kb", and 3 GiB plus one byte
    // gives "3.00" with "Gb".
    snprintf(buf, sizeof buf, "%.2f", d / div);
    valor = buf;
}

void PreparaMonitor(TMonitorProc* monitor) {
    // Resets the monitor only when one is given and VersionFuncCancel() holds. A total of 10 or
    // less becomes 1 and the step count starts again at 0.
    if (!monitor || !monitor->VersionFuncCancel()) return;
    if (monitor->total.load() <= 10) monitor->total = 1;
    monitor->npasos = 0;
}

void PonPosicion(TMonitorProc* monitor, int64_t posicion, int64_t total) {
    if (!monitor) return;
    // An unknown or zero total (such as the -1 of an answer without a length) is stored as 1, so
    // total is never zero or negative.
    monitor->total = total > 0 ? total : 1;
    monitor->npasos = posicion;
}

// The bytes of an upload: the head of the form, the file, the tail; read in order.
class TCuerpoMultipart : public THttpBodySource {
public:
    // Holds the file by reference, so the TFicheroITV must stay open while the transfer reads.
    // file_size is fixed here, when the body is built.
    TCuerpoMultipart(std::string head, TFicheroITV& file, int64_t file_size, std::string tail)
        : head_(std::move(head)), tail_(std::move(tail)), file_(file), file_size_(file_size) {}
    // The length the upload declares. For example, a 100-byte head, a 5000-byte file and a 40-byte
    // tail give 5140.
    int64_t Size() const override {
        return static_cast<int64_t>(head_.size()) + file_size_ + static_cast<int64_t>(tail_.size());
    }
    long Read(char* buffer, size_t length) override {
        size_t done = 0;
        // Fills the buffer across the section borders in one call, so a single Read can end the
        // head, continue into the file, and start the tail. At the end of the body it returns 0.
        while (done < length && pos_ < Size()) {
            int64_t head = static_cast<int64_t>(head_.size());
            size_t room = length - done;
            if (pos_ < head) {
                size_t n = std::min(room, static_cast<size_t>(head - pos_));
                memcpy(buffer + done, head_.data() + pos_, n);
                done += n;
                pos_ += static_cast<int64_t>(n);
            } else if (pos_ < head + file_size_) {
                size_t n = static_cast<size_t>(
                    std::min<int64_t>(static_cast<int64_t>(room), head + file_size_ - pos_));
                int64_t got = 0;
                // Returns -1, not a short count, when the file gives fewer bytes than its size
                // measured at open. This ends the transfer instead of sending a body shorter than
                // the size it declared.
                if (!file_.LeeTokenBin(buffer + done, static_cast<int64_t>(n), nullptr, 0, &got) ||
                    got != static_cast<int64_t>(n))
                    return -1; // the file shrank or cannot be read: never send a short body
                done += n;
                pos_ += static_cast<int64_t>(n);
            } else {
                // The offset inside the tail. The loop condition keeps pos_ below Size(), so off
                // stays within tail_.
                int64_t off = pos_ - head - file_size_;
                size_t n = std::min(room, tail_.size() - static_cast<size_t>(off));
                memcpy(buffer + done, tail_.data() + off, n);
                done += n;
                pos_ += static_cast<int64_t>(n);
            }
        }
        return static_cast<long>(done);
    }
    bool Rewind() override {
        // Lets the transfer send the body again from the start; it succeeds only when the file can
        // be repositioned to byte 0.
        pos_ = 0;
        return file_.Posicionate64(0);
    }

private:
    std::string head_, tail_;
    TFicheroITV& file_;
    int64_t file_size_;
    int64_t pos_ = 0;
};

// A form field name or file name placed between quotes in a form part.
std::string CampoSeguro(const CDString& text) {
    // Escapes the quote, CR and LF characters as "%22", "%0D" and "%0A", so a name cannot close
    // the quoted value or begin a new header line in its part. For example, a"b becomes a%22b.
    std::string out;
    for (const char* p = text.c_str(); *p; ++p) {
        if (*p == '"')
            out += "%22";
        else if (*p == '\r')
            out += "%0D";
        else if (*p == '\n')
            out += "%0A";
        else
            out += *p;
    }
    return out;
}

// The validator of a ".part" (its side file): "ETag: <tag>" or "Last-Modified: <date>" of the answer
// that began it. Values are kept only when they are short printable ASCII, so a stored value can
// never smuggle another header into a request.
const size_t kMaxValidador = 512;

// Empty values, values longer than kMaxValidador, and any byte outside 0x20 to 0x7E (tabs and
// UTF-8 included) are rejected.
bool ValorImprimible(const std::string& v) {
    if (v.empty() || v.size() > kMaxValidador) return false;
    for (unsigned char c : v)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// The validator worth keeping of an answer: a strong entity tag, else the modification date; ""
// when it has neither (weak tags cannot be used with If-Range).
std::string ValidadorDe(const THttpResponse& r) {
    // A strong ETag is preferred. Tags beginning with "W/" are skipped, and the answer's
    // Last-Modified is used instead when it is printable.
    if (!r.etag.empty() && r.etag.compare(0, 2, "W/") != 0 && ValorImprimible(r.etag))
        return "ETag: " + r.etag;
    if (ValorImprimible(r.lastModified)) return "Last-Modified: " + r.lastModified;
    return std::string();
}

// The value of a stored validator ("ETag: x" -> "x"); "" when it is not one.
std::string ValorDeValidador(const std::string& validador) {
    // Tries both prefixes in turn. For example, "Last-Modified: Tue, 1 Jan" gives "Tue, 1 Jan",
    // while a text with neither prefix, or one whose value is not printable, gives "".
    for (const char* prefijo : {"ETag: ", "Last-Modified: "}) {
        size_t n = strlen(prefijo);
        if (validador.compare(0, n, prefijo) == 0 && ValorImprimible(validador.substr(n)))
            return validador.substr(n);
    }
    return std::string();
}

// Reads a side file: 1 with its validator, 0 when there is none, -1 when it is unreadable or holds
// no valid validator.
int LeeValidador(const std::string& nombre, std::string& validador) {
    validador.clear();
    // O_NOFOLLOW makes the open fail when the name is a symbolic link; only a missing file
    // (ENOENT) counts as "none".
    int fd = open(nombre.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    char buf[kMaxValidador + 64];
    ssize_t n;
    size_t got = 0;
    // Reads at most kMaxValidador + 64 bytes and retries on EINTR. A longer side file fills the
    // buffer and then fails the printable check below, so it gives -1.
    while (got < sizeof buf && (n = read(fd, buf + got, sizeof buf - got)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return -1;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    std::string texto(buf, got);
    // Only one final newline is dropped, which is the one EscribeValidador adds. Any other content
    // has to be exactly "ETag: x" or "Last-Modified: x".
    if (!texto.empty() && texto.back() == '\n') texto.pop_back();
    if (ValorDeValidador(texto).empty()) return -1;
    validador = texto;
    return 1;
}

// Feeds the first n bytes of the file at path to ctx; false when they cannot all be read.
bool HashPrefijo(const std::string& path, int64_t n, md5_ctx& ctx) {
    // Reads in 1 MiB chunks. If the file ends before n bytes, left stays above 0 and the call
    // gives false, so the caller does not trust the digest.
    if (n <= 0) return true;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<uint8_t> buf(1 << 20);
    int64_t left = n;
    while (left > 0) {
        const ssize_t got = read(fd, buf.data(), static_cast<size_t>(std::min<int64_t>(left, buf.size())));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        md5_update(&ctx, static_cast<size_t>(got), buf.data());
        left -= got;
    }
    close(fd);
    return left == 0;
}

// Writes a side file afresh (never through an entry planted at its name).
bool EscribeValidador(const std::string& nombre, const std::string& validador) {
    // The old entry is removed first. The open then uses O_EXCL and O_NOFOLLOW, so it fails
    // instead of writing through anything that appears at the name in between.
    unlink(nombre.c_str());
    int fd = open(nombre.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::string texto = validador + "\n";
    bool ok = write(fd, texto.data(), texto.size()) == static_cast<ssize_t>(texto.size());
    ok = close(fd) == 0 && ok;
    // A failed write or close removes the file, so a half-written validator never stays behind to
    // be read as valid.
    if (!ok) unlink(nombre.c_str());
    return ok;
}

// The text of a failure to write the local file `name`.
std::string ErrorGuardando(const std::string& name, const THttpFile& file) {
    return "Error saving local file " + name + " (" + file.ErrorText() + ")";
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The receiver of one request: the transfer's delegate.

struct TInternetITV::TReceptor : public THttpReceiver {
    // The pointers passed here are filled with the answer's suggested name and content type as
    // soon as an answer arrives. Either may be null.
    TReceptor(int modo_, TMonitorProc* monitor_, DString* nombre_sugerido_ = nullptr,
              DString* tipo_ = nullptr)
        : modo(modo_), monitor(monitor_), nombre_sugerido(nombre_sugerido_), tipo(tipo_) {}

    int modo = MODE_MEMORY;
    TMonitorProc* monitor = nullptr;
    // Must be set whenever fichero is null, because OnData then appends to it.
    std::string* memoria = nullptr;  // mode 0 and form answers
    THttpFile* fichero = nullptr;    // modes 1 and 2
    std::string nombre;              // the file written (for error texts)
    // With this set, the target is opened only after OnResponse accepts the answer, so an error
    // page never creates or truncates the local file.
    bool abrir_al_responder = false; // mode 1: the file is created when the answer arrives
    int64_t reanudar_desde = 0;      // mode 2: bytes already in the ".part"
    int64_t esperado = -1;           // mode 2: the caller's expected size
    std::string validador;           // mode 2: the ".part"'s validator ("" when none is known)
    std::string nombre_validador;    // mode 2: its side file, written when a fresh ".part" begins
    // Left null when the kept prefix could not be hashed; md5_ then stays empty for this download.
    md5_ctx* hash = nullptr;         // mode 2: the digest of the ".part", fed with every byte written
    int64_t hashed = 0;              // bytes fed to hash
    DString* nombre_sugerido = nullptr;
    DString* tipo = nullptr;

    // What OnResponse decided for a resumed request. SEGUIR writes the body. REINICIAR makes
    // Modo_Reanudable start the ".part" again. COMPLETO means a 416 confirmed that the ".part" is
    // already whole.
    enum EAccion { SEGUIR, REINICIAR, COMPLETO };
    EAccion accion = SEGUIR;
    std::string error;
    bool demasiado = false; // mode 2: the body went past the expected size (nothing past it is kept)
    bool abierto = false; // mode 1 created the file
    int64_t recibidos = 0;
    int64_t total = 0;

    bool OnResponse(const THttpResponse& r) override {
        if (nombre_sugerido) *nombre_sugerido = FromStd(r.suggestedName);
        if (tipo) *tipo = FromStd(r.contentType);
        // A memory answer that announces more than kMaxMemoryBody is refused at once. An unknown
        // length (-1) passes this check, and OnData then enforces the cap.
        if (modo == MODE_MEMORY) {
            if (r.contentLength > kMaxMemoryBody) {
                error = "Answer too large";
                return false;
            }
            recibidos = 0;
            total = r.contentLength;
            PonPosicion(monitor, 0, total);
            return true;
        }
        if (modo == MODE_RESUMABLE && reanudar_desde > 0) {
            if (r.status == 206) {
                long long desde = -1;
                // The 206 has to start exactly at the bytes already held. For example, with 400
                // bytes kept, "bytes 400-999/1000" is accepted and "bytes 0-999/1000" restarts the
                // ".part".
                if (sscanf(r.contentRange.c_str(), "bytes %lld-", &desde) != 1 || desde != reanudar_desde) {
                    accion = REINICIAR; // a range other than the one asked for
                    return false;
                }
                // A server that ignored If-Range but names another version of the file.
                std::string ahora = ValidadorDe(r);
                // Compares only the header names before ':'. When both are ETag, or both are
                // Last-Modified, and the values differ, the file changed on the server. When the
                // kinds differ, no verdict is possible and the body is kept.
                bool mismo_tipo = !ahora.empty() && !validador.empty() &&
                                  ahora.compare(0, ahora.find(':'), validador, 0, validador.find(':')) == 0;
                if (mismo_tipo && ahora != validador) {
                    accion = REINICIAR;
                    return false;
                }
            } else if (r.status == 416) {
                // "bytes */N": the ".part" is complete when it already holds the N bytes.
                long long n = -1;
                if (sscanf(r.contentRange.c_str(), "bytes */%lld", &n) == 1 && n == reanudar_desde &&
                    (esperado < 0 || esperado == n)) {
                    accion = COMPLETO;
                    return true;
                }
                accion = REINICIAR;
                return false;
            } else if (EsExito(r.status)) {
                accion = REINICIAR; // the whole body again: it must not be appended
                return false;
            } else {
                error = ToStd(ErrorHttp(r.status));
                return false;
            }
        } else if (!EsExito(r.status) || (r.status == 206 && r.contentRange.compare(0, 8, "bytes 0-") != 0)) {
            // A part of the file that was not asked for is as wrong as an error page.
            error = ToStd(ErrorHttp(r.status));
            return false;
        }
        // Refuses an announced body that is larger than the rest of the expected file. For
        // example, with 1000 expected and 400 kept, a Content-Length of 700 exceeds 600, and
        // Demasiado records at least 1100.
        if (modo == MODE_RESUMABLE && esperado > 0 && r.contentLength >= 0 &&
            r.contentLength > esperado - reanudar_desde) {
            // Announced larger than the rest of the expected file: not the file the list names.
            Demasiado(reanudar_desde + r.contentLength);
            return false;
        }
        if (abrir_al_responder) {
            if (!fichero->Open(nombre, true)) {
                error = ErrorGuardando(nombre, *fichero);
                return false;
            }
            abierto = true;
        }
        // The validator is written only when a ".part" starts from byte 0. A resumed part keeps
        // the side file it already has.
        if (modo == MODE_RESUMABLE && reanudar_desde == 0 && !nombre_validador.empty()) {
            // A fresh ".part" begins: keep what identifies this version of the file beside it, so
            // that a later resume asks for the rest of this version only (If-Range).
            std::string v = ValidadorDe(r);
            if (!v.empty() && !EscribeValidador(nombre_validador, v)) {
                DString t;
                t << "TInternetITV::DescargaHTTP_ITV() . cannot keep the validator . file="
                  << FromStd(nombre_validador);
                Log(t);
            }
        }
        // Progress counts from the bytes already held. For resumable downloads with a known size,
        // the expected size is the total; otherwise it is the kept bytes plus Content-Length, or
        // -1 when the length is unknown.
        recibidos = reanudar_desde;
        if (modo == MODE_RESUMABLE && esperado > 0)
            total = esperado;
        else
            total = r.contentLength >= 0 ? reanudar_desde + r.contentLength : -1;
        PonPosicion(monitor, recibidos, total);
        return true;
    }

    bool OnData(const char* data, size_t length) override {
        // After a COMPLETO decision, the 416's error body is accepted and thrown away.
        if (accion == COMPLETO) return true; // the body of a 416: never part of the file
        // Stops the transfer at the first chunk that would pass the expected size. For example,
        // with 1000 expected and 900 received, a 200-byte chunk fails and records at least 1100.
        if (modo == MODE_RESUMABLE && esperado > 0 &&
            static_cast<int64_t>(length) > esperado - recibidos) {
            // Reading stops at the expected size: a body larger than announced never fills the disk.
            Demasiado(recibidos + static_cast<int64_t>(length));
            return false;
        }
        // Memory mode, and any receptor without a file, such as the form answers of
        // Envia_Formulario, collects the body in memory up to kMaxMemoryBody in total.
        if (modo == MODE_MEMORY || !fichero) {
            if (static_cast<int64_t>(memoria->size() + length) > kMaxMemoryBody) {
                error = "Answer too large";
                return false;
            }
            memoria->append(data, length);
        } else if (!fichero->Write(data, length)) {
            error = ErrorGuardando(nombre, *fichero);
            return false;
        } else if (hash) {
            md5_update(hash, length, reinterpret_cast<const uint8_t*>(data));
            hashed += static_cast<int64_t>(length);
        }
        recibidos += static_cast<int64_t>(length);
        if (monitor) {
            monitor->Incre(static_cast<int64_t>(length));
            if (modo != MODE_MEMORY) monitor->texto = TInternetITV::Texto_Progreso(recibidos, total);
        }
        return true;
    }

    // Cancellation follows the monitor's stop; with no monitor, the result is whatever MonHayStop
    // gives for null.
    bool IsCancelled() override { return MonHayStop(monitor); }

    // Sets demasiado and fills error. Modo_Reanudable then discards the whole ".part", since the
    // answer was not the file the list describes.
    void Demasiado(int64_t al_menos) {
        demasiado = true;
        error = "The server sent more than the " + std::to_string(esperado) + " bytes expected of " +
                std::string(nombre_archivo) + " (at least " + std::to_string(al_menos) + ")";
    }
    std::string nombre_archivo; // mode 2: the target's name, for the error text
};

// ---------------------------------------------------------------------------------------------

TInternetITV::TInternetITV(const char*, const char*, void*) : limits_(Get_Default_Limits()) {}

// Takes effect for objects built afterwards, since each constructor copies the defaults under the
// lock.
void TInternetITV::Set_Default_Limits(const THttpLimits& limits) {
    std::lock_guard<std::mutex> hold(g_mutex);
    g_limits = limits;
}

THttpLimits TInternetITV::Get_Default_Limits() {
    std::lock_guard<std::mutex> hold(g_mutex);
    return g_limits;
}

void TInternetITV::Set_CAFile(const DString& pem_file) {
    Http_SetExtraCAFile(ToStd(pem_file));
}

void TInternetITV::Set_Progress_Formats(const DString& transferred1, const DString& transferred2) {
    std::lock_guard<std::mutex> hold(g_mutex);
    g_formato1 = transferred1;
    g_formato2 = transferred2;
}

// The formats are copied under the lock and filled outside it.
DString TInternetITV::Texto_Progreso(int64_t position, int64_t total) {
    DString f1, f2;
    {
        std::lock_guard<std::mutex> hold(g_mutex);
        f1 = g_formato1;
        f2 = g_formato2;
    }
    // With no total, the first format gets the whole kilobytes. For example, position 5000 gives
    // "4".
    if (total <= 0 && !f1.IsEmpty())
        return RellenaFormato(f1, {std::to_string(std::max<int64_t>(position, 0) / 1024)});
    // With a total, the second format gets the value and unit of the position, then of the total.
    // Without a usable format, Text_Proceso_Smart_Size is used, with a negative total passed as 0.
    if (total > 0 && !f2.IsEmpty()) {
        std::string v1, u1, v2, u2;
        ValorUnidad(position, v1, u1);
        ValorUnidad(total, v2, u2);
        return RellenaFormato(f2, {v1, u1, v2, u2});
    }
    return Text_Proceso_Smart_Size(position, total < 0 ? 0 : total);
}

// For example, "a.zip" gives "a.zip.part.validator", beside "a.zip.part".
DString TInternetITV::Nombre_Validador(const TStringNomFitx& target) {
    DString name = target;
    name += ".part.validator";
    return name;
}

bool TInternetITV::Borra_Parcial(const TStringNomFitx& target) {
    TStringNomFitx part = target;
    part += ".part";
    bool ok = true;
    // Both names are removed. A name that is already missing still counts as success; any other
    // unlink failure makes the result false.
    for (const std::string& name : {ToStd(part), ToStd(Nombre_Validador(target))})
        if (unlink(name.c_str()) != 0 && errno != ENOENT) ok = false;
    return ok;
}

DString TInternetITV::Url_Para_Log(const DString& url) {
    std::string u = ToStd(url);
    size_t cut = u.find_first_of("?#");
    if (cut != std::string::npos) u = u.substr(0, cut);
    size_t scheme = u.find("://");
    std::string prefix = scheme == std::string::npos ? std::string() : u.substr(0, scheme + 3);
    std::string host = THttpTransfer::HostOf(u);
    size_t path = u.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return FromStd(prefix + host + (path == std::string::npos ? std::string() : u.substr(path)));
}

void TInternetITV::Prepara(THttpTransfer& http, const DString& url, const DString* headers) const {
    DString encoded = url;
    // The URL is encoded with URLEncode before it is given to the transfer, so callers pass it
    // unencoded.
    encoded.URLEncode();
    http.SetUrl(ToStd(encoded));
    http.SetLimits(limits_);
    if (headers) {
        std::string all = ToStd(*headers);
        size_t pos = 0;
        // Splits the headers text on '\n' and trims one trailing '\r' from each line. Lines
        // without a ':' are skipped, so empty lines are dropped and can never be sent as headers.
        while (pos <= all.size()) {
            size_t end = all.find('\n', pos);
            std::string line = all.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find(':') != std::string::npos) http.AddHeader(line);
            if (end == std::string::npos) break;
            pos = end + 1;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// GET

bool TInternetITV::DescargaHTTP_ITV_Str(const DString& url, DString& text, TStringErr& err,
                                        TMonitorProc* monitor, DString* headers) {
    TStringNomFitx none;
    // Memory mode; the expected size of -1 disables the size checks.
    return DescargaHTTP_ITV(url, MODE_MEMORY, text, none, err, monitor, nullptr, nullptr, -1, headers);
}

bool TInternetITV::DescargaHTTP_ITV_File(const DString& url, const TStringNomFitx& target, TStringErr& err,
                                         TMonitorProc* monitor, DString* suggested_name,
                                         DString* content_type, bool resume, DString* response,
                                         int64_t expected_size, const DString* headers) {
    DString sink;
    DString& text = response ? *response : sink;
    int mode = resume ? MODE_RESUMABLE : MODE_FILE;
    bool ok = false;
    // At most four attempts. A retry happens only when the object's resume_ is on and RD_New_Try
    // allows it, and RD_New_Try refuses after two retries in a row.
    for (int attempt = 0; attempt < 4; ++attempt) {
        ok = DescargaHTTP_ITV(url, mode, text, target, err, monitor, suggested_name, content_type,
                              expected_size, headers);
        if (ok || !resume_) break;
        bool retry = false;
        RD_New_Try(err, retry, monitor);
        if (!retry) break;
    }
    return ok;
}

bool TInternetITV::RD_New_Try(TStringErr& err, bool& retry, TMonitorProc* monitor) {
    retry = false;
    // A 404, or a stopped run, ends the retries without touching the count.
    if (err.Contains("404") || MonHayStop(monitor)) return false;
    // After two retries, the count goes back to 0 for the next download and no more attempts are
    // made.
    if (retries_ >= 2) {
        retries_ = 0;
        return false;
    }
    DString t;
    t << "TInternetITV::RD_New_Try() . retry=" << (retries_ + 1) << " . error=" << UrlsForLog(err);
    Log(t);
    // The error is cleared so that the next attempt starts without the previous attempt's text.
    err.Vacia();
    ++retries_;
    retry = true;
    return true;
}

bool TInternetITV::DescargaHTTP_ITV(const DString& url, int mode, DString& text, const TStringNomFitx& target,
                                    TStringErr& err, TMonitorProc* monitor, DString* suggested_name,
                                    DString* content_type, int64_t expected_size, const DString* headers) {
    // Without resume_, a resumable request becomes a plain file download.
    if (mode == MODE_RESUMABLE && !resume_) mode = MODE_FILE;
    // Cleared before every transfer, so md5_ is filled only by a resumable download that completed
    // in this call.
    md5_.Vacia();
    // File modes first pass the target to Crea_Carpeta; if that fails, the call ends before any
    // request and records the failure.
    if (mode != MODE_MEMORY && !TFitxUtils::Crea_Carpeta(target, true, &err)) {
        last_failed_ = true;
        return false;
    }
    PreparaMonitor(monitor);
    {
        DString t;
        t << "TInternetITV::DescargaHTTP_ITV() . mode=" << mode << " . url=" << Url_Para_Log(url);
        if (mode != MODE_MEMORY) t << " . file=" << target;
        Log(t);
    }
    bool ok = false;
    if (mode == MODE_MEMORY)
        ok = Modo_Memoria(url, text, err, monitor, suggested_name, content_type, headers);
    else if (mode == MODE_FILE)
        ok = Modo_Fichero(url, target, err, monitor, suggested_name, content_type, headers);
    else
        ok = Modo_Reanudable(url, target, err, monitor, suggested_name, content_type, expected_size, headers);
    // last_failed_ records the outcome of every call that reaches a transfer.
    last_failed_ = !ok;
    if (!ok) {
        DString t;
        t << "TInternetITV::DescargaHTTP_ITV() . ok=0 . mode=" << mode << " . url=" << Url_Para_Log(url)
          << " . error=" << UrlsForLog(err);
        Log(t);
    }
    return ok;
}

bool TInternetITV::Modo_Memoria(const DString& url, DString& text, TStringErr& err, TMonitorProc* monitor,
                                DString* suggested_name, DString* content_type, const DString* headers) {
    THttpTransfer http;
    Prepara(http, url, headers);
    std::string body;
    TReceptor r(MODE_MEMORY, monitor, suggested_name, content_type);
    r.memoria = &body;
    THttpTransfer::EResult res = http.Perform(r);
    // Even after a good transfer, the call succeeds only when err is still empty, so any text
    // already in err makes it fail.
    if (res == THttpTransfer::Ok) {
        text = FromStd(body);
        return err.IsEmpty();
    }
    // The receptor's own reason, such as "Answer too large" or an HTTP error, is preferred over
    // the transfer's error text.
    err = FromStd(!r.error.empty() ? r.error : http.ErrorText());
    return false;
}

bool TInternetITV::Modo_Fichero(const DString& url, const TStringNomFitx& target, TStringErr& err,
                                TMonitorProc* monitor, DString* suggested_name, DString* content_type,
                                const DString* headers) {
    MonSetTexto(monitor, target.nom_fitx_ext());
    THttpTransfer http;
    Prepara(http, url, headers);
    THttpFile file;
    TReceptor r(MODE_FILE, monitor, suggested_name, content_type);
    r.fichero = &file;
    r.nombre = ToStd(target);
    r.abrir_al_responder = true;
    THttpTransfer::EResult res = http.Perform(r);
    // Only a file that was opened can be closed. A refused answer leaves abierto false, so closed
    // is false as well.
    bool closed = r.abierto && file.Close();
    if (res == THttpTransfer::Ok && closed && err.IsEmpty()) return true;
    if (res == THttpTransfer::Ok && r.abierto && !closed)
        err = FromStd(ErrorGuardando(r.nombre, file));
    else if (res != THttpTransfer::Ok)
        err = FromStd(!r.error.empty() ? r.error : http.ErrorText());
    // Deletes only a file this call created, so a refused answer leaves any existing target
    // untouched.
    if (r.abierto) // a plain download leaves nothing behind when it fails
        TFitxUtils::Delete_File(target);
    return false;
}

bool TInternetITV::Modo_Reanudable(const DString& url, const TStringNomFitx& target, TStringErr& err,
                                   TMonitorProc* monitor, DString* suggested_name, DString* content_type,
                                   int64_t expected_size, const DString* headers) {
    md5_.Vacia();
    // A finished file from earlier is removed first. The target then exists only after a download
    // in this call completes.
    if (TFitxUtils::Verifica_Existencia_Archivo(target) && !TFitxUtils::Delete_File(target, &err))
        return false;
    TStringNomFitx part = target;
    part += ".part";
    std::string partName = ToStd(part);
    std::string validatorName = ToStd(Nombre_Validador(target));
    MonSetTexto(monitor, target.nom_fitx_ext());

    bool empezar_de_cero = false;
    // Two passes. The second runs only when the server would not resume, and it opens the ".part"
    // with empezar_de_cero set.
    for (int pass = 0; pass < 2; ++pass) {
        THttpFile file;
        if (!file.Open(partName, empezar_de_cero)) {
            err = FromStd(ErrorGuardando(partName, file));
            return false;
        }
        int64_t P = file.Size();
        // A ".part" larger than the whole expected file cannot be a prefix of it, so it is
        // emptied.
        if (expected_size >= 0 && P > expected_size) {
            DString t;
            t << "TInternetITV::DescargaHTTP_ITV() . partial file larger than expected, started again . size="
              << static_cast<long long>(P) << " . expected=" << static_cast<long long>(expected_size);
            Log(t);
            if (!file.Truncate()) {
                err = FromStd(ErrorGuardando(partName, file));
                return false;
            }
            P = 0;
        }
        std::string validador;
        if (P > 0) {
            int leido = LeeValidador(validatorName, validador);
            // A side file that is unreadable, linked or malformed makes the kept bytes
            // untrustworthy, so the ".part" starts again from zero.
            if (leido < 0) {
                // Something else sits where the validator belongs: the ".part"'s origin is unknown.
                DString t;
                t << "TInternetITV::DescargaHTTP_ITV() . unreadable validator, partial file started again . "
                     "file="
                  << FromStd(validatorName);
                Log(t);
                if (!file.Truncate()) {
                    err = FromStd(ErrorGuardando(partName, file));
                    return false;
                }
                P = 0;
            }
            // leido == 0: a ".part" without a validator (its server gave none) resumes unchecked.
        }
        // An empty ".part" has no validator of its own, so any side file left there is removed
        // before the request.
        if (P == 0) unlink(validatorName.c_str()); // belongs to an earlier ".part"
        THttpTransfer http;
        Prepara(http, url, headers);
        http.SetResumeFrom(P);
        // If-Range asks the server for the rest only if the file still matches that validator;
        // otherwise the server sends the whole file, which OnResponse turns into a restart.
        if (P > 0 && !validador.empty()) http.AddHeader("If-Range: " + ValorDeValidador(validador));
        TReceptor r(MODE_RESUMABLE, monitor, suggested_name, content_type);
        r.fichero = &file;
        r.nombre = partName;
        r.reanudar_desde = P;
        r.esperado = expected_size;
        r.nombre_archivo = ToStd(target.nom_fitx_ext());
        r.validador = validador;
        r.nombre_validador = validatorName;
        // The digest grows with the file: the kept part once, then every byte as it arrives.
        md5_ctx ctx;
        // The digest covers the kept prefix first and then each written byte. For example, 400
        // bytes kept and 600 received give hashed equal to 1000.
        md5_init(&ctx);
        bool hash_ok = HashPrefijo(partName, P, ctx);
        if (hash_ok) r.hash = &ctx;
        r.hashed = P;
        THttpTransfer::EResult res = http.Perform(r);
        bool closed = file.Close();

        if (res == THttpTransfer::Cancelled) {
            // A cancelled download keeps its ".part" and validator, so a later call resumes where
            // this one stopped.
            err = FromStd(http.ErrorText()); // the ".part" stays for a later resume
            return false;
        }
        // A refused range, or a receptor decision to restart, retries once from zero. If the
        // second pass also fails to resume, the call ends with an error.
        bool reiniciar = res == THttpTransfer::RangeRefused ||
                         (res == THttpTransfer::Aborted && r.accion == TReceptor::REINICIAR);
        if (reiniciar) {
            DString t;
            t << "TInternetITV::DescargaHTTP_ITV() . the server did not resume at "
              << static_cast<long long>(P) << ": partial file started again . url=" << Url_Para_Log(url);
            Log(t);
            if (pass == 0) {
                empezar_de_cero = true;
                continue;
            }
            err = "The server did not resume the download of ";
            err << target.nom_fitx_ext();
            return false;
        }
        if (res != THttpTransfer::Ok) {
            err = FromStd(!r.error.empty() ? r.error : http.ErrorText());
            if (r.demasiado) {
                // The answer was not the announced file: none of its bytes may start the file.
                Log(DString("TInternetITV::DescargaHTTP_ITV() . body larger than expected, partial file "
                            "discarded . url=") +
                    Url_Para_Log(url));
                // Removes both the ".part" and its validator.
                Borra_Parcial(target);
            }
            return false;
        }
        if (!closed) {
            err = FromStd(ErrorGuardando(partName, file));
            return false;
        }
        int64_t size = THttpFile::SizeOf(partName);
        // Short of the expected size: the ".part" stays as it is, and the retry in
        // DescargaHTTP_ITV_File resumes from here.
        if (expected_size > 0 && size < expected_size) {
            // Never accepted as complete; the next attempt resumes from here.
            err = "Incomplete download of ";
            err << target.nom_fitx_ext() << ": " << static_cast<long long>(size) << " of "
                << static_cast<long long>(expected_size) << " bytes";
            return false;
        }
        // A stop that comes after the last byte still prevents the rename, so the target never
        // appears after a stop.
        if (MonHayStop(monitor)) {
            err = "Operation canceled";
            return false;
        }
        TStringErr_i moveErr;
        if (!TFitxUtils::Move_File(part, target, &moveErr)) {
            err = "Error renaming file from partial: ";
            err << part;
            return false;
        }
        // The finished file no longer needs a validator.
        unlink(validatorName.c_str());
        // The digest is kept only when every byte of the final file went through the context. A
        // failed prefix hash, or a size that differs, leaves md5_ empty.
        if (hash_ok && r.hashed == size) {
            uint8_t digest[MD5_DIGEST_SIZE];
            md5_digest(&ctx, MD5_DIGEST_SIZE, digest);
            md5_ = HexDigits(digest, MD5_DIGEST_SIZE, true).c_str();
        }
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// POST and upload

bool TInternetITV::Envia_Formulario(const DString& url, THttpTransfer& http, const char* funcion,
                                    DString& response, TStringErr& err, TMonitorProc* monitor) {
    std::string body;
    TReceptor r(MODE_MEMORY, monitor);
    r.memoria = &body;
    THttpTransfer::EResult res = http.Perform(r);
    bool ok = res == THttpTransfer::Ok;
    // last_status_ is the answer's status, or 0 when the transfer failed.
    last_status_ = ok ? http.Response().status : 0;
    if (ok)
        response = FromStd(body);
    else
        err = FromStd(!r.error.empty() ? r.error : http.ErrorText());
    DString t;
    t << funcion << " . ok=" << ok << " . url=" << Url_Para_Log(url);
    if (ok)
        t << " . status=" << static_cast<int>(http.Response().status);
    else
        t << " . error=" << UrlsForLog(err);
    Log(t);
    // Succeeds only when the transfer worked and err is still empty.
    return ok && err.IsEmpty();
}

bool TInternetITV::Post_HTTP_ITV_Str(const DString& url, const char* body, DString& response, TStringErr& err,
                                     TMonitorProc* monitor, const DString*) {
    THttpTransfer http;
    Prepara(http, url, nullptr);
    http.AddHeader("content-type: application/x-www-form-urlencoded");
    http.AddHeader("cache-control: no-cache");
    http.AddHeader("Expect:");
    // A null body is sent as an empty one.
    std::string text = body ? body : "";
    http.SetPostBody(text);
    PreparaMonitor(monitor);
    DString t;
    // The body carries credentials: only its size is logged.
    t << "TInternetITV::Post_HTTP_ITV_Str() . url=" << Url_Para_Log(url)
      << " . Header: content-type, cache-control . Body: " << static_cast<int>(text.size()) << " bytes";
    Log(t);
    return Envia_Formulario(url, http, "TInternetITV::Post_HTTP_ITV_Str()", response, err, monitor);
}

std::string TInternetITV::Multipart_Head(const DString& fields, const DString& file_field_name,
                                         const DString& file_name) {
    // The head starts with a CRLF, then one part for each field, then the file part's headers. The
    // file's bytes follow directly after it.
    const std::string B = kBoundary;
    std::string out = "\r\n";
    std::string all = ToStd(fields);
    size_t pos = 0;
    // Fields are split on '&' and each piece is trimmed of surrounding spaces. A piece without '='
    // becomes a field with an empty value. For example, "a=1& b" gives part "a" with value "1" and
    // part "b" with value "". An empty fields text gives no field parts.
    while (pos <= all.size() && !all.empty()) {
        size_t end = all.find('&', pos);
        DString piece = FromStd(all.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        piece.Saca_Espacios_AntesDespues();
        if (!piece.IsEmpty()) {
            std::string p = ToStd(piece);
            size_t eq = p.find('=');
            std::string name = eq == std::string::npos ? p : p.substr(0, eq);
            std::string value = eq == std::string::npos ? std::string() : p.substr(eq + 1);
            out += "--" + B + "\r\n";
            out += "Content-Disposition: form-data; name=\"" + CampoSeguro(FromStd(name)) + "\"\r\n\r\n";
            out += value + "\r\n";
        }
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    out += "--" + B + "\r\n";
    out += "Content-Disposition: form-data; name=\"" + CampoSeguro(file_field_name) + "\"; filename=\"" +
           CampoSeguro(file_name) + "\"\r\n";
    out += "Content-Type: application/octet-stream\r\n\r\n";
    return out;
}

std::string TInternetITV::Multipart_Tail() {
    // The CRLF ends the file's bytes, and the boundary followed by "--" closes the form.
    return std::string("\r\n--") + kBoundary + "--\r\n";
}

bool TInternetITV::Sube_Fichero_HTTP(const DString& url, const TStringNomFitx& file, const DString& fields,
                                     const DString& file_field_name, DString& response, TStringErr& err,
                                     TMonitorProc* monitor, DString*) {
    TFicheroITV f;
    // The file stays open during the whole transfer, because TCuerpoMultipart reads it while
    // sending.
    if (!f.Abre(file, 0x11, &err)) return false;
    int64_t size = f.FileSize64();
    // The part gives the file's name with its extension as filename, and the size is the one
    // measured just after opening.
    TCuerpoMultipart body(Multipart_Head(fields, file_field_name, file.nom_fitx_ext()), f, size,
                          Multipart_Tail());

    THttpTransfer http;
    Prepara(http, url, nullptr);
    DString ct;
    ct << "Content-Type: multipart/form-data; boundary=" << kBoundary;
    http.AddHeader(ToStd(ct));
    http.AddHeader("Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    http.AddHeader("Accept-Encoding: gzip,deflater");
    http.AddHeader("Accept-Charset: ISO-8859-1,utf-8;q=0.7,*;q=0.7");
    http.AddHeader("Expect:");
    http.SetDecodeContent(true); // the answer may come compressed, as the request allows
    http.SetPostSource(&body);
    PreparaMonitor(monitor);
    DString t;
    t << "TInternetITV::Sube_Fichero_HTTP() . url=" << Url_Para_Log(url) << " . file=" << file
      << " . size=" << static_cast<long long>(body.Size());
    Log(t);
    bool ok = Envia_Formulario(url, http, "TInternetITV::Sube_Fichero_HTTP()", response, err, monitor);
    // The file is closed only after the answer has been handled, whatever the outcome.
    f.CierraEx(false);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Record transfers

bool TFileDownloader::DownloadData(TDownloadData& data, TStringErr& err, TMonitorProc* monitor) {
    // The constructor does not use these two texts.
    TInternetITV net(data.unused_a.c_str(), data.unused_b.c_str());
    // Four routes: a download to a file (plain, not resumable, with no expected size), a download
    // to memory, a multipart upload when a local file is named, and otherwise a form POST of the
    // body.
    if (data.download) {
        if (!data.local_file.IsEmpty())
            return net.DescargaHTTP_ITV_File(data.url, data.local_file, err, monitor, &data.suggested_name,
                                             &data.content_type, false, &data.response, -1, nullptr);
        return net.DescargaHTTP_ITV_Str(data.url, data.response, err, monitor, nullptr);
    }
    if (!data.local_file.IsEmpty()) {
        bool ok = net.Sube_Fichero_HTTP(data.url, data.local_file, data.body, data.file_field_name,
                                        data.response, err, monitor, nullptr);
        // An upload that fails without a reason gets a general one, so the caller never sees a
        // failure with an empty error.
        if (!ok && err.IsEmpty()) err = "Error uploading the file.";
        return ok;
    }
    return net.Post_HTTP_ITV_Str(data.url, data.body.c_str(), data.response, err, monitor, nullptr);
}

bool FuncDownloadData(TDownloadData& data, TStringErr& err, TMonitorProc* monitor) {
    return TFileDownloader::DownloadData(data, err, monitor);
}

bool TFileDownloader::DeleteOriginalFile(const TStringNomFitx& name) {
    // True when the file is gone afterwards, including when it was never there.
    if (!TFitxUtils::Verifica_Existencia_Archivo(name)) return true;
    TStringErr_i e;
    TFitxUtils::Delete_File(name, &e);
    return !TFitxUtils::Verifica_Existencia_Archivo(name);
}

bool TFileDownloader::Download(TDownloadData& data, TStringErr&, TMonitorProc* monitor) {
    TStringErr_i err;
    // A download to a file goes first to the target name plus ".temp", so the target is replaced
    // only after a good download.
    bool to_file = data.download && !data.local_file.IsEmpty();
    TStringNomFitx target = data.local_file;
    TStringNomFitx temp = target;
    if (to_file) {
        temp += ".temp";
        data.local_file = temp;
    }
    bool ok = DownloadData(data, err, monitor);
    // A server answer beginning with "ERROR=" is a failure, and the rest of the answer is its
    // text. For example, "ERROR=Bad key" gives "Bad key".
    if (ok && data.response.StartsWith("ERROR=")) {
        ok = false;
        err = data.response.SubString(6);
    }
    if (to_file) {
        // The record gets its own target name back. The old target is deleted before the move, and
        // if that deletion or the move fails, the ".temp" is removed.
        data.local_file = target;
        if (!ok || !DeleteOriginalFile(target)) {
            if (ok) err = "Error deleting file: ";
            ok = false;
            DeleteOriginalFile(temp);
        } else {
            TStringErr_i moveErr;
            if (!TFitxUtils::Move_File(temp, target, &moveErr)) {
                err = "Error renaming downloaded file";
                ok = false; // the file is not where the caller will look for it
                DeleteOriginalFile(temp);
            }
        }
    }
    // Failures are logged with the URL shortened by Url_Para_Log.
    if (!ok) {
        DString t;
        t << "TFileDownloader::Download() . ok=0 . url=" << TInternetITV::Url_Para_Log(data.url)
          << " . error=" << UrlsForLog(err);
        Log(t);
    }
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Availability

bool TInternetOSAL::IsAvailable(TStringErr& err) {
    err << "IsInternetAvailable NOT IMPLEMENTED for this platform";
    return false;
}

bool TInternetOSALMac::IsAvailable(TStringErr& err) {
    return Apple_IsInternetAvailable(err);
}

TInternetOSAL* TInternetOSALBuilder::Build() {
    // Always returns a new Mac probe; the TInternetCheck that asked for it owns it.
    return new TInternetOSALMac();
}

TInternetCheck::TInternetCheck() : probe_(TInternetOSALBuilder::Build()) {}

// The check owns its probe and deletes it.
TInternetCheck::~TInternetCheck() {
    delete probe_;
}

bool TInternetCheck::IsAvailable(TStringErr& err) {
    TStringErr_i detail;
    // The probe's detail, if any, becomes the eNoInternet error text. When that leaves the error
    // empty, the catalogue's message for eNoInternet is used instead.
    if (probe_ && probe_->IsAvailable(detail)) return true;
    err.Set(TStringErr::eNoInternet, detail.c_str());
    if (err.IsEmpty()) err = TStringErr::typeErrorMessges[TStringErr::eNoInternet];
    return false;
}

bool IsInternetAvailable(TStringErr& err) {
    // Each call builds a fresh check with its own probe, so nothing is kept between calls.
    TInternetCheck check;
    return check.IsAvailable(err);
}
