/*
 * Maps "FTP1:" names onto the one registered device connection and gives the file layer two
 * things: a file system (existence, size, delete, folders, dates, transfers, listings) and an
 * open-file backend. A registry guarded by g_mutex holds the connection. SmellFTPPath_ITV hands
 * out a shared copy of it along with the rest of the name. Each operation then takes the
 * connection's TIsProcessingM guard, changes to the remote folder and acts on the bare file name.
 * An open file works on a local copy: Abre downloads into it unless the mode is a plain create,
 * reads and writes go to a TFicheroITV_stdio over it, and CierraCommit uploads it on a successful
 * write and then deletes it.
 */
#include "devices/FicheroITV_FTP.h"

#include "foundation/Temps.h"
#include "platform/StandardFolders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {

// Guards only the copy and swap of g_session; commands on the connection are serialized by the
// connection's own guard.
std::mutex g_mutex;
// Null while no device is connected, so every name lookup then yields no connection.
std::shared_ptr<TITVSesionFTP> g_session;

// sizeof kPrefix - 1 is its length without the terminating null, 5.
const char kPrefix[] = "FTP1:";

// Remote folder and file of a remote name; false without a '/'.
bool Split(const std::string& remote, std::string& folder, std::string& file) {
    // Examples: "/DCIM/a.jpg" gives folder "/DCIM" and file "a.jpg"; "/a.jpg" gives an empty
    // folder, which becomes "/"; "/DCIM/" gives an empty file name, which callers must reject
    // themselves.
    size_t slash = remote.rfind('/');
    if (slash == std::string::npos) return false;
    folder = remote.substr(0, slash);
    if (folder.empty()) folder = "/";
    file = remote.substr(slash + 1);
    return true;
}

// A new empty file of a random name in the private temporary folder, made exclusively.
std::string NewLocalCopy() {
    // Returns an empty path when there is no temporary folder or mkstemp fails; callers treat
    // empty as failure.
    std::string path = AppleGetTempFolder().c_str();
    if (path.empty()) return std::string();
    if (path.back() != '/') path += '/';
    path += "ftpXXXXXXXXXX";
    // mkstemp rewrites the trailing X's in place, hence the writable &path[0]. The descriptor is
    // closed at once because the copy is reopened by name later.
    int fd = ::mkstemp(&path[0]);
    if (fd < 0) return std::string();
    ::close(fd);
    return path;
}

// The connection of a name and the split remote name, under the caller's guard.
struct TRemote {
    std::shared_ptr<TITVSesionFTP> session;
    std::string remote, folder, file;
    bool split = false;
};

// session is null when the name lacks the prefix or no connection is registered; split is false
// when the remote part has no '/'. The strings mean something only with a session.
TRemote Remote(const TStringNomFitx& name) {
    TRemote r;
    TStringNomFitx rem;
    r.session = TFicheroITV_FTP::SmellFTPPath_ITV(name, rem);
    r.remote = rem.c_str();
    r.split = Split(r.remote, r.folder, r.file);
    return r;
}

// A listing of one remote folder for TIteradorFitx.
class TITVSesionFTP_B : public TListadoFitxITV {
public:
    // The folder is listed once, here. A failed folder change or listing leaves nombres_ empty, so
    // the iteration yields nothing.
    TITVSesionFTP_B(std::shared_ptr<TITVSesionFTP> s, const TStringNomFitx& pattern)
        : session_(std::move(s)) {
        std::string p = pattern.c_str();
        size_t slash = p.rfind('/');
        prefijo_ = slash != std::string::npos && slash > 0 ? p.substr(0, slash) : p;
        if (!session_) return;
        // session_ is non-null only when the pattern began with kPrefix, so stripping it here
        // needs no check. The pattern's last component is never sent and nothing is filtered: the
        // whole folder is listed.
        std::string remote = p.substr(sizeof kPrefix - 1);
        size_t rs = remote.rfind('/');
        std::string folder = rs == std::string::npos ? std::string() : remote.substr(0, rs);
        if (folder.empty()) folder = "/";
        TIsProcessingM g(session_.get());
        TStringErr_i err;
        if (session_->ChangeDir(folder.c_str(), err, true)) session_->ListaArchivos(nombres_, err);
    }
    // Entries come in listing order with size always 0, since the listing gives no sizes.
    bool Siguiente(TStringNomFitx& nombre, bool& carpeta, int64_t& size) override {
        if (pos_ >= nombres_.Numero()) {
            nombre = "";
            return false;
        }
        const DString& n = nombres_[pos_++];
        // ParseListado never adds an empty name and marks folders with a leading '/', which is
        // dropped from the returned name.
        carpeta = n[0] == '/';
        DString full(prefijo_.c_str());
        full << "/" << (carpeta ? n.c_str() + 1 : n.c_str());
        nombre = full;
        size = 0;
        return true;
    }

private:
    std::shared_ptr<TITVSesionFTP> session_;
    std::string prefijo_;
    VectorS<DString> nombres_;
    int pos_ = 0;
};

class TSistemaFitxFTP : public TSistemaFitxITV {
public:
    bool Smell(const TStringNomFitx& name, int) override { return EsNombreFTP(name); }
    TFicheroITV_Base* NuevoBackend(const TStringNomFitx&) override { return new TFicheroITV_FTP(); }
    // No temporary file is made beside these names; Abre also clears FITX_TEMPORAL.
    bool AdmiteTemporal() override { return false; }
    bool EsConectable() override { return true; }

    // Requires a live connection (IsConnected sends PWD) and a size of at least 1 byte, so a
    // zero-length file counts as absent.
    bool Verifica_Existencia_Archivo(const TStringNomFitx& name) override {
        TRemote r = Remote(name);
        if (!r.session || !r.split) return false;
        TIsProcessingM g(r.session.get());
        TStringErr_i err;
        return r.session->IsConnected() && r.session->ChangeDir(r.folder.c_str(), err, true) &&
               r.session->GetFileSize(r.file.c_str(), true) >= 1;
    }
    bool Verifica_Existencia_Carpeta(const TStringNomFitx& name) override {
        TRemote r = Remote(name);
        TStringErr_i err;
        // The change of folder leaves the connection's current directory at the tested path.
        return r.session && r.session->ChangeDir(r.remote.c_str(), err, true);
    }
    int64_t FileSize(const TStringNomFitx& name) override {
        TRemote r = Remote(name);
        // SIZE gets the full remote path, unsplit; -1 without a connection or when the server
        // refuses.
        return r.session ? r.session->GetFileSize(r.remote.c_str(), true) : -1;
    }
    bool Delete_File(const TStringNomFitx& name, TStringErr& err) override {
        TRemote r = Remote(name);
        // Without a connection err gets kDisconnected; a name without '/' fails with err
        // untouched.
        if (!r.session) return Disconnected(err);
        if (!r.split) return false;
        TIsProcessingM g(r.session.get());
        return r.session->ChangeDir(r.folder.c_str(), err, true) && r.session->Delete(r.file.c_str());
    }
    bool Crea_Carpeta(const TStringNomFitx& name, TStringErr& err) override {
        TRemote r = Remote(name);
        if (!r.session) return Disconnected(err);
        return r.session->CreateDir(r.remote.c_str(), err, true);
    }
    bool Remove_Directory(const TStringNomFitx& name) override {
        TRemote r = Remote(name);
        if (!r.session || !r.split) return false;
        TIsProcessingM g(r.session.get());
        TStringErr_i err;
        return r.session->ChangeDir(r.folder.c_str(), err, true) && r.session->DeleteDir(r.file.c_str());
    }
    bool Allow_Disk_Space(const TStringNomFitx& name, int64_t kb) override {
        TRemote r = Remote(name);
        return r.session && r.session->Allow_Disk_Space(kb);
    }
    bool Obten_Fecha(const TStringNomFitx& name, TTemps& fecha) override {
        TRemote r = Remote(name);
        if (!r.session || !r.split) return false;
        TIsProcessingM g(r.session.get());
        TStringErr_i err;
        DString d;
        if (!r.session->ChangeDir(r.folder.c_str(), err, true) ||
            !r.session->GetFileDate(r.file.c_str(), d, true) || d.Length() < 14)
            return false;
        // The first 14 characters of the MDTM value are cut by widths 4,2,2,2,2,2 into year,
        // month, day, hour, minute and second. Any non-digit among them fails; characters after
        // the 14th are ignored.
        int v[6];
        const int widths[6] = {4, 2, 2, 2, 2, 2};
        int at = 0;
        for (int i = 0; i < 6; ++i) {
            v[i] = 0;
            for (int k = 0; k < widths[i]; ++k, ++at) {
                char c = d[at];
                if (c < '0' || c > '9') return false;
                v[i] = v[i] * 10 + (c - '0');
            }
        }
        fecha = TTemps(v[0], v[1], v[2], v[3], v[4], float(v[5]));
        return true;
    }
    bool Envia_Archivo(const TStringNomFitx& local, const TStringNomFitx& name, TStringErr& err,
                       TMonitorProc* monitor) override {
        TRemote r = Remote(name);
        if (!r.session) return Disconnected(err);
        if (!r.split) return false;
        TIsProcessingM g(r.session.get());
        return r.session->ChangeDir(r.folder.c_str(), err, true) &&
               r.session->Envia_Archivo(local, r.file.c_str(), err, monitor);
    }
    bool Descarga_Archivo(const TStringNomFitx& name, const TStringNomFitx& local, TStringErr& err,
                          TMonitorProc* monitor) override {
        TRemote r = Remote(name);
        if (!r.session) return Disconnected(err);
        if (!r.split) return false;
        TIsProcessingM g(r.session.get());
        return r.session->ChangeDir(r.folder.c_str(), err, true) &&
               r.session->Descarga_Archivo(r.file.c_str(), local, err, monitor);
    }
    TListadoFitxITV* NuevoListado(const TStringNomFitx& pattern) override {
        TStringNomFitx remote;
        // Built even without a connection, in which case it lists nothing; the caller receives a
        // new object.
        return new TITVSesionFTP_B(TFicheroITV_FTP::SmellFTPPath_ITV(pattern, remote), pattern);
    }

private:
    static bool Disconnected(TStringErr& err) {
        err = TITVSesionFTP::kDisconnected;
        return false;
    }
};

} // namespace

// Case-sensitive; a name shorter than the prefix stops at its null and fails.
bool EsNombreFTP(const CDString& name) {
    return std::strncmp(name.c_str(), kPrefix, sizeof kPrefix - 1) == 0;
}

bool TFicheroITV_FTP::Push_ITVSesionFTP(std::shared_ptr<TITVSesionFTP> session) {
    std::lock_guard<std::mutex> l(g_mutex);
    // Only the registry's reference is dropped; open files and listings keep the old connection
    // alive.
    g_session = std::move(session);
    return true;
}

void TFicheroITV_FTP::Cancel_ITVSesionFTP(TITVSesionFTP* session) {
    std::shared_ptr<TITVSesionFTP> old;
    {
        std::lock_guard<std::mutex> l(g_mutex);
        // A connection that was replaced meanwhile must not unregister its successor.
        if (session && g_session.get() != session) return;
        // The registry is emptied while the lock is held.
        old.swap(g_session);
    }
    // `old` may be the last owner: it is released outside the registry's lock.
}

std::shared_ptr<TITVSesionFTP> TFicheroITV_FTP::SmellFTPPath_ITV(const TStringNomFitx& name,
                                                                 TStringNomFitx& remote) {
    if (!EsNombreFTP(name)) return nullptr;
    std::lock_guard<std::mutex> l(g_mutex);
    if (!g_session) return nullptr;
    // remote is set only when a connection is returned, e.g. "FTP1:/a/b" gives "/a/b".
    remote = name.c_str() + (sizeof kPrefix - 1);
    return g_session;
}

// Example with max_bytes 100. An announced size of 150 gives true with too_long set and empty
// data. A size of 80, or -1 when SIZE is refused, downloads at most 101 bytes. If 101 arrive,
// too_long is set and data is cut to 100.
bool TFicheroITV_FTP::LeeInicio(const TStringNomFitx& name, int64_t max_bytes, std::string& data,
                                bool& too_long, TStringErr& err) {
    data.clear();
    too_long = false;
    // A negative limit becomes 0, so only an empty file fits.
    if (max_bytes < 0) max_bytes = 0;
    TRemote r = Remote(name);
    if (!r.session) {
        err = TITVSesionFTP::kDisconnected;
        return false;
    }
    if (!r.split || r.file.empty()) {
        err = "Error, TFicheroITV_FTP::Abre, err2";
        return false;
    }
    TIsProcessingM g(r.session.get());
    if (!r.session->ChangeDir(r.folder.c_str(), err, true)) return false;
    // A size announced above the limit is refused without a transfer.
    int64_t announced = r.session->GetFileSize(r.file.c_str(), true);
    if (announced > max_bytes) {
        too_long = true;
        return true;
    }
    // One byte over the limit is what tells "exactly fits" apart from "too long".
    std::string buffer(size_t(max_bytes) + 1, '\0');
    int64_t got = 0;
    // Returns true also when the buffer filled and the transfer was stopped early.
    if (!r.session->Descarga_Archivo_Mem(r.file.c_str(), &buffer[0], max_bytes + 1, 0, err, nullptr, &got))
        return false;
    buffer.resize(size_t(got));
    too_long = got > max_bytes;
    if (too_long) buffer.resize(size_t(max_bytes));
    data.swap(buffer);
    return true;
}

void Registra_Sistema_FTP() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Created once and never deleted, since the file layer keeps using it.
        static TSistemaFitxFTP* sistema = new TSistemaFitxFTP(); // registered for the whole process
        TFicheroITV::RegistraSistema(sistema);
    });
}

// ---------------------------------------------------------------------------------------------

TFicheroITV_FTP::~TFicheroITV_FTP() {
    // Closed without committing, so a file never closed explicitly is not uploaded.
    if (local_) CierraCommit(false, nullptr);
    // Empty after a close or a failed Abre, so the copy is removed only once.
    if (!copy_.empty()) ::unlink(copy_.c_str());
}

bool TFicheroITV_FTP::Abre(const TStringNomFitx& name, int& mode, TStringErr* err, TMonitorProc* monitor) {
    TStringErr_i local;
    TStringErr& e = err ? *err : local;
    TStringNomFitx rem;
    session_ = SmellFTPPath_ITV(name, rem);
    if (!session_) {
        e = "Error, TFicheroITV_FTP::Abre, err1";
        return false;
    }
    if (!Split(rem.c_str(), folder_, file_) || file_.empty()) {
        e = "Error, TFicheroITV_FTP::Abre, err2";
        return false;
    }
    // mode is the caller's variable, so the caller also sees the cleared flag.
    mode &= ~FITX_TEMPORAL; // never a local ".$$$" beside a device file
    mode_ = mode;
    monitor_ = monitor;
    // The file is uploaded at close only when opened for create, append or update.
    writes_ = (mode & (FITX_ESCRIBE | FITX_ANYADE | FITX_UPDATE)) != 0;
    failed_ = false;

    TIsProcessingM g(session_.get());
    // The folder is checked before the local copy is made, so a missing folder leaves nothing
    // locally.
    if (!session_->ChangeDir(folder_.c_str(), e, true)) return false;
    copy_ = NewLocalCopy();
    if (copy_.empty()) {
        e = "Error, TFicheroITV_FTP::Abre, local copy";
        return false;
    }
    // Anything but a plain create starts from the device's file: reading needs it, and appending
    // or updating must keep its content. A missing file is an error only for reading and updating.
    // A device that sends more than the size it announced is cut there: the copy never grows past
    // what the device said it holds.
    if (!(mode & FITX_ESCRIBE)) {
        // -1 means the size is unknown and the file missing. Passed as the download limit, -1
        // means no limit. Plain create skips this; append to a missing file starts from the empty
        // copy; read or update of a missing file fails in the download.
        int64_t size = session_->GetFileSize(file_.c_str(), true);
        bool exists = size >= 0;
        if (exists || !(mode & FITX_ANYADE)) {
            if (!session_->Descarga_Archivo(file_.c_str(), copy_.c_str(), e, monitor, size)) {
                ::unlink(copy_.c_str());
                copy_.clear();
                return false;
            }
        }
    }
    local_.reset(new TFicheroITV_stdio());
    int m = mode;
    // The copy is opened with the adjusted mode, so the stdio backend applies read, write or
    // append rules. m is a separate variable because Abre may change it.
    if (!local_->Abre(copy_.c_str(), m, err, nullptr)) {
        local_.reset();
        ::unlink(copy_.c_str());
        copy_.clear();
        return false;
    }
    return true;
}

bool TFicheroITV_FTP::CierraCommit(bool commit, TStringErr* err) {
    if (!local_) return true;
    TStringErr_i localErr;
    TStringErr& e = err ? *err : localErr;
    // The local close comes first so every buffered byte is in the copy before any upload.
    bool ok = local_->Cierra(&e);
    local_.reset();
    // A failed write or flush (failed_) or a failed local close keeps the device's file unchanged.
    if (writes_ && commit && ok && !failed_) {
        TIsProcessingM g(session_.get());
        TStringErr sendErr;
        if (!session_->ChangeDir(folder_.c_str(), sendErr, true) ||
            !session_->Envia_Archivo(copy_.c_str(), file_.c_str(), sendErr, monitor_)) {
            e = sendErr;
            sendErr.Reported();
            ok = false;
        }
    }
    ::unlink(copy_.c_str());
    copy_.clear();
    return ok;
}

bool TFicheroITV_FTP::LeeBytes(void* buffer, int64_t length, int64_t& count) {
    // Reset first, so a closed file reports zero bytes read.
    count = 0;
    return local_ && local_->LeeBytes(buffer, length, count);
}

bool TFicheroITV_FTP::GuardaBytes(const void* data, int64_t length) {
    bool ok = local_ && local_->GuardaBytes(data, length);
    // Remembered so that the closing upload is skipped.
    if (!ok) failed_ = true;
    return ok;
}

bool TFicheroITV_FTP::Posicionate64(int64_t position) {
    return local_ && local_->Posicionate64(position);
}
bool TFicheroITV_FTP::eof() {
    // A closed file reads as at its end.
    return !local_ || local_->eof();
}
int64_t TFicheroITV_FTP::PosActual64() {
    return local_ ? local_->PosActual64() : 0;
}
int64_t TFicheroITV_FTP::FileSize64() {
    return local_ ? local_->FileSize64() : 0;
}
bool TFicheroITV_FTP::Flush() {
    bool ok = local_ && local_->Flush();
    if (!ok) failed_ = true;
    return ok;
}
bool TFicheroITV_FTP::SetEndOfFile() {
    return local_ && local_->SetEndOfFile();
}
