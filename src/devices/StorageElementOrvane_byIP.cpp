#include "devices/StorageElementOrvane_byIP.h"

#include "devices/DeviceFiles.h"
#include "devices/FicheroITV_FTP.h"
#include "foundation/Monitor.h"
#include "foundation/Registra.h"
#include "transfer/InternetITV.h"

#include <cstring>
#include <string>

namespace {

const char* const kUser = "Orvane";

// Whether a folder names a ".." component (as '/' or '\' separated text).
bool TienePuntoPunto(const CDString& folder) {
    std::string s = folder.c_str();
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find_first_of("/\\", start);
        if (end == std::string::npos) end = s.size();
        if (s.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

// The entries of a "Directorios" list of the device as "FTP1:" folders; entries without a phone
// folder marker and entries naming ".." are dropped (logged).
void LeeCarpetasFTP(TStorageElementOrvane_Pocket& e, const char* key, VectorS<DString>& out) {
    VectorS<DString> raw;
    e.LeePaths_GPS_INI(raw, key);
    for (int i = 0; i < raw.Numero(); ++i) {
        if (TienePuntoPunto(raw[i])) {
            CustomRegistraComun(DString("TStorageElementOrvane_byIP . Folder refused (..) . ") + key + "=" +
                                raw[i]);
            continue;
        }
        DString p = raw[i];
        TStorageElementOrvane_byIP::TransformPath_iPhone(p, "FTP1:");
        if (!p.IsEmpty()) out.Anyade(p);
    }
}

} // namespace

TStorageElementOrvane_byIP::TStorageElementOrvane_byIP(TElementoGPS* parent, const CDString& ip,
                                                       const CDString& password, int port)
    : TStorageElementOrvane_Pocket(parent, TStringNomFitx()), ip_(ip), password_(password), port_(port) {
    // The identity comes from InitDlg, not from a marker file.
    identity_unreadable = false;
}

TStorageElementOrvane_byIP::~TStorageElementOrvane_byIP() {
    Disconnect();
}

void TStorageElementOrvane_byIP::Disconnect() {
    if (!ftp_) return;
    TFicheroITV_FTP::Cancel_ITVSesionFTP(ftp_.get());
    ftp_->Close();
}

bool TStorageElementOrvane_byIP::Verifica_Conexion() {
    if (!ftp_ || !ftp_->ExistsConnection()) return false;
    // An operation in progress fails and closes the connection if the device is gone; asking now
    // would only wait for it to end.
    if (ftp_->BusyCount() > 0) return true;
    return ftp_->IsConnected();
}

void TStorageElementOrvane_byIP::TransformPath_iPhone(DString& path, const CDString& prefix) {
    const char* found = nullptr;
    int at = path.strstr("/Documents");
    if (at > 0) {
        found = "/Documents";
    } else {
        at = path.strstr("/Library");
        if (at > 0) found = "/Library";
    }
    if (!found) {
        path = "";
        return;
    }
    DString rest = path.SubString(at + int(strlen(found)));
    if (!rest.IsEmpty() && rest[0] == '/') rest = rest.SubString(1);
    DString out = prefix;
    out << '/' << rest;
    path = out;
}

bool TStorageElementOrvane_byIP::InitDlg(TStringErr& err, TMonitorProc* monitor) {
    // 1. A fresh connection and network object.
    Disconnect();
    ftp_.reset();
    net_.reset();
    ftp_ = std::make_shared<TITVSesionFTP>();
    net_ = std::make_unique<TInternetCheck>();
    MonSetTexto(monitor, "FTP init...");
    {
        DString t("TStorageElementOrvane_byIP::InitDlg . IP=");
        t << ip_ << " . Port=" << port_;
        CustomRegistraComun(t);
    }

    // 2. Connect and log in.
    if (!ftp_->Init(net_.get(), ip_.c_str(), kUser, password_.c_str(), err, false, port_, monitor)) {
        CustomRegistraComun(DString("TStorageElementOrvane_byIP::InitDlg . Error=") + err);
        return false;
    }

    // 3. The server's current folder C and the private folder P.
    MonSetTexto(monitor, "FTP GetCurrDir");
    DString C;
    TStringErr_i dir_err;
    if (!ftp_->GetCurrentDir(C, dir_err)) C = "/";
    if (C.IsEmpty() || C[C.Length() - 1] != '/') C << '/';
    DString P = C + "priv";

    // 4. Only the maker's app answers SITE "CALL PRIV" and has the private folder.
    DString reply;
    TStringErr_i cd_err;
    if (!ftp_->DoFtpCommand(true, "CALL PRIV", reply) || !ftp_->ChangeDir(P.c_str(), cd_err)) {
        err = "FTP server seems not a Orvane ";
        CustomRegistraComun(DString("FTP server seems not a Orvane ") + "\r\n (error ChDir to: " + P +
                            ")\r\n");
        return false;
    }

    // 5. The connection now serves "FTP1:" names.
    DString R = DString("FTP1:") + P;
    TFicheroITV_FTP::Push_ITVSesionFTP(ftp_);
    MonSetTexto(monitor, "FTP Reading config data");

    // 6. Identity.
    path_ini = R + "/gps.ini";
    TStringNomFitx reginfo(R + "/RegInfo.ini");
    DString word;
    if (!TQuillUtils::Read_Device_Id_From_RegInfo_ini(reginfo, devid, version, os, word, unittype, unit,
                                                      cid)) {
        err = "RegInfo file not found in the Orvane FTP server";
        CustomRegistraComun(DString("TStorageElementOrvane_byIP::InitDlg . Error=") + err);
        return false;
    }
    // Every element of this device has the unit "FTP1" (a new connection replaces them).
    unit = "FTP1";

    // 7. Product.
    product = GetProduct(word);
    SetNombre(GetProductFriendlyName(product));

    // 8. Start values.
    datas = DString("FTP1:") + C + "Data";
    maps = DString("FTP1:") + C + "Maps";
    radars = DString("FTP1:") + C + "Radars";

    // 9. The device's own lists.
    VectorS<DString> l_maps, l_data, l_radars;
    LeeCarpetasFTP(*this, "Maps2", l_maps);
    LeeCarpetasFTP(*this, "Data", l_data);
    LeeCarpetasFTP(*this, "SpeedCams", l_radars);

    // 10. Chosen folders.
    if (l_data.Numero() > 0) datas = l_data[0];
    maps = "";
    for (int i = 0; i < l_maps.Numero(); ++i)
        maps << l_maps[i] << ";";
    if (l_radars.Numero() > 0) radars = l_radars[0];

    // 11. The framework lists and the program folder.
    not_ios = false;
    path_tracks = path_waypoints = path_routes = datas;
    path_maps = path_maps2 = datas;
    program_folder = R;
    MonSetTexto(monitor, "FTP End Connect");
    DString t("TStorageElementOrvane_byIP::InitDlg . Device=");
    t << Nombre() << " . Device ID=" << devid << " . Version=" << version << " . Maps=" << maps
      << " . Data=" << datas << " . Radars=" << radars;
    CustomRegistraComun(t);
    return true;
}
