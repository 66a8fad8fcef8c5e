// "FTP1:" names: files on the WiFi device, reached through the one registered TITVSesionFTP.
//
// Registra_Sistema_FTP (start-up) claims every name that begins with "FTP1:" for the file layer,
// whether or not a device is connected: without one every operation fails with the connection's
// texts and nothing ever reaches the local disk. The device element registers its connection with
// Push_ITVSesionFTP and removes it with Cancel_ITVSesionFTP; open files and listings hold the
// connection they started with (shared ownership), so it lives until the last one is done.
#pragma once

#include "devices/ITVSesionFTP.h"
#include "files/FicheroITV.h"

#include <memory>
#include <string>

// An open "FTP1:" file: a private local copy in the temporary folder. Reading opens download the
// device's file into it first; writing opens (create, append or update) upload the copy to the
// device on a committing close only, when every write succeeded. The copy is deleted at close.
class TFicheroITV_FTP : public TFicheroITV_Base {
public:
    TFicheroITV_FTP() = default;
    ~TFicheroITV_FTP() override;

    bool Abre(const TStringNomFitx& name, int& mode, TStringErr* err, TMonitorProc* monitor) override;
    bool Cierra(TStringErr* err) override { return CierraCommit(true, err); }
    bool CierraCommit(bool commit, TStringErr* err) override;
    bool Abierto() override { return local_ != nullptr && local_->Abierto(); }
    bool LeeBytes(void* buffer, int64_t length, int64_t& count) override;
    bool GuardaBytes(const void* data, int64_t length) override;
    bool Posicionate64(int64_t position) override;
    bool eof() override;
    int64_t PosActual64() override;
    int64_t FileSize64() override;
    bool Flush() override;
    bool SetEndOfFile() override;

    // Registers the connection that serves "FTP1:" names (replacing any other); true.
    static bool Push_ITVSesionFTP(std::shared_ptr<TITVSesionFTP> session);
    // Unregisters the connection: any one without argument, else only session when it is the one
    // registered (a replaced connection leaves its successor in place).
    static void Cancel_ITVSesionFTP(TITVSesionFTP* session = nullptr);
    // Reads the start of the "FTP1:" file name into data: at most max_bytes + 1 bytes, so that a
    // longer file (or a server that never ends the transfer) is seen as too long without taking
    // more; such a transfer is cut with ABOR and too_long is set. False with err when the file
    // cannot be read; never writes anything locally.
    static bool LeeInicio(const TStringNomFitx& name, int64_t max_bytes, std::string& data, bool& too_long,
                          TStringErr& err);
    // The registered connection when name begins with "FTP1:" (exact case), with remote set to the
    // rest of the name; otherwise null.
    static std::shared_ptr<TITVSesionFTP> SmellFTPPath_ITV(const TStringNomFitx& name,
                                                           TStringNomFitx& remote);

private:
    std::shared_ptr<TITVSesionFTP> session_;
    std::unique_ptr<TFicheroITV_stdio> local_;
    std::string copy_;   // the local copy's path
    std::string folder_; // remote folder ("/" at the top)
    std::string file_;   // remote file name
    int mode_ = 0;
    bool writes_ = false;
    bool failed_ = false; // a write to the copy failed
    TMonitorProc* monitor_ = nullptr;
};

// Registers the "FTP1:" file system once per process (later calls do nothing).
void Registra_Sistema_FTP();
// Whether name begins with "FTP1:".
bool EsNombreFTP(const CDString& name);
