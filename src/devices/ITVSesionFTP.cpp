/*
 * Drives one FTP control connection to the device: the data-transfer loop, a per-operation lock
 * guard, and commands for folders, sizes, dates, deletion, listings and transfers. Each public
 * method first takes TIsProcessingM, so calls from several threads run one at a time; on exit the
 * guard records whether the connection is still open. Transfers go through FtpXfer_ITV, which
 * moves blocks between the data connection and a callback sink. TStopScope installs the stop
 * question only for the span of each transfer. Failures fill a TStringErr, with the kDisconnected
 * text once the connection has closed.
 */
#include "devices/ITVSesionFTP.h"

#include "files/FicheroITV.h"
#include "foundation/Monitor.h"
#include "foundation/Registra.h"
#include "transfer/InternetITV.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Size of each block moved per callback in both directions.
constexpr int kBlock = 8192;

// A null path becomes empty; with convert, backslashes become slashes, so "\DCIM\a.jpg" becomes
// "/DCIM/a.jpg".
std::string Converted(const char* path, bool convert) {
    std::string s = path ? path : "";
    if (convert)
        for (char& c : s)
            if (c == '\\') c = '/';
    return s;
}

// The stop question of the connection for the span of one transfer: the monitor's, or without
// one the run's own stop (Ctrl-C, SIGTERM), so that no wait on the phone outlasts the run.
class TStopScope {
public:
    TStopScope(TFtpClient& ftp, TMonitorProc* monitor) : ftp_(ftp) {
        if (monitor)
            ftp_.SetStop([monitor] { return monitor->HayStop() || RunStopRequested(); });
        else
            ftp_.SetStop([] { return RunStopRequested(); });
    }
    // Clearing the question at the end of the span means no later command consults this monitor.
    ~TStopScope() { ftp_.SetStop(nullptr); }

private:
    TFtpClient& ftp_;
};

} // namespace

const char* const TITVSesionFTP::kDisconnected = "Device disconnected. Reconnect it, please";

// ---------------------------------------------------------------------------------------------
// Transfers

bool FtpXfer_ITV(const TDataIOFtp& sink, const char* path, TFtpClient* conn, int kind, char type) {
    // File commands need a path, appended right after "RETR " or "STOR "; listing commands take an
    // optional path after a space.
    if (!conn || !sink.callback) return false;
    std::string cmd;
    switch (kind) {
    case kFtpFileRead:
        cmd = "RETR ";
        break;
    case kFtpFileWrite:
        cmd = "STOR ";
        break;
    case kFtpDir:
        cmd = "NLST";
        break;
    case kFtpDirVerbose:
        cmd = "LIST";
        break;
    default:
        return false;
    }
    std::string p = path ? path : "";
    if (kind == kFtpDir || kind == kFtpDirVerbose) {
        if (!p.empty()) cmd += " " + p;
    } else {
        if (p.empty()) return false;
        cmd += p;
    }
    if (!conn->BeginData(cmd, type)) return false;

    // One buffer per thread, reused across transfers.
    static thread_local char buffer[kBlock];
    bool result = true;
    bool pending = false; // stopped early: ABOR
    bool failed = false;
    if (kind == kFtpFileWrite) {
        for (;;) {
            int count = kBlock;
            // count is in/out: the callback gets room for kBlock bytes and returns how many it
            // filled. Zero or less ends the upload; more than kBlock is clamped.
            result = sink.callback(sink.object, buffer, &count);
            if (!result) {
                pending = true;
                break;
            }
            if (count <= 0) break;
            if (count > kBlock) count = kBlock;
            TFtpClient::EData e = conn->WriteData(buffer, size_t(count));
            if (e == TFtpClient::DataOk) continue;
            result = false;
            if (e == TFtpClient::DataStopped)
                pending = true;
            else
                failed = true;
            break;
        }
    } else {
        for (;;) {
            size_t got = 0;
            // DataEnd is the normal end of a download; each full block goes to the callback, and a
            // refusal stops the transfer as pending.
            TFtpClient::EData e = conn->ReadData(buffer, kBlock, &got);
            if (e == TFtpClient::DataEnd) break;
            if (e == TFtpClient::DataOk) {
                int count = int(got);
                result = sink.callback(sink.object, buffer, &count);
                if (!result) {
                    pending = true;
                    break;
                }
                continue;
            }
            result = false;
            if (e == TFtpClient::DataStopped)
                pending = true;
            else
                failed = true;
            break;
        }
    }
    // A stop (callback refusal or DataStopped) aborts the data transfer; an I/O failure still ends
    // it normally but returns false.
    if (pending) {
        conn->EndData(true);
        return false;
    }
    // Waits for the server's final reply; the transfer succeeds only when that reply confirms it.
    bool confirmed = conn->EndData(false);
    return result && !failed && confirmed;
}

bool FtpGet_ITV(const TDataIOFtp& sink, const char* path, char type, TFtpClient* conn, int64_t offset) {
    if (!conn || !TFtpClient::IsSafe(path ? path : "")) return false;
    // Servers refuse a restart point in ASCII mode: the type goes first.
    if (offset > 0 && (!conn->CommandOk(std::string("TYPE ") + type, '2') ||
                       !conn->CommandOk("REST " + std::to_string(offset), '3')))
        return false;
    // With offset 0 no TYPE or REST is sent.
    return FtpXfer_ITV(sink, path, conn, kFtpFileRead, type);
}

bool FtpPut_ITV(const TDataIOFtp& sink, const char* path, char type, TFtpClient* conn) {
    return FtpXfer_ITV(sink, path, conn, kFtpFileWrite, type);
}

bool FtpDir_ITV(const TDataIOFtp& sink, const char* path, TFtpClient* conn, bool longForm) {
    return FtpXfer_ITV(sink, path, conn, longForm ? kFtpDirVerbose : kFtpDir, kFtpAscii);
}

bool FtpAllowDiskSpace(int64_t kb, TFtpClient* conn) {
    if (!conn || kb < 0) return false;
    // The appended "000" scales the count by 1000: kb 5 sends "ALLO 5000". Success requires the
    // reply line to be exactly "200 OK".
    if (!conn->SendLine("ALLO " + std::to_string(kb) + "000")) return false;
    return conn->ReadReply() != 0 && conn->LastReply() == "200 OK";
}

// ---------------------------------------------------------------------------------------------
// Guard

TIsProcessingM::TIsProcessingM(TITVSesionFTP* s) : s_(s) {
    // Guards nest on one thread: TSistemaFitxFTP methods hold one while calling methods that take
    // their own, so lock_ is entered again by its holder. busy_ counts the depth.
    s_->lock_.Entra();
    ++s_->busy_;
}

TIsProcessingM::~TIsProcessingM() {
    // Refreshed on every exit so open_ follows the connection after each operation.
    s_->open_ = s_->ftp_.IsOpen();
    --s_->busy_;
    s_->lock_.Sale();
}

// ---------------------------------------------------------------------------------------------
// Connection

TITVSesionFTP::TITVSesionFTP() = default;

TITVSesionFTP::~TITVSesionFTP() {
    Close();
}

void TITVSesionFTP::SetLimits(const TFtpLimits& limits) {
    TIsProcessingM g(this);
    ftp_.SetLimits(limits);
}

// Fails if already connected. The network check comes before connecting; port 0 or less means 21,
// and an empty user logs in as "anonymous".
bool TITVSesionFTP::Init(TInternetCheck* net, const char* host, const char* user, const char* password,
                         TStringErr& err, bool /*flag*/, int port, TMonitorProc* monitor) {
    TIsProcessingM g(this);
    TStopScope stop(ftp_, monitor);
    if (ftp_.IsOpen()) {
        err = "TITVSesionFTP::Init FTPLIB already connected";
        return false;
    }
    if (net && !net->IsAvailable(err)) return false;
    if (!ftp_.Connect(host ? host : "", port > 0 ? port : 21)) {
        CustomRegistraComun(DString("TITVSesionFTP::Init . Connect . Error=") + ftp_.ErrorText().c_str());
        err = sConnectFailure.IsEmpty() ? "Unable to conect to the FTP server" : sConnectFailure.c_str();
        return false;
    }
    const char* u = user && *user ? user : "anonymous";
    if (!ftp_.Login(u, password ? password : "")) {
        std::string reply = ftp_.LastReply();
        const char* format = sLoginFailure.IsEmpty() ? "Login failure %s" : sLoginFailure.c_str();
        // Only the first "%s" of the format takes the reply; any other '%' stays as written.
        std::string text = format;
        // Example: "Login failure %s" with reply "530 Not logged in" gives "Login failure 530 Not
        // logged in".
        size_t at = text.find("%s");
        if (at != std::string::npos) text.replace(at, 2, reply);
        err = text.c_str();
        // Closed after a refused login so that Init can be called again.
        ftp_.Close();
        return false;
    }
    return true;
}

void TITVSesionFTP::Close() {
    TIsProcessingM g(this);
    ftp_.Quit();
}

bool TITVSesionFTP::IsConnected() {
    TIsProcessingM g(this);
    // Sending PWD catches a dropped connection the open flag has not seen yet; any 2xx reply
    // counts.
    return ftp_.IsOpen() && ftp_.Command("PWD") / 100 == 2;
}

bool TITVSesionFTP::ChangeDir(const char* path, TStringErr& err, bool convert) {
    TIsProcessingM g(this);
    if (!ftp_.IsOpen()) {
        Disconnected(err);
        return false;
    }
    std::string p = Converted(path, convert);
    if (p.empty()) p = "/";
    // CWD is tried at most twice while the connection stays open. An empty path means "/".
    // Afterwards a closed connection reports kDisconnected, otherwise the server's reply.
    for (int attempt = 0; attempt < 2 && ftp_.IsOpen(); ++attempt)
        if (ftp_.CommandOk("CWD " + p, '2')) return true;
    if (!ftp_.IsOpen()) {
        Disconnected(err);
        return false;
    }
    DString t("Error in FTP ChangeDir");
    t << " .Error=" << ftp_.LastReply().c_str();
    err = t;
    return false;
}

bool TITVSesionFTP::GetCurrentDir(DString& path, TStringErr& err) {
    TIsProcessingM g(this);
    // Only reply 257 is accepted.
    if (!ftp_.IsOpen() || ftp_.Command("PWD") != 257) {
        if (ftp_.IsOpen())
            err = "Error in FTP GetCurrentDir";
        else
            Disconnected(err);
        return false;
    }
    // 257 "<path>" comment; a doubled quote stands for one quote in the path.
    const std::string& r = ftp_.LastReply();
    // Example: the reply 257 "/a""b" gives /a"b. Backslashes inside become slashes.
    size_t q = r.find('"');
    if (q == std::string::npos) {
        err = "Error in FTP GetCurrentDir";
        return false;
    }
    std::string out;
    size_t i = q + 1;
    for (; i < r.size(); ++i) {
        if (r[i] == '"') {
            if (i + 1 < r.size() && r[i + 1] == '"') {
                out += '"';
                ++i;
                continue;
            }
            break;
        }
        out += r[i] == '\\' ? '/' : r[i];
    }
    // No closing quote before the end of the reply is an error.
    if (i >= r.size()) {
        err = "Error in FTP GetCurrentDir";
        return false;
    }
    path = out.c_str();
    return true;
}

bool TITVSesionFTP::CreateDir(const char* path, TStringErr& err, bool convert) {
    TIsProcessingM g(this);
    if (ftp_.IsOpen() && ftp_.CommandOk("MKD " + Converted(path, convert), '2')) return true;
    if (ftp_.IsOpen())
        err = "Error in FTP CreateDir";
    else
        Disconnected(err);
    return false;
}

// Lines end at CR or LF, and the empty line between CR and LF is skipped. The first ':' in columns
// 1..61 is taken as the time's, and the name starts four characters after it, past two minute
// digits and a space, as in "12:34 a.jpg". Without such a colon the name starts at column 62.
// Entries ".", "..", or names with '/', '\' or a null are dropped. Lines starting with 'd' get a
// '/' mark. Returns false once more than max_entries names would be added.
bool TITVSesionFTP::ParseListado(const char* text, int64_t length, VectorS<DString>& names,
                                 int64_t max_entries) {
    if (!text || length <= 0) return true;
    int64_t start = 0, added = 0;
    while (start < length) {
        int64_t end = start;
        while (end < length && text[end] != '\r' && text[end] != '\n')
            ++end;
        std::string line(text + start, size_t(end - start));
        start = end + 1;
        if (line.empty()) continue;
        size_t colon = line.find(':');
        size_t at = (colon != std::string::npos && colon >= 1 && colon <= 61) ? colon + 4 : 62;
        if (at >= line.size()) continue;
        std::string name = line.substr(at);
        if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
            name.find('\0') != std::string::npos)
            continue;
        if (line[0] == 'd') name = "/" + name;
        if (added >= max_entries) return false;
        names.Anyade(DString(name.c_str()));
        ++added;
    }
    return true;
}

bool TITVSesionFTP::ListaArchivos(VectorS<DString>& names, TStringErr& err) {
    TIsProcessingM g(this);
    // One byte over the limit tells a listing that is too long from one that just fits.
    TDataIOWriteDString listing(nullptr, kMaxListingBytes + 1);
    if (!ftp_.IsOpen()) {
        Disconnected(err);
        return false;
    }
    TStopScope stop(ftp_, nullptr);
    bool ok = FtpDir_ITV(listing.io, nullptr, &ftp_, true);
    // Only a failure that did not come from hitting the byte limit is an error here; a cut listing
    // goes on to be checked below.
    if (!ok && !listing.Cut()) {
        if (ftp_.IsOpen())
            err = "Error in TITVSesionFTP::ListaArchivos";
        else
            Disconnected(err);
        return false;
    }
    // A cut listing ends at its last whole line.
    int64_t length = listing.Length();
    // Example: limit 100 with the last line end at index 89 keeps 90 bytes, dropping the partial
    // line.
    if (listing.Cut()) {
        length = std::min<int64_t>(length, kMaxListingBytes);
        while (length > 0 && listing[int(length - 1)] != '\n' && listing[int(length - 1)] != '\r')
            --length;
    }
    // Names are kept in names, but the call still fails when the listing was cut or had too many
    // entries.
    bool whole = ParseListado(listing.c_str(), length, names) && !listing.Cut();
    if (!whole) {
        DString t(HEADER_ERROR);
        t << "TITVSesionFTP::ListaArchivos . listing cut . Bytes=" << static_cast<long long>(listing.Length())
          << " . Entries=" << names.Numero() << " . MaxBytes=" << static_cast<long long>(kMaxListingBytes)
          << " . MaxEntries=" << static_cast<long long>(kMaxListingEntries);
        CustomRegistraComun(t);
        err = "Error in TITVSesionFTP::ListaArchivos, listing too long";
        return false;
    }
    return true;
}

bool TITVSesionFTP::Allow_Disk_Space(int64_t kb) {
    TIsProcessingM g(this);
    return ftp_.IsOpen() && FtpAllowDiskSpace(kb, &ftp_);
}

bool TITVSesionFTP::DoFtpCommand(bool site, const char* command, DString& reply) {
    TIsProcessingM g(this);
    // Only SITE commands are sent; with site false nothing is sent. reply holds the server's line
    // even on failure.
    if (!site || !ftp_.IsOpen()) return false;
    bool ok = ftp_.CommandOk(std::string("SITE ") + (command ? command : ""), '2');
    reply = ftp_.LastReply().c_str();
    return ok;
}

int64_t TITVSesionFTP::GetFileSize(const char* name, bool convert) {
    TIsProcessingM g(this);
    std::string n = Converted(name, convert);
    // Binary type is set first so the size is in bytes.
    if (!TFtpClient::IsSafe(n) || !ftp_.IsOpen() || !ftp_.CommandOk("TYPE I", '2')) return -1;
    if (ftp_.Command("SIZE " + n) != 213) return -1;
    const std::string& r = ftp_.LastReply();
    // Example: "213 1234" gives 1234. Trailing characters after the digits, or no digits, give -1.
    size_t i = 4;
    while (i < r.size() && r[i] == ' ')
        ++i;
    if (i >= r.size()) return -1;
    int64_t v = 0;
    for (; i < r.size() && isdigit((unsigned char)r[i]); ++i) {
        // Keeps v * 10 + 9 within int64_t; a longer number gives -1.
        if (v > (INT64_MAX - 9) / 10) return -1;
        v = v * 10 + (r[i] - '0');
    }
    return i == r.size() ? v : -1;
}

bool TITVSesionFTP::GetFileDate(const char* name, DString& date, bool convert) {
    TIsProcessingM g(this);
    if (!ftp_.IsOpen() || ftp_.Command("MDTM " + Converted(name, convert)) / 100 != 2) return false;
    const std::string& r = ftp_.LastReply();
    // The value is everything after the code and space, at most 80 characters.
    std::string v = r.size() > 4 ? r.substr(4, 80) : std::string();
    date = v.c_str();
    return !v.empty();
}

bool TITVSesionFTP::Delete(const char* name) {
    TIsProcessingM g(this);
    // The name is sent as given, without backslash conversion.
    return ftp_.IsOpen() && ftp_.CommandOk(std::string("DELE ") + (name ? name : ""), '2');
}

bool TITVSesionFTP::DeleteDir(const char* name) {
    TIsProcessingM g(this);
    return ftp_.IsOpen() && ftp_.CommandOk(std::string("RMD ") + (name ? name : ""), '2');
}

// ---------------------------------------------------------------------------------------------
// File transfers

namespace {

// A download sink over a local file that remembers whether a local write failed, and that stops
// a transfer passing max bytes (none when negative).
class TWriteSink : public TDataIOFtpCpp {
public:
    // left_ counts down from max. A block that would pass it stops the transfer before any of it
    // is written: with max 10, blocks of 8 then 4 refuse the 4.
    TWriteSink(TFicheroITV& f, TMonitorProc* m, int64_t max) : TDataIOFtpCpp(m), f_(f), left_(max) {}
    bool FuncIOcp(char* buffer, int& count) override {
        if (!buffer || count <= 0) return true;
        if (left_ >= 0) {
            if (count > left_) {
                tooLong = true;
                return false;
            }
            left_ -= count;
        }
        if (!f_.PonTokenBin(buffer, count)) {
            writeFailed = true;
            return false;
        }
        return true;
    }
    bool writeFailed = false;
    bool tooLong = false;

private:
    TFicheroITV& f_;
    int64_t left_;
};

// A memory sink that stops the transfer once the block is full.
class TMemSink : public TDataIOFtpCpp {
public:
    // Copies what still fits and returns false once the block is full, which stops the transfer.
    // With capacity 101 and blocks of 64 and 64, the second copies 37, got is 101 and overflow is
    // set.
    TMemSink(char* p, int64_t capacity, TMonitorProc* m) : TDataIOFtpCpp(m), p_(p), left_(capacity) {}
    bool FuncIOcp(char* buffer, int& count) override {
        if (!buffer || count <= 0) return true;
        int64_t n = count < left_ ? count : left_;
        std::memcpy(p_, buffer, size_t(n));
        p_ += n;
        left_ -= n;
        got += n;
        if (n < count) overflow = true;
        return left_ > 0;
    }
    int64_t got = 0;
    bool overflow = false;
    bool Full() const { return left_ == 0; }

private:
    char* p_;
    int64_t left_;
};

} // namespace

bool TITVSesionFTP::Descarga_Archivo(const char* remote, const TStringNomFitx& local, TStringErr& err,
                                     TMonitorProc* monitor, int64_t max_bytes) {
    TIsProcessingM g(this);
    // Checked before anything is made locally.
    if (!ftp_.IsOpen()) {
        err = "Error downloading ftp file: ftp not login";
        return false;
    }
    // The download goes to a temporary that replaces the local file only when complete: with the
    // partial-download flag name + ".part", otherwise the file layer's committed temporary.
    TStringNomFitx part = local;
    part += ".part";
    TFicheroITV f;
    // Either way the local file is replaced only by a complete download. CierraEx(false) discards
    // the temporary and CierraEx(true) commits it.
    bool opened = bPartialDownload ? f.Abre(part, FITX_ESCRIBE | FITX_BINARIO)
                                   : f.Abre(local, FITX_ESCRIBE | FITX_BINARIO | FITX_TEMPORAL);
    if (!opened) {
        DString t("Error opening local file in download FTP function ");
        t << local;
        err = t;
        return false;
    }
    TWriteSink sink(f, monitor, max_bytes);
    bool ok;
    {
        TStopScope stop(ftp_, monitor);
        ok = FtpGet_ITV(sink.io, remote, kFtpImage, &ftp_, 0);
    }
    if (!ok) {
        f.CierraEx(false);
        if (bPartialDownload) ::unlink(part.c_str());
        if (sink.writeFailed) {
            err = "Error writing locale file in download FTP";
        } else if (sink.tooLong) {
            DString t("Error reading FTP, more than the file's size, file=");
            t << (remote ? remote : "");
            err = t;
            CustomRegistraComun(DString(HEADER_ERROR) + "TITVSesionFTP::Descarga_Archivo . " + t);
        } else if (!ftp_.IsOpen()) {
            Disconnected(err);
        } else {
            DString t("Error reading FTP, FtpGet_ITV, file=");
            t << (remote ? remote : "");
            err = t;
        }
        return false;
    }
    TStringErr closeErr;
    if (!f.CierraEx(true, &closeErr)) {
        if (bPartialDownload) ::unlink(part.c_str());
        err = "Error writing locale file in download FTP";
        return false;
    }
    // With the flag, the finished ".part" file is renamed over the local name.
    if (bPartialDownload && ::rename(part.c_str(), local.c_str()) != 0) {
        ::unlink(part.c_str());
        err = "Error writing locale file in download FTP";
        return false;
    }
    return true;
}

bool TITVSesionFTP::Descarga_Archivo_Mem(const char* remote, void* buffer, int64_t size, int64_t offset,
                                         TStringErr& err, TMonitorProc* monitor, int64_t* got) {
    TIsProcessingM g(this);
    if (got) *got = 0;
    DString text("Error in TITVSesionFTP::Descarga_Archivo_Mem ");
    text << (remote ? remote : "");
    if (!ftp_.IsOpen() || !buffer || size < 0) {
        if (ftp_.IsOpen())
            err = text;
        else
            Disconnected(err);
        return false;
    }
    TMemSink sink(static_cast<char*>(buffer), size, monitor);
    bool ok;
    {
        TStopScope stop(ftp_, monitor);
        // A size of 0 succeeds with no transfer at all.
        ok = size == 0 ? true : FtpGet_ITV(sink.io, remote, kFtpImage, &ftp_, offset);
    }
    if (got) *got = sink.got;
    // A full block ends the transfer early on purpose.
    bool stopped = monitor && monitor->HayStop();
    // Filling the block makes FtpGet_ITV fail on purpose. That still counts as success unless the
    // monitor asked to stop or the connection dropped.
    if (ok || (sink.Full() && !stopped && ftp_.IsOpen())) return true;
    if (ftp_.IsOpen())
        err = text;
    else
        Disconnected(err);
    return false;
}

bool TITVSesionFTP::Envia_Archivo(const TStringNomFitx& local, const char* remote, TStringErr& err,
                                  TMonitorProc* monitor) {
    TIsProcessingM g(this);
    if (!ftp_.IsOpen()) {
        Disconnected(err);
        return false;
    }
    struct stat st;
    // Only a regular file is sent.
    if (::stat(local.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        DString t("TITVSesionFTP::Envia_Archivo Error verifying source file ");
        t << local;
        err = t;
        return false;
    }
    TFicheroITV f;
    if (!f.Abre(local, FITX_LEE | FITX_BINARIO)) {
        DString t("Error opening local file in Send FTP function ");
        t << local;
        err = t;
        return false;
    }
    int64_t size = f.FileSize64();
    if (monitor) monitor->Start(size);
    TDataIOTFicheroITV source(f, true, size, monitor);
    bool ok;
    {
        TStopScope stop(ftp_, monitor);
        // Success also requires that the source has no bytes left to send.
        ok = FtpPut_ITV(source.io, remote, kFtpImage, &ftp_) && source.Queda() == 0;
    }
    f.CierraEx(false);
    if (ok) return true;
    // No partial file may stand under the final name.
    if (ftp_.IsOpen() && ftp_.DataStarted() && remote) ftp_.Command(std::string("DELE ") + remote);
    if (ftp_.IsOpen())
        err = "Error sending to the FTP server";
    else
        Disconnected(err);
    return false;
}
