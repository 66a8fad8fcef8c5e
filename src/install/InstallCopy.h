// The copy of one product file onto an install target: the free-space rule that decides whether
// the copy may go through a temporary, the freeing of a stale temporary or of an old copy when
// space is short, one retry after a pause, and the error record of what failed.
//
// A copy between local files is read back from the medium before it counts (and, through a
// temporary, before it replaces the old file): after fdatasync its pages are dropped
// (POSIX_FADV_DONTNEED) and the bytes come from the device. Integrity level 0 reads the whole
// copy and compares a hash of the source (one the installer knows, see TContenidoConocido, else
// the MD5 of the source taken while copying); every other level spot-checks the first 4 KiB, the
// last 64 KiB and three 4 KiB blocks at offsets taken from the file's name against the source.
// A copy that reads back otherwise fails with "Txt.MgrComm.Err.Copy.MediumMismatch" (or
// "...MediumUnreadable") and is removed. "FTP1:" and archive-member ends go through the file
// layer unchanged: there is no local medium to read.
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

// What the installer already knows of a source file's content (the download's MD5, a zip
// member's CRC-32): while the object lives, a full read-back of a copy of that source on this
// thread compares with it instead of hashing the source. Nests; the innermost one wins. A known
// hash that does not match is not trusted alone: the source's own MD5 then decides.
class TContenidoConocido {
public:
    TContenidoConocido(const TStringNomFitx& source, const DString& md5, bool has_crc32 = false,
                       uint32_t crc32 = 0);
    ~TContenidoConocido();
    TContenidoConocido(const TContenidoConocido&) = delete;
    TContenidoConocido& operator=(const TContenidoConocido&) = delete;
};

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
