// The phone or tablet reached over WiFi: the maker's app serves its folders over FTP. The element
// connects, checks that the server is the maker's app (SITE "CALL PRIV" and the "priv" folder),
// reads the identity and the folders of the device over FTP and offers them as "FTP1:" paths.
//
// Ownership: the element holds its connection (shared with the "FTP1:" registration and with open
// "FTP1:" files, which keep it alive until they are done) and its network object. Threads: as every
// storage element (see StorageElements.h); the connection itself may be used from any thread.
#pragma once

#include "devices/ITVSesionFTP.h"
#include "devices/StorageElements.h"

#include <memory>

class TInternetCheck;

// The port of the phone app's FTP server.
constexpr int kOrvaneFtpPort = 2121;

class TStorageElementOrvane_byIP : public TStorageElementOrvane_Pocket {
public:
    // Nothing is connected until InitDlg. The password is never logged.
    TStorageElementOrvane_byIP(TElementoGPS* parent, const CDString& ip, const CDString& password,
                               int port = kOrvaneFtpPort);
    // Unregisters and closes the connection (waiting for an operation in progress).
    ~TStorageElementOrvane_byIP() override;

    bool EsHardDrive() override { return false; } // a scan never removes it
    bool IsFile() override { return false; }
    bool isByFTP() override { return true; }
    // The connection is still up: an operation is in progress on it, or PWD succeeds.
    bool Verifica_Conexion() override;

    // Connects (a new connection and network object each time) and identifies the device; sets the
    // identity, the "FTP1:" folders and registers the connection for "FTP1:" names. False with the
    // failure text in err. The monitor gets the step texts (may be null).
    bool InitDlg(TStringErr& err, TMonitorProc* monitor);
    // Unregisters the connection (when it is the registered one) and closes it.
    void Disconnect();

    // A folder of the phone as "FTP1:" path: the text after "/Documents" (or "/Library") becomes
    // prefix + '/' + that text; path becomes empty when neither marker follows the start.
    static void TransformPath_iPhone(DString& path, const CDString& prefix);

    const DString& Ip() const { return ip_; }
    int Port() const { return port_; }
    std::shared_ptr<TITVSesionFTP> Session() const { return ftp_; }

private:
    DString ip_;
    DString password_;
    int port_;
    std::shared_ptr<TITVSesionFTP> ftp_;
    std::unique_ptr<TInternetCheck> net_;
};
