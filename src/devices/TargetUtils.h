// Widget-free install-target checks: destination folders, free space, the device being installed
// and sizes for people. TManagerUtils_base's members forward here.
#pragma once

#include "foundation/DString.h"
#include "foundation/NomFitx.h"
#include "foundation/StringErr.h"
#include "transfer/ManagerComm.h"

#include <cstdint>

class TManagerComm;
// Widget-free bodies of the install-target checks; TManagerUtils_base's members forward here.
// Any thread; no state of their own.
class TTargetUtils {
public:
    // Checks, and creates when missing, a destination folder (path's folder when isFile), with the
    // designed retries and codes (7313401 volume missing, 73126 WiFi device lost, 7310301 cannot create).
    static bool CheckFolder(const DString& label, const TStringNomFitx& path, TStringErr& err, bool isFile);
    // Free KB of the volume holding path; on "FTP1:" the device's verdict for wantedKb.
    static bool Disk_Free(const TStringNomFitx& path, int64_t& outKb, int64_t wantedKb);
    // Name of the device being installed to, or "No Linked" without a session object.
    static DString GetCurrentInstallDevice(const TManagerComm* comm);
    // Sizes shown to people: KB in, two decimals, "Kb", "Mb", "Gb", "Tb".
    static DString SizeToString(int64_t kb);
};
