// The retry lists of the installation: copies that failed during a product's copy pass, kept for
// one retry pass at its end. Owned by the session (TManagerComm::copy_info_devices); worker thread.
#pragma once

#include "foundation/DString.h"
#include "foundation/NomFitx.h"
#include "foundation/Vectors.h"
#include "transfer/ManagerComm.h"

#include <cstdint>

// One failed copy. size (and md5 when known) is what the destination must be after the retry.
struct TCopyInfo {
    TStringNomFitx source;
    TStringNomFitx destination;
    int64_t size = 0;
    DString md5;
};

// The retry list of one target.
struct TCopyInfoDevices {
    VectorS<TCopyInfo> files;
    int index = 0; // the target's index in the target list
};

// The real-time map folder of the install path (when it has one) appended to folder.
TStringNomFitx AddRtMap(const TStringNomFitx& folder, const DString& installPath);
// Waypoint extensions, exact case: "WPT", "MRK", "UPT", "LOC", "BWPT", "TXT".
bool EsExtension_Waypoints(const TStringNomFitx& name);

// The three obsolete overview files removed from every maps folder before installing.
extern const char* const kObsoleteOverviewImp;
extern const char* const kObsoleteOverviewRtmap1;
extern const char* const kObsoleteOverviewRtmap2;
