// The FTP connection to the phone app over WiFi, and the transfer functions every "FTP1:" file
// operation goes through.
//
// One TITVSesionFTP serves all "FTP1:" traffic of the process. Every operation runs entirely inside
// a TIsProcessingM guard (the connection's lock plus the busy count), so threads never interleave
// commands; a silent device cannot hold the lock past the connection's limits (TFtpLimits): the
// operation fails with "Device disconnected. Reconnect it, please" and the connection is closed.
// Operations answer false (or -1) with a text in the error given; they never throw.
#pragma once

#include "files/FicheroITV_DataIO.h"
#include "foundation/DString.h"
#include "foundation/NomFitx.h"
#include "foundation/StringErr.h"
#include "foundation/Threads.h"
#include "foundation/Vectors.h"
#include "platform/FtpClient.h"

#include <atomic>
#include <cstdint>

class TInternetCheck;
class TMonitorProc;

// Transfer kinds of FtpXfer_ITV.
enum : int { kFtpDir = 1, kFtpDirVerbose = 2, kFtpFileRead = 3, kFtpFileWrite = 4 };
enum : int { kFtpAscii = 'A', kFtpImage = 'I' };

// Opens the data connection for path (RETR, STOR, NLST or LIST) in type ('I' or 'A') and moves the
// data through the sink in 8192-byte blocks: reading hands every block to the sink until the end or
// until the sink answers false; writing asks the sink for blocks until it gives 0 bytes or fails.
// A transfer stopped early (by the sink or the connection's stop question) sends ABOR and reads the
// replies up to the final one. True only when the transfer ran to its end and the server confirmed
// it (2xx) and the last callback answered true.
bool FtpXfer_ITV(const TDataIOFtp& sink, const char* path, TFtpClient* conn, int kind, char type);
// Reading transfer; with offset above 0 "REST offset" goes first and must be answered 3xx.
bool FtpGet_ITV(const TDataIOFtp& sink, const char* path, char type, TFtpClient* conn, int64_t offset = 0);
bool FtpPut_ITV(const TDataIOFtp& sink, const char* path, char type, TFtpClient* conn);
// LIST (long form) or NLST of path (none: the current folder), in type 'A'.
bool FtpDir_ITV(const TDataIOFtp& sink, const char* path, TFtpClient* conn, bool longForm);
// "ALLO <kb>000": true only when the reply is exactly "200 OK".
bool FtpAllowDiskSpace(int64_t kb, TFtpClient* conn);

class TITVSesionFTP {
public:
    TITVSesionFTP();
    // Closes the connection (waiting for an operation in progress).
    ~TITVSesionFTP();
    TITVSesionFTP(const TITVSesionFTP&) = delete;
    TITVSesionFTP& operator=(const TITVSesionFTP&) = delete;

    // Texts that replace the standard failure texts when not empty: a format with one "%s" (the
    // server's reply) for a refused login, and a plain text for a failed connect.
    DString sLoginFailure;
    DString sConnectFailure;
    // Downloads go to local name + ".part", moved to the final name when complete.
    bool bPartialDownload = false;

    // Limits of every later socket wait (tests shorten them).
    void SetLimits(const TFtpLimits& limits);

    // Connects to host (":" + port when above 0) and logs in ("anonymous" without a user). With a
    // network object its availability check must pass first. `flag` is accepted for callers and
    // not used. A stop request on the monitor (may be null) cuts connecting and the greeting.
    bool Init(TInternetCheck* net, const char* host, const char* user, const char* password, TStringErr& err,
              bool flag = false, int port = 0, TMonitorProc* monitor = nullptr);
    // QUIT when connected, then closes; waits for an operation in progress to end.
    void Close();
    // A connection is held (no exchange; never waits for an operation in progress).
    bool ExistsConnection() const { return open_.load(); }
    // PWD succeeds.
    bool IsConnected();
    bool ChangeDir(const char* path, TStringErr& err, bool convert = true);
    bool GetCurrentDir(DString& path, TStringErr& err);
    bool CreateDir(const char* path, TStringErr& err, bool convert = true);
    // The entries of the current folder (folders with a leading '/'). A listing longer than
    // kMaxListingBytes or kMaxListingEntries is cut there (logged): names gets the entries read and
    // the result is false with err "Error in TITVSesionFTP::ListaArchivos, listing too long".
    bool ListaArchivos(VectorS<DString>& names, TStringErr& err);
    enum : int64_t { kMaxListingBytes = 16 * 1024 * 1024, kMaxListingEntries = 100000 };
    // Whether the device has room for kb KB (false when not connected).
    bool Allow_Disk_Space(int64_t kb);
    // With site: "SITE command", true on a 2xx reply (reply gets its last line). Without site
    // nothing is sent and the result is false.
    bool DoFtpCommand(bool site, const char* command, DString& reply);
    // SIZE in type 'I'; -1 on failure.
    int64_t GetFileSize(const char* name, bool convert = true);
    // The MDTM answer (up to 80 characters, "YYYYMMDDhhmmss").
    bool GetFileDate(const char* name, DString& date, bool convert = true);
    // Downloads remote into local. The local file is replaced only by a complete copy; a failed or
    // stopped download leaves the earlier file as it was and no partial file. With max_bytes >= 0
    // (the size the device announced) a device that sends more is cut with ABOR and the download
    // fails ("Error reading FTP, more than the file's size, file=" + remote).
    bool Descarga_Archivo(const char* remote, const TStringNomFitx& local, TStringErr& err,
                          TMonitorProc* monitor = nullptr, int64_t max_bytes = -1);
    // Up to size bytes of remote from offset into buffer; true when the buffer filled or the file
    // ended; *got (optional) receives the count.
    bool Descarga_Archivo_Mem(const char* remote, void* buffer, int64_t size, int64_t offset, TStringErr& err,
                              TMonitorProc* monitor = nullptr, int64_t* got = nullptr);
    // Uploads local as remote; the monitor is started with the file size. A failed or stopped
    // upload deletes the partial remote file while the device still answers.
    bool Envia_Archivo(const TStringNomFitx& local, const char* remote, TStringErr& err,
                       TMonitorProc* monitor = nullptr);
    bool Delete(const char* name);
    bool DeleteDir(const char* name);

    // Operations inside the guard at this moment.
    int BusyCount() const { return busy_.load(); }

    // The names of a LIST answer: the name starts four characters after the first ':' when that ':'
    // is at index 1..61 (a time of day), else at index 62; a line starting with 'd' gives "/" + name.
    // Lines too short for a name and names that are empty, ".", ".." or hold '/' or '\' are skipped.
    // At most max_entries names are added; false when more were there.
    static bool ParseListado(const char* text, int64_t length, VectorS<DString>& names,
                             int64_t max_entries = kMaxListingEntries);

    static const char* const kDisconnected; // "Device disconnected. Reconnect it, please"

private:
    friend class TIsProcessingM;
    void Disconnected(TStringErr& err) const { err = kDisconnected; }

    TCriticalSectionITV lock_;
    std::atomic<int> busy_{0};
    std::atomic<bool> open_{false};
    TFtpClient ftp_; // used only inside the guard
};

// Scope guard of one connection operation: enters the connection's lock and counts the operation
// as busy until destroyed.
class TIsProcessingM {
public:
    explicit TIsProcessingM(TITVSesionFTP* s);
    ~TIsProcessingM();
    TIsProcessingM(const TIsProcessingM&) = delete;
    TIsProcessingM& operator=(const TIsProcessingM&) = delete;

private:
    TITVSesionFTP* s_;
};
