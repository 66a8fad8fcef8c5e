// One install target: where each kind of file goes on one chosen place, the room there and the
// result of the installation. Built by TTargetUtils::GetDevicesToInstall from the selected
// elements; the elements are not owned (they live in the scan's list until the next scan).
#pragma once

#include "foundation/DString.h"
#include "foundation/NomFitx.h"
#include "foundation/StringErr.h"

#include <cstdint>

class TStorageElementOrvane_Pocket;
class TStorageElementOrvane_Quillmap_PC;

class TInstallDevice {
public:
    TStringNomFitx mapsPath;
    TStringNomFitx radarsPath;
    TStringNomFitx dataPath;
    TStringNomFitx vuelosPath; // tracks (desktop installs)
    TStringNomFitx wptsPath;   // waypoints (desktop installs)
    TStringNomFitx rutasPath;  // routes (desktop installs)
    DString deviceId;
    TStringErr_i error;
    DString name;
    int64_t unitFreeSize = 0; // KB
    int64_t requiredSize = 0; // KB, margin included
    bool isSpace = true;
    bool spaceErrorShown = false;
    TStorageElementOrvane_Pocket* device = nullptr;              // not owned
    TStorageElementOrvane_Quillmap_PC* pcInstallation = nullptr; // not owned
    bool installResult = false;
    bool isPCInstallation = false;
    bool isDevice = false;

    // Whether the target is reached over WiFi (an iOS device element).
    bool IsFTP() const;
};
