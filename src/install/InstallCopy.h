// The copy of one product file onto an install target: the free-space rule that decides whether
// the copy may go through a temporary, the freeing of a stale temporary or of an old copy when
// space is short, one retry after a pause, and the error record of what failed.
//
// Runs on the worker thread of installation or downloading; the pause goes through Sleep (the
// process clock). The window may set the monitor's stop request, which ends the copy without the
// retry. No state of its own.
#pragma once

#include "foundation/DString.h"
#include "foundation/NomFitx.h"
#include "foundation/StringErr.h"

#include <cstdint>

class TManagerComm;
class TMonitorProc;

class TInstallCopy {
public:
    // Whether the destination's volume has room for the source (sizes in KB, rounded down): room
    // is s < free KB; through a temporary it needs floor(2.1 s) < free KB, else with_temporary is
    // turned off (the old file is then overwritten in place). A volume that could not be measured
    // counts as room; one measured full does not. "FTP1:" destinations: the device's verdict for s
    // KB decides, and no temporary is used there. label is not used.
    static bool IsSpaceForFile(const TStringNomFitx& source, const TStringNomFitx& destination,
                               bool& with_temporary, DString& label);

    // Copies one file (or, for a source folder, makes sure the destination folder exists). The
    // source itself is never deleted nor emptied, even when it is the destination. When space is
    // short a stale ".$$$" is removed, and the old destination only when that makes room (on a
    // WiFi device both go first). A failed copy is tried once more after 5000 ms unless the
    // monitor's stop is set. A false result records 73136 (no room), 73129 (copy failed) or
    // 7313402 (destination folder unusable) with the device name of comm (may be null).
    static bool CopyBlock(TManagerComm* comm, const TStringNomFitx& source, const TStringNomFitx& destination,
                          TStringErr& err, bool overwrite, TMonitorProc* monitor, bool with_temporary);

    // An in-place copy (a local destination written without a temporary) is recorded first in a
    // marker beside it, ".<name>.incomplete", written and synced before the copy starts and
    // removed once the copy is complete and synced, so that a copy cut short (the program killed,
    // the device pulled) is never taken for an installed file. The marker's name for a destination:
    static TStringNomFitx InPlaceMarker(const TStringNomFitx& destination);
    // Whether the file at destination is an in-place copy that never finished (its marker exists).
    // Such a file counts as not installed until a copy over it completes.
    static bool InPlaceCopyUnfinished(const TStringNomFitx& destination);

    // Makes TManagerComm::CopyBlock come here. Once, at start-up.
    static void Registra();
};
